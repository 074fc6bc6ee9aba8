#pragma once

// bonomat without windows: the same controller, every job in the log, and
// a clean stop on SIGTERM or SIGINT after the job in hand.

#include <QLockFile>
#include <QObject>
#include <QString>

#include <memory>

class QCoreApplication;
class QSocketNotifier;

namespace orvan {

class TBonomatController;

// One bonomat per user: a lock file named after the title in the user's
// runtime folder. A lock left by a process that died is taken over.
class TSingleInstance
{
public:
    TSingleInstance();
    // False when another bonomat of this user runs.
    bool TryLock();
    QString FileName() const;

private:
    std::unique_ptr<QLockFile> m_lock;
};

// SIGTERM, SIGINT and SIGHUP as a Qt signal: the handler only writes one
// byte into a socket pair, which a socket notifier reads in the event loop.
class TStopSignals : public QObject
{
    Q_OBJECT
public:
    explicit TStopSignals(QObject *parent = nullptr);
    ~TStopSignals() override;
    bool Installed() const { return m_notifier != nullptr; }

Q_SIGNALS:
    void stopRequested(int signalNumber);

private:
    void readSignal();
    QSocketNotifier *m_notifier = nullptr;
};

// Logs the connection of the controller (the jobs it logs itself) and, with
// untilEmpty, ends the loop once a poll finds the table empty.
class THeadlessService : public QObject
{
    Q_OBJECT
public:
    THeadlessService(TBonomatController &controller, bool untilEmpty, QObject *parent = nullptr);

private:
    void onJobsAdded();
    void onJobDone();

    TBonomatController &m_controller;
    bool m_untilEmpty;
    // A row that could not be deleted comes back with every poll; --until-empty
    // must not print it for ever.
    bool m_undeleted = false;
};

// Runs the headless service until a stop signal (or, with untilEmpty, an
// empty table): connects with the stored settings, starts the thread. The
// exit code: 0 after a clean stop, 1 when the queue cannot run.
int RunHeadless(QCoreApplication &app, TBonomatController &controller, bool untilEmpty);

// Every print builds and frees a few megabytes of pages and PDF streams. By
// default the allocator hands large blocks straight back to the system and
// takes them again, page fault by page fault, for the next job; a print
// server keeps them. Call once at start, before any thread runs.
void KeepPrintMemory();

} // namespace orvan
