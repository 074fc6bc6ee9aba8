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
// its end is waited for, so success means the printer took it.
//
// open() connects to the server and checks that the queue exists and takes
// jobs; a missing queue is an error, never a reason to print elsewhere. The
// pages are drawn into a PDF in memory (or ESC/POS bytes), and close()
// submits them as one job and waits up to the time-out for its final state:
// completed is success; aborted, canceled, stopped, held by the server or
// not done in time is a failure with the reason the server gives, and a job
// that we give up on is cancelled so that it cannot print later after all.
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

    // The queue the job went to (the default destination's name once open)
    // and the job's number on the server; 0 before it has one.
    QString queue() const;
    int jobId() const;

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace orvan
