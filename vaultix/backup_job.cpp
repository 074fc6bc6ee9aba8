#include "backup_job.h"

#include "restore_job.h"

#include "orvan_registry.h"
#include "orvan_version.h"
#include "orvandb.h"
#include "stdtools.h"
#include "work_folder.h"

#include <QFileInfo>
#include <QTemporaryFile>
#include <QThread>

#include <exception>
#include <memory>

namespace orvan::vaultix {

Q_LOGGING_CATEGORY(lcVaultix, "orvan.vaultix", QtWarningMsg)

namespace {

// Every console text of the program.
namespace text {
const QString DatabaseDir = QStringLiteral("Datenbank-Verzeichnis: ");
const QString TablesFailed = QStringLiteral("Fehler beim Laden der Tabellen: ");
const QString NoTables = QStringLiteral("Es wurden keine Tabellen in \"%1\" gefunden.");
const QString Tables = QStringLiteral("Tabellen: ");
const QString Target = QStringLiteral("Backup-Ziel: ");
const QString CopyingTo = QStringLiteral("Daten werden kopiert nach : ");
const QString BackupFailed = QStringLiteral("Fehler beim Backup: ");
const QString Failed = QStringLiteral("Fehler: ");
const QString Progress = QStringLiteral("  %1: %2 %3");
const QString Row = QStringLiteral("Zeile");
const QString Rows = QStringLiteral("Zeilen");
const QString FileName = QStringLiteral("%1 - BackUp #%2.tavosave");
const QString Description = QStringLiteral("Datenbanksicherung vom %1 Datenbankverzeichnis: %2");
const QString DescriptionDate = QStringLiteral("dd.MM.yyyy hh:mm:ss");
const QStringList Usage = {
    QStringLiteral("Parameter ungueltig !"),
    QString(),
    QStringLiteral("Benutzung:"),
    QString(),
    QStringLiteral("vaultix Datenbankverzeichnis Sicherungsverzeichnis [Modus]"),
    QString(),
    QStringLiteral("(Enter zum Beenden)"),
};
const QStringList Help = {
    QStringLiteral("Benutzung:"),
    QString(),
    QStringLiteral("vaultix Datenbankverzeichnis Sicherungsverzeichnis [Modus]"),
    QStringLiteral("vaultix --list Sicherungsdatei"),
    QStringLiteral("vaultix --restore Sicherungsdatei Datenbankverzeichnis"),
    QStringLiteral("vaultix --help | --version"),
    QString(),
    QStringLiteral("Sichert alle Tabellen des Datenbankverzeichnisses in die Datei"),
    QStringLiteral("\"<Verzeichnisname> - BackUp #<Tag>.tavosave\" im Sicherungsverzeichnis;"),
    QStringLiteral("die Datei vom selben Tag des Vormonats wird ersetzt."),
    QStringLiteral("Modus c: kopiert alle Tabellen in das zweite Datenbankverzeichnis."),
    QStringLiteral("--list zeigt Beschreibung und Tabellen einer Sicherungsdatei."),
    QStringLiteral("--restore prueft die Datei und stellt alle Tabellen mit ihren Zaehlern"),
    QStringLiteral("im Datenbankverzeichnis wieder her (neu angelegt, oder anstelle einer"),
    QStringLiteral("Datenbank, die kein Programm geoeffnet hat; die bisherige bleibt daneben)."),
    QString(),
    QStringLiteral("Siehe vaultix(1) und /usr/share/doc/orvan/vaultix.md."),
    QString(),
    QStringLiteral("Exit-Code: 0 gesichert, nichts zu sichern oder wiederhergestellt,"),
    QStringLiteral("1 Fehler, 2 ungueltige Parameter."),
};
const QString Version = QStringLiteral("vaultix %1");
const QString ListFile = QStringLiteral("Sicherungsdatei: ");
const QString ListDescription = QStringLiteral("Beschreibung: ");
const QString ListTable = QStringLiteral("  ");
} // namespace text

// Machine setting of the table password, and its override for tests and
// sites that keep secrets out of /etc/xdg.
constexpr char PasswordKey[] = "Vaultix";
constexpr char PasswordValue[] = "TablePassword";
constexpr char PasswordEnv[] = "ORVAN_VAULTIX_TABLE_PASSWORD";
// The password that the point-of-sale product sets on its own tables.
constexpr char ProductTablePassword[] = "rud5172065";
constexpr char TodayEnv[] = "ORVAN_VAULTIX_TODAY";

// The work folders of copy mode in the temporary folder.
constexpr char CopyFolderPrefix[] = "vaultix-";
// Lets the tests stop a run half-way: milliseconds to wait after each table.
constexpr char TablePauseEnv[] = "ORVAN_VAULTIX_TEST_TABLE_PAUSE_MS";
// How long a read waits for a station's lock: a nightly run would rather wait
// than miss its backup (the stations' own default is 1.5 s).
constexpr quint8 LockRetries = 240;
constexpr quint16 LockWaitMs = 250;

constexpr int BackupLevel = 6;
// Copy mode reads its file back at once: compressing it would only cost time.
constexpr int CopyLevel = 0;

// The temporary file of copy mode. It holds every row of the database, so it
// lives in a work folder of mode 0700 with a name nobody can guess; a run
// that is killed leaves the folder behind, and the next run removes it.
class TCopyFile
{
public:
    TCopyFile() : m_folder(TempFolder(), QLatin1String(CopyFolderPrefix))
    {
        if (!m_folder.isValid()) {
            m_error = m_folder.errorString();
            return;
        }
        QTemporaryFile file(m_folder.filePath(QStringLiteral("tmpXXXXXX")));
        file.setAutoRemove(false);
        if (!file.open()) {
            m_error = file.fileName() + QStringLiteral(": ") + file.errorString();
            return;
        }
        m_fileName = file.fileName();
    }

