/*
 * Tests the backup tool from two sides: library functions for file names, arguments, the table
 * password and the backup job are called directly, and the built binary is started as a child
 * process whose exit code, output lines and files are checked. A global environment creates the Qt
 * application and points machine settings at an empty folder before the first test. Helpers fill a
 * small shop database, dump every table to comparable text, and run the binary with options that
 * shape its environment, cap its file size or mount a private tmpfs through unshare. Restore tests
 * start from backupOfShop, which runs a real backup first, and compare folders byte for byte with
 * snapshotOf.
 */
#include "backup_job.h"
#include "german_texts.h"
#include "orvan_registry.h"
#include "orvan_version.h"
#include "orvandb.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <memory>
#include <thread>

#include <sys/resource.h>

// Failures show the text, not the bytes of the object.
inline void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}

using namespace orvan;
using namespace orvan::vaultix;

namespace {

// The application object, and machine settings in an empty folder so that
// an installed table password does not leak into a test.
class QtEnvironment : public ::testing::Environment
{
public:
    // Runs once before the first test. QCoreApplication keeps references to argc and argv, so both
    // live in statics that outlive the application object.
    void SetUp() override
    {
        static int argc = 1;
        static char name[] = "vaultix_tests";
        static char *argv[] = {name, nullptr};
        // Created first so that every later QSqlDatabase, QProcess and settings call in the tests
        // finds an application instance.
        m_app = std::make_unique<QCoreApplication>(argc, argv);
        m_settings = std::make_unique<QTemporaryDir>();
        // Children start from the system environment in childEnvironment, so the binary reads the
        // same empty settings folder. Clearing the password variable keeps a value from the
        // calling shell out of ReadTablePassword and out of every run.
        qputenv("ORVAN_SETTINGS_DIR", QFile::encodeName(m_settings->path()));
        qunsetenv("ORVAN_VAULTIX_TABLE_PASSWORD");
    }
    // Removes the settings folder before the application, the reverse of the order SetUp made them
    // in.
    void TearDown() override
    {
        m_settings.reset();
        m_app.reset();
    }

private:
    std::unique_ptr<QCoreApplication> m_app;
    std::unique_ptr<QTemporaryDir> m_settings;
};

// gtest takes ownership of the environment and calls SetUp before the first test; the returned
// pointer is never read, hence maybe_unused.
[[maybe_unused]] const auto *const qtEnvironment =
    ::testing::AddGlobalTestEnvironment(new QtEnvironment);

// Members are destroyed in reverse order of declaration, so the database goes before the session
// whose name it was opened with.
struct Connection
{
    std::unique_ptr<TOrvanSession> session;
    std::unique_ptr<TOrvanDatabase> db;
};

// A session with empty settings, then a database on dir under that session's name; nothing is
// checked here, so callers test Connected or the first statement.
Connection connect(const QString &dir)
{
    Connection c;
    c.session = CreateSession(false, QString(), 0, {}, {}, QString(), QString());
    c.db = CreateDatabase(dir, false, c.session->SessionName());
    return c;
}

// Binds every entry of params by name. A failing statement records a fatal failure, but
// ASSERT_TRUE only returns from this helper, so the calling helper carries on with its next
// statement.
void exec(TOrvanDatabase *db, const QString &sql, const QVariantMap &params = {})
{
    TOrvanQuery q(db);
    q.setSQL(sql);
    for (auto it = params.begin(); it != params.end(); ++it)
        q.setParam(it.key(), it.value());
    ASSERT_TRUE(q.ExecSQL()) << q.errorString().toStdString();
}

// Every table with every row, blobs in hex, so that two databases compare.
QStringList dump(const QString &dir)
{
    // The output is each table name followed by its rows, so two dumps are equal only when table
    // order, row order and every value agree. ORDER BY 1 sorts on the first column, the key of
    // each shop table.
    Connection c = connect(dir);
    QStringList tables, out;
    // The comparison relies on GetTableNames giving the same table order for two databases with
    // the same tables.
    EXPECT_TRUE(c.db->GetTableNames(tables)) << c.db->errorString().toStdString();
    for (const QString &table : std::as_const(tables)) {
        TOrvanQuery q(c.db.get());
        q.setSQL(QStringLiteral("SELECT * FROM \"%1\" ORDER BY 1").arg(table));
        EXPECT_TRUE(q.Open()) << q.errorString().toStdString();
        out.append(table);
        for (; !q.Eof(); q.Next()) {
            QStringList row;
            for (int i = 0; i < q.FieldCount(); ++i) {
                const QVariant v = q.Fields(i).Value();
                // NULL becomes a marker that no value can produce, and byte arrays become hex, so
                // that an empty blob (empty text) and a NULL blob stay apart and every byte value
                // compares exactly.
                row.append(v.isNull() ? QStringLiteral("<null>")
                           : v.typeId() == QMetaType::QByteArray
                               ? QString::fromLatin1(v.toByteArray().toHex())
                               : v.toString());
            }
            out.append(row.join(QLatin1Char('|')));
        }
    }
    return out;
}

// The tables fillShop creates, in the order the tests expect GetBackupInfo and --list to name
// them.
const QStringList ShopTables = {"tblbilder", "tblbonomatdata", "tblbreit"};

// A small shop: print jobs with umlauts, pictures with every byte value, and
// one wide table of every column type the suite uses.
void fillShop(const QString &dir)
{
    Connection c = connect(dir);
    ASSERT_TRUE(c.db->Connected()) << c.db->errorString().toStdString();
    // Only this table has an AUTOINC column; its counter is what the restore tests check and print
    // as the counter of the table.
    exec(c.db.get(), QStringLiteral("CREATE TABLE tblbonomatdata (iid AUTOINC, drucker "
                                    "VARCHAR(40), daten MEMO, prioritaet INTEGER, "
                                    "PRIMARY KEY (iid))"));
    // Rows get iid 1 to 50. The text is repeated i + 1 times before arg fills every %1, so row 50
    // holds 50 copies and the rows grow from a few dozen bytes to several kilobytes.
    for (int i = 0; i < 50; ++i) {
        exec(c.db.get(),
             QStringLiteral("INSERT INTO tblbonomatdata (drucker, daten, prioritaet) VALUES "
                            "(:d, :t, :p)"),
             {{"d", QStringLiteral("Küche %1").arg(i % 3)},
              {"t", QStringLiteral("Grüße aus der Straße, 2 x Käsespätzle à 9,50 € – Tisch %1\n")
                        .repeated(i + 1)
                        .arg(i)},
              {"p", i % 5}});
    }
    // Gaps in the counter must survive as well.
    exec(c.db.get(), QStringLiteral("DELETE FROM tblbonomatdata WHERE iid = 50"));

    // A picture table with a plain integer key, so it carries no counter of its own.
    exec(c.db.get(), QStringLiteral("CREATE TABLE tblbilder (id INTEGER, name VARCHAR(80), bild "
                                    "BLOB, PRIMARY KEY (id))"));
    // All 256 byte values, 0 to 255, in ascending order.
    QByteArray everyByte;
    for (int b = 0; b < 256; ++b)
        everyByte.append(char(b));
    // In order: 256 × 400 = 102400 bytes, an empty but valid array, a typed null variant that is
    // stored as NULL, three zero bytes, and one run of every byte; the empty array and the NULL
    // must come back different.
    const QList<QVariant> pictures = {QVariant(everyByte.repeated(400)), QVariant(QByteArray()),
                                      QVariant(QMetaType::fromType<QByteArray>()),
                                      QVariant(QByteArray("\0\0\0", 3)), QVariant(everyByte)};
    // Ids 1 to 5, matching the five pictures.
    for (int i = 0; i < pictures.size(); ++i) {
        exec(c.db.get(),
             QStringLiteral("INSERT INTO tblbilder (id, name, bild) VALUES (:i, :n, :b)"),
             {{"i", i + 1},
              {"n", QStringLiteral("Öffnungszeiten ÄÖÜäöüß %1").arg(i)},
              {"b", pictures[i]}});
    }

    // One column of each type the suite uses, so a backup that maps any type wrongly shows up in
    // the dump.
    exec(c.db.get(),
         QStringLiteral("CREATE TABLE tblbreit (nr INTEGER, kurz CHAR(4), klein SMALLINT, gross "
                        "LARGEINT, aktiv BOOLEAN, preis FLOAT, betrag NUMERIC(12,2), tag DATE, "
                        "zeit TIME, stempel TIMESTAMP, notiz MEMO, PRIMARY KEY (nr))"));
    // 9007199254740993 is 2^53 + 1, which a double cannot hold; a path through floating point
    // would return a different number. The NULL memo checks that an empty column survives.
    exec(c.db.get(),
         QStringLiteral("INSERT INTO tblbreit VALUES (1, 'ÄB', 7, 9007199254740993, TRUE, 2.5, "
                        "1234.56, '2026-03-05', '22:15:00', '2026-03-05 22:15:00', NULL)"));
}

// Returns the path even when mkpath failed; the failure is only recorded, and later steps see a
// missing folder.
QString makeDir(const QTemporaryDir &root, const QString &name)
{
    EXPECT_TRUE(QDir(root.path()).mkpath(name));
    return root.filePath(name);
}

// On a failed open the failure is recorded and an empty array is returned, which comparisons then
// report.
QByteArray readFile(const QString &path)
{
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << qPrintable(path);
    return f.readAll();
}

// Either failure ends only this helper; the caller continues and meets the missing or short file
// later.
void writeFile(const QString &path, const QByteArray &data)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << qPrintable(path);
    ASSERT_EQ(f.write(data), data.size());
}

