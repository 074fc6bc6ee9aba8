/*
 * Keeps a map of printers that are down, keyed by target text, where each entry holds its state,
 * its settings, its back-off and the time of its next try; a printer is up exactly when it has no
 * entry. Prints add or drop entries through ReportDown and ReportUp, the controller reads the due
 * times through MayTry and NextRetry, and TPrinterWatch's thread probes what ToProbe lists and
 * pulls a printer's next try forward to now when it answers ready. Each map access happens under
 * the one mutex; Down copies under it and sorts after releasing it.
 */
#include "bonomat_printers.h"

#include "output.h"

#include <QMutexLocker>

#include <algorithm>

namespace orvan {

bool TBonomatPrinters::ReportDown(const QString &target, const PrinterSettings &settings,
                                  const QString &problem, const QString &detail)
{
    QMutexLocker lock(&m_lock);
    // try_emplace makes a default Entry only for a target not yet down, so a repeated report keeps
    // Since from the start of the outage.
    const auto [it, isNew] = m_down.try_emplace(target);
    Entry &e = it->second;
    if (isNew) {
        e.state.Target = target;
        e.state.Since = QDateTime::currentDateTime();
        e.backoff = FirstRetry;
    } else {
        // The delay doubles from FirstRetry with each report: 3 s, 6 s, 12 s, 24 s, 48 s, and then
        // 60 s for every report after that.
        e.backoff = std::min(e.backoff * 2, LastRetry);
    }
    e.state.Problem = problem;
    e.state.Detail = detail;
    e.settings = settings;
    // nextTry is counted from this report on the steady clock, so a change of the wall clock does
    // not move it.
    e.nextTry = Clock::now() + e.backoff;
    return isNew;
}

bool TBonomatPrinters::ReportUp(const QString &target)
{
    QMutexLocker lock(&m_lock);
    return m_down.erase(target) > 0;
}

bool TBonomatPrinters::RetryNow(const QString &target)
{
    QMutexLocker lock(&m_lock);
    const auto it = m_down.find(target);
    if (it == m_down.end())
        return false;
    // Only the due time moves; the back-off stays, so a print that fails again after a ready probe
    // still doubles the wait.
    it->second.nextTry = Clock::now();
    return true;
}

bool TBonomatPrinters::MayTry(const QString &target, Clock::time_point now) const
{
    // Checked before the lock, because an empty target never has an entry to look up.
    if (target.isEmpty())
        return true;
    QMutexLocker lock(&m_lock);
    const auto it = m_down.find(target);
    // A retry is due once nextTry is not later than now, so equality already lets the job go.
    return it == m_down.end() || it->second.nextTry <= now;
}

bool TBonomatPrinters::IsDown(const QString &target) const
{
    QMutexLocker lock(&m_lock);
    return m_down.count(target) > 0;
}

std::optional<TBonomatPrinters::Clock::time_point> TBonomatPrinters::NextRetry() const
{
    QMutexLocker lock(&m_lock);
    std::optional<Clock::time_point> next;
    for (const auto &[target, e] : m_down) {
        if (!next || e.nextTry < *next)
            next = e.nextTry;
    }
    return next;
}

std::optional<TPrinterState> TBonomatPrinters::State(const QString &target) const
{
    QMutexLocker lock(&m_lock);
    const auto it = m_down.find(target);
    if (it == m_down.end())
        return std::nullopt;
    return it->second.state;
}

QList<TPrinterState> TBonomatPrinters::Down() const
{
    QList<TPrinterState> down;
    {
        QMutexLocker lock(&m_lock);
        for (const auto &[target, e] : m_down)
            down.append(e.state);
    }
    // stable_sort keeps the map's order by target text among printers that went down at the same
    // moment.
    std::stable_sort(down.begin(), down.end(), [](const TPrinterState &a, const TPrinterState &b) {
        return a.Since < b.Since;
    });
    return down;
}

QList<std::pair<QString, PrinterSettings>> TBonomatPrinters::ToProbe() const
{
    QMutexLocker lock(&m_lock);
    QList<std::pair<QString, PrinterSettings>> targets;
    for (const auto &[target, e] : m_down) {
        // A disk that took a small file and not the job's: the probe finds
        // room again at once, so the tries keep their back-off instead.
        if (e.state.Problem != QLatin1String("Speicher voll"))
            targets.append({target, e.settings});
    }
    return targets;
}

// ---------------------------------------------------------------------------

TPrinterWatch::TPrinterWatch(TBonomatPrinters *printers, std::function<void(const QString &)> ready,
                             std::chrono::milliseconds interval, QObject *parent)
    : QThread(parent), m_printers(printers), m_ready(std::move(ready)), m_interval(interval)
{}

TPrinterWatch::~TPrinterWatch()
{
    // The thread is woken and waited for, so run has returned before the members it reads are
    // destroyed.
    RequestStop();
    wait();
}

void TPrinterWatch::RequestStop()
{
    QMutexLocker lock(&m_lock);
    // m_stop is set under the same lock that run holds while it checks the flag and starts to
    // wait, so a stop cannot slip in between and be missed for a whole interval.
    m_stop = true;
    m_wake.wakeAll();
}

void TPrinterWatch::run()
{
    // A probe waits at most this long for a printer that does not answer.
    const int probeTimeoutMs = int(std::min<qint64>(m_interval.count(), 2000));
    for (;;) {
        {
            QMutexLocker lock(&m_lock);
            if (!m_stop)
                m_wake.wait(&m_lock, QDeadlineTimer(m_interval));
            if (m_stop)
                return;
        }
        // ToProbe returns a copy taken under the printers' lock, so the probes run without it and
        // a slow printer does not block reports from the polling thread.
        for (const auto &[target, settings] : m_printers->ToProbe()) {
            if (!probePrinter(settings, probeTimeoutMs).ready)
                continue;
            // m_ready is called only when RetryNow still found the printer down; one that a print
            // reported up in the meantime is not announced again.
            if (m_printers->RetryNow(target) && m_ready)
                m_ready(target);
        }
    }
}

} // namespace orvan
