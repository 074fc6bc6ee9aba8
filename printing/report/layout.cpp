/*
 * Reads and writes the XML form of a print layout. Layout::load hands the bytes to Reader, which
 * walks the <layout> root in a fixed element order, checks every attribute against the word tables
 * and value rules, test-parses each condition and text template, and fills a Layout; the first
 * problem stops reading and leaves its message in the checker's error. Layout::save goes the other
 * way through small set* helpers, leaving out any value equal to the reader's default so that a
 * saved file reads back to the same layout. The word tables serve both directions, and load keeps
 * a small cache of recently read valid layouts.
 */
#include "layout.h"
#include "xml_checks.h"

#include "expression.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <initializer_list>
#include <mutex>
#include <span>
#include <string>
#include <type_traits>
#include <utility>

namespace orvan {

// Each field set in the override replaces the one in the given font, and unset fields keep the
// base, so overrides stack: a 10 pt layout font with an override that sets only bold gives bold 10
// pt.
LayoutFont FontOverride::applyTo(LayoutFont font) const
{
    if (family)
        font.family = *family;
    if (size)
        font.size = *size;
    if (bold)
        font.bold = *bold;
    if (italic)
        font.italic = *italic;
    if (underline)
        font.underline = *underline;
    return font;
}

namespace {

using xmlchecks::qs;
using xmlchecks::quoted;

// Pairs an XML attribute word with its enum value; reading and writing share these tables, so a
// word added to a table is at once accepted by the reader and written by save.
template <typename E> struct Choice
{
    const char *word;
    E value;
};

// The first entry of each table is also what wordOf falls back to for a value the table does not
// list.
constexpr Choice<LayoutKind> kinds[] = {
    {"list", LayoutKind::List}, {"label", LayoutKind::Label}, {"card", LayoutKind::Card}};
constexpr Choice<HAlign> hAligns[] = {{"left", HAlign::Left},
                                      {"center", HAlign::Center},
                                      {"right", HAlign::Right},
                                      {"justify", HAlign::Justify}};
constexpr Choice<VAlign> vAligns[] = {
    {"top", VAlign::Top}, {"middle", VAlign::Middle}, {"bottom", VAlign::Bottom}};
constexpr Choice<Paper::Size> paperSizes[] = {{"A4", Paper::Size::A4},
                                              {"Letter", Paper::Size::Letter},
                                              {"custom", Paper::Size::Custom},
                                              {"roll", Paper::Size::Roll}};
// Orientation maps onto Paper's landscape flag, so "portrait" stands for false.
constexpr Choice<bool> orientations[] = {{"portrait", false}, {"landscape", true}};
constexpr Choice<PictureItem::Fit> fits[] = {{"contain", PictureItem::Fit::Contain},
                                             {"cover", PictureItem::Fit::Cover},
                                             {"stretch", PictureItem::Fit::Stretch},
                                             {"none", PictureItem::Fit::None}};
constexpr Choice<BarcodeItem::Type> barcodeTypes[] = {{"code39", BarcodeItem::Type::Code39},
                                                      {"code93", BarcodeItem::Type::Code93},
                                                      {"code128", BarcodeItem::Type::Code128},
                                                      {"ean8", BarcodeItem::Type::Ean8},
                                                      {"ean13", BarcodeItem::Type::Ean13},
                                                      {"upca", BarcodeItem::Type::UpcA},
                                                      {"qr", BarcodeItem::Type::Qr}};

// Linear search for the value's word; a value missing from the table gives the first word rather
// than null, so writing never emits an empty attribute. type_identity_t keeps the span out of
// deduction, so E comes from the value and a plain array converts.
template <typename E>
const char *wordOf(std::type_identity_t<std::span<const Choice<E>>> choices, E value)
{
    for (const auto &c : choices)
        if (c.value == value)
            return c.word;
    return choices.front().word;
}

// Accepts exactly "#" followed by six hex digits in either case: "#1a2B3c" passes, while "#fff"
// (too short) and "1a2b3c4" (no hash) fail.
bool isColor(const QString &text)
{
    if (text.size() != 7 || text[0] != u'#')
        return false;
    return std::all_of(text.begin() + 1, text.end(), [](QChar c) {
        return c.isDigit() || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
    });
}

// Band names as authors see them in messages and generated object names.
struct BandInfo
{
    // The XML element name, matched by read() and written by save().
    const char *element;
    // The name authors see, used in messages and in generated object names such as "Text 2 in
    // Seitenkopf".
    const char *title;
};
constexpr BandInfo reportHeaderInfo{"report-header", "Berichtskopf"};
constexpr BandInfo pageHeaderInfo{"page-header", "Seitenkopf"};
constexpr BandInfo tableInfo{"table", "Tabelle"};
constexpr BandInfo bodyInfo{"body", "Etikett"};
constexpr BandInfo pageFooterInfo{"page-footer", "Seitenfuß"};
constexpr BandInfo reportFooterInfo{"report-footer", "Berichtsfuß"};

// Every helper returns true on success and otherwise reports through the checker and returns
// false, so callers chain them with && or || and stop at the first error. An absent optional
// attribute succeeds and leaves the output untouched, so the caller's default stands.
class Reader : public xmlchecks::Checker
{
public:
    explicit Reader(QByteArrayView source) : Checker(source) {}