// Names only, hidden ones included, because the work folders that backups leave start with a dot;
// QDir sorts them by name.
QStringList entries(const QString &dir)
{
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}

// --- the binary ---------------------------------------------------------------

struct Outcome
{
    // Stays -1 when the process crashed or was killed, so a crash never passes as exit code 0.
    int exitCode = -1;
    QStringList lines; // standard output
    QByteArray err;
    // Empty unless tmpfsAt is set and the script reached its marker line.
    QStringList after; // what RunOptions::after wrote
};

struct RunOptions
{
    // Passed as ORVAN_VAULTIX_TODAY. The date 2026-03-05 is why every backup here is named "#5";
    // restore tests pass a full date and time instead.
    QString today = QStringLiteral("2026-03-05");
    QString tmpDir;       // TMPDIR of the child
    // Zero leaves the inherited limit untouched; startVaultix only installs a limit when this is
    // positive.
    qint64 fileLimit = 0; // RLIMIT_FSIZE in bytes: a disk that is full
    QString password;     // ORVAN_VAULTIX_TABLE_PASSWORD
    // Zero leaves the variable out of the child environment entirely.
    int tablePauseMs = 0; // ORVAN_VAULTIX_TEST_TABLE_PAUSE_MS
    // A tmpfs of its own over this folder, seen only by the child (a mount
    // namespace): a small disk, or a read-only one. before runs in the shell
    // after mounting ($MNT is the folder), after once vaultix has ended; what
    // after writes lands in Outcome::after.
    QString tmpfsAt;
    // Size of the tmpfs in kilobytes, used only when tmpfsAt is set.
    int tmpfsKb = 256;
    bool tmpfsReadOnly = false;
    QString before;
    QString after;
    // Inserted after every other option, so an entry here overrides today, tmpDir, password or the
    // pause.
    QMap<QString, QString> env;
};

// Whether the child may mount a tmpfs in a user and mount namespace of its
// own; kernels that forbid unprivileged namespaces say no.
bool canMountTmpfs()
{
    // Computed once per test process. The probe mounts a 64 KB tmpfs over a temporary folder
    // inside a throwaway namespace, so the mount disappears with the shell. A failure to start, a
    // timeout after 10 seconds or a non-zero exit all count as no.
    static const bool can = [] {
        QTemporaryDir dir;
        QProcess p;
        // With sh -c, the word after the script becomes $0, so "$0" in the script is the probe
        // folder.
        p.start(QStringLiteral("unshare"), {"--user", "--map-root-user", "--mount", "sh", "-c",
                                            "mount -t tmpfs -o size=64k tmpfs \"$0\"", dir.path()});
        return p.waitForFinished(10000) && p.exitStatus() == QProcess::NormalExit &&
               p.exitCode() == 0;
    }();
    return can;
}

QProcessEnvironment childEnvironment(const RunOptions &options)
{
    // Starts from this process's environment, which already holds the settings folder that
    // QtEnvironment set.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ORVAN_VAULTIX_TODAY"), options.today);
    if (!options.tmpDir.isEmpty())
        env.insert(QStringLiteral("TMPDIR"), options.tmpDir);
    if (!options.password.isEmpty())
        env.insert(QStringLiteral("ORVAN_VAULTIX_TABLE_PASSWORD"), options.password);
    if (options.tablePauseMs > 0)
        env.insert(QStringLiteral("ORVAN_VAULTIX_TEST_TABLE_PAUSE_MS"),
                   QString::number(options.tablePauseMs));
    for (auto it = options.env.begin(); it != options.env.end(); ++it)
        env.insert(it.key(), it.value());
    return env;
}

// Starts vaultix (inside its own tmpfs when asked).
void startVaultix(QProcess &p, const QStringList &args, const RunOptions &options)
{
    // With tmpfsAt set, the child is a shell inside a new user and mount namespace that mounts the
    // tmpfs first, so only the child and its script see the small or read-only disk.
    QProcessEnvironment env = childEnvironment(options);
    QString program = QStringLiteral(VAULTIX_BINARY);
    QStringList arguments = args;
    if (!options.tmpfsAt.isEmpty()) {
        env.insert(QStringLiteral("MNT"), options.tmpfsAt);
        // Mount or exit 99, run before, run the binary with its arguments, keep its code, print
        // the marker @@, run after, and exit with the binary's code. Example: 256 KB, read-only
        // gives "-o size=256k,ro".
        const QString script =
            QStringLiteral("mount -t tmpfs -o size=%1k%2 tmpfs \"$MNT\" || exit 99\n%3\n"
                           "\"$@\"; rc=$?\necho @@\n%4\nexit $rc\n")
                .arg(options.tmpfsKb)
                .arg(options.tmpfsReadOnly ? QStringLiteral(",ro") : QString())
                .arg(options.before, options.after);
        // The "sh" after the script becomes $0, so "$@" expands to the program followed by args.
        arguments =
            QStringList{"--user", "--map-root-user", "--mount", "sh", "-c", script, "sh", program} +
            args;
        program = QStringLiteral("unshare");
    }
    // Set after the MNT insertion, so the script sees $MNT as the mount folder.
    p.setProcessEnvironment(env);
    if (options.fileLimit > 0) {
        // The value is captured by copy, so the child modifier runs after this function has
        // returned without touching its stack.
        const rlim_t limit = rlim_t(options.fileLimit);
        // Runs in the child between fork and exec: async-signal-safe calls
        // only. An ignored SIGXFSZ turns the overlong write into EFBIG, as a
        // full disk gives ENOSPC.
        p.setChildProcessModifier([limit] {
            ::signal(SIGXFSZ, SIG_IGN);
            // Soft and hard limit are the same, so the child cannot raise its own limit again.
            const rlimit r{limit, limit};
            ::setrlimit(RLIMIT_FSIZE, &r);
        });
    }
    p.start(program, arguments);
    // Standard input is at its end at once, as under cron, so the usage text's prompt to press
    // Enter never waits.
    p.closeWriteChannel();
}

