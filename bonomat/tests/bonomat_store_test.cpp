#include "bonomat_process_support.h"

#include <QFile>

using namespace orvan::testing;

namespace {

// `bonomat --database local:FOLDER` as an admin types it: a folder that is
// not there yet (a share mounted later) is stored with a warning, a plain
// file is refused, and nothing else is said for a folder that exists.
TEST_F(BonomatProcessTest, StoringALocalFolderChecksIt)
{
    const QString hive = path(QStringLiteral("settings/user/Orvan Software.conf"));
    const QString file = path(QStringLiteral("rechnung.xml"));
    // The fixture's own settings are there already; a refusal adds nothing.
    const QByteArray before = readFile(hive);
    const RunResult refused =
        bonomat({QStringLiteral("--database"), QStringLiteral("local:") + file});
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_TRUE(
        QString::fromUtf8(refused.err).contains(file + QStringLiteral(" ist kein Verzeichnis")))
        << refused.err.toStdString();
    EXPECT_EQ(readFile(hive), before);

    const QString missing = path(QStringLiteral("spaeter"));
    const RunResult warned =
        bonomat({QStringLiteral("--database"), QStringLiteral("local:") + missing});
    EXPECT_EQ(warned.exitCode, 0) << warned.err.toStdString();
    EXPECT_TRUE(
        QString::fromUtf8(warned.err)
            .contains(
                QStringLiteral("WARNUNG: das Verzeichnis %1 gibt es (noch) nicht").arg(missing)))
        << warned.err.toStdString();
    EXPECT_TRUE(QString::fromUtf8(warned.out)
                    .contains(QStringLiteral("Verbindung gespeichert: local:") + missing));

    const RunResult quiet = bonomat({QStringLiteral("--database"), location()});
    EXPECT_EQ(quiet.exitCode, 0);
    EXPECT_TRUE(quiet.err.isEmpty()) << quiet.err.toStdString();
}

} // namespace