    std::optional<Layout> read();

private:
    // Only element children are checked; text inside is left to the caller, where templateText
    // reads it. The first element found is the one reported.
    bool noChildElements(pugi::xml_node node)
    {
        for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling())
            if (c.type() == pugi::node_element)
                return unknownElement(c);
        return true;
    }

    // The message names both the element and its parent, so the author sees where it stood.
    bool unknownElement(pugi::xml_node node)
    {
        return fail(node, u"unbekanntes oder hier nicht erlaubtes Element <" + qs(node.name()) +
                              u"> in <" + qs(node.parent().name()) + u'>');
    }

    // Text outside <text>, <cell> and <barcode> would silently not print.
    bool strayText(pugi::xml_node text)
    {
        return fail(text, u"Text gehört in <text>, <cell> oder <barcode>, nicht direkt in <" +
                              qs(text.parent().name()) + u'>');
    }

    // After trimming, anything that does not convert, infinities, NaN and negatives fail: " 12.5 "
    // gives 12.5, while "12,5" and "-1" are errors.
    bool number(pugi::xml_node node, const char *attribute, double &out)
    {
        const pugi::xml_attribute a = node.attribute(attribute);
        if (!a)
            return true;
        bool ok = false;
        // QString::toDouble ignores the system locale: the dot is the only separator.
        const double v = qs(a.value()).trimmed().toDouble(&ok);
        if (!ok || !std::isfinite(v) || v < 0)
            return failAttribute(node, attribute,
                                 quoted(a.value()) + u" ist keine Zahl ≥ 0 (Dezimalpunkt)");
        out = v;
        return true;
    }

    // Optional form: an absent attribute leaves out unset, so the writer can tell "not given"
    // apart from any number, zero included.
    bool number(pugi::xml_node node, const char *attribute, std::optional<double> &out)
    {
        if (!node.attribute(attribute))
            return true;
        double v = 0;
        if (!number(node, attribute, v))
            return false;
        out = v;
        return true;
    }

    // Whole numbers from 1 up only; "0" and "2.5" fail, and an absent attribute leaves out as it
    // was.
    bool integer(pugi::xml_node node, const char *attribute, int &out)
    {
        const pugi::xml_attribute a = node.attribute(attribute);
        if (!a)
            return true;
        bool ok = false;
        const int v = qs(a.value()).trimmed().toInt(&ok);
        if (!ok || v < 1)
            return failAttribute(node, attribute, quoted(a.value()) + u" ist keine ganze Zahl ≥ 1");
        out = v;
        return true;
    }

    // Delegates to the optional form and overwrites out only when the attribute exists, so the
    // caller's default survives otherwise.
    bool flag(pugi::xml_node node, const char *attribute, bool &out)
    {
        std::optional<bool> v;
        if (!flag(node, attribute, v))
            return false;
        if (v)
            out = *v;
        return true;
    }

    // Exact, case-sensitive comparison without trimming: "True" or " true" are errors.
    bool flag(pugi::xml_node node, const char *attribute, std::optional<bool> &out)
    {
        const pugi::xml_attribute a = node.attribute(attribute);
        if (!a)
            return true;
        if (std::strcmp(a.value(), "true") == 0)
            out = true;
        else if (std::strcmp(a.value(), "false") == 0)
            out = false;
        else
            return failAttribute(node, attribute,
                                 quoted(a.value()) + u" – erlaubt sind \"true\" und \"false\"");
        return true;
    }

    // Compares the word exactly with each table entry; while searching it collects every allowed
    // word so the message can list them all, e.g. "top", "middle", "bottom" for valign.
    template <typename E>
    bool choice(pugi::xml_node node, const char *attribute,
                std::type_identity_t<std::span<const Choice<E>>> choices, E &out)
    {
        const pugi::xml_attribute a = node.attribute(attribute);
        if (!a)
            return true;
        QStringList words;
        for (const auto &c : choices) {
            if (std::strcmp(c.word, a.value()) == 0) {
                out = c.value;
                return true;
            }
            words << quoted(c.word);
        }
        return failAttribute(node, attribute,
                             quoted(a.value()) + u" – erlaubt sind " + words.join(u", "));
    }

    // Reads into a default-constructed temporary, so out becomes set only when a valid word was
    // given.
    template <typename E>
    bool choice(pugi::xml_node node, const char *attribute,
                std::type_identity_t<std::span<const Choice<E>>> choices, std::optional<E> &out)
    {
        if (!node.attribute(attribute))
            return true;
        E v{};
        if (!choice(node, attribute, choices, v))
            return false;
        out = v;
        return true;
    }

    // Turns an expression error, which carries the object name and column, into a failure at this
    // XML node.
    bool checked(pugi::xml_node node, const ExpressionError &e) { return fail(node, e.toString()); }

    // The text is stored as written and only validated here; the parsed tree is dropped, so a bad
    // condition stops loading instead of failing at print time.
    bool condition(pugi::xml_node node, const char *attribute, const QString &objectName,
                   QString &out)
    {
        const pugi::xml_attribute a = node.attribute(attribute);
        if (!a)
            return true;
        out = qs(a.value());
        const auto parsed = Expression::parse(out, objectName);
        return parsed ? true : checked(node, parsed.error());
    }

    // Like condition but for {placeholder} templates; nested elements are refused first, and the
    // stored text is the element's first text or CDATA child as pugixml returns it.
    bool templateText(pugi::xml_node node, const QString &objectName, QString &out)
    {
        if (!noChildElements(node))
            return false;
        out = qs(node.child_value());
        const auto parsed = Template::parse(out, objectName);
        return parsed ? true : checked(node, parsed.error());
    }

