/*
 * Tests the TTavoPrint driver end to end: jobs are read from XML fixtures with loadJob, printed
 * through a DriverPrint that needs no database and writes one PDF, and then checked by reading
 * that PDF back with the pdftotext and pdfimages tools. Picture drawing and DrawImageFit are also
 * tested on plain QImage canvases. A further suite, run against SQLite and PostgreSQL, checks
 * which document kinds an attach registers. The PDF checks need both tools on the PATH; if a tool
 * is missing, its output is empty and the contains-checks fail.
 */
#include "ovgastro_print.h"
#include "output.h"
#include "print_daten_auftrag.h"
#include "print_daten_kitchen.h"

#include "../../foundation/tests/db_test_support.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace orvan {
namespace {

using testing::EngineTest;

// A file that cannot be opened is only a non-fatal expectation, so the test goes on with an empty
// array and fails later with a clearer message.
QByteArray readFile(const QString &path)
{
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
    return f.readAll();
}

// Fixtures are found through the source directory compiled in as ORVAN_SOURCE_DIR, not through the
// working directory.
QString data(const char *name)
{
    return QStringLiteral(ORVAN_SOURCE_DIR "/printing/tests/data/") + QString::fromUtf8(name);
}

// Runs pdftotext with layout kept and "-" as the output, so the text comes back on stdout. Page 0
// means the whole document. After 30 s it takes whatever has been written so far.
QString pdfText(const QString &file, int page = 0)
{
    QStringList args{QStringLiteral("-layout")};
    if (page > 0)
        args << QStringLiteral("-f") << QString::number(page) << QStringLiteral("-l")
             << QString::number(page);
    QProcess p;
    p.start(QStringLiteral("pdftotext"), args << file << QStringLiteral("-"));
    p.waitForFinished(30000);
    return QString::fromUtf8(p.readAllStandardOutput());
}

// Parses with German format settings. When firma is given, the same XML also fills the firm data.
// The document is returned even if parsing failed, so later assertions report the failure.
std::unique_ptr<TTavoPrintDaten> loadJob(qint32 kind, const QString &file, TOwnFirmendaten *firma)
{
    const QByteArray xml = readFile(file);
    auto document = CreatePrintDaten(kind);
    QString why;
    EXPECT_TRUE(document->LoadFromXML(xml, FormatSettings::german(), &why)) << why.toStdString();
    if (firma)
        EXPECT_TRUE(LoadFirmendaten(*firma, xml, &why)) << why.toStdString();
    return document;
}

// A driver without database that prints every job with one layout into a PDF.
class DriverPrint
{
public:
    // Wires the driver before attaching. The list-data handler reads layoutName each time it is
    // asked, so a name set after construction still reaches the print. The engine setup gives
    // every job a PdfOutput writing to pdf.
    explicit DriverPrint(QByteArray layout) : m_layout(std::move(layout))
    {
        driver.SetFormatSettings(FormatSettings::german());
        driver.SetListDataHandler([this](TOrvanPrint *, qint32) {
            auto data = std::make_unique<TPrintListData>();
            data->LayoutName = layoutName;
            data->LayoutStream = m_layout;
            return std::unique_ptr<TPrintData>(std::move(data));
        });
        driver.SetEngineSetup([this](TLLPrintEngine &engine) {
            engine.setLocale(ExpressionLocale::german());
            engine.setOutputFactory([this](const PrinterSettings &, int, QString *) {
                return std::make_unique<PdfOutput>(pdf);
            });
        });
        driver.AttachWithoutDatabase();
    }

