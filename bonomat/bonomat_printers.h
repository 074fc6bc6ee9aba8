#pragma once

// The printers that jobs wait for. A printer that is off, out of paper or
// whose disk is full holds up its own jobs and nobody else's: its jobs stay
// in the table and in the list, in their order, and are tried again when a
// probe says the printer is back, or after a back-off (3 s, doubling up to a
// minute) for printers that cannot be asked.
//
// Threads: the polling thread reports what a print found (ReportDown,
// ReportUp); the controller asks in the main thread which job may go
// (MayTry, NextRetry); the watch thread probes the printers that are down
// and calls RetryNow. One lock guards the table; no call blocks on anything
// but that lock.

#include "printer_settings.h"

#include <QDateTime>
#include <QList>
#include <QMutex>
#include <QString>
#include <QThread>
#include <QWaitCondition>

#include <chrono>
#include <functional>
#include <map>
#include <optional>

namespace orvan {

struct TPrinterState
{
    // printerTarget(): "Bondrucker 10.0.0.5:9100", "CUPS kueche", "Ordner /srv/bons".
    QString Target;
    QDateTime Since; // down since
    QString Problem; // short: "Papier leer"
    QString Detail;  // the back-end's whole message
};

class TBonomatPrinters
{
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds FirstRetry{3000};
    static constexpr std::chrono::milliseconds LastRetry{60000};

    // A print found the printer unable to print. True when it was up until
    // now: a new outage (one log line, one balloon). A printer that stays
    // down waits twice as long for its next try, up to LastRetry.
    bool ReportDown(const QString &target, const PrinterSettings &settings, const QString &problem,
                    const QString &detail);
    // A print went through. True when the printer was down until now.
    bool ReportUp(const QString &target);
    // A probe found the printer ready: its next job may go now. True when it
    // was down.
    bool RetryNow(const QString &target);

    // Whether a job for the target may go now: the printer is up, or its
    // retry is due. An empty target (not known yet) may always go.
    bool MayTry(const QString &target, Clock::time_point now = Clock::now()) const;
    bool IsDown(const QString &target) const;
    // The earliest retry of a printer that is down; none when all are up.
    std::optional<Clock::time_point> NextRetry() const;
    std::optional<TPrinterState> State(const QString &target) const;
    // The printers that are down, longest first.
    QList<TPrinterState> Down() const;
    // What the watch probes.
    QList<std::pair<QString, PrinterSettings>> ToProbe() const;

private:
    struct Entry
    {
        TPrinterState state;
        PrinterSettings settings;
        std::chrono::milliseconds backoff{0};
        Clock::time_point nextTry;
    };
    mutable QMutex m_lock;
    std::map<QString, Entry> m_down;
};

// Probes the printers that are down, every interval, each with its own time
// limit, off the polling thread (a printer that never answers must not hold
// up the jobs of the others). ready(target) is called in this thread when a
// printer that was down answers that it can print.
class TPrinterWatch : public QThread
{
    Q_OBJECT
public:
    TPrinterWatch(TBonomatPrinters *printers, std::function<void(const QString &)> ready,
                  std::chrono::milliseconds interval = std::chrono::seconds(2),
                  QObject *parent = nullptr);
    ~TPrinterWatch() override;
    void RequestStop();

protected:
    void run() override;

private:
    TBonomatPrinters *m_printers;
    std::function<void(const QString &)> m_ready;
    std::chrono::milliseconds m_interval;
    QMutex m_lock;
    QWaitCondition m_wake;
    bool m_stop = false;
};

} // namespace orvan
