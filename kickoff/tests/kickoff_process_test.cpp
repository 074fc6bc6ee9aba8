#include "kickoff_files.h"
#include "kickoff_runlog.h"
#include "kickoff_test_support.h"
#include "kickoff_update.h"
#include "pe_test_image.h"

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>

#include <sys/resource.h>

using namespace orvan;
using namespace orvan::kickofftest;

namespace {

// A till's folders: programs in opt/kasse, their updates in update/, the
// lists in lists/. The programs are scripts that append a line to
// started.txt, so the order of the starts can be read back.
class KickoffProcessTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        QDir().mkpath(path("lists"));
    }
    QString path(const QString &name) const { return m_dir.filePath(name); }
    void script(const QString &file, const QByteArray &name, const QDateTime &written)
    {
        ASSERT_TRUE(writeFile(file, "#!/bin/sh\necho \"" + name + " $* | $(pwd)\" >> '" +
                                        QFile::encodeName(path("started.txt")) + "'\n"));
        QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        setModified(file, written);
    }
    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("ORVAN_KICKOFF_DIR", path("lists"));
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("ORVAN_KICKOFF_TEST_TICK_MS", "20");
        env.insert("ORVAN_KICKOFF_SHARE_WAIT", "0");
        return env;
    }
    QProcess *kickoff(const QStringList &arguments, QProcessEnvironment env = {},
                      const QString &program = KICKOFF_BINARY,
                      const std::function<void()> &inChild = {})
    {
        auto *p = new QProcess;
        p->setProcessEnvironment(env.isEmpty() ? environment() : env);
        p->setProcessChannelMode(QProcess::MergedChannels);
        if (inChild)
            p->setChildProcessModifier(inChild);
        p->start(program, arguments);
        m_processes.emplace_back(p);
        return p;
    }
    // Runs kickoff to its end; its standard output and error together.
    QString run(const QStringList &arguments, int *exitCode = nullptr)
    {
        QProcess *p = kickoff(arguments);
        EXPECT_TRUE(p->waitForFinished(120000)) << "kickoff did not end";
        if (exitCode)
            *exitCode = p->exitCode();
        else
            EXPECT_EQ(p->exitCode(), 0);
        return QString::fromUtf8(p->readAll());
    }
    void updateList(const std::vector<std::pair<QString, QString>> &entries)
    {
        std::vector<TUpdateEntry> list;
        for (const auto &[installed, folder] : entries)
            list.push_back(*TUpdateEntry::Make(path(installed), false, path(folder), nullptr));
        ASSERT_TRUE(SaveUpdateList(path("lists/updates.info"), list, nullptr));
    }
    // The files of a folder, hidden ones included: no copy left behind.
    QStringList files(const QString &folder) const
    {
        return QDir(path(folder)).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    }
    QStringList startedLines(int expected) const
    {
        // The programs run detached; give them a moment to write.
        QDeadlineTimer deadline(20000);
        QStringList lines;
        while (!deadline.hasExpired()) {
            lines =
                QString::fromUtf8(readFile(path("started.txt"))).split('\n', Qt::SkipEmptyParts);
            if (lines.size() >= expected)
                break;
            QThread::msleep(50);
        }
        return lines;
    }

    QTemporaryDir m_dir;
    std::vector<std::unique_ptr<QProcess>> m_processes;
};

