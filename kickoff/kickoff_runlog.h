#pragma once

// What an automatic run did, for the admin who looks afterwards: every log
// line of kickoff goes to standard error (the desktop session keeps it in
// the journal or in ~/.xsession-errors) and, during a run, also to a log
// file in the folder of the lists that keeps the last runs. One file and one
// lock per machine, so that tills sharing a list folder do not mix their
// lines or wait for each other.

#include <QString>

#include <memory>

namespace orvan {

namespace kickoff {
constexpr int KeptRuns = 10;
constexpr qint64 MaxLogBytes = 512 * 1024;
} // namespace kickoff

// Where the log and the lock go: the folder of the lists, or, when the till
// may not write there (lists on a read-only share), ~/.cache/orvan/kickoff.
QString RunFolder(const QString &listFolder);

// "kickoff-<host>.log" and "kickoff-<host>.lock" in the folder.
QString RunLogFile(const QString &folder);
QString RunLockFile(const QString &folder);

// Starts a run's section in the log file (dropping runs beyond the last
// KeptRuns and bytes beyond MaxLogBytes) and copies every later log line
// there until the process ends. False when the file cannot be written; the
// lines still go to standard error.
bool StartRunLog(const QString &folder, const QString &heading);

// An exclusive lock that the second of two automatic runs at once does not
// get; released when the object goes.
class TRunLock
{
public:
    TRunLock();
    ~TRunLock();
    TRunLock(const TRunLock &) = delete;
    TRunLock &operator=(const TRunLock &) = delete;

    // False when another run holds it (or it cannot be made; then error says
    // why and the caller may go on without).
    bool TryLock(const QString &file, QString *error);
    bool HeldElsewhere() const { return m_busy; }

private:
    int m_fd = -1;
    bool m_busy = false;
};

} // namespace orvan
