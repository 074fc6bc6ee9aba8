/*
 * Tests the printer-file settings for the escpos and cups back-ends, then the ESC/POS output as a
 * printer receives it. The settings tests cover loading, saving back, refusing bad attributes and
 * host:port parsing. The output tests print a receipt to a LoopbackPrinter or a plain file, and
 * parse reads those bytes into Job and Page records, rejecting any byte a job must not contain.
 * The decoded raster is compared dot by dot with the preview image that KeptImages captures from
 * ImageOutput. The last tests call escpos::raster, feedAndCut and statusProblem directly with
 * small hand-made images and status bytes.
 */
#include "output_escpos.h"
#include "printer_settings.h"
#include "printer_test_support.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QTemporaryDir>

namespace orvan {

namespace {

using printertest::LoopbackPrinter;
using printertest::printReceipt;

// ---------------------------------------------------------------------------
// Printer files for printers

PrinterSettings loadOrFail(const QByteArray &xml)
{
    // A load failure is recorded as a non-fatal failure showing the error and the XML; a default
    // PrinterSettings is returned, so the test goes on and its later comparisons fail visibly.
    QString error;
    const std::optional<PrinterSettings> settings = PrinterSettings::load(xml, &error);
    EXPECT_TRUE(settings) << error.toStdString() << "\n" << xml.toStdString();
    return settings.value_or(PrinterSettings{});
}

TEST(PrinterBackendSettings, PrinterFilesLoadAndSaveBack)
{
    using B = PrinterSettings::Backend;
    PrinterSettings kitchen = loadOrFail(
        R"(<printer version="1" output="escpos" target="kasse-1:9101" drawer="true" timeout="2.5" status="false"/>)");
    EXPECT_EQ(kitchen.backend, B::EscPos);
    EXPECT_EQ(kitchen.target, QStringLiteral("kasse-1:9101"));
    // cut is not in the file, so true here comes from the default.
    EXPECT_TRUE(kitchen.cut);
    EXPECT_TRUE(kitchen.drawer);
    EXPECT_EQ(kitchen.timeout, 2.5);
    EXPECT_FALSE(kitchen.status);

    PrinterSettings device = loadOrFail(
        R"(<printer version="1" output="escpos" target="/dev/usb/lp0" cut="false" print-width="48" dpi="180"/>)");
    EXPECT_EQ(device.target, QStringLiteral("/dev/usb/lp0"));
    EXPECT_FALSE(device.cut);
    EXPECT_EQ(device.escPosPrintWidth(), 48);
    EXPECT_EQ(device.dpi, 180);

    PrinterSettings office = loadOrFail(
        R"(<printer version="1" output="cups" target="Buero_A4" server="127.0.0.1:8631" timeout="30" copies="2"/>)");
    EXPECT_EQ(office.backend, B::Cups);
    EXPECT_EQ(office.format, PrinterSettings::CupsFormat::Pdf);
    EXPECT_EQ(office.server, QStringLiteral("127.0.0.1:8631"));
    EXPECT_FALSE(office.sendsEscPos());

    PrinterSettings rawQueue = loadOrFail(
        R"(<printer version="1" output="cups" target="bon" format="escpos" cut="false" dpi="203.2"/>)");
    EXPECT_TRUE(rawQueue.sendsEscPos());
    EXPECT_FALSE(rawQueue.cut);

    PrinterSettings standard =
        loadOrFail(R"(<printer version="1" output="default" server="/run/cups/cups.sock"/>)");
    EXPECT_EQ(standard.backend, B::DefaultPrinter);
    EXPECT_TRUE(standard.target.isEmpty());

    // Each settings object must survive a save and load unchanged, which relies on operator==
    // covering every field that save writes.
    for (const PrinterSettings &s : {kitchen, device, office, rawQueue, standard}) {
        const QByteArray xml = s.save();
        EXPECT_EQ(loadOrFail(xml), s) << xml.toStdString();
    }
    // Defaults stay out of the file.
    EXPECT_EQ(
        loadOrFail(R"(<printer version="1" output="escpos" target="kasse"/>)").save().trimmed(),
        QByteArray("<?xml version=\"1.0\"?>\n<printer version=\"1\" output=\"escpos\" "
                   "target=\"kasse\" />"));
}

// The print width is chosen in this order: the print-width attribute, then the paper's printable
// width, then the paper's width, then 72.
TEST(PrinterBackendSettings, PrintWidthComesFromTheAttributeThenTheRollThen72)
{
    PrinterSettings s = loadOrFail(R"(<printer version="1" output="escpos" target="kasse">
  <paper size="roll" width="58" printable-width="48"/></printer>)");
    // 48 here comes from printable-width, since no print-width attribute is given.
    EXPECT_EQ(s.escPosPrintWidth(), 48);
    s.paper->printableWidth = 0;
    // With printable-width cleared, the roll's width of 58 is used.
    EXPECT_EQ(s.escPosPrintWidth(), 58);
    s.printWidth = 50;
    // The attribute's 50 wins even though the paper still has a width of 58.
    EXPECT_EQ(s.escPosPrintWidth(), 50);
    s.paper.reset();
    s.printWidth = 0;
    // No paper and no attribute leave the fixed fallback of 72.
    EXPECT_EQ(s.escPosPrintWidth(), 72);
}

TEST(PrinterBackendSettings, BadPrinterFilesAreRefused)
{
    const std::pair<const char *, const char *> cases[] = {
        {R"(<printer version="1" output="lpr"/>)",
         R"(Attribut "output" von <printer>: "lpr" – erlaubt sind "pdf", "png", "cups", "default", "escpos")"},
        {R"(<printer version="1" output="cups"/>)", R"(<printer> braucht das Attribut "target")"},
        {R"(<printer version="1" output="cups" target="Küche/Bon"/>)",
         R"(Attribut "target" von <printer>: "Küche/Bon" ist kein Name einer Druckerwarteschlange (ohne Leerzeichen, "/" und "#"))"},
        {R"(<printer version="1" output="cups" target="Bon Drucker"/>)",
         R"("Bon Drucker" ist kein Name einer Druckerwarteschlange)"},
        // The server names the default queue; a target would silently lose.
        {R"(<printer version="1" output="default" target="bon"/>)",
         R"(Attribut "target" von <printer>: nicht bei output="default"; der Druckserver bestimmt den Standarddrucker)"},
        {R"(<printer version="1" output="escpos"/>)", R"(<printer> braucht das Attribut "target")"},
        {R"(<printer version="1" output="escpos" target="kasse:0"/>)",
         R"(Attribut "target" von <printer>: "kasse:0" – erwartet "Rechner:Port" oder den absoluten Pfad eines Geräts)"},
        {R"(<printer version="1" output="escpos" target="kasse:65536"/>)",
         R"("kasse:65536" – erwartet)"},
        {R"(<printer version="1" output="escpos" target="kasse:91a"/>)",
         R"("kasse:91a" – erwartet)"},
        {R"(<printer version="1" output="escpos" target="fe80::1:9100"/>)",
         R"("fe80::1:9100" – erwartet)"},
        {R"(<printer version="1" output="escpos" target="dev/lp0"/>)", R"("dev/lp0" – erwartet)"},
        {R"(<printer version="1" output="escpos" target="kasse" server="cups"/>)",
         R"(Attribut "server" von <printer>: nicht bei output="escpos")"},
        {R"(<printer version="1" output="cups" target="bon" server="a:b:c"/>)",
         R"(Attribut "server" von <printer>: "a:b:c" – erwartet "Rechner", "Rechner:Port" oder den absoluten Pfad des CUPS-Sockets)"},
        {R"(<printer version="1" output="escpos" target="kasse" format="pdf"/>)",
         R"(Attribut "format" von <printer>: nicht bei output="escpos")"},
        {R"(<printer version="1" output="cups" target="bon" format="raw"/>)",
         R"(Attribut "format" von <printer>: "raw" – erlaubt sind "pdf", "escpos")"},
        {R"(<printer version="1" output="cups" target="bon" cut="false"/>)",
         R"(Attribut "cut" von <printer>: nur bei format="escpos")"},
        {R"(<printer version="1" output="cups" target="bon" dpi="300"/>)",
         R"(Attribut "dpi" von <printer>: nur bei format="escpos")"},
        {R"(<printer version="1" drawer="true"/>)",
         R"(Attribut "drawer" von <printer>: nicht bei output="pdf")"},
        {R"(<printer version="1" output="png" timeout="5"/>)",
         R"(Attribut "timeout" von <printer>: nicht bei output="png")"},
        {R"(<printer version="1" output="escpos" target="kasse" timeout="0"/>)",
         R"(Attribut "timeout" von <printer>: "0" ist keine Zahl über 0 und bis 3600 (Dezimalpunkt))"},
        {R"(<printer version="1" output="escpos" target="kasse" print-width="-5"/>)",
         R"(Attribut "print-width" von <printer>: "-5" ist keine Zahl über 0 und bis 1000 (Dezimalpunkt))"},
        {R"(<printer version="1" output="escpos" target="kasse" monochrome="true"/>)",
         R"(Attribut "monochrome" von <printer>: nicht bei output="escpos")"},
        {R"(<printer version="1" output="escpos" target="kasse" cut="ja"/>)",
         R"(Attribut "cut" von <printer>: "ja" – erlaubt sind "true" und "false")"},
        // A device cannot answer a status request.
        {R"(<printer version="1" output="escpos" target="/dev/usb/lp0" status="true"/>)",
         R"(Attribut "status" von <printer>: nur bei Druckern im Netz (target="Rechner:Port"))"},
    };
    for (const auto &[xml, message] : cases) {
        QString error;
        EXPECT_FALSE(PrinterSettings::load(QByteArray(xml), &error)) << xml;
        EXPECT_TRUE(error.startsWith(u"Zeile 1, Spalte 1: ")) << error.toStdString();
        EXPECT_TRUE(error.contains(QString::fromUtf8(message)))
            << xml << "\n  gives " << error.toStdString();
    }
}

TEST(PrinterBackendSettings, OnlyFileTargetsCountFromTheLayoutsFolder)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString layout = dir.filePath(QStringLiteral("bon.lst"));
    // Neither a queue name nor a host:port is resolved against the layouts folder, so the target
    // still begins with "kueche" for both back-ends.
    for (const char *xml : {R"(<printer version="1" output="cups" target="kueche"/>)",
                            R"(<printer version="1" output="escpos" target="kueche:9100"/>)"}) {
        ASSERT_TRUE(printertest::writeFile(dir.filePath(QStringLiteral("bon.lsp")), xml));
        QString error;
        const std::optional<PrinterSettings> s = PrinterSettings::loadBeside(layout, &error);
        ASSERT_TRUE(s) << error.toStdString();
        EXPECT_TRUE(s->target.startsWith(u"kueche")) << s->target.toStdString();
    }
}

TEST(PrinterBackendSettings, HostAndPort)
{
    struct Case
    {
        const char *text;
        bool ok;
        const char *host;
        quint16 port;
    };
    // Port 9100 is used when none is given; an IPv6 address needs brackets; ports must lie between
    // 1 and 65535; empty parts, a user part and an empty string are all refused.
    const Case cases[] = {
        {"kasse", true, "kasse", 9100},
        {"kasse:9101", true, "kasse", 9101},
        {"127.0.0.1:1", true, "127.0.0.1", 1},
        {"[::1]:631", true, "::1", 631},
        {"[::1]", true, "::1", 9100},
        {"::1", false, "", 0},
        {"kasse:", false, "", 0},
        {":9100", false, "", 0},
        {"kasse:0", false, "", 0},
        {"kasse:123456", false, "", 0},
        {"[kasse]:1", false, "", 0},
        {"ich@kasse", false, "", 0},
        {"", false, "", 0},
    };
    for (const Case &c : cases) {
        QString host;
        quint16 port = 0;
        EXPECT_EQ(PrinterSettings::splitHostPort(QString::fromUtf8(c.text), 9100, &host, &port),
                  c.ok)
            << c.text;
        if (c.ok) {
            EXPECT_EQ(host, QString::fromUtf8(c.host)) << c.text;
            EXPECT_EQ(port, c.port) << c.text;
        }
    }
}

// ---------------------------------------------------------------------------
// What the printer receives

struct Page
{
    // Width in bytes of the page's last strip; parse requires every strip of one page to have the
    // same width.
    int bytesPerRow = 0;
    int rows = 0;
    // Count of raster commands on the page, checked against the strip size the output uses.
    int strips = 0;
    QByteArray raster;
    // -1 until the feed command that ends the page is read.
    int feed = -1;
    bool cut = false;
};

struct Job
{
    std::vector<Page> pages;
    // Set only when the drawer sequence ends the data.
    bool drawer = false;
    QString error; // empty: the bytes are exactly what a job must be
};

// Reads a job the way a printer would, and refuses anything a job of ours
// must not contain: ESC @, then per page raster strips, feed and cut, then
// at most a drawer kick as the very last command.
Job parse(const QByteArray &data)
{
    Job job;
    // Returns -1 past the end, so a check on a truncated command fails instead of reading outside
    // the data.
    const auto at = [&](qsizetype k) { return k < data.size() ? int(uchar(data[k])) : -1; };
    if (!data.startsWith("\x1b@")) {
        job.error = QStringLiteral("beginnt nicht mit ESC @");
        return job;
    }
    // Parsing starts after the two bytes of ESC @.
    qsizetype i = 2;
    Page page;
    while (i < data.size() && job.error.isEmpty()) {
        if (at(i) == 0x1D && at(i + 1) == 'v' && at(i + 2) == '0') {
            // Width and height are little-endian 16-bit values; for example, the bytes 48 00 00 01
            // give x = 72 bytes per row and y = 256 rows, followed by 72 × 256 data bytes.
            const int x = at(i + 4) | at(i + 5) << 8;
            const int y = at(i + 6) | at(i + 7) << 8;
            // A nonzero mode byte, or data that would run past the end, is an error. The loop
            // still advances past the strip, but stops at its condition because the error is set.
            if (at(i + 3) != 0 || i + 8 + qsizetype(x) * y > data.size())
                job.error = QStringLiteral("GS v 0 kaputt bei %1").arg(i);
            else if (y < 1 || y > escpos::maxStripRows || (page.strips && x != page.bytesPerRow))
                job.error = QStringLiteral("Streifen %1 × %2 bei %3").arg(x).arg(y).arg(i);
            // The strip's data is appended to the page's raster, so rows of consecutive strips
            // join into one bitmap that rasterBit can index.
            page.raster.append(data.mid(i + 8, qsizetype(x) * y));
            page.bytesPerRow = x;
            page.rows += y;
            ++page.strips;
            i += 8 + qsizetype(x) * y;
        } else if (at(i) == 0x1B && at(i + 1) == 'd' && at(i + 2) >= 0 && page.strips > 0) {
            page.feed = at(i + 2);
            i += 3;
            // A cut is only recognised directly after the feed; anywhere else its bytes fall
            // through to the error branch.
            if (at(i) == 0x1D && at(i + 1) == 'V' && at(i + 2) == 66 && at(i + 3) == 0) {
                page.cut = true;
                i += 4;
            }
            job.pages.push_back(page);
            page = Page{};
        } else if (data.mid(i) == QByteArray("\x1bp\x00\x19\xfa", 5)) {
            job.drawer = true;
            i += 5;
        } else {
            job.error = QStringLiteral("unerwartetes Byte 0x%1 bei %2").arg(at(i), 0, 16).arg(i);
        }
    }
    // Raster left over after the last feed would never come out of the printer, so it counts as an
    // error.
    if (job.error.isEmpty() && page.strips > 0)
        job.error = QStringLiteral("Raster ohne Vorschub am Ende");
    return job;
}

// The preview image of the same receipt, as the PNG back-end would write it.
class KeptImages : public ImageOutput
{
public:
    explicit KeptImages(std::vector<QImage> *out) : ImageOutput(203, true), m_out(out) {}
    bool close(QString *error) override
    {
        // The base class is closed first, so pages() holds every finished page when it is copied
        // out.
        const bool ok = ImageOutput::close(error);
        *m_out = pages();
        return ok;
    }

private:
    std::vector<QImage> *m_out;
};

// Prints with an empty printer file and a factory that ignores the settings and job number; using
// the same line count as the printed job makes the images comparable dot by dot.
std::vector<QImage> previewOf(const QTemporaryDir &dir, int lines)
{
    std::vector<QImage> pages;
    const auto r = printReceipt(dir, {}, lines, [&](const PrinterSettings &, int, QString *) {
        return std::make_unique<KeptImages>(&pages);
    });
    EXPECT_EQ(r.end, ReportResult::Ok) << r.error.toStdString();
    return pages;
}

// Bit x of row y in raster data, 1 = black, most significant bit first.
int rasterBit(const QByteArray &raster, int bytesPerRow, int x, int y)
{
    // For example, x = 9 and y = 0 read byte 1 and shift by 6, which gives the second bit from the
    // top.
    return (uchar(raster[qsizetype(y) * bytesPerRow + x / 8]) >> (7 - x % 8)) & 1;
}

// Extra attributes are inserted verbatim after the 5 s timeout.
QByteArray escposFile(quint16 port, const char *more = "")
{
    return QStringLiteral(
               R"(<printer version="1" output="escpos" target="127.0.0.1:%1" timeout="5" %2/>)")
        .arg(port)
        .arg(QString::fromUtf8(more))
        .toUtf8();
}

TEST(EscPosOutput, ReceiptArrivesAsTheRasterOfItsPreview)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    LoopbackPrinter printer;
    const auto r = printReceipt(dir, escposFile(printer.port()), 40);
    ASSERT_EQ(r.start, ReportResult::Ok) << r.error.toStdString();
    ASSERT_EQ(r.end, ReportResult::Ok) << r.error.toStdString();
    const auto received = printer.connections(1);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(printer.statusRequests(), 3); // DLE EOT 1, 2 and 4

