#include "output.h"
#include "report_job.h"

#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QPainter>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace orvan {
namespace {

QString pdfText(const QString &file)
{
    QProcess p;
    p.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), file, QStringLiteral("-")});
    p.waitForFinished(30000);
    return QString::fromUtf8(p.readAllStandardOutput());
}

// "Pages:" and the first "Page size:" of pdfinfo.
std::pair<int, QString> pdfInfo(const QString &file)
{
    QProcess p;
    p.start(QStringLiteral("pdfinfo"), {QStringLiteral("-f"), QStringLiteral("1"),
                                        QStringLiteral("-l"), QStringLiteral("99"), file});
    p.waitForFinished(30000);
    int pages = 0;
    QString size;
    for (const QString &line : QString::fromUtf8(p.readAllStandardOutput()).split(u'\n')) {
        if (line.startsWith(u"Pages:"))
            pages = line.mid(6).trimmed().toInt();
        if (size.isEmpty() && line.contains(u"size:"))
            size = line.section(u':', 1).trimmed();
    }
    return {pages, size};
}

class ReportJobTest : public ::testing::Test
{
protected:
    QTemporaryDir dir;
    ReportJob job;
    std::vector<QImage> images; // pages of the last job when rendering to images
    QString pdf;                // the last job's PDF when rendering to PDF

    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        job.setLocale(ExpressionLocale::german());
    }

    QString write(const QString &name, const QByteArray &content)
    {
        const QString path = dir.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
        return path;
    }

    void toPdf()
    {
        job.setOutputFactory([this](const PrinterSettings &, int n, QString *) {
            pdf = dir.filePath(QStringLiteral("out-%1.pdf").arg(n));
            return std::make_unique<PdfOutput>(pdf);
        });
    }

    // Keeps the pages after the job: ImageOutput lives in the factory's hands,
    // so a small forwarding output copies them out on close.
    void toImages(double dpi, bool mono)
    {
        struct Keeping : ImageOutput
        {
            Keeping(double dpi, bool mono, std::vector<QImage> *out) : ImageOutput(dpi, mono), out(out) {}
            bool close(QString *error) override
            {
                const bool ok = ImageOutput::close(error);
                *out = pages();
                return ok;
            }
            std::vector<QImage> *out;
        };
        job.setOutputFactory([this, dpi, mono](const PrinterSettings &, int, QString *) {
            return std::make_unique<Keeping>(dpi, mono, &images);
        });
    }

    // Prints records 1..count as the print loop does: a repeated record goes
    // onto the next page. Returns the result of every printFields call.
    std::vector<int> printList(const QString &layout, int count,
                               const std::function<QString(int)> &text = {})
    {
        std::vector<int> results;
        EXPECT_EQ(job.printStart(ProjectType::List, layout), 0) << job.lastError().toStdString();
        job.print();
        for (int i = 1; i <= count;) {
            job.defineFieldStart();
            job.defineField(QStringLiteral("Nr"), QString::number(i), ReportType::Number);
            job.defineField(QStringLiteral("Text"), text ? text(i) : QStringLiteral("Artikel %1").arg(i));
            const int r = job.printFields();
            results.push_back(r);
            if (r == ReportResult::Repeat) {
                job.print();
                continue;
            }
            ++i;
        }
        if (job.printFieldsEnd() == ReportResult::Repeat) {
            EXPECT_EQ(job.printFieldsEnd(), 0);
        }
        EXPECT_EQ(job.printEnd(), 0) << job.lastError().toStdString();
        return results;
    }
};

// 60 mm × 50 mm pages: a 10 mm header, rows of 5 mm (9 pt fits), a 6 mm page
// footer. Six records fit on the first page.
const QByteArray smallPages = R"(<layout version="1" kind="list">
  <font size="9"/>
  <paper size="custom" width="60" height="50"/>
  <page-header height="10"><text width="60">Kopf Seite {Page()} von {PageCount()}</text></page-header>
  <table>
    <column width="10"/><column width="*"/>
    <header-row height="4"><cell>Nr</cell><cell>Text</cell></header-row>
    <record-row height="5"><cell>{Nr}</cell><cell>{Text}</cell></record-row>
    <footer-row height="5"><cell/><cell>Ende der Liste</cell></footer-row>
  </table>
  <page-footer height="6"><text width="60">Fuß {Page()}</text></page-footer>
