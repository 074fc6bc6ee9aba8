#include "output_cups.h"

#include "printer_settings.h"

#include <QDeadlineTimer>
#include <QLoggingCategory>
#include <QThread>

#include <cups/cups.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <iterator>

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

    bool fail(QString *error, const QString &message)
    {
        disconnect();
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
        http = httpConnect2(host.toUtf8().constData(), port, nullptr, AF_UNSPEC, cupsEncryption(),
                            1, std::min(connectTimeoutMs, options.timeoutMs), nullptr);
        if (!http)
            return fail(error, QStringLiteral("Der Druckserver %1 ist nicht erreichbar: %2")
                                   .arg(serverName, lastCupsError()));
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
                return fail(error, QStringLiteral("Der Druckserver %1 hat keinen Standarddrucker")
                                       .arg(serverName));
            queue = attributeText(printer.get(), "printer-name");
        } else {
            queue = options.queue;
            printer = request(IPP_OP_GET_PRINTER_ATTRIBUTES, "printer-uri",
                              uri("/printers/", queue.toUtf8()), wanted, int(std::size(wanted)));
            if (cupsLastError() == IPP_STATUS_ERROR_NOT_FOUND)
                return fail(error, QStringLiteral("Den Drucker \"%1\" gibt es auf dem Druckserver "
                                                  "%2 nicht")
                                       .arg(queue, serverName));
        }
        if (!printer || cupsLastError() > IPP_STATUS_OK_EVENTS_COMPLETE || queue.isEmpty())
            return fail(error, QStringLiteral("Der Druckserver %1 gibt keine Auskunft über den "
                                              "Drucker: %2")
                                   .arg(serverName, lastCupsError()));
        const QString message = attributeText(printer.get(), "printer-state-message");
        ipp_attribute_t *accepting =
            ippFindAttribute(printer.get(), "printer-is-accepting-jobs", IPP_TAG_BOOLEAN);
        if (accepting && !ippGetBoolean(accepting, 0))
            return fail(error, withMessage(QStringLiteral("Der Drucker \"%1\" nimmt keine Aufträge "
                                                          "an")
                                               .arg(queue),
                                           message));
        if (attributeInt(printer.get(), "printer-state", IPP_PSTATE_IDLE) == IPP_PSTATE_STOPPED)
            return fail(error,
                        withMessage(QStringLiteral("Der Drucker \"%1\" ist angehalten").arg(queue),
                                    message));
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
            return fail(error, QStringLiteral("Der Drucker \"%1\" nimmt den Auftrag nicht an: %2")
                                   .arg(queue, lastCupsError()));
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
            return fail(error, QStringLiteral("Der Auftrag %1 lässt sich nicht übertragen: %2")
                                   .arg(jobName(), why));
        }
        qCInfo(lcCups).noquote() << "Auftrag" << jobName() << "übergeben," << document.size()
                                 << "Bytes";
        return true;
    }

    // Until the job has ended one way or the other, or the time is up.
    bool waitForEnd(QString *error)
    {
        const QDeadlineTimer deadline(options.timeoutMs);
        const QByteArray jobUri = uri("/jobs/", QByteArray::number(jobId));
        int interval = 20;
        QString lastReason;
        for (;;) {
            static const char *const wanted[] = {"job-state", "job-state-reasons",
                                                 "job-state-message", "job-printer-state-message"};
            Ipp job = request(IPP_OP_GET_JOB_ATTRIBUTES, "job-uri", jobUri, wanted,
                              int(std::size(wanted)));
            if (job && cupsLastError() <= IPP_STATUS_OK_EVENTS_COMPLETE) {
                const int state = attributeInt(job.get(), "job-state", IPP_JSTATE_PENDING);
                const QString reason = jobReason(job.get());
                const QString reasons = attributeText(job.get(), "job-state-reasons");
                lastReason = reason;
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
                    cancel();
                    return fail(error,
                                QStringLiteral("Der Druckauftrag %1 ist angehalten und wurde "
                                               "gelöscht: %2")
                                    .arg(jobName(), reason));
                case IPP_JSTATE_HELD:
                    // Held on purpose (job-hold-until) it waits for a person;
                    // held because it could not be sent, it would print some
                    // minutes later, long after the guest has gone.
                    if (!reasons.contains(u"job-hold-until-specified")) {
                        cancel();
                        return fail(error, QStringLiteral("Der Druckauftrag %1 konnte nicht "
                                                          "gedruckt werden und wurde gelöscht: %2")
                                               .arg(jobName(), reason));
                    }
                    break;
                default:
                    if (reasons.contains(u"printer-stopped")) {
                        cancel();
                        return fail(error, QStringLiteral("Der Drucker \"%1\" ist angehalten; "
                                                          "Druckauftrag %2 gelöscht: %3")
                                               .arg(queue, jobName(), reason));
                    }
                    break;
                }
            } else {
                lastReason = lastCupsError();
            }
            if (deadline.hasExpired()) {
                cancel();
                return fail(error,
                            QStringLiteral("Der Druckauftrag %1 ist nach %2 s nicht gedruckt "
                                           "und wurde gelöscht: %3")
                                .arg(jobName())
                                .arg(options.timeoutMs / 1000.0, 0, 'g', 3)
                                .arg(lastReason));
            }
            QThread::msleep(ulong(std::min<qint64>(interval, deadline.remainingTime())));
            interval = std::min(interval * 2, 250);
        }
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
    if (!d->connect(error) || !d->checkQueue(error))
        return false;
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
    if (!d->http)
        return d->fail(error, QStringLiteral("Der Druckserver ist nicht verbunden"));
    if (!d->submit(error) || !d->waitForEnd(error))
        return false;
    d->written = {QStringLiteral("cups:%1/%2").arg(d->queue).arg(d->jobId)};
    d->disconnect();
    return true;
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
