/*
 * Tests the update run and the file operations beneath it on real files in a temporary folder.
 * Each test writes an installed file and an update file, calls RunUpdates with a fixed day and
 * time, and checks three things: the files, the weekday backup beside the installed file, and the
 * report's Failures and Copied lists. The table test fixes the rule by which an update wins.
 * Product versions decide when both files carry one; otherwise write time decides, and then
 * creation time. Other tests cover the backup names, TOVFileOp's pairwise copy, move and delete,
 * and runs where the source changes during the copy or a folder cannot be written.
 */
#include "kickoff_test_support.h"
#include "kickoff_update.h"
#include "ov_file_op.h"
#include "pe_test_image.h"

#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QTimeZone>

#include <gtest/gtest.h>

using namespace orvan;
using namespace orvan::kickofftest;

namespace {

// The day is a Tuesday, so every backup in these tests ends in -3; Now is passed as the run's time
// and becomes the write time of a replaced file and of its backup.
const QDate Tuesday(2026, 12, 8);
const QDateTime Now(Tuesday, QTime(6, 30), Qt::UTC);
const QDateTime Yesterday = Now.addDays(-1);
const QDateTime LastWeek = Now.addDays(-7);

// Builds a test PE image with the given product version; the appended mark makes two images of
// equal version differ in content, so readFile can tell which one ended up installed.
QByteArray program(std::array<quint16, 4> version, char mark)
{
    petest::ImageOptions o;
    o.productVersion = version;
    QByteArray image = petest::PeImage(o);
    image.append(mark); // tells the copies apart
    return image;
}

class UpdateRunTest : public ::testing::Test
{
protected:
    QString installed(const QString &name = "kasse.exe") const
    {
        return m_dir.filePath("opt/kasse/" + name);
    }
    QString update(const QString &name = "kasse.exe") const
    {
        return m_dir.filePath("update/" + name);
    }
    TUpdateEntry entry(const QString &name = "kasse.exe") const
    {
        // Each entry names the installed file and the update folder, and the tests put the update
        // file in that folder under the same name.
        return *TUpdateEntry::Make(installed(name), false, m_dir.filePath("update"), nullptr);
    }
    QTemporaryDir m_dir;
};

// One row: what is installed and what waits in the update folder, and
// whether the update replaces it.
TEST_F(UpdateRunTest, NewerFilesReplaceTheInstalledOnesWithABackup)
{
    struct Side
    {
        QByteArray data; // empty: no such file
        QDateTime written;
    };
    const struct
    {
        const char *name;
        Side installed, update;
        bool replaced;
        // Set only in the row that compares by creation time, where the installed file must be
        // created before the update.
        bool installedFirst = false; // the file put on disk first is created earlier
    } rows[] = {
        {"newer version",
         {program({4, 0, 0, 0}, 'a'), Now},
         {program({4, 0, 0, 1}, 'b'), LastWeek},
         true},
        // written later, but the version decides
        {"older version",
         {program({4, 0, 0, 0}, 'a'), LastWeek},
         {program({3, 9, 9, 9}, 'b'), Yesterday},
         false},
        {"equal versions",
         {program({4, 0, 0, 0}, 'a'), LastWeek},
         {program({4, 0, 0, 0}, 'b'), Yesterday},
         false},
        // a packed number (major * 10^10 + minor * 10^7 ...) would call these equal
        {"minor beyond three digits",
         {program({2, 0, 0, 0}, 'a'), Now},
         {program({1, 1000, 0, 0}, 'b'), LastWeek},
         false},
        {"no version, written later",
         {"#!/bin/sh\necho alt\n", LastWeek},
         {"#!/bin/sh\necho neu\n", Yesterday},
         true},
        {"no version, written earlier",
         {"#!/bin/sh\necho alt\n", Yesterday},
         {"#!/bin/sh\necho neu\n", LastWeek},
         false},
        // a file copied into the update folder keeps its write time, but is
        // created anew there
        {"no version, created later", {"alt", LastWeek}, {"neu", LastWeek}, true, true},
        {"one side without version goes by time",
         {program({9, 0, 0, 0}, 'a'), LastWeek},
         {"#!/bin/sh\n", Yesterday},
         true},
        {"not installed yet", {{}, {}}, {"neu", LastWeek}, true},
        {"no update file", {"alt", LastWeek}, {{}, {}}, false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        QTemporaryDir dir;
        // Swapping in a fresh temporary folder gives each row empty folders; the previous folder,
        // now held by dir, is removed at the end of the iteration.
        m_dir.swap(dir);
        QDir().mkpath(m_dir.filePath("update"));
        const auto put = [](const QString &path, const Side &side) {
            if (side.data.isEmpty())
                return;
            writeFile(path, side.data);
            setModified(path, side.written);
        };
        if (row.installedFirst) {
            put(installed(), row.installed);
            put(update(), row.update);
            if (!QFileInfo(update()).birthTime().isValid())
                continue; // this file system records no creation time
            // File times come from a coarse clock: two files made at once
            // can have the same creation time.
            for (int i = 0;
                 i < 100 && QFileInfo(update()).birthTime() <= QFileInfo(installed()).birthTime();
                 ++i) {
                // The update is recreated 10 ms later, up to 100 times, until its creation time is
                // past the installed file's; otherwise both could share one time and the row would
                // not test the creation rule.
                QThread::msleep(10);
                QFile::remove(update());
                put(update(), row.update);
            }
        } else {
            // Otherwise the installed file is created last, so creation order can only favour it,
            // and rows that are decided by version or write time get no help from it.
            put(update(), row.update);
            put(installed(), row.installed);
        }
        const auto report = RunUpdates({entry()}, Tuesday, Now);
        // Failures must stay empty for every row, including the rows where nothing is replaced.
        EXPECT_TRUE(report.Failures.isEmpty()) << qPrintable(report.Failures.join('\n'));
        const QString backup = installed() + ".sicherung-3";
        if (row.replaced) {
            EXPECT_EQ(readFile(installed()), row.update.data);
            EXPECT_EQ(QFileInfo(installed()).lastModified(), Now);
            // A backup exists only when there was an installed file to save; in the not-installed
            // row only the copy happens.
            EXPECT_EQ(QFileInfo::exists(backup), !row.installed.data.isEmpty());
            if (!row.installed.data.isEmpty()) {
                EXPECT_EQ(readFile(backup), row.installed.data);
                EXPECT_EQ(QFileInfo(backup).lastModified(), Now);
            }
        } else {
            EXPECT_EQ(readFile(installed()), row.installed.data);
            EXPECT_FALSE(QFileInfo::exists(backup));
            EXPECT_TRUE(report.Copied.isEmpty());
        }
    }
}

TEST_F(UpdateRunTest, OneBackupPerWeekday)
{
    const struct
    {
        QDate day;
        int n;
    } rows[] = {{{2026, 12, 6}, 1},  {{2026, 12, 7}, 2},  {{2026, 12, 8}, 3},  {{2026, 12, 9}, 4},
                {{2026, 12, 10}, 5}, {{2026, 12, 11}, 6}, {{2026, 12, 12}, 7}, {{2026, 12, 13}, 1}};
    // The backup number is the weekday, counted from Sunday as 1 to Saturday as 7, and it wraps
    // back to 1 on the following Sunday.
    for (const auto &row : rows)
        EXPECT_EQ(BackupFileName("/opt/kasse/pos.exe", row.day),
                  "/opt/kasse/pos.exe.sicherung-" + QString::number(row.n))
            << qPrintable(row.day.toString(Qt::ISODate));

    // The next Tuesday's update replaces that Tuesday's backup.
    ASSERT_TRUE(writeFile(installed(), program({1, 0, 0, 0}, 'a')));
    ASSERT_TRUE(writeFile(update(), program({2, 0, 0, 0}, 'b')));
    RunUpdates({entry()}, Tuesday, Now);
    ASSERT_TRUE(writeFile(update(), program({3, 0, 0, 0}, 'c')));
    // A week later the same number comes round, so -3 is overwritten and now holds the version 2
    // file that the first run installed.
    RunUpdates({entry()}, Tuesday.addDays(7), Now.addDays(7));
    EXPECT_EQ(readFile(installed() + ".sicherung-3"), program({2, 0, 0, 0}, 'b'));
    EXPECT_EQ(readFile(installed()), program({3, 0, 0, 0}, 'c'));
}

TEST_F(UpdateRunTest, NothingToDoIsDoneQuietly)
{
    // No entries give no copies, and a TOVFileOp with no files succeeds without ever calling its
    // callback.
    EXPECT_TRUE(RunUpdates({}, Tuesday, Now).Copied.isEmpty());
    TOVFileOp fop;
    bool called = false;
    EXPECT_TRUE(fop.Execute([&](int, int, const QString &) { return called = true; }));
    EXPECT_FALSE(called);
}

TEST_F(UpdateRunTest, NewProgramStaysExecutable)
{
    ASSERT_TRUE(writeFile(update("start.sh"), "#!/bin/sh\n"));
    QFile::setPermissions(update("start.sh"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // The file is not installed yet, so it is copied in new, and the owner's execute bit must come
    // with it.
    RunUpdates({entry("start.sh")}, Tuesday, Now);
    EXPECT_TRUE(QFileInfo(installed("start.sh")).isExecutable());
}

TEST_F(UpdateRunTest, FileOperationsPairByPair)
{
    const auto folder = [&](const QString &name) { return m_dir.filePath(name); };
    const auto files = [&](const QStringList &names) {
        for (const QString &n : names)
            writeFile(folder(n), n.toUtf8());
    };
    files({"a.txt", "b.txt", "x/c.txt", "ziel/a.txt"});

    TOVFileOp copy;
    copy.FromFiles = {folder("a.txt"), folder("b.txt")};
    copy.ToFiles = {folder("ziel/a.txt"), folder("neu/b.txt")};
    // fofRenameOnCollision keeps an existing target and gives the copy a numbered name instead, as
    // a (2).txt shows; the missing folder neu is created for b.txt.
    copy.OpFlags = fofRenameOnCollision;
    ASSERT_TRUE(copy.Execute()) << qPrintable(copy.Failures().join('\n'));
    // CopiedTargets lists the names actually written, in the order of the pairs.
    EXPECT_EQ(copy.CopiedTargets(), (QStringList{folder("ziel/a (2).txt"), folder("neu/b.txt")}));
    EXPECT_EQ(readFile(folder("ziel/a.txt")), "ziel/a.txt"); // kept

    TOVFileOp move;
    // A move uses the single FromFile and ToFile and creates the target folder y.
    move.Operation = TFileOp::foMove;
    move.FromFile = folder("x/c.txt");
    move.ToFile = folder("y/c.txt");
    ASSERT_TRUE(move.Execute());
    EXPECT_FALSE(QFileInfo::exists(folder("x/c.txt")));
    EXPECT_EQ(readFile(folder("y/c.txt")), "x/c.txt");

    TOVFileOp remove;
    remove.Operation = TFileOp::foDelete;
    // neu still holds b.txt and is removed as a whole. The missing entry fails, yet the entries
    // around it are still deleted and Execute answers false.
    remove.FromFiles = {folder("neu"), folder("fehlt"), folder("a.txt")};
    EXPECT_FALSE(remove.Execute());
    EXPECT_EQ(remove.Failures(), QStringList{folder("fehlt") + " konnte nicht gelöscht werden"});
    EXPECT_FALSE(QFileInfo::exists(folder("neu")));
    EXPECT_FALSE(QFileInfo::exists(folder("a.txt")));

    TOVFileOp uneven;
    uneven.FromFiles = {folder("b.txt")};
    uneven.ToFiles = {folder("1"), folder("2")};
    // Lists of different lengths cannot be paired, so Execute refuses them.
    EXPECT_FALSE(uneven.Execute());
}

// An update that is still being written while it is copied (the admin's
// copy to the share at boot) is not installed, even when what was read so
// far carries a version.
TEST_F(UpdateRunTest, UpdateThatChangesDuringTheCopyIsNotInstalled)
{
    const QByteArray old = program({1, 0, 0, 0}, 'a');
    ASSERT_TRUE(writeFile(installed(), old));
    QByteArray half = program({2, 0, 0, 0}, 'b');
    // 3 << 20 adds 3 MiB of 'b', so the copy takes several chunks and the callback runs again
    // partway through.
    half.append(3 << 20, 'b'); // more than one chunk
    ASSERT_TRUE(writeFile(update(), half));
    // a copy that a run killed in the middle left behind goes too
    ASSERT_TRUE(writeFile(m_dir.filePath("opt/kasse/.kasse.exe.kickoff-Ab12Cd"), "halb"));
    bool grown = false;
    int calls = 0;
    // The second call for the installed target comes after the first megabyte, and it appends to
    // the update, so the source changes while it is being copied.
    const auto report = RunUpdates({entry()}, Tuesday, Now, [&](int, int, const QString &to) {
        // the first call comes before the copy, the second after its
        // first megabyte
        if (to == installed() && ++calls == 2) {
            QFile f(update());
            grown = f.open(QIODevice::Append) && f.write("rest") == 4;
        }
        return true;
    });
    ASSERT_TRUE(grown);
    // The installed file keeps its old content and no backup is written, so the changed source
    // leaves nothing half done.
    EXPECT_EQ(readFile(installed()), old);
    EXPECT_FALSE(QFileInfo::exists(installed() + ".sicherung-3"));
    ASSERT_EQ(report.Failures.size(), 1) << qPrintable(report.Failures.join('\n'));
    EXPECT_TRUE(report.Failures[0].contains("hat sich während des Kopierens verändert"))
        << qPrintable(report.Failures[0]);
    // Listing hidden files as well shows that the left-over temporary copy and this run's own copy
    // are both gone.
    EXPECT_EQ(QDir(m_dir.filePath("opt/kasse")).entryList(QDir::Files | QDir::Hidden),
              QStringList{"kasse.exe"});
}

// A target folder that cannot be written: the installed file stays as it
// was, the failure is reported, and the entries after it are still updated.
TEST_F(UpdateRunTest, FailedCopyLeavesTheInstalledFileAndTheRunGoesOn)
{
    ASSERT_TRUE(writeFile(m_dir.filePath("locked/kasse.exe"), program({1, 0, 0, 0}, 'a')));
    ASSERT_TRUE(writeFile(update("kasse.exe"), program({2, 0, 0, 0}, 'b')));
    ASSERT_TRUE(writeFile(update("drucker.exe"), program({2, 0, 0, 0}, 'c')));
    // a file where the folder of a new program should be made
    ASSERT_TRUE(writeFile(m_dir.filePath("ist-datei"), "x"));
    ASSERT_TRUE(writeFile(update("neu.exe"), "neu"));
    const std::vector<TUpdateEntry> entries = {
        *TUpdateEntry::Make(m_dir.filePath("locked/kasse.exe"), false, m_dir.filePath("update"),
                            nullptr),
        *TUpdateEntry::Make(m_dir.filePath("ist-datei/neu.exe"), false, m_dir.filePath("update"),
                            nullptr),
        *TUpdateEntry::Make(installed("drucker.exe"), false, m_dir.filePath("update"), nullptr),
    };
    // The folder is locked only after the files are written. ImmutableFolder also tries chattr so
    // that a run as root is blocked too, and the test is skipped when neither way works.
    ImmutableFolder locked(m_dir.filePath("locked"));
    if (!locked.blocksWrites())
        GTEST_SKIP() << "no way here to make a folder unwritable";

    const auto report = RunUpdates(entries, Tuesday, Now);
    EXPECT_EQ(readFile(m_dir.filePath("locked/kasse.exe")), program({1, 0, 0, 0}, 'a'));
    // The write time is not Now, so the installed file was not touched at all.
    EXPECT_NE(QFileInfo(m_dir.filePath("locked/kasse.exe")).lastModified(), Now);
    // The three failures come in entry order: the backup that could not be written, the
    // replacement refused because of it, and the folder that could not be made where a file
    // stands.
    ASSERT_EQ(report.Failures.size(), 3) << qPrintable(report.Failures.join('\n'));
    EXPECT_TRUE(report.Failures[0].contains("kasse.exe.sicherung-3"));
    EXPECT_TRUE(report.Failures[1].contains("nicht ersetzt, weil die Sicherung"));
    EXPECT_TRUE(report.Failures[2].contains("ist-datei")) << qPrintable(report.Failures[2]);
    // The last entry is still installed, so a failure stops only its own entry.
    EXPECT_EQ(readFile(installed("drucker.exe")), program({2, 0, 0, 0}, 'c'));
    EXPECT_EQ(QDir(m_dir.filePath("locked")).entryList(QDir::Files | QDir::Hidden),
              QStringList{"kasse.exe"});
}

} // namespace