</layout>)";

TEST_F(ReportJobTest, RecordsFlowOverPagesAndHeadersRepeat)
{
    toPdf();
    const auto results = printList(write(QStringLiteral("list.xml"), smallPages), 12);
    // 50 - 10 - 4 - 6 = 30 mm: six rows on page one and page two.
    const std::vector<int> expected{0, 0, 0, 0, 0, 0, -998, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(results, expected);
    const auto [pages, size] = pdfInfo(pdf);
    EXPECT_EQ(pages, 3); // the list footer did not fit on page two
    EXPECT_TRUE(size.startsWith(u"170")) << size.toStdString();
    const QString text = pdfText(pdf);
    EXPECT_EQ(text.count(u"Kopf Seite"), 3);
    EXPECT_TRUE(text.contains(u"Kopf Seite 2 von 3")) << text.toStdString();
    EXPECT_TRUE(text.contains(u"Fuß 3"));
    EXPECT_EQ(text.count(QRegularExpression(QStringLiteral("Nr\\s+Text"))), 2); // header rows, not on the footer page
    EXPECT_TRUE(text.contains(u"Artikel 12"));
    EXPECT_TRUE(text.contains(u"Ende der Liste"));
    EXPECT_EQ(job.warnings(), QStringList());
}

TEST_F(ReportJobTest, RecordTallerThanAPageIsSplitOnceInsteadOfRepeatingForever)
{
    toPdf();
    const QString layout = write(QStringLiteral("list.xml"), QByteArray(smallPages).replace(
        R"(<record-row height="5">)", R"(<record-row>)"));
    const auto results = printList(layout, 3, [](int i) {
        return i == 2 ? QStringLiteral("Zeile\n").repeated(20) + QStringLiteral("Schluss")
                      : QStringLiteral("Artikel %1").arg(i);
    });
    // Record 2 is moved once to a fresh page, then split there.
    EXPECT_EQ(results, (std::vector<int>{0, -998, 0, 0}));
    ASSERT_EQ(job.warnings().size(), 1);
    EXPECT_TRUE(job.warnings().front().contains(u"geteilt")) << job.warnings().front().toStdString();
    const QString text = pdfText(pdf);
    EXPECT_TRUE(text.contains(u"Schluss"));
    EXPECT_TRUE(text.contains(u"Artikel 3"));
}

TEST_F(ReportJobTest, EmptyDocumentPrintsHeaderAndFooters)
{
    toPdf();
    printList(write(QStringLiteral("list.xml"), smallPages), 0);
    EXPECT_EQ(pdfInfo(pdf).first, 1);
    const QString text = pdfText(pdf);
    EXPECT_TRUE(text.contains(u"Kopf Seite 1 von 1"));
    EXPECT_TRUE(text.contains(u"Ende der Liste"));
    EXPECT_TRUE(text.contains(u"Fuß 1"));
}

const QByteArray receipt = R"(<layout version="1" kind="list">
  <font size="9"/>
  <paper size="roll" width="80" printable-width="72" margin-top="2" margin-bottom="3"/>
  <report-header><text width="72" align="center" bold="true">Gasthaus Zur Linde – Grüße</text></report-header>
  <table filter="Nr mod 2 = 1">
    <column width="*"/><column width="20" align="right"/>
    <record-row><cell>{Text}</cell><cell>{Str(Nr * 1.5, 2)} €</cell></record-row>
  </table>
  <report-footer><box y="1" width="72" height="6" border="0" fill="#000000"/></report-footer>
</layout>)";

