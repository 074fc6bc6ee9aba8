#pragma once

// Which update files are newer than the installed ones, where their
// weekday backups go, and the update run over the whole list.
//
// Newer is decided by the product version in the version resource when both
// files have one (Windows programs), else by the file times (Linux programs,
// scripts, data files). An update whose bytes are those of the installed
// file is never newer: a file dated in the future would otherwise be copied
// at every start, and the second copy would put the new version into the
// weekday backup. After the copy every written file gets the current time.

#include "kickoff_files.h"
#include "orvan_appinfo.h"

#include <QDate>
#include <QDateTime>
#include <QStringList>

#include <functional>
#include <vector>

namespace orvan {

// Version order: major, then minor, release, build.
bool VersionIsNewer(const TVersionNumbers &installed, const TVersionNumbers &update);

// False when the new file cannot be opened, true when the installed one
// cannot; otherwise whether the new file was written later, or (where the
// file system records it) created later.
bool FileTimeNewer(const QString &installed, const QString &newFile);

// Whether newFile should replace installed; why, for the log.
bool UpdateIsNewer(const QString &installed, const QString &newFile, QString *why = nullptr);

// 1 = Sunday .. 7 = Saturday.
int BackupWeekday(const QDate &day);
// installed + ".sicherung-N"
QString BackupFileName(const QString &installed, const QDate &day);

// The file of an update entry in its update folder: the folder joined with
// the installed file's name.
QString UpdateSourceFile(const TUpdateEntry &entry);

// One update to install: the new file over the installed one, after the
// installed one was copied to its weekday backup (none when nothing is
// installed yet).
struct TPlannedUpdate
{
    QString Installed;
    QString NewFile;
    QString Backup;
    QByteArray ExpectedSha256; // from the folder's manifest; empty without one
};

// The updates that are installed together or not at all: those of one
// update folder with a manifest, or a single update.
struct TUpdateSet
{
    QString Folder;
    bool Manifest = false;
    std::vector<TPlannedUpdate> Updates;
    // Why the set is not installed (incomplete folder, broken manifest);
    // empty when it may be.
    QStringList Problems;
};

struct TUpdatePlan
{
    std::vector<TUpdateSet> Sets; // only sets with updates or problems
    QStringList Notes;            // per entry: newer or not, and why
    QStringList MissingFolders;   // update folders not found
};

// Decides for every entry, in list order, whether its update is installed.
TUpdatePlan PlanUpdates(const std::vector<TUpdateEntry> &entries, const QDate &today);

// Update folders of the entries that do not exist (yet); each once.
QStringList MissingUpdateFolders(const std::vector<TUpdateEntry> &entries);

struct TUpdateReport
{
    QStringList Copied;   // targets written (backups and updated files)
    QStringList Failures; // German lines: what was not installed and why
    bool Aborted = false;
};

// done/total count the files to write; called again with the same counts
// while a large file is copied, so that a window can repaint. Returning false
// cancels what has not been put in place yet.
using TCopyProgress = std::function<bool(int done, int total, const QString &to)>;

// Plans, installs set by set, and gives the written files the time now.
// Every update is first written beside its target and checked; a set goes in
// place only when all its files (and backups) were written.
TUpdateReport RunUpdates(const std::vector<TUpdateEntry> &entries, const QDate &today,
                         const QDateTime &now, const TCopyProgress &progress = {});

// How long an automatic run waits for a missing update folder: 30 seconds,
// or ORVAN_KICKOFF_SHARE_WAIT (0 to 600).
int ShareWaitSeconds();

// Waits up to the given seconds while update folders are missing (a share
// that is mounted late at boot); tick is called about every 200 ms with the
// folders still missing. Answers those that are still missing.
QStringList WaitForUpdateFolders(const std::vector<TUpdateEntry> &entries, int seconds,
                                 const std::function<void(const QStringList &)> &tick = {});

} // namespace orvan
