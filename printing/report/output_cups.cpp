#include "output_cups.h"

#include "printer_settings.h"

#include <QDeadlineTimer>
#include <QLoggingCategory>
#include <QThread>

#include <cups/cups.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <iterator>
#include <mutex>
#include <thread>
#include <vector>

namespace orvan {

// Info: the job numbers belong in the log, next to what the server logs.
Q_LOGGING_CATEGORY(lcCups, "orvan.report.cups", QtInfoMsg)

namespace {

constexpr int connectTimeoutMs = 10000;

struct IppDeleter
{
    void operator()(ipp_t *p) const { ippDelete(p); }
};
using Ipp = std::unique_ptr<ipp_t, IppDeleter>;

QString text(const char *utf8)
{
    return QString::fromUtf8(utf8 ? utf8 : "");
}

QString lastCupsError()
{
    return text(cupsLastErrorString());
}

// A server behind a login is not ours to guess a password for, and libcups'
// own fallback would ask on a terminal that a print server does not have.
const char *noPassword(const char *, http_t *, const char *, const char *, void *)
{
    return nullptr;
}

// Waits longer than this are given up (libcups asks this callback each time
// its own wait runs out).
int giveUp(http_t *, void *)
{
    return 0;
}

QString attributeText(ipp_t *response, const char *name)
{
    ipp_attribute_t *a = ippFindAttribute(response, name, IPP_TAG_ZERO);
    if (!a)
        return {};
    QStringList values;
    for (int i = 0; i < ippGetCount(a); ++i) {
        const QString v = text(ippGetString(a, i, nullptr));
        if (!v.isEmpty() && v != u"none")
            values << v;
    }
    return values.join(u", ");
}

int attributeInt(ipp_t *response, const char *name, int fallback)
{
    ipp_attribute_t *a = ippFindAttribute(response, name, IPP_TAG_ZERO);
    return a ? ippGetInteger(a, 0) : fallback;
}

// The words of the server and the printer about a job, as much as there is.
QString jobReason(ipp_t *job)
{
    QStringList parts;
    for (const char *name : {"job-printer-state-message", "job-state-message"}) {
        const QString v = attributeText(job, name);
        if (!v.isEmpty() && !parts.contains(v))
            parts << v;
    }
    const QString reasons = attributeText(job, "job-state-reasons");
    if (!reasons.isEmpty())
        parts << reasons;
    return parts.isEmpty() ? QStringLiteral("ohne Angabe von Gründen") : parts.join(u"; ");
}

const char *const jobAttributes[] = {"job-state", "job-state-reasons", "job-state-message",
                                     "job-printer-state-message"};

// How long a print waits for its job to end before the job is left to the
// server: long enough for a receipt printer that is on, short enough not to
// hold up the jobs of other printers.
constexpr int handOverMs = 3000;

// The jobs that the server took over, until they end: the log says how.
// One thread for the process, started with the first job; it asks every few
// seconds and forgets a job after a day.
class CupsJobWatch
{
public:
    struct Job
    {
        QByteArray host; // a name, an address or the path of a local socket
        quint16 port = 0;
        QString name; // "QUEUE-ID"
        int id = 0;
        QDeadlineTimer forgetAt{std::chrono::hours(24)};
    };

    static CupsJobWatch &instance()
    {
        static CupsJobWatch watch;
        return watch;
    }

    void add(Job job)
    {
        std::lock_guard guard(m_lock);
        m_jobs.push_back(std::move(job));
        if (!m_thread.joinable())
            m_thread = std::thread([this] { run(); });
    }

    ~CupsJobWatch()
    {
        {
            std::lock_guard guard(m_lock);
            m_stop = true;
        }
        m_wake.notify_all();
        if (m_thread.joinable())
            m_thread.join();
    }

private:
    CupsJobWatch() = default;

    void run()
    {
        std::unique_lock guard(m_lock);
        while (!m_stop) {
            m_wake.wait_for(guard, std::chrono::seconds(3), [this] { return m_stop; });
            if (m_stop)
                break;
            std::vector<Job> jobs = m_jobs;
            guard.unlock();
            std::vector<int> ended;
            for (const Job &job : jobs) {
                if (ask(job))
                    ended.push_back(job.id);
            }
            guard.lock();
            std::erase_if(m_jobs, [&](const Job &j) {
                return std::find(ended.begin(), ended.end(), j.id) != ended.end();
            });
        }
    }

