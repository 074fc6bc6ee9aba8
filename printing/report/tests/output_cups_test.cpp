/*
 * Tests the CUPS output back-end end to end against a cupsd started separately for each test.
 * CupsServer writes a configuration into a temporary folder, starts cupsd in the foreground and
 * waits until it accepts connections. It then runs CUPS' administration tools and IPP Get-Jobs
 * requests against that server's port only. The Cups fixture owns one such server per test and
 * builds printer files that name it. Recorder wraps the output made by ReportOutput::create, so a
 * test can read the reported job name after the job has released its output. Each test checks the
 * bytes a LoopbackPrinter received and the job states the server reports.
 */
#include "output_cups.h"
#include "printer_settings.h"
#include "printer_test_support.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <QThread>
#include <tuple>

#include <cups/cups.h>

#include <cstring>
#include <iostream>

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

namespace orvan {

namespace {

using printertest::LoopbackPrinter;
using printertest::printReceipt;

// ---------------------------------------------------------------------------
// A CUPS scheduler of the test's own: its configuration, spool and logs in a
// temporary folder, listening on a free loopback port only, without browsing
// or a local socket, so that it neither sees nor disturbs the machine's CUPS.

QString findTool(const char *name)
{
    // Looks in PATH first and then in the sbin folders, because administration tools may not be on
    // a normal user's PATH; an empty result means the tool was not found, and start treats that as
    // cupsd not being installed.
    const QString inPath = QStandardPaths::findExecutable(QString::fromUtf8(name));
    if (!inPath.isEmpty())
        return inPath;
    return QStandardPaths::findExecutable(QString::fromUtf8(name),
                                          {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")});
}

class CupsServer
{
public:
    // Allows cupsd 10 s to stop after SIGTERM before killing it; this runs before the members are
    // destroyed, so the process has ended before its temporary folder is removed.
    ~CupsServer()
    {
        if (m_cupsd.state() != QProcess::NotRunning) {
            m_cupsd.terminate();
            if (!m_cupsd.waitForFinished(10000))
                m_cupsd.kill();
            m_cupsd.waitForFinished(5000);
        }
    }

    // Returns false and fills *why on any failure, so why must not be null; on success the server
    // is already listening on m_port.
    bool start(QString *why)
    {
        const QString cupsd = findTool("cupsd");
        if (cupsd.isEmpty() || !m_dir.isValid()) {
            *why = QStringLiteral("cupsd not found");
            return false;
        }
        // Filters and back-ends run as the user "lp" when cupsd runs as root:
        // they must reach the spool folder inside ours.
        QFile::setPermissions(m_dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                QFileDevice::ExeOwner | QFileDevice::ReadGroup |
                                                QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                                QFileDevice::ExeOther);
        // Every folder named in cups-files.conf must exist before cupsd starts, or the server
        // refuses its configuration or its logs.
        for (const char *sub : {"etc", "spool", "tmp", "cache", "state", "log"})
            QDir(m_dir.path()).mkpath(QString::fromUtf8(sub));
        // The port goes into the Listen line and into every later connection, address and -h
        // argument, so it is fixed once here.
        m_port = printertest::closedPort();
        const QString base = m_dir.path();
        // Every path in cups-files.conf lies under the temporary folder, so the spool, cache and
        // logs of the system's CUPS are not touched.
        QByteArray files =
            QStringLiteral("ServerRoot %1/etc\nRequestRoot %1/spool\nTempDir %1/tmp\n"
                           "CacheDir %1/cache\nStateDir %1/state\n"
                           "ErrorLog %1/log/error_log\nAccessLog %1/log/access_log\n"
                           "PageLog %1/log/page_log\nPrintcap %1/state/printcap\n")
                .arg(base)
                .toUtf8();
        if (::geteuid() != 0) {
            // Without root, cupsd cannot change to "lp": children run as us.
            const passwd *user = ::getpwuid(::geteuid());
            const group *grp = ::getgrgid(::getegid());
            // If either lookup fails, no User or Group line is written and cupsd keeps its own
            // choice.
            if (user && grp)
                files += QByteArray("User ") + user->pw_name + "\nGroup " + grp->gr_name + '\n';
        }
        // No authentication on the private server: lpadmin and the test's
        // cancel requests come from the same user over TCP.
        const QByteArray conf = QStringLiteral("LogLevel debug\nListen 127.0.0.1:%1\nBrowsing No\n"
                                               "DefaultAuthType None\nWebInterface No\n"
                                               "<Location />\n  Order allow,deny\n  Allow all\n"
                                               "</Location>\n<Policy default>\n  <Limit All>\n"
                                               "    Order deny,allow\n  </Limit>\n</Policy>\n")
                                    .arg(m_port)
                                    .toUtf8();
        // Both files sit in etc, the ServerRoot set above; -c and -s below point cupsd at them
        // explicitly.
        const QString confFile = m_dir.filePath(QStringLiteral("etc/cupsd.conf"));
        const QString filesFile = m_dir.filePath(QStringLiteral("etc/cups-files.conf"));
        if (!printertest::writeFile(confFile, conf) || !printertest::writeFile(filesFile, files)) {
            *why = QStringLiteral("cannot write the configuration");
            return false;
        }
        // Merging the channels lets readAll in the failure message carry cupsd's stderr as well as
        // its stdout.
        m_cupsd.setProcessChannelMode(QProcess::MergedChannels);
        // -f keeps cupsd in the foreground, so QProcess tracks the real server process and the
        // destructor can stop it.
        m_cupsd.start(cupsd, {QStringLiteral("-f"), QStringLiteral("-c"), confFile,
                              QStringLiteral("-s"), filesFile});
        if (!m_cupsd.waitForStarted(10000)) {
            *why = m_cupsd.errorString();
            return false;
        }
        // Ready when it answers on its port.
        for (int i = 0; i < 300; ++i) {
            // Up to 300 rounds with a 50 ms pause each, so at least 15 s, and longer when a
            // connect attempt waits out its 2 s timeout; if cupsd exits early, the wait stops with
            // its output and the tail of its error log.
            if (m_cupsd.state() == QProcess::NotRunning) {
                *why = QStringLiteral("cupsd ended: ") + QString::fromLocal8Bit(m_cupsd.readAll()) +
                       log();
                return false;
            }
            // A successful connection only proves the port is open; the connection is closed at
            // once and later requests open their own.
            if (http_t *http = connect()) {
                httpClose(http);
                return true;
            }
            QThread::msleep(50);
        }
        *why = QStringLiteral("cupsd does not answer on its port") + log();
        return false;
    }

    quint16 port() const { return m_port; }
    QString address() const { return QStringLiteral("127.0.0.1:%1").arg(m_port); }

    // Blocking IPv4 connection with a 2000 ms timeout; it returns null on failure, and the caller
    // must close a non-null result with httpClose.
    http_t *connect() const
    {
        return httpConnect2("127.0.0.1", m_port, nullptr, AF_INET, HTTP_ENCRYPTION_IF_REQUESTED, 1,
                            2000, nullptr);
    }

    // One of CUPS' own administration tools, against this server.
    QString admin(const char *tool, QStringList arguments) const
    {
        // Returns an empty string on success, so tests compare against QString() and see the
        // tool's output when the comparison fails.
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        // After both prepends, the argument list begins with "-h" and then host:port, ahead of the
        // tool's own arguments.
        arguments.prepend(address());
        arguments.prepend(QStringLiteral("-h"));
        p.start(findTool(tool), arguments);
        // Success needs the tool to end within 30 s with a normal exit and code 0; a tool that is
        // not found gives an empty program path, the start fails, and this branch reports it.
        if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit ||
            p.exitCode() != 0)
            return QStringLiteral("%1 %2 failed: %3")
                .arg(QString::fromUtf8(tool), arguments.join(u' '),
                     QString::fromLocal8Bit(p.readAll()));
        return {};
    }

    // A raw queue: what a job holds reaches the device unchanged. CUPS 2.4
    // still takes "-m raw" (with a warning that raw queues are deprecated);
    // a queue without any model is raw as well, for versions that refuse it.
    QString addRawQueue(const QString &name, const QString &deviceUri,
                        const QStringList &more = {}) const
    {
        const QStringList base{QStringLiteral("-p"), name, QStringLiteral("-E"),
                               QStringLiteral("-v"), deviceUri};
        // An empty result from the first try means the queue exists; otherwise the queue is added
        // again without a model, and only the second attempt's message is returned.
        if (admin("lpadmin", base + QStringList{QStringLiteral("-m"), QStringLiteral("raw")} + more)
                .isEmpty())
            return {};
        return admin("lpadmin", base + more);
    }

    // Every job of a queue with its state, as the server reports them.
    // A failed request is a test failure (an empty list would prove nothing).
    struct JobInfo
    {
        // Zero means no job-id attribute was seen; jobs only ever keeps records whose id is above
        // zero.
        int id = 0;
        // Holds the raw IPP job-state value, which the tests compare with the IPP_JSTATE_
        // constants.
        int state = 0;
    };
    // Opens its own connection for each call and closes it at the end; the returned records are in
    // the order the server lists the jobs.
    std::vector<JobInfo> jobs(const QString &queue) const
    {
        std::vector<JobInfo> out;
        http_t *http = connect();
        if (!http) {
            ADD_FAILURE() << "no connection to the private cupsd";
            return out;
        }
        char uri[HTTP_MAX_URI];
        // The URI only names the queue; the request itself travels over the connection to the
        // private port.
        httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", 0,
                         "/printers/%s", queue.toUtf8().constData());
        ipp_t *request = ippNewRequest(IPP_OP_GET_JOBS);
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
        // "all" includes completed, cancelled and aborted jobs as well as pending ones, which the
        // tests need to see final states.
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "which-jobs", nullptr, "all");
        static const char *const wanted[] = {"job-id", "job-state"};
        ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 2,
                      nullptr, wanted);
        // Status codes above the end of IPP's successful range count as failures; a failure still
        // continues into the loop, which then collects whatever the response holds.
        ipp_t *response = cupsDoRequest(http, request, "/");
        if (!response || cupsLastError() > IPP_STATUS_OK_EVENTS_COMPLETE)
            ADD_FAILURE() << "Get-Jobs " << queue.toStdString() << ": " << cupsLastErrorString();
        JobInfo job;
        for (ipp_attribute_t *a = ippFirstAttribute(response); a; a = ippNextAttribute(response)) {
            const char *name = ippGetName(a);
            // In CUPS' attribute list, groups are divided by an attribute with no name. The first
            // group holds the operation attributes, which have no job-id, so nothing is pushed for
            // it. For groups [operation][job 3][job 4], job 3 is pushed at the divider before job
            // 4, and job 4 after the loop.
            if (!name) { // a new group: the job before is complete
                if (job.id > 0)
                    out.push_back(job);
                job = {};
            } else if (std::strcmp(name, "job-id") == 0) {
                job.id = ippGetInteger(a, 0);
            } else if (std::strcmp(name, "job-state") == 0) {
                job.state = ippGetInteger(a, 0);
            }
        }
        // The last job group has no divider after it, so it is collected here.
        if (job.id > 0)
            out.push_back(job);
        ippDelete(response);
        httpClose(http);
        return out;
    }