TEST_F(KickoffProcessTest, BootSequenceUpdatesThenStartsInOrderAndEnds)
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    script(path("opt/kasse/kasse.sh"), "kasse-alt", now.addDays(-3));
    script(path("update/kasse.sh"), "kasse-neu", now.addDays(-1));
    script(path("opt/drucker/drucker.sh"), "drucker", now.addDays(-3));

    QString error;
    ASSERT_TRUE(SaveUpdateList(
        path("lists/updates.info"),
        {*TUpdateEntry::Make(path("opt/kasse/kasse.sh"), false, path("update"), &error)}, &error));
    ASSERT_TRUE(
        SaveStartList(path("lists/autostart.info"),
                      {*TStartEntry::Make(path("opt/kasse/kasse.sh"), "\"Kasse 1\" -v", 0, &error),
                       *TStartEntry::Make(path("opt/fehlt/fehlt.sh"), "", 0, &error),
                       *TStartEntry::Make(path("opt/drucker/drucker.sh"), "", 1, &error)},
                      &error));
    ASSERT_TRUE(SaveStartDelay(path("lists/kickoff.settings"), 5, &error)); // read as 10

    QProcess *list = kickoff({"--list"});
    ASSERT_TRUE(list->waitForFinished(30000));
    const QString listed = QString::fromUtf8(list->readAllStandardOutput());
    EXPECT_TRUE(listed.contains(QString::fromUtf8("Startverzögerung: 10 Sekunden")))
        << qPrintable(listed);
    EXPECT_TRUE(listed.contains("Updates (1):\n  1. " + path("opt/kasse/kasse.sh") + " <- " +
                                path("update")))
        << qPrintable(listed);
    EXPECT_TRUE(listed.contains("  1. " + path("opt/kasse/kasse.sh") +
                                " | Parameter: \"Kasse 1\" -v | Anzeige: normal"))
        << qPrintable(listed);

    QProcess *p = kickoff({"/auto", "Kasse 1"});
    ASSERT_TRUE(p->waitForFinished(120000)) << "kickoff did not end";
    const QString log = QString::fromUtf8(p->readAll());
    EXPECT_EQ(p->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p->exitCode(), 0) << qPrintable(log);

    // The update is in place, the old program in today's backup.
    const QString backup = BackupFileName(path("opt/kasse/kasse.sh"), QDate::currentDate());
    EXPECT_TRUE(readFile(path("opt/kasse/kasse.sh")).contains("kasse-neu"));
    EXPECT_TRUE(readFile(backup).contains("kasse-alt")) << qPrintable(backup);
    // Started in list order, each in its own folder, the missing one skipped.
    const QStringList lines = startedLines(2);
    EXPECT_EQ(lines, (QStringList{"kasse-neu Kasse 1 -v | " + path("opt/kasse"),
                                  "drucker  | " + path("opt/drucker")}));
    EXPECT_TRUE(log.contains(path("opt/fehlt/fehlt.sh") + " wurde nicht gestartet"))
        << qPrintable(log);

    // The next start finds nothing newer: the installed copy is now later.
    QFile::remove(path("started.txt"));
    QProcess *again = kickoff({"--auto"});
    ASSERT_TRUE(again->waitForFinished(120000));
    EXPECT_TRUE(readFile(backup).contains("kasse-alt"));
    EXPECT_EQ(startedLines(2).size(), 2);
}

// A Windows program of about a megabyte with its version resource.
QByteArray bigProgram(std::array<quint16, 4> version, char mark, qsizetype size = 1007952)
{
    petest::ImageOptions o;
    o.productVersion = version;
    QByteArray image = petest::PeImage(o);
    image.append(size - image.size(), mark);
    return image;
}