    // The family attribute is "font" on objects and cells but "family" on the layout-wide <font>;
    // size goes through number, so it must be at least 0.
    bool font(pugi::xml_node node, FontOverride &out, const char *familyAttribute = "font")
    {
        if (const pugi::xml_attribute a = node.attribute(familyAttribute))
            out.family = qs(a.value());
        double size = 0;
        if (node.attribute("size")) {
            if (!number(node, "size", size))
                return false;
            out.size = size;
        }
        return flag(node, "bold", out.bold) && flag(node, "italic", out.italic) &&
               flag(node, "underline", out.underline);
    }

    // align fills an optional, so an absent align stays unset, while valign and wrap keep the
    // style's defaults.
    bool textStyle(pugi::xml_node node, TextStyle &out)
    {
        return choice(node, "align", std::span(hAligns), out.align) &&
               choice(node, "valign", std::span(vAligns), out.valign) &&
               flag(node, "wrap", out.wrap) && font(node, out.font);
    }

    bool readPaper(pugi::xml_node node, Paper &paper);
    bool readLabel(pugi::xml_node node, LabelGrid &label);
    bool readBand(pugi::xml_node node, const BandInfo &info, LayoutBand &band);
    bool readObject(pugi::xml_node node, const QString &defaultName, LayoutObject &object,
                    std::string_view element, bool inCell = false);
    bool readCell(pugi::xml_node node, const QString &defaultName, TableCell &cell);
    bool readTable(pugi::xml_node node, LayoutTable &table);
    bool readRow(pugi::xml_node node, const QString &rowName, const LayoutTable &table,
                 TableRow &row);
};

// All values are parsed first; the rules that tie attributes to the paper size follow once size is
// known.
bool Reader::readPaper(pugi::xml_node node, Paper &paper)
{
    if (!checkAttributes(node,
                         {"size", "width", "height", "orientation", "printable-width", "cut-after",
                          "margin-left", "margin-top", "margin-right", "margin-bottom"}) ||
        !noChildElements(node) || !choice(node, "size", std::span(paperSizes), paper.size) ||
        !number(node, "width", paper.width) || !number(node, "height", paper.height) ||
        !choice(node, "orientation", std::span(orientations), paper.landscape) ||
        !number(node, "printable-width", paper.printableWidth) ||
        !number(node, "cut-after", paper.cutAfter) ||
        !number(node, "margin-left", paper.margins.left) ||
        !number(node, "margin-top", paper.margins.top) ||
        !number(node, "margin-right", paper.margins.right) ||
        !number(node, "margin-bottom", paper.margins.bottom))
        return false;
    // roll needs width; custom needs width and height; height belongs only to custom, width only
    // to custom or roll; printable-width and cut-after only to roll; orientation never to roll.
    // Example: size="roll" width="80" printable-width="72" passes, printable-width="90" fails the
    // last check.
    const bool roll = paper.size == Paper::Size::Roll;
    const bool custom = paper.size == Paper::Size::Custom;
    if ((roll || custom) && !require(node, "width"))
        return false;
    if (custom && !require(node, "height"))
        return false;
    if (!custom && node.attribute("height"))
        return failAttribute(node, "height", QStringLiteral("nur bei size=\"custom\""));
    if (!roll && !custom && node.attribute("width"))
        return failAttribute(node, "width",
                             QStringLiteral("nur bei size=\"custom\" oder \"roll\""));
    for (const char *a : {"printable-width", "cut-after"})
        if (!roll && node.attribute(a))
            return failAttribute(node, a, QStringLiteral("nur bei size=\"roll\""));
    if (roll && node.attribute("orientation"))
        return failAttribute(node, "orientation", QStringLiteral("nicht bei size=\"roll\""));
    if (roll && paper.printableWidth > paper.width)
        return failAttribute(node, "printable-width", QStringLiteral("breiter als die Rolle"));
    return true;
}

// width and height are mandatory; columns and rows must be at least 1, the gaps at least 0.
bool Reader::readLabel(pugi::xml_node node, LabelGrid &label)
{
    return checkAttributes(node, {"width", "height", "columns", "rows", "column-gap", "row-gap"}) &&
           noChildElements(node) && require(node, "width") && require(node, "height") &&
           number(node, "width", label.width) && number(node, "height", label.height) &&
           integer(node, "columns", label.columns) && integer(node, "rows", label.rows) &&
           number(node, "column-gap", label.columnGap) && number(node, "row-gap", label.rowGap);
}

// Shared by band objects and by picture or barcode cells. element decides the item type; anything
// other than text, line, box or picture is read as a barcode, which holds because callers pass
// only the five band kinds or a cell's picture or barcode kind.
bool Reader::readObject(pugi::xml_node node, const QString &defaultName, LayoutObject &object,
                        std::string_view element, bool inCell)
{
    object.name = qs(node.attribute("name").value());
    // An unnamed object uses the generated name for messages and its source record, but
    // object.name stays empty, so saving writes no name.
    const QString name = object.name.isEmpty() ? defaultName : object.name;
    // The position is taken first, so every later error and the engine can point at this element.
    std::tie(object.source.line, object.source.column) = elementPosition(node);
    object.source.name = name;
    if (!condition(node, "condition", name, object.condition) || !number(node, "x", object.x) ||
        !number(node, "y", object.y))
        return false;
    // Lines have no width or height attributes read at all; their extent comes from x2 and y2.
    if (element != "line") {
        // In a cell the column gives the width.
        if ((!inCell && !require(node, "width")) || !number(node, "width", object.width) ||
            !number(node, "height", object.height))
            return false;
    }
    // Text reads a height if given but never requires it, because this branch returns before the
    // height requirement further down.
    if (element == "text") {
        TextItem text;
        if (!checkAttributes(node,
                             {"name", "condition", "x", "y", "width", "height", "grow", "align",
                              "valign", "wrap", "font", "size", "bold", "italic", "underline"}) ||
            !textStyle(node, text.style) || !flag(node, "grow", text.grow) ||
            !templateText(node, name, text.content))
            return false;
        object.item = text;
        return true;
    }
    if (element == "line") {
        LineItem line;
        if (!checkAttributes(node, {"name", "condition", "x", "y", "x2", "y2", "stroke"}) ||
            !noChildElements(node) || !require(node, "x2") || !require(node, "y2") ||
            !number(node, "x2", line.x2) || !number(node, "y2", line.y2) ||
            !number(node, "stroke", line.stroke))
            return false;
        object.item = line;
        return true;
    }
    // Box, picture and barcode need a height, also inside a cell.
    if (!require(node, "height"))
        return false;
    if (element == "box") {
        BoxItem box;
        if (!checkAttributes(
                node, {"name", "condition", "x", "y", "width", "height", "border", "fill"}) ||
            !noChildElements(node) || !number(node, "border", box.border))
            return false;
        box.fill = qs(node.attribute("fill").value());
        // An empty fill means none and is written back as absent; any other value must be #rrggbb.
        if (!box.fill.isEmpty() && !isColor(box.fill))
            return failAttribute(node, "fill",
                                 quoted(node.attribute("fill").value()) +
                                     u" ist keine Farbe der Form #rrggbb");
        object.item = box;
        return true;
    }
    if (element == "picture") {
        PictureItem picture;
        if (!checkAttributes(node, {"name", "condition", "x", "y", "width", "height", "file",
                                    "variable", "fit"}) ||
            !noChildElements(node) || !choice(node, "fit", std::span(fits), picture.fit))
            return false;
        picture.file = qs(node.attribute("file").value());
        picture.variable = qs(node.attribute("variable").value());
        // Exactly one source: both given or both missing fails, and an empty attribute counts as
        // missing.
        if (picture.file.isEmpty() == picture.variable.isEmpty())
            return fail(node, QStringLiteral("<picture> braucht genau eines der Attribute "
                                             "\"file\" und \"variable\""));
        object.item = picture;
        return true;
    }
    // The barcode's type is required and its content is a template, so the encoded text can come
    // from data.
    BarcodeItem barcode;
    if (!checkAttributes(node, {"name", "condition", "x", "y", "width", "height", "type", "module",
                                "show-text"}) ||
        !require(node, "type") || !choice(node, "type", std::span(barcodeTypes), barcode.type) ||
        !number(node, "module", barcode.module) || !flag(node, "show-text", barcode.showText) ||
        !templateText(node, name, barcode.content))
        return false;
    object.item = barcode;
    return true;
}

// The band's conditions report errors under the band title.
bool Reader::readBand(pugi::xml_node node, const BandInfo &info, LayoutBand &band)
{
    const QString title = qs(info.title);
    if (!checkAttributes(node, {"condition", "keep-together", "height"}) ||
        !condition(node, "condition", title, band.condition) ||
        !flag(node, "keep-together", band.keepTogether) || !number(node, "height", band.height))
        return false;
    // Generated names count per kind, as authors see "the third text".
    int texts = 0, lines = 0, boxes = 0, pictures = 0, barcodes = 0;
    // Comments and other non-element nodes are skipped; text or CDATA directly inside a band is an
    // error.
    for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling()) {
        if (c.type() != pugi::node_element) {
            if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata)
                return strayText(c);
            continue;
        }
        const std::string_view e = c.name();
        QString kind;
        int number = 0;
        if (e == "text")
            kind = QStringLiteral("Text"), number = ++texts;
        else if (e == "line")
            kind = QStringLiteral("Linie"), number = ++lines;
        else if (e == "box")
            kind = QStringLiteral("Rechteck"), number = ++boxes;
        else if (e == "picture")
            kind = QStringLiteral("Bild"), number = ++pictures;
        else if (e == "barcode")
            kind = QStringLiteral("Barcode"), number = ++barcodes;
        else
            return unknownElement(c);
        LayoutObject object;
        // The second <text> in the page header, for example, becomes "Text 2 in Seitenkopf" when
        // it has no name.
        if (!readObject(c, QStringLiteral("%1 %2 in %3").arg(kind).arg(number).arg(title), object,
                        e))
            return false;
        band.objects.push_back(std::move(object));
    }
    return true;
}

