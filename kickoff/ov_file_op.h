#pragma once

// One file operation over a list of file pairs, as the update run needs it:
// pair i copies (moves, renames) FromFiles[i] to ToFiles[i], in list order,
// creating missing folders, without asking; foDelete deletes FromFiles.
//
// Each target is replaced atomically: the data goes into a new file beside
// the target, is synced to disk and then renamed over it. A program that is
// running from the old file keeps it, a reader never sees half a new file,
// and a copy that fails (full disk, folder not writable, power cut) leaves the
// target as it was. A failed pair is reported and the next pair follows; only
// a pair that would overwrite the source of the pair that just failed is
// skipped, so that a file whose backup could not be made is never replaced.

#include <QString>
#include <QStringList>

#include <functional>

namespace orvan {

enum class TFileOp { foCopy, foDelete, foMove, foRename };

// What the options change here: fofAllowUndo deletes into the desktop's
// trash instead of for good; fofRenameOnCollision gives a copy or move whose
// target exists the next free name "name (2).ext" instead of replacing it.
// The others describe what the operation always does (no questions, folders
// made, one progress callback).
enum TFileOpFlag {
    fofAllowUndo = 1 << 0,
    fofConfirmMouse = 1 << 1,
    fofFilesOnly = 1 << 2,
    fofMultiDestFiles = 1 << 3,
    fofNoConfirmation = 1 << 4,
    fofNoConfirmMkDir = 1 << 5,
    fofRenameOnCollision = 1 << 6,
    fofSilent = 1 << 7,
    fofSimpleProgress = 1 << 8,
};
using TFileOpFlags = int;

class TOVFileOp
{
public:
    // Called before each pair (done = pairs finished so far) and once at the
    // end (done == total); returning false cancels the rest.
    using Progress = std::function<bool(int done, int total, const QString &to)>;

    QString FromFile; // single pair, used when FromFiles is empty
    QString ToFile;
    QString ProgressTitle;
    TFileOp Operation = TFileOp::foCopy;
    TFileOpFlags OpFlags = fofNoConfirmation | fofNoConfirmMkDir;
    QStringList FromFiles;
    QStringList ToFiles;

    // True when there was nothing to do or every pair (file) was done.
    bool Execute(const Progress &progress = {});

    // After Execute: whether the progress callback cancelled, the targets that
    // were written, and one German line per pair that failed.
    bool Aborted() const { return m_aborted; }
    const QStringList &CopiedTargets() const { return m_copied; }
    const QStringList &Failures() const { return m_failures; }

private:
    bool m_aborted = false;
    QStringList m_copied;
    QStringList m_failures;
};

// Reports the bytes copied so far of the file being copied.
using TByteProgress = std::function<void(qint64 done, qint64 total)>;

// A copy written beside its target and checked, not yet in place: Stage
// writes it, Commit renames it over the target, Discard (or the destructor)
// removes it. Several staged copies committed together replace a set of
// files all at once or, when one cannot be staged, not at all.
//
// Staging refuses a short write (full disk, file-size limit), a source that
// changes while it is read (still being copied there), and a written file
// whose size or bytes read back differ from what was read. The copy takes
// the permission bits of the file it replaces, so an update from a share
// without execute bits does not turn a program into a document; a new file
// takes the source's.
class TStagedCopy
{
public:
    TStagedCopy() = default;
    TStagedCopy(const TStagedCopy &) = delete;
    TStagedCopy &operator=(const TStagedCopy &) = delete;
    TStagedCopy(TStagedCopy &&other) noexcept;
    TStagedCopy &operator=(TStagedCopy &&other) noexcept;
    ~TStagedCopy() { Discard(); }

    // False with the reason (German) in error.
    bool Stage(const QString &from, const QString &to, QString *error,
               const TByteProgress &progress = {});
    bool Commit(QString *error);
    void Discard();

    const QString &From() const { return m_from; }
    const QString &Target() const { return m_to; }
    // SHA-256 of the bytes copied
    const QByteArray &Hash() const { return m_hash; }

private:
    QString m_from, m_to, m_temp;
    QByteArray m_hash;
};

// Copies one file as described above (stage, then commit); false with the
// reason (German) in error.
bool CopyFileAtomic(const QString &from, const QString &to, QString *error,
                    const TByteProgress &progress = {});

// SHA-256 of a file; empty when it cannot be read.
QByteArray FileSha256(const QString &file);

} // namespace orvan