    TTavoPrint driver;
    QString layoutName;
    QTemporaryDir dir;
    // Members are initialised in declaration order, so dir must stay declared before pdf, whose
    // initialiser asks dir for its path.
    QString pdf = dir.filePath(QStringLiteral("out.pdf"));

private:
    QByteArray m_layout;
};

TEST(TavoPrint, ReceiptFromAStationTextCarriesItsNumbers)
{
    DriverPrint print(readFile(QStringLiteral(ORVAN_SOURCE_DIR "/layouts/rechnung-80mm.lst")));
    auto order = loadJob(KindRechnung, data("order-delivery.xml"), &print.driver.Firmendaten());
    ASSERT_TRUE(print.driver.PrintDocument(std::move(order), 1, KindRechnung, 1));
    EXPECT_EQ(print.driver.LastError(), QString());
    const QString text = pdfText(print.pdf);
    // Amounts use the German decimal comma, because both the loader and the driver use
    // FormatSettings::german.
    for (const char *expected :
         {"Pizzeria Da Marco", "Müllerstraße 12", "Rechnung Nr. 1877", "12.12.2026 18:42",
          "Pizza Salami groß", "extra scharf", "20,80", "Tiramisu", "5,20", "Cola 1,0l", "12,00",
          "40,50", "19,0 %", "1,92", "7,0 %", "1,70", "34,38", "Vielen Dank für Ihre Bestellung!"})
        EXPECT_TRUE(text.contains(QString::fromUtf8(expected))) << expected << "\n" << text.toStdString();
}

// A bill with fiscal data never leaves silently without it: what the layout
// cannot show is named in the job's warnings, what it shows is on paper.
TEST(TavoPrint, FiscalDataIsPrintedOrWarnedAbout)
{
    const QByteArray ready =
        readFile(QStringLiteral(ORVAN_SOURCE_DIR "/layouts/rechnung-80mm.lst"));
    // A list layout that shows only article names. It has no fiscal fields, so every fiscal value
    // must show up as a warning instead.
    const QByteArray plain =
        "<layout version=\"1\" kind=\"list\"><table><column width=\"*\"/>"
        "<record-row><cell>{Artikel.Name}</cell></record-row></table></layout>";
    const QString tse = QStringLiteral(ORVAN_SOURCE_DIR "/layouts/examples/rechnung-tse.xml");
    const struct
    {
        const char *what;
        QByteArray layout;
        bool failed;
        qsizetype qrLength;  // 0: built from the fields
        const char *warning; // nullptr: none about the fiscal data
        const char *printed;
    } cases[] = {
        {"ready", ready, false, 0, nullptr, "TSE-Kasse: LINDE-KASSE-01"},
        {"ready, failed", ready, true, 0, nullptr, "TSE ausgefallen"},
        {"no block", plain, false, 0, "Auftrag.TSE.QRCode fehlt", "Apfelschorle"},
        {"no block, failed", plain, true, 0, "Auftrag.TSE.Ausgefallen fehlt", "Apfelschorle"},
        {"too long", ready, false, 3000, "3000 Bytes", "TSE-Kasse: LINDE-KASSE-01"},
    };
    // Each case builds a fresh driver, so warnings and the PDF of one case cannot leak into the
    // next.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        DriverPrint print(c.layout);
        auto document = loadJob(KindRechnung, tse, &print.driver.Firmendaten());
        // A reference dynamic_cast throws std::bad_cast if the document made for KindRechnung is
        // not an order, which fails the case.
        auto &order = dynamic_cast<TOwnAuftragPrintDaten &>(*document);
        order.TSE.Ausgefallen = c.failed;
        // 3000 'A' characters; the matching case expects a warning naming "3000 Bytes" while the
        // rest of the fiscal block still prints.
        if (c.qrLength > 0)
            order.TSE.QRCode = QString(c.qrLength, u'A');
        ASSERT_TRUE(print.driver.PrintDocument(std::move(document), 1, KindRechnung, 1))
            << print.driver.LastError().toStdString();
        const QString warnings = print.driver.Warnings().join(u'\n');
        // With no warning expected, no warning may mention TSE at all, not just the named field.
        if (c.warning)
            EXPECT_TRUE(warnings.contains(QString::fromUtf8(c.warning))) << warnings.toStdString();
        else
            EXPECT_FALSE(warnings.contains(QStringLiteral("TSE"))) << warnings.toStdString();
        const QString text = pdfText(print.pdf);
        EXPECT_TRUE(text.contains(QString::fromUtf8(c.printed))) << text.toStdString();
        // The failure note prints only when the flag is set and the layout has the fiscal block.
        // For example, "no block, failed" warns but must not print it.
        EXPECT_EQ(text.contains(QStringLiteral("TSE ausgefallen")), c.failed && c.layout == ready);
    }
}