    // True when the job has ended (or is forgotten).
    static bool ask(const Job &job)
    {
        if (job.forgetAt.hasExpired()) {
            qCWarning(lcCups).noquote()
                << "Auftrag" << job.name << "nach einem Tag beim Druckserver nicht mehr verfolgt";
            return true;
        }
        http_t *http = httpConnect2(job.host.constData(), job.port, nullptr, AF_UNSPEC,
                                    cupsEncryption(), 1, 2000, nullptr);
        if (!http)
            return false; // the server restarts: ask again later
        httpSetTimeout(http, 2.0, giveUp, nullptr);
        char uri[HTTP_MAX_URI];
        httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost",
                         ippPort(), "/jobs/%d", job.id);
        ipp_t *r = ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
        ippAddString(r, IPP_TAG_OPERATION, IPP_TAG_URI, "job-uri", nullptr, uri);
        ippAddString(r, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                     cupsUser());
        ippAddStrings(r, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                      int(std::size(jobAttributes)), nullptr, jobAttributes);
        const Ipp answer(cupsDoRequest(http, r, "/"));
        const bool known = answer && cupsLastError() <= IPP_STATUS_OK_EVENTS_COMPLETE;
        const bool gone = cupsLastError() == IPP_STATUS_ERROR_NOT_FOUND;
        httpClose(http);
        if (gone) {
            qCWarning(lcCups).noquote()
                << "Auftrag" << job.name << "ist beim Druckserver nicht mehr bekannt";
            return true;
        }
        if (!known)
            return false;
        switch (attributeInt(answer.get(), "job-state", IPP_JSTATE_PENDING)) {
        case IPP_JSTATE_COMPLETED:
            qCInfo(lcCups).noquote() << "Auftrag" << job.name << "gedruckt";
            return true;
        case IPP_JSTATE_ABORTED:
            qCWarning(lcCups).noquote()
                << "Auftrag" << job.name
                << "vom Druckserver abgebrochen:" << jobReason(answer.get());
            return true;
        case IPP_JSTATE_CANCELED:
            qCWarning(lcCups).noquote()
                << "Auftrag" << job.name << "beim Druckserver gelöscht:" << jobReason(answer.get());
            return true;
        default:
            return false;
        }
    }

    std::mutex m_lock;
    std::condition_variable m_wake;
    std::vector<Job> m_jobs;
    std::thread m_thread;
    bool m_stop = false;
};

QString withMessage(const QString &sentence, const QString &message)
{
    return message.isEmpty() ? sentence : QString(sentence + u": " + message);
}

} // namespace

CupsOptions CupsOptions::from(const PrinterSettings &settings)
{
    CupsOptions o;
    if (settings.backend == PrinterSettings::Backend::Cups)
        o.queue = settings.target;
    o.server = settings.server;
    o.escpos = settings.format == PrinterSettings::CupsFormat::EscPos;
    o.escposOptions = EscPosOptions::from(settings);
    o.escposOptions.target.clear();
    if (settings.timeout > 0)
        o.timeoutMs = int(std::lround(settings.timeout * 1000));
    return o;
}

struct CupsOutput::Private
{
    CupsOptions options;
    http_t *http = nullptr;
    QByteArray host; // as connected, for the watch of handed-over jobs
    quint16 port = 0;
    QString serverName; // for messages
    QString queue;
    int jobId = 0;
    int copies = 1;
    int pages = 0;
    QByteArray document;
    std::unique_ptr<ReportOutput> renderer;
    QStringList written;

    ~Private() { disconnect(); }

    void disconnect()
    {
        if (http)
            httpClose(http);
        http = nullptr;
    }

    // The short reason when the server or the printer (not the job) is at
    // fault; empty for a failure of the job.
    QString problem;
    bool quiet = false; // probes: the log hears of state changes only

    bool fail(QString *error, const QString &message, const QString &printerProblem = {})
    {
        disconnect();
        problem = printerProblem;
        if (!quiet)
            qCWarning(lcCups).noquote() << message;
        if (error)
            *error = message;
        return false;
    }

    QString jobName() const { return QStringLiteral("%1-%2").arg(queue).arg(jobId); }

    QByteArray uri(const char *path, const QByteArray &name) const
    {
        char buffer[HTTP_MAX_URI];
        httpAssembleURIf(HTTP_URI_CODING_ALL, buffer, sizeof buffer, "ipp", nullptr, "localhost",
                         ippPort(), "%s%s", path, name.constData());
        return QByteArray(buffer);
    }