// A disk that fills during the copy: the installed program and its backup
// stay as they were, the run says so, and the next start installs it.
TEST_F(KickoffProcessTest, FullDiskLeavesTheInstalledProgramAsItWas)
{
    const QByteArray old = bigProgram({1, 0, 0, 0}, 'a', 200000);
    const QByteArray lastWeek = bigProgram({0, 9, 0, 0}, 'z', 200000);
    const QByteArray fresh = bigProgram({2, 0, 0, 0}, 'b');
    const QString backup = BackupFileName(path("opt/kasse/kasse.exe"), QDate::currentDate());
    const auto prepare = [&] {
        ASSERT_TRUE(writeFile(path("opt/kasse/kasse.exe"), old));
        ASSERT_TRUE(writeFile(backup, lastWeek));
        ASSERT_TRUE(writeFile(path("update/kasse.exe"), fresh));
    };
    updateList({{"opt/kasse/kasse.exe", "update"}});

    // A file-size limit: the write stops at 300 KB, as on a full disk.
    prepare();
    QProcess *limited = kickoff({"/auto"}, {}, KICKOFF_BINARY, [] {
        const struct rlimit limit = {300000, 300000};
        ::setrlimit(RLIMIT_FSIZE, &limit);
    });
    ASSERT_TRUE(limited->waitForFinished(120000));
    const QString log = QString::fromUtf8(limited->readAll());
    EXPECT_EQ(limited->exitStatus(), QProcess::NormalExit) << qPrintable(log);
    EXPECT_EQ(readFile(path("opt/kasse/kasse.exe")), old);
    EXPECT_EQ(readFile(backup), lastWeek) << "the backup of the set was put in place";
    EXPECT_TRUE(log.contains("Updates: 0 Dateien geschrieben, 1 Fehler")) << qPrintable(log);
    EXPECT_TRUE(log.contains(path("update/kasse.exe") + " konnte nicht nach " +
                             path("opt/kasse/kasse.exe") + " kopiert werden"))
        << qPrintable(log);
    EXPECT_EQ(files("opt/kasse"), (QStringList{"kasse.exe", QFileInfo(backup).fileName()}));

    // A real full disk: a small file system (in a namespace of its own,
    // where a user may mount one), filled by the copy.
    if (QProcess::execute("unshare", {"-rm", "true"}) == 0) {
        prepare();
        ASSERT_TRUE(writeFile(path("alt.exe"), old));
        QProcess *full = kickoff(
            {"-rm", "sh", "-c",
             "mount -t tmpfs -o size=640k tmpfs \"$1\" && mkdir -p \"$1/kasse\" && "
             "cp \"$2\" \"$1/kasse/kasse.exe\" && \"$3\" /auto; "
             "cmp -s \"$2\" \"$1/kasse/kasse.exe\" && echo UNVERAENDERT; ls -A \"$1/kasse\"",
             "sh", path("opt"), path("alt.exe"), KICKOFF_BINARY},
            {}, "unshare");
        ASSERT_TRUE(full->waitForFinished(120000));
        const QString out = QString::fromUtf8(full->readAll());
        EXPECT_TRUE(out.contains("UNVERAENDERT\nkasse.exe\n")) << qPrintable(out);
        EXPECT_TRUE(out.contains("Updates: 0 Dateien geschrieben, 1 Fehler")) << qPrintable(out);
        EXPECT_TRUE(out.contains("No space left on device") ||
                    out.contains("Auf dem Gerät ist kein Speicherplatz mehr verfügbar"))
            << qPrintable(out);
    }

    // With room again the update goes in at the next start.
    prepare();
    run({"/auto"});
    EXPECT_EQ(readFile(path("opt/kasse/kasse.exe")), fresh);
    EXPECT_EQ(readFile(backup), old);
}

// An update dated in the future, from a share without execute bits: it is
// installed once, stays a program, and the backup keeps the old version.
TEST_F(KickoffProcessTest, FutureDatedUpdateIsInstalledOnceAndStaysAProgram)
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    script(path("opt/kasse/kasse.sh"), "kasse-alt", now.addDays(-3));
    script(path("update/kasse.sh"), "kasse-neu", now.addYears(1));
    QFile::setPermissions(path("update/kasse.sh"), QFile::ReadOwner | QFile::WriteOwner);
    updateList({{"opt/kasse/kasse.sh", "update"}});
    ASSERT_TRUE(SaveStartList(path("lists/autostart.info"),
                              {*TStartEntry::Make(path("opt/kasse/kasse.sh"), "", 0, nullptr)},
                              nullptr));
    const QString backup = BackupFileName(path("opt/kasse/kasse.sh"), QDate::currentDate());

    run({"/auto"});
    EXPECT_TRUE(readFile(path("opt/kasse/kasse.sh")).contains("kasse-neu"));
    EXPECT_TRUE(QFileInfo(path("opt/kasse/kasse.sh")).isExecutable());
    EXPECT_TRUE(readFile(backup).contains("kasse-alt"));
    EXPECT_EQ(startedLines(1), QStringList{"kasse-neu  | " + path("opt/kasse")});

    const QString second = run({"/auto"});
    EXPECT_TRUE(second.contains("schon installiert (gleicher Inhalt), bleibt"))
        << qPrintable(second);
    EXPECT_TRUE(readFile(backup).contains("kasse-alt")) << "the way back is gone";
    EXPECT_TRUE(readFile(path("opt/kasse/kasse.sh")).contains("kasse-neu"));
}

