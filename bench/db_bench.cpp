// What the database layer costs: a queue-shaped workload (insert small rows,
// read them by "iid >" in order, fetch one row's large texts, delete one by
// one) through TOrvanQuery and, on the same database in the same run, written
// directly against the engine's C API (sqlite3, libpq). Also settings reads
// and writes per second through the settings store.
//
// PostgreSQL is measured when ORVAN_TEST_PG_HOST/PORT/USER/PASSWORD are set
// (./run bench starts a throw-away server).

#include "db_settings.h"
#include "orvan_db_registry.h"
#include "orvan_registry.h"
#include "orvandb.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <libpq-fe.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

using namespace orvan;

namespace {

// Rows per insert, select and delete phase; each rate is Rows divided by the phase's seconds.
constexpr int Rows = 10000;
// Number of single-row fetches of the one enlarged row.
constexpr int LargeFetches = 200;
// 256 KiB of ASCII 'x', so its byte count and character count match. The size checks in all three
// runs can therefore compare against 262,144, whether they count UTF-8 bytes or QString
// characters.
const QByteArray largeText = QByteArray(256 * 1024, 'x');

using Clock = std::chrono::steady_clock;

// Wall time of work on the steady clock, in seconds, so clock adjustments cannot skew a phase.
double seconds(const std::function<void()> &work)
{
    const auto t0 = Clock::now();
    work();
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Small job XML with table i % 40 and receipt 1000 + i: for i = 45 it names table 5, receipt 1045.
QString smallDaten(int i)
{
    return QStringLiteral("<Druckdaten Typ=\"3\"><Kopf Tisch=\"%1\" Bon=\"%2\"/></Druckdaten>")
        .arg(i % 40)
        .arg(1000 + i);
}

// Rows per second of the four phases.
struct Phases
{
    double insert = 0, select = 0, large = 0, remove = 0;
};

// Reports on stderr and ends the process with exit code 1; std::exit does not unwind the stack, so
// no local destructors run.
[[noreturn]] void die(const std::string &what)
{
    std::fprintf(stderr, "db_bench: %s\n", what.c_str());
    std::exit(1);
}

// --- through our layer -----------------------------------------------------

Phases runOurs(TOrvanDatabase *db)
{
    // Runs one statement through the layer and dies with the layer's error text on failure.
    auto exec = [db](const QString &sql) {
        TOrvanQuery q(db);
        q.setSQL(sql);
        if (!q.ExecSQL())
            die("ours: " + q.errorString().toStdString());
    };
    // Dropping first gives each of the three rounds of bestOf an empty table and fresh iids.
    exec(QStringLiteral("DROP TABLE IF EXISTS benchjobs"));
    // Declared in the layer's column terms, AUTOINC and MEMO, where the raw runs write the
    // engine's own types.
    exec(QStringLiteral("CREATE TABLE benchjobs (iid AUTOINC, typ INTEGER, prioritaet INTEGER, "
                        "daten MEMO, layout MEMO, PRIMARY KEY (iid))"));
    Phases p;
    // A new query object is built and its four parameters bound for every row, and that setup
    // counts in the insert time.
    p.insert = Rows / seconds([&] {
                   for (int i = 0; i < Rows; ++i) {
                       TOrvanQuery q(db);
                       q.setSQL(QStringLiteral("INSERT INTO benchjobs (typ, prioritaet, daten, "
                                               "layout) VALUES (:typ, :prio, :daten, :layout)"));
                       q.setParam(QStringLiteral("typ"), 3);
                       q.setParam(QStringLiteral("prio"), i % 3);
                       q.setParam(QStringLiteral("daten"), smallDaten(i));
                       q.setParam(QStringLiteral("layout"), QStringLiteral("bon.lst"));
                       if (!q.ExecSQL())
                           die("ours insert: " + q.errorString().toStdString());
                   }
               });
    std::vector<int> ids;
    // One query with iid > 0 returns every row in iid order. Collecting the ids is timed with it,
    // and those ids drive the update, fetch and delete phases.
    p.select = Rows / seconds([&] {
                   TOrvanQuery q(db);
                   q.setSQL(QStringLiteral("SELECT iid, typ, prioritaet FROM benchjobs WHERE "
                                           "iid > :last ORDER BY iid"));
                   q.setParam(QStringLiteral("last"), 0);
                   if (!q.Open())
                       die("ours select: " + q.errorString().toStdString());
                   for (; !q.Eof(); q.Next())
                       ids.push_back(q.FieldByName(QStringLiteral("iid")).AsInteger());
               });
    // Any other count would make the later phases act on the wrong rows, so the run stops here.
    if (int(ids.size()) != Rows)
        die("ours: select returned " + std::to_string(ids.size()) + " rows");
    {
        // Enlarges the first row outside any timing; the large phase then reads only that row.
        TOrvanQuery q(db);
        q.setSQL(QStringLiteral("UPDATE benchjobs SET daten = :d WHERE iid = :id"));
        q.setParam(QStringLiteral("d"), QString::fromLatin1(largeText));
        q.setParam(QStringLiteral("id"), ids[0]);
        if (!q.ExecSQL())
            die("ours update: " + q.errorString().toStdString());
    }
    // Every fetch also checks that the full 262,144-character text came back, so a truncated read
    // ends the run.
    p.large =
        LargeFetches / seconds([&] {
            for (int i = 0; i < LargeFetches; ++i) {
                TOrvanQuery q(db);
                q.setSQL(QStringLiteral("SELECT daten, layout FROM benchjobs WHERE iid = :id"));
                q.setParam(QStringLiteral("id"), ids[0]);
                if (!q.Open() ||
                    q.FieldByName(QStringLiteral("daten")).AsString().size() != largeText.size())
                    die("ours large: " + q.errorString().toStdString());
            }
        });
    // Deletes in select order, one statement per id, leaving the table empty.
    p.remove = Rows / seconds([&] {
                   for (int id : ids) {
                       TOrvanQuery q(db);
                       q.setSQL(QStringLiteral("DELETE FROM benchjobs WHERE iid = :id"));
                       q.setParam(QStringLiteral("id"), id);
                       if (!q.ExecSQL())
                           die("ours delete: " + q.errorString().toStdString());
                   }
               });
    return p;
}

// --- straight sqlite3 ------------------------------------------------------

struct Sqlite
{
    sqlite3 *db = nullptr;
    explicit Sqlite(const QString &file)
    {
        if (sqlite3_open(file.toUtf8().constData(), &db) != SQLITE_OK)
            die("sqlite3_open");
        sqlite3_busy_timeout(db, 1500);
        exec("PRAGMA journal_mode=WAL");
    }
    ~Sqlite() { sqlite3_close(db); }
    void exec(const char *sql)
    {
        char *err = nullptr;
        // sqlite3 fills err on failure; "?" is printed when it leaves it null.
        if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK)
            die(std::string("sqlite3: ") + (err ? err : "?"));
    }
    // Dies on a syntax or schema error; the caller finalizes the returned statement.
    sqlite3_stmt *prepare(const char *sql)
    {
        sqlite3_stmt *s = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) != SQLITE_OK)
            die(std::string("sqlite3 prepare: ") + sqlite3_errmsg(db));
        return s;
    }
};

