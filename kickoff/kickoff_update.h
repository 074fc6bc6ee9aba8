#pragma once

// Which update files are newer than the installed ones, where their
// weekday backups go, and the update run over the whole list.
//
// Newer is decided by the product version in the version resource when both
// files have one (Windows programs), else by the file times (Linux programs,
// scripts, data files). After the copy every written file gets the current
// time, so that a file without version is not copied again at the next
// start: the installed copy is then later than its update.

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

struct TCopyPair
{
    QString From;
    QString To;
};

// The copy pairs of an update run, in list order: for every entry whose new
// file exists and is newer, the backup of the installed file (when there is
// one), then the new file over it.
std::vector<TCopyPair> PlanUpdates(const std::vector<TUpdateEntry> &entries, const QDate &today);

struct TUpdateReport
{
    QStringList Copied;   // targets written (backups and updated files)
    QStringList Failures; // one German line per pair that failed
    bool Aborted = false;
};

using TCopyProgress = std::function<bool(int done, int total, const QString &to)>;

// Plans, copies, and gives the written files the time now.
TUpdateReport RunUpdates(const std::vector<TUpdateEntry> &entries, const QDate &today,
                         const QDateTime &now, const TCopyProgress &progress = {});

} // namespace orvan
