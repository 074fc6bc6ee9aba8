/*
 * Entry point of the maintenance tool: picks the kind of Qt application from the raw arguments,
 * then dispatches the first argument to one of the subcommands. The application type must be
 * decided before any Qt object exists, so main inspects argv directly rather than a parsed
 * argument list. Painting commands get a GUI application, the interactive preview gets a desktop
 * application that needs a display, and all others get a core application.
 */
#include "cli.h"
#include "gui_tools.h"
#include "orvan_version.h"
#include "process_tools.h"

#include <QApplication>

#include <cstdio>
#include <memory>

using namespace orvan;

namespace {

// The single list of subcommands, used both for the help text and for dispatch, so a command added
// here appears in both.
QList<cli::Command> allCommands()
{
    return {cli::capiCommand(),    cli::containerCommand(), cli::jobCommand(),
            cli::previewCommand(), cli::renderCommand(),    cli::settingsCommand(),
            cli::sixbitCommand(),  cli::sqlCommand(),       cli::stationCommand(),
            cli::wakeCommand()};
}

QString toolHelp()
{
    QString text =
        QStringLiteral("Aufruf: orvan BEFEHL [OPTIONEN]\n\n"
                       "Werkzeug der Orvan-Programme für Betreuer und Layout-Autoren.\n\n"
                       "Befehle:\n");
    // Names are padded to twelve columns to align the summaries, e.g. "wake" followed by eight
    // spaces. A longer name is not cut and pushes its summary to the right.
    for (const auto &c : allCommands())
        text += QStringLiteral("  %1%2\n").arg(c.name.leftJustified(12), c.summary);
    text += QStringLiteral("\n'orvan BEFEHL --help' zeigt die Hilfe eines Befehls,\n"
                           "'orvan --version' die Version.\n");
    return text;
}

} // namespace

int main(int argc, char **argv)
{
    // Rendering (and running the print engine for `job vars`) needs fonts
    // and painting, hence a GUI application, on the
    // offscreen platform unless the caller chose one: a layout author's
    // machine need not run a display. The other commands stay on the core
    // application, which starts faster and never looks for a display session.
    std::unique_ptr<QCoreApplication> application;
    // Only "render" and "job vars" as the first words paint; "job" with any other subcommand stays
    // on the core application.
    const bool paints = (argc > 1 && qstrcmp(argv[1], "render") == 0) ||
                        (argc > 2 && qstrcmp(argv[1], "job") == 0 && qstrcmp(argv[2], "vars") == 0);
    // The preview opens a window; its help and its snapshots need no display.
    bool window = argc > 1 && qstrcmp(argv[1], "preview") == 0;
    bool snapshot = false;
    // Any help flag after "preview" means no window is opened, and the loop stops scanning once
    // that is known.
    for (int i = 2; window && i < argc; ++i) {
        if (qstrcmp(argv[i], "--help") == 0 || qstrcmp(argv[i], "-h") == 0)
            window = false;
        snapshot = snapshot || qstrcmp(argv[i], "--snapshot") == 0;
    }
    if (paints || window) {
        EnsureRuntimeDir();
        // Only a real window with no platform chosen by the caller is refused early; with
        // QT_QPA_PLATFORM set, whether a display is reachable is left to Qt.
        if (window && !snapshot && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") &&
            !DisplayAvailable()) {
            // Qt's own words would be about a platform plug-in.
            std::fputs("orvan preview: keine Anzeige (weder DISPLAY noch WAYLAND_DISPLAY ist "
                       "gesetzt); ohne Anzeige zeichnet --snapshot DATEI.png die Vorschau in "
                       "eine Datei\n",
                       stderr);
            return 1;
        }
        // Rendering and snapshots use the offscreen platform, but a platform chosen by the caller
        // is kept.
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && (!window || snapshot))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        if (window && !snapshot) {
            bool reached = true;
            // CreateDesktopApplication reports through reached whether the display could be
            // opened, so the message can name the snapshot alternative.
            application = CreateDesktopApplication(argc, argv, &reached);
            if (!reached) {
                SayDisplayUnreachable("orvan preview", "ohne Anzeige zeichnet --snapshot "
                                                       "DATEI.png die Vorschau in eine Datei");
                return 1;
            }
        } else if (window) {
            // A snapshot still needs the widget application, only on the offscreen platform.
            application = std::make_unique<QApplication>(argc, argv);
        } else
            application = std::make_unique<QGuiApplication>(argc, argv);
    } else {
        application = std::make_unique<QCoreApplication>(argc, argv);
    }
    QCoreApplication &app = *application;
    QCoreApplication::setApplicationName(QStringLiteral("orvan"));
    QCoreApplication::setApplicationVersion(QStringLiteral(ORVAN_VERSION));
    SetUpJournalPriority();

    // The program name is dropped; the first remaining word selects the command and the rest goes
    // to it.
    QStringList args = app.arguments().mid(1);
    if (args.isEmpty()) {
        cli::error(QStringLiteral("orvan"), QStringLiteral("kein Befehl angegeben"));
        std::fputs(qPrintable(toolHelp()), stderr);
        return cli::Usage;
    }
    const QString name = args.takeFirst();
    // Tool help on request goes to standard output with Ok. The help shown after a missing or
    // unknown command goes to standard error with Usage.
    if (name == QLatin1String("--help") || name == QLatin1String("-h") ||
        name == QLatin1String("help")) {
        cli::print(toolHelp());
        return cli::Ok;
    }
    if (name == QLatin1String("--version")) {
        cli::print(QStringLiteral("orvan %1\n").arg(QCoreApplication::applicationVersion()));
        return cli::Ok;
    }
    for (const auto &c : allCommands()) {
        if (c.name == name) {
            // A command's help is handled here, so a run function only sees arguments that do not
            // ask for help.
            if (cli::wantsHelp(args)) {
                cli::print(c.help);
                return cli::Ok;
            }
            return c.run(args);
        }
    }
    cli::error(QStringLiteral("orvan"), QStringLiteral("unbekannter Befehl '%1'").arg(name));
    std::fputs(qPrintable(toolHelp()), stderr);
    return cli::Usage;
}