// Waits up to 120 seconds, then kills the child and records a failure, so one hanging run cannot
// stall the suite.
Outcome runVaultix(const QStringList &args, const RunOptions &options = {})
{
    QProcess p;
    startVaultix(p, args, options);
    if (!p.waitForFinished(120000)) {
        p.kill();
        p.waitForFinished();
        ADD_FAILURE() << "vaultix did not end";
    }
    Outcome r;
    // A crash or kill reports -1 instead of whatever exitCode holds after an abnormal exit.
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    QString out = QString::fromUtf8(p.readAllStandardOutput());
    // Dropping one trailing newline keeps split from adding an empty last line: "a\nb\n" becomes
    // two lines, not three.
    if (out.endsWith(QLatin1Char('\n')))
        out.chop(1);
    // Empty output gives an empty list, not a list with one empty string.
    r.lines = out.isEmpty() ? QStringList() : out.split(QLatin1Char('\n'));
    r.err = p.readAllStandardError();
    if (!options.tmpfsAt.isEmpty()) {
        // Everything after the first "@@" line is what the after script printed; the lines before
        // it belong to the binary.
        const qsizetype marker = r.lines.indexOf(QStringLiteral("@@"));
        if (marker >= 0) {
            r.after = r.lines.mid(marker + 1);
            r.lines = r.lines.mid(0, marker);
        }
    }
    return r;
}

// Standard output followed by standard error, for failure messages only.
std::string show(const Outcome &r)
{
    return QString(r.lines.join(QLatin1Char('\n')) + QStringLiteral("\n--- stderr:\n") +
                   QString::fromLocal8Bit(r.err))
        .toStdString();
}

// The exact lines printed for invalid arguments, including the closing prompt, which returns at
// once because standard input is closed.
const QStringList UsageText = {"Parameter ungueltig !",
                               "",
                               "Benutzung:",
                               "",
                               "vaultix Datenbankverzeichnis Sicherungsverzeichnis [Modus]",
                               "",
                               "(Enter zum Beenden)"};

} // namespace

// --- names and arguments ---------------------------------------------------------

TEST(VaultixNames, BackupFileAndDescription)
{
    // Each case names why it exists, so a failing expectation says which rule broke.
    struct Case
    {
        const char *why;
        QString databaseDir, backupDir;
        QDate date;
        QString expected;
    };
    // The backup file takes the last component of the database folder and the day of month without
    // a leading zero; the same name recurs every month on that day.
    const Case cases[] = {
        {"the 5th, no leading zero", "/srv/orvan/Kasse", "/srv/sicherung", QDate(2026, 3, 5),
         "/srv/sicherung/Kasse - BackUp #5.tavosave"},
        {"the 31st", "/srv/orvan/Kasse", "/srv/sicherung", QDate(2026, 1, 31),
         "/srv/sicherung/Kasse - BackUp #31.tavosave"},
        // The last component of "Kasse/" is the empty text after the "/".
        {"trailing slashes", "/srv/orvan/Kasse/", "/srv/sicherung/", QDate(2026, 3, 5),
         "/srv/sicherung/ - BackUp #5.tavosave"},
        {"relative paths", "Kasse", "sicherung", QDate(2026, 12, 1),
         "sicherung/Kasse - BackUp #1.tavosave"},
        {"into the root", "/Kasse", "/", QDate(2026, 3, 5), "/Kasse - BackUp #5.tavosave"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(BackupFileName(c.databaseDir, c.backupDir, c.date), c.expected) << c.why;

    // The description uses dd.MM.yyyy hh:mm:ss with leading zeros and keeps the database folder
    // exactly as given, trailing slash included.
    EXPECT_EQ(BackupDescription(QStringLiteral("/srv/orvan/Kasse/"),
                                QDateTime(QDate(2026, 3, 5), QTime(7, 8, 9))),
              QStringLiteral(
                  "Datenbanksicherung vom 05.03.2026 07:08:09 Datenbankverzeichnis: /srv/orvan/"
                  "Kasse/"));
}

// Both paths must exist as folders. Copy mode needs exactly three arguments with the third exactly
// "c"; any other third or fourth argument gives a normal backup.
TEST(VaultixArguments, ModeAndValidity)
{
    QTemporaryDir root;
    const QString a = makeDir(root, QStringLiteral("a"));
    const QString b = makeDir(root, QStringLiteral("b"));
    const QString file = root.filePath(QStringLiteral("datei"));
    writeFile(file, "x");
    const QString missing = root.filePath(QStringLiteral("fehlt"));

    enum Expect { Invalid, Backup, Copy };
    const struct
    {
        QStringList args;
        Expect expect;
    } cases[] = {
        {{a, b}, Backup},
        {{a, b, "c"}, Copy},
        {{a, b, "C"}, Backup},      // only the lower-case letter
        {{a, b, "c", "x"}, Backup}, // only as the third of exactly three
        {{a, b, "copy"}, Backup},
        {{a, a}, Backup},
        {{a}, Invalid},
        {{}, Invalid},
        {{a, missing}, Invalid},
        {{missing, b}, Invalid},
        {{file, b}, Invalid},
        {{a, file}, Invalid},
        {{a, QString()}, Invalid},
    };
    for (const auto &c : cases) {
        // Tested as a bool for validity and dereferenced for the job, so an invalid argument list
        // yields no job at all.
        const auto job = ParseArguments(c.args);
        const std::string args = c.args.join(QLatin1Char(' ')).toStdString();
        if (c.expect == Invalid) {
            EXPECT_FALSE(job) << args;
            continue;
        }
        ASSERT_TRUE(job) << args;
        EXPECT_EQ(job->CopyMode, c.expect == Copy) << args;
        EXPECT_EQ(job->DatabaseDir, c.args[0]);
        EXPECT_EQ(job->TargetDir, c.args[1]);
    }
}

// Precedence: the environment variable over the machine setting over the built-in default. The
// test removes the machine value at its end so later tests see the default again.
TEST(VaultixSettings, TablePasswordComesFromTheMachineOrTheEnvironment)
{
    EXPECT_EQ(ReadTablePassword(), QStringLiteral("rud5172065"));

    // Writes into the empty settings folder that QtEnvironment created, not into the real machine
    // settings.
    TOrvanRegistry machine;
    machine.SetStorage(arRegistry);
    machine.SetRegRootKey(Local_Machine);
    machine.SetRegSubKey(QStringLiteral("Vaultix"));
    ASSERT_TRUE(machine.OpenAppKey());
    machine.WriteString(QStringLiteral("TablePassword"), QStringLiteral("aus-etc"));
    machine.CloseKey();
    EXPECT_EQ(ReadTablePassword(), QStringLiteral("aus-etc"));

    qputenv("ORVAN_VAULTIX_TABLE_PASSWORD", "aus-env");
    EXPECT_EQ(ReadTablePassword(), QStringLiteral("aus-env"));
    // Unset at once, so the next expectation sees only the machine value and later tests see no
    // variable.
    qunsetenv("ORVAN_VAULTIX_TABLE_PASSWORD");

    ASSERT_TRUE(machine.OpenAppKey());
    machine.DeleteValue(QStringLiteral("TablePassword"));
    machine.CloseKey();
    EXPECT_EQ(ReadTablePassword(), QStringLiteral("rud5172065"));
}

// --- the job ----------------------------------------------------------------------

TEST(VaultixJob, BackupRestoresAndCopyKeepsEveryRow)
{
    // Calls the job in-process: a backup with a fixed time, a restore of that file into an empty
    // folder, then copy mode into a third folder.
    QTemporaryDir root;
    const QString shop = makeDir(root, QStringLiteral("Kasse"));
    const QString backups = makeDir(root, QStringLiteral("Sicherung"));
    const QString copy = makeDir(root, QStringLiteral("Kopie"));
    fillShop(shop);
    const QStringList original = dump(shop);
    // Three table names plus 49 + 5 + 1 rows gives 58 entries.
    ASSERT_EQ(original.size(), 3 + 49 + 5 + 1);

    QStringList lines;
    // Collects the job's lines in memory, so the exact console text can be compared.
    const TLineWriter out = [&lines](const QString &line) { lines.append(line); };
    TBackupJob job;
    job.DatabaseDir = shop;
    job.TargetDir = backups;
    // The 5th of March, so the file of the day is "#5".
    job.Now = QDateTime(QDate(2026, 3, 5), QTime(22, 15, 0));
    job.TablePassword = QStringLiteral("rud5172065");
    ASSERT_EQ(RunBackupJob(job, out), ecOk) << lines.join(QLatin1Char('\n')).toStdString();

    const QString file = backups + QStringLiteral("/Kasse - BackUp #5.tavosave");
    // Singular "Zeile" for one row, plural for every other count.
    EXPECT_EQ(lines, QStringList({"Datenbank-Verzeichnis: " + shop, "Tabellen: 3", "",
                                  "Backup-Ziel: " + file, "  tblbilder: 5 Zeilen",
                                  "  tblbonomatdata: 49 Zeilen", "  tblbreit: 1 Zeile"}));
    QString description;
    QStringList listed;
    ASSERT_TRUE(TOrvanDatabase::GetBackupInfo(file, description, listed));
    EXPECT_EQ(description,
              "Datenbanksicherung vom 05.03.2026 22:15:00 Datenbankverzeichnis: " + shop);
    EXPECT_EQ(listed, ShopTables);
    EXPECT_EQ(entries(backups), QStringList{QFileInfo(file).fileName()});

    // The day it is needed: the file restores into an empty directory.
    const QString restored = makeDir(root, QStringLiteral("Wiederhergestellt"));
    {
        Connection c = connect(restored);
        // Restores only the tables the backup file lists, into a folder that holds no database
        // yet.
        ASSERT_TRUE(c.db->Restore(listed, file)) << c.db->errorString().toStdString();
    }
    EXPECT_EQ(dump(restored), original);

    lines.clear();
    job.TargetDir = copy;
    job.CopyMode = true;
    ASSERT_EQ(RunBackupJob(job, out), ecOk) << lines.join(QLatin1Char('\n')).toStdString();
    // Seven backup lines plus an empty line and the copy target line.
    ASSERT_EQ(lines.size(), 9);
    // The fourth line names the temporary backup file that copy mode writes and restores from.
    const QString temporary = lines[3].mid(QStringLiteral("Backup-Ziel: ").size());
    // Written below the temporary folder, and both the file and its folder are gone once the job
    // returns.
    EXPECT_TRUE(lines[3].startsWith(QStringLiteral("Backup-Ziel: ") + QDir::tempPath() + u'/'))
        << lines[3].toStdString();
    EXPECT_EQ(QFileInfo(temporary).fileName().left(3), QStringLiteral("tmp"));
    EXPECT_FALSE(QFileInfo::exists(temporary));
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(temporary).path()));
    EXPECT_EQ(lines.mid(7), QStringList({"", "Daten werden kopiert nach : " + copy}));
    EXPECT_EQ(dump(copy), original);
    // Copy mode writes no backup file of the day.
    EXPECT_EQ(entries(backups), QStringList{QFileInfo(file).fileName()});
}