    Ipp request(ipp_op_t op, const char *uriName, const QByteArray &uriValue,
                const char *const *wanted = nullptr, int count = 0)
    {
        ipp_t *r = ippNewRequest(op);
        if (uriName)
            ippAddString(r, IPP_TAG_OPERATION, IPP_TAG_URI, uriName, nullptr, uriValue.constData());
        ippAddString(r, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                     cupsUser());
        if (count > 0)
            ippAddStrings(r, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", count,
                          nullptr, wanted);
        return Ipp(cupsDoRequest(http, r, "/"));
    }

    bool connect(QString *error)
    {
        QString host = options.server;
        quint16 port = quint16(ippPort());
        if (host.isEmpty()) {
            host = text(cupsServer());
        } else if (!host.startsWith(u'/') &&
                   !PrinterSettings::splitHostPort(options.server, port, &host, &port)) {
            return fail(
                error,
                QStringLiteral("\"%1\" ist keine Adresse eines Druckservers").arg(options.server));
        }
        serverName = host.startsWith(u'/') ? host : QStringLiteral("%1:%2").arg(host).arg(port);
        cupsSetPasswordCB2(noPassword, nullptr);
        this->host = host.toUtf8();
        this->port = port;
        http = httpConnect2(this->host.constData(), port, nullptr, AF_UNSPEC, cupsEncryption(), 1,
                            std::min(connectTimeoutMs, options.timeoutMs), nullptr);
        if (!http)
            return fail(error,
                        QStringLiteral("Der Druckserver %1 ist nicht erreichbar: %2")
                            .arg(serverName, lastCupsError()),
                        QStringLiteral("Druckserver nicht erreichbar"));
        httpSetTimeout(http, std::max(1.0, options.timeoutMs / 1000.0), giveUp, nullptr);
        return true;
    }

    // The queue, as the server sees it: it must exist, take jobs and run.
    bool checkQueue(QString *error)
    {
        static const char *const wanted[] = {"printer-name", "printer-state",
                                             "printer-state-message", "printer-state-reasons",
                                             "printer-is-accepting-jobs"};
        Ipp printer;
        if (options.queue.isEmpty()) {
            // Asked of the server itself: neither LPDEST nor lpoptions nor a
            // printer that happens to be on the network decide.
            printer = request(IPP_OP_CUPS_GET_DEFAULT, nullptr, {}, wanted, int(std::size(wanted)));
            if (cupsLastError() == IPP_STATUS_ERROR_NOT_FOUND)
                return fail(
                    error,
                    QStringLiteral("Der Druckserver %1 hat keinen Standarddrucker").arg(serverName),
                    QStringLiteral("kein Standarddrucker"));
            queue = attributeText(printer.get(), "printer-name");
        } else {
            queue = options.queue;
            printer = request(IPP_OP_GET_PRINTER_ATTRIBUTES, "printer-uri",
                              uri("/printers/", queue.toUtf8()), wanted, int(std::size(wanted)));
            if (cupsLastError() == IPP_STATUS_ERROR_NOT_FOUND)
                return fail(error,
                            QStringLiteral("Den Drucker \"%1\" gibt es auf dem Druckserver "
                                           "%2 nicht")
                                .arg(queue, serverName),
                            QStringLiteral("Drucker unbekannt"));
        }
        if (!printer || cupsLastError() > IPP_STATUS_OK_EVENTS_COMPLETE || queue.isEmpty())
            return fail(error,
                        QStringLiteral("Der Druckserver %1 gibt keine Auskunft über den "
                                       "Drucker: %2")
                            .arg(serverName, lastCupsError()),
                        QStringLiteral("Druckserver antwortet nicht"));
        const QString message = attributeText(printer.get(), "printer-state-message");
        ipp_attribute_t *accepting =
            ippFindAttribute(printer.get(), "printer-is-accepting-jobs", IPP_TAG_BOOLEAN);
        if (accepting && !ippGetBoolean(accepting, 0))
            return fail(
                error,
                withMessage(QStringLiteral("Der Drucker \"%1\" nimmt keine Aufträge an").arg(queue),
                            message),
                QStringLiteral("Drucker nimmt nichts an"));
        if (attributeInt(printer.get(), "printer-state", IPP_PSTATE_IDLE) == IPP_PSTATE_STOPPED)
            return fail(error,
                        withMessage(QStringLiteral("Der Drucker \"%1\" ist angehalten").arg(queue),
                                    message),
                        QStringLiteral("Drucker angehalten"));
        return true;
    }