    // Keeps only the last 6000 bytes of error_log, so failure messages stay readable; it returns
    // an empty string when the log does not exist yet.
    QString log() const
    {
        QFile f(m_dir.filePath(QStringLiteral("log/error_log")));
        if (!f.open(QIODevice::ReadOnly))
            return {};
        const QByteArray all = f.readAll();
        return u"\n--- error_log (end) ---\n" + QString::fromUtf8(all.right(6000));
    }

private:
    // Holds the configuration, spool, cache and logs; it is removed when the server is destroyed.
    QTemporaryDir m_dir;
    QProcess m_cupsd;
    quint16 m_port = 0;
};

// Each test gets a server of its own: queues, the default destination and
// job numbers of one test must not meet another's.
class Cups : public ::testing::Test
{
protected:
    // A server is assigned only after a successful start. Both FAIL and GTEST_SKIP end SetUp, and
    // googletest then skips the test body, so every body that runs has a server.
    void SetUp() override
    {
        auto started = std::make_unique<CupsServer>();
        QString why;
        if (started->start(&why)) {
            server = std::move(started);
            return;
        }
        // `./run test` sets ORVAN_REQUIRE_PRINTER=1: there a missing cupsd is
        // a failure, not a reason to skip. An installed one that does not
        // start is always a failure.
        if (qEnvironmentVariableIntValue("ORVAN_REQUIRE_PRINTER") == 1 ||
            !findTool("cupsd").isEmpty())
            FAIL() << "private cupsd: " << why.toStdString();
        GTEST_SKIP() << "cupsd is not installed (Debian package cups)";
    }