    const Job job = parse(received[0]);
    ASSERT_TRUE(job.error.isEmpty()) << job.error.toStdString();
    ASSERT_EQ(job.pages.size(), 1u);
    const Page &page = job.pages[0];
    EXPECT_TRUE(page.cut);
    EXPECT_FALSE(job.drawer);

    const std::vector<QImage> preview = previewOf(dir, 40);
    ASSERT_EQ(preview.size(), 1u);
    const QImage &image = preview[0];
    // 80 mm paper at 8 dots per mm; the head prints the middle 72 mm.
    ASSERT_EQ(image.width(), 640);
    // 72 bytes are 576 dots, the 72 mm head at 8 dots per mm.
    EXPECT_EQ(page.bytesPerRow, 72);
    ASSERT_EQ(page.rows, image.height());
    // Strips hold at most 256 rows; for example, a height of 600 gives (600 + 255) / 256 = 3
    // strips.
    EXPECT_EQ(page.strips, (image.height() + 255) / 256);
    // More than one strip makes sure that rows joined across strip boundaries are compared too.
    EXPECT_GT(page.strips, 1);

    // Every dot as previewed, but the first and the last of the head, which
    // stay white even where the receipt's rules reach them.
    int black = 0;
    int mismatches = 0;
    int edgeInPreview = 0;
    for (int y = 0; y < page.rows; ++y) {
        // Head dot x corresponds to preview column x + 32, since (640 − 576) / 2 = 32 columns of
        // the paper lie on each side of the head.
        for (int x = 0; x < 576; ++x) {
            const int bit = rasterBit(page.raster, page.bytesPerRow, x, y);
            black += bit;
            const bool edge = x == 0 || x == 575;
            if (edge)
                edgeInPreview += image.pixelIndex(x + 32, y);
            mismatches += bit != (edge ? 0 : image.pixelIndex(x + 32, y));
        }
    }
    EXPECT_EQ(mismatches, 0);
    EXPECT_GT(edgeInPreview, 0) << "the receipt has rules across the whole width";
    EXPECT_GT(black, 5000); // text, not an empty roll
    // Nothing of the page lies outside the printable width.
    for (int y = 0; y < image.height(); ++y)
        for (int x : {0, 16, 624, 639})
            ASSERT_EQ(image.pixelIndex(x, y), 0) << x << "," << y;
}

TEST(EscPosOutput, CutDrawerAndCopiesAsTheFileSays)
{
    struct Case
    {
        const char *name;
        const char *attributes;
        size_t pages;
        bool cut;
        bool drawer;
    };
    const Case cases[] = {
        {"defaults", "", 1, true, false},
        {"tear-off roll with drawer", R"(cut="false" drawer="true")", 1, false, true},
        // The printer cannot repeat a raster job; every copy is its own cut piece.
        {"two copies", R"(copies="2" drawer="true")", 2, true, true},
        {"58 mm head", R"(print-width="48")", 1, true, false},
    };
    for (const Case &c : cases) {
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        LoopbackPrinter printer;
        // A short receipt of 3 lines keeps each job small; each case gets its own printer and
        // folder.
        const auto r = printReceipt(dir, escposFile(printer.port(), c.attributes), 3);
        ASSERT_EQ(r.end, ReportResult::Ok) << c.name << ": " << r.error.toStdString();
        const auto received = printer.connections(1);
        ASSERT_EQ(received.size(), 1u) << c.name;
        const Job job = parse(received[0]);
        ASSERT_TRUE(job.error.isEmpty()) << c.name << ": " << job.error.toStdString();
        ASSERT_EQ(job.pages.size(), c.pages) << c.name;
        for (const Page &p : job.pages) {
            EXPECT_EQ(p.cut, c.cut) << c.name;
            EXPECT_GT(p.feed, 0) << c.name;
            // The print-width of 48 mm gives 48 bytes a row (384 dots at 8 dots per mm); all other
            // cases use the 72 mm default.
            EXPECT_EQ(p.bytesPerRow, std::string(c.name) == "58 mm head" ? 48 : 72) << c.name;
            // Every copy must carry the same raster as the first page.
            EXPECT_EQ(p.raster, job.pages[0].raster) << c.name;
        }
        EXPECT_EQ(job.drawer, c.drawer) << c.name;
    }
}

TEST(EscPosOutput, APrinterThatCannotPrintFailsTheJobBeforeAnyPage)
{
    using Status = LoopbackPrinter::Status;
    struct Case
    {
        const char *name;
        Status status;
        const char *message;
        const char *problem; // the short form for the list of waiting jobs
    };
    const Case cases[] = {
        {"paper out", Status{true, 0x12, 0x12, 0x72}, "Papier leer", "Papier leer"},
        // Paper end as the offline cause, with the sensor byte still saying paper.
        {"stopped by paper end", Status{true, 0x1A, 0x32, 0x12}, "Papier leer", "Papier leer"},
        {"cover open", Status{true, 0x1A, 0x16, 0x12}, "Deckel offen", "Deckel offen"},
        {"offline", Status{true, 0x1A, 0x12, 0x12}, "nicht bereit (offline)",
         "Drucker nicht bereit"},
        {"not a printer", Status{true, 0xFF, 0x12, 0x12}, "unverständliche Statusantwort ff 12 12",
         "Drucker nicht bereit"},
        {"never answers", Status{false},
         "antwortet nicht auf die Statusabfrage: keine Antwort "
         "innerhalb von 0,3 s",
         "Drucker antwortet nicht"},
    };
    for (const Case &c : cases) {
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        // Each case's printer answers status requests with the bytes given in the case.
        LoopbackPrinter printer(c.status);
        const auto r = printReceipt(
            dir,
            QStringLiteral(
                R"(<printer version="1" output="escpos" target="127.0.0.1:%1" timeout="0.3"/>)")
                .arg(printer.port())
                .toUtf8());
        EXPECT_EQ(r.start, ReportResult::PrinterUnavailable) << c.name;
        EXPECT_EQ(r.printerProblem, QString::fromUtf8(c.problem)) << c.name;
        EXPECT_EQ(r.error, QStringLiteral("Bondrucker 127.0.0.1:%1: %2")
                               .arg(printer.port())
                               .arg(QString::fromUtf8(c.message)))
            << c.name;
        // The printer sees a connection for the status request, but it must carry no job bytes.
        const auto received = printer.connections(1);
        ASSERT_EQ(received.size(), 1u) << c.name;
        EXPECT_TRUE(received[0].isEmpty()) << c.name << ": the job must not start";
    }

    // Without the status request the silent printer just prints.
    QTemporaryDir dir;
    LoopbackPrinter silent(Status{false});
    // With status="false" no status request is sent, so a printer that never answers one still
    // receives the job.
    const auto r = printReceipt(dir, escposFile(silent.port(), R"(status="false")"), 2);
    EXPECT_EQ(r.end, ReportResult::Ok) << r.error.toStdString();
    EXPECT_EQ(silent.statusRequests(), 0);
    EXPECT_TRUE(parse(silent.connections(1).at(0)).error.isEmpty());
}

TEST(EscPosOutput, NothingListeningIsAConnectError)
{
    QTemporaryDir dir;
    // Nothing listens on the port, so the connection is refused; the short problem text is then
    // "Drucker aus".
    const quint16 port = printertest::closedPort();
    const auto r = printReceipt(dir, escposFile(port), 2);
    EXPECT_EQ(r.start, ReportResult::PrinterUnavailable);
    EXPECT_EQ(r.printerProblem, QStringLiteral("Drucker aus"));
    EXPECT_EQ(r.error, QStringLiteral("Bondrucker 127.0.0.1:%1: nicht erreichbar: Verbindung "
                                      "abgelehnt (läuft der Drucker, stimmt der Port?)")
                           .arg(port));
}

TEST(EscPosOutput, APrinterThatStopsTakingDataFailsAfterTheTimeout)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Answers the status, then never reads: its small buffer fills at once.
    LoopbackPrinter stuck(LoopbackPrinter::Status{}, false, 4096);
    // Forty lines make the job larger than the printer's buffer, so writing stalls and the 0.3 s
    // timeout ends the job after it has started.
    const auto r = printReceipt(
        dir,
        QStringLiteral(
            R"(<printer version="1" output="escpos" target="127.0.0.1:%1" timeout="0.3" status="false"/>)")
            .arg(stuck.port())
            .toUtf8(),
        40);
    EXPECT_EQ(r.start, ReportResult::Ok) << r.error.toStdString();
    // The start succeeded, so the failure is reported at the end of the job, as an output failure.
    EXPECT_EQ(r.end, ReportResult::OutputFailed);
    EXPECT_EQ(r.printerProblem, QStringLiteral("Drucker antwortet nicht"));
    EXPECT_TRUE(r.error.endsWith(u"der Drucker nimmt seit 0,3 s keine Daten an"))
        << r.error.toStdString();
}

