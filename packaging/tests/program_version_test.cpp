// Every program of the suite answers --version with its name and the one
// version number of the suite, and --help on standard output with exit 0:
// the package's man pages and an admin's bug report rely on both.

#include "orvan_version.h"

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// One program under test: the name it must print and the path of its binary.
struct Program
{
    const char *name;
    const char *path;
};

// The paths come from macros supplied by the build; every test loops over all five programs.
const Program Programs[] = {
    {"bonomat", BONOMAT_BINARY}, {"vaultix", VAULTIX_BINARY}, {"ringscan", RINGSCAN_BINARY},
    {"kickoff", KICKOFF_BINARY}, {"orvan", ORVAN_BINARY},
};

// exitCode starts at -1 until run fills it in.
struct Result
{
    int exitCode = -1;
    QString out, err;
};

// Starts one program with a single argument, waits up to 60 seconds and collects the exit code and
// both output streams, decoded as UTF-8.
Result run(const char *path, const QString &argument)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // No display: a window program must answer without one.
    env.remove(QStringLiteral("DISPLAY"));
    // Wayland is removed as well, so the program can reach no display of either kind.
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    p.setProcessEnvironment(env);
    // The argument is passed as one list element, without a shell.
    p.start(QString::fromLocal8Bit(path), {argument});
    // EXPECT rather than ASSERT: a hanging program is reported, and the loop goes on to the other
    // programs.
    EXPECT_TRUE(p.waitForFinished(60000)) << path;
    return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()),
            QString::fromUtf8(p.readAllStandardError())};
}

TEST(ProgramVersion, EveryProgramShowsTheSuiteVersion)
{
    for (const Program &program : Programs) {
        const Result r = run(program.path, QStringLiteral("--version"));
        EXPECT_EQ(r.exitCode, 0) << program.name << ": " << r.err.toStdString();
        // The comparison is exact: for example "kickoff 1.2.3\n", with nothing before it and no
        // further line.
        EXPECT_EQ(r.out, QStringLiteral("%1 %2\n").arg(QLatin1String(program.name),
                                                       QLatin1String(ORVAN_VERSION)))
            << program.name;
    }
}

TEST(ProgramVersion, EveryProgramHasHelpOnStandardOutput)
{
    for (const Program &program : Programs) {
        // Help must go to standard output, not standard error.
        const Result r = run(program.path, QStringLiteral("--help"));
        EXPECT_EQ(r.exitCode, 0) << program.name << ": " << r.err.toStdString();
        // The help text must mention the program's own name and the --version option.
        EXPECT_TRUE(r.out.contains(QLatin1String(program.name))) << program.name << ":\n"
                                                                 << r.out.toStdString();
        EXPECT_TRUE(r.out.contains(QStringLiteral("--version"))) << program.name;
    }
}

// A DISPLAY that names no reachable display (an ssh session's stale one)
// used to end the window programs in Qt's platform start with an abort.
TEST(ProgramVersion, AnUnreachableDisplayIsSaidInGermanAndNeverAborts)
{
    // One temporary folder serves as home, runtime and configuration root for every case, so no
    // stored user settings are read.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Each case gives the arguments, the expected exit code and a line that must appear on
    // standard error.
    const struct
    {
        const char *name;
        const char *path;
        QStringList arguments;
        int exitCode;
        QString says;
    } cases[] = {
        // Without a stored connection the headless server ends with its
        // "not set up" code, after saying that it runs without windows.
        {"bonomat",
         BONOMAT_BINARY,
         {},
         6,
         QStringLiteral("bonomat: die Anzeige \":97\" ist nicht erreichbar; bonomat läuft ohne "
                        "Fenster wie mit --headless")},
        {"kickoff",
         KICKOFF_BINARY,
         {},
         1,
         QStringLiteral("kickoff: keine erreichbare Anzeige (DISPLAY \":97\"); ohne Anzeige "
                        "bearbeiten --list")},
        {"orvan preview",
         ORVAN_BINARY,
         {QStringLiteral("preview"), QStringLiteral("--layout"), QStringLiteral("x.lst"),
          QStringLiteral("--kind"), QStringLiteral("3"), QStringLiteral("--data"),
          QStringLiteral("x.xml")},
         1,
         QStringLiteral("orvan preview: die Anzeige \":97\" ist nicht erreichbar; ohne Anzeige "
                        "zeichnet --snapshot")},
    };
    // Each case starts its program with a fresh environment.
    for (const auto &c : cases) {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // QT_QPA_PLATFORM is removed, so a forced platform such as offscreen cannot hide the
        // missing display.
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        // The display name named here is the one quoted in every expected message.
        env.insert(QStringLiteral("DISPLAY"), QStringLiteral(":97"));
        env.insert(QStringLiteral("HOME"), dir.path());
        // The runtime, config, settings and kickoff folders all point into the temporary folder,
        // so nothing outside it is written.
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("ORVAN_SETTINGS_DIR"), dir.filePath(QStringLiteral("settings")));
        env.insert(QStringLiteral("ORVAN_KICKOFF_DIR"), dir.filePath(QStringLiteral("kickoff")));
        env.insert(QStringLiteral("ORVAN_NO_KEYRING"), QStringLiteral("1"));
        // The test's process id is added to the wake endpoint name, so two runs at the same time
        // do not share an endpoint.
        env.insert(QStringLiteral("ORVAN_WAKE_ENDPOINT"),
                   QStringLiteral("orvan-display-test-%1").arg(QCoreApplication::applicationPid()));
        p.setProcessEnvironment(env);
        p.start(QString::fromLocal8Bit(c.path), c.arguments);
        // ASSERT here ends the test on a timeout; reading the output of a running process would
        // give nothing useful.
        ASSERT_TRUE(p.waitForFinished(60000)) << c.name;
        const QString err = QString::fromUtf8(p.readAllStandardError());
        // An abort would show as CrashExit, so NormalExit is the core of this check.
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit) << c.name << ":\n" << err.toStdString();
        EXPECT_EQ(p.exitCode(), c.exitCode) << c.name << ":\n" << err.toStdString();
        // A contains check: other lines on standard error are allowed.
        EXPECT_TRUE(err.contains(c.says)) << c.name << ":\n" << err.toStdString();
        // Messages from Qt's platform layer carry the qt.qpa category; none may appear.
        EXPECT_FALSE(err.contains(QStringLiteral("qt.qpa"))) << c.name << ":\n"
                                                             << err.toStdString();
    }
}

} // namespace