// rowName, e.g. "Datenzeile 1", names the row in messages and is the base of its cells' generated
// names.
bool Reader::readRow(pugi::xml_node node, const QString &rowName, const LayoutTable &table,
                     TableRow &row)
{
    std::tie(row.source.line, row.source.column) = elementPosition(node);
    row.source.name = rowName;
    if (!checkAttributes(node, {"condition", "height", "line-above", "line-below"}) ||
        !condition(node, "condition", rowName, row.condition) ||
        !number(node, "height", row.height) || !number(node, "line-above", row.lineAbove) ||
        !number(node, "line-below", row.lineBelow))
        return false;
    for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling()) {
        if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata)
            return strayText(c);
        if (c.type() != pugi::node_element)
            continue;
        if (std::strcmp(c.name(), "cell") != 0)
            return unknownElement(c);
        // Fewer cells than columns are accepted; a cell beyond the column count fails, e.g. a
        // fourth <cell> in a three-column table. readTable guarantees the columns are already
        // read.
        if (row.cells.size() >= table.columns.size())
            return fail(c,
                        QStringLiteral("mehr Zellen als Spalten (%1)").arg(table.columns.size()));
        TableCell cell;
        // Cells count from 1 within the row, e.g. "Zelle 2 in Datenzeile 1".
        if (!readCell(c, QStringLiteral("Zelle %1 in %2").arg(row.cells.size() + 1).arg(rowName),
                      cell))
            return false;
        row.cells.push_back(std::move(cell));
    }
    return true;
}

