/*
 * Implements the capi subcommand in two modes, chosen by run from the first argument. info loads
 * the CAPI library and prints its state, manufacturer, version, serial number, controller count
 * and each controller's profile. monitor reads --controller and --ring, starts listening on a
 * TCapiMonitor and prints one timestamped line per callback until a stop signal quits the event
 * loop. The monitor's callbacks share lastError, so each new error is printed once, and a restart
 * request or a failed restart runs Listen again through a single-shot five-second timer.
 */
#include "cli.h"
#include "cp_const.h"
#include "cp_dll.h"
#include "cp_moni.h"
#include "process_tools.h"

#include <QCoreApplication>
#include <QTime>
#include <QTimer>
#include <QtEndian>

#include <cstring>

namespace orvan::cli {

namespace {

const QString Name = QStringLiteral("capi");

const QString Help = QStringLiteral(
    "Aufruf: orvan capi info\n"
    "       orvan capi monitor [--controller N] [--ring SEKUNDEN]\n\n"
    "Prüft die ISDN-Leitung über CAPI 2.0, bevor ringscan sie überwacht.\n\n"
    "info     zeigt, was die CAPI-Bibliothek (libcapi20.so.3) sieht: ihren Zustand,\n"
    "         Hersteller, Version, Seriennummer, die Zahl der Controller und das\n"
    "         Profil jedes Controllers.\n"
    "monitor  lauscht wie ringscan und schreibt eine Zeile je Ereignis: ankommender\n"
    "         Anruf (Rufnummer, gewählte Nummer, Dienst), Klingeln, Antwort mit dem\n"
    "         Ablehnungswert, Ende mit Grund. Ein Anruf wird nie angenommen: er\n"
    "         klingelt die eingestellte Zeit und wird dann ignoriert, so dass die\n"
    "         Telefone ihn annehmen können. Ende mit Strg+C.\n\n"
    "  --controller N     CAPI-Controller (Vorgabe 1)\n"
    "  --ring SEKUNDEN    so lange klingeln lassen, bevor ignoriert wird (Vorgabe 10;\n"
    "                     0 ignoriert sofort)\n\n"
    "Die Bibliothek liest ihre Einstellungen aus ~/.capi20rc oder /etc/capi20.conf\n"
    "(zum Beispiel \"REMOTE rcapi RECHNER PORT\" für einen CAPI-Server im Netz).\n\n"
    "Exit-Code 0: CAPI bereit (info) oder mit Strg+C beendet (monitor); 1: CAPI\n"
    "nicht nutzbar; 2: falscher Aufruf.\n");

// Zero-padded to eight lowercase hex digits, e.g. 26 gives "0x0000001a".
QString hex32(uint32_t v)
{
    return QStringLiteral("0x%1").arg(v, 8, 16, QLatin1Char('0'));
}

// A text the library fills into a buffer; it need not be terminated.
QString bufferText(const unsigned char *buffer, size_t size)
{
    // The text ends at the first zero byte within size, or at size when there is none; e.g.
    // "AVM\0\0…" gives "AVM", and surrounding blanks are trimmed.
    const void *end = std::memchr(buffer, 0, size);
    const size_t length = end ? size_t(static_cast<const unsigned char *>(end) - buffer) : size;
    return QString::fromLatin1(reinterpret_cast<const char *>(buffer), qsizetype(length)).trimmed();
}

int runInfo()
{
    // Every later step uses CapiEntryPoints, which is used only after the state is
    // CapiStateLoaded; on any other state the lines gathered so far are still printed, then the
    // error.
    const int state = LoadCapi();
    QString text = QStringLiteral("Bibliothek: %1\nZustand: %2 (%3)\n")
                       .arg(CapiLibraryName())
                       .arg(state)
                       .arg(CapiStateText(state));
    if (state != CapiStateLoaded) {
        print(text);
        error(Name, QStringLiteral("CAPI ist nicht nutzbar: %1").arg(CapiStateText(state)));
        return Failed;
    }
    const TCapiEntryPoints &capi = CapiEntryPoints();
    // Larger than CAPI's 64 bytes: some back-ends copy a little more.
    unsigned char buffer[128] = {};
    // Controller 0 asks for the library-wide value; a call that returns false leaves its line out,
    // and only the first 64 bytes are read back.
    if (capi.getManufacturer(0, buffer))
        text += QStringLiteral("Hersteller: %1\n").arg(bufferText(buffer, 64));
    // The buffer is cleared before every call so that bytes left from the previous answer cannot
    // end up in this one's text.
    std::memset(buffer, 0, sizeof buffer);
    if (capi.getVersion(0, buffer)) {
        // Four little-endian 32-bit words: the CAPI major and minor version, then the
        // manufacturer's major and minor version.
        text += QStringLiteral("Version: CAPI %1.%2, Hersteller %3.%4\n")
                    .arg(qFromLittleEndian<quint32>(buffer))
                    .arg(qFromLittleEndian<quint32>(buffer + 4))
                    .arg(qFromLittleEndian<quint32>(buffer + 8))
                    .arg(qFromLittleEndian<quint32>(buffer + 12));
    }
    std::memset(buffer, 0, sizeof buffer);
    if (capi.getSerialNumber(0, buffer))
        text += QStringLiteral("Seriennummer: %1\n").arg(bufferText(buffer, 8));
    std::memset(buffer, 0, sizeof buffer);
    // A nonzero result is a CAPI info code; without the controller count from profile 0 there is
    // nothing to list, so info ends as Failed.
    const unsigned info = capi.getProfile(0, buffer);
    if (info != 0) {
        print(text);
        error(Name, QStringLiteral("Profil nicht lesbar: %1").arg(CapiInfoText(info)));
        return Failed;
    }
    const unsigned controllers = qFromLittleEndian<quint16>(buffer);
    text += QStringLiteral("Controller: %1\n").arg(controllers);
    // Stops at 127, the same upper limit --controller accepts; a controller whose profile fails
    // gets its own line and the loop goes on with the next one.
    for (unsigned c = 1; c <= controllers && c <= 127; ++c) {
        std::memset(buffer, 0, sizeof buffer);
        if (const unsigned i = capi.getProfile(c, buffer); i != 0) {
            text += QStringLiteral("Controller %1: Profil nicht lesbar (%2)\n")
                        .arg(c)
                        .arg(CapiInfoText(i));
            continue;
        }
        // Profile layout as read here: a 16-bit B-channel count at offset 2, then four 32-bit
        // words at offsets 4, 8, 12 and 16 shown in hex.
        text += QStringLiteral("Controller %1: %2 B-Kanäle, Optionen %3, B1 %4, B2 %5, B3 %6\n")
                    .arg(c)
                    .arg(qFromLittleEndian<quint16>(buffer + 2))
                    .arg(hex32(qFromLittleEndian<quint32>(buffer + 4)),
                         hex32(qFromLittleEndian<quint32>(buffer + 8)),
                         hex32(qFromLittleEndian<quint32>(buffer + 12)),
                         hex32(qFromLittleEndian<quint32>(buffer + 16)));
    }
    print(text);
    return Ok;
}

void line(const QString &text)
{
    // Each event line starts with the local time, e.g. "14:03:07 Anruf von …".
    print(QTime::currentTime().toString(QStringLiteral("HH:mm:ss ")) + text + u'\n');
}

// Options may come in any order and may repeat, in which case the last value wins; only the
// controller number and the ring time can be set.
int runMonitor(QStringList args)
{
    uint32_t controller = 1;
    int ring = 10;
    while (!args.isEmpty()) {
        const QString a = args.takeFirst();
        if (a != u"--controller" && a != u"--ring") {
            error(Name,
                  QStringLiteral("unbekanntes Argument '%1' (siehe orvan capi --help)").arg(a));
            return Usage;
        }
        bool ok = false;
        // A missing value yields -1 with ok false, so it fails the range check below and gets the
        // option's own error message rather than a separate one.
        const int value = args.isEmpty() ? -1 : args.takeFirst().toInt(&ok);
        if (a == u"--controller" && ok && value >= 1 && value <= 127) {
            controller = uint32_t(value);
        } else if (a == u"--ring" && ok && value >= 0 && value <= 3600) {
            ring = value;
        } else {
            error(Name, a == u"--controller"
                            ? QStringLiteral("--controller erwartet eine Zahl von 1 bis 127")
                            : QStringLiteral("--ring erwartet Sekunden von 0 bis 3600"));
            return Usage;
        }
    }

    TCapiMonitor monitor;
    uint32_t lastError = 0;
    const auto reportError = [&] {
        // Prints only when the code differs from the last one seen and is nonzero; the code is
        // recorded either way, so the series 5, 5, 0, 5 prints the error twice.
        if (monitor.Error() != lastError && monitor.Error() != 0)
            line(QStringLiteral("Fehler: %1").arg(monitor.ErrorString()));
        lastError = monitor.Error();
    };
    monitor.OnIncomingCall = [&](const QString &calling, const QString &called, uint16_t cip,
                                 const QString &cipText) {
        // Any pending error is printed before the call line, so the output keeps the order in
        // which things went wrong.
        reportError();
        line(QStringLiteral("Anruf von %1 an %2, Dienst %3 (%4)")
                 .arg(calling.isEmpty() ? QStringLiteral("(unterdrückt)") : calling,
                      called.isEmpty() ? QStringLiteral("(keine Nummer)") : called)
                 .arg(cip)
                 .arg(cipText.isEmpty() ? QStringLiteral("ohne Text") : cipText));
        // The ALERT line appears only while the monitor's timer runs, and it gives the configured
        // ring time, not a measured one.
        if (monitor.TimerRunning())
            line(QStringLiteral("Klingeln (ALERT), höchstens %1 Sekunden").arg(ring));
    };
    monitor.OnCallAnswered = [&](uint16_t reject) {
        // Reject 0 means accepted and 1 ignored; any other value is shown as a rejection with its
        // number.
        const QString text = reject == 0 ? QStringLiteral("Antwort: angenommen (Reject 0)")
                             : reject == 1
                                 ? QStringLiteral("Antwort: ignoriert (Reject 1)")
                                 : QStringLiteral("Antwort: abgelehnt (Reject %1)").arg(reject);
        // A call that is answered at once is answered before it is reported:
        // the line waits until the report is out.
        QMetaObject::invokeMethod(
            qApp, [text] { line(text); }, Qt::QueuedConnection);
    };
    // Reject 0xFFFF is shown as "keiner"; the reason is printed as four uppercase hex digits, e.g.
    // 0x3490 gives "$3490", and for a text of the form "X ($3490)" only "X" is kept.
    monitor.OnDisconnectInfo = [&](uint16_t reject, uint16_t reason) {
        // The reason's text without the value behind it, which comes first.
        const QString reasonText = reason == 0
                                       ? QStringLiteral("OK")
                                       : CapiInfoText(reason).section(QStringLiteral(" ($"), 0, 0);
        line(QStringLiteral("Ende: Reject %1, Grund $%2 (%3)")
                 .arg(reject == 0xFFFF ? QStringLiteral("keiner") : QString::number(reject),
                      QString::number(reason, 16).toUpper().rightJustified(4, u'0'), reasonText));
    };
    // Both state flags are ignored; a state change serves only as a moment to print a new error.
    monitor.OnStateChange = [&](bool, bool) { reportError(); };

    // After the last call (and after a lost server connection) the layer asks
    // for a restart; a failed restart is retried every five seconds.
    QTimer retry;
    retry.setInterval(5000);
    // Single-shot, so each failed attempt arms exactly one further try and a successful Listen
    // ends the chain without stopping a timer.
    retry.setSingleShot(true);
    const auto relisten = [&] {
        if (monitor.Listen(controller, ring)) {
            // Clearing lastError after a successful start makes the next failure print again even
            // when its code matches the earlier one.
            lastError = 0;
            return;
        }
        reportError();
        retry.start();
    };
    QObject::connect(&retry, &QTimer::timeout, relisten);
    // The object passed with the request is not used; the restart always listens on the same
    // controller with the same ring time.
    monitor.OnDoResetCapi = [&](QObject *) { relisten(); };

    // Only this first start is fatal; later failures go through relisten and are retried.
    if (!monitor.Listen(controller, ring)) {
        error(Name,
              QStringLiteral("CAPI-Überwachung startet nicht: %1").arg(monitor.ErrorString()));
        return Failed;
    }
    line(QStringLiteral("Überwache Controller %1, Klingelzeit %2 Sekunden (Ende mit Strg+C)")
             .arg(controller)
             .arg(ring));

    // stopRequested quits the event loop; exec returns only then, after which the closing line is
    // printed and the monitor, timer and stop object are destroyed on return.
    TStopSignals stop;
    QObject::connect(&stop, &TStopSignals::stopRequested, qApp, [] { QCoreApplication::quit(); });
    QCoreApplication::exec();
    line(QStringLiteral("Überwachung beendet"));
    return Ok;
}

// The first argument selects the mode; info takes nothing more, monitor passes the rest on, and no
// argument or any other word is a usage error.
int run(const QStringList &argsIn)
{
    QStringList args = argsIn;
    const QString what = args.isEmpty() ? QString() : args.takeFirst();
    if (what == u"info") {
        if (!args.isEmpty()) {
            error(Name, QStringLiteral("info erwartet keine Argumente"));
            return Usage;
        }
        return runInfo();
    }
    if (what == u"monitor")
        return runMonitor(args);
    error(Name, QStringLiteral("erwartet info oder monitor (siehe orvan capi --help)"));
    return Usage;
}

} // namespace

Command capiCommand()
{
    // Name, one-line summary, full help text and entry point, as main lists them.
    return {Name, QStringLiteral("ISDN-Leitung über CAPI 2.0 prüfen (info, monitor)"), Help, run};
}

} // namespace orvan::cli
