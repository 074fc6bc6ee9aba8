#pragma once

// The built programs as a shop runs them: `orvan station` as the point-of-sale
// stations, `bonomat --headless` as the print server. Each test has its own
// home, runtime folder, settings and wake endpoint, so servers of parallel
// tests never meet.

#include "bonomat_test_support.h"
#include "db_test_support.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>

namespace orvan::testing {

struct RunResult
{
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// A running bonomat with everything it logged so far.
class Server
{
public:
    // program: what starts the server, when not bonomat itself (a wrapper
    // that execs it).
    Server(const QProcessEnvironment &env, const QStringList &args,
           const QString &program = QStringLiteral(BONOMAT_PROGRAM))
    {
        m_process.setProcessEnvironment(env);
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(program, args);
        m_process.waitForStarted(60000);
    }
    ~Server()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(60000);
        }
    }

    QString log()
    {
        m_log += QString::fromUtf8(m_process.readAll());
        return m_log;
    }
    // Waits until the log has a line matching the pattern.
    bool waitFor(const QString &pattern, int limitMs = 120000)
    {
        const QRegularExpression re(pattern, QRegularExpression::MultilineOption);
        QElapsedTimer clock;
        clock.start();
        while (!re.match(log()).hasMatch()) {
            if (clock.elapsed() > limitMs || m_process.state() == QProcess::NotRunning) {
                m_process.waitForReadyRead(100);
                return re.match(log()).hasMatch();
            }
            m_process.waitForReadyRead(100);
        }
        return true;
    }
    int count(const QString &pattern)
    {
        const QRegularExpression re(pattern, QRegularExpression::MultilineOption);
        int n = 0;
        for (auto it = re.globalMatch(log()); it.hasNext(); it.next())
            ++n;
        return n;
    }
    // The exit code once it has ended, -1 for a crash or no end in time.
    int finish(int limitMs = 300000)
    {
        m_process.waitForFinished(limitMs);
        log();
        return m_process.exitStatus() == QProcess::NormalExit &&
                       m_process.state() == QProcess::NotRunning
                   ? m_process.exitCode()
                   : -1;
    }
    void signal(int number) { ::kill(pid_t(m_process.processId()), number); }
    // The line of /proc/PID/<file> that starts with prefix; empty when none.
    QString procLine(const char *file, const QString &prefix) const
    {
        QFile f(QStringLiteral("/proc/%1/%2").arg(m_process.processId()).arg(QLatin1String(file)));
        if (!f.open(QIODevice::ReadOnly))
            return {};
        for (const QString &line : QString::fromUtf8(f.readAll()).split(u'\n'))
            if (line.startsWith(prefix))
                return line;
        return {};
    }
    // A line of /proc/PID/status in kB ("VmHWM": the peak of the resident
    // memory so far); -1 when the process is gone.
    qint64 memoryKb(const char *field) const
    {
        QFile status(QStringLiteral("/proc/%1/status").arg(m_process.processId()));
        if (!status.open(QIODevice::ReadOnly))
            return -1;
        const QByteArray key = QByteArray(field) + ':';
        for (const QByteArray &line : status.readAll().split('\n'))
            if (line.startsWith(key))
                return line.mid(key.size()).trimmed().split(' ').value(0).toLongLong();
        return -1;
    }
    bool running() const { return m_process.state() != QProcess::NotRunning; }

private:
    QProcess m_process;
    QString m_log;
};

class BonomatProcessTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_tmp.isValid());
        for (const char *dir : {"home", "run", "config", "settings", "out", "db"})
            QDir(m_tmp.path()).mkpath(QString::fromLatin1(dir));
        QFile::setPermissions(path(QStringLiteral("run")), QFileDevice::ReadOwner |
                                                               QFileDevice::WriteOwner |
                                                               QFileDevice::ExeOwner);
        static int serial = 0;
        m_endpoint = QStringLiteral("orvan-proc-%1-%2").arg(::getpid()).arg(++serial);
        ASSERT_TRUE(writeFile(printerFile(), pdfFolderPrinter(path(QStringLiteral("out")))));
        ASSERT_TRUE(writeFile(dataFile(), receiptData()));
        allowOutput(env(), m_tmp.path());
    }

    // Lets the server of that environment write files below the folder
    // (none of its defaults lies in a test's folder).
    void allowOutput(const QProcessEnvironment &environment, const QString &folder) const
    {
        const RunResult r =
            run(QStringLiteral(ORVAN_TOOL),
                {QStringLiteral("settings"), QStringLiteral("set"),
                 QStringLiteral("Orvan Bonomat/Drucker"), QStringLiteral("Ausgabeordner"), folder},
                environment);
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    }

    QString path(const QString &name) const { return m_tmp.filePath(name); }
    QString printerFile() const { return path(QStringLiteral("pdf.xml")); }
    QString dataFile() const { return path(QStringLiteral("rechnung.xml")); }
    QStringList pdfs() const { return pdfsIn(path(QStringLiteral("out"))); }

    QProcessEnvironment env() const
    {
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        // No desktop keyring and no display: what a service sees.
        e.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        e.remove(QStringLiteral("DISPLAY"));
        e.remove(QStringLiteral("WAYLAND_DISPLAY"));
        e.insert(QStringLiteral("HOME"), path(QStringLiteral("home")));
        e.insert(QStringLiteral("XDG_RUNTIME_DIR"), path(QStringLiteral("run")));
        e.insert(QStringLiteral("XDG_CONFIG_HOME"), path(QStringLiteral("config")));
        e.insert(QStringLiteral("XDG_DATA_HOME"), path(QStringLiteral("home")));
        e.insert(QStringLiteral("ORVAN_SETTINGS_DIR"), path(QStringLiteral("settings")));
        e.insert(QStringLiteral("ORVAN_WAKE_ENDPOINT"), m_endpoint);
        e.insert(QStringLiteral("ORVAN_LAYOUT_DIR"), sourcePath(QStringLiteral("layouts")));
        e.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // The stations of the example shop write German numbers and dates.
        e.insert(QStringLiteral("LC_ALL"), QStringLiteral("de_DE.UTF-8"));
        e.insert(QStringLiteral("ORVAN_NO_KEYRING"), QStringLiteral("1"));
        e.insert(QStringLiteral("QT_MESSAGE_PATTERN"), QStringLiteral("%{message}"));
        if (!password().isEmpty())
            e.insert(QStringLiteral("ORVAN_DB_PASSWORD"), password());
        return e;
    }
    // The password of the database server the test uses.
    virtual QString password() const
    {
        return PgServer::get().available() ? PgServer::get().password : QString();
    }

    RunResult run(const QString &program, const QStringList &args,
                  const QProcessEnvironment &environment, const QByteArray &input = {}) const
    {
        QProcess p;
        p.setProcessEnvironment(environment);
        p.start(program, args);
        p.write(input);
        p.closeWriteChannel();
        p.waitForFinished(300000);
        return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
                p.readAllStandardOutput(), p.readAllStandardError()};
    }
    RunResult orvan(const QStringList &args) const
    {
        return run(QStringLiteral(ORVAN_TOOL), args, env());
    }
    RunResult bonomat(const QStringList &args, const QByteArray &input = {}) const
    {
        return run(QStringLiteral(BONOMAT_PROGRAM), args, env(), input);
    }

    // Where the jobs are; local unless a test points it at the server.
    virtual QString location() const
    {
        return QStringLiteral("local:") + path(QStringLiteral("db"));
    }

    // init, and bonomat's stored connection.
    void prepare()
    {
        QStringList initArgs{QStringLiteral("station"), QStringLiteral("init"),
                             QStringLiteral("--database"), location()};
        if (location().startsWith(QStringLiteral("server:")))
            initArgs << QStringLiteral("--user") << PgServer::get().user;
        const RunResult init = orvan(initArgs);
        ASSERT_EQ(init.exitCode, 0) << init.err.toStdString();
        QStringList args{QStringLiteral("--database"), location()};
        if (location().startsWith(QStringLiteral("server:")))
            args << QStringLiteral("--user") << PgServer::get().user;
        const RunResult stored = bonomat(args);
        ASSERT_EQ(stored.exitCode, 0) << stored.err.toStdString();
    }

    // Queues the receipt; the job's iid, 0 on failure.
    qint32 queue(const QStringList &extra = {})
    {
        QStringList args{QStringLiteral("station"),    QStringLiteral("queue"),
                         QStringLiteral("--database"), location(),
                         QStringLiteral("--kind"),     QStringLiteral("3"),
                         QStringLiteral("--data"),     dataFile(),
                         QStringLiteral("--layout"),   receiptLayout(),
                         QStringLiteral("--printer"),  printerFile()};
        if (location().startsWith(QStringLiteral("server:")))
            args << QStringLiteral("--user") << PgServer::get().user;
        args << extra;
        // Options given twice: the later wins (--kind, --data, --layout).
        const RunResult r = orvan(args);
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        return r.exitCode == 0 ? QString::fromUtf8(r.out).trimmed().split(u'\n').last().toInt() : 0;
    }

    int rows()
    {
        QStringList args{QStringLiteral("sql"), QStringLiteral("--database"), location()};
        if (location().startsWith(QStringLiteral("server:")))
            args << QStringLiteral("--user") << PgServer::get().user;
        args << QStringLiteral("SELECT COUNT(*) FROM tblbonomatdata");
        const RunResult r = orvan(args);
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        return QString::fromUtf8(r.out).trimmed().toInt();
    }

    std::unique_ptr<Server> serve(const QStringList &args = {QStringLiteral("--headless")},
                                  const QProcessEnvironment &extra = {})
    {
        QProcessEnvironment e = env();
        for (const QString &key : extra.keys())
            e.insert(key, extra.value(key));
        return std::make_unique<Server>(e, args);
    }

    QTemporaryDir m_tmp;
    QString m_endpoint;
};

// A small receipt keeps a test about the queue, not the renderer.
inline constexpr const char *SmallReceiptLayout =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<layout version=\"1\" kind=\"list\">\n"
    "  <paper size=\"roll\" width=\"80\" printable-width=\"72\"/>\n"
    "  <report-header><text width=\"72\">{Firmendaten.Name}</text>"
    "</report-header>\n</layout>\n";

// The iids of the "Auftrag N gedruckt" lines, in log order.
inline QList<qint32> printedIids(const QString &log)
{
    QList<qint32> iids;
    static const QRegularExpression re(QStringLiteral("^Auftrag (\\d+) gedruckt"),
                                       QRegularExpression::MultilineOption);
    for (auto it = re.globalMatch(log); it.hasNext();)
        iids << it.next().captured(1).toInt();
    return iids;
}

inline QProcessEnvironment vars(std::initializer_list<std::pair<const char *, QString>> list)
{
    QProcessEnvironment e;
    for (const auto &[key, value] : list)
        e.insert(QString::fromLatin1(key), value);
    return e;
}

} // namespace orvan::testing