// Two records to a page, the carry-over in the page footer: a record that
// moves to the next page must not be counted on the page it left.
TEST(TavoPrint, CarryOverSumsFollowThePageBreak)
{
    DriverPrint print(R"(<layout version="1" kind="list">
  <paper size="custom" width="80" height="40"/>
  <table><column width="*"/><column width="20" align="right"/>
    <record-row height="8"><cell>{Artikel.Name}</cell><cell>{Artikel.GPreis}</cell></record-row>
  </table>
  <page-footer height="10"><text width="80">Übertrag {Auftrag.Uebertrag}</text></page-footer>
</layout>)");
    // nullptr skips the firm data, which this layout never shows.
    auto order = loadJob(KindRechnung, data("order-delivery.xml"), nullptr);
    ASSERT_EQ(order->ItemCount(), 4);
    // What the page footers must show: the lines of pages one and two.
    TPrintSummen expected;
    QStringList footers;
    // Accumulates the expected sums item by item and records the running total at each page end.
    for (qint32 i = 0; i < 4; ++i) {
        expected.Add(*static_cast<const TOwnAuftragArtikelPrint *>(order->GetItem(i)));
        // i = 2 marks page one, after items 0 to 2; i = 3 marks the last page, holding the total
        // of all four items.
        if (i % 3 == 2 || i == 3)
            footers << TOrvanPrintEngine::AmountText(false, QString(), false,
                                                     Money::fromUnits(expected.U),
                                                     FormatSettings::german());
    }
    ASSERT_TRUE(print.driver.PrintDocument(std::move(order), 1, KindRechnung, 1));
    // 40 - 10 mm leave room for three rows of 8 mm.
    EXPECT_TRUE(pdfText(print.pdf, 1).contains(u"Übertrag " + footers[0])) << pdfText(print.pdf, 1).toStdString();
    EXPECT_TRUE(pdfText(print.pdf, 2).contains(u"Übertrag " + footers[1])) << pdfText(print.pdf, 2).toStdString();
    // The driver's final sums must match all four items, whatever the page breaks were.
    EXPECT_EQ(print.driver.Summen(), expected);
}

// Only records that pass the table's filter count towards the sums, also
// when none passes: the definition pass before the start must leave nothing.
TEST(TavoPrint, SumsCountOnlyWhatTheFilterLetsThrough)
{
    // Filters are spliced into an XML attribute, so their quotes and angle brackets are written as
    // entities.
    const struct
    {
        const char *filter;
        const char *sum;
    } cases[] = {
        {"false", "0,00 / 0,00"},
        {"Artikel.ID = &quot;12&quot;", "19,80 / 20,80"},
        {"Artikel.ID &lt;&gt; &quot;12&quot;", "18,20 / 17,20"},
        {"true", "38,00 / 38,00"},
    };
    for (const auto &c : cases) {
        // Each layout shows the current and the complete carry-over side by side in the report
        // footer.
        DriverPrint print(QByteArray(R"(<layout version="1" kind="list">
  <paper size="custom" width="80" height="200"/>
  <table filter=")") + c.filter + R"("><column width="*"/>
    <record-row height="8"><cell>{Artikel.Name}</cell></record-row>
  </table>
  <report-footer height="10"><text width="80">Summe {Auftrag.Uebertrag} / {Auftrag.UebertragKomplett}</text></report-footer>
</layout>)");
        auto order = loadJob(KindRechnung, data("order-delivery.xml"), nullptr);
        ASSERT_TRUE(print.driver.PrintDocument(std::move(order), 1, KindRechnung, 1))
            << print.driver.LastError().toStdString();
        const QString text = pdfText(print.pdf);
        EXPECT_TRUE(text.contains(QStringLiteral("Summe %1").arg(QLatin1String(c.sum))))
            << c.filter << "\n" << text.toStdString();
    }
}

