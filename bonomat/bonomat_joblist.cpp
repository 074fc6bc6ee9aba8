/*
 * Holds the shared job list and the database connection. Every entry accessor takes m_lock and
 * either returns a copy of an entry or runs a change on it in place, so the window and the polling
 * thread never see an entry half changed. Connect records the settings under a second lock
 * (m_pendingLock) and signals the thread, which later takes them with TakePendingConnection and
 * applies them with ApplyConnection in its own thread; only when there is no thread does Connect
 * apply them at once. ApplyConnection attaches the print driver, whose list-data handler calls
 * back into GetListData to fetch a job's layout by its iid.
 */
#include "bonomat_helper.h"
#include "bonomat_station.h"
#include "bonomat_thread_support.h"

#include "orvandb.h"
#include "ovgastro_print.h"

#include <QMutexLocker>
#include <QUuid>

#include <algorithm>

namespace orvan {

// TBonomatDaten

TBonomatDaten::TBonomatDaten() = default;

TBonomatDaten::~TBonomatDaten()
{
    // When the thread's destructor has already cleared the connect handle, this takes the
    // no-thread branch of Connect and releases at once in this thread.
    Connect(std::nullopt);
    // The thread has ended by now (its owner waits for it before freeing the
    // list), so what it left is released here.
    ReleaseConnection();
}

qint32 TBonomatDaten::Count() const
{
    QMutexLocker lock(&m_lock);
    return qint32(m_entries.size());
}

std::optional<TPrintEntry> TBonomatDaten::GetEntry(qint32 index) const
{
    QMutexLocker lock(&m_lock);
    if (index < 0 || size_t(index) >= m_entries.size())
        return std::nullopt;
    // Dereferencing the unique_ptr copies the whole entry, so the caller keeps valid data after
    // the entry is removed.
    return *m_entries[size_t(index)];
}

std::optional<TPrintEntry> TBonomatDaten::FindEntry(qint32 iid) const
{
    QMutexLocker lock(&m_lock);
    for (const auto &e : m_entries) {
        if (e->iid == iid)
            return *e;
    }
    return std::nullopt;
}

qint32 TBonomatDaten::MaxIid() const
{
    QMutexLocker lock(&m_lock);
    // Starting at 0 means an empty list gives 0 and a negative iid never counts as the highest.
    qint32 max = 0;
    for (const auto &e : m_entries)
        max = std::max(max, e->iid);
    return max;
}

void TBonomatDaten::Append(std::unique_ptr<TPrintEntry> entry)
{
    QMutexLocker lock(&m_lock);
    m_entries.push_back(std::move(entry));
}

bool TBonomatDaten::Remove(qint32 iid)
{
    QMutexLocker lock(&m_lock);
    const auto it = std::find_if(m_entries.begin(), m_entries.end(),
                                 [iid](const auto &e) { return e->iid == iid; });
    if (it == m_entries.end())
        return false;
    // Erasing the unique_ptr frees the entry; only the first match goes, so a duplicate iid stays.
    m_entries.erase(it);
    return true;
}

bool TBonomatDaten::Update(qint32 iid, const std::function<void(TPrintEntry &)> &change)
{
    QMutexLocker lock(&m_lock);
    for (const auto &e : m_entries) {
        if (e->iid == iid) {
            // change runs with m_lock held, so it must not call other methods of this list; QMutex
            // is not recursive and would deadlock.
            change(*e);
            return true;
        }
    }
    return false;
}

qint32 TBonomatDaten::NextWaiting() const
{
    QMutexLocker lock(&m_lock);
    const TPrintEntry *best = nullptr;
    // Two clocks are needed: the printers' retry schedule is on a steady clock, while waitingSince
    // is wall time.
    const auto now = TBonomatPrinters::Clock::now();
    const QDateTime wallNow = QDateTime::currentDateTime();
    for (const auto &e : m_entries) {
        // Example: with a limit of 600 s and waitingSince 10:00:00, the entry is overdue from
        // 10:10:00 and is chosen even though its printer's next try has not come.
        const bool overdue = m_giveUpAfter.count() > 0 && e->waitingSince.isValid() &&
                             e->waitingSince.addSecs(m_giveUpAfter.count()) <= wallNow;
        // Passed over: an entry already handed to the thread, one whose printer is not due (unless
        // overdue), and one held by another server until later; the default time point never
        // blocks.
        if (e->state != 0 || (!m_printers.MayTry(e->target, now) && !overdue) ||
            e->claimedElsewhereUntil > std::chrono::steady_clock::now())
            continue;
        // Strictly smaller only: among equals the entry found first wins,
        // which is the order the polls found them (the iid order).
        if (!best || e->priority < best->priority ||
            (e->priority == best->priority && e->zeit < best->zeit))
            best = e.get();
    }
    return best ? best->iid : 0;
}

qint32 TBonomatDaten::CountFor(const QString &target) const
{
    QMutexLocker lock(&m_lock);
    return qint32(std::count_if(m_entries.begin(), m_entries.end(),
                                [&](const auto &e) { return e->target == target; }));
}

bool TBonomatDaten::AnyBlocked() const
{
    QMutexLocker lock(&m_lock);
    return std::any_of(m_entries.begin(), m_entries.end(), [this](const auto &e) {
        // An entry with no target has not been tried yet, so it never counts as blocked.
        return e->state == 0 && !e->target.isEmpty() && m_printers.IsDown(e->target);
    });
}

void TBonomatDaten::SetGiveUpAfter(std::chrono::seconds limit)
{
    QMutexLocker lock(&m_lock);
    m_giveUpAfter = limit;
}

std::optional<QDateTime> TBonomatDaten::NextGiveUp() const
{
    QMutexLocker lock(&m_lock);
    std::optional<QDateTime> first;
    if (m_giveUpAfter.count() <= 0)
        return first;
    for (const auto &e : m_entries) {
        if (e->state != 0 || !e->waitingSince.isValid())
            continue;
        const QDateTime due = e->waitingSince.addSecs(m_giveUpAfter.count());
        if (!first || due < *first)
            first = due;
    }
    return first;
}

bool TBonomatDaten::AnyClaimedElsewhere() const
{
    QMutexLocker lock(&m_lock);
    return std::any_of(m_entries.begin(), m_entries.end(), [](const auto &e) {
        // Any claim ever recorded counts, even after its hold time has passed, until the field is
        // reset to the default time point.
        return e->state == 0 && e->claimedElsewhereUntil != std::chrono::steady_clock::time_point{};
    });
}

void TBonomatDaten::Connect(const std::optional<TDatabaseSettings> &settings)
{
    {
        QMutexLocker lock(&m_pendingLock);
        // A later Connect overwrites settings not yet taken, so only the latest settings are
        // applied.
        m_pending = settings;
        m_pendingSet = true;
    }
    const int connectEvent = m_connectEvent.load();
    if (connectEvent < 0) {
        // No thread: nobody else can be using the connection.
        std::optional<TDatabaseSettings> taken;
        if (TakePendingConnection(taken))
            ApplyConnection(taken);
        return;
    }
    signalEvent(connectEvent);
    signalEvent(m_wakeEvent.load());
}

bool TBonomatDaten::TakePendingConnection(std::optional<TDatabaseSettings> &settings)
{
    QMutexLocker lock(&m_pendingLock);
    if (!m_pendingSet)
        return false;
    // m_pendingSet tells a requested release (std::nullopt recorded) apart from nothing pending.
    settings = std::move(m_pending);
    m_pending.reset();
    m_pendingSet = false;
    return true;
}

void TBonomatDaten::ReleaseConnection()
{
    // The driver is detached first so it keeps no pointer into the database freed below.
    if (m_driver)
        m_driver->DetachDatabase();
    m_hasSession = false;
    m_sharedQueue = false;
    m_database.reset();
    m_session.reset();
}

void TBonomatDaten::ApplyConnection(const std::optional<TDatabaseSettings> &settings)
{
    ReleaseConnection();
    if (!settings)
        return;
    // The server must never ask anybody: a service has nobody to ask.
    const TRemoteLoginEvent declineLogin = [](TOrvanSession *, QString &, QString &, bool &cont) {
        // Declining makes a missing login fail at once instead of waiting for an answer nobody can
        // give.
        cont = false;
    };
    const TPasswordEvent declinePassword = [](TOrvanSession *, bool &cont) { cont = false; };
    m_session = CreateSession(settings->Remote, settings->Server, settings->Port, declineLogin,
                              declinePassword, settings->UserName, settings->Password);
    // A remote server is opened by database name, a local database by its data folder.
    m_database = CreateDatabase(settings->Remote ? settings->DatabaseName : settings->DataFolder,
                                settings->Remote, m_session->SessionName());
    // Set even when the database did not answer; the thread reconnects and attaches the driver
    // later.
    m_hasSession = true;
    m_sharedQueue = settings->Remote;
    // A database that did not answer gets its catalogue when it does: the
    // thread attaches the driver again once it has reconnected.
    if (m_database->Connected())
        AttachDriver();
}

void TBonomatDaten::AttachDriver()
{
    if (!m_driver || !m_database)
        return;
    m_driver->SetListDataHandler(
        [this](TOrvanPrint *, qint32 listId) { return GetListData(listId); });
    QString guid = QUuid::createUuid().toString(QUuid::WithBraces).toUpper();
    // A braced GUID is 38 characters; any other length falls back to the epoch milliseconds as the
    // identifier.
    if (guid.size() != 38)
        guid = QString::number(QDateTime::currentMSecsSinceEpoch());
    m_driver->AttachDatabase(m_session.get(), m_database.get(), guid);
}

std::unique_ptr<TPrintData> TBonomatDaten::GetListData(qint32 listId) const
{
    QString layout;
    std::optional<QByteArray> printer;
    {
        QMutexLocker lock(&m_lock);
        const auto it = std::find_if(m_entries.begin(), m_entries.end(),
                                     [listId](const auto &e) { return e->iid == listId; });
        if (it == m_entries.end())
            return nullptr;
        // Only copies are taken under the lock; parsing happens after the lock is released, so a
        // long layout does not hold up the other thread.
        layout = (*it)->layout;
        printer = (*it)->printerOverride;
    }
    std::unique_ptr<TPrintListData> data = ParseLayoutText(layout);
    // The override replaces whatever printer the layout text named.
    if (data && printer)
        data->PrinterStream = printer;
    return data;
}

} // namespace orvan
