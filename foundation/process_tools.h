#pragma once

// What every long-running program of the suite needs from the process: one
// copy per user, and a clean end on SIGTERM.

#include <QLockFile>
#include <QObject>
#include <QString>

#include <memory>

class QSocketNotifier;

namespace orvan {

// One copy of a program per user: a lock file named after the program's
// lock name in the user's runtime folder (the temporary folder without one).
// A lock left by a process that died is taken over, whatever its age.
class TSingleInstance
{
public:
    explicit TSingleInstance(const QString &name);
    // False when another copy of this user runs.
    bool TryLock();
    QString FileName() const;

private:
    QString m_name;
    std::unique_ptr<QLockFile> m_lock;
};

// SIGTERM, SIGINT and SIGHUP as a Qt signal: the handler only writes one
// byte into a socket pair, which a socket notifier reads in the event loop.
// One object at a time per process.
class TStopSignals : public QObject
{
    Q_OBJECT
public:
    explicit TStopSignals(QObject *parent = nullptr);
    ~TStopSignals() override;
    bool Installed() const { return m_notifier != nullptr; }
    // Readable from the moment a stop signal came until the event loop has
    // read it: lets a bounded wait outside the event loop end early. -1
    // when not installed.
    int Descriptor() const;

Q_SIGNALS:
    void stopRequested(int signalNumber);

private:
    void readSignal();
    QSocketNotifier *m_notifier = nullptr;
};

// Qt wants a private runtime folder and warns on every run without one (a
// service's user often has none): makes <temp>/runtime-<uid> and points
// XDG_RUNTIME_DIR at it when the variable is not set. Call before the
// application object exists.
void EnsureRuntimeDir();

// Whether windows can be shown: a display (X11 or Wayland), or a platform
// chosen by QT_QPA_PLATFORM that is neither offscreen nor minimal.
bool DisplayAvailable();

// Whether the descriptor is the journal's stream that the service manager
// handed over (JOURNAL_STREAM names its device and inode). A redirection of
// a script in between (2>file) keeps the variable but not the stream.
bool IsJournalStream(int fd);

// The journal's priority prefixes ("<4>" for a warning, "<3>" for an error)
// before each message when standard error is the journal's stream, so that
// `journalctl -p warning` finds them; the text of each message is Qt's
// default. Every program calls this or SetUpProgramLogging. QT_MESSAGE_PATTERN
// wins.
void SetUpJournalPriority();

// The log line format of the long-running programs: with a time stamp on a
// terminal or in a file, without one in the journal (which stamps every
// line itself, and takes the priority prefixes of SetUpJournalPriority);
// warnings and errors marked in German. QT_MESSAGE_PATTERN wins.
void SetUpProgramLogging();

} // namespace orvan