// The engine reads a copy of the queued layout made for the one print; a
// reason names the layout by its catalogue name, never that copy.
TEST(TavoPrint, ReasonsNameTheQueuedLayout)
{
    const struct
    {
        const char *name;
        QByteArray layout;
        const char *said;
    } cases[] = {
        {"Küche groß", "<layout version=\"1\" kind=\"list\">\n<table>\n</layout>",
         "Layout \"Küche groß\": Zeile 3"},
        {"", "<layout version=\"1\" kind=\"label\"><body/></layout>",
         "Layout \"(ohne Namen)\""},
    };
    for (const auto &c : cases) {
        DriverPrint print(c.layout);
        // Set after construction; the handler picks it up when the engine asks for the layout.
        print.layoutName = QString::fromUtf8(c.name);
        auto order = loadJob(KindRechnung, data("order-delivery.xml"), nullptr);
        // True all the same: the engine was asked to print.
        print.driver.PrintDocument(std::move(order), 1, KindRechnung, 1);
        const QString why = print.driver.LastError();
        EXPECT_TRUE(why.contains(QString::fromUtf8(c.said))) << why.toStdString();
        // A '/' would mean the reason exposed a file path, such as that of the engine's copy,
        // instead of the name.
        EXPECT_FALSE(why.contains(u'/')) << why.toStdString();
    }
}

TEST(TavoPrint, PrintingWithoutDatabaseFreesTheDocumentAndFails)
{
    // Static, so the local struct can reach it without a capture. Every constructed instance must
    // be destroyed again.
    static int alive = 0;
    struct Counted : TOwnAuftragPrintDaten
    {
        Counted() { ++alive; }
        ~Counted() override { --alive; }
    };
    TTavoPrint driver;
    // With no database attached the print fails, but the driver has taken ownership and must still
    // free the document.
    EXPECT_FALSE(driver.PrintDocument(std::make_unique<Counted>(), 1, KindRechnung, 1));
    EXPECT_EQ(alive, 0);
    EXPECT_FALSE(driver.LastError().isEmpty());
}