// --- the program, as a scheduler starts it ---------------------------------------

TEST(VaultixProgram, ReplacesTheFileOfTheSameDayOfAnEarlierMonth)
{
    // A stale file of an earlier month on the same day is overwritten instead of kept beside it.
    QTemporaryDir root;
    const QString shop = makeDir(root, QStringLiteral("Kasse"));
    const QString backups = makeDir(root, QStringLiteral("Sicherung"));
    fillShop(shop);
    const QString file = backups + QStringLiteral("/Kasse - BackUp #5.tavosave");
    // Not a backup at all, so GetBackupInfo below succeeds only on the new file.
    writeFile(file, "die Sicherung vom 5. Februar");

    // "C" is no copy mode: a normal backup into the second directory.
    RunOptions options;
    // A distinctive password, so any echo of it on standard output or standard error is found.
    options.password = QStringLiteral("Geheim-4711");
    const Outcome r = runVaultix({shop, backups, "C"}, options);
    ASSERT_EQ(r.exitCode, 0) << show(r);
    EXPECT_EQ(r.lines.mid(0, 4), QStringList({"Datenbank-Verzeichnis: " + shop, "Tabellen: 3", "",
                                              "Backup-Ziel: " + file}))
        << show(r);
    // Three table lines follow the four header lines, and nothing after them.
    EXPECT_EQ(r.lines.size(), 7) << show(r);
    QString description;
    QStringList listed;
    ASSERT_TRUE(TOrvanDatabase::GetBackupInfo(file, description, listed));
    EXPECT_TRUE(description.startsWith(QStringLiteral("Datenbanksicherung vom 05.03.2026 ")));
    EXPECT_EQ(listed, ShopTables);
    // Nothing else is left beside it, and the table password is never shown.
    EXPECT_EQ(entries(backups), QStringList{QFileInfo(file).fileName()});
    EXPECT_FALSE(r.lines.join(QLatin1Char('\n')).contains(QStringLiteral("Geheim-4711")));
    EXPECT_FALSE(r.err.contains("Geheim-4711"));

    // What --list shows of it.
    const Outcome list = runVaultix({"--list", file});
    ASSERT_EQ(list.exitCode, 0) << show(list);
    EXPECT_EQ(list.lines,
              QStringList({"Sicherungsdatei: " + file, "Beschreibung: " + description,
                           "Tabellen: 3", "  tblbilder", "  tblbonomatdata", "  tblbreit"}));
}

// An empty folder and a folder holding a file that is not SQLite take two different exit codes.
TEST(VaultixProgram, NothingToBackUp)
{
    QTemporaryDir root;
    const QString empty = makeDir(root, QStringLiteral("Leer"));
    const QString damaged = makeDir(root, QStringLiteral("Kaputt"));
    const QString backups = makeDir(root, QStringLiteral("Sicherung"));
    // 12 × 400 = 4800 bytes of text, long enough to be read as a database file and fail.
    writeFile(damaged + QStringLiteral("/orvan.sqlite"), QByteArray("kein SQLite ").repeated(400));

    // An empty directory is no failure, and it stays empty.
    Outcome r = runVaultix({empty, backups});
    EXPECT_EQ(r.exitCode, 0) << show(r);
    EXPECT_EQ(r.lines, QStringList({"Datenbank-Verzeichnis: " + empty,
                                    "Es wurden keine Tabellen in \"" + empty + "\" gefunden."}));
    EXPECT_TRUE(entries(empty).isEmpty()) << entries(empty).join(u' ').toStdString();

    // A database that cannot be read is.
    r = runVaultix({damaged, backups});
    // The load error is printed with a reason, then the same "no tables" line the empty folder
    // gets.
    EXPECT_EQ(r.exitCode, 1) << show(r);
    ASSERT_EQ(r.lines.size(), 3) << show(r);
    EXPECT_EQ(r.lines[0], "Datenbank-Verzeichnis: " + damaged);
    EXPECT_TRUE(r.lines[1].startsWith(QStringLiteral("Fehler beim Laden der Tabellen: ")));
    EXPECT_GT(r.lines[1].size(), QStringLiteral("Fehler beim Laden der Tabellen: ").size());
    EXPECT_EQ(r.lines[2], "Es wurden keine Tabellen in \"" + damaged + "\" gefunden.");

    // Neither run created a backup file.
    EXPECT_TRUE(entries(backups).isEmpty());
}

