/*
 * Wakes the print server by two independent routes and succeeds if either one takes the call. run
 * parses the three value options, always pulses this machine's wake endpoint first, and then sends
 * a notification on the wake channel through the database connection. That second step happens
 * only when a database was given and it opens as PostgreSQL. The exit status is decided only after
 * both routes have been tried, so a failed database never hides a successful local pulse.
 */
#include "bonomat_wake.h"
#include "cli.h"
#include "db_settings.h"
#include "orvandb.h"

namespace orvan::cli {

namespace {

const QString Name = QStringLiteral("wake");

const QString Help =
    QStringLiteral("Aufruf: orvan wake [--database DB [--user NAME] [--password-file DATEI]]\n\n"
                   "Weckt den Druckserver bonomat, wie eine Kasse es nach dem Einreihen eines\n"
                   "Auftrags tut: er fragt die Auftragstabelle sofort ab statt erst mit seiner\n"
                   "nächsten regelmäßigen Abfrage.\n\n"
                   "Ohne --database geht das Wecken an den Weckpunkt dieses Rechners\n"
                   "(\"TavoPrintEvent\", oder der Name in ORVAN_WAKE_ENDPOINT). Mit einer\n"
                   "Serverdatenbank (server:RECHNER:PORT/NAME) geht zusätzlich NOTIFY\n"
                   "tavoprintevent an den Server, das jeden bonomat dieser Datenbank weckt,\n"
                   "auch auf anderen Rechnern.\n\n"
                   "  --database DB   local:VERZEICHNIS oder server:RECHNER:PORT/NAME\n"
                   "  --user NAME     Benutzer am Server\n"
                   "  --password-file DATEI\n"
                   "                  Kennwort aus der ersten Zeile der Datei; sonst aus der\n"
                   "                  Umgebungsvariablen ORVAN_DB_PASSWORD\n\n"
                   "Exit-Code 0: mindestens ein Weg hat den Weckruf angenommen; 1: niemand\n"
                   "hat ihn angenommen (kein bonomat auf diesem Rechner, und keine\n"
                   "Serverdatenbank angegeben oder erreichbar); 2: falscher Aufruf.\n");

int run(const QStringList &argsIn)
{
    QStringList args = argsIn;
    QString location, user, passwordFile;
    // Each option consumes the next argument as its value. A repeated option keeps its last value,
    // and an option at the very end is a usage error rather than an empty value.
    while (!args.isEmpty()) {
        const QString a = args.takeFirst();
        QString *into = a == u"--database"        ? &location
                        : a == u"--user"          ? &user
                        : a == u"--password-file" ? &passwordFile
                                                  : nullptr;
        if (!into) {
            error(Name,
                  QStringLiteral("unbekanntes Argument '%1' (siehe orvan wake --help)").arg(a));
            return Usage;
        }
        if (args.isEmpty()) {
            error(Name, QStringLiteral("%1 erwartet einen Wert").arg(a));
            return Usage;
        }
        *into = args.takeFirst();
    }

    QString localWhy;
    // The local pulse is tried even when a database is given, and its reason is kept only for the
    // case where nothing else succeeds.
    const bool local = PulseWakeEndpoint(WakeEndpointName(), &localWhy);
    bool remote = false;
    if (!location.isEmpty()) {
        TOpenDatabase db;
        // A non-zero code means the database did not open, and only a usage error ends the command
        // here; any other failure leaves remote false and falls back to the local result. Engines
        // other than PostgreSQL also leave remote false, without a message.
        if (const int code = openDatabaseOption(Name, location, user, passwordFile, db)) {
            if (code == Usage)
                return Usage;
        } else if (db.database->Engine() == TSqlEngine::PostgreSQL) {
            QString why;
            remote = NotifyWakeChannel(db.database.get(), &why);
            if (!remote)
                error(Name, QStringLiteral("NOTIFY %1 fehlgeschlagen: %2")
                                .arg(QLatin1String(WakeChannel), why));
        }
    }
    // Example: no bonomat locally but a PostgreSQL server that accepts the NOTIFY gives Ok, and so
    // does a local pulse that was taken while the NOTIFY failed and printed its error.
    if (local || remote)
        return Ok;
    // Only the local reason is reported, since a NOTIFY failure was already printed where it
    // happened.
    error(Name, localWhy);
    return Failed;
}

} // namespace

Command wakeCommand()
{
    return {Name, QStringLiteral("Den Druckserver wecken (Weckpunkt, NOTIFY tavoprintevent)"), Help,
            run};
}

} // namespace orvan::cli