// An update folder with a manifest is installed whole or not at all: a
// half-copied program (its version resource already there) waits for the
// next start, and a set one of whose files cannot be written replaces none.
TEST_F(KickoffProcessTest, ManifestFolderIsInstalledAsOneVerifiedSet)
{
    const QByteArray kasse1 = bigProgram({1, 0, 0, 0}, 'a', 300000);
    const QByteArray kasse2 = bigProgram({2, 0, 0, 0}, 'b', 600000);
    ASSERT_TRUE(writeFile(path("opt/kasse/kasse.exe"), kasse1));
    ASSERT_TRUE(writeFile(path("opt/kasse/libkasse.dll"), bigProgram({1, 0, 0, 0}, 'c', 5000)));
    ASSERT_TRUE(writeFile(path("update/kasse.exe"), kasse2));
    ASSERT_TRUE(writeFile(path("update/libkasse.dll"), bigProgram({2, 0, 0, 0}, 'd', 5000)));
    ASSERT_TRUE(writeFile(path("update/neu.dat"), "neu"));
    updateList({{"opt/kasse/kasse.exe", "update"},
                {"opt/kasse/libkasse.dll", "update"},
                {"blockiert/neu.dat", "update"}});

    int code = -1;
    const QString made = run({"--manifest", path("update")}, &code);
    EXPECT_EQ(code, 0) << qPrintable(made);
    EXPECT_TRUE(made.contains("3 Dateien in " + path("update/kickoff.manifest") + " eingetragen"))
        << qPrintable(made);
    const auto unchanged = [&] {
        EXPECT_EQ(readFile(path("opt/kasse/kasse.exe")), kasse1);
        EXPECT_EQ(readFile(path("opt/kasse/libkasse.dll")), bigProgram({1, 0, 0, 0}, 'c', 5000));
        EXPECT_EQ(files("opt/kasse"), (QStringList{"kasse.exe", "libkasse.dll"}));
    };

    // still being copied: the first half of the program is there
    ASSERT_TRUE(writeFile(path("update/kasse.exe"), kasse2.left(kasse2.size() / 2)));
    QString out = run({"--check"}, &code);
    EXPECT_EQ(code, 1);
    EXPECT_TRUE(out.contains("PROBLEM: Update-Satz " + path("update") +
                             " unvollständig, würde übersprungen: kasse.exe hat 300000 statt "
                             "600000 Bytes"))
        << qPrintable(out);
    out = run({"/auto"});
    EXPECT_TRUE(out.contains("Update-Satz " + path("update") +
                             " unvollständig, nichts "
                             "eingespielt (nächster Versuch beim nächsten Start)"))
        << qPrintable(out);
    unchanged();

    // complete, but one target cannot be written: a file where its folder
    // should be
    ASSERT_TRUE(writeFile(path("update/kasse.exe"), kasse2));
    ASSERT_TRUE(writeFile(path("blockiert"), "x"));
    out = run({"--check"}, &code);
    EXPECT_EQ(code, 0) << qPrintable(out);
    EXPECT_TRUE(out.contains("einspielen: " + path("update/kasse.exe") + " -> " +
                             path("opt/kasse/kasse.exe") + " (Satz mit Manifest)\n    Sicherung: " +
                             BackupFileName(path("opt/kasse/kasse.exe"), QDate::currentDate())))
        << qPrintable(out);
    EXPECT_TRUE(out.contains("Ergebnis: 3 Dateien würden eingespielt, 0 Probleme"));
    out = run({"/auto"});
    EXPECT_TRUE(
        out.contains("Update-Satz " + path("update") + " nicht eingespielt, nichts ersetzt"))
        << qPrintable(out);
    unchanged();

    QFile::remove(path("blockiert"));
    run({"/auto"});
    EXPECT_EQ(readFile(path("opt/kasse/kasse.exe")), kasse2);
    EXPECT_EQ(readFile(path("opt/kasse/libkasse.dll")), bigProgram({2, 0, 0, 0}, 'd', 5000));
    EXPECT_EQ(readFile(path("blockiert/neu.dat")), "neu");
    EXPECT_EQ(readFile(BackupFileName(path("opt/kasse/kasse.exe"), QDate::currentDate())), kasse1);

    // A file that the manifest does not name is not taken from that folder.
    ASSERT_TRUE(writeFile(path("update/fremd.sh"), "#!/bin/sh\n"));
    updateList({{"opt/kasse/fremd.sh", "update"}});
    out = run({"--check"}, &code);
    EXPECT_EQ(code, 1);
    EXPECT_TRUE(out.contains("fremd.sh steht nicht im Manifest")) << qPrintable(out);
}

