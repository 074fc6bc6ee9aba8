#include "cli.h"

#include <QCoreApplication>

#include <cstdio>

using namespace orvan;

namespace {

QList<cli::Command> allCommands()
{
    return {cli::containerCommand(), cli::jobCommand(), cli::sixbitCommand(), cli::sqlCommand()};
}

QString toolHelp()
{
    QString text =
        QStringLiteral("Aufruf: orvan BEFEHL [OPTIONEN]\n\n"
                       "Werkzeug der Orvan-Programme für Betreuer und Layout-Autoren.\n\n"
                       "Befehle:\n");
    for (const auto &c : allCommands())
        text += QStringLiteral("  %1%2\n").arg(c.name.leftJustified(12), c.summary);
    text += QStringLiteral("\n'orvan BEFEHL --help' zeigt die Hilfe eines Befehls.\n");
    return text;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("orvan"));
    QCoreApplication::setApplicationVersion(QStringLiteral(ORVAN_VERSION));

    QStringList args = app.arguments().mid(1);
    if (args.isEmpty()) {
        cli::error(QStringLiteral("orvan"), QStringLiteral("kein Befehl angegeben"));
        std::fputs(qPrintable(toolHelp()), stderr);
        return cli::Usage;
    }
    const QString name = args.takeFirst();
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