Phases runSqlite(const QString &file)
{
    Sqlite s(file);
    s.exec("DROP TABLE IF EXISTS benchjobs");
    // The engine's own types with AUTOINCREMENT, matching the columns of the table runOurs
    // creates.
    s.exec("CREATE TABLE benchjobs (iid INTEGER PRIMARY KEY AUTOINCREMENT, typ INTEGER, "
           "prioritaet INTEGER, daten TEXT, layout TEXT)");
    Phases p;
    p.insert = Rows / seconds([&] {
                   // One prepared statement serves all rows: bind, step and reset per row, so the
                   // raw side pays no per-row parse.
                   sqlite3_stmt *st = s.prepare("INSERT INTO benchjobs (typ, prioritaet, daten, "
                                                "layout) VALUES (?, ?, ?, ?)");
                   for (int i = 0; i < Rows; ++i) {
                       const QByteArray d = smallDaten(i).toUtf8();
                       sqlite3_bind_int(st, 1, 3);
                       sqlite3_bind_int(st, 2, i % 3);
                       // SQLITE_TRANSIENT makes sqlite3 copy the text, needed because d is
                       // destroyed at the end of each iteration. The literal on the next line
                       // lives for the whole program, so SQLITE_STATIC is enough there.
                       sqlite3_bind_text(st, 3, d.constData(), int(d.size()), SQLITE_TRANSIENT);
                       sqlite3_bind_text(st, 4, "bon.lst", -1, SQLITE_STATIC);
                       if (sqlite3_step(st) != SQLITE_DONE)
                           die("sqlite3 insert");
                       sqlite3_reset(st);
                   }
                   sqlite3_finalize(st);
               });
    std::vector<int> ids;
    p.select = Rows / seconds([&] {
                   sqlite3_stmt *st = s.prepare(
                       "SELECT iid, typ, prioritaet FROM benchjobs WHERE iid > ? ORDER BY iid");
                   sqlite3_bind_int(st, 1, 0);
                   while (sqlite3_step(st) == SQLITE_ROW)
                       ids.push_back(sqlite3_column_int(st, 0));
                   sqlite3_finalize(st);
               });
    {
        sqlite3_stmt *st = s.prepare("UPDATE benchjobs SET daten = ? WHERE iid = ?");
        // SQLITE_STATIC holds because largeText outlives the statement.
        sqlite3_bind_text(st, 1, largeText.constData(), int(largeText.size()), SQLITE_STATIC);
        sqlite3_bind_int(st, 2, ids.at(0));
        sqlite3_step(st);
        sqlite3_finalize(st);
    }
    p.large = LargeFetches / seconds([&] {
                  sqlite3_stmt *st = s.prepare("SELECT daten, layout FROM benchjobs WHERE iid = ?");
                  for (int i = 0; i < LargeFetches; ++i) {
                      sqlite3_bind_int(st, 1, ids[0]);
                      // Column 0 must be exactly 262,144 bytes, the same figure the layer's check
                      // uses.
                      if (sqlite3_step(st) != SQLITE_ROW ||
                          sqlite3_column_bytes(st, 0) != largeText.size())
                          die("sqlite3 large");
                      // A caller keeps the text, as our layer's caller does.
                      const QString text = QString::fromUtf8(
                          reinterpret_cast<const char *>(sqlite3_column_text(st, 0)),
                          sqlite3_column_bytes(st, 0));
                      (void)text;
                      // reset readies the same statement for the next fetch without preparing it
                      // again.
                      sqlite3_reset(st);
                  }
                  sqlite3_finalize(st);
              });
    p.remove = Rows / seconds([&] {
                   sqlite3_stmt *st = s.prepare("DELETE FROM benchjobs WHERE iid = ?");
                   for (int id : ids) {
                       sqlite3_bind_int(st, 1, id);
                       if (sqlite3_step(st) != SQLITE_DONE)
                           die("sqlite3 delete");
                       sqlite3_reset(st);
                   }
                   sqlite3_finalize(st);
               });
    return p;
}

