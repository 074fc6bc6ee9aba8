#include "kickoff_update.h"

#include "kickoff_log.h"
#include "ov_file_op.h"
#include "stdtools.h"

#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>

namespace orvan {

namespace {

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
    const struct timespec times[2] = {{ms / 1000, (ms % 1000) * 1000000},
                                      {ms / 1000, (ms % 1000) * 1000000}};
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
    if (!canOpen(newFile))
        return false;
    if (!canOpen(installed))
        return true;
    const QFileInfo a(installed), b(newFile);
    if (b.lastModified() > a.lastModified())
        return true;
    const QDateTime ab = a.birthTime(), bb = b.birthTime();
    return ab.isValid() && bb.isValid() && bb > ab;
}

bool UpdateIsNewer(const QString &installed, const QString &newFile, QString *why)
{
    const auto say = [&](const QString &text) {
        if (why)
            *why = text;
    };
    if (!QFileInfo::exists(installed)) {
        say(QStringLiteral("nicht installiert"));
        return true;
    }
    const auto a = ReadFixedFileInfoFromFile(installed);
    const auto b = ReadFixedFileInfoFromFile(newFile);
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
    return day.dayOfWeek() % 7 + 1; // Qt counts Monday 1 .. Sunday 7
}

QString BackupFileName(const QString &installed, const QDate &day)
{
    return installed + QStringLiteral(".sicherung-") + QString::number(BackupWeekday(day));
}

QString UpdateSourceFile(const TUpdateEntry &entry)
{
    return PathJoin(entry.UpdateFolder, QFileInfo(entry.InstalledFile).fileName());
}

std::vector<TCopyPair> PlanUpdates(const std::vector<TUpdateEntry> &entries, const QDate &today)
{
    std::vector<TCopyPair> pairs;
    for (const TUpdateEntry &e : entries) {
        if (e.UpdateFolder.isEmpty() || e.InstalledFile.isEmpty())
            continue; // joined, an empty folder would name a file in /
        const QString newFile = UpdateSourceFile(e);
        if (!QFileInfo(newFile).isFile()) {
            qCInfo(lcKickoff, "kein Update für %s (%s fehlt)", qUtf8Printable(e.InstalledFile),
                   qUtf8Printable(newFile));
            continue;
        }
        QString why;
        const bool newer = UpdateIsNewer(e.InstalledFile, newFile, &why);
        qCInfo(lcKickoff, "%s: %s, %s", qUtf8Printable(e.InstalledFile), qUtf8Printable(why),
               newer ? "wird ersetzt" : "bleibt");
        if (!newer)
            continue;
        if (QFileInfo::exists(e.InstalledFile))
            pairs.push_back({e.InstalledFile, BackupFileName(e.InstalledFile, today)});
        pairs.push_back({newFile, e.InstalledFile});
    }
    return pairs;
}

TUpdateReport RunUpdates(const std::vector<TUpdateEntry> &entries, const QDate &today,
                         const QDateTime &now, const TCopyProgress &progress)
{
    TOVFileOp fop;
    fop.ProgressTitle = QStringLiteral("Updates werden ausgeführt");
    fop.Operation = TFileOp::foCopy;
    fop.OpFlags =
        fofAllowUndo | fofNoConfirmation | fofNoConfirmMkDir | fofSilent | fofSimpleProgress;
    for (const TCopyPair &p : PlanUpdates(entries, today)) {
        fop.FromFiles << p.From;
        fop.ToFiles << p.To;
    }
    fop.Execute(progress);
    // Only files that were written: stamping a target whose copy failed
    // would make the old installed file look newer than its update, and the
    // update would never be tried again.
    for (const QString &target : fop.CopiedTargets())
        setFileTimes(target, now);
    return {fop.CopiedTargets(), fop.Failures(), fop.Aborted()};
}

} // namespace orvan