// A new account: no list folder yet. The lists are made from the command
// line exactly as the window writes them, in Windows-1252.
TEST_F(KickoffProcessTest, ListsEditedFromTheCommandLineOnANewAccount)
{
    QProcessEnvironment env = environment();
    env.remove("ORVAN_KICKOFF_DIR");
    env.remove("XDG_CONFIG_HOME");
    env.insert("HOME", path("home"));
    const QString folder = path("home/.config/Orvan Software/kickoff");
    const auto cli = [&](const QStringList &arguments, int expected = 0) {
        QProcess *p = kickoff(arguments, env);
        EXPECT_TRUE(p->waitForFinished(60000));
        const QString out = QString::fromUtf8(p->readAll());
        EXPECT_EQ(p->exitCode(), expected) << qPrintable(arguments.join(' ') + "\n" + out);
        return out;
    };

    cli({"--add-update", path(QString::fromUtf8("opt/kässe/kasse.exe")), path("update")});
    cli({"--add-start", "kasse-tool", "--parameters", "\"Kasse 1\" -v", "--show", "maximiert"});
    cli({"--add-start", "https://kasse.example/status"});
    cli({"--add-start", path("opt/drucker")});
    cli({"--delay", "30"});
    cli({"--remove", "autostart", "3"});
    const QString listed = cli({"--list"});
    EXPECT_TRUE(listed.contains(QString::fromUtf8("Startverzögerung: 30 Sekunden\nUpdates (1):\n"
                                                  "  1. ") +
                                path(QString::fromUtf8("opt/kässe/kasse.exe")) + " <- " +
                                path("update") +
                                "\nAutostart (2):\n"
                                "  1. kasse-tool | Parameter: \"Kasse 1\" -v | Anzeige: maximiert\n"
                                "  2. https://kasse.example/status | Parameter:  | Anzeige: "
                                "normal\n"))
        << qPrintable(listed);

    const QByteArray updates = readFile(folder + "/updates.info");
    ASSERT_EQ(updates.size(), kickoff::UpdateRecordSize);
    EXPECT_TRUE(
        updates.contains(QByteArray(QFile::encodeName(path("opt/k")) + "\xE4sse/kasse.exe")));
    EXPECT_EQ(readFile(folder + "/autostart.info").size(), 2 * kickoff::StartRecordSize);

    // refused, and the lists stay as they were
    EXPECT_TRUE(cli({"--add-start", QString::fromUtf8("/opt/kasse → neu")}, 1)
                    .contains(QString::fromUtf8("enthält das Zeichen \"→\" (U+2192)")));
    EXPECT_TRUE(cli({"--add-update", "/opt/" + QString(300, 'x'), "/u"}, 1).contains("zu lang"));
    EXPECT_TRUE(cli({"--delay", "5"}, 2).contains("--delay nimmt Sekunden von 10 bis 120"));
    EXPECT_TRUE(cli({"--remove", "updates", "2"}, 1).contains("die Update-Liste hat 1 Einträge"));
    cli({"--show", "riesig"}, 2);
    EXPECT_EQ(readFile(folder + "/updates.info"), updates);
    EXPECT_EQ(readFile(folder + "/autostart.info").size(), 2 * kickoff::StartRecordSize);
}