// Word and value are the same text; the chosen kind selects the branch below and the element name
// passed to readObject.
constexpr Choice<std::string_view> cellKinds[] = {
    {"text", "text"}, {"picture", "picture"}, {"barcode", "barcode"}};

bool Reader::readCell(pugi::xml_node node, const QString &defaultName, TableCell &cell)
{
    cell.name = qs(node.attribute("name").value());
    const QString name = cell.name.isEmpty() ? defaultName : cell.name;
    std::tie(cell.source.line, cell.source.column) = elementPosition(node);
    cell.source.name = name;
    // A cell without a kind attribute is a text cell.
    std::string_view kind = "text";
    if (!choice(node, "kind", std::span(cellKinds), kind))
        return false;
    // Text cells take style and content but no position or size attributes; their place comes from
    // the row and column.
    if (kind == "text")
        return checkAttributes(node, {"name", "kind", "align", "valign", "wrap", "font", "size",
                                      "bold", "italic", "underline"}) &&
               textStyle(node, cell.style) && templateText(node, name, cell.content);
    // The object's own checks know no "kind": it has been read.
    node.remove_attribute("kind");
    // readObject picks up a name attribute itself, so passing defaultName gives the same name as
    // above. On failure the cell keeps a partly read object, but the error ends the whole read.
    return readObject(node, defaultName, cell.object.emplace(), kind, true);
}

// The filter is checked under its own name, so its errors read "Filter der Tabelle".
bool Reader::readTable(pugi::xml_node node, LayoutTable &table)
{
    const QString title = qs(tableInfo.title);
    if (!checkAttributes(node, {"condition", "filter", "keep-together"}) ||
        !condition(node, "condition", title, table.condition) ||
        !condition(node, "filter", u"Filter der " + title, table.filter) ||
        !flag(node, "keep-together", table.keepTogether))
        return false;
    for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling()) {
        if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata)
            return strayText(c);
        if (c.type() != pugi::node_element)
            continue;
        const std::string_view e = c.name();
        // Columns must precede every row, since readRow counts cells against the columns already
        // read.
        if (e == "column") {
            if (!table.headerRows.empty() || !table.recordRows.empty() || !table.footerRows.empty())
                return fail(c, QStringLiteral("<column> steht vor allen Zeilen"));
            TableColumn column;
            if (!checkAttributes(c, {"name", "width", "align"}) || !noChildElements(c) ||
                !require(c, "width") || !choice(c, "align", std::span(hAligns), column.align))
                return false;
            column.name = qs(c.attribute("name").value());
            // Width "*" leaves column.width unset; save writes an unset width back as "*".
            if (std::strcmp(c.attribute("width").value(), "*") != 0) {
                double width = 0;
                if (!number(c, "width", width))
                    return false;
                column.width = width;
            }
            table.columns.push_back(std::move(column));
            continue;
        }
        // rows points at the list for this row kind, and the new row's number is that list's size
        // plus one, so numbering counts per kind.
        std::vector<TableRow> *rows = nullptr;
        QString rowKind;
        if (e == "header-row")
            rows = &table.headerRows, rowKind = QStringLiteral("Kopfzeile");
        else if (e == "record-row")
            rows = &table.recordRows, rowKind = QStringLiteral("Datenzeile");
        else if (e == "footer-row")
            rows = &table.footerRows, rowKind = QStringLiteral("Fußzeile");
        else
            return unknownElement(c);
        TableRow row;
        if (!readRow(c, QStringLiteral("%1 %2").arg(rowKind).arg(rows->size() + 1), table, row))
            return false;
        rows->push_back(std::move(row));
    }
    // Checked after the loop, so these errors point at the <table> element itself.
    if (table.columns.empty())
        return fail(node, QStringLiteral("<table> braucht mindestens eine <column>"));
    if (table.recordRows.empty())
        return fail(node, QStringLiteral("<table> braucht mindestens eine <record-row>"));
    return true;
}