    // On failure, the tail of cupsd's error log goes to stderr, since the test's own messages
    // rarely explain what the server did.
    void TearDown() override
    {
        if (HasFailure() && server)
            std::cerr << server->log().toStdString() << '\n';
    }

    QByteArray printerFile(const QString &attributes) const
    {
        return QStringLiteral(R"(<printer version="1" server="%1" %2/>)")
            .arg(server->address(), attributes)
            .toUtf8();
    }

    std::unique_ptr<CupsServer> server;
};

// Passes everything to the real output and keeps what it reports at the end:
// the report job frees its output when the job ends.
class Recorder final : public ReportOutput
{
public:
    // The list pointed to by written must outlive the Recorder; it is only filled in close, so it
    // stays as it was if the job never reaches close.
    Recorder(std::unique_ptr<ReportOutput> inner, QStringList *written)
        : m_inner(std::move(inner)), m_written(written)
    {}
    bool open(QString *error) override { return m_inner->open(error); }
    QPainter *beginPage(QSizeF mm, QString *error) override
    {
        return m_inner->beginPage(mm, error);
    }
    bool endPage(QString *error) override { return m_inner->endPage(error); }
    bool close(QString *error) override
    {
        // The inner output is closed first, so writtenFiles describes the finished output; the
        // list is copied even when close fails.
        const bool ok = m_inner->close(error);
        *m_written = m_inner->writtenFiles();
        return ok;
    }
    double dpi() const override { return m_inner->dpi(); }
    bool printerCopies(int copies) override { return m_inner->printerCopies(copies); }

private:
    std::unique_ptr<ReportOutput> m_inner;
    QStringList *m_written;
};

