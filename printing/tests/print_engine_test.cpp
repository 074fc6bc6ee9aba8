/*
 * Runs the print engine end to end and checks what it produces. Each test serves print data with a
 * layout fixture, prints a TestDaten document, and compares two things: the event order that
 * Driver logs, and the PDFs or images that the output factory received. The fixture points TMPDIR
 * at a private temporary folder, so the engine's per-run layout folder can be checked for
 * contents, permissions and leftovers. Driver's handlers read the document through CurrentDaten,
 * so they see the engine's clone rather than the caller's object. PDF checks run pdftotext and
 * pdfinfo, and the last tests call the static definition and text helpers without any print run.
 */
#include "collect.h"
#include "output.h"
#include "print_ll_engine.h"
#include "printer_settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace orvan;

namespace {

// ---------------------------------------------------------------------------
// A document whose objects count their destruction

struct TestRow
{
    QString text;
    // Added by the inc handler and taken back by the dec handler, so the printed Summe is the sum
    // over the rows the layout kept.
    int value = 0;
    // The label count GetRecMultiplier reports for this row; the label test uses 2 to print one
    // row twice per copy.
    qint32 labels = 1;
};

// Print document whose destructor count shows which instances were freed. Clone marks its copy, so
// the driver can tell which object the engine handed it.
class TestDaten : public TPrintDaten
{
public:
    // Shared by all instances, so the count covers clones and test-owned documents alike; SetUp
    // resets it to zero.
    static inline int destroyed = 0;

    TestDaten() = default;
    TestDaten(std::initializer_list<TestRow> r) : rows(r) {}
    ~TestDaten() override { ++destroyed; }

    // Copies only from another TestDaten; any other TPrintDaten leaves this object unchanged.
    // isClone is not copied, so only Clone sets it.
    void Assign(const TPrintDaten &source) override
    {
        if (const auto *s = dynamic_cast<const TestDaten *>(&source)) {
            title = s->title;
            rows = s->rows;
        }
    }
    // Builds the copy through Assign and sets isClone afterwards, so the flag is true only on
    // copies made here.
    std::unique_ptr<TPrintDaten> Clone() const override
    {
        auto copy = std::make_unique<TestDaten>();
        copy->Assign(*this);
        copy->isClone = true;
        return copy;
    }
    // XML round trips are not exercised: saving yields an empty array, and loading reports success
    // without reading anything.
    QByteArray SaveToXML(const FormatSettings &) const override { return {}; }
    bool LoadFromXML(QByteArrayView, const FormatSettings &, QString *) override { return true; }

    QString title = QStringLiteral("Liste");
    std::vector<TestRow> rows;
    bool isClone = false;
};

// A plain TObject that is not print data; its destruction count staying at zero shows the engine
// neither clones nor frees such objects.
class CountedObject : public TObject
{
public:
    static inline int destroyed = 0;
    ~CountedObject() override { ++destroyed; }
};

// ---------------------------------------------------------------------------
// Real files and real output

QByteArray fixture(const QString &name)
{
    // Reads from the source tree through ORVAN_SOURCE_DIR, so the tests do not depend on the build
    // folder.
    QFile file(QStringLiteral(ORVAN_SOURCE_DIR "/printing/tests/data/engine/") + name);
    // A missing fixture records a failure but still returns the empty readAll result, so the
    // caller carries on with an empty layout.
    if (!file.open(QIODevice::ReadOnly))
        ADD_FAILURE() << "fixture missing: " << name.toStdString();
    return file.readAll();
}

// Saves printer settings with a custom paper of the given width and height. The files test expects
// the PDF page in millimetres to match these numbers, e.g. 150 x 100 for the label case.
QByteArray printerSettingsWithPaper(double width, double height)
{
    PrinterSettings settings;
    Paper paper;
    paper.size = Paper::Size::Custom;
    paper.width = width;
    paper.height = height;
    settings.paper = paper;
    return settings.save();
}

QString run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    // A timeout after 60 seconds or a nonzero exit records the tool's stderr as a failure and
    // returns an empty string. The callers' regex and contains checks then find nothing.
    if (!process.waitForFinished(60000) || process.exitCode() != 0) {
        ADD_FAILURE() << program.toStdString() << " failed on "
                      << arguments.join(u' ').toStdString() << ": "
                      << process.readAllStandardError().toStdString();
        return {};
    }
    return QString::fromUtf8(process.readAllStandardOutput());
}

QString pdfText(const QString &file, int page = 0)
{
    // Layout mode keeps the text in its page positions. A page above zero limits the output to
    // that page through -f and -l, zero takes the whole file, and the trailing "-" sends the text
    // to standard output.
    QStringList arguments{QStringLiteral("-layout")};
    if (page > 0)
        arguments << QStringLiteral("-f") << QString::number(page) << QStringLiteral("-l")
                  << QString::number(page);
    arguments << file << QStringLiteral("-");
    return run(QStringLiteral("pdftotext"), arguments);
}