TEST(VaultixProgram, AFullDiskIsNamedAndKeepsThePreviousFile)
{
    QTemporaryDir root;
    const QString shop = makeDir(root, QStringLiteral("Kasse"));
    const QString backups = makeDir(root, QStringLiteral("Sicherung"));
    fillShop(shop);
    // The first backup gives the file that a later, failing run must leave untouched.
    ASSERT_EQ(runVaultix({shop, backups}).exitCode, 0);
    const QString name = QStringLiteral("Kasse - BackUp #5.tavosave");
    const QString file = backups + u'/' + name;
    const QByteArray previous = readFile(file);
    ASSERT_FALSE(previous.isEmpty());
    // Kept outside the backup folder, because the tmpfs mounted later hides that folder's contents
    // from the child.
    const QString kept = root.filePath(QStringLiteral("vormonat.tavosave"));
    ASSERT_TRUE(QFile::copy(file, kept));

    // A month later the shop has more than the disk takes: a megabyte that
    // does not compress.
    {
        // One MiB of seeded random data, so the failure repeats run after run and compression
        // cannot shrink it.
        QByteArray noise(1 << 20, Qt::Uninitialized);
        // fillRange writes 2^20 / 4 = 262144 words, covering every byte of the array.
        QRandomGenerator(4711).fillRange(reinterpret_cast<quint32 *>(noise.data()),
                                         noise.size() / 4);
        Connection c = connect(shop);
        exec(c.db.get(),
             QStringLiteral("INSERT INTO tblbilder (id, name, bild) VALUES (99, "
                            "'Speisekarte', :b)"),
             {{"b", noise}});
    }
    // The disk is full while the snapshot is written, or only once the
    // compressed file is (the snapshot fits, the two do not).
    QList<int> disks = {256, 1700};
    // Without namespaces there is a single run under a 256 KiB file size limit; the 0 in the list
    // only labels the trace.
    const bool tmpfs = canMountTmpfs();
    if (!tmpfs)
        disks = {0};
    for (const int kb : std::as_const(disks)) {
        SCOPED_TRACE(kb);
        RunOptions options;
        if (tmpfs) {
            // A small disk of its own, holding last month's file.
            options.tmpfsAt = backups;
            options.tmpfsKb = kb;
            options.env.insert(QStringLiteral("KEPT"), kept);
            options.env.insert(QStringLiteral("NAME"), name);
            options.before = QStringLiteral("cp \"$KEPT\" \"$MNT/$NAME\"");
            // ls -A lists everything left on the small disk; cmp prints "unchanged" only when last
            // month's file is still byte for byte the same.
            options.after = QStringLiteral("ls -A \"$MNT\"; cmp -s \"$KEPT\" \"$MNT/$NAME\" && "
                                           "echo unchanged");
        } else {
            options.fileLimit = 256 * 1024;
        }
        const Outcome r = runVaultix({shop, backups}, options);
        EXPECT_EQ(r.exitCode, 1) << show(r);
        ASSERT_FALSE(r.lines.isEmpty());
        // The system's reason and the file, never "Unknown error".
        const QString failed = QStringLiteral("Fehler beim Backup: ") + file + QStringLiteral(": ");
        EXPECT_TRUE(r.lines.last().startsWith(failed)) << show(r);
        EXPECT_FALSE(r.lines.last().contains(QStringLiteral("Unknown error"))) << show(r);
        if (tmpfs) {
            // On tmpfs the failure is the real ENOSPC, named through the same German error text
            // the binary uses.
            EXPECT_EQ(r.lines.last(), failed + GermanErrorText(qt_error_string(ENOSPC))) << show(r);
            // Nothing but last month's file is left, as it was.
            EXPECT_EQ(r.after, QStringList({name, "unchanged"})) << show(r);
        } else {
            // Under the size limit the real folder is written, so it can be read directly here.
            EXPECT_EQ(readFile(file), previous);
            EXPECT_EQ(entries(backups), QStringList{name});
        }
    }
}

TEST(VaultixProgram, CopyModeRemovesItsTemporaryFile)
{
    // One clean run and three ways the copy can fail; each must leave the temporary folder empty.
    enum Fault { None, TargetUnreadable, TargetReadOnly, DiskFull };
    for (Fault fault : {None, TargetUnreadable, TargetReadOnly, DiskFull}) {
        SCOPED_TRACE(int(fault));
        // A read-only target needs a tmpfs, so that case is skipped where namespaces are
        // forbidden.
        if (fault == TargetReadOnly && !canMountTmpfs())
            continue;
        QTemporaryDir root;
        const QString shop = makeDir(root, QStringLiteral("Kasse"));
        const QString target = makeDir(root, QStringLiteral("Kopie"));
        const QString tmp = makeDir(root, QStringLiteral("tmp"));
        fillShop(shop);
        RunOptions options;
        // A temporary folder inside the test root, so whatever the binary leaves in it is visible.
        options.tmpDir = tmp;
        if (fault == TargetUnreadable)
            writeFile(target + QStringLiteral("/orvan.sqlite"), QByteArray(8192, '\x55'));
        if (fault == TargetReadOnly) {
            options.tmpfsAt = target;
            options.tmpfsReadOnly = true;
        }
        if (fault == DiskFull)
            options.fileLimit = 64 * 1024;

        const Outcome r = runVaultix({shop, target, "c"}, options);
        // At least four lines, so the fourth one, naming the temporary file, can be read.
        ASSERT_GE(r.lines.size(), 4) << show(r);
        // Compared with the canonical path, since the temporary folder may sit below a symbolic
        // link and the printed path is the resolved one.
        EXPECT_TRUE(r.lines[3].startsWith("Backup-Ziel: " + QDir(tmp).canonicalPath() + u'/'))
            << show(r);
        // Gone, whatever happened: it is a private copy of every row.
        EXPECT_TRUE(entries(tmp).isEmpty()) << entries(tmp).join(u' ').toStdString();
        switch (fault) {
        case None:
            EXPECT_EQ(r.exitCode, 0) << show(r);
            EXPECT_EQ(r.lines.last(), "Daten werden kopiert nach : " + target);
            EXPECT_EQ(dump(target), dump(shop));
            break;
        case TargetUnreadable:
        case TargetReadOnly:
            EXPECT_EQ(r.exitCode, 1) << show(r);
            // The two lines before the last: an empty line and the copy announcement, then the
            // error.
            EXPECT_EQ(r.lines.mid(r.lines.size() - 3, 2),
                      QStringList({"", "Daten werden kopiert nach : " + target}));
            // Why the target would not open, not only that it did not.
            EXPECT_TRUE(r.lines.last().startsWith(
                fault == TargetReadOnly
                    ? QString("Fehler beim Backup: " + target + ": " + qt_error_string(EROFS))
                    : QString("Fehler beim Backup: " + target +
                              "/orvan.sqlite: keine SQLite-Datenbank")))
                << show(r);
            // The error names the real cause, not only that the target had no connection.
            EXPECT_FALSE(r.lines.last().contains(QStringLiteral("not connected"))) << show(r);
            break;
        case DiskFull:
            // No restore of a backup that failed.
            EXPECT_EQ(r.exitCode, 1) << show(r);
            // A failed backup stops before the copy step, so the target gets nothing.
            EXPECT_TRUE(r.lines.last().startsWith(QStringLiteral("Fehler beim Backup: ")));
            EXPECT_FALSE(r.lines.join(u'\n').contains(QStringLiteral("kopiert nach")));
            EXPECT_TRUE(entries(target).isEmpty());
            break;
        }
    }
}

