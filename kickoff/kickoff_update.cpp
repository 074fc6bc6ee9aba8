/*
 * Decides which update files replace installed ones and installs them in groups. PlanUpdates walks
 * the entries and skips those whose folder or file is missing. It puts the entries of a folder
 * with a manifest into one set, whose problems block the whole set, and makes every other update a
 * set of its own. UpdateIsNewer decides per file: equal content first, then the version resource,
 * then file times. RunUpdates stages each set's backups and new files beside their targets,
 * commits the backups before the updates, undoes a partly committed set and finally stamps every
 * written file with the given time.
 */
#include "kickoff_update.h"

#include "kickoff_log.h"
#include "kickoff_manifest.h"
#include "ov_file_op.h"
#include "stdtools.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <map>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>

namespace orvan {

namespace {

// Tells FileTimeNewer whether a file is readable; the QFile closes when it goes out of scope.
bool canOpen(const QString &file)
{
    QFile f(file);
    return f.open(QIODevice::ReadOnly);
}

// Gives a written file the time now. Linux keeps no settable creation time;
// last access and last write are what the next run compares.
void setFileTimes(const QString &file, const QDateTime &now)
{
    const qint64 ms = now.toMSecsSinceEpoch();
    // Access and write time get the same value; for example, 1234567 ms becomes 1234 s and
    // 567000000 ns.
    const struct timespec times[2] = {{ms / 1000, (ms % 1000) * 1000000},
                                      {ms / 1000, (ms % 1000) * 1000000}};
    // A failure is only logged; the file still counts as copied.
    if (::utimensat(AT_FDCWD, QFile::encodeName(file).constData(), times, 0) != 0)
        qCWarning(lcKickoff, "Zeitstempel von %s nicht gesetzt", qUtf8Printable(file));
}

} // namespace

bool VersionIsNewer(const TVersionNumbers &installed, const TVersionNumbers &update)
{
    return update > installed;
}

bool FileTimeNewer(const QString &installed, const QString &newFile)
{
    // An unreadable update is never newer and so never copied; an unreadable installed file is
    // always replaced by a readable update.
    if (!canOpen(newFile))
        return false;
    if (!canOpen(installed))
        return true;
    const QFileInfo a(installed), b(newFile);
    if (b.lastModified() > a.lastModified())
        return true;
    // Where the file system records no birth time, either value is invalid and only the write time
    // has decided.
    const QDateTime ab = a.birthTime(), bb = b.birthTime();
    return ab.isValid() && bb.isValid() && bb > ab;
}

bool UpdateIsNewer(const QString &installed, const QString &newFile, QString *why)
{
    const auto say = [&](const QString &text) {
        if (why)
            *why = text;
    };
    // A missing installed file is installed without any comparison, and later gets no backup.
    if (!QFileInfo::exists(installed)) {
        say(QStringLiteral("nicht installiert"));
        return true;
    }
    // Hashes are computed only when the sizes match; an empty hash is never taken for a match.
    if (QFileInfo(installed).size() == QFileInfo(newFile).size()) {
        const QByteArray hash = FileSha256(installed);
        if (!hash.isEmpty() && hash == FileSha256(newFile)) {
            say(QStringLiteral("schon installiert (gleicher Inhalt)"));
            return false;
        }
    }
    const auto a = ReadFixedFileInfoFromFile(installed);
    const auto b = ReadFixedFileInfoFromFile(newFile);
    // When both files carry a version resource the version alone decides, even if the update's
    // file time is later.
    if (a && b) {
        say(QStringLiteral("Version %1 installiert, %2 im Update")
                .arg(VersionText(a->ProductVersion), VersionText(b->ProductVersion)));
        return VersionIsNewer(a->ProductVersion, b->ProductVersion);
    }
    say(QStringLiteral("nach Dateizeit"));
    return FileTimeNewer(installed, newFile);
}

int BackupWeekday(const QDate &day)
{
    // Turns Qt's Monday-first 1..7 into Sunday-first 1..7: Sunday 7 % 7 + 1 = 1, Monday 1 % 7 + 1
    // = 2, Saturday 6 % 7 + 1 = 7. The same weekday a week later overwrites the backup.
    return day.dayOfWeek() % 7 + 1; // Qt counts Monday 1 .. Sunday 7
}

QString BackupFileName(const QString &installed, const QDate &day)
{
    // For example, /opt/x/app on a Wednesday (Qt day 3) gives /opt/x/app.sicherung-4.
    return installed + QStringLiteral(".sicherung-") + QString::number(BackupWeekday(day));
}

QString UpdateSourceFile(const TUpdateEntry &entry)
{
    return PathJoin(entry.UpdateFolder, QFileInfo(entry.InstalledFile).fileName());
}

QStringList MissingUpdateFolders(const std::vector<TUpdateEntry> &entries)
{
    QStringList missing;
    for (const TUpdateEntry &e : entries) {
        if (e.UpdateFolder.isEmpty() || e.InstalledFile.isEmpty())
            continue;
        // Cleaned so that "/mnt/u/" and "/mnt/u" are reported once.
        const QString folder = QDir::cleanPath(e.UpdateFolder);
        if (!missing.contains(folder) && !QFileInfo(folder).isDir())
            missing << folder;
    }
    return missing;
}

int ShareWaitSeconds()
{
    bool ok = false;
    const int seconds = qEnvironmentVariableIntValue("ORVAN_KICKOFF_SHARE_WAIT", &ok);
    // An unset or non-numeric value gives 30; others are clamped, so -5 gives 0 (no waiting) and
    // 1000 gives 600.
    return ok ? std::clamp(seconds, 0, 600) : 30;
}

QStringList WaitForUpdateFolders(const std::vector<TUpdateEntry> &entries, int seconds,
                                 const std::function<void(const QStringList &)> &tick)
{
    QStringList missing = MissingUpdateFolders(entries);
    if (missing.isEmpty() || seconds <= 0)
        return missing;
    qCInfo(lcKickoff, "warte bis zu %d Sekunden auf %s", seconds,
           qUtf8Printable(missing.join(QStringLiteral(", "))));
    QDeadlineTimer deadline{std::chrono::seconds(seconds)};
    // tick runs before each 200 ms sleep; folders that have appeared since are then dropped, so
    // the loop ends early once all exist.
    while (!missing.isEmpty() && !deadline.hasExpired()) {
        if (tick)
            tick(missing);
        QThread::msleep(200);
        missing.removeIf([](const QString &folder) { return QFileInfo(folder).isDir(); });
    }
    return missing;
}

TUpdatePlan PlanUpdates(const std::vector<TUpdateEntry> &entries, const QDate &today)
{
    TUpdatePlan plan;
    // one set per folder with a manifest, in the order of its first entry
    std::map<QString, size_t> manifestSets;
    // Holds each manifest folder's read result, so that every manifest is read and checked only
    // once.
    std::map<QString, std::optional<TManifest>> manifests;
    for (const TUpdateEntry &e : entries) {
        if (e.UpdateFolder.isEmpty() || e.InstalledFile.isEmpty())
            continue; // joined, an empty folder would name a file in /
        const QString folder = QDir::cleanPath(e.UpdateFolder);
        if (!QFileInfo(folder).isDir()) {
            if (!plan.MissingFolders.contains(folder))
                plan.MissingFolders << folder;
            continue;
        }
        const QString newFile = UpdateSourceFile(e);
        TUpdateSet *set = nullptr;
        if (HasManifest(folder)) {
            // An index, not a pointer, is kept, because later push_backs into plan.Sets can move
            // the sets.
            auto [at, fresh] = manifestSets.try_emplace(folder, plan.Sets.size());
            if (fresh) {
                TUpdateSet s;
                s.Folder = folder;
                s.Manifest = true;
                QString error;
                // A read error or a failed check becomes the set's problems, which block every
                // entry of that folder below.
                auto &manifest = manifests[folder] = ReadManifest(folder, &error);
                if (!manifest)
                    s.Problems << error;
                else
                    s.Problems << CheckManifest(folder, *manifest);
                plan.Sets.push_back(std::move(s));
            }
            set = &plan.Sets[at->second];
            const auto &manifest = manifests[folder];
            const QString name = QFileInfo(newFile).fileName();
            // A file that is there but not sealed with the others could be
            // anything; one that is not there is simply no update.
            if (manifest && !manifest->Files.count(name)) {
                if (QFileInfo(newFile).isFile())
                    set->Problems << QStringLiteral("%1 steht nicht im Manifest").arg(name);
                else
                    plan.Notes << QStringLiteral("%1: kein Update (%2 fehlt)")
                                      .arg(e.InstalledFile, newFile);
                continue;
            }
            // An entry of a set with problems is not planned, but the set stays in Sets so that
            // RunUpdates reports it.
            if (!set->Problems.isEmpty())
                continue;
        }
        if (!QFileInfo(newFile).isFile()) {
            plan.Notes
                << QStringLiteral("%1: kein Update (%2 fehlt)").arg(e.InstalledFile, newFile);
            continue;
        }
        QString why;
        const bool newer = UpdateIsNewer(e.InstalledFile, newFile, &why);
        plan.Notes << QStringLiteral("%1: %2, %3")
                          .arg(e.InstalledFile, why,
                               newer ? QStringLiteral("wird ersetzt") : QStringLiteral("bleibt"));
        if (!newer)
            continue;
        TPlannedUpdate update{e.InstalledFile, newFile, {}, {}};
        // Without an installed file there is no backup, and the update counts one write instead of
        // two.
        if (QFileInfo::exists(e.InstalledFile))
            update.Backup = BackupFileName(e.InstalledFile, today);
        if (set) {
            // The manifest's hash is kept so that RunUpdates can compare it with the staged copy.
            update.ExpectedSha256 =
                manifests[folder]->Files.at(QFileInfo(newFile).fileName()).Sha256;
            set->Updates.push_back(std::move(update));
        } else {
            TUpdateSet single;
            single.Folder = folder;
            single.Updates.push_back(std::move(update));
            plan.Sets.push_back(std::move(single));
        }
    }
    // A complete set with nothing newer has nothing to do.
    std::erase_if(plan.Sets,
                  [](const TUpdateSet &s) { return s.Updates.empty() && s.Problems.isEmpty(); });
    return plan;
}

namespace {

QString setName(const TUpdateSet &set)
{
    return QDir::toNativeSeparators(set.Folder);
}

} // namespace

TUpdateReport RunUpdates(const std::vector<TUpdateEntry> &entries, const QDate &today,
                         const QDateTime &now, const TCopyProgress &progress)
{
    TUpdateReport report;
    const TUpdatePlan plan = PlanUpdates(entries, today);
    for (const QString &note : plan.Notes)
        qCInfo(lcKickoff, "%s", qUtf8Printable(note));
    for (const QString &folder : plan.MissingFolders)
        report.Failures << QStringLiteral("Update-Verzeichnis %1 nicht erreichbar")
                               .arg(QDir::toNativeSeparators(folder));

    // One write for an update without a backup and two with one; sets with problems write nothing
    // and are left out. For example, three updates with backups give a total of 6.
    int total = 0, done = 0;
    for (const TUpdateSet &set : plan.Sets)
        if (set.Problems.isEmpty())
            for (const TPlannedUpdate &u : set.Updates)
                total += u.Backup.isEmpty() ? 1 : 2;

    for (const TUpdateSet &set : plan.Sets) {
        if (!set.Problems.isEmpty()) {
            report.Failures << QStringLiteral("Update-Satz %1 unvollständig, nichts eingespielt "
                                              "(nächster Versuch beim nächsten Start): %2")
                                   .arg(setName(set), set.Problems.join(QStringLiteral("; ")));
            continue;
        }
        // Everything of the set is written and checked beside its target
        // first; only then does anything go in place.
        std::vector<TStagedCopy> backups, updates;
        QStringList failures;
        for (const TPlannedUpdate &u : set.Updates) {
            const auto stage = [&](const QString &from, const QString &to,
                                   std::vector<TStagedCopy> &into) {
                // A false answer before a copy aborts before anything of this file is written.
                if (progress && !progress(done, total, to)) {
                    report.Aborted = true;
                    return false;
                }
                TStagedCopy copy;
                QString error;
                // Here a false answer only sets Aborted; the copy under way still runs to its end.
                const bool ok = copy.Stage(from, to, &error, [&](qint64, qint64) {
                    if (progress && !progress(done, total, to))
                        report.Aborted = true;
                });
                // Counted even for a failed copy, so done keeps moving towards total.
                ++done;
                if (!ok) {
                    failures << error;
                    return false;
                }
                into.push_back(std::move(copy));
                return true;
            };
            if (!u.Backup.isEmpty() && !stage(u.Installed, u.Backup, backups)) {
                // An abort is not reported as a backup failure.
                if (!report.Aborted)
                    failures << QStringLiteral("%1 wurde nicht ersetzt, weil die Sicherung nicht "
                                               "angelegt werden konnte")
                                    .arg(QDir::toNativeSeparators(u.Installed));
                break;
            }
            if (!stage(u.NewFile, u.Installed, updates))
                break;
            // Catches an update file changed between planning and copying.
            if (!u.ExpectedSha256.isEmpty() && updates.back().Hash() != u.ExpectedSha256) {
                failures << QStringLiteral("%1 hat sich seit der Prüfung verändert")
                                .arg(QDir::toNativeSeparators(u.NewFile));
                break;
            }
            if (report.Aborted)
                break;
        }
        // On an abort nothing of this set is committed and no later set is tried.
        if (report.Aborted) {
            qCWarning(lcKickoff, "Updates abgebrochen; %s bleibt wie es war",
                      qUtf8Printable(setName(set)));
            break;
        }
        // Any staging failure means nothing of this set was committed.
        if (!failures.isEmpty()) {
            if (set.Manifest)
                failures << QStringLiteral("Update-Satz %1 nicht eingespielt, nichts ersetzt")
                                .arg(setName(set));
            report.Failures << failures;
            continue;
        }
        // Backups first: a program is never replaced before its backup is in
        // place. A rename that fails after others went through puts the set
        // back from its backups.
        QString error;
        bool committed = true;
        size_t backupsIn = 0, updatesIn = 0;
        for (; backupsIn < backups.size() && committed; ++backupsIn)
            committed = backups[backupsIn].Commit(&error);
        // This loop runs only when every backup went in; if a backup fails, updatesIn stays 0 and
        // nothing is undone. If the third of three updates fails, updatesIn is 3 and the undo
        // below covers the first two.
        for (; committed && updatesIn < updates.size(); ++updatesIn)
            committed = updates[updatesIn].Commit(&error);
        if (!committed) {
            report.Failures << error;
            // updatesIn counts the failed rename too
            for (size_t i = 0; i + 1 < updatesIn; ++i) {
                const TPlannedUpdate &u = set.Updates[i];
                QString undoError;
                // An update that had no backup had nothing installed before, so undoing removes
                // it; otherwise the backup is copied back over it.
                if (u.Backup.isEmpty() ? !QFile::remove(u.Installed)
                                       : !CopyFileAtomic(u.Backup, u.Installed, &undoError))
                    report.Failures << QStringLiteral("%1 konnte nicht zurückgesetzt werden: %2")
                                           .arg(QDir::toNativeSeparators(u.Installed), undoError);
            }
            report.Failures << QStringLiteral("Update-Satz %1 nicht eingespielt").arg(setName(set));
            continue;
        }
        for (const TStagedCopy &c : backups)
            report.Copied << c.Target();
        for (const TStagedCopy &c : updates) {
            report.Copied << c.Target();
            qCInfo(lcKickoff, "%s -> %s", qUtf8Printable(c.From()), qUtf8Printable(c.Target()));
        }
    }
    // A last call with done equal to total shows the run as finished; after an abort there is
    // none.
    if (progress && !report.Aborted)
        progress(total, total, {});
    // Only files that were written: stamping a target whose copy failed
    // would make the old installed file look newer than its update, and the
    // update would never be tried again.
    for (const QString &target : report.Copied)
        setFileTimes(target, now);
    // Failures are logged only here, after the time stamps, and returned in the report.
    for (const QString &failure : report.Failures)
        qCWarning(lcKickoff, "%s", qUtf8Printable(failure));
    return report;
}

} // namespace orvan
