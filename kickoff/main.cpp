// kickoff: at the start of a till, installs waiting updates and starts the
// programs of its start list; without the automatic switch, the editor of
// its lists.

#include "kickoff_files.h"
#include "kickoff_window.h"
#include "orvan_version.h"
#include "process_tools.h"
#include "qt_translations.h"

#include <QApplication>
#include <QDir>

#include <cstdio>

using namespace orvan;

namespace {

const char Help[] =
    "Aufruf: kickoff [/auto | --auto] [NAME]\n"
    "        kickoff --list\n"
    "\n"
    "Ohne Schalter: die Update-Liste, die Autostart-Liste und die Startverzögerung\n"
    "bearbeiten; gespeichert wird beim Schließen des Fensters.\n"
    "\n"
    "  /auto, --auto  Automatik beim Systemstart: warten, neuere Programmdateien aus den\n"
    "                 Update-Verzeichnissen einspielen (mit Sicherung je Wochentag),\n"
    "                 die Programme der Autostart-Liste starten, beenden\n"
    "  NAME           erscheint im Fenstertitel (z. B. \"Kasse 1\")\n"
    "  --list         beide Listen und die Startverzögerung ausgeben\n"
    "  --help         diese Hilfe\n"
    "  --version      die Version\n"
    "\n"
    "Die Listen liegen in ORVAN_KICKOFF_DIR, sonst in\n"
    "~/.config/Orvan Software/kickoff (updates.info, autostart.info, kickoff.settings).\n";

void print(const QString &line)
{
    std::fputs(line.toUtf8().constData(), stdout);
    std::fputc('\n', stdout);
}

int list()
{
    const QDir folder(KickoffFolder());
    print(QStringLiteral("Ordner: %1").arg(QDir::toNativeSeparators(folder.path())));
    const auto delay = LoadStartDelay(folder.filePath(kickoff::SettingsFileName));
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
    n = 0;
    for (const TStartEntry &e : starts)
        print(QStringLiteral("  %1. %2 | Parameter: %3 | Anzeige: %4")
                  .arg(++n)
                  .arg(e.Program, e.Parameters,
                       WindowStateText(e.WindowState).isEmpty() ? QString::number(e.WindowState)
                                                                : WindowStateText(e.WindowState)));
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    if (arguments.contains(u"--help") || arguments.contains(u"-h")) {
        std::fputs(Help, stdout);
        return 0;
    }
    if (arguments.contains(u"--version")) {
        std::printf("kickoff %s\n", ORVAN_VERSION);
        return 0;
    }
    if (!arguments.isEmpty() && arguments.constFirst() == u"--list") {
        QCoreApplication app(argc, argv);
        return list();
    }
    for (const QString &a : arguments) {
        if (a.startsWith(u"--") && !TKickoffWindow::IsAutoSwitch(a)) {
            std::fprintf(stderr, "kickoff: unbekannter Schalter %s (--help zeigt die Aufrufe)\n",
                         qPrintable(a));
            return 2;
        }
    }

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("kickoff"));
    SetUpJournalPriority();
    QApplication::setApplicationDisplayName(QStringLiteral("Orvan Autostart"));
    InstallQtTranslations();
    TKickoffWindow window(arguments, KickoffFolder());
    window.show();
    return app.exec();
}