// Files below a folder, however deep, but for the locks of work folders:
// nothing of the shop.
QStringList filesBelow(const QString &dir)
{
    // Recursive, hidden and system files included; entries named "lock" are skipped, since the
    // tests count only files with data.
    QStringList out;
    QDirIterator it(dir, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        if (it.fileName() != QLatin1String("lock"))
            out.append(file);
    }
    return out;
}

TEST(VaultixProgram, WhatAKilledRunLeftIsRemovedByTheNextOne)
{
    // The same kill and cleanup in both modes.
    for (const bool copyMode : {false, true}) {
        SCOPED_TRACE(copyMode ? "copy" : "backup");
        QTemporaryDir root;
        const QString shop = makeDir(root, QStringLiteral("Kasse"));
        const QString target = makeDir(root, QStringLiteral("Ziel"));
        const QString tmp = makeDir(root, QStringLiteral("tmp"));
        fillShop(shop);
        // A second shop backed up into the same folder, or copied, while the
        // first run works: the work folders of a live run stay.
        const QString branch = makeDir(root, QStringLiteral("Filiale"));
        fillShop(branch);
        const QStringList args =
            copyMode ? QStringList{shop, target, "c"} : QStringList{shop, target};
        // In copy mode the second shop gets its own target, since both runs would otherwise copy
        // into the same database.
        const QStringList branchArgs =
            copyMode ? QStringList{branch, makeDir(root, QStringLiteral("Ziel2")), "c"}
                     : QStringList{branch, target};
        RunOptions options;
        options.tmpDir = tmp;

        // Killed while the snapshot is being written: it waits after each
        // table until the kill comes.
        {
            RunOptions slow = options;
            // Ten minutes, longer than every wait here, so only the kill ends this run.
            slow.tablePauseMs = 600000;
            QProcess p;
            startVaultix(p, args, slow);
            QByteArray out;
            // tblbilder is the first table, so its line means the snapshot has started and the run
            // is pausing after it; each wait gives up after 60 seconds.
            while (!out.contains("  tblbilder: ") && p.waitForReadyRead(60000))
                out += p.readAllStandardOutput();
            ASSERT_TRUE(out.contains("  tblbilder: ")) << out.toStdString();
            const Outcome beside = runVaultix(branchArgs, options);
            EXPECT_EQ(beside.exitCode, 0) << show(beside);
            // QProcess::kill sends SIGKILL, so the run gets no chance to clean up.
            p.kill();
            p.waitForFinished();
        }
        // What the kill left: copy mode's folder in the temporary folder, a
        // backup's work folder beside the backup file (and nothing in the
        // shared temporary folder).
        const QStringList left =
            copyMode ? entries(tmp).filter(QRegularExpression(QStringLiteral("^vaultix-")))
                     : entries(target).filter(QRegularExpression(QStringLiteral("^\\.")));
        ASSERT_EQ(left.size(), 1) << entries(copyMode ? tmp : target).join(u' ').toStdString();
        if (copyMode) {
            EXPECT_FALSE(filesBelow(tmp).isEmpty());
        } else {
            EXPECT_TRUE(left.first().startsWith(QStringLiteral(".orvan-backup-")));
            EXPECT_FALSE(filesBelow(target).isEmpty());
            // A backup works beside its file and leaves nothing in the temporary folder.
            EXPECT_TRUE(filesBelow(tmp).isEmpty()) << filesBelow(tmp).join(u' ').toStdString();
        }

        // The same arguments again; this run must clear what the killed one left and then succeed.
        const Outcome r = runVaultix(args, options);
        ASSERT_EQ(r.exitCode, 0) << show(r);
        // Gone as well: the killed run's session folder.
        EXPECT_TRUE(entries(tmp).isEmpty()) << entries(tmp).join(u' ').toStdString();
        for (const QString &entry : entries(target))
            EXPECT_FALSE(entry.startsWith(u'.')) << entry.toStdString();
        if (!copyMode) {
            // Both shops' files of the day, and no work folder.
            EXPECT_EQ(entries(target),
                      QStringList({"Filiale - BackUp #5.tavosave", "Kasse - BackUp #5.tavosave"}));
        }
    }
}

// A station writing the way the point-of-sale program does, on its own
// connection: first one exclusive transaction held for a while, which every
// reader must wait out, then short write transactions until it is stopped.
class Station
{
public:
    // The thread starts in the constructor; m_thread is declared after the atomics, so they are
    // initialised before run reads them.
    explicit Station(const QString &file) : m_thread([this, file] { run(file); }) {}
    ~Station() { stop(); }
    // Safe to call twice: after the first join the thread is no longer joinable, which is why the
    // destructor can call it too.
    void stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    // Spins until the exclusive transaction is held or opening failed; returns false in the second
    // case, so the caller does not time a backup against a station that never wrote.
    bool waitUntilHolding()
    {
        while (!m_holding && !m_failed)
            std::this_thread::yield();
        return m_holding;
    }
    int commits() const { return m_commits; }

private:
    void run(const QString &file)
    {
        // The object's address keeps the connection name distinct for two stations alive at once.
        const QString name = QStringLiteral("station-%1").arg(quintptr(this));
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
            db.setDatabaseName(file);
            db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=60000"));
            QSqlQuery q(db);
            const QString insert = QStringLiteral(
                "INSERT INTO tblbonomatdata (drucker, daten, prioritaet) VALUES ('Bar', 'x', 1)");
            // Any failure here sets m_failed, which also skips the loop below.
            if (!db.open() || !q.exec(QStringLiteral("BEGIN EXCLUSIVE")) || !q.exec(insert)) {
                m_failed = true;
            } else {
                m_holding = true;
                // Holds the exclusive lock for three seconds, so a backup started now has to wait
                // it out within its busy timeout.
                std::this_thread::sleep_for(std::chrono::seconds(3));
                if (q.exec(QStringLiteral("COMMIT")))
                    ++m_commits;
            }
            while (!m_stop && !m_failed) {
                // BEGIN IMMEDIATE takes the write lock at the start, so each round is one short
                // write transaction.
                if (q.exec(QStringLiteral("BEGIN IMMEDIATE")) && q.exec(insert)) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                    if (q.exec(QStringLiteral("COMMIT")))
                        ++m_commits;
                }
                // After a commit there is no transaction and this simply fails; after a failed
                // step it ends the open transaction so the next BEGIN can start.
                q.exec(QStringLiteral("ROLLBACK"));
            }
        }
        // The QSqlDatabase and QSqlQuery copies have left scope, so the connection can be removed
        // without Qt reporting it still in use.
        QSqlDatabase::removeDatabase(name);
    }

    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_holding{false};
    std::atomic<bool> m_failed{false};
    std::atomic<int> m_commits{0};
    std::thread m_thread;
};

QString journalMode(const QString &file)
{
    QString mode;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), "journal");
        db.setDatabaseName(file);
        QSqlQuery q(db);
        if (db.open() && q.exec(QStringLiteral("PRAGMA journal_mode")) && q.next())
            mode = q.value(0).toString();
    }
    QSqlDatabase::removeDatabase("journal");
    return mode;
}