TEST_F(ReportJobTest, RollGrowsWithItsContentAndPrintsOneBitAtPrinterResolution)
{
    toImages(203, true);
    const QString layout = write(QStringLiteral("bon.xml"), receipt);
    printList(layout, 4);
    ASSERT_EQ(images.size(), 1u);
    const QImage short_ = images.front();
    printList(layout, 40);
    ASSERT_EQ(images.size(), 1u);
    const QImage long_ = images.front();
    EXPECT_EQ(short_.width(), 640); // 80 mm at 8 dots per mm
    EXPECT_EQ(short_.format(), QImage::Format_Mono);
    EXPECT_GT(long_.height(), short_.height() + 18 * 24); // 18 more rows of about 3.5 mm
    // The black footer box: the middle of it is black, the margin beside the
    // printable width (4 mm) stays white.
    const int y = long_.height() - 3 * 8 - 3 * 8;
    EXPECT_EQ(qGray(long_.pixel(320, y)), 0);
    EXPECT_EQ(qGray(long_.pixel(10, y)), 255);
}

TEST_F(ReportJobTest, FilterDecidesWhatIsPrintedAndWhatCounts)
{
    toPdf();
    ASSERT_EQ(job.printStart(ProjectType::List, write(QStringLiteral("bon.xml"), receipt)), 0);
    job.print();
    for (int i = 1; i <= 4; ++i) {
        job.defineFieldStart();
        job.defineField(QStringLiteral("Nr"), QString::number(i), ReportType::Number);
        job.defineField(QStringLiteral("Text"), QStringLiteral("Artikel %1").arg(i));
        EXPECT_EQ(job.printWillMatchFilter(), i % 2 == 1);
        EXPECT_EQ(job.printFields(), 0);
        EXPECT_EQ(job.printDidMatchFilter(), i % 2 == 1);
    }
    job.printFieldsEnd();
    ASSERT_EQ(job.printEnd(), 0);
    const QString text = pdfText(pdf);
    EXPECT_TRUE(text.contains(u"Gasthaus Zur Linde – Grüße"));
    EXPECT_TRUE(text.contains(u"Artikel 3"));
    EXPECT_TRUE(text.contains(u"4,50 €")) << text.toStdString();
    EXPECT_FALSE(text.contains(u"Artikel 2"));
}

// 10 dots per mm; the table is 50 mm wide, 5 mm from the paper's edge, on
// paper 70 mm wide: its rules must end where the table ends.
TEST_F(ReportJobTest, RowRulesSpanTheTableAndComeWithTheirRow)
{
    toImages(254, true);
    const QString layout = write(QStringLiteral("r.xml"), R"(<layout version="1" kind="list">
  <font size="8"/>
  <paper size="custom" width="70" height="60" margin-left="5" margin-top="5"/>
  <table>
    <column width="20"/><column width="30" align="right"/>
    <header-row height="5" line-below="0.5"><cell>Menge</cell><cell>Betrag</cell></header-row>
    <record-row height="5"><cell>{Text}</cell></record-row>
    <record-row condition="Nr = 2" height="4" line-above="0.3"/>
    <footer-row line-above="0.4"/>
  </table>
</layout>)");
    printList(layout, 2);
    ASSERT_EQ(images.size(), 1u);
    const QImage &page = images.front();
    const auto blackIn = [&](int y, int from, int to) {
        int n = 0;
        for (int x = from; x < to; ++x)
            n += qGray(page.pixel(x, y)) < 128;
        return n;
    };
    // The widest of the dot rows around a rule's middle.
    const auto ruleWidth = [&](double yMm) {
        const int y = int(std::lround(yMm * 10));
        return std::max({blackIn(y - 1, 0, page.width()), blackIn(y, 0, page.width()),
                         blackIn(y + 1, 0, page.width())});
    };
    struct Rule
    {
        const char *what;
        double middle; // mm from the paper's top
    };
    for (const Rule &rule : {Rule{"header row, below", 9.75}, Rule{"record row, above", 20.15},
                             Rule{"footer row without cells", 24.2}}) {
        SCOPED_TRACE(rule.what);
        const int y = int(std::lround(rule.middle * 10));
        EXPECT_GE(ruleWidth(rule.middle), 495);
        EXPECT_LE(ruleWidth(rule.middle), 505);
        EXPECT_EQ(qGray(page.pixel(45, y)), 255);  // left of the table
        EXPECT_EQ(qGray(page.pixel(555, y)), 255); // right of it, still on the paper
    }
    // Only the second record printed the row that carries a rule.
    EXPECT_LT(ruleWidth(15.15), 200);
}