    bool isValid() const { return !m_fileName.isEmpty(); }
    QString fileName() const { return m_fileName; }
    QString errorString() const { return m_error; }
    void remove() { m_folder.remove(); }

private:
    TWorkFolder m_folder;
    QString m_fileName;
    QString m_error;
};

QString progressLine(const QString &table, qint64 rows)
{
    return text::Progress.arg(table).arg(rows).arg(rows == 1 ? text::Row : text::Rows);
}

// The second half of copy mode: the file into the target directory.
bool restoreInto(const QString &targetDir, const QStringList &tables, const QString &fileName,
                 const TLineWriter &out)
{
    auto session = CreateSession(false, QString(), 0, {}, {}, QString(), QString());
    auto database = CreateDatabase(targetDir, false, session->SessionName());
    out(QString());
    out(text::CopyingTo + targetDir);
    // Not connected: errorString() says why (folder missing, not writable,
    // no database file).
    const bool ok = database->Connected() && database->Restore(tables, fileName);
    if (!ok)
        out(text::BackupFailed + database->errorString());
    FreeDatabase(database, true);
    return ok;
}

// The database to back up, read only: its journal stays as the stations
// chose it.
std::unique_ptr<TOrvanDatabase> openSource(const QString &dir, const TOrvanSession &session)
{
    auto database = std::make_unique<TOrvanDatabase>();
    database->setSessionName(session.SessionName());
    database->setDatabaseName(QStringLiteral("source"));
    database->setDirectory(dir);
    database->setKeepJournalMode(true);
    database->Open();
    return database;
}

int runJob(const TBackupJob &job, const TLineWriter &out)
{
    // What a killed copy left in the temporary folder.
    TWorkFolder::RemoveStale(TempFolder(), QLatin1String(CopyFolderPrefix));
    auto session = CreateSession(false, QString(), 0, {}, {}, QString(), QString());
    session->setLockRetryCount(LockRetries);
    session->setLockWaitTime(LockWaitMs);
    session->AddPassword(job.TablePassword);
    out(text::DatabaseDir + job.DatabaseDir);

    // Connecting would create an empty database file, and a directory
    // without one simply holds no tables.
    std::unique_ptr<TOrvanDatabase> database;
    QStringList tables;
    bool listFailed = false;
    if (QFileInfo::exists(PathJoin(job.DatabaseDir, QString::fromLatin1(LocalDatabaseFileName)))) {
        database = openSource(job.DatabaseDir, *session);
        if (!database->Connected()) {
            out(text::TablesFailed + database->errorString());
            listFailed = true;
        } else if (!session->GetTableNames(database->DatabaseName(), tables)) {
            out(text::TablesFailed + session->errorString());
            listFailed = true;
        }
    }
    if (tables.isEmpty()) {
        out(text::NoTables.arg(job.DatabaseDir));
        FreeDatabase(database, true);
        return listFailed ? ecFailed : ecOk;
    }

    std::unique_ptr<TCopyFile> temporary;
    QString target;
    QString description;
    int level = BackupLevel;
    if (job.CopyMode) {
        temporary = std::make_unique<TCopyFile>();
        if (!temporary->isValid()) {
            out(text::Failed + temporary->errorString());
            FreeDatabase(database, true);
            return ecFailed;
        }
        target = temporary->fileName();
        level = CopyLevel;
    } else {
        target = BackupFileName(job.DatabaseDir, job.TargetDir, job.Now.date());
        description = BackupDescription(job.DatabaseDir, job.Now);
    }

    out(text::Tables + QString::number(tables.size()));
    out(QString());
    out(text::Target + target);

    const int pauseMs = qEnvironmentVariableIntValue(TablePauseEnv);
    int result = ecOk;
    if (!database->Backup(tables, target, description, level,
                          [&out, pauseMs](const QString &table, qint64 rows) {
                              out(progressLine(table, rows));
                              if (pauseMs > 0)
                                  QThread::msleep(pauseMs);
                          })) {
        out(text::BackupFailed + database->errorString());
        result = ecFailed;
    } else if (job.CopyMode && !restoreInto(job.TargetDir, tables, target, out)) {
        result = ecFailed;
    }
    if (temporary)
        temporary->remove();
    FreeDatabase(database, true);
    return result;
}

// The day under test, else now.
QDateTime runDateTime()
{
    const QString fixed = qEnvironmentVariable(TodayEnv);
    if (!fixed.isEmpty()) {
        const QDateTime at = QDateTime::fromString(fixed, Qt::ISODate);
        if (at.isValid())
            return at;
        const QDate day = QDate::fromString(fixed, Qt::ISODate);
        if (day.isValid())
            return QDateTime(day, QTime::currentTime());
        qCWarning(lcVaultix).noquote() << TodayEnv << "is no date, the clock is used:" << fixed;
    }
    return QDateTime::currentDateTime();
}

} // namespace

std::optional<TBackupJob> ParseArguments(const QStringList &args)
{
    if (args.size() < 2 || !QFileInfo(args[0]).isDir() || !QFileInfo(args[1]).isDir())
        return std::nullopt;
    TBackupJob job;
    job.DatabaseDir = args[0];
    job.TargetDir = args[1];
    job.CopyMode = args.size() == 3 && args[2] == QLatin1String("c");
    return job;
}

QString LastPathComponent(const QString &path)
{
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

QString BackupFileName(const QString &databaseDir, const QString &backupDir, const QDate &date)
{
    return PathJoin(backupDir, text::FileName.arg(LastPathComponent(databaseDir)).arg(date.day()));
}

QString BackupDescription(const QString &databaseDir, const QDateTime &now)
{
    return text::Description.arg(now.toString(text::DescriptionDate), databaseDir);
}

QString ReadTablePassword()
{
    if (qEnvironmentVariableIsSet(PasswordEnv))
        return qEnvironmentVariable(PasswordEnv);
    TOrvanRegistry registry;
    registry.SetStorage(arRegistry);
    registry.SetRegRootKey(Local_Machine);
    registry.SetRegReadOnly(true);
    registry.SetRegSubKey(QString::fromLatin1(PasswordKey));
    const QString fallback = QString::fromLatin1(ProductTablePassword);
    if (!registry.OpenAppKey())
        return fallback;
    return registry.ReadString(QString::fromLatin1(PasswordValue), fallback, true);
}

int RunBackupJob(const TBackupJob &job, const TLineWriter &out)
{
    // The foundation turns engine errors into results; this catches what is
    // left (memory, a settings file that throws), so the scheduler still
    // hears of it.
    return RunGuarded([&] { return runJob(job, out); }, out);
}

int RunGuarded(const std::function<int()> &work, const TLineWriter &out)
{
    try {
        return work();
    } catch (const std::exception &e) {
        out(text::Failed + QString::fromLocal8Bit(e.what()));
    } catch (...) {
        out(text::Failed + QStringLiteral("unbekannter Fehler"));
    }
    return ecFailed;
}

int ListBackupFile(const QString &fileName, const TLineWriter &out)
{
    QString description, error;
    QStringList tables;
    if (!TOrvanDatabase::GetBackupInfo(fileName, description, tables, &error)) {
        out(text::Failed + error);
        return ecFailed;
    }
    out(text::ListFile + fileName);
    out(text::ListDescription + description);
    out(text::Tables + QString::number(tables.size()));
    for (const QString &table : std::as_const(tables))
        out(text::ListTable + table);
    return ecOk;
}

int VaultixMain(const QStringList &args, const TLineWriter &out,
                const std::function<void()> &waitForEnter)
{
    if (args.size() == 1 &&
        (args[0] == QLatin1String("--help") || args[0] == QLatin1String("-h"))) {
        for (const QString &line : text::Help)
            out(line);
        return ecOk;
    }
    if (args.size() == 1 && args[0] == QLatin1String("--version")) {
        out(text::Version.arg(QStringLiteral(ORVAN_VERSION)));
        return ecOk;
    }
    if (args.size() == 2 && args[0] == QLatin1String("--list"))
        return ListBackupFile(args[1], out);
    if (args.size() == 3 && args[0] == QLatin1String("--restore"))
        return RestoreBackupFile(args[1], args[2], runDateTime(), out);

    std::optional<TBackupJob> job = ParseArguments(args);
    if (!job) {
        for (const QString &line : text::Usage)
            out(line);
        if (waitForEnter)
            waitForEnter();
        return ecUsage;
    }
    job->Now = runDateTime();
    job->TablePassword = ReadTablePassword();
    return RunBackupJob(*job, out);
}

} // namespace orvan::vaultix