// Returns a factory with the same arguments as ReportOutput::create; a null result from create
// passes through unchanged, with the error create filled in.
auto recording(QStringList *written)
{
    return [written](const PrinterSettings &s, int job,
                     QString *error) -> std::unique_ptr<ReportOutput> {
        auto inner = ReportOutput::create(s, job, error);
        if (!inner)
            return nullptr;
        return std::make_unique<Recorder>(std::move(inner), written);
    };
}

// "cups:QUEUE/ID" -> ID
int jobIdOf(const QStringList &written, const QString &queue)
{
    // For example, written ["cups:bon/17"] and queue "bon" give 17; any other count of entries,
    // another queue, or text after the prefix that is not a number gives 0.
    const QString prefix = QStringLiteral("cups:%1/").arg(queue);
    if (written.size() != 1 || !written[0].startsWith(prefix))
        return 0;
    return written[0].mid(prefix.size()).toInt();
}

// Uses pdfinfo for the page count and pdftotext for the text, both on a copy in a temporary
// folder; if either tool fails, the result is 0 pages or empty text, which fails the caller's
// expectations.
QString pdfText(const QByteArray &pdf, int *pages)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("job.pdf"));
    printertest::writeFile(file, pdf);
    QProcess info;
    info.start(QStringLiteral("pdfinfo"), {file});
    info.waitForFinished(30000);
    const QRegularExpression count(QStringLiteral(R"(Pages:\s+(\d+))"));
    const auto m = count.match(QString::fromUtf8(info.readAllStandardOutput()));
    *pages = m.hasMatch() ? m.captured(1).toInt() : 0;
    QProcess text;
    text.start(QStringLiteral("pdftotext"), {file, QStringLiteral("-")});
    text.waitForFinished(30000);
    return QString::fromUtf8(text.readAllStandardOutput());
}

