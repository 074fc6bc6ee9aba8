#pragma once

// Bringing a backup file back: every table with its rows and its counter,
// into a new database directory or in place of a database that no program
// has open. The backup is checked before anything in the target changes, and
// the restored database is built beside the target and put in place only
// once it is complete; the database it replaces stays beside it under a
// dated name. Its console texts are kept in restore_job.cpp.

#include "backup_job.h"

#include <QDateTime>
#include <QString>

namespace orvan::vaultix {

// The name the replaced database file gets in its directory: the database
// file's name with ".vor-wiederherstellung-<yyyyMMdd-hhmmss>" appended.
QString ReplacedDatabaseName(const QDateTime &now);

// "--restore FILE DIR": answers the exit code. A database counts as open when
// a process holds SQLite's lock in its shared-memory file (every connection
// in WAL mode) or holds the file open (seen where /proc lets this user look).
int RestoreBackupFile(const QString &fileName, const QString &databaseDir, const QDateTime &now,
                      const TLineWriter &out);

} // namespace orvan::vaultix
