#include "kickoff_files.h"
#include "kickoff_test_support.h"
#include "kickoff_update.h"

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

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
    QProcess *kickoff(const QStringList &arguments)
    {
        auto *p = new QProcess;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("ORVAN_KICKOFF_DIR", path("lists"));
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("ORVAN_KICKOFF_TEST_TICK_MS", "20");
        p->setProcessEnvironment(env);
        p->start(KICKOFF_BINARY, arguments);
        m_processes.emplace_back(p);
        return p;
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
    const QString log = QString::fromUtf8(p->readAllStandardError());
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

TEST_F(KickoffProcessTest, UnknownSwitchIsRefused)
{
    QProcess *p = kickoff({"--autp"});
    ASSERT_TRUE(p->waitForFinished(30000));
    EXPECT_EQ(p->exitCode(), 2);
    EXPECT_TRUE(p->readAllStandardError().contains("unbekannter Schalter --autp"));
}

} // namespace
