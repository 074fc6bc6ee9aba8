#pragma once

// A private folder for work that leaves large files behind when the process
// is killed: a backup's uncompressed snapshot, copy mode's temporary backup.
//
// The folder is made with mode 0700 under a random name with a fixed prefix,
// and holds a lock file for as long as its process lives. A process that is
// killed cannot remove it, so every new work folder first removes the folders
// of that prefix beside it whose process is gone (a lock of another machine,
// on a shared folder, is left alone). One thread; the lock is per process.

#include <QLockFile>
#include <QString>

#include <memory>

namespace orvan {

class TWorkFolder
{
public:
    // Removes stale folders of the prefix in parent, then makes a new one.
    TWorkFolder(const QString &parent, const QString &prefix);
    // Removes the folder with everything in it.
    ~TWorkFolder();
    TWorkFolder(const TWorkFolder &) = delete;
    TWorkFolder &operator=(const TWorkFolder &) = delete;

    bool isValid() const { return !m_path.isEmpty(); }
    QString path() const { return m_path; }
    QString filePath(const QString &name) const;
    // Why the folder could not be made: the folder and the system's reason.
    QString errorString() const { return m_error; }

    // Removes the folder now; false (with a warning) when something is left.
    bool remove();

    // The folders of the prefix in parent whose process is gone, removed;
    // answers how many.
    static int RemoveStale(const QString &parent, const QString &prefix);

private:
    QString m_path;
    std::unique_ptr<QLockFile> m_lock;
    QString m_error;
};

} // namespace orvan