TEST_F(ReportJobTest, PrintedTextKeepsLetterPairsApart)
{
    toPdf();
    printList(write(QStringLiteral("list.xml"), smallPages), 1,
              [](int) { return QStringLiteral("Kartoffelsalat, Pfifferlinge"); });
    const QString text = pdfText(pdf);
    // A ligature would turn "ff" into one character that no search finds.
    EXPECT_TRUE(text.contains(u"Kartoffelsalat, Pfifferlinge")) << text.toStdString();
    for (char16_t ligature = 0xfb00; ligature <= 0xfb06; ++ligature)
        EXPECT_FALSE(text.contains(QChar(ligature)));
}

TEST_F(ReportJobTest, CutAfterMakesPiecesOfAtMostThatLength)
{
    toImages(203, true);
    QByteArray layout = receipt;
    layout.replace("margin-top=\"2\"", "cut-after=\"60\" margin-top=\"2\"");
    printList(write(QStringLiteral("bon.xml"), layout), 60);
    ASSERT_GE(images.size(), 2u);
    for (const QImage &piece : images)
        EXPECT_LE(piece.height(), 60 * 8 + 1);
}

TEST_F(ReportJobTest, StartFailuresSayWhy)
{
    toPdf();
    struct Case
    {
        const char *name;
        QByteArray layout;
        QByteArray printer; // written beside the layout when not empty
        ProjectType type;
        int result;
        const char *message;
    };
    const std::vector<Case> cases{
        {"missing", {}, {}, ProjectType::List, ReportResult::LayoutUnreadable, "kann nicht gelesen"},
        {"empty", " \n", {}, ProjectType::List, ReportResult::LayoutUnreadable, "ist leer"},
        {"broken", "<layout version=\"1\"><text/></layout>", {}, ProjectType::List,
         ReportResult::LayoutInvalid, "Zeile 1"},
        {"label as list", R"(<layout version="1" kind="label"><label width="50" height="20"/></layout>)",
         {}, ProjectType::List, ReportResult::LayoutInvalid, "Etikettenlayout"},
        {"bad printer", receipt, "<printer version=\"1\" colour=\"x\"/>", ProjectType::List,
         ReportResult::PrinterUnavailable, "Druckereinstellungen"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString layout = dir.filePath(QStringLiteral("c.xml"));
        QFile::remove(layout);
        QFile::remove(dir.filePath(QStringLiteral("c.xmp")));
        if (!c.layout.isNull())
            write(QStringLiteral("c.xml"), c.layout);
        if (!c.printer.isEmpty())
            write(QStringLiteral("c.xmp"), c.printer);
        EXPECT_EQ(job.printStart(c.type, layout), c.result);
        EXPECT_TRUE(job.lastError().contains(QString::fromUtf8(c.message)))
            << job.lastError().toStdString();
        EXPECT_EQ(job.print(), ReportResult::NotStarted);
    }
}

TEST_F(ReportJobTest, PrinterFileBesideTheLayoutReplacesPaperAndMultipliesPages)
{
    QTemporaryDir out;
    const QString layout = write(QStringLiteral("a.lst"), smallPages);
    write(QStringLiteral("a.lsp"),
          "<printer version=\"1\" target=\"" + out.filePath(QStringLiteral("x.pdf")).toUtf8() +
              "\" copies=\"2\"><paper size=\"A4\"/></printer>");
    printList(layout, 3);
    const QString file = out.filePath(QStringLiteral("x.pdf"));
    const auto [pages, size] = pdfInfo(file);
    EXPECT_EQ(pages, 2); // one page, printed twice
    EXPECT_TRUE(size.startsWith(u"595")) << size.toStdString();
}

TEST_F(ReportJobTest, LabelsFillTheSheetFromTheFirstFreePosition)
{
    toImages(100, false);
    const QString layout = write(QStringLiteral("l.xml"), R"(<layout version="1" kind="label">
  <paper size="custom" width="100" height="60"/>
  <label width="50" height="20" columns="2" rows="3"/>
  <body><box width="50" height="20" border="0" fill="#000000"/></body>
</layout>)");
    job.setFirstLabelPosition(3);
    ASSERT_EQ(job.printStart(ProjectType::Label, layout), 0);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(job.print(), 0);
    ASSERT_EQ(job.printEnd(), 0);
    ASSERT_EQ(images.size(), 2u); // positions 3, 4, 5, then 0 of the next sheet
    const auto black = [](const QImage &img, double xMm, double yMm) {
        return qGray(img.pixel(int(xMm * 100 / 25.4), int(yMm * 100 / 25.4))) < 128;
    };
    EXPECT_FALSE(black(images[0], 25, 10));
    EXPECT_FALSE(black(images[0], 25, 30));
    EXPECT_TRUE(black(images[0], 75, 30));
    EXPECT_TRUE(black(images[0], 25, 50));
    EXPECT_TRUE(black(images[1], 25, 10));
    EXPECT_FALSE(black(images[1], 75, 10));
}

// The print loop defines the fields of the first record once before the
// start; each label then prints its own variables.
TEST_F(ReportJobTest, EachLabelShowsItsOwnVariablesNotTheFieldsOfTheFirstRecord)
{
    toPdf();
    const QString layout = write(QStringLiteral("k.xml"), R"(<layout version="1" kind="card">
  <paper size="custom" width="60" height="40"/>
  <label width="60" height="40"/>
  <body><text width="60">Karte {Name}</text></body>
</layout>)");
    job.defineFieldStart();
    job.defineField(QStringLiteral("Name"), QStringLiteral("eins"));
    ASSERT_EQ(job.printStart(ProjectType::Card, layout), 0);
    for (const char *name : {"eins", "zwei", "drei"}) {
        job.defineVariableStart();
        job.defineVariable(QStringLiteral("Name"), QString::fromUtf8(name));
        EXPECT_EQ(job.print(), 0);
    }
    ASSERT_EQ(job.printEnd(), 0);
    const QString text = pdfText(pdf);
    for (const char *expected : {"Karte eins", "Karte zwei", "Karte drei"})
        EXPECT_TRUE(text.contains(QString::fromUtf8(expected))) << text.toStdString();
}

TEST_F(ReportJobTest, UserDrawnPicturesGetTheirContentsAndDevicePixels)
{
    toImages(254, false); // 10 dots per mm
    const QString layout = write(QStringLiteral("p.xml"), R"(<layout version="1" kind="list">
  <paper size="custom" width="40" height="40"/>
  <report-header><picture x="5" y="5" width="20" height="10" variable="Bild.FullPict"/></report-header>
  <table><column width="*"/><record-row><cell/></record-row></table>
</layout>)");
    std::vector<DrawUserObjectRequest> seen;
    job.setDrawUserObjectHandler([&](DrawUserObjectRequest &r) {
        seen.push_back(r);
        r.painter->fillRect(r.rect, Qt::black);
    });
    job.defineVariableStart();
    job.defineVariable(QStringLiteral("Bild.FullPict"), QStringLiteral("42"), ReportType::UserDrawn);
    printList(layout, 0);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].name, u"Bild.FullPict");
    EXPECT_EQ(seen[0].contents, u"42");
    EXPECT_EQ(seen[0].rect, QRect(50, 50, 200, 100));
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(qGray(images[0].pixel(100, 80)), 0);
}