// The root must be <layout>; version is required and must be a whole number from 1 up. kind is
// read before the children because it decides which children are allowed.
std::optional<Layout> Reader::read()
{
    pugi::xml_document doc;
    const pugi::xml_node root = parseRoot(doc, "layout");
    if (!root)
        return std::nullopt;
    Layout layout;
    int version = 0;
    if (!checkAttributes(root, {"version", "kind"}) || !require(root, "version") ||
        !integer(root, "version", version) || !choice(root, "kind", std::span(kinds), layout.kind))
        return std::nullopt;
    // Every version up to currentVersion is read by the same rules; a higher one fails.
    if (version > Layout::currentVersion) {
        fail(root, QStringLiteral("Layout-Version %1 ist neuer als die unterstützte Version %2")
                       .arg(version)
                       .arg(Layout::currentVersion));
        return std::nullopt;
    }

    // The order in the file is the order on paper, which keeps files readable.
    const char *const order[] = {"font",  "paper", "label",       "report-header", "page-header",
                                 "table", "body",  "page-footer", "report-footer"};
    // last holds the order index of the previous element; each element needs a higher one, which
    // rejects duplicates and elements out of order, e.g. <paper> after <label>.
    int last = -1;
    for (pugi::xml_node c = root.first_child(); c; c = c.next_sibling()) {
        if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) {
            strayText(c);
            return std::nullopt;
        }
        if (c.type() != pugi::node_element)
            continue;
        const auto it = std::find_if(std::begin(order), std::end(order),
                                     [&](const char *n) { return std::strcmp(n, c.name()) == 0; });
        // An unknown name gives an index past the list, but allowed refuses it before the index is
        // used.
        const int index = static_cast<int>(it - std::begin(order));
        // <table> is allowed only in list layouts, <body> and <label> only in label and card
        // layouts, so a table and a body never meet.
        const bool allowed =
            it != std::end(order) &&
            (std::strcmp(c.name(), "table") != 0 || layout.kind == LayoutKind::List) &&
            ((std::strcmp(c.name(), "body") != 0 && std::strcmp(c.name(), "label") != 0) ||
             layout.kind != LayoutKind::List);
        if (!allowed) {
            unknownElement(c);
            return std::nullopt;
        }
        if (index <= last) {
            fail(c, u"<" + qs(c.name()) +
                        u"> steht doppelt oder zu spät; die Reihenfolge ist font, paper, label, "
                        u"report-header, page-header, table/body, page-footer, report-footer");
            return std::nullopt;
        }
        last = index;
        const std::string_view e = c.name();
        bool ok = true;
        // The layout-wide font names its family with "family" and is applied onto the current
        // layout font, so only the given fields change.
        if (e == "font") {
            FontOverride f;
            ok = checkAttributes(c, {"family", "size", "bold", "italic", "underline"}) &&
                 noChildElements(c) && font(c, f, "family");
            layout.font = f.applyTo(layout.font);
        } else if (e == "paper") {
            ok = readPaper(c, layout.paper);
        } else if (e == "label") {
            ok = readLabel(c, layout.label.emplace());
        } else if (e == "table") {
            ok = readTable(c, layout.table.emplace());
        } else {
            // Maps each remaining band element to its slot; the name already passed the order
            // check, so exactly one entry matches.
            const std::pair<const BandInfo *, std::optional<LayoutBand> *> bands[] = {
                {&reportHeaderInfo, &layout.reportHeader},
                {&pageHeaderInfo, &layout.pageHeader},
                {&bodyInfo, &layout.body},
                {&pageFooterInfo, &layout.pageFooter},
                {&reportFooterInfo, &layout.reportFooter}};
            for (const auto &[info, band] : bands)
                if (e == info->element)
                    ok = readBand(c, *info, band->emplace());
        }
        if (!ok)
            return std::nullopt;
    }
    // Label and card layouts need the grid; a list may have none.
    if (layout.kind != LayoutKind::List && !layout.label) {
        fail(root, QStringLiteral("Etiketten und Karten brauchen ein <label>"));
        return std::nullopt;
    }
    return layout;
}

// ---------------------------------------------------------------------------
// Writing

QByteArray utf8(const QString &text)
{
    return text.toUtf8();
}

QByteArray numberText(double v)
{
    // Shortest text that reads back to the same double, always with a dot.
    return QByteArray::number(v, 'g', 15);
}

// Empty strings are left out, matching the reader, which treats a missing name, condition, fill,
// file or variable as empty.
void setText(pugi::xml_node node, const char *name, const QString &value)
{
    if (!value.isEmpty())
        node.append_attribute(name).set_value(utf8(value).constData());
}

// A value equal to the default passed in is left out, so x="0" is never written.
void setNumber(pugi::xml_node node, const char *name, double value, double defaultValue)
{
    if (value != defaultValue)
        node.append_attribute(name).set_value(numberText(value).constData());
}

// Unset optionals are left out; a set value is written even when it is 0.
void setNumber(pugi::xml_node node, const char *name, const std::optional<double> &value)
{
    if (value)
        node.append_attribute(name).set_value(numberText(*value).constData());
}

void setFlag(pugi::xml_node node, const char *name, bool value, bool defaultValue)
{
    if (value != defaultValue)
        node.append_attribute(name).set_value(value ? "true" : "false");
}

void setFlag(pugi::xml_node node, const char *name, const std::optional<bool> &value)
{
    if (value)
        node.append_attribute(name).set_value(*value ? "true" : "false");
}

// Writes the word only when the value differs from defaultValue, which must be what the reader
// leaves when the attribute is absent.
template <typename E>
void setChoice(pugi::xml_node node, const char *name,
               std::type_identity_t<std::span<const Choice<E>>> choices, E value, E defaultValue)
{
    if (value != defaultValue)
        node.append_attribute(name).set_value(wordOf(choices, value));
}

