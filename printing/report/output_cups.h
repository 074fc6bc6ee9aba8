#pragma once

#include "output.h"
#include "output_escpos.h"

#include <QString>

#include <memory>

namespace orvan {

struct PrinterSettings;

struct CupsOptions
{
    // Empty: the server's default destination (never a guess of ours).
    QString queue;
    // "host[:port]" or the path of a local socket; empty: the system's
    // server (CUPS_SERVER, client.conf, else the local scheduler).
    QString server;
    // Raw ESC/POS bytes for a raw queue instead of a PDF.
    bool escpos = false;
    EscPosOptions escposOptions;
    // How long the job may take to be printed, from its submission.
    int timeoutMs = 60000;

    static CupsOptions from(const PrinterSettings &settings);
};

// A print job for a CUPS queue through libcups: the job gets a number, and
// once the server has it, the server owns it.
//
// open() connects to the server and checks that the queue exists, takes
// jobs and is not stopped; a missing queue is an error, never a reason to
// print elsewhere. Failures up to here are the printer's
// (printerUnavailable()): the job has not reached the server. The pages are
// drawn into a PDF in memory (or ESC/POS bytes), and close() submits them as
// one job and watches it for a moment: completed, or still on its way, or
// held by the server for a printer that is off, is success (the server
// prints it when the printer is back; the log hears of its end later);
// aborted or canceled by the server at once is a failure of the job.
// A job that the server holds is never cancelled.
// Blocking; one object per job and thread (libcups keeps state per thread).
class CupsOutput : public ReportOutput
{
public:
    explicit CupsOutput(CupsOptions options);
    ~CupsOutput() override;

    bool open(QString *error) override;
    QPainter *beginPage(QSizeF pageMm, QString *error) override;
    bool endPage(QString *error) override;
    bool close(QString *error) override;
    double dpi() const override;
    // CUPS makes the copies (option "copies"); the pages are sent once.
    bool printerCopies(int copies) override;
    // "cups:QUEUE/JOBID" after a completed job.
    QStringList writtenFiles() const override;

    // Connects and checks the queue as open() does; prints and logs nothing.
    static PrinterProbe probe(const CupsOptions &options);

    // The queue the job went to (the default destination's name once open)
    // and the job's number on the server; 0 before it has one.
    QString queue() const;
    int jobId() const;

private:
    bool printerFailed();

    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace orvan
