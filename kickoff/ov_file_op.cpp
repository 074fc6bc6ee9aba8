/*
 * Copies files so that a target is never left half-written. A copy is first staged into a hidden
 * temporary file next to the target, checked against the source's size, timestamp and SHA-256,
 * synced and read back, then renamed over the target in one step. TStagedCopy keeps Stage and
 * Commit apart, and CopyFileAtomic simply does both in order. TOVFileOp::Execute applies one
 * operation to a list of source and target pairs, using these copies for copying and for moves
 * across file systems. It collects every failure and every target written, and lets a progress
 * callback stop it between files.
 */
#include "ov_file_op.h"

#include "kickoff_log.h"
#include "stdtools.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

#include <cstdio>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvan {

namespace {

// The rename is only durable once the folder's entry is on disk too.
void syncFolder(const QString &folder)
{
    // Failures here are ignored: the rename has already happened, and only its durability after a
    // power cut is at stake.
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

} // namespace

namespace {

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// read() and write() may do less than asked (a full disk, a file-size
// limit, a signal); only an error or the end of the file stops the loops.
bool writeAllBytes(int fd, const char *data, qint64 size)
{
    // A write returning 0 is turned into ENOSPC, so the caller's errnoText gives a meaningful
    // reason instead of the text of an unrelated errno.
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size_t(size));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = ENOSPC;
            return false;
        }
        data += n;
        size -= n;
    }
    return true;
}

// Returns the bytes read, 0 at the end of the file, or -1 with errno set; interrupted reads are
// retried.
qint64 readSome(int fd, char *data, qint64 size)
{
    for (;;) {
        const ssize_t n = ::read(fd, data, size_t(size));
        if (n < 0 && errno == EINTR)
            continue;
        return n;
    }
}

// Size plus modification time to the nanosecond: a writer that changes the source during the copy
// almost always moves one of them.
bool sameFileState(const struct stat &a, const struct stat &b)
{
    return a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
           a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

// Owns one descriptor and closes it when it goes out of scope, so every early return in Stage
// closes its files; copying is deleted so a descriptor is never closed twice.
class Fd
{
public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    int get() const { return m_fd; }
    void reset()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }
    // close() reports a write error that a network file system kept back.
    bool close()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd < 0 || ::close(fd) == 0;
    }

private:
    int m_fd;
};

// The copy and the read-back both use 1 MiB chunks.
constexpr qint64 ChunkSize = 1 << 20;

} // namespace

// An empty array signals that the file could not be opened or read; a successful SHA-256 result is
// always 32 bytes.
QByteArray FileSha256(const QString &file)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&f))
        return {};
    return hash.result();
}

// std::exchange leaves the other object without a temporary name, so discarding it later cannot
// unlink the file this object now holds.
TStagedCopy::TStagedCopy(TStagedCopy &&other) noexcept
    : m_from(std::move(other.m_from)), m_to(std::move(other.m_to)),
      m_temp(std::exchange(other.m_temp, {})), m_hash(std::move(other.m_hash))
{}

TStagedCopy &TStagedCopy::operator=(TStagedCopy &&other) noexcept
{
    if (this != &other) {
        // Before taking over the other object's copy, this object drops its own staged file.
        Discard();
        m_from = std::move(other.m_from);
        m_to = std::move(other.m_to);
        m_temp = std::exchange(other.m_temp, {});
        m_hash = std::move(other.m_hash);
    }
    return *this;
}

// A failed unlink is ignored; the name is cleared either way, so a second Discard does nothing.
void TStagedCopy::Discard()
{
    if (!m_temp.isEmpty())
        ::unlink(QFile::encodeName(m_temp).constData());
    m_temp.clear();
}

