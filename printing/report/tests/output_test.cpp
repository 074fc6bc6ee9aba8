/*
 * Exercises the printer settings file and the report output back-ends end to end. The
 * PrinterSettings tests load hand-written and saved XML, check exact German error messages with
 * line and column, and resolve the settings file and its target beside a layout. The back-end
 * tests draw pages through drawPage() and printJob(), which follow the open, beginPage, endPage,
 * close order each ReportOutput is driven in. They then inspect the result with the pdfinfo,
 * pdftotext and pdffonts command-line tools, or read the PNG files and QImages back. Further tests
 * cover file naming per job and page, several writers sharing one folder, unwritable targets and a
 * full tmpfs, which needs root and is skipped otherwise.
 */
#include "orvan_version.h"
#include "output.h"
#include "printer_settings.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QPen>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <ostream>
#include <thread>

namespace orvan {

namespace {

// ---------------------------------------------------------------------------
// Printer settings

PrinterSettings loadOrFail(const QByteArray &xml)
{
    // Loads the XML and records a test failure carrying the loader's message and the XML itself.
    // On failure it hands back default settings, so the calling test goes on and reports its own
    // mismatches instead of stopping.
    QString error;
    const std::optional<PrinterSettings> settings = PrinterSettings::load(xml, &error);
    EXPECT_TRUE(settings) << error.toStdString() << "\n" << xml.toStdString();
    return settings.value_or(PrinterSettings{});
}

// A file as a person would write it, with a leading comment holding non-ASCII text, must load.
// Each attribute maps to one field, and the paper element must equal a Paper built field by field.
TEST(PrinterSettings, HandWrittenFileLoads)
{
    const PrinterSettings s = loadOrFail(R"(<?xml version="1.0" encoding="UTF-8"?>
<!-- Küche: Bons als 1-Bit-PNG -->
<printer version="1" output="png" target="/srv/bons/" dpi="203" monochrome="true" copies="2">
  <paper size="roll" width="80" printable-width="72" margin-top="3"/>
</printer>
)");
    EXPECT_EQ(s.backend, PrinterSettings::Backend::Png);
    EXPECT_EQ(s.target, QStringLiteral("/srv/bons/"));
    EXPECT_EQ(s.dpi, 203);
    EXPECT_TRUE(s.monochrome);
    EXPECT_EQ(s.copies, 2);
    // Only the fields named in <paper> are set; the rest stay at a default Paper's values, which
    // the equality below relies on.
    Paper roll;
    roll.size = Paper::Size::Roll;
    roll.width = 80;
    roll.printableWidth = 72;
    roll.margins.top = 3;
    EXPECT_EQ(s.paper, roll);
}

TEST(PrinterSettings, SaveWritesOnlyWhatDiffersAndReadsBack)
{
    // Default settings save to nothing but the version, so every other attribute is written only
    // when it differs from its default.
    EXPECT_EQ(PrinterSettings{}.save().trimmed(),
              QByteArray("<?xml version=\"1.0\"?>\n<printer version=\"1\" />"));

    // Values at the edges of what is accepted: a non-ASCII target, a fractional dpi and the
    // largest copy count, 999.
    PrinterSettings png;
    png.backend = PrinterSettings::Backend::Png;
    png.target = QStringLiteral("Küche/bon.png");
    png.dpi = 300.5;
    png.monochrome = true;
    png.copies = 999;
    png.paper = Paper{Paper::Size::Roll, 58, 0, false, 48, 400, Margins{1, 2, 3, 4}};

    PrinterSettings a4; // the layout's default paper, yet still an override
    a4.paper = Paper{};

    PrinterSettings letter;
    letter.paper = Paper{Paper::Size::Letter, 0, 0, true, 0, 0, Margins{20, 15, 20, 15}};

    // Each non-default object must survive a save and load round trip unchanged.
    for (const PrinterSettings &s : {png, a4, letter}) {
        const QByteArray xml = s.save();
        EXPECT_EQ(loadOrFail(xml), s) << xml.toStdString();
    }
    // An explicitly set paper is written even when it equals the default, as an empty element, so
    // the override survives a reload.
    EXPECT_TRUE(a4.save().contains("<paper />"));
    // dpi and monochrome mean nothing to a PDF and would not load back.
    PrinterSettings pdf = png;
    pdf.backend = PrinterSettings::Backend::Pdf;
    const QByteArray pdfXml = pdf.save();
    EXPECT_FALSE(pdfXml.contains("dpi")) << pdfXml.toStdString();
    EXPECT_FALSE(pdfXml.contains("monochrome")) << pdfXml.toStdString();
    // With the two attributes dropped, the PDF settings load again; with them the loader would
    // refuse the file, as the dpi-for-pdf case below shows.
    EXPECT_TRUE(PrinterSettings::load(pdfXml));
}

// One refused file: a label for the failure output, the XML, and the exact error text including
// its line and column.
struct BadFile
{
    const char *name;
    const char *xml;
    const char *message;
};

TEST(PrinterSettings, BadFilesAreRefusedWithPlace)
{
    const BadFile cases[] = {
        {"unknown attribute", R"(<printer version="1" colour="rot"/>)",
         R"(Zeile 1, Spalte 1: unbekanntes Attribut "colour" in <printer>)"},
        {"no version", R"(<printer output="pdf"/>)",
         R"(Zeile 1, Spalte 1: <printer> braucht das Attribut "version")"},
        {"newer version", "\n  <printer version=\"2\"/>",
         "Zeile 2, Spalte 3: Version 2 der Druckereinstellungen ist neuer als die unterstützte "
         "Version 1"},
        {"wrong root", R"(<layout version="1"/>)",
         "Zeile 1, Spalte 1: das Wurzelelement heißt <printer>, nicht <layout>"},
        {"unknown output", R"(<printer version="1" output="lpr"/>)",
         R"(Zeile 1, Spalte 1: Attribut "output" von <printer>: "lpr" – erlaubt sind "pdf", "png", "cups", "default", "escpos")"},
        {"dpi zero", R"(<printer version="1" output="png" dpi="0"/>)",
         R"(Zeile 1, Spalte 1: Attribut "dpi" von <printer>: "0" ist keine Zahl über 0 und bis 2400 (Dezimalpunkt))"},
        {"dpi too high", R"(<printer version="1" output="png" dpi="2401"/>)",
         R"(Zeile 1, Spalte 1: Attribut "dpi" von <printer>: "2401" ist keine Zahl über 0 und bis 2400 (Dezimalpunkt))"},
        {"dpi decimal comma", R"(<printer version="1" output="png" dpi="203,2"/>)",
         R"(Zeile 1, Spalte 1: Attribut "dpi" von <printer>: "203,2" ist keine Zahl über 0 und bis 2400 (Dezimalpunkt))"},
        // PDF is the default output: these would silently do nothing there.
        {"dpi for pdf", R"(<printer version="1" dpi="300"/>)",
         R"(Zeile 1, Spalte 1: Attribut "dpi" von <printer>: nicht bei output="pdf")"},
        {"monochrome for pdf", R"(<printer version="1" monochrome="true"/>)",
         R"(Zeile 1, Spalte 1: Attribut "monochrome" von <printer>: nicht bei output="pdf")"},
        {"monochrome not a flag", R"(<printer version="1" output="png" monochrome="ja"/>)",
         R"(Zeile 1, Spalte 1: Attribut "monochrome" von <printer>: "ja" – erlaubt sind "true" und "false")"},
        {"copies zero", R"(<printer version="1" copies="0"/>)",
         R"(Zeile 1, Spalte 1: Attribut "copies" von <printer>: "0" ist keine ganze Zahl von 1 bis 999)"},
        {"copies too many", R"(<printer version="1" copies="1000"/>)",
         R"(Zeile 1, Spalte 1: Attribut "copies" von <printer>: "1000" ist keine ganze Zahl von 1 bis 999)"},
        {"empty target", R"(<printer version="1" target=""/>)",
         R"(Zeile 1, Spalte 1: Attribut "target" von <printer>: darf nicht leer sein; ohne target gehen die Ausdrucke in den Standardordner)"},
        {"unknown child", "<printer version=\"1\">\n  <font size=\"9\"/>\n</printer>",
         "Zeile 2, Spalte 3: unbekanntes oder hier nicht erlaubtes Element <font> in <printer>"},
        {"paper twice", "<printer version=\"1\">\n  <paper/>\n  <paper/>\n</printer>",
         "Zeile 3, Spalte 3: <paper> steht doppelt"},
        {"stray text", "<printer version=\"1\">\n  A4\n</printer>",
         "Zeile 1, Spalte 22: Text gehört nicht in <printer>"},
        // The layout's own rules for <paper>, at this file's place.
        {"roll without width", "<printer version=\"1\">\n  <paper size=\"roll\"/>\n</printer>",
         R"(Zeile 2, Spalte 3: <paper> braucht das Attribut "width")"},
        {"paper unknown attribute",
         "<!-- Straße -->\n<printer version=\"1\">\n\n    <paper margin=\"5\"/></printer>",
         R"(Zeile 4, Spalte 5: unbekanntes Attribut "margin" in <paper>)"},
        {"paper width for A4", "<printer version=\"1\"><paper width=\"80\"/></printer>",
         R"(Zeile 1, Spalte 22: Attribut "width" von <paper>: nur bei size="custom" oder "roll")"},
        {"paper child", "<printer version=\"1\">\n  <paper>\n    <margin/>\n  </paper>\n</printer>",
         "Zeile 3, Spalte 5: unbekanntes oder hier nicht erlaubtes Element <margin> in <paper>"},
        {"not XML", "<printer version=\"1\">",
         "Zeile 1, Spalte 21: kein wohlgeformtes XML: End-Tag passt nicht zum offenen Element, oder es fehlt"},
    };
    for (const BadFile &c : cases) {
        QString error;
        // The label is streamed into both expectations so that any failure names its case.
        EXPECT_FALSE(PrinterSettings::load(QByteArray(c.xml), &error)) << c.name;
        EXPECT_EQ(error, QString::fromUtf8(c.message)) << c.name;
    }
}

TEST(PrinterSettings, FileBesideTheLayout)
{
    // The cases pin down the naming rule. A final extension has its last character replaced by p,
    // so bon.lst becomes bon.lsp. A name without an extension gets .p appended, and a trailing dot
    // gets just p. A dot inside a folder name or a leading dot does not count as an extension.
    const std::pair<const char *, const char *> cases[] = {
        {"bon.lst", "bon.lsp"},
        {"/etc/orvan/x.xml", "/etc/orvan/x.xmp"},
        {"a.p", "a.p"}, // already ends in p: the layout has no printer file of its own
        {"bon", "bon.p"},
        {"bon.", "bon.p"},
        {"/srv/v1.2/bon", "/srv/v1.2/bon.p"},
        {".bon", ".bon.p"},
    };
    for (const auto &[layout, printer] : cases)
        EXPECT_EQ(PrinterSettings::fileBeside(QString::fromUtf8(layout)),
                  QString::fromUtf8(printer))
            << layout;
}

TEST(PrinterSettings, LoadBesideResolvesTheTargetFromTheLayoutsFolder)
{
    // A missing settings file yields the defaults rather than an error. A present one has a
    // relative target resolved against the layout's folder. A bad one fails, with the file's name
    // put in front of the line-and-column message.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString layout = dir.filePath(QStringLiteral("bon.lst"));

    QString error;
    std::optional<PrinterSettings> s = PrinterSettings::loadBeside(layout, &error);
    ASSERT_TRUE(s) << error.toStdString();
    EXPECT_EQ(*s, PrinterSettings{}); // no file: the defaults

    QFile file(dir.filePath(QStringLiteral("bon.lsp")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(R"(<printer version="1" target="../Ausdrucke/"/>)");
    file.close();
    s = PrinterSettings::loadBeside(layout, &error);
    ASSERT_TRUE(s) << error.toStdString();
    // The layout lies in the temporary folder, so ../Ausdrucke/ lands in that folder's parent,
    // keeping the trailing slash that marks a folder target.
    EXPECT_EQ(s->target, QString(QFileInfo(dir.path()).dir().absolutePath() + u"/Ausdrucke/"));

    // Opening WriteOnly again truncates, so the file now holds only the out-of-range copies value.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(R"(<printer version="1" copies="0"/>)");
    file.close();
    EXPECT_FALSE(PrinterSettings::loadBeside(layout, &error));
    EXPECT_TRUE(error.startsWith(u"Druckereinstellungen \"" + file.fileName() + u"\": Zeile 1"))
        << error.toStdString();
}

// ---------------------------------------------------------------------------
// Back-ends

QString run(const QString &program, const QStringList &arguments)
{
    // Runs an external tool to completion, allowing up to 60 seconds, and returns its standard
    // output. A timeout or a non-zero exit is recorded as a failure together with the tool's
    // standard error, yet the output is still returned.
    QProcess p;
    p.start(program, arguments);
    EXPECT_TRUE(p.waitForFinished(60000)) << program.toStdString();
    EXPECT_EQ(p.exitCode(), 0) << program.toStdString() << ": "
                               << p.readAllStandardError().toStdString();
    return QString::fromUtf8(p.readAllStandardOutput());
}

QStringList filesIn(const QString &folder)
{
    // Hidden files are listed too, so a dot-named leftover would still spoil the counts in the
    // tests. Sorting by name gives the lists a fixed order for comparison.
    return QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

// Draws one page of the given size with a text line and a frame; false when
// any step fails.
bool drawPage(ReportOutput &out, QSizeF mm, const QString &text, QString *error)
{
    QPainter *painter = out.beginPage(mm, error);
    if (!painter)
        return false;
    // Pixels per millimetre at the output's resolution. Every coordinate below is given in
    // millimetres and scaled by it; at 203.2 dpi, px is 8, so the 2 mm frame inset becomes 16
    // pixels.
    const double px = out.dpi() / 25.4;
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPointSizeF(10);
    painter->setFont(font);
    painter->drawText(QPointF(5 * px, 15 * px), text);
    painter->setPen(QPen(Qt::black, 0.5 * px));
    // The frame is inset 2 mm on every side, so it stays inside the page whatever its size;
    // PngFilesAreOneBitAtTheirSize looks for its top edge.
    painter->drawRect(QRectF(2 * px, 2 * px, (mm.width() - 4) * px, (mm.height() - 4) * px));
    return out.endPage(error);
}

// A page size in millimetres, converted from the points that pdfinfo reports.
struct PageSize
{
    double width;
    double height;
};

std::vector<PageSize> pdfPageSizes(const QString &file)
{
    // Asking for pages 1 to 99 makes pdfinfo print one size line per page instead of only the
    // first page's size.
    const QString info =
        run(QStringLiteral("pdfinfo"), {QStringLiteral("-f"), QStringLiteral("1"),
                                        QStringLiteral("-l"), QStringLiteral("99"), file});
    static const QRegularExpression line(
        QStringLiteral(R"(Page\s+\d+ size:\s+([\d.]+) x ([\d.]+) pts)"));
    std::vector<PageSize> sizes;
    for (auto it = line.globalMatch(info); it.hasNext();) {
        const auto m = it.next();
        // 72 points make an inch of 25.4 mm, so 226.77 pts becomes 80 mm.
        sizes.push_back(
            {m.captured(1).toDouble() * 25.4 / 72, m.captured(2).toDouble() * 25.4 / 72});
    }
    return sizes;
}

TEST(PdfOutput, PagesOfDifferentSizesWithEmbeddedText)
{
    // Three pages of different sizes and orientations go into one PDF. The file must appear under
    // its final name only after close(), with nothing else left in the folder. It must carry each
    // page size, the creator and producer strings, the text and a single embedded font.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("bon.pdf"));

    PdfOutput out(file);
    QString error;
    ASSERT_TRUE(out.open(&error)) << error.toStdString();
    ASSERT_TRUE(drawPage(out, {80, 120}, QStringLiteral("Grüße 12,50 €"), &error))
        << error.toStdString();
    EXPECT_FALSE(QFileInfo::exists(file)); // nothing under the name before close()
    ASSERT_TRUE(drawPage(out, {210, 297}, QStringLiteral("Rechnung Seite 2"), &error))
        << error.toStdString();
    ASSERT_TRUE(drawPage(out, {297, 210}, QStringLiteral("quer"), &error)) << error.toStdString();
    ASSERT_TRUE(out.close(&error)) << error.toStdString();

    EXPECT_EQ(out.writtenFiles(), QStringList{file});
    EXPECT_EQ(filesIn(dir.path()), QStringList{QStringLiteral("bon.pdf")}); // no temporary left

    const std::vector<PageSize> sizes = pdfPageSizes(file);
    const PageSize expected[] = {{80, 120}, {210, 297}, {297, 210}};
    ASSERT_EQ(sizes.size(), std::size(expected));
    for (size_t i = 0; i < sizes.size(); ++i) {
        // PDF page boxes come in whole points (0.35 mm).
        EXPECT_NEAR(sizes[i].width, expected[i].width, 0.36) << "page " << i + 1;
        EXPECT_NEAR(sizes[i].height, expected[i].height, 0.36) << "page " << i + 1;
    }
    const QString info = run(QStringLiteral("pdfinfo"), {file});
    EXPECT_TRUE(info.contains(QRegularExpression(QStringLiteral("Creator:\\s+Orvan\\n"))))
        << info.toStdString();
    // ORVAN_VERSION is a string literal pasted into the pattern, so the producer line must name
    // the exact build version.
    EXPECT_TRUE(info.contains(
        QRegularExpression(QStringLiteral("Producer:\\s+Orvan " ORVAN_VERSION "\\n"))))
        << info.toStdString();

    const QString firstPage =
        run(QStringLiteral("pdftotext"),
            {QStringLiteral("-l"), QStringLiteral("1"), file, QStringLiteral("-")});
    EXPECT_TRUE(firstPage.contains(QStringLiteral("Grüße 12,50 €"))) << firstPage.toStdString();
    // Columns from the right: emb sub uni object generation.
    const QStringList fonts =
        run(QStringLiteral("pdffonts"), {file}).split(u'\n', Qt::SkipEmptyParts).mid(2);
    ASSERT_EQ(fonts.size(), 1) << fonts.join(u'\n').toStdString();
    // The columns are counted from the right because the columns before them can hold several
    // words.
    const QStringList columns = fonts[0].split(u' ', Qt::SkipEmptyParts);
    // A subset carries a tag before the face's name: "ABCDEF+DejaVuSans".
    EXPECT_EQ(columns.first().section(u'+', -1), QStringLiteral("DejaVuSans"));
    EXPECT_EQ(columns[columns.size() - 5], QStringLiteral("yes")) << "embedded";
}

TEST(PdfOutput, IntoMemory)
{
    // The buffer constructor puts the whole PDF into the QByteArray. It must start with the PDF
    // header and end with the end-of-file marker, and no file is reported as written.
    QByteArray pdf;
    PdfOutput out(&pdf);
    QString error;
    ASSERT_TRUE(out.open(&error));
    ASSERT_TRUE(drawPage(out, {80, 50}, QStringLiteral("Tisch 7"), &error));
    ASSERT_TRUE(out.close(&error));
    EXPECT_TRUE(pdf.startsWith("%PDF-"));
    EXPECT_TRUE(pdf.trimmed().endsWith("%%EOF"));
    EXPECT_TRUE(out.writtenFiles().isEmpty());
}

// Runs one job through ReportOutput::create() with the given page count.
QStringList printJob(const PrinterSettings &settings, int job, int pages)
{
    QString error;
    // create() picks the back-end from the settings. The job number enters the file names, as
    // FileNamesNeverMixJobsOrPages shows.
    std::unique_ptr<ReportOutput> out = ReportOutput::create(settings, job, &error);
    EXPECT_TRUE(out) << error.toStdString();
    if (!out)
        return {};
    EXPECT_TRUE(out->open(&error)) << error.toStdString();
    // Each page is 80 mm wide and 40 + p mm high, so page 1 is 41 mm and page 2 is 42 mm, which
    // lets the PNG test tell the pages apart by height.
    for (int p = 1; p <= pages; ++p)
        EXPECT_TRUE(drawPage(*out, {80, 40.0 + p}, QStringLiteral("Seite %1").arg(p), &error))
            << error.toStdString();
    EXPECT_TRUE(out->close(&error)) << error.toStdString();
    // The written files are returned even when a step failed, so the caller can compare them.
    return out->writtenFiles();
}

TEST(ReportOutput, FileNamesNeverMixJobsOrPages)
{
    // Job 1 takes the target name and later jobs add -N; PNG pages after the first add -pN. Two
    // jobs or two pages therefore never share a file.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString d = dir.path() + u'/';

    PrinterSettings pdf;
    pdf.target = d + u"bon.pdf";
    EXPECT_EQ(printJob(pdf, 1, 2), QStringList{d + u"bon.pdf"});
    EXPECT_EQ(printJob(pdf, 2, 1), QStringList{d + u"bon-2.pdf"});
    // Both pages of job 1 went into the one PDF, which the page count confirms.
    EXPECT_EQ(pdfPageSizes(d + u"bon.pdf").size(), 2u);

    PrinterSettings png;
    png.backend = PrinterSettings::Backend::Png;
    png.target = d + u"bon.png";
    EXPECT_EQ(printJob(png, 1, 2), (QStringList{d + u"bon.png", d + u"bon-p2.png"}));
    EXPECT_EQ(printJob(png, 2, 2), (QStringList{d + u"bon-2.png", d + u"bon-2-p2.png"}));

    // A folder target that does not exist yet: created, and one new file per
    // job even within the same second.
    PrinterSettings folder;
    folder.target = d + u"Ausdrucke/";
    // Two jobs with the same number into the same folder must still get distinct files; the first
    // job creates the folder.
    const QStringList first = printJob(folder, 1, 1);
    const QStringList second = printJob(folder, 1, 1);
    ASSERT_EQ(first.size(), 1);
    ASSERT_EQ(second.size(), 1);
    EXPECT_NE(first, second);
    // Folder targets get a name made of eight, six and three digits: date, time and milliseconds.
    static const QRegularExpression stamp(QStringLiteral(R"(/Ausdrucke/\d{8}-\d{6}-\d{3}\.pdf$)"));
    EXPECT_TRUE(stamp.match(first[0]).hasMatch()) << first[0].toStdString();
    EXPECT_EQ(pdfPageSizes(first[0]).size(), 1u);
    EXPECT_EQ(pdfPageSizes(second[0]).size(), 1u);

    // An existing folder named without the slash is a folder too.
    PrinterSettings pngFolder = png;
    pngFolder.target = d + u"Ausdrucke";
    const QStringList pages = printJob(pngFolder, 1, 2);
    ASSERT_EQ(pages.size(), 2);
    // Page 2 shares page 1's base name with -p2 added, whatever stamp was generated.
    EXPECT_TRUE(pages[1].endsWith(QString(QFileInfo(pages[0]).completeBaseName() + u"-p2.png")))
        << pages[1].toStdString();

    // The four files are two PDFs from the folder jobs plus two PNG pages from the target without
    // a slash.
    EXPECT_EQ(filesIn(d + u"Ausdrucke").size(), 4); // nothing left behind but the output
}

// Several print servers (here: threads, which share no more than processes
// do once they race for the same name) write into one folder at the same
// second: a name another writer took is skipped, never an error.
TEST(ReportOutput, WritersSharingAFolderSkipTakenNames)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    PrinterSettings folder;
    folder.target = dir.path() + u"/Ausdrucke/";
    // 4 writers each print 40 one-page jobs, 160 files in all. All use job number 1, so their
    // names can collide only through the timestamp.
    constexpr int writers = 4, jobs = 40;
    std::vector<QStringList> written(writers);
    {
        // The jthreads join when this block ends, so the lists in written are complete before they
        // are read below.
        std::vector<std::jthread> threads;
        for (int w = 0; w < writers; ++w)
            threads.emplace_back([&, w] {
                for (int j = 0; j < jobs; ++j)
                    written[w] += printJob(folder, 1, 1);
            });
    }
    QStringList all;
    for (const QStringList &w : written)
        all += w;
    EXPECT_EQ(all.size(), writers * jobs);
    // Removing duplicates must still leave all 160, so no two writers reported the same file.
    all.removeDuplicates();
    EXPECT_EQ(all.size(), writers * jobs);
    // The folder must hold exactly the reported files.
    EXPECT_EQ(filesIn(folder.target).size(), writers * jobs); // no temporary left
}

TEST(ReportOutput, UnwritableTargetGivesGermanErrorAndNoFile)
{
    // Targets that cannot be written make open() fail, not create(). The error is a German message
    // naming the path and the reason, and the output reports the folder as an unavailable printer.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // A plain file takes a folder's place, so no path below it can exist or be created.
    QFile blocker(dir.filePath(QStringLiteral("kein-ordner")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    struct Case
    {
        const char *name;
        PrinterSettings::Backend backend;
        QString target;
        QString message;
    };
    const QString blocked = blocker.fileName();
    const Case cases[] = {
        {"pdf file under a file", PrinterSettings::Backend::Pdf, blocked + u"/bon.pdf",
         u"Die Datei \"" + blocked + u"/bon.pdf\" kann nicht geschrieben werden: \"" + blocked +
             u"\" ist kein Ordner"},
        {"png file in a missing folder", PrinterSettings::Backend::Png,
         dir.filePath(QStringLiteral("fehlt/bon.png")),
         u"Die Datei \"" + dir.filePath(QStringLiteral("fehlt/bon.png")) +
             u"\" kann nicht geschrieben werden: der Ordner \"" +
             dir.filePath(QStringLiteral("fehlt")) + u"\" existiert nicht"},
        {"folder that cannot be made", PrinterSettings::Backend::Pdf, blocked + u"/neu/",
         u"Der Ordner \"" + blocked + u"/neu\" kann nicht angelegt werden"},
    };
    for (const Case &c : cases) {
        PrinterSettings s;
        s.backend = c.backend;
        s.target = c.target;
        QString error;
        std::unique_ptr<ReportOutput> out = ReportOutput::create(s, 1, &error);
        ASSERT_TRUE(out) << c.name;
        EXPECT_FALSE(out->open(&error)) << c.name;
        EXPECT_EQ(error, c.message) << c.name;
        // The target's fault: the job can wait for it.
        EXPECT_TRUE(out->printerUnavailable()) << c.name;
        EXPECT_EQ(out->printerProblem(), QStringLiteral("Ordner fehlt")) << c.name;
    }
    // None of the attempts left a file or folder behind.
    EXPECT_EQ(filesIn(dir.path()), QStringList{QStringLiteral("kein-ordner")});
}

TEST(ReportOutput, AFullDiskIsThePrintersFaultAndPrintsOnceThereIsRoom)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString mount = dir.filePath(QStringLiteral("klein"));
    ASSERT_TRUE(QDir().mkpath(mount));
    // Mounting a 512 KiB tmpfs needs root; without it the test is skipped rather than failed.
    if (QProcess::execute(QStringLiteral("mount"),
                          {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                           QStringLiteral("size=512k"), QStringLiteral("tmpfs"), mount}) != 0)
        GTEST_SKIP() << "no tmpfs can be mounted here (needs root)";
    // The destructor unmounts even when an ASSERT below leaves the test early.
    struct Unmount
    {
        QString path;
        ~Unmount() { QProcess::execute(QStringLiteral("umount"), {path}); }
    } unmount{mount};

    // Fill the disk to the last byte.
    {
        QFile filler(mount + u"/filler");
        // Unbuffered, so each write reaches the file at once and a short write shows that the disk
        // is full.
        ASSERT_TRUE(filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
        const QByteArray block(4096, 'x');
        // Writes 4096-byte blocks until one is refused, then halves the size through 2048, 1024
        // and so on down to 1, so the last free bytes are used too.
        for (qsizetype chunk = block.size(); chunk > 0; chunk /= 2) {
            while (filler.write(block.constData(), chunk) == chunk) {
            }
        }
    }

    PrinterSettings s;
    s.target = mount + u'/';
    // Runs one job of one page and returns whether it printed, plus the problem text. After a
    // successful open, the problem is taken only when the output marks the printer unavailable.
    const auto printPage = [&s](QString *error) {
        std::unique_ptr<ReportOutput> out = ReportOutput::create(s, 1, error);
        if (!out->open(error))
            return std::pair{false, out->printerProblem()};
        QPainter *p = out->beginPage(QSizeF(80, 200), error);
        if (p)
            p->drawText(QPointF(20, 40), QStringLiteral("Schnitzel Wiener Art 12,90"));
        // The calls short-circuit: each later step runs only while the earlier ones succeed.
        const bool ok = p && out->endPage(error) && out->close(error);
        return std::pair{ok, out->printerUnavailable() ? out->printerProblem() : QString()};
    };
    QString error;
    auto [printed, problem] = printPage(&error);
    EXPECT_FALSE(printed);
    EXPECT_EQ(problem, QStringLiteral("Speicher voll")) << error.toStdString();
    // probePrinter must also see the full disk, reporting the same problem text as the failed job.
    EXPECT_FALSE(probePrinter(s, 100).ready);
    EXPECT_EQ(probePrinter(s, 100).problem, QStringLiteral("Speicher voll"));
    EXPECT_EQ(filesIn(mount), QStringList{QStringLiteral("filler")}) << "no half file stays";

    // Removing the filler makes the target ready again, and the same job then prints exactly one
    // file.
    ASSERT_TRUE(QFile::remove(mount + u"/filler"));
    EXPECT_TRUE(probePrinter(s, 100).ready);
    std::tie(printed, problem) = printPage(&error);
    EXPECT_TRUE(printed) << error.toStdString();
    EXPECT_EQ(filesIn(mount).size(), 1);
}

TEST(ImageOutput, MonochromeThresholdsAtMidGrey)
{
    // At 203 dpi with monochrome on, the 80 by 30 mm page is expected as a 640 by 240 one-bit
    // image. The painter works in device pixels, so the rectangles are given in dots.
    ImageOutput out(203, true);
    QString error;
    ASSERT_TRUE(out.open(&error));
    QPainter *painter = out.beginPage({80, 30}, &error);
    ASSERT_TRUE(painter) << error.toStdString();
    painter->fillRect(QRect(10, 10, 100, 50), Qt::black);
    // 0xc0 (192) is lighter than mid grey and 0x60 (96) darker, so the first must turn white and
    // the second black.
    painter->fillRect(QRect(200, 10, 100, 50), QColor(0xc0, 0xc0, 0xc0));
    painter->fillRect(QRect(400, 10, 100, 50), QColor(0x60, 0x60, 0x60));
    ASSERT_TRUE(out.endPage(&error));
    ASSERT_TRUE(out.close(&error));

    ASSERT_EQ(out.pages().size(), 1u);
    const QImage &page = out.pages()[0];
    // 203 dpi printers have 8 dots per mm.
    EXPECT_EQ(page.size(), QSize(640, 240));
    EXPECT_EQ(page.format(), QImage::Format_Mono);
    // Index 0 is white and index 1 is black, which the count lambda relies on.
    EXPECT_EQ(page.colorTable(), (QList<QRgb>{qRgb(255, 255, 255), qRgb(0, 0, 0)}));
    // 8000 dots per metre is 8 dots per millimetre.
    EXPECT_EQ(page.dotsPerMeterX(), 8000);
    // Counts the pixels in r whose colour-table index equals index. QRect's right() and bottom()
    // are inclusive, so the loops cover exactly width times height pixels.
    const auto count = [&](QRect r, uint index) {
        int n = 0;
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x)
                n += page.pixelIndex(x, y) == int(index);
        return n;
    };
    EXPECT_EQ(count(QRect(10, 10, 100, 50), 1), 100 * 50);  // black stays black
    EXPECT_EQ(count(QRect(200, 10, 100, 50), 0), 100 * 50); // light grey vanishes
    EXPECT_EQ(count(QRect(400, 10, 100, 50), 1), 100 * 50); // dark grey prints
    // Rows 70 to 239 lie below all three rectangles, which end at row 59.
    EXPECT_EQ(count(QRect(0, 70, 640, 170), 0), 640 * 170); // background white
}

TEST(ImageOutput, PngFilesAreOneBitAtTheirSize)
{
    // The PNG back-end must write each page as a one-bit file sized to the page in dots.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    PrinterSettings s;
    s.backend = PrinterSettings::Backend::Png;
    s.monochrome = true;
    s.target = dir.filePath(QStringLiteral("bon.png"));
    const QStringList files = printJob(s, 1, 2);
    ASSERT_EQ(files.size(), 2);

    for (int i = 0; i < 2; ++i) {
        QFile file(files[i]);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        // 26 bytes cover the 8-byte PNG signature and the IHDR chunk up to its bit-depth byte at
        // offset 24.
        const QByteArray head = file.read(26);
        ASSERT_TRUE(head.startsWith("\x89PNG\r\n\x1a\n")) << files[i].toStdString();
        EXPECT_EQ(head[24], 1) << "bit depth in IHDR of " << files[i].toStdString();
        const QImage image(files[i]);
        // The width of 640 is 80 mm at 8 dots per mm. The height assumes 203.2 dpi, exactly 8 dots
        // per mm, so page 1 of 41 mm is 328 dots and page 2 of 42 mm is 336.
        EXPECT_EQ(image.size(), QSize(640, qRound((41.0 + i) / 25.4 * 203.2)));
        EXPECT_EQ(image.depth(), 1);
        // The frame drawn by drawPage() is there.
        EXPECT_EQ(image.pixelColor(image.width() / 2, qRound(2 * 8.0)), QColor(Qt::black));
    }
}

} // namespace
} // namespace orvan