    bool submit(QString *error)
    {
        const QByteArray name = queue.toUtf8();
        cups_option_t *jobOptions = nullptr;
        int count = 0;
        if (copies > 1) {
            count =
                cupsAddOption("copies", QByteArray::number(copies).constData(), count, &jobOptions);
            // As the engine would repeat them: the whole document, then again.
            count = cupsAddOption("multiple-document-handling",
                                  "separate-documents-collated-copies", count, &jobOptions);
        }
        // Create-Job by hand: libcups' cupsCreateJob() looks the queue up
        // again as a "destination" and, for a raw queue, then addresses the
        // queue's device instead of the queue.
        ipp_t *create = ippNewRequest(IPP_OP_CREATE_JOB);
        ippAddString(create, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
                     uri("/printers/", name).constData());
        ippAddString(create, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                     cupsUser());
        ippAddString(create, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, "Orvan");
        cupsEncodeOptions2(create, count, jobOptions, IPP_TAG_JOB);
        cupsFreeOptions(count, jobOptions);
        const Ipp created(cupsDoRequest(http, create, "/"));
        jobId = created && cupsLastError() <= IPP_STATUS_OK_EVENTS_COMPLETE
                    ? attributeInt(created.get(), "job-id", 0)
                    : 0;
        if (jobId <= 0) {
            jobId = 0;
            return fail(error,
                        QStringLiteral("Der Drucker \"%1\" nimmt den Auftrag nicht an: %2")
                            .arg(queue, lastCupsError()),
                        QStringLiteral("Drucker nimmt nichts an"));
        }
        const char *format = options.escpos ? CUPS_FORMAT_RAW : CUPS_FORMAT_PDF;
        bool sent = cupsStartDocument(http, name.constData(), jobId, "Orvan", format, 1) ==
                    HTTP_STATUS_CONTINUE;
        sent = sent && cupsWriteRequestData(http, document.constData(), size_t(document.size())) ==
                           HTTP_STATUS_CONTINUE;
        // Finish in any case: it ends the HTTP request that Start opened.
        const ipp_status_t finished = cupsFinishDocument(http, name.constData());
        if (!sent || finished > IPP_STATUS_OK_EVENTS_COMPLETE) {
            const QString why = lastCupsError();
            cancel();
            return fail(error,
                        QStringLiteral("Der Auftrag %1 lässt sich nicht übertragen: %2")
                            .arg(jobName(), why),
                        QStringLiteral("Verbindung abgebrochen"));
        }
        qCInfo(lcCups).noquote() << "Auftrag" << jobName() << "übergeben," << document.size()
                                 << "Bytes";
        return true;
    }

    // Once the server has the job, the job is the server's: it keeps it
    // through a printer that is off or out of paper and prints it when the
    // printer is back. So success is the hand-over. The job is watched for a
    // moment, so that a job that ends at once is logged with its end and one
    // that the server throws out at once (a filter that cannot read it)
    // counts as failed; after that, or as soon as the server holds it back,
    // the watch goes on in the background and only the log hears its end.
    // A job the server holds is never cancelled: it would be lost, and a
    // print of ours again would come out twice once the printer is back.
    bool waitForEnd(QString *error)
    {
        const QDeadlineTimer deadline(std::min(options.timeoutMs, handOverMs));
        const QByteArray jobUri = uri("/jobs/", QByteArray::number(jobId));
        int interval = 20;
        for (;;) {
            Ipp job = request(IPP_OP_GET_JOB_ATTRIBUTES, "job-uri", jobUri, jobAttributes,
                              int(std::size(jobAttributes)));
            if (job && cupsLastError() <= IPP_STATUS_OK_EVENTS_COMPLETE) {
                const int state = attributeInt(job.get(), "job-state", IPP_JSTATE_PENDING);
                const QString reason = jobReason(job.get());
                switch (state) {
                case IPP_JSTATE_COMPLETED:
                    qCInfo(lcCups).noquote() << "Auftrag" << jobName() << "gedruckt";
                    return true;
                case IPP_JSTATE_ABORTED:
                    return fail(error, QStringLiteral("Der Druckauftrag %1 wurde abgebrochen: %2")
                                           .arg(jobName(), reason));
                case IPP_JSTATE_CANCELED:
                    return fail(error, QStringLiteral("Der Druckauftrag %1 wurde gelöscht: %2")
                                           .arg(jobName(), reason));
                case IPP_JSTATE_STOPPED:
                case IPP_JSTATE_HELD:
                    handOver(reason);
                    return true;
                default:
                    break;
                }
            }
            if (deadline.hasExpired()) {
                handOver({});
                return true;
            }
            QThread::msleep(ulong(std::min<qint64>(interval, deadline.remainingTime())));
            interval = std::min(interval * 2, 250);
        }
    }

