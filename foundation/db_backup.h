#pragma once

// The backup file of orvandb: a SQLite snapshot of the listed tables with a
// metadata table (format, description, table list, each table's structure),
// stored as it is (level 0) or as one zstd frame (levels 1 to 9). Readers
// tell the two apart by their magic numbers.

#include <QIODevice>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <functional>

namespace orvan::dbdetail {

class ThreadConnection;

// The metadata table inside every backup.
inline constexpr char BackupInfoTable[] = "orvan_backup_info";

// Reads the tables inside one transaction of the source connection, so the
// snapshot is consistent while others write, and writes the backup to out.
// scratchDir takes the temporary snapshot (empty: the system's temporary
// folder). progress, when set, is called after each table with its rows.
bool writeBackup(ThreadConnection &source, const QString &scratchDir, const QStringList &tables,
                 const QString &description, int level, QIODevice &out, QString *error,
                 const std::function<void(const QString &, qint64)> &progress = {});

// The backup of the tables into a file, which is replaced only once the new
// one is complete. The snapshot and the unfinished file are kept in a work
// folder beside it (see TWorkFolder), never in the shared temporary folder.
// Errors of writing name the file and the system's reason.
bool writeBackupFile(ThreadConnection &source, const QStringList &tables, const QString &fileName,
                     const QString &description, int level, QString *error,
                     const std::function<void(const QString &, qint64)> &progress = {});

// The prefix of those work folders: hidden, beside the backup file.
inline constexpr char BackupWorkPrefix[] = ".orvan-backup-";

// Replaces each target table by the backup's table (pairs of backup name and
// target name), structure and rows, in one transaction of the target.
bool restoreBackup(ThreadConnection &target, const QString &scratchDir,
                   const QList<QPair<QString, QString>> &tables, const QString &fileName,
                   QString *error);

bool readBackupInfo(const QString &fileName, const QString &scratchDir, QString &description,
                    QStringList &tables, QString *error);

} // namespace orvan::dbdetail
