/*
 * Checks that Layout::load turns layout XML into the Layout model and that save writes that model
 * back. A receipt file from the source tree is checked field by field, and every complete XML
 * example in the format documentation must load. Round trips require that saving then reloading
 * gives an equal model and byte-identical output, that defaults stay out of the file, and that
 * table row rules and picture or barcode cells survive. A parameterized suite feeds broken XML and
 * compares the exact German message, which gives line and column and, for expressions, the object
 * and character.
 */
#include "layout.h"

#include <gtest/gtest.h>

#include <QFile>

#include <ostream>
#include <string>

namespace orvan {
namespace {

// EXPECT is used because gtest's ASSERT macros only compile in functions returning void; after a
// failed open the empty read makes the later load fail too.
QByteArray receiptXml()
{
    QFile file(QStringLiteral(ORVAN_SOURCE_DIR "/printing/report/tests/data/receipt-80mm.xml"));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << file.fileName().toStdString();
    return file.readAll();
}

// The load error becomes a test failure, yet a default Layout is still returned, so callers go on
// comparing fields instead of reading an empty optional.
Layout loadOrFail(const QByteArray &xml)
{
    QString error;
    const std::optional<Layout> layout = Layout::load(xml, &error);
    EXPECT_TRUE(layout) << error.toStdString();
    return layout.value_or(Layout{});
}

TEST(Layout, ReceiptLoadsWithEveryPartInPlace)
{
    const Layout layout = loadOrFail(receiptXml());

    EXPECT_EQ(layout.kind, LayoutKind::List);
    EXPECT_EQ(layout.font.family, QStringLiteral("DejaVu Sans Mono"));
    EXPECT_EQ(layout.font.size, 9);
    EXPECT_EQ(layout.paper.size, Paper::Size::Roll);
    EXPECT_EQ(layout.paper.width, 80);
    EXPECT_EQ(layout.paper.printableWidth, 72);
    EXPECT_EQ(layout.paper.cutAfter, 600);
    EXPECT_EQ(layout.paper.margins, (Margins{0, 3, 0, 5}));
    EXPECT_FALSE(layout.pageHeader);
    EXPECT_FALSE(layout.body);

    ASSERT_TRUE(layout.reportHeader);
    const auto &header = layout.reportHeader->objects;
    ASSERT_EQ(header.size(), 6u);
    const auto &logo = std::get<PictureItem>(header[0].item);
    EXPECT_EQ(logo.file, QStringLiteral("logo.png"));
    EXPECT_EQ(header[0].x, 21);
    const auto &firm = std::get<TextItem>(header[1].item);
    EXPECT_EQ(firm.content, QStringLiteral("{Firma.Name}"));
    EXPECT_EQ(firm.style.align, HAlign::Center);
    EXPECT_FALSE(header[1].height);
    // applyTo lays the text's own font settings over the layout font: the family comes from the
    // layout, while the size 12 and the first flag come from the text.
    const LayoutFont firmFont = firm.style.font.applyTo(layout.font);
    EXPECT_EQ(firmFont, (LayoutFont{QStringLiteral("DejaVu Sans Mono"), 12, true, false, false}));
    EXPECT_EQ(std::get<LineItem>(header[5].item), (LineItem{72, 32, 0.2}));

    ASSERT_TRUE(layout.table);
    const LayoutTable &table = *layout.table;
    EXPECT_EQ(table.filter, QStringLiteral("not Position.Storniert"));
    ASSERT_EQ(table.columns.size(), 3u);
    EXPECT_EQ(table.columns[0].width, 10.0);
    // A column without a width holds nullopt, which save writes as width="*".
    EXPECT_FALSE(table.columns[1].width);
    EXPECT_EQ(table.columns[2].align, HAlign::Right);
    ASSERT_EQ(table.recordRows.size(), 2u);
    EXPECT_EQ(table.recordRows[1].condition, QStringLiteral("Position.Rabatt <> 0"));
    ASSERT_EQ(table.recordRows[1].cells.size(), 2u);
    EXPECT_EQ(table.recordRows[1].cells[0].content, QString());
    // The second record row's first cell has empty content while the second keeps its own italic
    // style, so cells of one row are read independently.
    EXPECT_EQ(table.recordRows[1].cells[1].style.font.italic, true);
    EXPECT_EQ(table.headerRows.size(), 1u);
    EXPECT_EQ(table.footerRows.size(), 1u);

    ASSERT_TRUE(layout.reportFooter);
    // keepTogether comes from the report footer's own attribute; the checks below also show that a
    // footer object keeps its name and condition.
    EXPECT_TRUE(layout.reportFooter->keepTogether);
    const auto &footer = layout.reportFooter->objects;
    ASSERT_EQ(footer.size(), 4u);
    EXPECT_EQ(footer[1].name, QStringLiteral("Trinkgeld"));
    EXPECT_EQ(footer[1].condition, QStringLiteral("Auftrag.Trinkgeld > 0"));
    const auto &qr = std::get<BarcodeItem>(footer[2].item);
    EXPECT_EQ(qr.type, BarcodeItem::Type::Qr);
    EXPECT_FALSE(qr.showText);
    EXPECT_EQ(qr.content, QStringLiteral("{Beleg.Signatur}"));
    EXPECT_EQ(std::get<TextItem>(footer[3].item).content,
              QStringLiteral("Vielen Dank für Ihren Besuch!"));
}

// Authors copy from the documentation, so its examples must stay loadable and
// the complete one there must be the example file beside the ready layouts.
TEST(Layout, DocumentationExamplesLoad)
{
    QFile file(QStringLiteral(ORVAN_SOURCE_DIR "/docs/layout-format.md"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray doc = file.readAll();
    QFile example(QStringLiteral(ORVAN_SOURCE_DIR "/layouts/examples/beispiel-80mm.lst"));
    ASSERT_TRUE(example.open(QIODevice::ReadOnly));
    // The complete example must appear in the documentation byte for byte between an xml fence and
    // its closing backticks.
    EXPECT_TRUE(doc.contains(QByteArray("```xml\n" + example.readAll() + "```")))
        << "the complete example differs from layouts/examples/beispiel-80mm.lst";

    int complete = 0;
    // Walks every ```xml fence; adding 7 skips the fence marker and its newline so the block
    // starts at its first XML line, and the next search continues from there.
    for (qsizetype at = doc.indexOf("```xml\n"); at >= 0; at = doc.indexOf("```xml\n", at)) {
        at += 7;
        const QByteArray block = doc.mid(at, doc.indexOf("```", at) - at);
        // Blocks starting with neither an XML declaration nor <layout are fragments of a layout
        // and cannot load alone, so they are skipped.
        if (!block.startsWith("<?xml") && !block.startsWith("<layout"))
            continue;
        ++complete;
        QString error;
        EXPECT_TRUE(Layout::load(block, &error)) << error.toStdString() << "\n"
                                                 << block.toStdString();
    }
    // Requiring at least two complete blocks keeps the loop from passing by finding none.
    EXPECT_GE(complete, 2);
}

TEST(Layout, SavedLayoutLoadsToTheSameModelAndSavesIdentically)
{
    // Reloading the saved bytes must give an equal model and saving that again the same bytes, so
    // save writes everything load reads, in one stable form.
    const Layout receipt = loadOrFail(receiptXml());
    const QByteArray saved = receipt.save();
    const Layout again = loadOrFail(saved);
    EXPECT_EQ(again, receipt) << saved.toStdString();
    EXPECT_EQ(again.save(), saved);
}

TEST(Layout, EveryKindOfValueSurvivesTheRoundTrip)
{
    // Every field gets a non-default value, including fractions such as 37.125 and 4.75, an empty
    // family in the text font, conditions on band and object, and four item kinds; any field that
    // save skips or load misreads breaks the final equality.
    Layout layout;
    layout.kind = LayoutKind::Label;
    layout.font = {QStringLiteral("Liberation Serif"), 8.5, true, true, true};
    layout.paper.size = Paper::Size::Custom;
    layout.paper.width = 210.25;
    layout.paper.height = 99.1;
    layout.paper.landscape = true;
    layout.paper.margins = {1.5, 2, 3, 4.75};
    layout.label = LabelGrid{70, 37.125, 3, 8, 2.5, 0.5};
    LayoutBand body;
    body.condition = QStringLiteral("Artikel.Preis > 0");
    body.height = 37;
    LayoutObject text;
    text.name = QStringLiteral("Preis");
    text.x = 0.1;
    text.width = 70;
    text.height = 12;
    TextItem item{QStringLiteral("{FStr(Artikel.Preis)} €\nje Stück"),
                  {HAlign::Justify, VAlign::Bottom, false, {QString(), 14, false, true, false}},
                  true};
    text.item = item;
    body.objects.push_back(text);
    LayoutObject box;
    box.width = 70;
    box.height = 37;
    box.item = BoxItem{0, QStringLiteral("#ffeedd")};
    body.objects.push_back(box);
    LayoutObject picture;
    picture.width = 10;
    picture.height = 10;
    picture.item = PictureItem{{}, QStringLiteral("Unterschrift"), PictureItem::Fit::Stretch};
    body.objects.push_back(picture);
    LayoutObject barcode;
    barcode.condition = QStringLiteral("not Empty(Artikel.EAN)");
    barcode.y = 20;
    barcode.width = 40;
    barcode.height = 15;
    barcode.item =
        BarcodeItem{BarcodeItem::Type::Ean13, QStringLiteral("{Artikel.EAN}"), 0.25, true};
    body.objects.push_back(barcode);
    layout.body = body;
    // The page footer is built positionally: a condition, the flag true, height 5.5 and no
    // objects.
    layout.pageFooter = LayoutBand{QStringLiteral("Page() = PageCount()"), true, 5.5, {}};

    const QByteArray saved = layout.save();
    EXPECT_EQ(loadOrFail(saved), layout) << saved.toStdString();
}

TEST(Layout, DefaultsAreNotWritten)
{
    Layout layout;
    LayoutBand band;
    LayoutObject text;
    text.width = 50;
    text.item = TextItem{QStringLiteral("Hallo"), {}, false};
    band.objects.push_back(text);
    LayoutObject line;
    line.item = LineItem{72, 0, 0.2};
    band.objects.push_back(line);
    layout.pageHeader = band;
    layout.table = LayoutTable{};
    layout.table->columns.push_back({{}, std::nullopt, HAlign::Left});
    layout.table->recordRows.push_back(
        {{}, std::nullopt, {TableCell{{}, QStringLiteral("x"), {}, std::nullopt}}});

    // The output keeps kind="list" and y2="0" but leaves out the line's 0.2, the object positions
    // and the empty styles. The string is compared byte for byte, indentation and trailing newline
    // included, so any change to attribute order or formatting shows up here.
    const QByteArray saved = layout.save();
    EXPECT_EQ(saved.toStdString(), R"(<?xml version="1.0"?>
<layout version="1" kind="list">
  <page-header>
    <text width="50">Hallo</text>
    <line x2="72" y2="0" />
  </page-header>
  <table>
    <column width="*" />
    <record-row>
      <cell>x</cell>
    </record-row>
  </table>
</layout>
)");
    EXPECT_EQ(loadOrFail(saved), layout);
}

TEST(Layout, RowRulesAreReadAndWrittenBack)
{
    // Rule attributes missing from a row read as 0, and a row whose rules are 0 writes none.
    const Layout layout = loadOrFail(R"(<layout version="1"><table>
  <column width="*"/>
  <header-row line-below="0.4"><cell>Artikel</cell></header-row>
  <record-row><cell>{Name}</cell></record-row>
  <footer-row line-above="0.25" line-below="0.6"/>
</table></layout>)");
    ASSERT_TRUE(layout.table);
    const LayoutTable &table = *layout.table;
    EXPECT_EQ(table.headerRows[0].lineAbove, 0);
    EXPECT_EQ(table.headerRows[0].lineBelow, 0.4);
    EXPECT_EQ(table.recordRows[0].lineAbove, 0);
    EXPECT_EQ(table.recordRows[0].lineBelow, 0);
    EXPECT_EQ(table.footerRows[0].lineAbove, 0.25);
    EXPECT_EQ(table.footerRows[0].lineBelow, 0.6);

    const QByteArray saved = layout.save();
    // The footer row keeps both fractional rules on save, written in the order above, below.
    EXPECT_TRUE(saved.contains(R"(<footer-row line-above="0.25" line-below="0.6" />)"))
        << saved.toStdString();
    EXPECT_TRUE(saved.contains("<record-row>")) << "a row without rules writes none";
    EXPECT_EQ(loadOrFail(saved), layout);
}

TEST(Layout, PictureAndBarcodeCellsAreReadAndWrittenBack)
{
    // A cell's kind attribute decides whether it holds a LayoutObject: picture and barcode cells
    // get one with their own name, position, size and item, while text cells, with or without
    // kind="text", leave object empty.
    const Layout layout = loadOrFail(R"(<layout version="1"><table>
  <column width="20"/><column width="*"/>
  <record-row>
    <cell kind="picture" name="Skizze" condition="Val(Bild) &gt; 0" x="1" height="30" variable="Bild"/>
    <cell kind="barcode" y="2" width="40" height="15" type="code128" show-text="false">{Nr}</cell>
  </record-row>
  <record-row><cell kind="text">{Nr}</cell><cell kind="picture" height="5" file="l.png" fit="cover"/></record-row>
</table></layout>)");
    ASSERT_TRUE(layout.table);
    const TableRow &row = layout.table->recordRows[0];
    ASSERT_TRUE(row.cells[0].object);
    const LayoutObject &picture = *row.cells[0].object;
    EXPECT_EQ(picture.name, u"Skizze");
    // A picture cell without a width keeps 0, meaning it fills its column.
    EXPECT_EQ(picture.width, 0) << "without a width the cell fills its column";
    EXPECT_EQ(picture.x, 1);
    EXPECT_EQ(picture.height, 30);
    EXPECT_EQ(std::get<PictureItem>(picture.item).variable, u"Bild");
    ASSERT_TRUE(row.cells[1].object);
    const auto &code = std::get<BarcodeItem>(row.cells[1].object->item);
    EXPECT_EQ(code.content, u"{Nr}");
    EXPECT_FALSE(code.showText);
    EXPECT_FALSE(layout.table->recordRows[1].cells[0].object);

    const QByteArray saved = layout.save();
    EXPECT_EQ(loadOrFail(saved), layout) << saved.toStdString();
}

struct Broken
{
    const char *name;
    const char *xml;
    const char *error;
};

// Prints only the case name, so a failing parameter is identified by name instead of by its XML.
void PrintTo(const Broken &broken, std::ostream *os)
{
    *os << broken.name;
}

class LayoutErrors : public testing::TestWithParam<Broken>
{};

// Each case must fail to load and give exactly the expected message. For model errors the column
// is that of the element's <: in RollWithoutWidth, column 21 follows the 20 characters of <layout
// version="1">.
TEST_P(LayoutErrors, NamePlaceAndCause)
{
    QString error;
    EXPECT_FALSE(Layout::load(QByteArray(GetParam().xml), &error));
    EXPECT_EQ(error.toStdString(), GetParam().error);
}

// The lambda makes each Broken name the test name, so names must stay unique and valid
// identifiers. In TextPlaceholder the object is Text 2 because the line before it is not counted
// as a text, and character 11 is the end of "Summe {1 +}". TableInLabel shows a label layout does
// not accept <table>, and BandOrder rejects a page-header after a page-footer.
INSTANTIATE_TEST_SUITE_P(
    Layout, LayoutErrors,
    testing::Values(
        Broken{"NotWellFormed", "<layout version=\"1\">\n  <page-header>\n    <txt/>",
               "Zeile 3, Spalte 10: kein wohlgeformtes XML: End-Tag passt nicht zum offenen Element, oder es fehlt"},
        Broken{"UnknownElement",
               "<layout version=\"1\">\n  <page-header>\n    <txt/>\n  </page-header>\n</layout>",
               "Zeile 3, Spalte 5: unbekanntes oder hier nicht erlaubtes Element <txt> in "
               "<page-header>"},
        Broken{"UnknownAttribute",
               "<layout version=\"1\">\n<report-footer>\n  <text width=\"10\" colour=\"red\"/>"
               "\n</report-footer></layout>",
               "Zeile 3, Spalte 3: unbekanntes Attribut \"colour\" in <text>"},
        Broken{"NewerVersion", "<layout version=\"2\"/>",
               "Zeile 1, Spalte 1: Layout-Version 2 ist neuer als die unterstützte Version 1"},
        Broken{"MissingVersion", "<layout kind=\"list\"/>",
               "Zeile 1, Spalte 1: <layout> braucht das Attribut \"version\""},
        Broken{"MissingHeight",
               "<layout version=\"1\"><page-header>\n  <box x=\"2\" width=\"5\"/></page-header>"
               "</layout>",
               "Zeile 2, Spalte 3: <box> braucht das Attribut \"height\""},
        Broken{"RollWithoutWidth", "<layout version=\"1\"><paper size=\"roll\"/></layout>",
               "Zeile 1, Spalte 21: <paper> braucht das Attribut \"width\""},
        Broken{"DecimalComma",
               "<layout version=\"1\"><paper size=\"A4\" margin-left=\"1,5\"/></layout>",
               "Zeile 1, Spalte 21: Attribut \"margin-left\" von <paper>: \"1,5\" ist keine "
               "Zahl ≥ 0 (Dezimalpunkt)"},
        Broken{"UnknownKind", "<layout version=\"1\" kind=\"sheet\"/>",
               "Zeile 1, Spalte 1: Attribut \"kind\" von <layout>: \"sheet\" – erlaubt sind "
               "\"list\", \"label\", \"card\""},
        Broken{"TextPlaceholder",
               "<layout version=\"1\">\n<page-header>\n  <line x2=\"1\" y2=\"1\"/>\n"
               "  <text width=\"9\">A</text>\n  <text width=\"9\">Summe {1 +}</text>\n"
               "</page-header></layout>",
               "Zeile 5, Spalte 3: Objekt \"Text 2 in Seitenkopf\", Zeichen 11: Ausdruck "
               "unvollständig"},
        Broken{"ObjectCondition",
               "<layout version=\"1\"><report-footer><text name=\"Gruß\" width=\"9\" "
               "condition=\"Tag =\">x</text></report-footer></layout>",
               "Zeile 1, Spalte 36: Objekt \"Gruß\", Zeichen 6: Ausdruck unvollständig"},
        Broken{"RowCondition",
               "<layout version=\"1\"><table><column width=\"*\"/>\n<record-row/>\n"
               "<record-row condition=\"(A\"/></table></layout>",
               "Zeile 3, Spalte 1: Objekt \"Datenzeile 2\", Zeichen 3: \")\" erwartet"},
        Broken{"CellTemplate",
               "<layout version=\"1\"><table><column width=\"*\"/>\n<record-row><cell>{a</cell>"
               "<cell/></record-row></table></layout>",
               "Zeile 2, Spalte 13: Objekt \"Zelle 1 in Datenzeile 1\", Zeichen 1: \"{\" ohne "
               "schließendes \"}\""},
        Broken{"CellKind",
               "<layout version=\"1\"><table><column width=\"*\"/>\n<record-row>"
               "<cell kind=\"bild\"/></record-row></table></layout>",
               "Zeile 2, Spalte 13: Attribut \"kind\" von <cell>: \"bild\" – erlaubt sind "
               "\"text\", \"picture\", \"barcode\""},
        Broken{"PictureCellWithoutHeight",
               "<layout version=\"1\"><table><column width=\"*\"/>\n<record-row>"
               "<cell kind=\"picture\" variable=\"B\"/></record-row></table></layout>",
               "Zeile 2, Spalte 13: <cell> braucht das Attribut \"height\""},
        Broken{"TextAttributeOnBarcodeCell",
               "<layout version=\"1\"><table><column width=\"*\"/>\n<record-row>"
               "<cell kind=\"barcode\" type=\"qr\" height=\"9\" bold=\"true\">x</cell>"
               "</record-row></table></layout>",
               "Zeile 2, Spalte 13: unbekanntes Attribut \"bold\" in <cell>"},
        Broken{"NegativeRule",
               "<layout version=\"1\"><table><column width=\"*\"/>\n<record-row/>\n"
               "<footer-row line-below=\"-0.2\"/></table></layout>",
               "Zeile 3, Spalte 1: Attribut \"line-below\" von <footer-row>: \"-0.2\" ist keine "
               "Zahl ≥ 0 (Dezimalpunkt)"},
        Broken{"TableInLabel", "<layout version=\"1\" kind=\"label\"><table/></layout>",
               "Zeile 1, Spalte 34: unbekanntes oder hier nicht erlaubtes Element <table> in "
               "<layout>"},
        Broken{"StrayText",
               "<layout version=\"1\"><table>\n  <column width=\"*\"/> Summe\n</table></layout>",
               "Zeile 2, Spalte 22: Text gehört in <text>, <cell> oder <barcode>, nicht direkt "
               "in <table>"},
        Broken{"BandOrder", "<layout version=\"1\"><page-footer/><page-header/></layout>",
               "Zeile 1, Spalte 35: <page-header> steht doppelt oder zu spät; die Reihenfolge "
               "ist font, paper, label, report-header, page-header, table/body, page-footer, "
               "report-footer"}),
    [](const testing::TestParamInfo<Broken> &info) { return std::string(info.param.name); });

} // namespace
} // namespace orvan