TEST_F(ReportJobTest, ExpressionFailuresPrintEmptyAndAreReportedOnce)
{
    toPdf();
    const QString layout = write(QStringLiteral("e.xml"), R"(<layout version="1" kind="list">
  <paper size="roll" width="80"/>
  <table><column width="*"/><record-row><cell>[{Unbekannt}] {Text}</cell></record-row></table>
</layout>)");
    printList(layout, 3);
    ASSERT_EQ(job.warnings().size(), 1);
    EXPECT_TRUE(job.warnings().front().contains(u"Unbekannt")) << job.warnings().front().toStdString();
    EXPECT_TRUE(pdfText(pdf).contains(u"[] Artikel 3"));
}

// A roll without margins and a document without records: nothing is printed,
// but the page is, and it has a length.
TEST_F(ReportJobTest, EmptyRollWithoutMarginsStillPrintsItsPage)
{
    toPdf();
    printList(write(QStringLiteral("leer.xml"), R"(<layout version="1" kind="list">
  <paper size="roll" width="10"/>
  <table><column width="*"/><record-row/></table>
</layout>)"),
              0);
    EXPECT_EQ(pdfInfo(pdf).first, 1);
}

// TIFF and TGA come through Qt's image-format plug-ins: both must draw,
// TGA files of the format's first version too.
TEST_F(ReportJobTest, TiffAndTgaPicturesDraw)
{
    QImage red(8, 8, QImage::Format_RGB32);
    red.fill(Qt::red);
    ASSERT_TRUE(red.save(dir.filePath(QStringLiteral("rot.tif")), "TIFF"));
    // An uncompressed 24-bit TGA as older programs write it, without the
    // footer of the format's second version.
    QByteArray tga(18, '\0');
    tga[2] = 2;
    tga[12] = 8;
    tga[14] = 8;
    tga[16] = 24;
    for (int i = 0; i < 64; ++i)
        tga.append("\x00\x00\xff", 3); // blue, green, red
    write(QStringLiteral("rot.tga"), tga);

    for (const char *file : {"rot.tif", "rot.tga"}) {
        SCOPED_TRACE(file);
        toImages(100, false);
        const QString layout =
            write(QStringLiteral("bild.xml"), QStringLiteral(R"(<layout version="1" kind="list">
  <paper size="custom" width="30" height="30"/>
  <report-header><picture x="5" y="5" width="20" height="20" file="%1"/></report-header>
</layout>)")
                                                  .arg(QString::fromLatin1(file))
                                                  .toUtf8());
        printList(layout, 0);
        EXPECT_TRUE(job.warnings().isEmpty()) << job.warnings().join(u'\n').toStdString();
        ASSERT_EQ(images.size(), 1u);
        const QColor middle =
            images.front().pixelColor(images.front().width() / 2, images.front().height() / 2);
        EXPECT_GT(middle.red(), 200);
        EXPECT_LT(middle.green(), 60);
    }
}

