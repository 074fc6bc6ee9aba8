#include "backup_job.h"
#include "process_tools.h"

#include <QCoreApplication>

#include <unistd.h>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("vaultix"));
    orvan::SetUpJournalPriority();

    // Under systemd the console lines go to the journal as well: every error
    // line starts with "Fehler" and is filed as an error there.
    const bool journal = orvan::IsJournalStream(STDOUT_FILENO);
    // Flushed line by line: under cron or systemd stdout is a pipe, and the
    // progress must reach the log as it happens.
    const auto out = [journal](const QString &line) {
        const QByteArray priority =
            journal && line.startsWith(QLatin1String("Fehler")) ? "<3>" : QByteArray();
        const QByteArray bytes = priority + line.toLocal8Bit() + '\n';
        std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
        std::fflush(stdout);
    };
    // End of input ends the wait at once, so a scheduler never hangs here.
    const auto waitForEnter = [] {
        int c;
        do {
            c = std::getchar();
        } while (c != EOF && c != '\n');
    };
    return orvan::vaultix::VaultixMain(app.arguments().mid(1), out, waitForEnter);
}