// --- straight libpq --------------------------------------------------------

struct Pg
{
    PGconn *c = nullptr;
    // The keyword and value arrays are both closed by nullptr. expand_dbname 0 takes dbname as a
    // plain name. Any connection failure ends the program.
    explicit Pg(const TDatabaseSettings &s)
    {
        const QByteArray port = QByteArray::number(s.Port);
        const QByteArray host = s.Server.toUtf8(), user = s.UserName.toUtf8(),
                         pw = s.Password.toUtf8(), db = s.DatabaseName.toUtf8();
        const char *keys[] = {"host", "port", "user", "password", "dbname", nullptr};
        const char *values[] = {host.constData(), port.constData(), user.constData(),
                                pw.constData(),   db.constData(),   nullptr};
        c = PQconnectdbParams(keys, values, 0);
        if (PQstatus(c) != CONNECTION_OK)
            die(std::string("libpq: ") + PQerrorMessage(c));
        // Keeps server notices, such as the one from DROP TABLE IF EXISTS on a missing table, out
        // of the table output.
        exec("SET client_min_messages = warning");
    }
    ~Pg() { PQfinish(c); }
    void exec(const char *sql)
    {
        PGresult *r = PQexec(c, sql);
        const auto st = PQresultStatus(r);
        if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK)
            die(std::string("libpq: ") + PQerrorMessage(c));
        PQclear(r);
    }
    // Runs a named prepared statement with all n values as text and asks for text results; the
    // caller must PQclear the result it gets back.
    PGresult *run(const char *name, int n, const char *const *values)
    {
        PGresult *r = PQexecPrepared(c, name, n, values, nullptr, nullptr, 0);
        const auto st = PQresultStatus(r);
        if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK)
            die(std::string("libpq: ") + PQerrorMessage(c));
        return r;
    }
    // No parameter types are given, so the server infers them from the statement.
    void prepare(const char *name, const char *sql)
    {
        PGresult *r = PQprepare(c, name, sql, 0, nullptr);
        if (PQresultStatus(r) != PGRES_COMMAND_OK)
            die(std::string("libpq prepare: ") + PQerrorMessage(c));
        PQclear(r);
    }
};