TEST(EscPosOutput, ProbeSaysWhetherThePrinterCouldPrintWithoutPrinting)
{
    using Status = LoopbackPrinter::Status;
    LoopbackPrinter ready, paperOut(Status{true, 0x12, 0x12, 0x72});
    // The probe uses default settings apart from the back-end and target, so the status request is
    // sent; the 300 passed to probePrinter is the time it allows.
    const auto probe = [](quint16 port) {
        PrinterSettings s;
        s.backend = PrinterSettings::Backend::EscPos;
        s.target = QStringLiteral("127.0.0.1:%1").arg(port);
        return probePrinter(s, 300);
    };
    EXPECT_TRUE(probe(ready.port()).ready);
    const PrinterProbe out = probe(paperOut.port());
    EXPECT_FALSE(out.ready);
    EXPECT_EQ(out.problem, QStringLiteral("Papier leer"));
    // A port with nothing listening reports the same short problem as a refused connection while
    // printing.
    const PrinterProbe off = probe(printertest::closedPort());
    EXPECT_EQ(off.problem, QStringLiteral("Drucker aus"));
    // Asking prints nothing.
    for (const QByteArray &c : ready.connections(1))
        EXPECT_TRUE(c.isEmpty());
}

TEST(EscPosOutput, DeviceFileGetsTheSameBytes)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // A plain file stands in for /dev/usb/lp0: the back-end only opens and
    // writes, as it does with the device.
    const QString device = dir.filePath(QStringLiteral("lp0"));
    // The file exists but is empty, so everything parse reads was written by this job.
    ASSERT_TRUE(printertest::writeFile(device, {}));
    auto r = printReceipt(
        dir,
        QStringLiteral(R"(<printer version="1" output="escpos" target="%1" drawer="true"/>)")
            .arg(device)
            .toUtf8(),
        3);
    ASSERT_EQ(r.end, ReportResult::Ok) << r.error.toStdString();
    QFile f(device);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const Job job = parse(f.readAll());
    EXPECT_TRUE(job.error.isEmpty()) << job.error.toStdString();
    EXPECT_EQ(job.pages.size(), 1u);
    EXPECT_TRUE(job.drawer);

    // The usb folder does not exist, so opening the path fails and the job is refused at the
    // start.
    const QString missing = dir.filePath(QStringLiteral("usb/lp9"));
    r = printReceipt(dir,
                     QStringLiteral(R"(<printer version="1" output="escpos" target="%1"/>)")
                         .arg(missing)
                         .toUtf8(),
                     1);
    EXPECT_EQ(r.start, ReportResult::PrinterUnavailable);
    EXPECT_EQ(r.error, QStringLiteral("Bondrucker %1: das Gerät lässt sich nicht öffnen: das Gerät "
                                      "gibt es nicht")
                           .arg(missing));
}

