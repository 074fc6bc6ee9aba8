#pragma once

// bonomat without windows: the same controller, every job in the log, and
// a clean stop on SIGTERM or SIGINT after the job in hand.

#include "process_tools.h"

#include <QObject>
#include <QString>

class QCoreApplication;

namespace orvan {

class TBonomatController;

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

// The process holds the database password: a core dump would write it to
// disk, and a debugger of the same user could read it. Unless the admin asks
// for cores (ORVAN_CORE_DUMPS=1), the process is made not dumpable and its
// core size limit 0. Call once at start, before the password is read.
void KeepSecretsOutOfCoreDumps();

} // namespace orvan