TEST(VaultixProgram, BacksUpWhileAStationWritesAndLeavesItsJournal)
{
    // The point-of-sale program may keep its file in the older rollback
    // journal, where switching to WAL needs the station's write lock.
    for (const QString &journal : {QStringLiteral("delete"), QStringLiteral("wal")}) {
        SCOPED_TRACE(journal.toStdString());
        QTemporaryDir root;
        const QString shop = makeDir(root, QStringLiteral("Kasse"));
        const QString backups = makeDir(root, QStringLiteral("Sicherung"));
        fillShop(shop);
        const QString file = shop + QStringLiteral("/orvan.sqlite");
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), "setup");
            db.setDatabaseName(file);
            QSqlQuery q(db);
            ASSERT_TRUE(db.open() && q.exec("PRAGMA journal_mode=" + journal) && q.next());
            ASSERT_EQ(q.value(0).toString(), journal);
        }
        QSqlDatabase::removeDatabase("setup");

        // The station must hold its exclusive transaction before the binary starts, or the wait
        // would not be tested.
        Station station(file);
        ASSERT_TRUE(station.waitUntilHolding());
        const Outcome r = runVaultix({shop, backups});
        station.stop();
        ASSERT_EQ(r.exitCode, 0) << show(r);
        EXPECT_EQ(r.lines.mid(1, 1), QStringList{"Tabellen: 3"}) << show(r);
        QString description;
        QStringList listed;
        EXPECT_TRUE(TOrvanDatabase::GetBackupInfo(backups + "/Kasse - BackUp #5.tavosave",
                                                  description, listed));
        EXPECT_EQ(listed, ShopTables);
        // The station kept committing, so the backup did not lock it out for good.
        EXPECT_GT(station.commits(), 0);
        // The backup left the file in the journal mode it found.
        EXPECT_EQ(journalMode(file), journal);
    }
}