// ---------------------------------------------------------------------------
// The raster itself, for widths the receipt does not reach

TEST(EscPosRaster, PageIsCentredOnTheHeadWidthAtAnyBitOffset)
{
    // A pattern that shows every misplaced bit: no two neighbours alike in
    // both directions, and a black last column and row.
    const auto pattern = [](int width, int height) {
        QImage image(width, height, QImage::Format_Mono);
        image.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0)});
        // Garbage in the padding bits of each scan line must not leak out.
        image.fill(1);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                image.setPixel(
                    x, y, ((x * 7 + y * 3) % 5 == 0 || x == width - 1 || y == height - 1) ? 1 : 0);
        return image;
    };
    struct Case
    {
        int imageWidth;
        int height;
        int widthDots;
    };
    const Case cases[] = {
        {640, 3, 576},             // 80 mm paper on a 72 mm head: 32 dots off each side
        {20, 2, 12},               // 4 dots off each side, not on a byte boundary
        {21, 2, 12},               // odd difference: the extra dot goes on the right
        {12, 300, 30},             // narrower than the head: white either side, two strips
        {13, 1, 13},               // neither a whole byte: padded with white
        {8, 1, 8},     {16, 1, 9}, // the last dot first in its byte
        {2, 1, 2},                 // too narrow for a margin: every dot prints
    };
    for (const Case &c : cases) {
        const QImage image = pattern(c.imageWidth, c.height);
        const QByteArray bytes = escpos::raster(image, c.widthDots);
        // A painted page in colour gives the same dots as its 1-bit copy.
        EXPECT_EQ(escpos::raster(image.convertToFormat(QImage::Format_RGB32), c.widthDots), bytes);
        // Framing the strips with ESC @ and feedAndCut(false) lets parse check them as a complete
        // one-page job.
        const QByteArray data = QByteArray("\x1b@") + bytes + escpos::feedAndCut(false);
        const Job job = parse(data);
        const std::string name =
            std::to_string(c.imageWidth) + " on " + std::to_string(c.widthDots);
        ASSERT_TRUE(job.error.isEmpty()) << name << ": " << job.error.toStdString();
        ASSERT_EQ(job.pages.size(), 1u);
        const Page &page = job.pages[0];
        ASSERT_EQ(page.bytesPerRow, (c.widthDots + 7) / 8) << name;
        ASSERT_EQ(page.rows, c.height) << name;
        // Integer division puts the odd dot on the right: 21 on 12 gives 4, with 5 dots cut off
        // the right; 12 on 30 gives −9, so head dots 0 to 8 have no source and stay white.
        const int offset = (c.imageWidth - c.widthDots) / 2;
        for (int y = 0; y < c.height; ++y) {
            for (int x = 0; x < page.bytesPerRow * 8; ++x) {
                const int source = x + offset;
                // One white dot at either edge of the head.
                const bool edge = c.widthDots > 2 && (x == 0 || x == c.widthDots - 1);
                // Dots past widthDots in the last byte are padding and must be white, as must dots
                // outside the image.
                const int expected =
                    !edge && x < c.widthDots && source >= 0 && source < c.imageWidth
                        ? image.pixelIndex(source, y)
                        : 0;
                ASSERT_EQ(rasterBit(page.raster, page.bytesPerRow, x, y), expected)
                    << name << " at " << x << "," << y;
            }
        }
    }
}

