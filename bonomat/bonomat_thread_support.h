#pragma once

// What the files of the polling thread share: its event handles, and the
// output wrapper that tells a printer's failure from the job's.

#include "output.h"

#include <QString>
#include <QStringList>

#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace orvan {

inline void signalEvent(int fd)
{
    if (fd < 0)
        return;
    const quint64 one = 1;
    // An eventfd only fails to take a value when its counter is full, and a
    // full counter is signalled anyway.
    while (::write(fd, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

// Resets an auto-reset event; true when it was signalled.
inline bool takeEvent(int fd)
{
    quint64 value = 0;
    ssize_t n;
    do {
        n = ::read(fd, &value, sizeof value);
    } while (n < 0 && errno == EINTR);
    return n == sizeof value;
}

inline void closeFd(int &fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

inline QString errnoText()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// Counts the pages and keeps the file names of what a print writes, for the
// job's log line, and notes whether a failure was the printer's.
class CountingOutput : public ForwardingOutput
{
public:
    struct Report
    {
        qint32 *pages;
        QStringList *files;
        bool *printerFault;
        QString *printerProblem;
    };
    CountingOutput(std::unique_ptr<ReportOutput> inner, Report report)
        : ForwardingOutput(std::move(inner)), m_report(report)
    {}
    bool open(QString *error) override { return seen(ForwardingOutput::open(error)); }
    bool endPage(QString *error) override
    {
        const bool ok = seen(ForwardingOutput::endPage(error));
        if (ok)
            ++*m_report.pages;
        return ok;
    }
    bool close(QString *error) override
    {
        const bool ok = seen(ForwardingOutput::close(error));
        if (ok)
            *m_report.files += writtenFiles();
        return ok;
    }

private:
    bool seen(bool ok)
    {
        if (!ok && printerUnavailable()) {
            *m_report.printerFault = true;
            *m_report.printerProblem = printerProblem();
        }
        return ok;
    }
    Report m_report;
};

// Keeps the database layer's warnings of the calling thread out of the log
// (they go to debug); the polling thread reports database failures itself.
void QuietDatabaseWarningsInThisThread();

} // namespace orvan