int pdfPages(const QString &file)
{
    const QRegularExpression pages(QStringLiteral("^Pages:\\s+(\\d+)"),
                                   QRegularExpression::MultilineOption);
    // Takes the number from pdfinfo's "Pages:" line; if the tool failed, the empty capture
    // converts to 0.
    return pages.match(run(QStringLiteral("pdfinfo"), {file})).captured(1).toInt();
}

// The first page's size in millimetres.
QSizeF pdfPageSizeMm(const QString &file)
{
    const QRegularExpression size(QStringLiteral("^Page size:\\s+([\\d.]+) x ([\\d.]+) pts"),
                                  QRegularExpression::MultilineOption);
    const QRegularExpressionMatch m = size.match(run(QStringLiteral("pdfinfo"), {file}));
    // pdfinfo reports points, which are 1/72 inch, and an inch is 25.4 mm. So 425.2 pts becomes
    // 425.2 * 25.4 / 72 ≈ 150 mm.
    return {m.captured(1).toDouble() * 25.4 / 72, m.captured(2).toDouble() * 25.4 / 72};
}

// The pages of an image job, kept after the job has let go of its output.
class CapturingImageOutput : public ImageOutput
{
public:
    CapturingImageOutput(double dpi, std::vector<QImage> *sink) : ImageOutput(dpi), m_sink(sink) {}
    // Closes through the base class first and then copies pages() into the sink, so the images
    // outlive the output object.
    bool close(QString *error) override
    {
        const bool closed = ImageOutput::close(error);
        *m_sink = pages();
        return closed;
    }

private:
    // Owned by the test; it must outlive the job that closes this output.
    std::vector<QImage> *m_sink;
};

// ---------------------------------------------------------------------------
// The print driver's part, reduced to what the test layouts show

// Wires the events to the current document, as the print driver does, and
// writes down the order in which they come.
struct Driver
{
    QStringList log;
    // Running total: ONInitSum resets it, inc and dec change it, and it is handed to the layout as
    // Summe.
    int sum = 0;
    // Only compared after the run: the clone is gone by then.
    const TPrintDaten *documentSeen = nullptr;
    bool seenClone = false;
    // The engine's current object as seen during ONGetDataCount; it is null unless Print was given
    // a non-document object.
    TObject *objectSeen = nullptr;
    // Each position GetRecMultiplier was called for, in call order.
    std::vector<qint32> multiplierPositions;
    // These three are filled inside ONGetDataCount, while the run's layout folder still exists.
    QStringList filesDuringJob;
    QString folderDuringJob;
    QFile::Permissions folderPermissions;

    // Maps a record position to a row of the current document. It returns null when the current
    // object is no TestDaten or the position lies outside rows, e.g. position 5 of five rows, so
    // handlers fall back to empty text or zero.
    static const TestRow *row(TLLPrintEngine &engine, qint32 position)
    {
        const auto *document = dynamic_cast<const TestDaten *>(engine.CurrentDaten());
        if (!document || position < 0 || position >= static_cast<qint32>(document->rows.size()))
            return nullptr;
        return &document->rows[static_cast<size_t>(position)];
    }

    // Installs one handler per engine event. Each handler appends a short token to log before
    // doing its work, so tests can compare the whole event order as one list.
    void wire(TLLPrintEngine &engine)
    {
        engine.ONInitSum = [this](TLLPrintEngine &, qint32) {
            log << QStringLiteral("init");
            sum = 0;
        };
        engine.ONDefaultVarDataRequired = [this](TLLPrintEngine &, qint32, qint32 position) {
            log << QStringLiteral("defvar %1").arg(position);
        };
        engine.ONVarDataRequired = [this](TLLPrintEngine &e, qint32, qint32 position) {
            log << QStringLiteral("var %1").arg(position);
            const auto *document = dynamic_cast<const TestDaten *>(e.CurrentDaten());
            // Defines Titel, Etikett.Text and Summe on every call. A missing document or row gives
            // empty strings, so no variable is left undefined.
            e.DefineValue(TOrvanPrintEngine::DefineVariable, QStringLiteral("Titel"),
                          document ? document->title : QString());
            const TestRow *r = row(e, position);
            e.DefineValue(TOrvanPrintEngine::DefineVariable, QStringLiteral("Etikett.Text"),
                          r ? r->text : QString());
            e.DefineValue(TOrvanPrintEngine::DefineVariable, QStringLiteral("Summe"),
                          QString::number(sum));
        };
        engine.ONFieldDataRequired = [this](TLLPrintEngine &e, qint32, qint32 position) {
            log << QStringLiteral("field %1").arg(position);
            const TestRow *r = row(e, position);
            e.DefineValue(TOrvanPrintEngine::DefineField, QStringLiteral("Zeile.Text"),
                          r ? r->text : QString());
            // Defined with ReportType::Number rather than as plain text; a missing row gives 0.
            e.DefineTypedValue(TOrvanPrintEngine::DefineField, QStringLiteral("Zeile.Wert"),
                               ReportType::Number, QString::number(r ? r->value : 0));
        };
        engine.ONIncSum = [this](TLLPrintEngine &e, qint32, qint32 position) {
            log << QStringLiteral("inc %1").arg(position);
            if (const TestRow *r = row(e, position))
                sum += r->value;
        };
        // Undoes the inc for the same position. The list test expects it when a record did not fit
        // and is taken back, as "dec 4" before E is printed again.
        engine.ONDecSum = [this](TLLPrintEngine &e, qint32, qint32 position) {
            log << QStringLiteral("dec %1").arg(position);
            if (const TestRow *r = row(e, position))
                sum -= r->value;
        };
        engine.ONSumRequired = [this](TLLPrintEngine &e, qint32) {
            log << QStringLiteral("sum");
            e.DefineValue(TOrvanPrintEngine::DefineVariable, QStringLiteral("Summe"),
                          QString::number(sum));
        };
        // Besides reporting the row count, this snapshots what the engine exposes at this point of
        // the job: the current document and object, and the folder holding the layout copy.
        engine.ONGetDataCount = [this](TLLPrintEngine &e, qint32, qint32 &count) {
            log << QStringLiteral("count");
            const auto *document = dynamic_cast<const TestDaten *>(e.CurrentDaten());
            count = document ? static_cast<qint32>(document->rows.size()) : 0;
            documentSeen = e.CurrentDaten();
            seenClone = document && document->isClone;
            objectSeen = e.CurrentObject();
            // LayoutFileName points into the run's private folder; the test records that folder,
            // its permissions and its files sorted by name.
            const QFileInfo layout(e.LayoutFileName());
            folderDuringJob = layout.absolutePath();
            folderPermissions = QFileInfo(folderDuringJob).permissions();
            filesDuringJob = QDir(folderDuringJob).entryList(QDir::Files, QDir::Name);
        };
        // Called per record position. labels is left unchanged when the row is missing, so the
        // engine keeps whatever value it passed in.
        engine.GetRecMultiplier = [this](TLLPrintEngine &e, qint32, qint32 position,
                                         qint32 &labels) {
            multiplierPositions.push_back(position);
            if (const TestRow *r = row(e, position))
                labels = r->labels;
        };
    }
};