// No decoder here reads PCX: the warning names the format instead of
// calling the file unreadable.
TEST_F(ReportJobTest, PictureFormatWithoutDecoderIsNamed)
{
    if (QImageReader::supportedImageFormats().contains("pcx"))
        GTEST_SKIP() << "a PCX decoder is installed";
    write(QStringLiteral("alt.pcx"), QByteArray("\x0a\x05\x01\x08", 4) + QByteArray(124, '\0'));
    toImages(100, false);
    printList(write(QStringLiteral("pcx.xml"), R"(<layout version="1" kind="list">
  <paper size="custom" width="30" height="30"/>
  <report-header><picture name="Alt" width="20" height="20" file="alt.pcx"/></report-header>
</layout>)"),
              0);
    EXPECT_TRUE(job.warnings().join(u'\n').contains(u"Bildformat PCX"))
        << job.warnings().join(u'\n').toStdString();
}

// A record row of pictures, 20 mm each, on pages with room for two: every
// record draws its own picture in its own place, none is cut across pages,
// and a picture whose condition is false takes no room.
TEST_F(ReportJobTest, PictureCellsGrowTheirRowAndMoveWholeToTheNextPage)
{
    toImages(254, false); // 10 dots per mm
    const QString layout = write(QStringLiteral("bilder.xml"), R"(<layout version="1" kind="list">
  <font size="8"/>
  <paper size="custom" width="60" height="60"/>
  <page-header height="8"><text width="60">Seite {Page()}</text></page-header>
  <table>
    <column width="15"/><column width="*"/>
    <header-row><cell>Nr</cell><cell>Bild</cell></header-row>
    <record-row>
      <cell>{Nr}</cell>
      <cell kind="picture" condition="Nr &lt;&gt; 3" y="1" width="30" height="20" variable="Bild"/>
    </record-row>
  </table>
</layout>)");
    struct Seen
    {
        QString contents;
        QRect rect;
        size_t page;
    };
    std::vector<Seen> seen;
    size_t pagesDrawn = 0;
    job.setDrawUserObjectHandler([&](DrawUserObjectRequest &r) {
        // Pages are painted in order; a rect above the last one starts a page.
        if (seen.empty() || r.rect.top() < seen.back().rect.top())
            ++pagesDrawn;
        seen.push_back({r.contents, r.rect, pagesDrawn});
    });
    EXPECT_EQ(job.printStart(ProjectType::List, layout), 0) << job.lastError().toStdString();
    job.print();
    for (int i = 1; i <= 7;) {
        job.defineFieldStart();
        job.defineField(QStringLiteral("Nr"), QString::number(i), ReportType::Number);
        job.defineField(QStringLiteral("Bild"), QString::number(100 + i), ReportType::UserDrawn);
        if (job.printFields() == ReportResult::Repeat) {
            job.print();
            continue;
        }
        ++i;
    }
    job.printFieldsEnd();
    ASSERT_EQ(job.printEnd(), 0) << job.lastError().toStdString();
    EXPECT_TRUE(job.warnings().isEmpty()) << job.warnings().join(u'\n').toStdString();

    // Records 1 and 2 on page 1; 3 (no picture), 4 and 5 on page 2; 6 and 7
    // on page 3.
    EXPECT_EQ(images.size(), 3u);
    ASSERT_EQ(seen.size(), 6u);
    const std::vector<size_t> pageOf{1, 1, 2, 2, 3, 3};
    for (size_t i = 0; i < seen.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(seen[i].contents, QString::number(i < 2 ? 101 + i : 102 + i));
        EXPECT_EQ(seen[i].page, pageOf[i]);
        EXPECT_EQ(seen[i].rect.size(), QSize(300, 200));
        EXPECT_EQ(seen[i].rect.left(), 150);
        EXPECT_LE(seen[i].rect.bottom(), 600) << "runs off its page";
        if (i > 0 && seen[i - 1].page == seen[i].page) {
            EXPECT_GE(seen[i].rect.top(), seen[i - 1].rect.bottom() + 10)
                << "overlaps the row above";
        }
    }
    // Record 3 is one text line high: the picture of record 4 follows right
    // under it, not a picture's height further down.
    EXPECT_LT(seen[2].rect.top(), seen[0].rect.top() + 60);
}