TEST_F(Cups, PdfReachesThePrinterOnceWithTheCopiesAndTheJobCompletes)
{
    LoopbackPrinter printer;
    ASSERT_EQ(server->addRawQueue(QStringLiteral("bon"),
                                  QStringLiteral("socket://127.0.0.1:%1").arg(printer.port())),
              QString());
    QTemporaryDir dir;
    QStringList written;
    const auto r =
        printReceipt(dir, printerFile(QStringLiteral(R"(output="cups" target="bon" copies="2")")),
                     5, recording(&written));
    ASSERT_EQ(r.start, ReportResult::Ok) << r.error.toStdString();
    ASSERT_EQ(r.end, ReportResult::Ok) << r.error.toStdString();

    // The Recorder has reported the job name the output gave CUPS, so the job can be found in the
    // server's list.
    const int id = jobIdOf(written, QStringLiteral("bon"));
    ASSERT_GT(id, 0) << written.join(u' ').toStdString();
    bool completed = false;
    // Only the job with this test's id counts; a completed job of any other id would not satisfy
    // the check.
    for (const auto &job : server->jobs(QStringLiteral("bon")))
        completed |= job.id == id && job.state == IPP_JSTATE_COMPLETED;
    EXPECT_TRUE(completed);

    // The raw queue's socket back-end sends the document once per copy, so
    // the engine must have drawn it once and left the copies to CUPS.
    const auto received = printer.connections(1);
    // Both copies arrive over a single connection, one document after the other.
    ASSERT_EQ(received.size(), 1u);
    const QByteArray &data = received[0];
    EXPECT_TRUE(data.startsWith("%PDF-")) << data.left(16).toStdString();
    EXPECT_TRUE(data.trimmed().endsWith("%%EOF"));
    // Exactly two PDF headers show that the document was sent once per copy, and that the engine
    // did not draw both copies into one document.
    EXPECT_EQ(data.count("%PDF-"), 2);
    // The search starts at 1 to skip the header at offset 0, so the result is where the second
    // copy begins.
    const qsizetype second = data.indexOf("%PDF-", 1);
    EXPECT_EQ(data.left(second), data.mid(second)); // two identical copies
    int pages = 0;
    // Only the first copy is inspected; the comparison above has shown that the second is
    // identical.
    const QString text = pdfText(data.left(second), &pages);
    EXPECT_EQ(pages, 1);
    EXPECT_TRUE(text.contains(u"Gasthaus Zur Linde")) << text.toStdString();
    EXPECT_TRUE(text.contains(u"123,40")) << text.toStdString();
}

TEST_F(Cups, RawQueueForAReceiptPrinterGetsEscPos)
{
    LoopbackPrinter printer(LoopbackPrinter::Status{false}); // CUPS never asks
    ASSERT_EQ(server->addRawQueue(QStringLiteral("kueche"),
                                  QStringLiteral("socket://127.0.0.1:%1").arg(printer.port())),
              QString());
    QTemporaryDir dir;
    QStringList written;
    const auto r = printReceipt(
        dir, printerFile(QStringLiteral(R"(output="cups" target="kueche" format="escpos")")), 5,
        recording(&written));
    ASSERT_EQ(r.end, ReportResult::Ok) << r.error.toStdString();
    // A job id above zero shows the output reported one job for the queue "kueche".
    EXPECT_GT(jobIdOf(written, QStringLiteral("kueche")), 0);
    const auto received = printer.connections(1);
    ASSERT_EQ(received.size(), 1u);
    const QByteArray &data = received[0];
    EXPECT_TRUE(data.startsWith(QByteArray("\x1b@\x1dv0\x00\x48\x00", 8)))
        << data.left(8).toHex().toStdString(); // 72 bytes a row: 72 mm at 203 dpi
    // The job ends with the cut sequence; nothing follows it, because the printer file does not
    // set a drawer.
    EXPECT_TRUE(data.endsWith(QByteArray("\x1dV\x42\x00", 4)));
}

TEST_F(Cups, AQueueThatDoesNotExistIsRefusedEvenWithADefaultPrinter)
{
    LoopbackPrinter printer;
    ASSERT_EQ(server->addRawQueue(QStringLiteral("bon"),
                                  QStringLiteral("socket://127.0.0.1:%1").arg(printer.port())),
              QString());
    // Making "bon" the server's default shows that an unknown target is refused rather than sent
    // to the default queue; the check at the end confirms that "bon" received no job.
    ASSERT_EQ(server->admin("lpadmin", {QStringLiteral("-d"), QStringLiteral("bon")}), QString());
    QTemporaryDir dir;
    const auto r =
        printReceipt(dir, printerFile(QStringLiteral(R"(output="cups" target="gibtsnicht")")), 2);
    EXPECT_EQ(r.start, ReportResult::PrinterUnavailable);
    EXPECT_EQ(r.error,
              QStringLiteral("Den Drucker \"gibtsnicht\" gibt es auf dem Druckserver %1 nicht")
                  .arg(server->address()));
    EXPECT_TRUE(server->jobs(QStringLiteral("bon")).empty());
}