// Builds the print data the catalogue hands out. Going by the cases below, Typ 1 means label, 2
// means card and anything else a list. A null optional means no stream at all, as opposed to an
// empty one.
std::unique_ptr<TPrintListData> listData(qint32 typ, std::optional<QByteArray> layout,
                                         std::optional<QByteArray> printer = std::nullopt)
{
    auto data = std::make_unique<TPrintListData>();
    data->Typ = typ;
    data->LayoutStream = std::move(layout);
    data->PrinterStream = std::move(printer);
    return data;
}

class PrintEngineTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_output.isValid());
        ASSERT_TRUE(m_temp.isValid());
        // The layout folders of the runs land in a folder of this test alone,
        // so that the test sees everything they leave behind.
        m_oldTmpdir = qgetenv("TMPDIR");
        // Remembers whether TMPDIR was set at all, so TearDown can unset it instead of leaving an
        // empty value.
        m_hadTmpdir = qEnvironmentVariableIsSet("TMPDIR");
        qputenv("TMPDIR", QFile::encodeName(m_temp.path()));
        // The counters are static, so each test must start them from zero itself.
        TestDaten::destroyed = 0;
        CountedObject::destroyed = 0;

        m_engine.setLocale(ExpressionLocale::german());
        // Each job the engine opens records its number and writes to job-N.pdf, so copies that
        // become separate jobs leave separate files.
        m_engine.setOutputFactory(
            [this](const PrinterSettings &, int job, QString *) -> std::unique_ptr<ReportOutput> {
                m_jobs.push_back(job);
                return std::make_unique<PdfOutput>(pdfFile(job));
            });
        m_driver.wire(m_engine);
    }

    void TearDown() override
    {
        if (m_hadTmpdir)
            qputenv("TMPDIR", m_oldTmpdir);
        else
            qunsetenv("TMPDIR");
    }

    QString pdfFile(int job) const
    {
        return m_output.filePath(QStringLiteral("job-%1.pdf").arg(job));
    }

    // The catalogue: every list id has the given print data, handed out once.
    void serve(std::unique_ptr<TPrintListData> data)
    {
        // The unique_ptr sits in a shared_ptr so that the copyable callback can hold it. The first
        // call moves the data out, and every later call returns an empty pointer.
        auto shared = std::make_shared<std::unique_ptr<TPrintListData>>(std::move(data));
        m_engine.SetPrintDataCallback([this, shared](qint32 listId) -> std::unique_ptr<TPrintData> {
            m_listIds.push_back(listId);
            return std::move(*shared);
        });
    }

    // Lists everything left in the redirected TMPDIR, hidden and system entries included; tests
    // expect it to be empty after each run.
    QStringList tempLeftovers() const
    {
        return QDir(m_temp.path())
            .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    }

    // Holds the PDFs apart from m_temp, so the output does not count as leftovers.
    QTemporaryDir m_output;
    QTemporaryDir m_temp;
    QByteArray m_oldTmpdir;
    bool m_hadTmpdir = false;
    TLLPrintEngine m_engine;
    Driver m_driver;
    std::vector<int> m_jobs;
    std::vector<qint32> m_listIds;
};

