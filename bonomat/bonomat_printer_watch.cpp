#include "bonomat_helper.h"
#include "bonomat_output_folders.h"
#include "bonomat_station.h"

#include "orvandb.h"
#include "ovgastro_print.h"

#include <QDateTime>

#include <cstdio>
#include <mutex>

namespace orvan {

namespace {

// Set while this thread tries a printer again that is known to be down: the
// back-end and the engine would log the same failure at every try, and the
// shop's log should hear of an outage once, when it begins.
thread_local bool t_retryingDownPrinter = false;
// Set in the polling thread: every failed statement there is logged by the
// database layer, and one lost connection gave dozens of lines in a few
// milliseconds. The thread says once per outage why the database failed
// (and each job's own reason), so the layer's lines only go to debug.
thread_local bool t_pollingThread = false;
QtMessageHandler g_nextHandler = nullptr;

void quietRetries(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (t_retryingDownPrinter && type == QtWarningMsg && context.category &&
        (qstrncmp(context.category, "orvan.report", 12) == 0 ||
         qstrcmp(context.category, "orvan.printing.engine") == 0))
        return;
    if (t_pollingThread && type == QtWarningMsg && context.category &&
        qstrcmp(context.category, lcOrvanDb().categoryName()) == 0) {
        if (!lcOrvanDb().isDebugEnabled())
            return;
        type = QtDebugMsg;
    }
    if (g_nextHandler)
        g_nextHandler(type, context, message);
    else
        std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
}

void installQuietRetries()
{
    static std::once_flag once;
    // Qt hands back its own handler when none was installed before.
    std::call_once(once, [] { g_nextHandler = qInstallMessageHandler(quietRetries); });
}

} // namespace

void QuietDatabaseWarningsInThisThread()
{
    installQuietRetries();
    t_pollingThread = true;
}

void TBonomatThread::PrintOnItsPrinter(TBonomatJobResult &r, const TPrintListData &list,
                                       std::unique_ptr<TTavoPrintDaten> document, qint32 copies)
{
    const qint32 iid = r.Iid;
    TBonomatPrinters &printers = m_list->Printers();
    PrinterSettings printer;
    r.Printer = PrinterTargetOf(list.PrinterStream, &printer);

    const std::optional<TPrintEntry> entry = m_list->FindEntry(iid);
    const QDateTime since = entry ? entry->waitingSince : QDateTime();
    const auto limit = m_waitPolicy.GiveUpAfter;
    if (since.isValid() && limit.count() > 0 && printers.IsDown(r.Printer) &&
        since.secsTo(QDateTime::currentDateTime()) >= limit.count()) {
        const std::optional<TPrinterState> state = printers.State(r.Printer);
        const QString problem = state ? state->Problem : QString();
        PrinterSettings fallback;
        const QString fallbackTarget = PrinterTargetOf(m_waitPolicy.Fallback, &fallback);
        if (m_waitPolicy.Fallback.isEmpty() || fallbackTarget.isEmpty()) {
            r.Outcome = TBonomatOutcome::Failed;
            r.Reason = QStringLiteral("aufgegeben: %1 seit %2 nicht bereit (%3)")
                           .arg(r.Printer, since.toString(QStringLiteral("dd.MM. HH:mm")), problem);
            return;
        }
        qCWarning(lcBonomatQueue).noquote()
            << QStringLiteral("Auftrag %1 wartet seit %2 auf %3 (%4): er geht an den "
                              "Ersatzdrucker %5 (%6)")
                   .arg(iid)
                   .arg(since.toString(QStringLiteral("dd.MM. HH:mm")), r.Printer, problem,
                        fallbackTarget, m_waitPolicy.FallbackFile);
        m_list->Update(iid, [&](TPrintEntry &e) { e.printerOverride = m_waitPolicy.Fallback; });
        r.Printer = fallbackTarget;
        printer = fallback;
    }
    m_list->Update(iid, [&](TPrintEntry &e) { e.target = r.Printer; });
    if (QString why; !OutputTargetAllowed(printer, m_waitPolicy.OutputFolders, &why)) {
        r.Outcome = TBonomatOutcome::Failed;
        r.Reason = why;
        return;
    }
    if (!printers.MayTry(r.Printer)) {
        // Its printer is down and not due for a try: no attempt, no log.
        const std::optional<TPrinterState> state = printers.State(r.Printer);
        r.Outcome = TBonomatOutcome::Waiting;
        r.PrinterProblem = state ? state->Problem : QString();
        r.Reason = state ? state->Detail : QString();
        return;
    }

    m_pages = 0;
    m_files.clear();
    m_records = 0;
    m_printerFault = false;
    m_printerProblem.clear();
    installQuietRetries();
    t_retryingDownPrinter = printers.IsDown(r.Printer);
    m_printing = iid;
    m_copiesWanted = copies;
    m_copiesPrinted = 0;
    m_copiesStopped = false;
    const bool asked = m_driver->PrintDocument(std::move(document), copies, r.Typ, iid);
    t_retryingDownPrinter = false;
    r.Pages = m_pages;
    r.Files = m_files;
    r.Warnings = m_driver->Warnings();
    const qint32 printed = m_copiesPrinted;
    if (asked && m_driver->LastError().isEmpty() && m_copiesStopped) {
        // Stopped between two copies: the row keeps the ones still owed.
        qCInfo(lcBonomatQueue).noquote()
            << QStringLiteral("Auftrag %1 angehalten: %2 von %3 Kopien gedruckt, der Rest folgt "
                              "beim nächsten Start")
                   .arg(iid)
                   .arg(printed)
                   .arg(copies);
        r.Outcome = TBonomatOutcome::Waiting;
        r.PrinterProblem = QStringLiteral("angehalten");
        return;
    }
    if (asked && m_driver->LastError().isEmpty()) {
        r.Outcome = TBonomatOutcome::Printed;
        if (printers.ReportUp(r.Printer)) {
            qCInfo(lcBonomatQueue).noquote() << r.Printer << "wieder bereit";
            if (m_events.PrinterState)
                m_events.PrinterState(r.Printer, false, {});
        }
        return;
    }
    r.Reason = m_driver->LastError().isEmpty() ? QStringLiteral("Druck fehlgeschlagen")
                                               : m_driver->LastError();
    if (printed > 0)
        r.Reason += QStringLiteral(" (nach %1 von %2 Kopien)").arg(printed).arg(copies);
    if (!m_printerFault || r.Printer.isEmpty()) {
        r.Outcome = TBonomatOutcome::Failed;
        return;
    }
    r.Outcome = TBonomatOutcome::Waiting;
    r.PrinterProblem = m_printerProblem;
    if (printers.ReportDown(r.Printer, printer, m_printerProblem, r.Reason)) {
        // Once per outage; the tries after it stay out of the log.
        qCWarning(lcBonomatQueue).noquote()
            << QStringLiteral("%1 nicht bereit (%2): %3 - seine Aufträge warten")
                   .arg(r.Printer, m_printerProblem, r.Reason);
        if (m_events.PrinterState)
            m_events.PrinterState(r.Printer, true, m_printerProblem);
    }
}

} // namespace orvan