TEST(EscPosRaster, ColourPagesAreCutAtMidGreyLikeTheOneBitPreview)
{
    QImage page(16, 1, QImage::Format_RGB32);
    page.fill(Qt::white);
    page.setPixel(1, 0, qRgb(127, 127, 127)); // just darker than mid grey
    page.setPixel(2, 0, qRgb(128, 128, 128));
    page.setPixel(8, 0, qRgb(0, 0, 255));   // pure blue is dark
    page.setPixel(9, 0, qRgb(255, 255, 0)); // yellow is light
    const QByteArray bytes = escpos::raster(page, 16);
    // 8 header bytes, then one row of 16 dots in 2 bytes.
    ASSERT_EQ(bytes.size(), 8 + 2);
    // 0x40 is dot 1 alone: grey 127 prints black and grey 128 stays white. 0x80 is dot 8 alone:
    // blue prints and yellow does not. Dots 0 and 15 are head edges and stay white regardless.
    EXPECT_EQ(uchar(bytes[8]), 0x40);
    EXPECT_EQ(uchar(bytes[9]), 0x80);
}

TEST(EscPosRaster, StatusBytesNameTheProblem)
{
    // An empty string means the printer can print; any problem is returned as text.
    EXPECT_EQ(escpos::statusProblem(0x12, 0x12, 0x12), QString());
    // Paper near its end still prints.
    EXPECT_EQ(escpos::statusProblem(0x12, 0x12, 0x1E), QString());
    EXPECT_EQ(escpos::statusProblem(0x1A, 0x52, 0x12),
              QStringLiteral("Störung im Drucker (Messer oder Druckkopf)"));
}

} // namespace

} // namespace orvan