TEST(VaultixProgram, UsageHelpVersionAndList)
{
    QTemporaryDir root;
    const QString dir = makeDir(root, QStringLiteral("a"));

    // Standard input is at its end, as under cron: no waiting.
    for (const QStringList &args :
         {QStringList(), QStringList{dir}, QStringList{dir, root.filePath("fehlt")}}) {
        // Exit code 2 and the usage text, with no wait for Enter.
        const Outcome r = runVaultix(args);
        EXPECT_EQ(r.exitCode, 2) << show(r);
        EXPECT_EQ(r.lines, UsageText) << show(r);
    }

    Outcome r = runVaultix({"--help"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(r.lines.contains("vaultix Datenbankverzeichnis Sicherungsverzeichnis [Modus]"));
    r = runVaultix({"--version"});
    EXPECT_EQ(r.exitCode, 0);
    // The version string is joined with the literal at compile time.
    EXPECT_EQ(r.lines, QStringList{"vaultix " ORVAN_VERSION});

    const QString junk = root.filePath(QStringLiteral("junk.tavosave"));
    writeFile(junk, "keine Sicherung");
    r = runVaultix({"--list", junk});
    EXPECT_EQ(r.exitCode, 1);
    ASSERT_EQ(r.lines.size(), 1) << show(r);
    EXPECT_TRUE(r.lines[0].startsWith(QStringLiteral("Fehler: "))) << show(r);
    // --list without a file falls back to the usage text.
    EXPECT_EQ(runVaultix({"--list"}).lines, UsageText);
}

// --- restore ----------------------------------------------------------------------

namespace {

// The backup of a filled shop, as the nightly run writes it.
QString backupOfShop(const QTemporaryDir &root, const QString &shop)
{
    // Folder and file name are fixed, so one root holds one such backup; the default date makes
    // the file "#5".
    const QString backups = makeDir(root, QStringLiteral("Sicherung"));
    fillShop(shop);
    const Outcome r = runVaultix({shop, backups});
    EXPECT_EQ(r.exitCode, 0) << show(r);
    return backups + QStringLiteral("/Kasse - BackUp #5.tavosave");
}

// Every file of a folder with its bytes: what "left as it was" means.
QMap<QString, QByteArray> snapshotOf(const QString &dir)
{
    // Top-level files only, each with its full bytes.
    QMap<QString, QByteArray> files;
    for (const QString &name : entries(dir))
        files.insert(name, readFile(dir + u'/' + name));
    return files;
}

} // namespace

TEST(VaultixRestore, ANewFolderAndAClosedDatabaseGetEveryRowAndTheCounter)
{
    QTemporaryDir root;
    const QString shop = makeDir(root, QStringLiteral("Kasse"));
    const QString file = backupOfShop(root, shop);
    const QStringList original = dump(shop);

    // A database that no program has open: the one it had before stays
    // beside it, with its own rows. It numbered jobs up to 60 after the
    // backup; those numbers are not handed out again.
    const QString replaced = makeDir(root, QStringLiteral("Ersetzt"));
    {
        Connection c = connect(replaced);
        exec(c.db.get(), QStringLiteral("CREATE TABLE tblalt (nr INTEGER, PRIMARY KEY (nr))"));
        exec(c.db.get(), QStringLiteral("INSERT INTO tblalt VALUES (7)"));
        exec(c.db.get(), QStringLiteral("CREATE TABLE tblbonomatdata (iid AUTOINC, drucker "
                                        "VARCHAR(40), PRIMARY KEY (iid))"));
        exec(c.db.get(), QStringLiteral("INSERT INTO tblbonomatdata (iid) VALUES (60)"));
        exec(c.db.get(), QStringLiteral("DELETE FROM tblbonomatdata"));
    }
    // A folder that does not exist yet, created by the restore, and a folder whose database is
    // replaced.
    for (const QString &target : {root.filePath(QStringLiteral("neu/Kasse")), replaced}) {
        SCOPED_TRACE(target.toStdString());
        const Outcome r = runVaultix({"--restore", file, target},
                                     {.today = QStringLiteral("2026-03-06T09:15:02")});
        ASSERT_EQ(r.exitCode, 0) << show(r);
        // The restored counter is the larger of the two: 60 when the replaced database had
        // numbered further, else the backup's own 50.
        const int counter = target == replaced ? 60 : 50;
        // The description line is taken from the output itself, since it holds the backup's time;
        // it is checked separately below.
        QStringList expected = {
            "Sicherungsdatei: " + file,
            r.lines.value(1),
            "Ziel: " + target,
            "  tblbilder: 5 Zeilen",
            QStringLiteral("  tblbonomatdata: 49 Zeilen, Zähler %1").arg(counter),
            "  tblbreit: 1 Zeile",
            "Wiederhergestellt: 3 Tabellen in " + target};
        if (target == replaced)
            expected << "Die bisherige Datenbank liegt unter " + target +
                            "/orvan.sqlite.vor-wiederherstellung-20260306-091502";
        EXPECT_EQ(r.lines, expected) << show(r);
        EXPECT_TRUE(r.lines.value(1).startsWith("Beschreibung: Datenbanksicherung vom 05.03.2026"));
        EXPECT_EQ(dump(target), original);
        QStringList files = {"orvan.sqlite"};
        if (target == replaced)
            files << "orvan.sqlite.vor-wiederherstellung-20260306-091502";
        EXPECT_EQ(entries(target), files);

        // Row 50 was deleted before the backup; neither its number nor those
        // the replaced database gave out are handed out again.
        Connection c = connect(target);
        // The first new job gets counter + 1: 51 in the new folder, 61 in the replaced one.
        exec(c.db.get(), QStringLiteral("INSERT INTO tblbonomatdata (drucker) VALUES ('Bar')"));
        TOrvanQuery q(c.db.get());
        q.setSQL(QStringLiteral("SELECT MAX(iid) FROM tblbonomatdata"));
        ASSERT_TRUE(q.Open());
        EXPECT_EQ(q.Fields(0).AsInteger(), counter + 1);
    }
    const QString kept = replaced + "/orvan.sqlite.vor-wiederherstellung-20260306-091502";
    // A second restore in the same second keeps both earlier databases.
    const QByteArray firstKept = readFile(kept);
    // The same second gives the same name, so the second kept database gets "-2" appended instead
    // of overwriting the first.
    const Outcome again = runVaultix({"--restore", file, replaced},
                                     {.today = QStringLiteral("2026-03-06T09:15:02")});
    ASSERT_EQ(again.exitCode, 0) << show(again);
    EXPECT_EQ(again.lines.last(), "Die bisherige Datenbank liegt unter " + kept + "-2");
    EXPECT_EQ(readFile(kept), firstKept);
    // Copied under the database's own file name, so it opens as a database folder: its old table
    // with row 7, and the job table emptied.
    ASSERT_TRUE(QFile::copy(kept, makeDir(root, QStringLiteral("Alt")) + "/orvan.sqlite"));
    EXPECT_EQ(dump(root.filePath(QStringLiteral("Alt"))),
              QStringList({"tblalt", "7", "tblbonomatdata"}));
}

TEST(VaultixRestore, ADamagedFileIsRefusedAndTheTargetLeftAsItWas)
{
    QTemporaryDir root;
    const QString shop = makeDir(root, QStringLiteral("Kasse"));
    const QString file = backupOfShop(root, shop);
    const QByteArray good = readFile(file);
    // A stored backup (level 0) is a plain database file.
    const QString storedFile = root.filePath(QStringLiteral("gespeichert.tavosave"));
    {
        Connection c = connect(shop);
        // Level 0 writes the tables uncompressed, so cutting that file short is a case of its own.
        ASSERT_TRUE(c.db->Backup(ShopTables, storedFile, QStringLiteral("x"), 0));
    }
    const QByteArray stored = readFile(storedFile);
    QByteArray flipped = good;
    // One byte in the middle, XORed with 0x55, so the length stays the same and only the content
    // differs.
    flipped[flipped.size() / 2] = char(flipped[flipped.size() / 2] ^ 0x55);

    const QString existing = makeDir(root, QStringLiteral("Bestand"));
    // A filled database in the target, which every refused restore must leave byte for byte as it
    // was.
    fillShop(existing);
    const QMap<QString, QByteArray> before = snapshotOf(existing);
    struct Case
    {
        const char *name;
        QByteArray bytes;
    };
    const Case cases[] = {
        {"no backup", "keine Sicherung"},
        {"empty", ""},
        {"compressed, cut short", good.left(good.size() / 2)},
        {"compressed, one byte changed", flipped},
        {"stored, cut short", stored.left(stored.size() / 2)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString damaged = root.filePath(QStringLiteral("kaputt.tavosave"));
        writeFile(damaged, c.bytes);
        const QString fresh = root.filePath(QStringLiteral("neu"));
        // Each damaged file is tried against a folder that does not exist yet and against the
        // filled one.
        for (const QString &target : {fresh, existing}) {
            const Outcome r = runVaultix({"--restore", damaged, target});
            EXPECT_EQ(r.exitCode, 1) << show(r);
            // The second line, right after the name of the backup file, is already the error: the
            // file is checked before the target is touched.
            EXPECT_TRUE(r.lines.value(1).startsWith("Fehler: ")) << show(r);
        }
        // The refused restores did not even create the new folder.
        EXPECT_FALSE(QFileInfo::exists(fresh));
        EXPECT_EQ(snapshotOf(existing), before);
    }
}

TEST(VaultixRestore, ADatabaseThatAProgramHasOpenIsNotReplaced)
{
    QTemporaryDir root;
    const QString shop = makeDir(root, QStringLiteral("Kasse"));
    const QString file = backupOfShop(root, shop);
    // bonomat and the suite keep WAL; a station may keep the rollback
    // journal, which holds no lock while it is idle.
    for (const QString &journal : {QStringLiteral("wal"), QStringLiteral("delete")}) {
        SCOPED_TRACE(journal.toStdString());
        const QString target = makeDir(root, "Offen-" + journal);
        // The connection stays open through the restore that follows.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), "open");
        db.setDatabaseName(target + QStringLiteral("/orvan.sqlite"));
        {
            QSqlQuery q(db);
            // In delete mode an idle connection holds no lock, so only the open file handle shows
            // that the database is in use.
            ASSERT_TRUE(db.open() && q.exec("PRAGMA journal_mode=" + journal) &&
                        q.exec(QStringLiteral("CREATE TABLE t (a INTEGER)")) &&
                        q.exec(QStringLiteral("INSERT INTO t VALUES (1)")) &&
                        q.exec(QStringLiteral("SELECT * FROM t")) && q.next());
        }
        const QMap<QString, QByteArray> before = snapshotOf(target);
        const Outcome r = runVaultix({"--restore", file, target});
        EXPECT_EQ(r.exitCode, 1) << show(r);
        EXPECT_TRUE(r.lines.last().contains(QStringLiteral("ist geöffnet"))) << show(r);
        // Refused without touching any file of the target.
        EXPECT_EQ(snapshotOf(target), before);
        db.close();
        // The handle is reset before removeDatabase, so Qt does not report the connection as still
        // in use.
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase("open");

        // Closed, it is replaced.
        EXPECT_EQ(runVaultix({"--restore", file, target}).exitCode, 0);
        EXPECT_EQ(dump(target), dump(shop));
    }
}

TEST(VaultixProgram, TheJournalFilesErrorsAndWarningsByTheirPriority)
{
    // Started as systemd starts a unit: both streams are one stream, and
    // JOURNAL_STREAM names it. Without the variable the lines stay plain.
    QTemporaryDir root;
    const QString junk = root.filePath(QStringLiteral("junk.tavosave"));
    writeFile(junk, "keine Sicherung");
    for (const bool journal : {true, false}) {
        SCOPED_TRACE(journal);
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Not a date, so the binary warns about the variable and gives a warning line next to the
        // error line.
        env.insert(QStringLiteral("ORVAN_VAULTIX_TODAY"), QStringLiteral("kein Datum"));
        // Without a message pattern, Qt's default prints the category and a colon before the text.
        env.remove(QStringLiteral("QT_MESSAGE_PATTERN"));
        // An inherited value would put prefixes into the plain case.
        env.remove(QStringLiteral("JOURNAL_STREAM"));
        p.setProcessEnvironment(env);
        // One merged stream, as systemd gives a unit its standard output and standard error.
        p.setProcessChannelMode(QProcess::MergedChannels);
        // systemd sets JOURNAL_STREAM to device and inode of the stream it connects; stat -L on
        // file descriptor 2 gives those of the merged pipe.
        const QString script =
            journal ? QStringLiteral("JOURNAL_STREAM=$(stat -L -c %d:%i /proc/self/fd/2) "
                                     "exec \"$0\" \"$@\"")
                    : QStringLiteral("exec \"$0\" \"$@\"");
        // The word after the script becomes $0, so "$0" is the binary and "$@" its arguments.
        p.start(QStringLiteral("sh"), {"-c", script, VAULTIX_BINARY, "--restore", junk,
                                       root.filePath(QStringLiteral("neu"))});
        ASSERT_TRUE(p.waitForFinished(120000));
        const QStringList lines = QString::fromUtf8(p.readAll()).split(u'\n');
        // <3> is the journal priority for errors and <4> for warnings; without the variable both
        // prefixes are empty and the lines stay plain.
        const QString prefix3 = journal ? QStringLiteral("<3>") : QString();
        const QString prefix4 = journal ? QStringLiteral("<4>") : QString();
        EXPECT_TRUE(lines.contains(QStringLiteral("Sicherungsdatei: ") + junk))
            << lines.join(u'\n').toStdString();
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const QString &l) {
            return l.startsWith(prefix3 + QStringLiteral("Fehler: "));
        })) << lines.join(u'\n').toStdString();
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const QString &l) {
            return l.startsWith(prefix4 + QStringLiteral("orvan.vaultix: ORVAN_VAULTIX_TODAY"));
        })) << lines.join(u'\n').toStdString();
    }
}