bool TStagedCopy::Stage(const QString &from, const QString &to, QString *error,
                        const TByteProgress &progress)
{
    // Staging again first removes any copy staged earlier. The fail lambda below removes the
    // partial file on every error path and formats the message.
    Discard();
    m_from = from;
    m_to = to;
    m_hash.clear();
    const auto fail = [&](const QString &why) {
        Discard();
        if (error)
            *error = QStringLiteral("%1 konnte nicht nach %2 kopiert werden: %3")
                         .arg(QDir::toNativeSeparators(from), QDir::toNativeSeparators(to), why);
        return false;
    };
    // O_CLOEXEC keeps the descriptor out of programs started later by the same process.
    Fd source(::open(QFile::encodeName(from).constData(), O_RDONLY | O_CLOEXEC));
    if (source.get() < 0)
        return fail(errnoText(errno));
    struct stat before
    {};
    // fstat on the opened descriptor checks the very file being read, and anything but a regular
    // file, such as a directory or a device, is refused.
    if (::fstat(source.get(), &before) != 0 || !S_ISREG(before.st_mode))
        return fail(QStringLiteral("keine gewöhnliche Datei"));
    const QFileInfo targetInfo(to);
    const QString folder = targetInfo.absolutePath();
    if (!QDir().mkpath(folder))
        return fail(QStringLiteral("der Ordner %1 kann nicht angelegt werden")
                        .arg(QDir::toNativeSeparators(folder)));
    // The source's permission bits are used, unless a regular file is being replaced: then its
    // bits are kept. For example, an installed file with 0755 stays 0755 even if the update file
    // has 0644.
    mode_t mode = before.st_mode & 07777;
    struct stat replaced
    {};
    if (::stat(QFile::encodeName(to).constData(), &replaced) == 0 && S_ISREG(replaced.st_mode))
        mode = replaced.st_mode & 07777;

    // Named after its target, so that a copy left by a power cut is
    // recognised, unless that name would be too long for the file system.
    QByteArray name = QFile::encodeName(targetInfo.fileName());
    // With an over-long name the pattern becomes "/..kickoff-XXXXXX" and the leftover cleanup
    // below is skipped.
    if (name.size() > 200)
        name.clear();
    // What a run that was killed in the middle left behind: only one run
    // copies at a time, so no other copy is still writing it.
    if (!name.isEmpty()) {
        // Each ? matches one of the six characters that mkostemp puts in place of XXXXXX.
        const QString leftovers = u'.' + QFile::decodeName(name) + u".kickoff-??????";
        for (const QString &old : QDir(folder).entryList({leftovers}, QDir::Files | QDir::Hidden))
            QFile::remove(QDir(folder).filePath(old));
    }
    QByteArray pattern = QFile::encodeName(folder) + "/." + name + ".kickoff-XXXXXX";
    // mkostemp creates a new file with a unique name in the target's own folder, so the later
    // rename stays within one file system.
    Fd target(::mkostemp(pattern.data(), O_CLOEXEC));
    if (target.get() < 0)
        return fail(errnoText(errno));
    // The name is recorded at once, so every failure below unlinks the partial file.
    m_temp = QFile::decodeName(pattern);

    QCryptographicHash hash(QCryptographicHash::Sha256);
    QByteArray buffer(ChunkSize, Qt::Uninitialized);
    qint64 copied = 0;
    for (;;) {
        const qint64 n = readSome(source.get(), buffer.data(), ChunkSize);
        if (n < 0)
            return fail(errnoText(errno));
        if (n == 0)
            break;
        if (!writeAllBytes(target.get(), buffer.constData(), n))
            return fail(errnoText(errno));
        hash.addData(QByteArrayView(buffer.constData(), n));
        copied += n;
        if (progress)
            progress(copied, before.st_size);
    }
    struct stat after
    {};
    // The byte count is compared too: a file changed and then restored to its old timestamp can
    // still be caught when the size read differs.
    if (::fstat(source.get(), &after) != 0 || !sameFileState(before, after) ||
        copied != before.st_size)
        return fail(QStringLiteral("die Datei hat sich während des Kopierens verändert "
                                   "(wird sie noch geschrieben?)"));
    // The mode is set before fsync, so the sync covers the permission bits as well as the data.
    if (::fchmod(target.get(), mode) != 0 || ::fsync(target.get()) != 0)
        return fail(errnoText(errno));

    // Read back what is on the disk now: a file system that took less than it
    // acknowledged must not leave a truncated program in place.
    struct stat written
    {};
    if (::fstat(target.get(), &written) != 0 || written.st_size != copied)
        return fail(QStringLiteral("nur %1 von %2 Bytes geschrieben")
                        .arg(qlonglong(written.st_size))
                        .arg(qlonglong(copied)));
    QCryptographicHash check(QCryptographicHash::Sha256);
    // The temporary file is read back from offset 0 with pread and hashed again, independently of
    // what write() reported.
    for (qint64 at = 0; at < copied;) {
        const ssize_t n = ::pread(target.get(), buffer.data(), size_t(ChunkSize), at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return fail(QStringLiteral("die geschriebene Datei kann nicht gelesen werden"));
        check.addData(QByteArrayView(buffer.constData(), n));
        at += n;
    }
    m_hash = hash.result();
    if (check.result() != m_hash)
        return fail(QStringLiteral("die geschriebenen Bytes weichen vom Original ab"));
    // close is checked because some file systems report a deferred write error only there.
    if (!target.close())
        return fail(errnoText(errno));
    return true;
}

bool TStagedCopy::Commit(QString *error)
{
    // Commit requires a successful Stage since the last Commit or Discard.
    if (m_temp.isEmpty()) {
        if (error)
            *error = QStringLiteral("%1: nichts zum Ersetzen vorbereitet")
                         .arg(QDir::toNativeSeparators(m_to));
        return false;
    }
    // rename replaces the target in one step: readers see either the old file or the complete new
    // one, never a mix.
    if (::rename(QFile::encodeName(m_temp).constData(), QFile::encodeName(m_to).constData()) != 0) {
        const int e = errno;
        if (error)
            *error = QStringLiteral("%1 konnte nicht ersetzt werden: %2")
                         .arg(QDir::toNativeSeparators(m_to), errnoText(e));
        // After a failed rename the temporary file is removed, so the copy must be staged again
        // before another Commit.
        Discard();
        return false;
    }
    // The name is cleared once the rename succeeds, because the temporary file now is the target
    // and must not be unlinked by a later Discard.
    m_temp.clear();
    syncFolder(QFileInfo(m_to).absolutePath());
    return true;
}

bool CopyFileAtomic(const QString &from, const QString &to, QString *error,
                    const TByteProgress &progress)
{
    TStagedCopy copy;
    // Commit runs only after a successful Stage, and error then holds the message of whichever
    // step failed.
    return copy.Stage(from, to, error, progress) && copy.Commit(error);
}

namespace {

// Finds an unused name next to path. For example, with "dir/report.txt" taken it tries "dir/report
// (2).txt", then (3), and so on; "x.tar.gz" becomes "x.tar (2).gz".
QString freeName(const QString &path)
{
    if (!QFileInfo::exists(path))
        return path;
    const QFileInfo info(path);
    const QString suffix = info.suffix().isEmpty() ? QString() : u'.' + info.suffix();
    const QString base = info.absolutePath() + u'/' + info.completeBaseName();
    for (int n = 2;; ++n) {
        const QString candidate = QStringLiteral("%1 (%2)%3").arg(base).arg(n).arg(suffix);
        if (!QFileInfo::exists(candidate))
            return candidate;
    }
}

bool deleteFile(const QString &path, bool toTrash, QString *error)
{
    const QFileInfo info(path);
    bool done = false;
    // A broken symlink does not exist for exists(), but isSymLink still catches it, so it can be
    // deleted.
    if (!info.exists() && !info.isSymLink())
        done = false;
    else if (toTrash)
        done = QFile::moveToTrash(path);
    else if (info.isDir() && !info.isSymLink())
        done = DeleteFolder(path);
    else
        done = QFile::remove(path);
    if (!done && error)
        *error =
            QStringLiteral("%1 konnte nicht gelöscht werden").arg(QDir::toNativeSeparators(path));
    return done;
}

// A rename within one file system replaces the target atomically; across
// file systems the move is a copy, then the source is removed.
bool moveFile(const QString &from, const QString &to, QString *error)
{
    // The result of mkpath is not checked; a missing folder shows up as the rename's error.
    QDir().mkpath(QFileInfo(to).absolutePath());
    if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0)
        return true;
    if (errno != EXDEV) {
        if (error)
            *error = QStringLiteral("%1 konnte nicht nach %2 verschoben werden: %3")
                         .arg(QDir::toNativeSeparators(from), QDir::toNativeSeparators(to),
                              QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    // If deleting the source fails after the copy, the target is already replaced and the source
    // stays behind; the error names the delete.
    return CopyFileAtomic(from, to, error) && deleteFile(from, false, error);
}

} // namespace

bool TOVFileOp::Execute(const Progress &progress)
{
    // All results of an earlier run are reset first. The file lists take precedence over the
    // single FromFile and ToFile fields.
    m_aborted = false;
    m_copied.clear();
    m_failures.clear();
    QStringList from = FromFiles, to = ToFiles;
    if (from.isEmpty() && !FromFile.isEmpty())
        from = {FromFile};
    if (to.isEmpty() && !ToFile.isEmpty())
        to = {ToFile};
    if (from.isEmpty())
        return true;
    if (Operation == TFileOp::foDelete) {
        // For a delete the sources double as targets, so progress reports and the backup check
        // below can use to.at(i) for every operation.
        to = from;
    } else if (from.size() != to.size()) {
        m_failures << QStringLiteral("%1 Quellen, aber %2 Ziele").arg(from.size()).arg(to.size());
        return false;
    }
    const int total = int(from.size());
    bool previousFailed = false;
    for (int i = 0; i < total; ++i) {
        // Progress is asked before each file with its index, the total and the target; returning
        // false stops the run, and files already done stay done.
        if (progress && !progress(i, total, to.at(i))) {
            m_aborted = true;
            qCWarning(lcKickoff, "Kopieren nach %d von %d Dateien abgebrochen", i, total);
            return false;
        }
        // A pair whose target is the previous pair's source is not replaced if that previous step
        // failed. For example, (installed → backup) failing makes (new → installed) be skipped.
        // previousFailed stays true, so a longer chain is skipped too.
        if (previousFailed && to.at(i) == from.at(i - 1)) {
            const QString why =
                QStringLiteral("%1 wurde nicht ersetzt, weil die Sicherung nicht angelegt werden "
                               "konnte")
                    .arg(QDir::toNativeSeparators(to.at(i)));
            m_failures << why;
            qCWarning(lcKickoff, "%s", qUtf8Printable(why));
            previousFailed = true;
            continue;
        }
        QString error;
        QString target = to.at(i);
        // Renaming on collision never applies to a delete, whose target is the file itself.
        if ((OpFlags & fofRenameOnCollision) && Operation != TFileOp::foDelete)
            target = freeName(target);
        switch (Operation) {
        case TFileOp::foCopy:
            previousFailed = !CopyFileAtomic(from.at(i), target, &error);
            break;
        case TFileOp::foMove:
        case TFileOp::foRename:
            previousFailed = !moveFile(from.at(i), target, &error);
            break;
        case TFileOp::foDelete:
            previousFailed = !deleteFile(from.at(i), OpFlags & fofAllowUndo, &error);
            break;
        }
        if (previousFailed) {
            m_failures << error;
            qCWarning(lcKickoff, "%s", qUtf8Printable(error));
        } else {
            // m_copied records the actual target, which can differ from ToFiles after a rename on
            // collision.
            if (Operation != TFileOp::foDelete)
                m_copied << target;
            qCInfo(lcKickoff, "%s -> %s", qUtf8Printable(from.at(i)), qUtf8Printable(target));
        }
    }
    // A final call with index equal to total and an empty name signals the end; its return value
    // is ignored.
    if (progress)
        progress(total, total, {});
    // Success means no failure at all; one failed pair makes the whole run report false while the
    // other pairs were still carried out.
    return m_failures.isEmpty();
}

} // namespace orvan