TEST_F(Cups, DefaultIsTheServersDefaultDestination)
{
    QTemporaryDir dir;
    // No queue exists yet, so the server has no default destination; the same folder is reused for
    // the second print below.
    auto r = printReceipt(dir, printerFile(QStringLiteral(R"(output="default")")), 2);
    EXPECT_EQ(r.start, ReportResult::PrinterUnavailable);
    EXPECT_EQ(
        r.error,
        QStringLiteral("Der Druckserver %1 hat keinen Standarddrucker").arg(server->address()));

    LoopbackPrinter printer;
    ASSERT_EQ(server->addRawQueue(QStringLiteral("theke"),
                                  QStringLiteral("socket://127.0.0.1:%1").arg(printer.port())),
              QString());
    // Once "theke" is the default, output="default" has to send the job to that queue, as jobIdOf
    // checks.
    ASSERT_EQ(server->admin("lpadmin", {QStringLiteral("-d"), QStringLiteral("theke")}), QString());
    QStringList written;
    r = printReceipt(dir, printerFile(QStringLiteral(R"(output="default")")), 2,
                     recording(&written));
    ASSERT_EQ(r.end, ReportResult::Ok) << r.error.toStdString();
    EXPECT_GT(jobIdOf(written, QStringLiteral("theke")), 0) << written.join(u' ').toStdString();
    EXPECT_TRUE(printer.connections(1).at(0).startsWith("%PDF-"));
}

TEST_F(Cups, QueuesThatCannotTakeTheJobFailAtTheStart)
{
    LoopbackPrinter printer;
    // Both queues print to the same loopback printer, so one final check shows that neither case
    // sent any data.
    const QString uri = QStringLiteral("socket://127.0.0.1:%1").arg(printer.port());
    ASSERT_EQ(server->addRawQueue(QStringLiteral("angehalten"), uri), QString());
    ASSERT_EQ(server->admin("cupsdisable", {QStringLiteral("angehalten")}), QString());
    ASSERT_EQ(server->addRawQueue(QStringLiteral("voll"), uri), QString());
    ASSERT_EQ(server->admin("cupsreject", {QStringLiteral("voll")}), QString());
    // A port that nothing listens on, for the case where the print server itself is unreachable.
    const quint16 noServer = printertest::closedPort();

    // The printer's fault, not the job's: a print server keeps such a job.
    const std::tuple<QByteArray, QString, QString> cases[] = {
        {printerFile(QStringLiteral(R"(output="cups" target="angehalten")")),
         QStringLiteral("Der Drucker \"angehalten\" ist angehalten"),
         QStringLiteral("Drucker angehalten")},
        {printerFile(QStringLiteral(R"(output="cups" target="voll")")),
         QStringLiteral("Der Drucker \"voll\" nimmt keine Aufträge an"),
         QStringLiteral("Drucker nimmt nichts an")},
        {QStringLiteral(
             R"(<printer version="1" output="cups" target="bon" server="127.0.0.1:%1" timeout="2"/>)")
             .arg(noServer)
             .toUtf8(),
         QStringLiteral("Der Druckserver 127.0.0.1:%1 ist nicht erreichbar").arg(noServer),
         QStringLiteral("Druckserver nicht erreichbar")},
    };
    // Each case gets its own folder; the message is checked only as a prefix, because details may
    // follow it.
    for (const auto &[file, message, problem] : cases) {
        QTemporaryDir dir;
        const auto r = printReceipt(dir, file, 2);
        EXPECT_EQ(r.start, ReportResult::PrinterUnavailable) << file.toStdString();
        EXPECT_TRUE(r.error.startsWith(message))
            << r.error.toStdString() << "\n  expected " << message.toStdString();
        EXPECT_EQ(r.printerProblem, problem);
    }
    // Refusing at the start leaves no job behind, even on a queue that would have accepted one.
    EXPECT_TRUE(server->jobs(QStringLiteral("angehalten")).empty());
    EXPECT_TRUE(printer.connections(0, 0).empty());
}

