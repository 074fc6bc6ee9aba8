#pragma once

// The backup program: saves every table of a local database directory into
// the day's backup file of a backup directory, or copies every table into a
// second database directory. main() only wires the console to VaultixMain;
// everything a test must reach is here.
//
// Console texts are German and fixed (shops' scripts and people read them);
// each source file keeps its own together (the restore's in restore_job.cpp).
// Everything runs in one thread.

#include <QDate>
#include <QDateTime>
#include <QLoggingCategory>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace orvan::vaultix {

Q_DECLARE_LOGGING_CATEGORY(lcVaultix)

// What a scheduler sees: cron mails and systemd marks the unit failed on
// anything but 0.
enum TExitCode {
    ecOk = 0,     // backed up (and copied), or nothing to back up
    ecFailed = 1, // the table list, the backup or the restore failed
    ecUsage = 2,  // invalid arguments
};

// Receives the console output one line at a time, without the line break.
using TLineWriter = std::function<void(const QString &line)>;

struct TBackupJob
{
    QString DatabaseDir;
    // The backup directory; in copy mode the target database directory.
    QString TargetDir;
    bool CopyMode = false;
    // Local date and time of the run: names the file and dates the description.
    QDateTime Now;
    // Added to the session before the table list is read; never shown.
    QString TablePassword;
};

// The job of "DBDIR BACKUPDIR [c]" (arguments without the program name), or
// nullopt when fewer than two are given or either is no existing directory.
// Only a lower-case "c" as the third of exactly three selects copy mode.
std::optional<TBackupJob> ParseArguments(const QStringList &args);

// The text after the last '/', empty when the path ends with one.
QString LastPathComponent(const QString &path);
// "<last component of databaseDir> - BackUp #<day of month>.tavosave" inside
// backupDir.
QString BackupFileName(const QString &databaseDir, const QString &backupDir, const QDate &date);
QString BackupDescription(const QString &databaseDir, const QDateTime &now);

// The table password: ORVAN_VAULTIX_TABLE_PASSWORD when set, else the
// machine setting "TablePassword" of the application key "Vaultix", else the
// product's own.
QString ReadTablePassword();

// Runs the job and writes its progress; answers the exit code.
int RunBackupJob(const TBackupJob &job, const TLineWriter &out);

// Runs work and answers its exit code; an exception that escapes it is
// written as a "Fehler: " line and answers ecFailed.
int RunGuarded(const std::function<int()> &work, const TLineWriter &out);

// Writes what a backup file holds (description and tables).
int ListBackupFile(const QString &fileName, const TLineWriter &out);

// The program: arguments without the program name. waitForEnter is called
// once after the usage text. The run's date comes from ORVAN_VAULTIX_TODAY
// ("yyyy-MM-dd" or "yyyy-MM-ddThh:mm:ss") when set, so that tests can pick
// the day; otherwise from the clock.
int VaultixMain(const QStringList &args, const TLineWriter &out,
                const std::function<void()> &waitForEnter);

} // namespace orvan::vaultix
