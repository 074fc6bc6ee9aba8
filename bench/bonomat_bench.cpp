// The print server end to end, in one process: the controller, its polling
// thread and the database, printing 40-line receipts with the ready 80 mm
// layout into a PDF folder.
//
//   throughput  N receipts queued, then the server started: time until the
//               last row is deleted, receipts per second
//   wake        200 single receipts, each queued and announced through the
//               wake endpoint (or NOTIFY): time from the insert to the
//               hand-over to the thread, median and 99th percentile
//   memory      resident size after the N receipts and after the 200 more
//               single ones: it must not keep growing
//   idle        CPU time the process uses over a quiet interval with the
//               server waiting
//
// On SQLite always; on PostgreSQL when ORVAN_TEST_PG_HOST/PORT/USER/PASSWORD
// name a server (./run bench starts one).
//
//   orvan_bonomat_bench [N] [idle seconds]    (defaults 1000 and 10)

#include "bonomat_controller.h"
#include "bonomat_helper.h"
#include "bonomat_service.h"
#include "bonomat_station.h"
#include "bonomat_wake.h"
#include "db_settings.h"
#include "orvandb.h"
#include "print_bench_order.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

using namespace orvan;

namespace {

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

double residentMb()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toDouble() * double(::sysconf(_SC_PAGESIZE)) / (1024 * 1024)
                             : 0;
}

double cpuSeconds()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