// ---------------------------------------------------------------------------
// Lists

TEST_F(PrintEngineTest, RecordThatDoesNotFitIsTakenBackAndPrintedOnTheNextPage)
{
    // A, C and D fill the first page; B is filtered out; E moves on.
    const TestDaten document({{QStringLiteral("Zeile A"), 1},
                              {QStringLiteral("Zeile B"), 0},
                              {QStringLiteral("Zeile C"), 2},
                              {QStringLiteral("Zeile D"), 3},
                              {QStringLiteral("Zeile E"), 4}});
    serve(listData(0, fixture(QStringLiteral("list.xml"))));

    // 7 is the list id the catalogue callback receives, as m_listIds confirms below.
    ASSERT_TRUE(m_engine.Print(nullptr, 1, document, 7, 3)) << m_engine.lastError().toStdString();

    // B gets a field event but no inc, because the layout filters it out. So the total is 1 + 2 +
    // 3 + 4 = 10, even though E is incremented twice: its first inc is taken back by "dec 4".
    const QStringList expected{// Everything defined once before the start.
                               "init", "defvar 0", "var 0", "field 0", "inc 0", "sum", "count",
                               // The record loop; its sums start from nothing.
                               "init", "sum", "field 0", "inc 0", "sum", "field 1", "field 2", "inc 2",
                               "sum", "field 3", "inc 3", "sum", "field 4", "inc 4", "sum",
                               // E did not fit: its sums go back, the page breaks, E comes again.
                               "dec 4", "sum", "field 4", "inc 4", "sum"};
    EXPECT_EQ(m_driver.log, expected);

    ASSERT_EQ(m_jobs, std::vector<int>{1});
    const QString pdf = pdfFile(1);
    // E starts a second page after A, C and D filled the first.
    ASSERT_EQ(pdfPages(pdf), 2);
    const QString first = pdfText(pdf, 1);
    const QString second = pdfText(pdf, 2);
    EXPECT_TRUE(first.contains(u"Kopf Liste"));
    for (const char *text : {"Zeile A", "Zeile C", "Zeile D"})
        EXPECT_TRUE(first.contains(QLatin1String(text))) << text;
    EXPECT_FALSE(first.contains(u"Zeile E"));
    EXPECT_TRUE(second.contains(u"Zeile E"));
    EXPECT_FALSE(QString(first + second).contains(u"Zeile B"));
    // Counted once, although E was added twice.
    EXPECT_TRUE(second.contains(u"Summe 10")) << second.toStdString();
    // The catalogue is asked once, with the list id given to Print.
    EXPECT_EQ(m_listIds, std::vector<qint32>{7});
    EXPECT_TRUE(tempLeftovers().isEmpty()) << tempLeftovers().join(u' ').toStdString();
}

