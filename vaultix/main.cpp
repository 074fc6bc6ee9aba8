#include "backup_job.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("vaultix"));

    // Flushed line by line: under cron or systemd stdout is a pipe, and the
    // progress must reach the log as it happens.
    const auto out = [](const QString &line) {
        const QByteArray bytes = line.toLocal8Bit() + '\n';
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