// Writes the family under "font", the attribute name the reader uses for objects and cells.
void writeFont(pugi::xml_node node, const FontOverride &font)
{
    if (font.family)
        node.append_attribute("font").set_value(utf8(*font.family).constData());
    setNumber(node, "size", font.size);
    setFlag(node, "bold", font.bold);
    setFlag(node, "italic", font.italic);
    setFlag(node, "underline", font.underline);
}

// The defaults assumed here (valign top, wrap true) must match the TextStyle defaults the reader
// keeps for absent attributes; align is written only when set.
void writeStyle(pugi::xml_node node, const TextStyle &style)
{
    if (style.align)
        node.append_attribute("align").set_value(wordOf(std::span(hAligns), *style.align));
    setChoice(node, "valign", std::span(vAligns), style.valign, VAlign::Top);
    setFlag(node, "wrap", style.wrap, true);
    writeFont(node, style.font);
}

// Empty content writes no text node, which the reader reads back as an empty template.
void setContent(pugi::xml_node node, const QString &content)
{
    if (!content.isEmpty())
        node.text().set(utf8(content).constData());
}

// Visitor over the item variant: one overload per alternative writes that item's attributes and
// text onto node.
struct ObjectWriter
{
    // mutable because std::visit calls the const operator() while pugixml's append_attribute is a
    // non-const member.
    mutable pugi::xml_node node;

    void operator()(const TextItem &text) const
    {
        setFlag(node, "grow", text.grow, false);
        writeStyle(node, text.style);
        setContent(node, text.content);
    }
    void operator()(const LineItem &line) const
    {
        // x2 and y2 are always written because the reader requires them.
        node.append_attribute("x2").set_value(numberText(line.x2).constData());
        node.append_attribute("y2").set_value(numberText(line.y2).constData());
        setNumber(node, "stroke", line.stroke, LineItem{}.stroke);
    }
    void operator()(const BoxItem &box) const
    {
        setNumber(node, "border", box.border, BoxItem{}.border);
        setText(node, "fill", box.fill);
    }
    void operator()(const PictureItem &picture) const
    {
        setText(node, "file", picture.file);
        setText(node, "variable", picture.variable);
        setChoice(node, "fit", std::span(fits), picture.fit, PictureItem::Fit::Contain);
    }
    void operator()(const BarcodeItem &barcode) const
    {
        // type is always written because the reader requires it.
        node.append_attribute("type").set_value(wordOf(std::span(barcodeTypes), barcode.type));
        setNumber(node, "module", barcode.module, BarcodeItem{}.module);
        setFlag(node, "show-text", barcode.showText, true);
        setContent(node, barcode.content);
    }
};

// A cell's object fills its column unless it names a width.
void writeObject(pugi::xml_node o, const LayoutObject &object, bool inCell)
{
    setText(o, "name", object.name);
    setText(o, "condition", object.condition);
    setNumber(o, "x", object.x, 0);
    setNumber(o, "y", object.y, 0);
    // Lines carry no width. A cell object with width 0 leaves the attribute out so it fills its
    // column, while band objects always get a width, which the reader requires.
    if (!std::holds_alternative<LineItem>(object.item) && !(inCell && object.width == 0))
        o.append_attribute("width").set_value(numberText(object.width).constData());
    // height is optional and written only when set.
    setNumber(o, "height", object.height);
    std::visit(ObjectWriter{o}, object.item);
}

// An absent band writes nothing, and the reader then leaves that band unset.
void writeBand(pugi::xml_node parent, const char *element, const std::optional<LayoutBand> &band)
{
    if (!band)
        return;
    pugi::xml_node node = parent.append_child(element);
    setText(node, "condition", band->condition);
    setFlag(node, "keep-together", band->keepTogether, false);
    setNumber(node, "height", band->height);
    // Indexed by the variant's alternative index, so this order must match the order of
    // alternatives in the item type.
    static const char *const elements[] = {"text", "line", "box", "picture", "barcode"};
    for (const LayoutObject &object : band->objects)
        writeObject(node.append_child(elements[object.item.index()]), object, false);
}

// Rows go out in list order; the reader numbers them in that same order.
void writeRows(pugi::xml_node table, const char *element, const std::vector<TableRow> &rows)
{
    for (const TableRow &row : rows) {
        pugi::xml_node r = table.append_child(element);
        setText(r, "condition", row.condition);
        setNumber(r, "height", row.height);
        setNumber(r, "line-above", row.lineAbove, 0);
        setNumber(r, "line-below", row.lineBelow, 0);
        for (const TableCell &cell : row.cells) {
            pugi::xml_node c = r.append_child("cell");
            // A cell object can only have been read as picture or barcode, so anything not a
            // picture is written as barcode; text cells write no kind, since text is the default.
            if (cell.object) {
                const bool picture = std::holds_alternative<PictureItem>(cell.object->item);
                c.append_attribute("kind").set_value(picture ? "picture" : "barcode");
                writeObject(c, *cell.object, true);
                continue;
            }
            setText(c, "name", cell.name);
            writeStyle(c, cell.style);
            setContent(c, cell.content);
        }
    }
}

// Collects pugixml's output chunks into one QByteArray.
struct ByteArrayWriter final : pugi::xml_writer
{
    QByteArray out;
    void write(const void *data, size_t size) override
    {
        out.append(static_cast<const char *>(data), static_cast<qsizetype>(size));
    }
};

} // namespace