// A barcode in a table cell is drawn from the record's own value and reads
// back with a scanner, one per record.
TEST_F(ReportJobTest, BarcodeCellsScanBack)
{
    if (QStandardPaths::findExecutable(QStringLiteral("zbarimg")).isEmpty())
        GTEST_SKIP() << "zbarimg is not installed";
    toImages(203, true);
    const QString layout = write(QStringLiteral("codes.xml"), R"(<layout version="1" kind="list">
  <paper size="roll" width="80" printable-width="72" margin-top="3" margin-bottom="3"/>
  <table>
    <column width="20"/><column width="*"/>
    <record-row>
      <cell>Beleg {Nr}</cell>
      <cell kind="barcode" x="2" height="14" type="code128" module="0.375">B-{Nr}-X</cell>
    </record-row>
    <record-row><cell kind="barcode" y="1" width="25" height="25" type="qr">Tisch {Nr}</cell></record-row>
  </table>
</layout>)");
    printList(layout, 2);
    EXPECT_TRUE(job.warnings().isEmpty()) << job.warnings().join(u'\n').toStdString();
    ASSERT_EQ(images.size(), 1u);
    const QString file = dir.filePath(QStringLiteral("codes.png"));
    ASSERT_TRUE(images[0].save(file));
    QProcess zbar;
    zbar.start(QStringLiteral("zbarimg"), {QStringLiteral("--raw"), QStringLiteral("-q"), file});
    ASSERT_TRUE(zbar.waitForFinished(60000));
    QStringList read =
        QString::fromUtf8(zbar.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    read.sort();
    EXPECT_EQ(read.join(u'|').toStdString(), "B-1-X|B-2-X|Tisch 1|Tisch 2");
}

} // namespace
} // namespace orvan