TEST_F(PrintEngineTest, ListCopiesAreWholeJobsEachFromAFreshStart)
{
    const TestDaten document({{QStringLiteral("Zeile A"), 1}, {QStringLiteral("Zeile C"), 2}});
    serve(listData(0, fixture(QStringLiteral("list.xml"))));

    // Three copies of a list make jobs 1, 2 and 3, each with its own count and sums. Every file
    // shows Summe 3, which is 1 + 2, not a total carried over from earlier copies.
    ASSERT_TRUE(m_engine.Print(nullptr, 3, document, 1, 3)) << m_engine.lastError().toStdString();

    EXPECT_EQ(m_jobs, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(m_driver.log.count(QStringLiteral("count")), 3);
    for (int job = 1; job <= 3; ++job) {
        const QString text = pdfText(pdfFile(job));
        EXPECT_TRUE(text.contains(u"Zeile A") && text.contains(u"Zeile C")) << job;
        // The sums start again with every copy.
        EXPECT_TRUE(text.contains(u"Summe 3")) << job << text.toStdString();
    }
    EXPECT_TRUE(tempLeftovers().isEmpty());
}

TEST_F(PrintEngineTest, DocumentWithoutRecordsStillPrintsHeaderAndFooter)
{
    const TestDaten document;
    serve(listData(0, fixture(QStringLiteral("list.xml"))));

    ASSERT_TRUE(m_engine.Print(nullptr, 1, document, 1, 3)) << m_engine.lastError().toStdString();

    // After count come only init and sum: no field event runs for an empty document, yet the page
    // still has its header and Summe 0.
    EXPECT_EQ(m_driver.log.mid(m_driver.log.indexOf(QStringLiteral("count"))),
              (QStringList{"count", "init", "sum"}));
    ASSERT_EQ(pdfPages(pdfFile(1)), 1);
    const QString text = pdfText(pdfFile(1));
    EXPECT_TRUE(text.contains(u"Kopf Liste"));
    EXPECT_TRUE(text.contains(u"Summe 0"));
}

// ---------------------------------------------------------------------------
// Labels

TEST_F(PrintEngineTest, LabelCopiesRepeatEveryLabelWithinOneJob)
{
    TestDaten document({{QStringLiteral("Etikett A"), 0, 1},
                        {QStringLiteral("Etikett B"), 0, 2},
                        {QStringLiteral("Etikett C"), 0, 1}});
    serve(listData(1, fixture(QStringLiteral("label.xml"))));

    // 3 + 6 + 3 labels: exactly one sheet of twelve.
    ASSERT_TRUE(m_engine.Print(nullptr, 3, document, 1, 3)) << m_engine.lastError().toStdString();

    EXPECT_EQ(m_jobs, std::vector<int>{1});
    // The multiplier is asked once per row, not once per printed label or per copy.
    EXPECT_EQ(m_driver.multiplierPositions, (std::vector<qint32>{0, 1, 2}));
    ASSERT_EQ(pdfPages(pdfFile(1)), 1);
    const QString text = pdfText(pdfFile(1));
    // A and C appear once per copy, 3 times; B appears 2 labels x 3 copies = 6 times.
    EXPECT_EQ(text.count(u"Etikett A"), 3) << text.toStdString();
    EXPECT_EQ(text.count(u"Etikett B"), 6);
    EXPECT_EQ(text.count(u"Etikett C"), 3);
    // Variables are requested for the last row too.
    EXPECT_TRUE(m_driver.log.contains(QStringLiteral("var 2")));
    EXPECT_TRUE(tempLeftovers().isEmpty());
}

// ---------------------------------------------------------------------------
// The files of a run

struct FilesCase
{
    const char *name;
    qint32 typ;
    const char *layout;
    std::optional<QByteArray> printer;
    QStringList files; // in the private folder while the job runs
    // Expected PDF page size in millimetres. Without a printer stream this is the layout's own
    // paper, 80 x 60 for list.xml.
    QSizeF pageMm;
};

class PrintEngineFilesTest : public PrintEngineTest, public ::testing::WithParamInterface<FilesCase>
{};

TEST_P(PrintEngineFilesTest, LayoutAndPrinterFilesOfTheKind)
{
    const FilesCase &c = GetParam();
    const TestDaten document({{QStringLiteral("Zeile A"), 1}});
    serve(listData(c.typ, fixture(QLatin1String(c.layout)), c.printer));

    ASSERT_TRUE(m_engine.Print(nullptr, 1, document, 1, 3)) << m_engine.lastError().toStdString();

    // Lists without printer settings get layout.lst alone; with settings a second file joins, such
    // as layout.lbp next to layout.lbl.
    EXPECT_EQ(m_driver.filesDuringJob, c.files);
    // The private folder grants access to its owner only, with read, write and execute set and
    // nothing for group or others.
    EXPECT_EQ(m_driver.folderPermissions, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                              QFile::ReadUser | QFile::WriteUser | QFile::ExeUser);
    // The engine creates its own subfolder rather than writing straight into TMPDIR.
    EXPECT_NE(QDir::cleanPath(m_driver.folderDuringJob), QDir::cleanPath(m_temp.path()));
    const QSizeF page = pdfPageSizeMm(pdfFile(1));
    EXPECT_NEAR(page.width(), c.pageMm.width(), 0.5);
    EXPECT_NEAR(page.height(), c.pageMm.height(), 0.5);
    // After the run the engine no longer reports a layout path.
    EXPECT_TRUE(m_engine.LayoutFileName().isEmpty());
    EXPECT_TRUE(tempLeftovers().isEmpty()) << tempLeftovers().join(u' ').toStdString();
}

// The extensions follow the kind: lst and lsp for lists, lbl and lbp for labels, crd and crp for
// cards.
INSTANTIATE_TEST_SUITE_P(
    Kinds, PrintEngineFilesTest,
    ::testing::Values(
        // Without a printer file the layout's own paper applies.
        FilesCase{
            "ListWithoutPrinterStream", 0, "list.xml", std::nullopt, {"layout.lst"}, {80, 60}},
        FilesCase{"EmptyPrinterStreamWritesNoFile",
                  0,
                  "list.xml",
                  QByteArray(),
                  {"layout.lst"},
                  {80, 60}},
        // Any Typ but 1 and 2 is a list.
        FilesCase{"OtherTypPrintsAsList",
                  7,
                  "list.xml",
                  printerSettingsWithPaper(100, 50),
                  {"layout.lsp", "layout.lst"},
                  {100, 50}},
        FilesCase{
            "NegativeTypPrintsAsList", -1, "list.xml", std::nullopt, {"layout.lst"}, {80, 60}},
        FilesCase{"Label",
                  1,
                  "label.xml",
                  printerSettingsWithPaper(150, 100),
                  {"layout.lbl", "layout.lbp"},
                  {150, 100}},
        FilesCase{"Card",
                  2,
                  "card.xml",
                  printerSettingsWithPaper(100, 60),
                  {"layout.crd", "layout.crp"},
                  {100, 60}}),
    [](const ::testing::TestParamInfo<FilesCase> &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Failures

struct FailureCase
{
    const char *name;
    qint32 typ;
    std::optional<QByteArray> layout;
};

class PrintEngineFailureTest : public PrintEngineTest,
                               public ::testing::WithParamInterface<FailureCase>
{};

TEST_P(PrintEngineFailureTest, FailsWithTheJobsReasonAndLeavesNothingBehind)
{
    const FailureCase &c = GetParam();
    const TestDaten document({{QStringLiteral("Zeile A"), 1}});
    // Every case has the same printer settings; only Typ and layout differ.
    serve(listData(c.typ, c.layout, printerSettingsWithPaper(150, 100)));

    // Three copies are asked for, but the first failure ends the run, so no job-2.pdf may appear.
    EXPECT_FALSE(m_engine.Print(nullptr, 3, document, 1, 3));

    EXPECT_FALSE(m_engine.lastError().isEmpty());
    // The reason names the queued layout, not the engine's passing copy.
    EXPECT_FALSE(m_engine.lastError().contains(m_temp.path())) << m_engine.lastError().toStdString();
    // Nothing after a failed start, and no further copies.
    EXPECT_FALSE(m_driver.log.contains(QStringLiteral("count")));
    EXPECT_FALSE(QFileInfo::exists(pdfFile(2)));
    EXPECT_TRUE(tempLeftovers().isEmpty()) << tempLeftovers().join(u' ').toStdString();
    // Only the engine's clone has been destroyed; the test's own document is still alive here.
    EXPECT_EQ(TestDaten::destroyed, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, PrintEngineFailureTest,
    ::testing::Values(FailureCase{"NoLayoutStream", 0, std::nullopt},
                      FailureCase{"NotALayout", 0, QByteArray("<layout version=\"1\"><oops/>")},
                      // The Typ decides the project, and the layout is none of that kind.
                      FailureCase{"ListLayoutAsLabel", 1, fixture(QStringLiteral("list.xml"))},
                      FailureCase{"LabelLayoutAsList", 0, fixture(QStringLiteral("label.xml"))}),
    [](const ::testing::TestParamInfo<FailureCase> &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// The document and its clone

TEST_F(PrintEngineTest, PrintsOnAFreedCloneAndNeverFreesTheDocument)
{
    // Held by the test, so its state after Print can be checked.
    auto document = std::make_unique<TestDaten>();
    document->rows = {{QStringLiteral("Zeile A"), 1}};
    serve(listData(0, fixture(QStringLiteral("list.xml"))));

    ASSERT_TRUE(m_engine.Print(nullptr, 1, *document, 1, 3));

    // The handlers saw a clone rather than the caller's document. That clone is the one destroyed
    // instance, and CurrentDaten is back to null after the run.
    EXPECT_TRUE(m_driver.seenClone);
    EXPECT_NE(m_driver.documentSeen, document.get());
    EXPECT_EQ(TestDaten::destroyed, 1);
    EXPECT_FALSE(document->isClone);
    EXPECT_EQ(m_engine.CurrentDaten(), nullptr);
    // Still the caller's, and still whole.
    EXPECT_EQ(document->rows.size(), 1u);
}

TEST_F(PrintEngineTest, CloneIsFreedWhenTheCatalogueHasNoPrintData)
{
    const TestDaten document({{QStringLiteral("Zeile A"), 1}});

    // Both runs clone the document before finding no print data: the first has no callback
    // installed, the second gets a null pointer back. Each clone is freed, which makes two
    // destructions, and neither run fires an event or opens a job.
    EXPECT_FALSE(m_engine.Print(nullptr, 1, document, 1, 3)); // no callback at all
    m_engine.SetPrintDataCallback([](qint32) { return std::unique_ptr<TPrintData>(); });
    EXPECT_FALSE(m_engine.Print(nullptr, 1, document, 1, 3));

    EXPECT_EQ(TestDaten::destroyed, 2);
    EXPECT_TRUE(m_driver.log.isEmpty());
    EXPECT_TRUE(m_jobs.empty());
}

TEST_F(PrintEngineTest, OtherObjectsArePrintedAsTheyAreAndKept)
{
    CountedObject object;
    serve(listData(0, fixture(QStringLiteral("list.xml"))));

    // A non-document pointer becomes CurrentObject while CurrentDaten stays null, and the engine
    // never destroys it.
    ASSERT_TRUE(m_engine.Print(nullptr, 1, &object, 1, 3)) << m_engine.lastError().toStdString();

    EXPECT_EQ(m_driver.objectSeen, &object);
    EXPECT_EQ(m_driver.documentSeen, nullptr);
    EXPECT_EQ(CountedObject::destroyed, 0);
    EXPECT_EQ(m_engine.CurrentObject(), nullptr);
}

// ---------------------------------------------------------------------------
// User-drawn objects

TEST_F(PrintEngineTest, UserDrawnObjectsAreDrawnByTheHandler)
{
    // Filled by CapturingImageOutput when the job closes.
    std::vector<QImage> pages;
    m_engine.setOutputFactory([&](const PrinterSettings &, int, QString *) {
        // 254 dpi is 10 pixels per mm, since an inch is 25.4 mm; the expected 200 x 100 pixel
        // rectangle is therefore 20 x 10 mm.
        return std::make_unique<CapturingImageOutput>(254, &pages); // 10 pixels per mm
    });
    // Replaces the driver's handler, so only the picture variable Foto is defined, with the value
    // 42.
    m_engine.ONVarDataRequired = [](TLLPrintEngine &e, qint32, qint32) {
        e.DefinePictureValues(TOrvanPrintEngine::DefineVariable, QStringLiteral("Foto"), 42);
    };
    std::vector<TDrawUserObjectRec> calls;
    // The test expects kind 3 here. The handler paints the given rectangle black through the
    // page's painter.
    m_engine.SetONDrawUserObject([&](TLLPrintEngine &, qint32 kind, TDrawUserObjectRec &rec) {
        EXPECT_EQ(kind, 3);
        calls.push_back(rec);
        ASSERT_NE(rec.DC, nullptr);
        rec.DC->fillRect(rec.Left, rec.Top, rec.Right - rec.Left, rec.Bottom - rec.Top, Qt::black);
    });
    const TestDaten document({{QStringLiteral("Zeile A"), 1}});
    serve(listData(0, fixture(QStringLiteral("user-drawn.xml"))));

    ASSERT_TRUE(m_engine.Print(nullptr, 1, document, 1, 3)) << m_engine.lastError().toStdString();

    ASSERT_EQ(calls.size(), 1u);
    // Foto.Thumb is one of the three names DefinePictureValues defines, and Contents carries the
    // value as text.
    EXPECT_EQ(calls[0].VarName, QStringLiteral("Foto.Thumb"));
    EXPECT_EQ(calls[0].Contents, QStringLiteral("42"));
    EXPECT_NEAR(calls[0].Right - calls[0].Left, 200, 2);
    EXPECT_NEAR(calls[0].Bottom - calls[0].Top, 100, 2);
    ASSERT_EQ(pages.size(), 1u);
    // (200,150) lies inside the filled rectangle and (50,50) outside it, on the white page.
    EXPECT_EQ(pages[0].pixelColor(200, 150), QColor(Qt::black)); // inside the picture
    EXPECT_EQ(pages[0].pixelColor(50, 50), QColor(Qt::white));

    // Without a handler the engine is not asked again.
    m_engine.SetONDrawUserObject({});
    // Served again, because the first callback has already given its data away.
    serve(listData(0, fixture(QStringLiteral("user-drawn.xml"))));
    ASSERT_TRUE(m_engine.Print(nullptr, 1, document, 1, 3)) << m_engine.lastError().toStdString();
    EXPECT_EQ(calls.size(), 1u);
}

// ---------------------------------------------------------------------------
// Definitions and text forms

// Keeps what would go to the report engine.
class RecordingEngine : public TOrvanPrintEngine
{
public:
    QStringList defined;

protected:
    // Records kind, name, type in hex and text, and returns 0, so the Define calls' return values
    // can be checked.
    int DoDefine(bool field, const QString &name, quint32 type, const QString &text) override
    {
        defined << QStringLiteral("%1 %2 %3 %4")
                       .arg(field ? u"field" : u"var", name, QString::number(type, 16), text);
        return 0;
    }
};

TEST(PrintEngineDefinitions, KindsNamesAndTypes)
{
    RecordingEngine engine;
    // Kinds 2 and -1 define nothing yet return 0. Only 0 (var) and 1 (field) reach DoDefine, as
    // the expected list shows.
    EXPECT_EQ(engine.DefineValue(2, QStringLiteral("Nie"), QStringLiteral("x")), 0);
    EXPECT_EQ(engine.DefineBoolean(-1, QStringLiteral("Nie"), true), 0);
    engine.DefineValue(1, QStringLiteral("Text"), QStringLiteral("a"));
    engine.DefineBoolean(0, QStringLiteral("Ja"), true);
    engine.DefineBoolean(1, QStringLiteral("Nein"), false);
    // One picture call defines three names, Thumb, CustomThumb and FullPict, after the given
    // prefix. A trailing dot is not doubled, and an empty prefix gives the bare names.
    engine.DefinePictureValues(0, QStringLiteral("Bild"), 7);
    engine.DefinePictureValues(1, QStringLiteral("Bild."), 8);
    engine.DefinePictureValues(0, QString(), 9);

    EXPECT_EQ(engine.defined, (QStringList{
                                  "field Text 0 a",
                                  "var Ja 2000000 1",
                                  "field Nein 2000000 0",
                                  "var Bild.Thumb 20000002 7",
                                  "var Bild.CustomThumb 20000002 7",
                                  "var Bild.FullPict 20000002 7",
                                  "field Bild.Thumb 20000002 8",
                                  "field Bild.CustomThumb 20000002 8",
                                  "field Bild.FullPict 20000002 8",
                                  "var Thumb 20000002 9",
                                  "var CustomThumb 20000002 9",
                                  "var FullPict 20000002 9",
                              }));
}

TEST(PrintEngineFormatters, DateText)
{
    const FormatSettings german = FormatSettings::german();
    const TDateTime christmasEvening = *EncodeDateTime(2026, 12, 24, 18, 5, 9);
    struct Case
    {
        const char *format;
        TDateTime value;
        const char *expected;
    };
    // Case does not matter, single letters drop leading zeros, "/" becomes the locale's date
    // separator, quoted text in single or double quotes passes through, and ddddd and t give the
    // short date and time.
    const Case cases[] = {
        {"dd.mm.yyyy", christmasEvening, "24.12.2026"},
        {"hh:nn", christmasEvening, "18:05"},
        // After an hour "mm" is the minute, elsewhere the month.
        {"hh:mm mm", christmasEvening, "18:05 12"},
        {"d/m/yy", christmasEvening, "24.12.26"},
        {"DD.MM.YYYY HH:NN:SS", christmasEvening, "24.12.2026 18:05:09"},
        {"'am' d. \"Tag\"", christmasEvening, "am 24. Tag"},
        {"\"It's\" yyyy", christmasEvening, "It's 2026"},
        {"ddddd t", christmasEvening, "24.12.2026 18:05"},
        {"dd.mm.yyyy", *EncodeDateTime(1999, 1, 2, 0, 0), "02.01.1999"},
        // Nothing up to the zero of the date-time scale.
        {"dd.mm.yyyy", 0, ""},
        {"dd.mm.yyyy", -3.5, ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(TOrvanPrintEngine::DateText(QLatin1String(c.format), c.value, german),
                  QLatin1String(c.expected))
            << c.format;
    // With a day half the hour counts to 12; its text is the system's.
    EXPECT_TRUE(TOrvanPrintEngine::DateText(QStringLiteral("h:nn am/pm"), christmasEvening, german)
                    .startsWith(u"6:05 "));
    // nn becomes Qt's mm and hh becomes HH, and literals, the colon included, are put in single
    // quotes.
    EXPECT_EQ(DateFormatToQt(u"hh:nn 'Uhr'", german), QStringLiteral("HH':'mm' Uhr'"));
}

TEST(PrintEngineFormatters, Amounts)
{
    const FormatSettings german = FormatSettings::german();
    // fromUnits counts in ten-thousandths, so 123450 is 12.3450. Two places round it to 12,35; the
    // first flag keeps four places, giving 12,5000 for 125000.
    const auto money = [](qint64 units) { return Money::fromUnits(units); };
    EXPECT_EQ(TOrvanPrintEngine::AmountText(false, "-", false, money(123450), german), "12,35");
    EXPECT_EQ(TOrvanPrintEngine::AmountText(false, "-", false, money(-123450), german), "-12,35");
    EXPECT_EQ(TOrvanPrintEngine::AmountText(true, "-", false, money(125000), german), "12,5000");
    // A zero amount prints the given empty text instead, here "frei".
    EXPECT_EQ(TOrvanPrintEngine::AmountText(false, "frei", false, money(0), german), "frei");
    // The third flag gives the literal mask x.xx, or x.xxxx when four places are asked for.
    EXPECT_EQ(TOrvanPrintEngine::AmountText(false, "", true, money(30000), german), "x.xx");
    EXPECT_EQ(TOrvanPrintEngine::AmountText(true, "", true, money(30000), german), "x.xxxx");
    // Rounds to nothing, and a receipt never shows "-0,00".
    EXPECT_EQ(TOrvanPrintEngine::AmountText(false, "", false, money(-40), german), "0,00");
    // The smallest qint64, -922337203685477.5808, still formats, rounded to two places.
    EXPECT_EQ(TOrvanPrintEngine::AmountText(false, "", false, money(INT64_MIN), german),
              "-922337203685477,58");
    // The long double overload rounds the same way; -0.001 also prints as 0,00.
    EXPECT_EQ(TOrvanPrintEngine::AmountText(false, "", false, 2.5L, german), "2,50");
    EXPECT_EQ(TOrvanPrintEngine::AmountText(false, "", false, -0.001L, german), "0,00");
    EXPECT_EQ(TOrvanPrintEngine::Amount4Text("-", money(0), german), "-");
    EXPECT_EQ(TOrvanPrintEngine::Amount4Text("-", money(10000), german), "1,0000");
    // English settings use a point as the decimal separator: 12345 units become 1.23.
    EXPECT_EQ(
        TOrvanPrintEngine::AmountText(false, "", false, money(12345), FormatSettings::english()),
        "1.23");
    // FloatText shows its empty text for zero and otherwise drops trailing zeros, so 1.5 prints as
    // 1,5.
    EXPECT_EQ(TOrvanPrintEngine::FloatText("leer", 0, german), "leer");
    EXPECT_EQ(TOrvanPrintEngine::FloatText("leer", 1.5L, german), "1,5");
    // With the flag set, zero gives an empty text and -5 is framed as *-5*; without it, 123 prints
    // plainly.
    EXPECT_EQ(TOrvanPrintEngine::NumberText(0, true), "");
    EXPECT_EQ(TOrvanPrintEngine::NumberText(123, false), "123");
    EXPECT_EQ(TOrvanPrintEngine::NumberText(-5, true), "*-5*");
}

} // namespace