// The start list as the desktop opens it: a name on the PATH, an address,
// a document (its parameters cannot be passed, and that is said). Every run
// leaves its lines in the log file of the list folder.
TEST_F(KickoffProcessTest, StartListWithPathNamesAddressesAndDocuments)
{
    const QByteArray record = "echo \"$(basename \"$0\") $* | $(pwd)\" >> '" +
                              QFile::encodeName(path("started.txt")) + "'\n";
    for (const char *name : {"bin/kasse-tool", "bin/xdg-open"}) {
        ASSERT_TRUE(writeFile(path(name), "#!/bin/sh\n" + record));
        QFile::setPermissions(path(name), QFile::ReadOwner | QFile::ExeOwner);
    }
    ASSERT_TRUE(writeFile(path("karte/speisekarte.pdf"), "%PDF-1.4\n"));
    ASSERT_TRUE(
        SaveStartList(path("lists/autostart.info"),
                      {*TStartEntry::Make("kasse-tool", "-v", 0, nullptr),
                       *TStartEntry::Make("https://kasse.example/status", "", 0, nullptr),
                       *TStartEntry::Make(path("karte/speisekarte.pdf"), "--seite 2", 0, nullptr)},
                      nullptr));
    // an older run log with more runs than are kept
    QByteArray oldLog;
    for (int i = 1; i <= 12; ++i)
        oldLog += "=== alter Lauf " + QByteArray::number(i) + "\nZeile\n";
    ASSERT_TRUE(writeFile(RunLogFile(path("lists")), oldLog));

    QProcessEnvironment env = environment();
    env.insert("PATH", path("bin") + ":" + env.value("PATH"));
    env.insert("HOME", path("home"));
    QDir().mkpath(path("home"));
    QProcess *p = kickoff({"/auto"}, env);
    ASSERT_TRUE(p->waitForFinished(120000));
    const QString out = QString::fromUtf8(p->readAll());
    EXPECT_EQ(startedLines(3),
              (QStringList{"kasse-tool -v | " + path("home"),
                           "xdg-open https://kasse.example/status | " + path("home"),
                           "xdg-open " + path("karte/speisekarte.pdf") + " | " + path("karte")}))
        << qPrintable(out);
    const QString warning = path("karte/speisekarte.pdf") +
                            " wurde geöffnet, die Parameter \"--seite 2\" aber nicht übergeben";
    EXPECT_TRUE(out.contains(warning)) << qPrintable(out);

    const QString log = QString::fromUtf8(readFile(RunLogFile(path("lists"))));
    EXPECT_EQ(log.count("=== "), kickoff::KeptRuns) << qPrintable(log);
    EXPECT_FALSE(log.contains("=== alter Lauf 3\n"));
    EXPECT_TRUE(log.contains("=== alter Lauf 4\n"));
    EXPECT_TRUE(log.contains("=== kickoff /auto "));
    EXPECT_TRUE(log.contains(warning)) << qPrintable(log);
    EXPECT_TRUE(log.contains("3 von 3 Programmen gestartet"));
}

