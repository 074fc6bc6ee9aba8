/*
 * Implements the station command with its three subcommands, init, queue and status, chosen by run
 * from the first argument. Each subcommand reads its arguments through parseOptions, where queue
 * enables the job options and the other two enable --state. Each opens the database through
 * openDatabaseOption, which adds user and password for a remote server. queue resolves the layout
 * and its printer file, reads the data, layout and printer bytes, builds one TStationJob and
 * queues it --repeat times, waking the print server per job unless --no-wake is given. status
 * counts the table's jobs per printer target and joins them with the printer states found in
 * bonomat's state file, once it has checked that the process that wrote it still runs.
 */
#include "bonomat_controller.h"
#include "bonomat_station.h"
#include "bonomat_wake.h"
#include "cli.h"
#include "db_settings.h"
#include "job_input.h"
#include "layout.h"
#include "orvandb.h"
#include "print_engine.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cerrno>
#include <csignal>
#include <limits>
#include <map>
#include <optional>

#include <sys/types.h>

namespace orvan::cli {

namespace {

const QString Name = QStringLiteral("station");

namespace text {
// The user-facing texts of the command are kept together here; Help also lists the exit codes the
// subcommands return.
const QString Summary = QStringLiteral(
    "Auftragstabelle anlegen, Druckaufträge einreihen wie eine Kasse, Druckerzustand");
const QString Help = QStringLiteral(
    "Aufruf: orvan station init --database DB [--user NAME] [--password-file DATEI]\n"
    "        orvan station queue --database DB [--user NAME] [--password-file DATEI]\n"
    "                            --kind N --data XML [--layout DATEI [--printer DATEI]]\n"
    "                            [--priority P] [--copies K] [--repeat N] [--no-wake]\n"
    "        orvan station status --database DB [--user NAME] [--password-file DATEI]\n"
    "                             [--state DATEI]\n\n"
    "init legt die Tabelle tblbonomatdata an, aus der der Druckserver bonomat\n"
    "druckt (bonomat selbst legt sie nie an); eine vorhandene bleibt, wie sie ist.\n\n"
    "queue schreibt einen Druckauftrag in die Tabelle, wie eine Kasse es tut, und\n"
    "weckt den Druckserver: über den Weckpunkt dieses Rechners und, bei einem\n"
    "PostgreSQL-Server, mit NOTIFY tavoprintevent auch auf anderen Rechnern.\n"
    "Auf der Standardausgabe steht die Nummer (iid) jedes Auftrags.\n\n"
    "status zeigt, wie viele Aufträge in der Tabelle stehen und, je Drucker, wie\n"
    "viele auf ihn warten, ob er bereit ist und seit wann nicht. Den Zustand der\n"
    "Drucker kennt nur der laufende bonomat; er legt ihn in seinem Laufzeitordner\n"
    "ab ($XDG_RUNTIME_DIR/orvan-bonomat-drucker.json), --state DATEI liest ihn\n"
    "von einem bonomat, der unter einem anderen Benutzer läuft.\n\n"
    "  --database DB     local:VERZEICHNIS (SQLite) oder server:RECHNER:PORT/NAME\n"
    "  --user NAME       Benutzer am Server\n"
    "  --password-file DATEI\n"
    "                    Kennwort aus der ersten Zeile der Datei; sonst aus der\n"
    "                    Umgebungsvariablen ORVAN_DB_PASSWORD\n"
    "  --kind N          Belegart (3 Rechnung, 11 Kellnerumsatz, 28 Küchenbon;\n"
    "                    andere Arten löscht der Druckserver ungedruckt)\n"
    "  --data XML        Druckdaten-Text des Auftrags, - für die Standardeingabe\n"
    "  --layout DATEI    das Layout, mit dem gedruckt wird; ohne --layout das\n"
    "                    fertige 80-mm-Layout der Belegart aus layouts/\n"
    "  --printer DATEI   Druckereinstellungen zum Layout (wohin gedruckt wird);\n"
    "                    ohne sie die Datei neben dem Layout (bon.lst: bon.lsp),\n"
    "                    wenn es sie gibt\n"
    "  --priority P      kleinere Werte werden zuerst gedruckt (Vorgabe 0)\n"
    "  --copies K        Anzahl der Kopien (Vorgabe 1; 0 wird nicht gedruckt)\n"
    "  --repeat N        denselben Auftrag N-mal einreihen (Lasttests)\n"
    "  --no-wake         den Druckserver nicht wecken: er findet den Auftrag mit\n"
    "                    seiner nächsten Abfrage (spätestens nach zwei Minuten)\n\n"
    "Die Druckdaten und das Layout werden nicht geprüft: ein fehlerhafter Auftrag\n"
    "wird eingereiht wie von einer Kasse, und der Druckserver protokolliert, warum\n"
    "er ihn nicht druckt. Exit-Code 0: eingereiht; 1: Datenbank- oder Dateifehler;\n"
    "2: falscher Aufruf.\n");
QString missingValue(const QString &option)
{
    return QStringLiteral("%1 erwartet einen Wert (siehe orvan station --help)").arg(option);
}
QString notANumber(const QString &option, const QString &value)
{
    return QStringLiteral("%1 erwartet eine ganze Zahl, nicht '%2'").arg(option, value);
}
QString missingOption(const QString &option)
{
    return QStringLiteral("%1 fehlt (siehe orvan station --help)").arg(option);
}
QString unreachable(const QString &location, const QString &why)
{
    return QStringLiteral("Datenbank %1 nicht erreichbar: %2").arg(location, why);
}
// Only a warning: queue still writes the job, and the print server is left to refuse it.
QString layoutWarning(const QString &file, const QString &why)
{
    return QStringLiteral("Warnung: Layout %1 ist fehlerhaft (%2); der Druckserver wird den "
                          "Auftrag nicht drucken")
        .arg(file, why);
}
QString noReadyLayout(qint32 kind)
{
    return QStringLiteral("für Belegart %1 gibt es kein fertiges Layout im Ordner layouts; "
                          "bitte --layout angeben")
        .arg(kind);
}
} // namespace text

// The printer file that belongs to a layout: the last letter of the
// extension becomes "p" (bon.lst: bon.lsp); none for an extension that ends
// in "p" already.
QString printerFileOf(const QString &layout)
{
    // Worked cases: bon.lst gives bon.lsp, bon without an extension gives bon.p, and bon.lsp gives
    // nothing. A candidate is returned only when that file exists; otherwise the result is an
    // empty string.
    const QFileInfo info(layout);
    const QString suffix = info.suffix();
    QString candidate;
    // Dropping the last character of the whole path replaces the last letter of the extension,
    // because the suffix ends the path.
    if (suffix.isEmpty())
        candidate = layout + QStringLiteral(".p");
    else if (!suffix.endsWith(u'p'))
        candidate = layout.left(layout.size() - 1) + u'p';
    return !candidate.isEmpty() && QFileInfo::exists(candidate) ? candidate : QString();
}

// The parsed command line for all three subcommands; fields a subcommand does not accept keep
// their defaults.
struct Options
{
    QString location, user, passwordFile;
    // Optional, so that a missing --kind can be told apart from any parsed value.
    std::optional<qint32> kind;
    QString data, layout, printer;
    qint32 priority = 0;
    // Passed to the job as given; 0 is queued but, per the help, not printed.
    qint32 copies = 1;
    // How often the same job is queued; runQueue queues it at least once, even for 0 or a negative
    // value.
    qint32 repeat = 1;
    // Cleared by --no-wake; it controls both the wake passed to QueueJob and the wake endpoint
    // pulse.
    bool wake = true;
    QString stateFile; // status
};

// Reads the options both subcommands share and those of queue; none after a
// usage error, which is reported.
std::optional<Options> parseOptions(QStringList args, bool queue)
{
    // Arguments are read in any order, and a repeated option overwrites its earlier value. Queue
    // options are recognised only when queue is true, and --state only when it is false. Any other
    // argument ends parsing as unknown.
    Options o;
    while (!args.isEmpty()) {
        const QString a = args.takeFirst();
        QString v;
        // Moves the next argument into v; when the option is the last argument, the error names
        // the option.
        const auto value = [&] {
            if (args.isEmpty()) {
                error(Name, text::missingValue(a));
                return false;
            }
            v = args.takeFirst();
            return true;
        };
        // Reads an integer value. toInt fails on text that is not a whole number or does not fit
        // in an int, and the message then names both the option and the text.
        const auto number = [&](qint32 &into) {
            if (!value())
                return false;
            bool ok = false;
            into = v.toInt(&ok);
            if (!ok)
                error(Name, text::notANumber(a, v));
            return ok;
        };
        if (a == u"--database") {
            if (!value())
                return std::nullopt;
            o.location = v;
        } else if (a == u"--user") {
            if (!value())
                return std::nullopt;
            o.user = v;
        } else if (a == u"--password-file") {
            if (!value())
                return std::nullopt;
            o.passwordFile = v;
        } else if (queue && a == u"--kind") {
            if (!value())
                return std::nullopt;
            o.kind = parseKind(Name, v);
            if (!o.kind)
                return std::nullopt;
        } else if (queue && a == u"--data") {
            if (!value())
                return std::nullopt;
            o.data = v;
        } else if (queue && a == u"--layout") {
            if (!value())
                return std::nullopt;
            o.layout = v;
        } else if (queue && a == u"--printer") {
            if (!value())
                return std::nullopt;
            o.printer = v;
        } else if (queue && a == u"--priority") {
            if (!number(o.priority))
                return std::nullopt;
        } else if (queue && a == u"--copies") {
            if (!number(o.copies))
                return std::nullopt;
        } else if (queue && a == u"--repeat") {
            if (!number(o.repeat))
                return std::nullopt;
        } else if (queue && a == u"--no-wake") {
            o.wake = false;
        } else if (!queue && a == u"--state") {
            if (!value())
                return std::nullopt;
            o.stateFile = v;
        } else {
            error(Name,
                  QStringLiteral("unbekanntes Argument '%1' (siehe orvan station --help)").arg(a));
            return std::nullopt;
        }
    }
    // Required options are checked after all arguments, in this order: --database, then for queue
    // --kind and a non-empty --data, and finally that --printer comes only together with an
    // explicit --layout.
    if (o.location.isEmpty()) {
        error(Name, text::missingOption(QStringLiteral("--database")));
        return std::nullopt;
    }
    if (queue && !o.kind) {
        error(Name, text::missingOption(QStringLiteral("--kind")));
        return std::nullopt;
    }
    if (queue && o.data.isEmpty()) {
        error(Name, text::missingOption(QStringLiteral("--data")));
        return std::nullopt;
    }
    if (queue && !o.printer.isEmpty() && o.layout.isEmpty()) {
        error(Name, QStringLiteral("--printer nur zusammen mit --layout"));
        return std::nullopt;
    }
    return o;
}

int runInit(const QStringList &args)
{
    // Parsed like status, so init also accepts --state, which it does not use.
    const std::optional<Options> o = parseOptions(args, false);
    if (!o)
        return Usage;
    TOpenDatabase db;
    if (const int code = openDatabaseOption(Name, o->location, o->user, o->passwordFile, db))
        return code;
    QString why;
    // Creates the job table; per the help, an existing table is left as it is.
    if (!CreateJobTable(db.database.get(), &why)) {
        error(
            Name,
            QStringLiteral("Tabelle %1 nicht angelegt: %2").arg(QLatin1String(JobTableName), why));
        return Failed;
    }
    return Ok;
}

int runQueue(const QStringList &args)
{
    std::optional<Options> o = parseOptions(args, true);
    if (!o)
        return Usage;
    if (o->layout.isEmpty()) {
        // Without --layout, the ready layout of the kind is used; a kind with none is a Failed
        // run, not a usage error.
        o->layout = readyLayout(*o->kind);
        if (o->layout.isEmpty()) {
            error(Name, text::noReadyLayout(*o->kind));
            return Failed;
        }
    }
    // Unless --printer names a file, the printer file is looked up next to the layout, whether the
    // layout was given or chosen.
    if (o->printer.isEmpty())
        o->printer = printerFileOf(o->layout);

    // All files are read before the database is opened, so a missing file fails without a
    // connection.
    const std::optional<QByteArray> data = readInput(Name, o->data);
    if (!data)
        return Failed;
    const std::optional<QByteArray> layoutBytes = readInput(Name, o->layout);
    if (!layoutBytes)
        return Failed;
    std::optional<QByteArray> printerBytes;
    if (!o->printer.isEmpty()) {
        printerBytes = readInput(Name, o->printer);
        if (!printerBytes)
            return Failed;
    }
    // A station does not check the layout either; the kind of project is
    // taken from it where it can be read, and a list assumed where not.
    QString why;
    qint32 layoutKind = 0;
    // A layout that does not load still goes into the job: layoutKind stays 0 and only a warning
    // is written.
    if (const std::optional<Layout> layout = Layout::load(*layoutBytes, &why))
        layoutKind = printDataTypOf(layout->kind);
    else
        error(Name, text::layoutWarning(o->layout, why));

    TStationJob job;
    job.Typ = *o->kind;
    job.Priority = o->priority;
    job.Copies = o->copies;
    job.Daten = QString::fromUtf8(*data);
    // The layout text bundles the project kind, the layout's name without its last extension
    // (layouts/bon.lst gives bon), the layout bytes and the optional printer bytes.
    job.Layout = BuildLayoutText(layoutKind, QFileInfo(o->layout).completeBaseName(), *layoutBytes,
                                 printerBytes);

    // One connection serves every repetition of the job.
    TOpenDatabase db;
    if (const int code = openDatabaseOption(Name, o->location, o->user, o->passwordFile, db))
        return code;
    QString out;
    // max(1, repeat) queues the job once for --repeat 0 or a negative count.
    for (qint32 i = 0; i < std::max(1, o->repeat); ++i) {
        const qint32 iid = QueueJob(db.database.get(), job, o->wake, &why);
        // An iid of 0 marks a failed insert. The iids queued before it are printed first, so the
        // caller still learns what is already in the table.
        if (iid == 0) {
            print(out);
            error(Name, QStringLiteral("Auftrag nicht eingereiht: %1").arg(why));
            return Failed;
        }
        // One iid per line, written out only after the loop or on failure.
        out += QString::number(iid) + u'\n';
        // Each job wakes the server as the station's would.
        if (o->wake)
            PulseWakeEndpoint(WakeEndpointName());
    }
    print(out);
    return Ok;
}

// Whether the process that wrote the state file still runs, and is a
// bonomat rather than a later process that got its number.
bool serverAlive(qint64 pid)
{
    // A value outside pid_t would be truncated by the cast and might name another process. Zero
    // and negative values would address process groups in kill.
    if (pid <= 0 || pid > std::numeric_limits<pid_t>::max())
        return false;
    // Signal 0 only tests whether the process exists; EPERM means it exists under another user, so
    // it counts as running.
    if (::kill(pid_t(pid), 0) != 0 && errno != EPERM)
        return false;
    // The command name in /proc tells a bonomat from an unrelated process that reused the number;
    // comm ends in a newline, hence the trimming.
    QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
    if (!comm.open(QIODevice::ReadOnly))
        return true; // no /proc to ask: the signal said it runs
    return comm.readAll().trimmed() == "bonomat";
}

// What the running server said of its printers; empty when it said nothing
// or has ended since (*deadPid then names the process that wrote it).
std::map<QString, QJsonObject> printerStates(const QString &file, bool *found, qint64 *deadPid)
{
    // *found is true only when the file opens and its writer passes serverAlive. When that check
    // fails, *deadPid gets the pid read from the file.
    std::map<QString, QJsonObject> states;
    *deadPid = 0;
    QFile f(file);
    *found = f.open(QIODevice::ReadOnly);
    if (!*found)
        return states;
    // Unreadable or non-object JSON gives an empty object, so pid reads 0 and the state counts as
    // absent, with *deadPid left at 0.
    const QJsonObject root = QJsonDocument::fromJson(f.readAll()).object();
    // A server that was killed leaves its last state behind; shown as
    // current, it would tell of printers nobody watches any more.
    const qint64 pid = root.value(QStringLiteral("pid")).toInteger();
    if (!serverAlive(pid)) {
        *found = false;
        *deadPid = pid;
        return states;
    }
    // Only printers that are not ready are listed, each keyed by its drucker name; for a repeated
    // name the last entry wins.
    for (const QJsonValue &v : root.value(QStringLiteral("nicht_bereit")).toArray()) {
        const QJsonObject p = v.toObject();
        states[p.value(QStringLiteral("drucker")).toString()] = p;
    }
    return states;
}

int runStatus(const QStringList &args)
{
    const std::optional<Options> o = parseOptions(args, false);
    if (!o)
        return Usage;
    TOpenDatabase db;
    if (const int code = openDatabaseOption(Name, o->location, o->user, o->passwordFile, db))
        return code;
    TOrvanQuery query(db.database.get());
    // Only iid and layout are read, since a job's printer is derived from its layout text.
    query.setSQL(
        QStringLiteral("SELECT iid, layout FROM %1 ORDER BY iid").arg(QLatin1String(JobTableName)));
    if (!query.Open()) {
        error(Name, QStringLiteral("Tabelle %1 nicht lesbar: %2")
                        .arg(QLatin1String(JobTableName), query.errorString()));
        return Failed;
    }
    // The printer of each job, as the server tells them apart: by target.
    std::map<QString, qint32> perPrinter;
    qint32 jobs = 0;
    for (; !query.Eof(); query.Next()) {
        ++jobs;
        // Jobs whose layout text does not parse, or whose printer settings give no target, are
        // counted under placeholder names rather than dropped.
        QString printer = QStringLiteral("(Layout unlesbar)");
        if (const auto list =
                ParseLayoutText(query.FieldByName(QStringLiteral("layout")).AsString())) {
            printer = PrinterTargetOf(list->PrinterStream);
            if (printer.isEmpty())
                printer = QStringLiteral("(Druckereinstellungen unlesbar)");
        }
        ++perPrinter[printer];
    }
    // Without --state, the controller's state file name is used; per the help, that file lies in
    // the current user's runtime folder.
    const QString stateFile =
        o->stateFile.isEmpty() ? TBonomatController::StateFileName() : o->stateFile;
    bool known = false;
    qint64 deadPid = 0;
    const std::map<QString, QJsonObject> states = printerStates(stateFile, &known, &deadPid);
    // Printers reported as not ready but without jobs are added with a count of 0; try_emplace
    // leaves existing counts untouched.
    for (const auto &[printer, state] : states)
        perPrinter.try_emplace(printer, 0);

    QString out = QStringLiteral("Aufträge in der Tabelle: %1\n").arg(jobs);
    // The heading appears only when there is at least one printer row. Width -40 pads the name on
    // the right to 40 columns, and width 8 right-aligns the count.
    if (!perPrinter.empty())
        out += QStringLiteral("%1  %2  %3\n")
                   .arg(QStringLiteral("Drucker"), -40)
                   .arg(QStringLiteral("Aufträge"), 8)
                   .arg(QStringLiteral("Zustand"));
    for (const auto &[printer, count] : perPrinter) {
        // A printer counts as ready when the state is known and does not list it; without a usable
        // state every printer is unknown. A listed printer shows its problem and the time since it
        // began, and an unparsable time prints as an empty date.
        QString state = known ? QStringLiteral("bereit") : QStringLiteral("unbekannt");
        if (const auto it = states.find(printer); it != states.end()) {
            const QDateTime since = QDateTime::fromString(
                it->second.value(QStringLiteral("seit")).toString(), Qt::ISODate);
            state = QStringLiteral("%1 seit %2")
                        .arg(it->second.value(QStringLiteral("problem")).toString(),
                             since.toString(QStringLiteral("dd.MM.yyyy HH:mm:ss")));
        }
        out += QStringLiteral("%1  %2  %3\n").arg(printer, -40).arg(count, 8).arg(state);
    }
    // A dead writer and a missing or unusable file get different hints; when the state is known,
    // nothing is added.
    if (!known && deadPid != 0)
        out += QStringLiteral("bonomat läuft nicht: der Druckerzustand in %1 stammt von Prozess "
                              "%2, der beendet ist.\n")
                   .arg(stateFile)
                   .arg(deadPid);
    else if (!known)
        out += QStringLiteral("Kein Druckerzustand von bonomat in %1: bonomat läuft nicht oder "
                              "unter einem anderen Benutzer (--state DATEI).\n")
                   .arg(stateFile);
    print(out);
    return Ok;
}

int run(const QStringList &argsIn)
{
    QStringList args = argsIn;
    // The first argument selects the subcommand; the remaining arguments are passed to it
    // unchanged.
    const QString sub = args.isEmpty() ? QString() : args.takeFirst();
    if (sub == u"init")
        return runInit(args);
    if (sub == u"queue")
        return runQueue(args);
    if (sub == u"status")
        return runStatus(args);
    // A missing subcommand and an unknown one are both usage errors.
    error(Name,
          sub.isEmpty()
              ? QStringLiteral("init, queue oder status fehlt (siehe orvan station --help)")
              : QStringLiteral("unbekannter Unterbefehl '%1' (init, queue oder status)").arg(sub));
    return Usage;
}

} // namespace

int openDatabaseOption(const QString &command, const QString &location, const QString &user,
                       const QString &passwordFile, TOpenDatabase &db)
{
    // Returns Ok once connected; callers return any nonzero result as their exit code. That is
    // Usage for an unparsable location and Failed for an unreadable password file or a failed
    // connection.
    QString why;
    std::optional<TDatabaseSettings> settings = ParseDatabaseLocation(location, &why);
    if (!settings) {
        error(command, why);
        return Usage;
    }
    // Credentials apply only to a remote server; for a local database, user and password file are
    // ignored.
    if (settings->Remote) {
        settings->UserName = user;
        // Never from the command line, where every user of the machine could
        // read it.
        if (!passwordFile.isEmpty()) {
            QFile f(passwordFile);
            if (!f.open(QIODevice::ReadOnly)) {
                error(command, QStringLiteral("Kennwortdatei '%1' kann nicht gelesen werden")
                                   .arg(passwordFile));
                return Failed;
            }
            // Only the first line of the file counts, trimmed of whitespace and the line break.
            settings->Password = QString::fromUtf8(f.readLine()).trimmed();
        } else {
            settings->Password = qEnvironmentVariable("ORVAN_DB_PASSWORD");
        }
    }
    // db receives the connection even when it failed, so the error text can be taken from it.
    db = OpenDatabase(*settings);
    if (!db.database->Connected()) {
        error(command, text::unreachable(settings->Location(), db.database->errorString()));
        return Failed;
    }
    return Ok;
}

Command stationCommand()
{
    // Registers the command with its summary, its help text and run as the entry point.
    return {Name, text::Summary, text::Help, run};
}

} // namespace orvan::cli
