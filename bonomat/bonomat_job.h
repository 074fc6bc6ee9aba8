#pragma once

// What the queue tells about its jobs: a copy of one entry for views, and
// how a job left the queue for logs.

#include <QDateTime>
#include <QMetaType>
#include <QString>
#include <QStringList>

namespace orvan {

// One job of the list as a view shows it: a copy, taken under the list's
// lock, that stays valid after the entry has gone.
struct TBonomatJob
{
    qint32 Iid = 0;
    qint32 Priority = 0;
    QDateTime Zeit;
    qint32 Typ = 0;
    // The document kind's name; empty for an unknown code.
    QString KindName;
    // 0 waiting, 1 handed to the thread.
    qint32 State = 0;
    // "waiting...", "printing...", or why the job was refused.
    QString StatusText;
    // Percent, while printing.
    qint32 Progress = 0;
    // The printer the job goes to, once known (printerTarget()).
    QString Printer{};
    // Set while the job waits for its printer: why ("Papier leer"), since when.
    QString WaitProblem{};
    QDateTime WaitingSince{};
    // The row's zeit was unreadable; Zeit is when the poll found the job.
    bool ZeitUnknown = false;
};

// How a job left the queue.
enum class TBonomatOutcome {
    Printed,  // the print driver printed it
    Skipped,  // nothing to print by design: copies 0 or less, a kind that is not printed
    Vanished, // the row was gone before its turn
    Failed,   // bad print data, a broken layout: Reason says which
    // The printer cannot print now (off, out of paper, disk full): the job
    // stays in the table and in the list and is tried again.
    Waiting,
    // Another print server holds the job (a shared server database): it is
    // passed over and looked at again shortly, in case that server dies.
    Claimed,
};

struct TBonomatJobResult
{
    qint32 Iid = 0;
    qint32 Typ = 0;
    qint32 Copies = 0;
    TBonomatOutcome Outcome = TBonomatOutcome::Printed;
    // German, for the log and the list; empty for a job printed cleanly.
    QString Reason;
    // What the report engine noticed without failing.
    QStringList Warnings;
    qint32 Pages = 0;
    // Files written by file targets (PDF folder, PNG).
    QStringList Files;
    qint64 Milliseconds = 0;
    // The printer the job went to, and why it could not print (Waiting).
    QString Printer{};
    QString PrinterProblem;
    // The machine that printed the job (Printed).
    QString Host{};
    // Whether the row is gone from the table (a failed delete prints the job
    // again once the list has emptied).
    bool Deleted = false;
    // Printed from a table that other servers share.
    bool Shared = false;
    // Failed because the database server did not answer the claim: the
    // job was not touched and waits for the database. (A row that cannot be
    // read is the row's fault and leaves the list, so that it blocks no
    // other job.)
    bool DatabaseDown = false;
};

} // namespace orvan

Q_DECLARE_METATYPE(orvan::TBonomatJob)
Q_DECLARE_METATYPE(orvan::TBonomatJobResult)