    void handOver(const QString &reason)
    {
        qCInfo(lcCups).noquote()
            << "Auftrag" << jobName()
            << (reason.isEmpty() ? QStringLiteral("beim Druckserver in Arbeit")
                                 : QStringLiteral("wartet beim Druckserver: %1").arg(reason));
        CupsJobWatch::instance().add({host, port, jobName(), jobId});
    }

    // A job we report as failed must not come out later after all: the
    // caller may well print it again.
    void cancel()
    {
        if (!http || jobId <= 0)
            return;
        request(IPP_OP_CANCEL_JOB, "job-uri", uri("/jobs/", QByteArray::number(jobId)));
        if (cupsLastError() > IPP_STATUS_OK_EVENTS_COMPLETE)
            qCWarning(lcCups).noquote()
                << "Auftrag" << jobName() << "lässt sich nicht löschen:" << lastCupsError();
    }
};

CupsOutput::CupsOutput(CupsOptions options) : d(std::make_unique<Private>())
{
    d->options = std::move(options);
    d->options.timeoutMs = std::max(1, d->options.timeoutMs);
    if (d->options.escpos)
        d->renderer = std::make_unique<EscPosOutput>(&d->document, d->options.escposOptions);
    else
        d->renderer = std::make_unique<PdfOutput>(&d->document);
}

CupsOutput::~CupsOutput() = default;

bool CupsOutput::open(QString *error)
{
    d->disconnect();
    d->jobId = 0;
    d->pages = 0;
    d->written.clear();
    d->document.clear();
    d->problem.clear();
    clearPrinterUnavailable();
    if (!d->connect(error) || !d->checkQueue(error))
        return printerFailed();
    if (!d->renderer->open(error)) {
        d->disconnect();
        return false;
    }
    return true;
}

QPainter *CupsOutput::beginPage(QSizeF pageMm, QString *error)
{
    QPainter *painter = d->renderer->beginPage(pageMm, error);
    if (painter)
        ++d->pages;
    return painter;
}

bool CupsOutput::endPage(QString *error)
{
    return d->renderer->endPage(error);
}

bool CupsOutput::close(QString *error)
{
    if (!d->renderer->close(error)) {
        d->disconnect();
        return false;
    }
    if (d->pages == 0) {
        d->disconnect();
        return true;
    }
    if (!d->http) {
        d->fail(error, QStringLiteral("Der Druckserver ist nicht verbunden"),
                QStringLiteral("Druckserver nicht erreichbar"));
        return printerFailed();
    }
    if (!d->submit(error) || !d->waitForEnd(error))
        return printerFailed();
    d->written = {QStringLiteral("cups:%1/%2").arg(d->queue).arg(d->jobId)};
    d->disconnect();
    return true;
}

bool CupsOutput::printerFailed()
{
    if (!d->problem.isEmpty())
        markPrinterUnavailable(d->problem);
    return false;
}

PrinterProbe CupsOutput::probe(const CupsOptions &options)
{
    Private p;
    p.quiet = true;
    p.options = options;
    p.options.timeoutMs = std::max(1, p.options.timeoutMs);
    QString why;
    PrinterProbe r;
    r.ready = p.connect(&why) && p.checkQueue(&why);
    if (!r.ready) {
        r.problem = p.problem.isEmpty() ? QStringLiteral("Drucker nicht bereit") : p.problem;
        r.detail = why;
    }
    return r;
}

double CupsOutput::dpi() const
{
    return d->renderer->dpi();
}

bool CupsOutput::printerCopies(int copies)
{
    d->copies = std::max(1, copies);
    return true;
}

QStringList CupsOutput::writtenFiles() const
{
    return d->written;
}

QString CupsOutput::queue() const
{
    return d->queue;
}

int CupsOutput::jobId() const
{
    return d->jobId;
}

} // namespace orvan