TEST_F(Cups, AStoppedQueueIsProbedUntilItRunsAgain)
{
    LoopbackPrinter printer;
    const QString uri = QStringLiteral("socket://127.0.0.1:%1").arg(printer.port());
    ASSERT_EQ(server->addRawQueue(QStringLiteral("pause"), uri), QString());
    ASSERT_EQ(server->admin("cupsdisable", {QStringLiteral("pause")}), QString());
    const std::optional<PrinterSettings> s =
        PrinterSettings::load(printerFile(QStringLiteral(R"(output="cups" target="pause")")));
    ASSERT_TRUE(s);
    // The probe only asks the server about the queue, so a stopped queue reports its problem
    // without a job being created.
    PrinterProbe probe = probePrinter(*s, 2000);
    EXPECT_FALSE(probe.ready);
    EXPECT_EQ(probe.problem, QStringLiteral("Drucker angehalten"));

    ASSERT_EQ(server->admin("cupsenable", {QStringLiteral("pause")}), QString());
    probe = probePrinter(*s, 2000);
    // After cupsenable, the same settings report ready, and a real print to the queue reaches the
    // printer.
    EXPECT_TRUE(probe.ready) << probe.detail.toStdString();
    QTemporaryDir dir;
    const auto r =
        printReceipt(dir, printerFile(QStringLiteral(R"(output="cups" target="pause")")), 2);
    EXPECT_EQ(r.end, ReportResult::Ok) << r.error.toStdString();
    EXPECT_TRUE(printer.connections(1).at(0).startsWith("%PDF-"));
}

TEST_F(Cups, AJobTheServerTookStaysWithTheServerAndIsNeverCancelled)
{
    // Every case uses a port with nothing listening, so the job cannot be delivered and stays with
    // the server.
    const quint16 nobody = printertest::closedPort();
    struct Case
    {
        const char *name;
        QString uri;
        QStringList lpadmin;
    };
    // contimeout=1 makes the socket back-end give up on its second try
    // (about 5 s) instead of retrying for days.
    const QString giveUp = QStringLiteral("socket://127.0.0.1:%1/?contimeout=1").arg(nobody);
    const Case cases[] = {
        // The server's own policy decides; the log hears of the end.
        {"aborted by the server later",
         giveUp,
         {QStringLiteral("-o"), QStringLiteral("printer-error-policy=abort-job")}},
        // The default policy keeps the job to try again when the printer
        // is back: the receipt is not lost and does not come out twice.
        {"held for a later try", giveUp, {}},
        {"printer switched off", QStringLiteral("socket://127.0.0.1:%1").arg(nobody), {}},
    };
    int n = 0;
    for (const Case &c : cases) {
        // Names q1, q2 and q3, so each case has its own queue and job list on the same server.
        const QString queue = QStringLiteral("q%1").arg(++n);
        ASSERT_EQ(server->addRawQueue(queue, c.uri, c.lpadmin), QString()) << c.name;
        QTemporaryDir dir;
        const auto r = printReceipt(
            dir,
            printerFile(QStringLiteral(R"(output="cups" target="%1" timeout="60")").arg(queue)), 2);
        EXPECT_EQ(r.start, ReportResult::Ok) << c.name << ": " << r.error.toStdString();
        EXPECT_EQ(r.end, ReportResult::Ok) << c.name << ": " << r.error.toStdString();
        const auto jobs = server->jobs(queue);
        // Exactly one job per queue shows that the output neither retried nor submitted twice.
        ASSERT_EQ(jobs.size(), 1u) << c.name;
        // Any state other than cancelled or completed passes: pending, held, processing, stopped
        // or aborted.
        EXPECT_NE(jobs[0].state, IPP_JSTATE_CANCELED) << c.name;
        EXPECT_NE(jobs[0].state, IPP_JSTATE_COMPLETED) << c.name;
    }
}

} // namespace

} // namespace orvan
