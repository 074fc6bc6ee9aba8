#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>
#include <variant>
#include <vector>

namespace orvan {

// The in-memory form of a layout file (docs/layout-format.md). Lengths are
// millimetres. Expressions and templates are kept as the author typed them:
// load() has already checked that they parse, and keeping the text makes the
// model comparable and writable without loss.

enum class LayoutKind { List, Label, Card };
enum class HAlign { Left, Center, Right, Justify };
enum class VAlign { Top, Middle, Bottom };

struct LayoutFont
{
    QString family = QStringLiteral("DejaVu Sans");
    double size = 10; // points
    bool bold = false;
    bool italic = false;
    bool underline = false;

    friend bool operator==(const LayoutFont &, const LayoutFont &) = default;
};

// What an object changes of the layout's font; unset parts are inherited.
struct FontOverride
{
    std::optional<QString> family;
    std::optional<double> size;
    std::optional<bool> bold;
    std::optional<bool> italic;
    std::optional<bool> underline;

    LayoutFont applyTo(LayoutFont font) const;
    friend bool operator==(const FontOverride &, const FontOverride &) = default;
};

struct TextStyle
{
    // Unset: left for text objects, the column's alignment for table cells.
    std::optional<HAlign> align;
    VAlign valign = VAlign::Top;
    bool wrap = true;
    FontOverride font;

    friend bool operator==(const TextStyle &, const TextStyle &) = default;
};

struct Margins
{
    double left = 0;
    double top = 0;
    double right = 0;
    double bottom = 0;

    friend bool operator==(const Margins &, const Margins &) = default;
};

struct Paper
{
    enum class Size { A4, Letter, Custom, Roll };

    Size size = Size::A4;
    // Custom: both; Roll: the width only, the length follows the content.
    double width = 0;
    double height = 0;
    bool landscape = false;
    // Roll only; 0 means the whole width is printable.
    double printableWidth = 0;
    // Roll only; 0 means one piece however long it gets.
    double cutAfter = 0;
    Margins margins;

    friend bool operator==(const Paper &, const Paper &) = default;
};

// How labels or cards sit on a sheet.
struct LabelGrid
{
    double width = 0;
    double height = 0;
    int columns = 1;
    int rows = 1;
    double columnGap = 0;
    double rowGap = 0;

    friend bool operator==(const LabelGrid &, const LabelGrid &) = default;
};

struct TextItem
{
    QString content; // template with {expression} placeholders
    TextStyle style;
    // The height may grow with the content beyond `height`.
    bool grow = false;

    friend bool operator==(const TextItem &, const TextItem &) = default;
};

struct LineItem
{
    // The line runs from the object's x/y to x2/y2.
    double x2 = 0;
    double y2 = 0;
    double stroke = 0.2;

    friend bool operator==(const LineItem &, const LineItem &) = default;
};

struct BoxItem
{
    double border = 0.2;
    QString fill; // #rrggbb, empty for none

    friend bool operator==(const BoxItem &, const BoxItem &) = default;
};

struct PictureItem
{
    enum class Fit { Contain, Cover, Stretch, None };

    // Exactly one of both is set.
    QString file;
    QString variable;
    Fit fit = Fit::Contain;

    friend bool operator==(const PictureItem &, const PictureItem &) = default;
};

struct BarcodeItem
{
    enum class Type { Code39, Code93, Code128, Ean8, Ean13, UpcA, Qr };

    Type type = Type::Code128;
    QString content;      // template
    double module = 0.33; // width of the narrowest bar / one QR cell
    bool showText = true;

    friend bool operator==(const BarcodeItem &, const BarcodeItem &) = default;
};

// Where an object stands in the file it was read from, and the name that the
// engine's messages give it (its own, or the one the reader made up, such as
// "Text 2 in Berichtskopf"). Not part of what the layout means: two layouts
// that differ only here are equal, and save() writes none of it.
struct SourceRef
{
    int line = 0;   // 1-based; 0: not read from a file
    int column = 0; // 1-based, at the '<' of the element
    QString name;

    friend bool operator==(const SourceRef &, const SourceRef &) { return true; }
};

struct LayoutObject
{
    QString name; // empty: the reader's generated name is used in messages
    QString condition;
    double x = 0;
    double y = 0;
    double width = 0;
    std::optional<double> height; // text: unset grows with the content
    std::variant<TextItem, LineItem, BoxItem, PictureItem, BarcodeItem> item;
    SourceRef source;

    friend bool operator==(const LayoutObject &, const LayoutObject &) = default;
};

struct LayoutBand
{
    QString condition;
    bool keepTogether = false;
    std::optional<double> height; // unset: as high as the objects need
    std::vector<LayoutObject> objects;

    friend bool operator==(const LayoutBand &, const LayoutBand &) = default;
};

struct TableColumn
{
    QString name;
    std::optional<double> width; // unset: a share of the remaining width
    HAlign align = HAlign::Left;

    friend bool operator==(const TableColumn &, const TableColumn &) = default;
};

struct TableCell
{
    QString name;
    QString content; // template
    TextStyle style;
    // A picture or barcode instead of text (kind="picture"/"barcode"): the
    // free object's attributes, placed inside the cell. A width of 0 fills
    // the column from x to its right edge.
    std::optional<LayoutObject> object;
    SourceRef source;

    friend bool operator==(const TableCell &, const TableCell &) = default;
};

struct TableRow
{
    QString condition;
    std::optional<double> height; // unset: as high as the cells need
    std::vector<TableCell> cells; // one per column from the left; fewer leave the rest empty
    // Rules across the whole table width on the row's top and bottom edge:
    // their stroke, 0 for none.
    double lineAbove = 0;
    double lineBelow = 0;
    // Where the row stands in its file: messages about its condition name it.
    SourceRef source;

    friend bool operator==(const TableRow &, const TableRow &) = default;
};

struct LayoutTable
{
    QString condition;
    QString filter; // records for which it is false are left out
    bool keepTogether = false;
    std::vector<TableColumn> columns;
    std::vector<TableRow> headerRows;
    std::vector<TableRow> recordRows;
    std::vector<TableRow> footerRows;

    friend bool operator==(const LayoutTable &, const LayoutTable &) = default;
};

struct Layout
{
    static constexpr int currentVersion = 1;

    LayoutKind kind = LayoutKind::List;
    LayoutFont font;
    Paper paper;
    std::optional<LabelGrid> label; // required for labels and cards
    std::optional<LayoutBand> reportHeader;
    std::optional<LayoutBand> pageHeader;
    std::optional<LayoutTable> table; // lists only
    std::optional<LayoutBand> body;   // labels and cards only: one label's content
    std::optional<LayoutBand> pageFooter;
    std::optional<LayoutBand> reportFooter;

    // nullopt with *error set (line and column first) when the file is not a
    // valid layout, including any expression that does not parse.
    static std::optional<Layout> load(QByteArrayView xml, QString *error = nullptr);
    // Leaves out everything that equals its default.
    QByteArray save() const;

    friend bool operator==(const Layout &, const Layout &) = default;
};

} // namespace orvan