bool waitUntil(const std::function<bool()> &condition, int limitMs = 600000)
{
    QElapsedTimer clock;
    clock.start();
    // processEvents() with a time limit never sleeps: the bench would spin on
    // one of the cores that the server needs. The tick bounds each wait.
    QTimer tick;
    tick.start(50);
    while (!condition()) {
        if (clock.elapsed() > limitMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

struct Figures
{
    QString engine;
    int jobs = 0;
    double seconds = 0;
    double medianMs = 0;
    double p99Ms = 0;
    double idleCpuMs = 0;
    // Resident memory after the throughput run and again after the single
    // jobs: the caches of the print path must stay bounded.
    double rssAfterRunMb = 0;
    double rssAfterSinglesMb = 0;
    // The print steps themselves (fetch, print, delete), on average: the
    // rest of the time per receipt is the queue.
    double stepMs = 0;
    int idleSeconds = 0;
    bool ok = false;
};

// An empty job database of the engine: a folder, or a database of its own on
// the test server.
struct Target
{
    TDatabaseSettings settings;
    std::unique_ptr<QTemporaryDir> dir;
    QString dropName;
};

std::optional<Target> makeTarget(bool pg)
{
    Target t;
    if (!pg) {
        t.dir = std::make_unique<QTemporaryDir>();
        t.settings.DataFolder = t.dir->path();
        return t;
    }
    const QString host = qEnvironmentVariable("ORVAN_TEST_PG_HOST");
    const int port = qEnvironmentVariableIntValue("ORVAN_TEST_PG_PORT");
    if (host.isEmpty() || port <= 0)
        return std::nullopt;
    t.settings.Remote = true;
    t.settings.Server = host;
    t.settings.Port = port;
    t.settings.UserName = qEnvironmentVariable("ORVAN_TEST_PG_USER");
    t.settings.Password = qEnvironmentVariable("ORVAN_TEST_PG_PASSWORD");
    t.settings.DatabaseName = QStringLiteral("postgres");
    TOpenDatabase admin = OpenDatabase(t.settings);
    if (!admin.database->Connected())
        return std::nullopt;
    t.dropName = QStringLiteral("orvan_bonomat_bench_%1").arg(::getpid());
    TOrvanQuery q(admin.database.get());
    q.setSQL(QStringLiteral("DROP DATABASE IF EXISTS %1; CREATE DATABASE %1").arg(t.dropName));
    if (!q.ExecSQL())
        return std::nullopt;
    t.settings.DatabaseName = t.dropName;
    return t;
}

void dropTarget(Target &t)
{
    if (t.dropName.isEmpty())
        return;
    TDatabaseSettings admin = t.settings;
    admin.DatabaseName = QStringLiteral("postgres");
    TOpenDatabase db = OpenDatabase(admin);
    TOrvanQuery q(db.database.get());
    q.setSQL(QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(t.dropName));
    q.ExecSQL();
}

Figures measure(bool pg, int jobs, int idleSeconds, const QString &layoutText, const QString &daten)
{
    Figures f;
    f.engine = pg ? QStringLiteral("PostgreSQL") : QStringLiteral("SQLite");
    f.jobs = jobs;
    f.idleSeconds = idleSeconds;
    std::optional<Target> target = makeTarget(pg);
    if (!target)
        return f;
    TOpenDatabase station = OpenDatabase(target->settings);
    if (!station.database->Connected() || !CreateJobTable(station.database.get()))
        return f;

    TStationJob job;
    job.Typ = 3;
    job.Daten = daten;
    job.Layout = layoutText;
    for (int i = 0; i < jobs; ++i)
        QueueJob(station.database.get(), job, false);

    TBonomatController controller;
    // The PDFs go to a temporary folder, which no server allows by default.
    TPrinterWaitPolicy policy;
    policy.OutputFolders = {QDir::tempPath()};
    controller.SetWaitPolicy(policy);
    int done = 0;
    qint32 handed = 0;
    QElapsedTimer handedAt;
    qint64 stepMsTotal = 0;
    QObject::connect(&controller, &TBonomatController::jobDone, [&](qint32) { ++done; });
    QObject::connect(&controller, &TBonomatController::jobFinished,
                     [&](const TBonomatJobResult &r) {
                         if (done < jobs)
                             stepMsTotal += r.Milliseconds;
                     });
    QObject::connect(&controller, &TBonomatController::jobStatusChanged, [&](qint32 iid) {
        if (handed == 0) {
            handed = iid;
            handedAt.start();
        }
    });
    if (!controller.Start())
        return f;
    QElapsedTimer clock;
    clock.start();
    controller.Connect(target->settings);
    if (!waitUntil([&] { return done >= jobs; }))
        return f;
    f.seconds = double(clock.nsecsElapsed()) / 1e9;
    f.stepMs = double(stepMsTotal) / jobs;
    f.rssAfterRunMb = residentMb();

    // Wake latency: from just before the insert to the hand-over.
    std::vector<double> latencies;
    for (int i = 0; i < 200; ++i) {
        handed = 0;
        const int before = done;
        QElapsedTimer t;
        t.start();
        const qint32 iid = QueueJob(station.database.get(), job, pg);
        if (!pg)
            PulseWakeEndpoint(WakeEndpointName());
        if (!waitUntil([&] { return handed == iid; }))
            return f;
        latencies.push_back(double(t.nsecsElapsed()) / 1e6);
        if (!waitUntil([&] { return done > before; }))
            return f;
    }
    f.rssAfterSinglesMb = residentMb();
    std::sort(latencies.begin(), latencies.end());
    f.medianMs = latencies[latencies.size() / 2];
    f.p99Ms = latencies[std::min(latencies.size() - 1, latencies.size() * 99 / 100)];

    // Idle: the server waits in poll() with nothing to do.
    const double cpuBefore = cpuSeconds();
    QEventLoop quiet;
    QTimer::singleShot(idleSeconds * 1000, &quiet, &QEventLoop::quit);
    quiet.exec();
    f.idleCpuMs = (cpuSeconds() - cpuBefore) * 1000;

    controller.Stop();
    station = TOpenDatabase();
    dropTarget(*target);
    f.ok = true;
    return f;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The job log is what this measures, not what it reports.
    qputenv("QT_LOGGING_RULES", "orvan.*=false");
    KeepPrintMemory(); // as the server program does
    QGuiApplication app(argc, argv);
    const int jobs = argc > 1 ? std::max(1, QByteArray(argv[1]).toInt()) : 1000;
    const int idle = argc > 2 ? std::max(1, QByteArray(argv[2]).toInt()) : 10;

    QTemporaryDir out;
    qputenv("ORVAN_WAKE_ENDPOINT", QByteArray("orvan-bench-") + QByteArray::number(::getpid()));
    const QByteArray printer = QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                          "<printer version=\"1\" target=\"") +
                               QFile::encodeName(out.path()) + "/\"/>\n";
    const QString layoutText = BuildLayoutText(
        0, QStringLiteral("rechnung-80mm"),
        readFile(QStringLiteral(ORVAN_SOURCE_DIR "/layouts/rechnung-80mm.lst")), printer);
    const FormatSettings settings = FormatSettings::system();
    const QString daten = QString::fromUtf8(bench::makeOrder(40, false).SaveToXML(settings));

    std::printf(
        "bonomat: %d Belege zu 40 Zeilen bis zur letzten gelöschten Zeile, PDF in einen "
        "Ordner;\nWecklatenz über 200 einzelne Belege (Einfügen bis Übergabe an den Thread);\n"
        "CPU-Zeit im Leerlauf über %d s\n\n",
        jobs, idle);
    std::printf("%-11s %9s %10s %13s %12s %12s %14s %16s\n", "Datenbank", "Zeit s", "Belege/s",
                "Druckschritt", "Wecken Med.", "Wecken 99%", "Leerlauf CPU", "Speicher MB");
    for (const bool pg : {false, true}) {
        const Figures f = measure(pg, jobs, idle, layoutText, daten);
        if (!f.ok) {
            std::printf("%-11s %s\n", qPrintable(f.engine),
                        pg ? "nicht gemessen (kein PostgreSQL-Testserver)" : "fehlgeschlagen");
            continue;
        }
        std::printf("%-11s %9.2f %10.1f %10.1f ms %9.2f ms %9.2f ms %11.1f ms %7.0f -> %4.0f\n",
                    qPrintable(f.engine), f.seconds, f.jobs / f.seconds, f.stepMs, f.medianMs,
                    f.p99Ms, f.idleCpuMs, f.rssAfterRunMb, f.rssAfterSinglesMb);
    }
    return 0;
}
