// Every program of the suite answers --version with its name and the one
// version number of the suite, and --help on standard output with exit 0:
// the package's man pages and an admin's bug report rely on both.

#include "orvan_version.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

#include <gtest/gtest.h>

namespace {

struct Program
{
    const char *name;
    const char *path;
};

const Program Programs[] = {
    {"bonomat", BONOMAT_BINARY}, {"vaultix", VAULTIX_BINARY}, {"ringscan", RINGSCAN_BINARY},
    {"kickoff", KICKOFF_BINARY}, {"orvan", ORVAN_BINARY},
};

struct Result
{
    int exitCode = -1;
    QString out, err;
};

Result run(const char *path, const QString &argument)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // No display: a window program must answer without one.
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    p.setProcessEnvironment(env);
    p.start(QString::fromLocal8Bit(path), {argument});
    EXPECT_TRUE(p.waitForFinished(60000)) << path;
    return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()),
            QString::fromUtf8(p.readAllStandardError())};
}

TEST(ProgramVersion, EveryProgramShowsTheSuiteVersion)
{
    for (const Program &program : Programs) {
        const Result r = run(program.path, QStringLiteral("--version"));
        EXPECT_EQ(r.exitCode, 0) << program.name << ": " << r.err.toStdString();
        EXPECT_EQ(r.out, QStringLiteral("%1 %2\n").arg(QLatin1String(program.name),
                                                       QLatin1String(ORVAN_VERSION)))
            << program.name;
    }
}

TEST(ProgramVersion, EveryProgramHasHelpOnStandardOutput)
{
    for (const Program &program : Programs) {
        const Result r = run(program.path, QStringLiteral("--help"));
        EXPECT_EQ(r.exitCode, 0) << program.name << ": " << r.err.toStdString();
        EXPECT_TRUE(r.out.contains(QLatin1String(program.name))) << program.name << ":\n"
                                                                 << r.out.toStdString();
        EXPECT_TRUE(r.out.contains(QStringLiteral("--version"))) << program.name;
    }
}

} // namespace