// On a cache hit the cached layout is returned as a copy and error is left untouched; error is
// written only when reading fails.
std::optional<Layout> Layout::load(QByteArrayView xml, QString *error)
{
    // A print server reads the same few layouts for every job; parsing one
    // costs more than copying it. Only valid layouts are kept, so an error is
    // always reported with its position.
    struct Cached
    {
        QByteArray xml;
        Layout layout;
    };
    // Shared by all threads; the mutex guards every access to the cache, but not the parsing.
    static std::mutex lock;
    static std::deque<Cached> cache; // newest first
    // At most 16 layouts are kept; reading a 17th distinct one pushes out the least recently used.
    constexpr size_t cacheSize = 16;
    {
        std::lock_guard guard(lock);
        // The key is the exact bytes, so any change, even in whitespace, is a miss. A hit is moved
        // to the front to keep it from being pushed out.
        for (auto it = cache.begin(); it != cache.end(); ++it) {
            if (it->xml == xml) {
                if (it != cache.begin()) {
                    Cached hit = std::move(*it);
                    cache.erase(it);
                    cache.push_front(std::move(hit));
                }
                return cache.front().layout;
            }
        }
    }
    // Parsing runs outside the lock, so other threads can use the cache meanwhile.
    Reader reader(xml);
    std::optional<Layout> layout = reader.read();
    // Failed reads are not cached, so the same bad text is parsed again and reports its error each
    // time.
    if (!layout) {
        if (error)
            *error = reader.error;
        return layout;
    }
    std::lock_guard guard(lock);
    // The bytes are copied because xml is only a view into the caller's buffer.
    cache.push_front(Cached{xml.toByteArray(), *layout});
    if (cache.size() > cacheSize)
        cache.pop_back();
    return layout;
}

// Elements are appended in the order read() demands, otherwise the saved file would not load
// again.
QByteArray Layout::save() const
{
    pugi::xml_document doc;
    pugi::xml_node root = doc.append_child("layout");
    // version is always the current one and kind is always written, even when it is the default.
    root.append_attribute("version").set_value(currentVersion);
    root.append_attribute("kind").set_value(wordOf(std::span(kinds), kind));

    const LayoutFont defaultFont;
    // <font> appears only when the layout font differs from the default; its family goes under
    // "family", unlike objects.
    if (font != defaultFont) {
        pugi::xml_node f = root.append_child("font");
        if (font.family != defaultFont.family)
            f.append_attribute("family").set_value(utf8(font.family).constData());
        setNumber(f, "size", font.size, defaultFont.size);
        setFlag(f, "bold", font.bold, false);
        setFlag(f, "italic", font.italic, false);
        setFlag(f, "underline", font.underline, false);
    }
    // <paper> appears only when anything differs from Paper{}, and each attribute is then dropped
    // at its default.
    if (paper != Paper{}) {
        pugi::xml_node p = root.append_child("paper");
        setChoice(p, "size", std::span(paperSizes), paper.size, Paper::Size::A4);
        setNumber(p, "width", paper.width, 0);
        setNumber(p, "height", paper.height, 0);
        setChoice(p, "orientation", std::span(orientations), paper.landscape, false);
        setNumber(p, "printable-width", paper.printableWidth, 0);
        setNumber(p, "cut-after", paper.cutAfter, 0);
        setNumber(p, "margin-left", paper.margins.left, 0);
        setNumber(p, "margin-top", paper.margins.top, 0);
        setNumber(p, "margin-right", paper.margins.right, 0);
        setNumber(p, "margin-bottom", paper.margins.bottom, 0);
    }
    if (label) {
        pugi::xml_node l = root.append_child("label");
        // width and height are always written because the reader requires them; columns and rows
        // are left out at 1, the smallest value the reader accepts.
        l.append_attribute("width").set_value(numberText(label->width).constData());
        l.append_attribute("height").set_value(numberText(label->height).constData());
        if (label->columns != 1)
            l.append_attribute("columns").set_value(label->columns);
        if (label->rows != 1)
            l.append_attribute("rows").set_value(label->rows);
        setNumber(l, "column-gap", label->columnGap, 0);
        setNumber(l, "row-gap", label->rowGap, 0);
    }
    writeBand(root, reportHeaderInfo.element, reportHeader);
    writeBand(root, pageHeaderInfo.element, pageHeader);
    if (table) {
        pugi::xml_node t = root.append_child("table");
        setText(t, "condition", table->condition);
        setText(t, "filter", table->filter);
        setFlag(t, "keep-together", table->keepTogether, false);
        for (const TableColumn &column : table->columns) {
            pugi::xml_node c = t.append_child("column");
            setText(c, "name", column.name);
            // An unset width is written as "*", which readTable maps back to unset.
            c.append_attribute("width").set_value(
                column.width ? numberText(*column.width).constData() : "*");
            setChoice(c, "align", std::span(hAligns), column.align, HAlign::Left);
        }
        // Rows are written grouped by kind; the reader accepts any kind order after the columns
        // and numbers each kind separately.
        writeRows(t, "header-row", table->headerRows);
        writeRows(t, "record-row", table->recordRows);
        writeRows(t, "footer-row", table->footerRows);
    }
    writeBand(root, bodyInfo.element, body);
    writeBand(root, pageFooterInfo.element, pageFooter);
    writeBand(root, reportFooterInfo.element, reportFooter);

    ByteArrayWriter writer;
    // Indented with two spaces and encoded as UTF-8, matching what the reader expects for
    // non-ASCII text.
    doc.save(writer, "  ", pugi::format_default, pugi::encoding_utf8);
    return writer.out;
}

} // namespace orvan