// A second automatic run while the first is still going (a double login)
// ends at once; an update folder that appears late (a share mounted after
// the login) is waited for.
TEST_F(KickoffProcessTest, SecondRunEndsAtOnceAndALateShareIsWaitedFor)
{
    script(path("opt/kasse/kasse.sh"), "kasse-alt", QDateTime::currentDateTimeUtc().addDays(-3));
    updateList({{"opt/kasse/kasse.sh", "share/updates"}});
    QProcessEnvironment env = environment();
    env.insert("ORVAN_KICKOFF_SHARE_WAIT", "120");
    QProcess *first = kickoff({"/auto"}, env);
    QDeadlineTimer deadline(60000);
    while (!deadline.hasExpired() &&
           !readFile(RunLogFile(path("lists"))).contains("warte bis zu 120 Sekunden"))
        QThread::msleep(50);
    ASSERT_FALSE(deadline.hasExpired()) << "the first run did not start waiting";

    QProcess *second = kickoff({"/auto"});
    ASSERT_TRUE(second->waitForFinished(60000));
    EXPECT_EQ(second->exitCode(), 0);
    EXPECT_TRUE(second->readAll().contains("ein anderer Lauf von kickoff /auto ist noch nicht "
                                           "fertig"));

    // the share appears with its files, as a mount does
    script(path("staging/updates/kasse.sh"), "kasse-neu", QDateTime::currentDateTimeUtc());
    ASSERT_TRUE(QDir().rename(path("staging"), path("share")));
    ASSERT_TRUE(first->waitForFinished(120000));
    EXPECT_EQ(first->exitCode(), 0);
    EXPECT_TRUE(readFile(path("opt/kasse/kasse.sh")).contains("kasse-neu"))
        << first->readAll().constData();

    // Not there at all: reported after the wait.
    updateList({{"opt/kasse/kasse.sh", "fehlt"}});
    const QString out = run({"/auto"});
    EXPECT_TRUE(out.contains("Update-Verzeichnis " + path("fehlt") + " nicht erreichbar"))
        << qPrintable(out);
}

// Lists on a share that the till may only read: the log and the lock go to
// the user's cache folder, and the run is not held up.
TEST_F(KickoffProcessTest, ReadOnlyListFolderKeepsTheLogInTheCache)
{
    script(path("opt/kasse/kasse.sh"), "kasse", QDateTime::currentDateTimeUtc());
    ASSERT_TRUE(SaveStartList(path("lists/autostart.info"),
                              {*TStartEntry::Make(path("opt/kasse/kasse.sh"), "", 0, nullptr)},
                              nullptr));
    ImmutableFolder lists(path("lists"));
    if (!lists.blocksWrites())
        GTEST_SKIP() << "no way here to make a folder unwritable";
    QProcessEnvironment env = environment();
    env.insert("HOME", path("home"));
    env.remove("XDG_CACHE_HOME");
    QProcess *p = kickoff({"/auto"}, env);
    ASSERT_TRUE(p->waitForFinished(120000));
    const QString out = QString::fromUtf8(p->readAll());
    EXPECT_EQ(p->exitCode(), 0) << qPrintable(out);
    EXPECT_FALSE(out.contains("kann nicht geschrieben werden")) << qPrintable(out);
    EXPECT_FALSE(out.contains("Sperrdatei")) << qPrintable(out);
    EXPECT_EQ(startedLines(1).size(), 1);
    const QString log = QString::fromUtf8(readFile(RunLogFile(path("home/.cache/orvan/kickoff"))));
    EXPECT_TRUE(log.contains("1 von 1 Programmen gestartet")) << qPrintable(log);
}

TEST_F(KickoffProcessTest, UnknownSwitchIsRefused)
{
    QProcess *p = kickoff({"--autp"});
    ASSERT_TRUE(p->waitForFinished(30000));
    EXPECT_EQ(p->exitCode(), 2);
    EXPECT_TRUE(p->readAll().contains("unbekannter Schalter --autp"));
}

} // namespace
