// bonomat: the print-job server. A tray program on a desktop; a headless
// service on a box without a screen (or with --headless).

#include "bonomat_controller.h"
#include "bonomat_service.h"
#include "bonomat_settings.h"
#include "bonomat_ui.h"
#include "gui_tools.h"
#include "orvan_version.h"
#include "process_tools.h"
#include "qt_translations.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QTextStream>

#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>

using namespace orvan;

namespace {

// The text is printed to stdout for --help and to stderr in front of the error for an unknown
// argument.
const char *const Help =
    "Aufruf: bonomat [--headless [--until-empty]]\n"
    "        bonomat --database local:VERZEICHNIS\n"
    "        bonomat --database server:RECHNER[:PORT]/NAME --user NAME\n\n"
    "Der Druckserver der Kassen: druckt die Aufträge, die die Kassen in die\n"
    "Tabelle tblbonomatdata schreiben (Rechnungen, Küchenbons, Kellnerumsätze),\n"
    "der Reihe nach nach Priorität und Alter, und löscht sie danach.\n\n"
    "Ohne Optionen läuft bonomat im Infobereich der Arbeitsfläche; ohne\n"
    "Infobereich als Fenster, ohne Anzeige ohne Fenster wie mit --headless.\n\n"
    "  --headless        ohne Fenster: jeder Auftrag steht im Protokoll\n"
    "                    (Standardfehlerausgabe bzw. Journal); SIGTERM beendet\n"
    "                    nach dem laufenden Auftrag\n"
    "  --until-empty     mit --headless: endet, sobald die Tabelle leer ist\n"
    "  --database DB     speichert die Verbindung und endet:\n"
    "                    local:VERZEICHNIS (SQLite-Datenbank im Verzeichnis) oder\n"
    "                    server:RECHNER:PORT/NAME (PostgreSQL)\n"
    "  --user NAME       Benutzer am Server; das Kennwort kommt aus der\n"
    "                    Umgebungsvariablen ORVAN_DB_PASSWORD oder von der\n"
    "                    Standardeingabe, nie von der Befehlszeile, und wird im\n"
    "                    Schlüsselbund oder in einer nur dem Benutzer lesbaren\n"
    "                    Datei abgelegt\n"
    "  --help            diese Hilfe\n"
    "  --version         die Version\n\n"
    "Es läuft höchstens ein bonomat je Benutzer; ein zweiter endet sofort ohne\n"
    "Meldung. Siehe bonomat(1) und /usr/share/doc/orvan/bonomat.md.\n";

// Returns nothing, so callers write "return fail(...), 2" to report and give the exit code in one
// statement.
void fail(const QString &message)
{
    std::fprintf(stderr, "bonomat: %s\n", qPrintable(message));
}

// A password typed at a terminal is not echoed; from a pipe it is the
// first line.
QString readPassword()
{
    // Only a terminal gets the prompt and the echo change; from a pipe, nothing is written and the
    // line is simply read.
    const bool terminal = ::isatty(STDIN_FILENO);
    termios saved{};
    if (terminal) {
        std::fputs("Kennwort: ", stderr);
        std::fflush(stderr);
        ::tcgetattr(STDIN_FILENO, &saved);
        termios quiet = saved;
        // Only ECHO is cleared, and canonical mode stays on, so readLine still gets one whole
        // edited line.
        quiet.c_lflag &= ~tcflag_t(ECHO);
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    QFile in;
    QString line;
    // If stdin cannot be opened, the password stays empty.
    if (in.open(stdin, QIODevice::ReadOnly))
        line = QString::fromUtf8(in.readLine());
    // The terminal settings are put back even when reading failed. The newline stands in for the
    // Enter key, which was not echoed.
    if (terminal) {
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        std::fputs("\n", stderr);
    }
    // Strips one "\n" and then one "\r", so "geheim\r\n" gives "geheim"; other trailing spaces are
    // kept.
    if (line.endsWith(u'\n'))
        line.chop(1);
    if (line.endsWith(u'\r'))
        line.chop(1);
    return line;
}

// Exit codes: 2 for a bad location or a missing user or folder, 1 when saving fails, 0 once the
// connection is stored.
int storeConnection(const QString &location, const QString &user)
{
    QString why;
    std::optional<TDatabaseSettings> database = ParseDatabaseLocation(location, &why);
    if (!database) {
        fail(why);
        return 2;
    }
    if (database->Remote) {
        if (user.isEmpty()) {
            fail(QStringLiteral("--user fehlt für eine Serververbindung"));
            return 2;
        }
        database->UserName = user;
        // A variable that is set wins even when it is empty, and then no prompt is shown.
        database->Password = qEnvironmentVariableIsSet("ORVAN_DB_PASSWORD")
                                 ? qEnvironmentVariable("ORVAN_DB_PASSWORD")
                                 : readPassword();
    } else {
        // A relative folder is made absolute against the current directory, so the stored path
        // does not depend on where bonomat starts later.
        database->DataFolder = QDir(database->DataFolder).absolutePath();
        const QFileInfo folder(database->DataFolder);
        if (folder.exists() && !folder.isDir()) {
            fail(QStringLiteral("%1 ist kein Verzeichnis").arg(database->DataFolder));
            return 2;
        }
        // Stored all the same: a data folder on a share or a disk that is
        // mounted later is found once it is there.
        if (!folder.exists())
            fail(QStringLiteral("WARNUNG: das Verzeichnis %1 gibt es (noch) nicht; gespeichert "
                                "wird es trotzdem, bonomat druckt, sobald es die Datenbank darin "
                                "gibt")
                     .arg(database->DataFolder));
    }
    // Only DbId and Name are taken over from the old record. When LoadSettings fails, for example
    // on unreadable stored data, the fresh record replaces it.
    TBonomatSettings settings;
    if (const std::optional<TBonomatSettings> old = LoadSettings()) {
        settings.DbId = old->DbId;
        settings.Name = old->Name;
    }
    settings.Database = *database;
    if (!SaveSettings(settings, &why)) {
        fail(why);
        return 1;
    }
    std::printf("Verbindung gespeichert: %s\n", qPrintable(database->Location()));
    return 0;
}

} // namespace

// Arguments are read in order. --help and --version end the program at once, wherever they stand,
// and an unknown argument ends it with exit code 2.
int main(int argc, char **argv)
{
    // Called before any argument or password is read.
    KeepSecretsOutOfCoreDumps();
    bool headless = false, untilEmpty = false;
    QString database, user;
    for (int i = 1; i < argc; ++i) {
        const QString a = QString::fromLocal8Bit(argv[i]);
        // Takes the next argument as the value and moves i past it. It gives false when the option
        // is the last argument.
        const auto value = [&](QString &into) {
            if (i + 1 >= argc)
                return false;
            into = QString::fromLocal8Bit(argv[++i]);
            return true;
        };
        if (a == u"--help" || a == u"-h") {
            std::fputs(Help, stdout);
            return 0;
        } else if (a == u"--version") {
            std::printf("bonomat %s\n", ORVAN_VERSION);
            return 0;
        } else if (a == u"--headless") {
            headless = true;
        } else if (a == u"--until-empty") {
            untilEmpty = true;
        } else if (a == u"--database") {
            if (!value(database))
                return fail(QStringLiteral("--database erwartet einen Wert")), 2;
        } else if (a == u"--user") {
            if (!value(user))
                return fail(QStringLiteral("--user erwartet einen Wert")), 2;
        } else if (a == u"--password" || a.startsWith(u"--password=")) {
            return fail(QStringLiteral("das Kennwort gehört nicht auf die Befehlszeile; "
                                       "ORVAN_DB_PASSWORD oder die Standardeingabe nutzen")),
                   2;
        } else {
            std::fputs(Help, stderr);
            return fail(QStringLiteral("unbekanntes Argument '%1'").arg(a)), 2;
        }
    }
    // --until-empty on its own implies --headless; next to --database it has no effect.
    if (untilEmpty && !headless && database.isEmpty())
        headless = true;

    EnsureRuntimeDir();
    // Storing a connection needs no GUI, no lock and no controller. The other options are ignored
    // on this path.
    if (!database.isEmpty()) {
        QCoreApplication app(argc, argv);
        return storeConnection(database, user);
    }

    KeepPrintMemory();
    // Painting receipts needs fonts, hence a GUI application even without a
    // screen: the offscreen platform serves the headless service.
#ifdef ORVAN_BONOMAT_TEST_HOOKS
    // The process tests drive the window program on the offscreen platform.
    const bool testWindows = !headless && qEnvironmentVariableIsSet("ORVAN_BONOMAT_TEST_WINDOWS");
#else
    const bool testWindows = false;
#endif
    bool withWindows = !headless && (DisplayAvailable() || testWindows);
    // QT_QPA_PLATFORM is read when the application object is built, so it must be set before
    // either branch below creates one.
    if (!withWindows)
        qputenv("QT_QPA_PLATFORM", "offscreen");
    std::unique_ptr<QGuiApplication> application;
    if (withWindows) {
        bool reached = true;
        application = CreateDesktopApplication(argc, argv, &reached);
        // When the display cannot be reached, the application that was already created is kept and
        // run headless.
        if (!reached) {
            withWindows = false;
            SayDisplayUnreachable("bonomat", "bonomat läuft ohne Fenster wie mit --headless");
        }
    } else {
        application = std::make_unique<QGuiApplication>(argc, argv);
    }
    QCoreApplication::setApplicationName(QStringLiteral("bonomat"));
    QCoreApplication::setApplicationVersion(QStringLiteral(ORVAN_VERSION));
    // No application display name: X11 would append it to every caption
    // ("Datenbankeinstellungen — Orvan Bonomat").
    InstallQtTranslations();

    // A second bonomat of this user ends at once, without a word.
    TSingleInstance instance{QString::fromLatin1(BonomatTitle)};
    // The lock is taken before logging and the controller are set up, so a second copy starts
    // nothing.
    if (!instance.TryLock())
        return 0;

    SetUpProgramLogging();
    TBonomatController controller;
#ifdef ORVAN_BONOMAT_TEST_HOOKS
    // The value is 0 when the variable is unset or not a number, and then the default interval
    // stays.
    if (const int ms = qEnvironmentVariableIntValue("ORVAN_BONOMAT_TEST_INTERVAL_MS"); ms > 0)
        controller.SetPollInterval(std::chrono::milliseconds(ms));
#endif
    // Without a tray the window shows itself instead.
    if (withWindows)
        return RunTrayProgram(static_cast<QApplication &>(*application), controller);
    // RunTrayProgram's static_cast needs the QApplication from the desktop branch; a headless run
    // with its plain QGuiApplication always ends up here instead.
    return RunHeadless(*application, controller, untilEmpty);
}
