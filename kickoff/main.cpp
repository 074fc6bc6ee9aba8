// kickoff: at the start of a till, installs waiting updates and starts the
// programs of its start list; without the automatic switch, the editor of
// its lists; with one of the admin's switches, that one job without a
// window.

#include "gui_tools.h"
#include "kickoff_files.h"
#include "kickoff_manifest.h"
#include "kickoff_runlog.h"
#include "kickoff_start.h"
#include "kickoff_update.h"
#include "kickoff_window.h"
#include "orvan_version.h"
#include "process_tools.h"
#include "qt_translations.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>

#include <csignal>
#include <cstdio>
#include <memory>
#include <optional>
#include <type_traits>

using namespace orvan;

namespace {

// Everything below serves main. It first answers --help and --version, wherever they stand. It
// then runs one admin switch from the command table with a console-only application, so no display
// is needed. Otherwise it rejects unknown switches; for an automatic run it takes the run lock and
// opens the run log; then it hands all arguments to TKickoffWindow, which does the actual work
// under a desktop application. The admin functions all read and write the same three files in
// KickoffFolder that the window uses, so a listing shows exactly what the window will load.
const char Help[] =
    "Aufruf: kickoff [/auto | --auto] [NAME]\n"
    "        kickoff --list | --check\n"
    "        kickoff --manifest ORDNER\n"
    "        kickoff --add-update DATEI ORDNER\n"
    "        kickoff --add-start PROGRAMM [--parameters TEXT] [--show normal|minimiert|maximiert]\n"
    "        kickoff --remove updates|autostart NUMMER\n"
    "        kickoff --delay SEKUNDEN\n"
    "\n"
    "Ohne Schalter: die Update-Liste, die Autostart-Liste und die Startverzögerung\n"
    "bearbeiten; gespeichert wird beim Schließen des Fensters.\n"
    "\n"
    "  /auto, --auto  Automatik beim Systemstart: warten, neuere Programmdateien aus den\n"
    "                 Update-Verzeichnissen einspielen (mit Sicherung je Wochentag),\n"
    "                 die Programme der Autostart-Liste starten, beenden\n"
    "  NAME           erscheint im Fenstertitel (z. B. \"Kasse 1\")\n"
    "  --list         beide Listen und die Startverzögerung ausgeben\n"
    "  --check, --dry-run\n"
    "                 zeigen, was /auto jetzt einspielen, sichern und starten würde,\n"
    "                 ohne etwas zu ändern; Rückgabewert 0 ohne Probleme, sonst 1\n"
    "  --manifest ORDNER\n"
    "                 Name, Größe und SHA-256 jeder Datei des Update-Ordners in\n"
    "                 ORDNER/kickoff.manifest schreiben: die Dateien des Ordners werden\n"
    "                 dann nur vollständig und gemeinsam eingespielt\n"
    "  --add-update DATEI ORDNER\n"
    "                 Update-Eintrag anhängen: installierte Datei, Update-Verzeichnis\n"
    "  --add-start PROGRAMM\n"
    "                 Autostart-Eintrag anhängen (Programm, Name im Suchpfad, Dokument\n"
    "                 oder Adresse); dazu --parameters TEXT und --show ZUSTAND\n"
    "  --remove updates|autostart NUMMER\n"
    "                 den Eintrag mit der Nummer aus --list löschen\n"
    "  --delay SEKUNDEN\n"
    "                 Startverzögerung speichern (10 bis 120)\n"
    "  --help         diese Hilfe\n"
    "  --version      die Version\n"
    "\n"
    "Die Listen liegen in ORVAN_KICKOFF_DIR, sonst in\n"
    "~/.config/Orvan Software/kickoff (updates.info, autostart.info, kickoff.settings).\n";

// Normal output goes to stdout as UTF-8, one line per call, so the listing can be piped or read by
// a script.
void print(const QString &line)
{
    std::fputs(line.toUtf8().constData(), stdout);
    std::fputc('\n', stdout);
}

// Errors go to stderr with a "kickoff:" prefix and the given exit code: callers pass 2 for a wrong
// call and keep the default 1 for a failed load, save or check.
int fail(const QString &message, int code = 1)
{
    std::fprintf(stderr, "kickoff: %s\n", message.toUtf8().constData());
    return code;
}

// KickoffFolder is asked again on each call, so every admin switch writes into the folder that
// --list reports.
QString listFile(const char *name)
{
    return QDir(KickoffFolder()).filePath(QString::fromLatin1(name));
}

// The numbers printed here start at 1 and count each list separately; --remove takes exactly these
// numbers.
int list()
{
    const QDir folder(KickoffFolder());
    print(QStringLiteral("Ordner: %1").arg(QDir::toNativeSeparators(folder.path())));
    const auto delay = LoadStartDelay(folder.filePath(kickoff::SettingsFileName));
    // A missing or unreadable delay setting is shown as none (0 seconds) rather than as an error.
    print(delay ? QStringLiteral("Startverzögerung: %1 Sekunden").arg(*delay)
                : QStringLiteral("Startverzögerung: keine (0 Sekunden)"));
    const auto updates = LoadUpdateList(folder.filePath(kickoff::UpdatesFileName));
    print(QStringLiteral("Updates (%1):").arg(updates.size()));
    int n = 0;
    for (const TUpdateEntry &e : updates)
        print(QStringLiteral("  %1. %2 <- %3%4")
                  .arg(++n)
                  .arg(e.InstalledFile, e.UpdateFolder,
                       e.ViaInternet ? QStringLiteral(" (via Internet)") : QString()));
    const auto starts = LoadStartList(folder.filePath(kickoff::AutostartFileName));
    print(QStringLiteral("Autostart (%1):").arg(starts.size()));
    // The counter is reset so that the autostart list is numbered from 1 too, matching
    // removeEntry's indexing.
    n = 0;
    for (const TStartEntry &e : starts)
        print(QStringLiteral("  %1. %2 | Parameter: %3 | Anzeige: %4")
                  .arg(++n)
                  .arg(e.Program, e.Parameters,
                       WindowStateText(e.WindowState).isEmpty() ? QString::number(e.WindowState)
                                                                : WindowStateText(e.WindowState)));
    return 0;
}

// What an automatic run would do now, without writing anything.
int check()
{
    const QDir folder(KickoffFolder());
    print(QStringLiteral("Ordner: %1").arg(QDir::toNativeSeparators(folder.path())));
    int problems = 0, files = 0;
    const auto updates = LoadUpdateList(folder.filePath(kickoff::UpdatesFileName));
    // The plan is made for today's date, as an automatic run started now would make it; only
    // printing follows, nothing is copied.
    const TUpdatePlan plan = PlanUpdates(updates, QDate::currentDate());
    print(QStringLiteral("Updates (%1 Einträge):").arg(updates.size()));
    for (const QString &note : plan.Notes)
        print(u"  " + note);
    for (const QString &missing : plan.MissingFolders) {
        print(QStringLiteral("  PROBLEM: Update-Verzeichnis %1 nicht erreichbar").arg(missing));
        ++problems;
    }
    for (const TUpdateSet &set : plan.Sets) {
        // A set with problems counts as one problem and none of its files are counted as to be
        // installed, since the whole set would be skipped.
        if (!set.Problems.isEmpty()) {
            print(QStringLiteral("  PROBLEM: Update-Satz %1 unvollständig, würde übersprungen: %2")
                      .arg(set.Folder, set.Problems.join(QStringLiteral("; "))));
            ++problems;
            continue;
        }
        for (const TPlannedUpdate &u : set.Updates) {
            print(QStringLiteral("  einspielen: %1 -> %2%3")
                      .arg(u.NewFile, u.Installed,
                           set.Manifest ? QStringLiteral(" (Satz mit Manifest)") : QString()));
            if (!u.Backup.isEmpty())
                print(QStringLiteral("    Sicherung: %1").arg(u.Backup));
            ++files;
        }
    }
    const auto delay = LoadStartDelay(folder.filePath(kickoff::SettingsFileName));
    const auto starts = LoadStartList(folder.filePath(kickoff::AutostartFileName));
    print(QStringLiteral("Autostart (%1 Einträge, nach %2 Sekunden):")
              .arg(starts.size())
              .arg(delay.value_or(0)));
    int n = 0;
    for (const TStartEntry &e : starts) {
        const TProgramStarter::Target t = TProgramStarter::Resolve(e);
        QString how;
        switch (t.kind) {
        // Both program kinds are reported with the file and folder that Resolve found, so a name
        // on the PATH shows where it was resolved to.
        case TProgramStarter::Kind::Program:
        case TProgramStarter::Kind::PathProgram:
            how = QStringLiteral("Programm %1 im Ordner %2").arg(t.file, t.folder);
            break;
        case TProgramStarter::Kind::Address:
            how = QStringLiteral("Adresse, mit dem Standardprogramm geöffnet");
            break;
        case TProgramStarter::Kind::Document:
            how = QStringLiteral("Dokument, mit dem Standardprogramm geöffnet");
            break;
        case TProgramStarter::Kind::Missing:
            how = QStringLiteral("PROBLEM: nicht gefunden");
            ++problems;
            break;
        }
        const QString call = e.Parameters.isEmpty() ? e.Program : e.Program + u' ' + e.Parameters;
        print(QStringLiteral("  %1. %2: %3").arg(++n).arg(call, how));
    }
    print(QStringLiteral("Ergebnis: %1 Dateien würden eingespielt, %2 Probleme")
              .arg(files)
              .arg(problems));
    // Any counted problem, whether a missing folder, an incomplete set or an unfound program,
    // makes the exit code 1; a clean plan gives 0.
    return problems ? 1 : 0;
}

// Paths from the command line as a till needs them at boot: absolute.
QString absolute(const QString &path)
{
    // A relative path is resolved against the admin's current folder, because at boot kickoff runs
    // from a different working folder.
    return QFileInfo(path).absoluteFilePath();
}

int addUpdate(const QStringList &args)
{
    // Exactly two arguments are required; anything else is a usage error with exit code 2 and
    // leaves the list untouched.
    if (args.size() != 2)
        return fail(QStringLiteral("--add-update braucht DATEI und ORDNER"), 2);
    QString error;
    auto entry = TUpdateEntry::Make(absolute(args[0]), false, absolute(args[1]), &error);
    if (!entry)
        return fail(error);
    // The whole list is loaded, extended and saved again; its new size, printed below, is the
    // number the new entry gets in --list.
    auto entries = LoadUpdateList(listFile(kickoff::UpdatesFileName));
    entries.push_back(*entry);
    if (!SaveUpdateList(listFile(kickoff::UpdatesFileName), entries, &error))
        return fail(error);
    print(QStringLiteral("Update-Eintrag %1 angehängt: %2 <- %3")
              .arg(entries.size())
              .arg(entry->InstalledFile, entry->UpdateFolder));
    return 0;
}

int addStart(const QStringList &args)
{
    QString program, parameters;
    // The state is the index into the states list below: normal gives 0, minimiert 1 and maximiert
    // 2; with no --show it stays 0.
    quint16 state = 0;
    for (int i = 0; i < args.size(); ++i) {
        const QString &a = args[i];
        // The missing-value check comes before the ++i reads below, so a trailing --parameters or
        // --show never reads past the end.
        if ((a == u"--parameters" || a == u"--show") && i + 1 >= args.size())
            return fail(QStringLiteral("%1 braucht einen Wert").arg(a), 2);
        if (a == u"--parameters") {
            parameters = args[++i];
        } else if (a == u"--show") {
            const QString value = args[++i];
            const QStringList states{QStringLiteral("normal"), QStringLiteral("minimiert"),
                                     QStringLiteral("maximiert")};
            if (!states.contains(value))
                return fail(
                    QStringLiteral("--show nimmt normal, minimiert oder maximiert, nicht %1")
                        .arg(value),
                    2);
            state = quint16(states.indexOf(value));
        } else if (program.isEmpty()) {
            program = a;
        } else {
            return fail(QStringLiteral("--add-start nimmt ein Programm; Parameter mit "
                                       "--parameters \"...\" (zu viel: %1)")
                            .arg(a),
                        2);
        }
    }
    if (program.isEmpty())
        return fail(QStringLiteral("--add-start braucht ein PROGRAMM"), 2);
    // a bare name stays a name on the PATH, an address stays as it is
    if (program.contains(u'/') && !TProgramStarter::IsAddress(program))
        program = absolute(program);
    QString error;
    auto entry = TStartEntry::Make(program, parameters, state, &error);
    if (!entry)
        return fail(error);
    auto entries = LoadStartList(listFile(kickoff::AutostartFileName));
    entries.push_back(*entry);
    if (!SaveStartList(listFile(kickoff::AutostartFileName), entries, &error))
        return fail(error);
    print(QStringLiteral("Autostart-Eintrag %1 angehängt: %2").arg(entries.size()).arg(program));
    return 0;
}

// Deletes entry n of one list file; what it named, or none with the reason.
template <typename Entry>
std::optional<QString> removeEntry(const QString &file, int n, const QString &listName,
                                   QString *error)
{
    // The immediately called lambda picks the loader at compile time; both branches yield the
    // vector of the entry type.
    std::vector<Entry> entries = [&] {
        if constexpr (std::is_same_v<Entry, TUpdateEntry>)
            return LoadUpdateList(file);
        else
            return LoadStartList(file);
    }();
    // Callers ensure n is at least 1, so only the upper bound is checked here: with 3 entries, n =
    // 4 fails with "hat 3 Einträge", and n = 2 erases index 1.
    if (n > int(entries.size())) {
        *error = QStringLiteral("die %1 hat %2 Einträge").arg(listName).arg(entries.size());
        return std::nullopt;
    }
    // The entry is copied before the erase, so its name can still be returned for the confirmation
    // line.
    const Entry gone = entries[size_t(n - 1)];
    entries.erase(entries.begin() + (n - 1));
    bool saved = false;
    if constexpr (std::is_same_v<Entry, TUpdateEntry>)
        saved = SaveUpdateList(file, entries, error);
    else
        saved = SaveStartList(file, entries, error);
    // A failed save returns no name; the error text was already set by the save function.
    if (!saved)
        return std::nullopt;
    if constexpr (std::is_same_v<Entry, TUpdateEntry>)
        return gone.InstalledFile;
    else
        return gone.Program;
}

int remove(const QStringList &args)
{
    bool ok = false;
    // With any argument count other than 2, ok stays false, and the || below short-circuits before
    // args[0] is read.
    const int n = args.size() == 2 ? args[1].toInt(&ok) : 0;
    if (!ok || n < 1 || (args[0] != u"updates" && args[0] != u"autostart"))
        return fail(QStringLiteral("--remove braucht updates oder autostart und die Nummer aus "
                                   "--list"),
                    2);
    QString error;
    const bool updates = args[0] == u"updates";
    const auto gone = updates ? removeEntry<TUpdateEntry>(listFile(kickoff::UpdatesFileName), n,
                                                          QStringLiteral("Update-Liste"), &error)
                              : removeEntry<TStartEntry>(listFile(kickoff::AutostartFileName), n,
                                                         QStringLiteral("Autostart-Liste"), &error);
    if (!gone)
        return fail(error);
    print(QStringLiteral("%1-Eintrag %2 gelöscht: %3")
              .arg(updates ? QStringLiteral("Update") : QStringLiteral("Autostart"))
              .arg(n)
              .arg(*gone));
    return 0;
}

int delay(const QStringList &args)
{
    bool ok = false;
    // toInt leaves ok false for text such as "abc", so non-numbers and a wrong argument count get
    // the same usage message.
    const int seconds = args.size() == 1 ? args[0].toInt(&ok) : 0;
    // Other stored values count as 10 at the next start; say so now instead.
    if (!ok || seconds < kickoff::MinStartDelay || seconds > kickoff::MaxStartDelay)
        return fail(QStringLiteral("--delay nimmt Sekunden von %1 bis %2")
                        .arg(kickoff::MinStartDelay)
                        .arg(kickoff::MaxStartDelay),
                    2);
    QString error;
    if (!SaveStartDelay(listFile(kickoff::SettingsFileName), seconds, &error))
        return fail(error);
    print(QStringLiteral("Startverzögerung: %1 Sekunden").arg(seconds));
    return 0;
}

int manifest(const QStringList &args)
{
    if (args.size() != 1)
        return fail(QStringLiteral("--manifest braucht den Update-ORDNER"), 2);
    QString error;
    // A negative count signals failure, with the reason in error; zero is a valid result for an
    // empty folder.
    const int files = WriteManifest(args[0], &error);
    if (files < 0)
        return fail(error);
    print(QStringLiteral("%1 Dateien in %2 eingetragen")
              .arg(files)
              .arg(QDir(args[0]).filePath(QString::fromLatin1(kickoff::ManifestFileName))));
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    // A file-size limit makes a write fail, as a full disk does, instead of
    // killing the copy in the middle.
    std::signal(SIGXFSZ, SIG_IGN);

    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    // --help and -h are honoured at any position, even after another switch, and end the program
    // before anything is read or written.
    if (arguments.contains(u"--help") || arguments.contains(u"-h")) {
        std::fputs(Help, stdout);
        return 0;
    }
    if (arguments.contains(u"--version")) {
        std::printf("kickoff %s\n", ORVAN_VERSION);
        return 0;
    }
    // Only the first argument selects a command; the rest is passed to it unchanged.
    const QString command = arguments.isEmpty() ? QString() : arguments.constFirst();
    const QStringList rest = arguments.mid(1);
    using Command = int (*)(const QStringList &);
    // --check and --dry-run share one function; plain functions and capture-less lambdas both
    // convert to the Command pointer type.
    const std::pair<const char *, Command> commands[] = {
        {"--list", [](const QStringList &) { return list(); }},
        {"--check", [](const QStringList &) { return check(); }},
        {"--dry-run", [](const QStringList &) { return check(); }},
        {"--manifest", manifest},
        {"--add-update", addUpdate},
        {"--add-start", addStart},
        {"--remove", remove},
        {"--delay", delay},
    };
    for (const auto &[name, run] : commands) {
        if (command == QLatin1String(name)) {
            // A QCoreApplication, not a QApplication, is enough for these commands, so they work
            // over a remote shell with no display.
            QCoreApplication app(argc, argv);
            return run(rest);
        }
    }
    // Only arguments beginning with "--" are checked: "/auto" and a NAME such as "Kasse 1" pass,
    // while "--auto" passes through IsAutoSwitch.
    for (const QString &a : arguments) {
        if (a.startsWith(u"--") && !TKickoffWindow::IsAutoSwitch(a)) {
            std::fprintf(stderr, "kickoff: unbekannter Schalter %s (--help zeigt die Aufrufe)\n",
                         qPrintable(a));
            return 2;
        }
    }

    // Two automatic runs at once (a double login) would copy over each
    // other and start every program twice: the second one ends at once.
    TRunLock lock;
    // Automatic mode is chosen only when the auto switch is the first argument; in any later
    // position it is left to the window.
    const bool automatic = !arguments.isEmpty() && TKickoffWindow::IsAutoSwitch(command);
    if (automatic) {
        const QString folder = RunFolder(KickoffFolder());
        QString error;
        // A lock held by another run ends this one with exit code 0, since the other run does the
        // work. Any other lock failure only warns and continues without the lock.
        if (!lock.TryLock(RunLockFile(folder), &error)) {
            if (lock.HeldElsewhere()) {
                std::fprintf(stderr,
                             "kickoff: ein anderer Lauf von kickoff /auto ist noch nicht fertig "
                             "(%s); dieser endet ohne Updates und Programmstarts\n",
                             error.toUtf8().constData());
                return 0;
            }
            std::fprintf(stderr, "kickoff: Sperrdatei nicht angelegt, weiter ohne: %s\n",
                         error.toUtf8().constData());
        }
        // A run log that cannot be started is reported but does not stop the updates or the
        // starts.
        if (!StartRunLog(folder, QStringLiteral("kickoff %1").arg(arguments.join(u' '))))
            std::fprintf(stderr, "kickoff: %s kann nicht geschrieben werden\n",
                         RunLogFile(folder).toUtf8().constData());
    }

    // CreateDesktopApplication clears reached when no display can be reached; the application is
    // still created in that case.
    bool reached = true;
    const std::unique_ptr<QApplication> app = CreateDesktopApplication(argc, argv, &reached);
    QApplication::setApplicationName(QStringLiteral("kickoff"));
    SetUpJournalPriority();
    InstallQtTranslations();
    // Without a display only the automatic run continues; the interactive editor exits with 1 and
    // points to the admin switches instead.
    if (!reached) {
        const QByteArray display = qgetenv("DISPLAY");
        // The updates and the start list do not need the window; the editor
        // does, and the admin's switches do its work without one.
        if (!automatic) {
            std::fprintf(stderr,
                         "kickoff: keine erreichbare Anzeige (DISPLAY \"%s\"); ohne Anzeige "
                         "bearbeiten --list, --add-update, --add-start, --remove und --delay "
                         "die Listen\n",
                         display.constData());
            return 1;
        }
        std::fprintf(stderr,
                     "kickoff: keine erreichbare Anzeige (DISPLAY \"%s\"); die Automatik "
                     "läuft ohne Fenster\n",
                     display.constData());
    }
    // The window receives every argument, including the auto switch and NAME, and works in the
    // same folder. The lock declared above lives until main returns, so it is held for the whole
    // event loop.
    TKickoffWindow window(arguments, KickoffFolder());
    window.show();
    return app->exec();
}