// A 4 × 2 image in one colour, so a fitted drawing has a known 2:1 shape and colour.
QByteArray png(QColor colour)
{
    QImage image(4, 2, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

TEST(TavoPrint, PicturesAreChosenByTheLastPartOfTheNameAndBadOnesDrawNothing)
{
    auto order = std::make_unique<TOwnAuftragPrintDaten>();
    // Picture 7 holds red, blue and green in its three slots, which the cases tell apart by
    // colour.
    order->AddPicture(7, png(Qt::red), png(Qt::blue), png(Qt::green));
    // Picture 8 has only unreadable bytes in its first slot and nothing in the others.
    order->AddPicture(8, QByteArray("kein Bild"), std::nullopt, std::nullopt);
    TTavoPrint driver;
    TLLPrintEngine engine;
    struct Case
    {
        const char *name;
        const char *contents;
        QColor expected;
    };
    // Contents carries the picture id. Unknown ids, non-numeric ids, unreadable bytes and unknown
    // name endings all leave the canvas white; "Bild" ends in no known part and gets the blue
    // picture.
    const std::vector<Case> cases{
        {"Info.MessagePic.Thumb", "7", Qt::red},  {"Info.MessagePic.CustomThumb", "7", Qt::green},
        {"Info.MessagePic.FullPict", "7", Qt::blue}, {"Bild", "7", Qt::blue},
        {"Info.MessagePic.Gross", "7", Qt::white}, {"Info.MessagePic.Thumb", "sieben", Qt::white},
        {"Info.MessagePic.Thumb", "8", Qt::white}, {"Info.MessagePic.Thumb", "9", Qt::white},
    };
    std::vector<QColor> seen;
    // A one-column layout is enough to get the engine to the data-count step.
    engine.SetPrintDataCallback([](qint32) {
        auto data = std::make_unique<TPrintListData>();
        data->LayoutStream = QByteArray("<layout version=\"1\"><table><column width=\"*\"/>"
                                        "<record-row><cell/></record-row></table></layout>");
        return std::unique_ptr<TPrintData>(std::move(data));
    });
    // Renders into memory, so this test writes no file.
    engine.setOutputFactory([](const PrinterSettings &, int, QString *) {
        return std::make_unique<ImageOutput>(100, false);
    });
    // Drawn while the engine prints, when its current document is the clone.
    engine.ONGetDataCount = [&](TLLPrintEngine &e, qint32 kind, qint32 &) {
        for (const Case &c : cases) {
            // A 4 × 2 picture fitted to 40 × 20 scales by 10 and fills the canvas, so pixel (10,
            // 5) is covered whenever a picture was drawn.
            QImage canvas(40, 20, QImage::Format_RGB32);
            canvas.fill(Qt::white);
            QPainter painter(&canvas);
            TDrawUserObjectRec request;
            request.VarName = QString::fromUtf8(c.name);
            request.Contents = QString::fromUtf8(c.contents);
            request.DC = &painter;
            request.Right = 40;
            request.Bottom = 20;
            driver.DrawPicture(e, kind, request);
            painter.end();
            seen.push_back(canvas.pixelColor(10, 5));
        }
    };
    ASSERT_TRUE(engine.Print(nullptr, 1, *order, 1, KindKitcheninfo)) << engine.lastError().toStdString();
    // One entry per case means the data-count callback ran exactly once.
    ASSERT_EQ(seen.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(seen[i], cases[i].expected) << cases[i].name << " " << cases[i].contents;
}

// The bytes of a small picture in a format Qt writes.
QByteArray pictureBytes(const char *format, QColor color)
{
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // Records a failure if Qt has no writer for the format, since the kitchen test needs PNG, JPEG
    // and BMP.
    EXPECT_TRUE(image.save(&buffer, format)) << format;
    return bytes;
}

// Three messages, each with its own picture, print three pictures on the
// kitchen ticket, each under its message; the guest that the head names is
// not named again in every message.
TEST(TavoPrint, KitchenTicketPrintsThePictureOfEveryMessage)
{
    DriverPrint print(readFile(QStringLiteral(ORVAN_SOURCE_DIR "/layouts/kueche-80mm.lst")));
    auto ticket = std::make_unique<TOwnKitchenInfoPrintDaten>();
    const char *formats[] = {"PNG", "JPEG", "BMP"};
    for (int i = 1; i <= 3; ++i) {
        TOwnKitchenInfoPrint &m = ticket->AddInfo();
        m.InfoName = QStringLiteral("Notiz");
        m.InfoText = QStringLiteral("Skizze %1").arg(i);
        m.KellnerName = QStringLiteral("Jonas");
        m.GastName = QStringLiteral("Familie Özdemir");
        // A date counted in days: i / 1440.0 adds i minutes, since a day has 1440 minutes.
        m.Datum = 46368.8 + i / 1440.0;
        m.PicID = 10 + i;
        // Each picture goes into the middle slot, in a different red (60, 120 and 180), in one of
        // the three formats.
        ticket->AddPicture(10 + i, std::nullopt, pictureBytes(formats[i - 1], QColor(i * 60, 0, 0)),
                           std::nullopt);
    }
    ASSERT_TRUE(print.driver.PrintDocument(std::move(ticket), 1, KindKitcheninfo, 1));
    EXPECT_EQ(print.driver.LastError(), QString());

    QProcess images;
    images.start(QStringLiteral("pdfimages"), {QStringLiteral("-list"), print.pdf});
    ASSERT_TRUE(images.waitForFinished(30000));
    // Two header lines, then one line per image.
    const QStringList lines =
        QString::fromUtf8(images.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    // pdfimages -list prints two header lines, so three pictures give five lines.
    EXPECT_EQ(lines.size() - 2, 3) << lines.join(u'\n').toStdString();

    const QString text = pdfText(print.pdf);
    // In the head, and with each message where a long ticket is torn; never
    // as the "Gast:" line that a table's ticket adds.
    EXPECT_EQ(text.count(u"Familie Özdemir"), 4) << text.toStdString();
    EXPECT_EQ(text.count(u"Familie Özdemir · Jonas"), 3) << text.toStdString();
    EXPECT_FALSE(text.contains(u"Gast:")) << text.toStdString();
    // Each picture sits under its own message: the messages are a picture's
    // height apart.
    const QStringList rows = text.split(u'\n');
    std::vector<qsizetype> at;
    for (int i = 1; i <= 3; ++i)
        at.push_back(
            rows.indexOf(QRegularExpression(QStringLiteral("^\\s*Skizze %1\\s*$").arg(i))));
    ASSERT_GE(at[0], 0) << text.toStdString();
    // More than five text rows between message lines leave room for a picture.
    EXPECT_GT(at[1] - at[0], 5) << text.toStdString();
    EXPECT_GT(at[2] - at[1], 5) << text.toStdString();
}

TEST(TavoPrint, DrawImageFitKeepsProportionsAtTheTopLeft)
{
    QImage canvas(100, 100, QImage::Format_RGB32);
    canvas.fill(Qt::white);
    QPainter painter(&canvas);
    ASSERT_TRUE(TTavoPrint::DrawImageFit(&painter, QRect(0, 0, 100, 100), png(Qt::black)));
    // Broken bytes return false and paint nothing, so the lower half stays white.
    EXPECT_FALSE(TTavoPrint::DrawImageFit(&painter, QRect(0, 0, 100, 100), QByteArray("GIF89a kaputt")));
    painter.end();
    // 4 × 2 scaled by 25 to 100 × 50.
    EXPECT_EQ(canvas.pixelColor(50, 25), QColor(Qt::black));
    // The scaled picture ends at y = 50, so y = 75 lies below it.
    EXPECT_EQ(canvas.pixelColor(50, 75), QColor(Qt::white));
}

class TavoPrintDatabase : public EngineTest
{};

QStringList registeredKinds(TOrvanDatabase *db)
{
    // Kind ids come back sorted as strings, so two lists can be compared directly.
    return testing::column(db, QStringLiteral("SELECT iid FROM lllisttyp ORDER BY iid"));
}

TEST_P(TavoPrintDatabase, AttachRegistersEveryKindButStockKindsOnce)
{
    TTavoPrint driver;
    driver.AttachDatabase(m_session.get(), db(), QStringLiteral("{guid-1}"));
    const QStringList first = registeredKinds(db());
    qint32 expected = 0;
    // Only kinds that are not stock kinds get a row in lllisttyp.
    for (qint32 i = 0; i < driver.Kinds().Count(); ++i)
        expected += driver.Kinds().Items(i).StockKind ? 0 : 1;
    EXPECT_EQ(first.size(), expected);
    for (qint32 i = 0; i < driver.Kinds().Count(); ++i)
        if (driver.Kinds().Items(i).StockKind)
            EXPECT_FALSE(first.contains(QString::number(driver.Kinds().Items(i).Code)));

    // A repeated attach with the same GUID, and a second driver with another GUID, must add no
    // rows.
    driver.AttachDatabase(m_session.get(), db(), QStringLiteral("{guid-1}"));
    TTavoPrint second;
    second.AttachDatabase(m_session.get(), db(), QStringLiteral("{guid-2}"));
    EXPECT_EQ(registeredKinds(db()), first);
    EXPECT_EQ(driver.Kinds().KindName(KindRechnung), u"Rechnung");
    driver.DetachDatabase();
    EXPECT_FALSE(driver.Attached());
}

// Each test in the suite runs once against SQLite and once against PostgreSQL.
INSTANTIATE_TEST_SUITE_P(Engines, TavoPrintDatabase,
                         ::testing::Values(TSqlEngine::SQLite, TSqlEngine::PostgreSQL),
                         testing::engineName);

} // namespace
} // namespace orvan