Phases runLibpq(const TDatabaseSettings &settings)
{
    // Each round opens a new connection, and prepared statements belong to their connection. The
    // four names below therefore never clash with those of an earlier round.
    Pg pg(settings);
    pg.exec("DROP TABLE IF EXISTS benchjobs");
    pg.exec("CREATE TABLE benchjobs (iid INTEGER GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY, "
            "typ INTEGER, prioritaet INTEGER, daten TEXT, layout TEXT)");
    pg.prepare("ins", "INSERT INTO benchjobs (typ, prioritaet, daten, layout) VALUES "
                      "($1, $2, $3, $4)");
    pg.prepare("sel", "SELECT iid, typ, prioritaet FROM benchjobs WHERE iid > $1 ORDER BY iid");
    pg.prepare("big", "SELECT daten, layout FROM benchjobs WHERE iid = $1");
    pg.prepare("del", "DELETE FROM benchjobs WHERE iid = $1");
    Phases p;
    p.insert = Rows / seconds([&] {
                   for (int i = 0; i < Rows; ++i) {
                       const QByteArray prio = QByteArray::number(i % 3);
                       const QByteArray d = smallDaten(i).toUtf8();
                       // Every value travels as text; the server converts "3" and the priority
                       // string to integers.
                       const char *v[] = {"3", prio.constData(), d.constData(), "bon.lst"};
                       PQclear(pg.run("ins", 4, v));
                   }
               });
    std::vector<int> ids;
    p.select = Rows / seconds([&] {
                   const char *v[] = {"0"};
                   PGresult *r = pg.run("sel", 1, v);
                   for (int i = 0; i < PQntuples(r); ++i)
                       ids.push_back(std::atoi(PQgetvalue(r, i, 0)));
                   PQclear(r);
               });
    {
        const QByteArray id = QByteArray::number(ids.at(0));
        // repeat('x', 262144) builds the large text on the server, so it need not be sent. The
        // result equals largeText, which the fetch check relies on.
        const QByteArray sql = "UPDATE benchjobs SET daten = repeat('x', " +
                               QByteArray::number(largeText.size()) + ") WHERE iid = " + id;
        pg.exec(sql.constData());
    }
    p.large = LargeFetches / seconds([&] {
                  const QByteArray id = QByteArray::number(ids[0]);
                  const char *v[] = {id.constData()};
                  for (int i = 0; i < LargeFetches; ++i) {
                      PGresult *r = pg.run("big", 1, v);
                      // Converted to a QString, as in the sqlite3 run, so the conversion counts in
                      // every measured fetch.
                      const QString text =
                          QString::fromUtf8(PQgetvalue(r, 0, 0), PQgetlength(r, 0, 0));
                      if (text.size() != largeText.size())
                          die("libpq large");
                      PQclear(r);
                  }
              });
    p.remove = Rows / seconds([&] {
                   for (int id : ids) {
                       const QByteArray v0 = QByteArray::number(id);
                       const char *v[] = {v0.constData()};
                       PQclear(pg.run("del", 1, v));
                   }
               });
    return p;
}

// --- settings ---------------------------------------------------------------

struct SettingsRate
{
    double reads = 0, writes = 0;
};

// Writes n values over the 50 keys Wert0 to Wert49, then reads them back in the same pattern.
// Writes come first so the reads find values. With n = 2000 key Wert0 ends at 1950, so a sum of 0
// means the reads returned only their default.
SettingsRate settingsRate(TOrvanRegistry &reg, int n)
{
    SettingsRate r;
    r.writes = n / seconds([&] {
                   for (int i = 0; i < n; ++i)
                       reg.WriteSectionInteger(QStringLiteral("Bench"),
                                               QStringLiteral("Wert%1").arg(i % 50), i);
               });
    r.reads = n / seconds([&] {
                  qint64 sum = 0;
                  for (int i = 0; i < n; ++i)
                      sum += reg.ReadSectionInteger(QStringLiteral("Bench"),
                                                    QStringLiteral("Wert%1").arg(i % 50), 0);
                  if (sum == 0)
                      die("settings read nothing");
              });
    return r;
}

// Disk writes of other processes swing single runs a lot (the insert and
// delete phases wait for fsync): keep the best of three runs per phase.
Phases bestOf(const std::function<Phases()> &run)
{
    // Keeps the best rate per phase, chosen separately, so the four numbers may come from
    // different rounds.
    Phases best;
    for (int round = 0; round < 3; ++round) {
        const Phases p = run();
        best.insert = std::max(best.insert, p.insert);
        best.select = std::max(best.select, p.select);
        best.large = std::max(best.large, p.large);
        best.remove = std::max(best.remove, p.remove);
    }
    return best;
}

