// What the nightly backup of a large shop costs: a database of about 200 MB
// (a job table with large print texts and a few wide tables) backed up by
// vaultix at level 6 and copied at level 0, and in the same run the pair a
// careful administrator would script instead: `sqlite3 DB ".backup F"` and
// `zstd -6 F`. The figure to beat is that pair's time and file size.
//
// VAULTIX_BENCH_MB sets another size, VAULTIX_BENCH_ROUNDS the rounds (best
// of them counts). Everything lives in one temporary folder that goes at the
// end.

#include "backup_job.h"
#include "orvandb.h"
#include "stdtools.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <random>
#include <string>

using namespace orvan;

namespace {

using Clock = std::chrono::steady_clock;

// Reports the failure on stderr and ends the process with status 1. Because it is noreturn,
// callers need no value after it.
[[noreturn]] void die(const std::string &what)
{
    std::fprintf(stderr, "vaultix_bench: %s\n", what.c_str());
    std::exit(1);
}

// Wall time of work in seconds, from the steady clock, so changes to the system clock do not
// affect it.
double seconds(const std::function<void()> &work)
{
    const auto t0 = Clock::now();
    work();
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Binary megabytes: 209715200 bytes gives 200.0.
double megabytes(qint64 bytes)
{
    return double(bytes) / (1024.0 * 1024.0);
}

// Waits without a timeout (-1), and the child's stderr is passed through. A failure to start, a
// crash or a nonzero exit ends the benchmark with the full command line.
void run(const QString &program, const QStringList &args)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(program, args);
    if (!p.waitForFinished(-1) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        die(QString(program + QLatin1Char(' ') + args.join(QLatin1Char(' '))).toStdString() +
            " failed");
}

// Print texts as the stations write them: the same few hundred dishes,
// prices and table numbers over and over, in a different order every time.
class Receipts
{
public:
    // Appends entries until the text reaches bytes, so the result overshoots by up to one entry
    // plus the closing tag; the extra 256 reserved usually covers that. Each entry draws six
    // numbers from the generator. A bytes of 0 still yields the opening and closing tags.
    std::string text(size_t bytes)
    {
        static const char *const dishes[] = {
            "Pizza Margherita", "Käsespätzle",  "Wiener Schnitzel",  "Spaghetti Bolognese",
            "Salat Nizza",      "Apfelschorle", "Weißbier 0,5l",     "Espresso",
            "Tiramisu",         "Flammkuchen",  "Currywurst Pommes", "Grüner Tee"};
        std::string out;
        out.reserve(bytes + 256);
        out += "<Druckdaten Typ=\"3\">";
        while (out.size() < bytes) {
            const auto dish = dishes[m_rng() % std::size(dishes)];
            out += "<Pos Menge=\"" + std::to_string(1 + m_rng() % 4) + "\" Artikel=\"" + dish +
                   "\" Preis=\"" + std::to_string(m_rng() % 3000) + "," +
                   std::to_string(10 + m_rng() % 90) + "\" Tisch=\"" +
                   std::to_string(m_rng() % 60) + "\" Kellner=\"" + std::to_string(m_rng() % 12) +
                   "\" Zeit=\"" + std::to_string(m_rng() % 86400) + "\"/>\n";
        }
        out += "</Druckdaten>";
        return out;
    }
    // Draws from the same generator as text, so the order of calls decides every value that
    // follows.
    quint32 number() { return m_rng(); }

private:
    // The fixed seed makes each build of a given size produce the same contents, so runs compare
    // the same data.
    std::mt19937 m_rng{20260305};
};

// Runs one statement through the suite's query layer and dies with that layer's error text.
void exec(TOrvanDatabase *db, const QString &sql)
{
    TOrvanQuery q(db);
    q.setSQL(sql);
    if (!q.ExecSQL())
        die("ours: " + q.errorString().toStdString());
}

// The tables in the suite's dialect through our layer, the rows straight
// through SQLite: filling 200 MB row by row through Qt would take longer than
// everything measured.
void makeShop(const QString &dir, qint64 targetBytes)
{
    // 3 tables of 20000 rows with 40 columns each.
    constexpr int WideTables = 3;
    constexpr int WideColumns = 40;
    constexpr int WideRows = 20000;
    {
        // The block ends the session and the database objects before SQLite opens the same file
        // directly.
        auto session = CreateSession(false, QString(), 0, {}, {}, QString(), QString());
        auto db = CreateDatabase(dir, false, session->SessionName());
        if (!db->Connected())
            die("ours: " + db->errorString().toStdString());
        exec(db.get(), QStringLiteral("CREATE TABLE tblbonomatdata (iid AUTOINC, typ INTEGER, "
                                      "drucker VARCHAR(80), daten MEMO, layout MEMO, "
                                      "erstellt TIMESTAMP, PRIMARY KEY (iid))"));
        for (int t = 0; t < WideTables; ++t) {
            QStringList columns{QStringLiteral("nr INTEGER")};
            // Column types cycle on c % 3: remainder 0 is INTEGER, 1 is VARCHAR and 2 is BOOLEAN,
            // giving t1, b2, z3 and so on. The fill loop below uses the same rule, so each value
            // matches its column.
            for (int c = 1; c < WideColumns; ++c)
                columns.append(c % 3 == 0   ? QStringLiteral("z%1 INTEGER").arg(c)
                               : c % 3 == 1 ? QStringLiteral("t%1 VARCHAR(60)").arg(c)
                                            : QStringLiteral("b%1 BOOLEAN").arg(c));
            exec(db.get(), QStringLiteral("CREATE TABLE tblbreit%1 (%2, PRIMARY KEY (nr))")
                               .arg(t)
                               .arg(columns.join(QStringLiteral(", "))));
        }
    }

    // The file that the suite's layer has just created in dir.
    const QByteArray file = QFile::encodeName(PathJoin(dir, QLatin1String(LocalDatabaseFileName)));
    sqlite3 *db = nullptr;
    if (sqlite3_open(file.constData(), &db) != SQLITE_OK)
        die("sqlite3_open");
    const auto sql = [db](const char *text) {
        char *err = nullptr;
        if (sqlite3_exec(db, text, nullptr, nullptr, &err) != SQLITE_OK)
            die(std::string("sqlite3: ") + (err ? err : "?"));
    };
    const auto prepare = [db](const std::string &text) {
        sqlite3_stmt *s = nullptr;
        if (sqlite3_prepare_v2(db, text.c_str(), -1, &s, nullptr) != SQLITE_OK)
            die(std::string("sqlite3 prepare: ") + sqlite3_errmsg(db));
        return s;
    };
    // Inserts return no rows, so anything other than SQLITE_DONE is an error. The reset lets the
    // statement be bound and stepped again; sqlite3_reset keeps the existing bindings.
    const auto step = [db](sqlite3_stmt *s) {
        if (sqlite3_step(s) != SQLITE_DONE)
            die(std::string("sqlite3 step: ") + sqlite3_errmsg(db));
        sqlite3_reset(s);
    };
    Receipts gen;
    // All the wide rows go into one transaction; the first COMMIT in the receipt loop closes it.
    sql("BEGIN");
    for (int t = 0; t < WideTables; ++t) {
        // "(?" plus 39 ",?" makes 40 placeholders, one per column.
        std::string insert = "INSERT INTO tblbreit" + std::to_string(t) + " VALUES (?";
        for (int c = 1; c < WideColumns; ++c)
            insert += ",?";
        sqlite3_stmt *s = prepare(insert + ")");
        for (int r = 0; r < WideRows; ++r) {
            // Parameters count from 1, so column c binds to parameter c + 1.
            sqlite3_bind_int(s, 1, r + 1);
            for (int c = 1; c < WideColumns; ++c) {
                if (c % 3 == 0) {
                    sqlite3_bind_int(s, c + 1, int(gen.number() % 100000));
                } else if (c % 3 == 1) {
                    const std::string v = "Artikel " + std::to_string(gen.number() % 5000) +
                                          " Gruppe " + std::to_string(gen.number() % 40);
                    // SQLITE_TRANSIENT makes SQLite copy v, which ends with this block.
                    sqlite3_bind_text(s, c + 1, v.c_str(), int(v.size()), SQLITE_TRANSIENT);
                } else {
                    sqlite3_bind_int(s, c + 1, int(gen.number() % 2));
                }
            }
            step(s);
        }
        sqlite3_finalize(s);
    }
    sqlite3_stmt *s = prepare("INSERT INTO tblbonomatdata (typ, drucker, daten, layout, erstellt) "
                              "VALUES (?, ?, ?, ?, ?)");
    // One layout text is shared by every row and bound SQLITE_STATIC, since it outlives every
    // step.
    const std::string layout = gen.text(4000);
    // Every 100 rows the loop commits and compares the file size with the target. At i = 0 this
    // closes the wide-table transaction. Because the size is checked only per batch, the file can
    // pass the target by up to 100 texts of under 160000 bytes each. The loop ends right after a
    // COMMIT, so no transaction is open afterwards.
    for (int i = 0;; ++i) {
        if (i % 100 == 0) {
            sql("COMMIT");
            if (QFileInfo(QFile::decodeName(file)).size() >= targetBytes)
                break;
            sql("BEGIN");
        }
        // Texts are between 40000 and 159999 bytes long.
        const std::string daten = gen.text(40000 + gen.number() % 120000);
        sqlite3_bind_int(s, 1, int(gen.number() % 9));
        sqlite3_bind_text(s, 2, "Küche", -1, SQLITE_STATIC);
        sqlite3_bind_text(s, 3, daten.c_str(), int(daten.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(s, 4, layout.c_str(), int(layout.size()), SQLITE_STATIC);
        sqlite3_bind_text(s, 5, "2026-03-05 22:15:00", -1, SQLITE_STATIC);
        step(s);
    }
    sqlite3_finalize(s);
    // Everything into the main file, so that both sides read the same bytes.
    sql("PRAGMA wal_checkpoint(TRUNCATE)");
    sqlite3_close(db);
}

// Keeps the fastest round's time together with that same round's size, not the smallest size seen.
// Starting at 1e300 makes the first take always win.
struct Figures
{
    double time = 1e300;
    qint64 bytes = 0;
    void take(double t, qint64 b)
    {
        if (t < time) {
            time = t;
            bytes = b;
        }
    }
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // ORVAN_SETTINGS_DIR points at a fresh temporary folder for this run.
    QTemporaryDir settings;
    qputenv("ORVAN_SETTINGS_DIR", QFile::encodeName(settings.path()));
    // VAULTIX_BENCH_MB=50 gives 52428800 bytes. A value that does not parse reads as 0, so the
    // size check at i = 0 stops at once and the database holds only the wide tables.
    const qint64 targetBytes = qint64(qEnvironmentVariableIsSet("VAULTIX_BENCH_MB")
                                          ? qEnvironmentVariableIntValue("VAULTIX_BENCH_MB")
                                          : 200) *
                               1024 * 1024;
    // Zero or negative rounds become 1; the default is 2.
    const int rounds = std::max(1, qEnvironmentVariableIsSet("VAULTIX_BENCH_ROUNDS")
                                       ? qEnvironmentVariableIntValue("VAULTIX_BENCH_ROUNDS")
                                       : 2);

    // QTemporaryDir fills in the XXXXXX and removes the whole folder, database and backups
    // included, when main returns.
    QTemporaryDir work(PathJoin(TempFolder(), QStringLiteral("vaultix-bench-XXXXXX")));
    if (!work.isValid())
        die("no temporary folder");
    const QString shop = work.filePath(QStringLiteral("Kasse"));
    const QString backups = work.filePath(QStringLiteral("Sicherung"));
    const QString reference = work.filePath(QStringLiteral("referenz"));
    QDir().mkpath(shop);
    QDir().mkpath(backups);
    QDir().mkpath(reference);

    std::printf("vaultix: building a database of %.0f MB ...\n", megabytes(targetBytes));
    std::fflush(stdout);
    // The build time is only reported and takes no part in the comparison.
    const double built = seconds([&] { makeShop(shop, targetBytes); });
    const QString dbFile = PathJoin(shop, QLatin1String(LocalDatabaseFileName));
    const qint64 dbBytes = QFileInfo(dbFile).size();
    std::printf("vaultix: %.1f MB in %.1f s; best of %d rounds\n\n", megabytes(dbBytes), built,
                rounds);

    vaultix::TBackupJob job;
    job.DatabaseDir = shop;
    // A fixed Now lets BackupFileName, given the same date below, locate the file the job wrote in
    // every round.
    job.Now = QDateTime(QDate(2026, 3, 5), QTime(3, 30));
    job.TablePassword = QStringLiteral("bench");
    // Discards the job's progress lines so that printing them is not timed.
    const vaultix::TLineWriter quiet = [](const QString &) {};

    Figures sqliteBackup, zstd6, pair, ours6, oursCopy;
    for (int round = 0; round < rounds; ++round) {
        // Removes the previous round's files so that .backup and zstd start from nothing.
        const QString raw = PathJoin(reference, QStringLiteral("backup.sqlite"));
        QFile::remove(raw);
        QFile::remove(raw + QStringLiteral(".zst"));
        const double tb = seconds([&] {
            // The dot command travels as a single argument; the single quotes keep a path with
            // spaces intact for sqlite3.
            run(QStringLiteral("sqlite3"), {dbFile, ".backup '" + raw + "'"});
        });
        const double tz = seconds([&] {
            // -q silences progress and -f lets zstd overwrite; raw.zst is written next to raw,
            // which stays.
            run(QStringLiteral("zstd"),
                {QStringLiteral("-6"), QStringLiteral("-q"), QStringLiteral("-f"), raw});
        });
        sqliteBackup.take(tb, QFileInfo(raw).size());
        zstd6.take(tz, QFileInfo(raw + QStringLiteral(".zst")).size());
        // The pair's time is the sum within one round, so its best round can differ from the best
        // round of either part.
        pair.take(tb + tz, QFileInfo(raw + QStringLiteral(".zst")).size());

        // CopyMode false is the level 6 backup into the Sicherung folder; true below is the level
        // 0 copy.
        job.CopyMode = false;
        job.TargetDir = backups;
        int rc = vaultix::ecFailed;
        const double t6 = seconds([&] { rc = vaultix::RunBackupJob(job, quiet); });
        if (rc != vaultix::ecOk)
            die("vaultix backup failed");
        ours6.take(t6, QFileInfo(vaultix::BackupFileName(shop, backups, job.Now.date())).size());

        // Each round copies into a new folder that is deleted after measuring, so no copy starts
        // on top of an earlier one.
        const QString copy = work.filePath(QStringLiteral("Kopie%1").arg(round));
        QDir().mkpath(copy);
        job.CopyMode = true;
        job.TargetDir = copy;
        const double tc = seconds([&] { rc = vaultix::RunBackupJob(job, quiet); });
        if (rc != vaultix::ecOk)
            die("vaultix copy failed");
        oursCopy.take(tc, QFileInfo(PathJoin(copy, QLatin1String(LocalDatabaseFileName))).size());
        DeleteFolder(copy);
    }

    // The rate is the database size over the time, whatever the output size: 200 MB in 4 s is 50
    // MB/s.
    const auto row = [dbBytes](const char *what, const Figures &f) {
        std::printf("%-40s %8.2f s %9.1f MB %7.1f MB/s\n", what, f.time, megabytes(f.bytes),
                    megabytes(dbBytes) / f.time);
    };
    std::printf("%-40s %10s %12s %12s\n", "", "time", "file", "rate");
    row("sqlite3 .backup", sqliteBackup);
    row("zstd -6", zstd6);
    row("sqlite3 .backup + zstd -6", pair);
    row("vaultix backup (level 6)", ours6);
    row("vaultix copy (level 0 + restore)", oursCopy);
    // Below 1 means vaultix is faster or smaller; for example 3.0 s against 4.0 s prints 0.75x.
    std::printf("\nvaultix backup / reference pair: time %.2fx, size %.3fx\n",
                ours6.time / pair.time, double(ours6.bytes) / double(pair.bytes));
    return 0;
}