void printPhases(const char *engine, const Phases &ours, const Phases &raw)
{
    struct Row
    {
        const char *name;
        double o, r;
    } rows[] = {{"insert", ours.insert, raw.insert},
                {"select iid> (all rows)", ours.select, raw.select},
                {"fetch 256 KiB text", ours.large, raw.large},
                {"delete one by one", ours.remove, raw.remove}};
    for (const Row &row : rows) {
        // ratio is the C API rate over the layer rate: 12000 against 8000 rows per second gives
        // 1.50 and is flagged as above 1.3. A layer rate of 0 prints 0.
        const double ratio = row.o > 0 ? row.r / row.o : 0;
        std::printf("%-11s %-24s %12.0f %12.0f %8.2f %s\n", engine, row.name, row.o, row.r, ratio,
                    ratio <= 1.3 ? "" : "  (above 1.3)");
    }
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("orvan_db_bench"));
    QTemporaryDir dir;
    if (!dir.isValid())
        die("no temporary folder");
    // Points ORVAN_SETTINGS_DIR into the temporary folder before any settings store is created.
    qputenv("ORVAN_SETTINGS_DIR", dir.filePath(QStringLiteral("settings")).toUtf8());

    std::printf("Queue workload: %d rows; rows per second, ratio = C API / our layer\n\n", Rows);
    std::printf("%-11s %-24s %12s %12s %8s\n", "engine", "phase", "our layer", "C API", "ratio");
    std::printf("%s\n", std::string(72, '-').c_str());

    // Local settings naming only the temporary folder as DataFolder.
    TDatabaseSettings local;
    local.DataFolder = dir.path();
    TOpenDatabase sqlite = OpenDatabase(local);
    if (!sqlite.database->Connected())
        die("SQLite: " + sqlite.database->errorString().toStdString());
    const Phases oursSqlite = bestOf([&] { return runOurs(sqlite.database.get()); });
    // The raw run opens LocalDatabaseFileName in the same folder while the layer's connection is
    // still open; the busy timeout in Sqlite covers locks between them.
    const Phases rawSqlite =
        bestOf([&] { return runSqlite(dir.filePath(QString::fromLatin1(LocalDatabaseFileName))); });
    printPhases("SQLite", oursSqlite, rawSqlite);

    const QString pgHost = qEnvironmentVariable("ORVAN_TEST_PG_HOST");
    // Without a host the PostgreSQL rows are skipped; port, user and password are read only when a
    // host is set.
    if (!pgHost.isEmpty()) {
        TDatabaseSettings pg;
        pg.Remote = true;
        pg.Server = pgHost;
        pg.Port = qEnvironmentVariableIntValue("ORVAN_TEST_PG_PORT");
        pg.UserName = qEnvironmentVariable("ORVAN_TEST_PG_USER");
        pg.Password = qEnvironmentVariable("ORVAN_TEST_PG_PASSWORD");
        // Both runs work in the postgres database itself, dropping and recreating benchjobs there
        // each round.
        pg.DatabaseName = QStringLiteral("postgres");
        TOpenDatabase server = OpenDatabase(pg);
        if (!server.database->Connected())
            die("PostgreSQL: " + server.database->errorString().toStdString());
        const Phases ours = bestOf([&] { return runOurs(server.database.get()); });
        const Phases raw = bestOf([&] { return runLibpq(pg); });
        printPhases("PostgreSQL", ours, raw);
    } else {
        std::printf("PostgreSQL  (not measured: ORVAN_TEST_PG_HOST not set)\n");
    }

    std::printf("\nSettings store, values per second\n\n%-28s %12s %12s\n", "storage", "reads",
                "writes");
    std::printf("%s\n", std::string(54, '-').c_str());
    {
        TOrvanRegistry reg;
        reg.SetRegRootKey(Current_User);
        reg.SetRegSubKey(QStringLiteral("Orvan Bench"));
        // 20000 operations on the file store but only 2000 on the database store; both are
        // reported per second, so the counts change only how long each run takes.
        const SettingsRate r = settingsRate(reg, 20000);
        std::printf("%-28s %12.0f %12.0f\n", "registry (settings file)", r.reads, r.writes);
    }
    {
        // Built from the open SQLite connection's session and database names.
        TOrvanDbRegistry reg(sqlite.session->SessionName(), sqlite.database->DatabaseName());
        reg.SetIniFileName(QStringLiteral("tblsettings.ini"));
        const SettingsRate r = settingsRate(reg, 2000);
        std::printf("%-28s %12.0f %12.0f\n", "database (SQLite)", r.reads, r.writes);
    }
    return 0;
}
