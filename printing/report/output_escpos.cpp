#include "output_escpos.h"

#include "printer_settings.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QLocale>
#include <QLoggingCategory>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <vector>

#include <fcntl.h>
#include <linux/sockios.h>
#include <netdb.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace orvan {

Q_LOGGING_CATEGORY(lcEscPos, "orvan.report.escpos", QtWarningMsg)

namespace {

constexpr char ESC = 0x1B;
constexpr char GS = 0x1D;
constexpr char DLE = 0x10;
constexpr char EOT = 0x04;
constexpr int feedLines = 3;

QByteArray bytes(std::initializer_list<char> list)
{
    return QByteArray(list.begin(), qsizetype(list.size()));
}

QString seconds(int ms)
{
    return QLocale(QLocale::German).toString(ms / 1000.0, 'g', 3) + u" s";
}

QString systemText(int code)
{
    switch (code) {
    case ECONNREFUSED:
        return QStringLiteral("Verbindung abgelehnt (läuft der Drucker, stimmt der Port?)");
    case EHOSTUNREACH:
    case ENETUNREACH:
        return QStringLiteral("Rechner im Netz nicht erreichbar");
    case ECONNRESET:
    case EPIPE:
        return QStringLiteral("der Drucker hat die Verbindung getrennt");
    case EACCES:
    case EPERM:
        return QStringLiteral("keine Berechtigung");
    case ENOENT:
        return QStringLiteral("das Gerät gibt es nicht");
    default:
        return QString::fromLocal8Bit(std::strerror(code));
    }
}

// One connection to a printer: a TCP socket or a device file, non-blocking,
// so that every wait has a time limit of its own. Failures leave a German
// reason in why().
class PrinterLink
{
public:
    PrinterLink() = default;
    PrinterLink(const PrinterLink &) = delete;
    PrinterLink &operator=(const PrinterLink &) = delete;
    // A link still open here was not finished: its job was given up.
    ~PrinterLink() { abort(); }

    bool isOpen() const { return m_fd >= 0; }
    const QString &why() const { return m_why; }
    // The system's error number of the last failed open, 0 when none.
    int error() const { return m_errno; }

    bool connectTcp(const QString &host, quint16 port, int timeoutMs)
    {
        close();
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_flags = AI_NUMERICSERV;
        addrinfo *found = nullptr;
        const QByteArray service = QByteArray::number(port);
        const int rc =
            ::getaddrinfo(host.toUtf8().constData(), service.constData(), &hints, &found);
        if (rc != 0) {
            m_why = rc == EAI_NONAME || rc == EAI_NODATA
                        ? QStringLiteral("der Rechnername \"%1\" ist unbekannt").arg(host)
                        : QString::fromLocal8Bit(::gai_strerror(rc));
            return false;
        }
        const QDeadlineTimer deadline(timeoutMs);
        int lastError = ETIMEDOUT;
        for (addrinfo *a = found; a && !isOpen() && !deadline.hasExpired(); a = a->ai_next) {
            const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                                    a->ai_protocol);
            if (fd < 0) {
                lastError = errno;
                continue;
            }
            if (::connect(fd, a->ai_addr, a->ai_addrlen) != 0 && errno != EINPROGRESS) {
                lastError = errno;
                ::close(fd);
                continue;
            }
            if (!waitFor(fd, POLLOUT, deadline)) {
                lastError = ETIMEDOUT;
                ::close(fd);
                continue;
            }
            int soError = 0;
            socklen_t length = sizeof soError;
            ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &length);
            if (soError != 0) {
                lastError = soError;
                ::close(fd);
                continue;
            }
            m_fd = fd;
            m_socket = true;
        }
        ::freeaddrinfo(found);
        if (!isOpen()) {
            m_why =
                lastError == ETIMEDOUT
                    ? QStringLiteral("keine Verbindung innerhalb von %1").arg(seconds(timeoutMs))
                    : systemText(lastError);
            return false;
        }
        return true;
    }

    bool openDevice(const QString &path)
    {
        close();
        // Non-blocking: a printer that is off must not hang the open, and
        // writes get their time limit from poll().
        m_fd = ::open(QFile::encodeName(path).constData(),
                      O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        m_errno = m_fd < 0 ? errno : 0;
        if (m_fd < 0) {
            m_why = systemText(m_errno);
            return false;
        }
        m_socket = false;
        return true;
    }

    // The time limit counts from the last progress, so a long job on a slow
    // printer is fine and a stalled one is not.
    bool write(const QByteArray &data, int timeoutMs)
    {
        const char *p = data.constData();
        qsizetype left = data.size();
        while (left > 0) {
            const ssize_t n = m_socket ? ::send(m_fd, p, size_t(left), MSG_NOSIGNAL)
                                       : ::write(m_fd, p, size_t(left));
            if (n > 0) {
                p += n;
                left -= n;
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
                m_why = systemText(errno);
                return false;
            }
            if (!waitFor(m_fd, POLLOUT, QDeadlineTimer(timeoutMs))) {
                m_why = QStringLiteral("der Drucker nimmt seit %1 keine Daten an")
                            .arg(seconds(timeoutMs));
                return false;
            }
        }
        return true;
    }

    // Exactly size bytes, or a failure after timeoutMs.
    bool read(char *data, qsizetype size, int timeoutMs)
    {
        const QDeadlineTimer deadline(timeoutMs);
        while (size > 0) {
            if (!waitFor(m_fd, POLLIN, deadline)) {
                m_why = QStringLiteral("keine Antwort innerhalb von %1").arg(seconds(timeoutMs));
                return false;
            }
            const ssize_t n = ::recv(m_fd, data, size_t(size), 0);
            if (n == 0) {
                m_why = systemText(ECONNRESET);
                return false;
            }
            if (n < 0) {
                if (errno == EINTR || errno == EAGAIN)
                    continue;
                m_why = systemText(errno);
                return false;
            }
            data += n;
            size -= n;
        }
        return true;
    }

    // Written to a socket only means handed to the kernel. Wait until the
    // printer has acknowledged every byte: only then is the job really
    // there, and closing cannot throw away the tail (a close with unread
    // status bytes resets the connection).
    bool finish(int timeoutMs)
    {
        if (!m_socket)
            return true;
        int pending = 0;
        int last = -1;
        QDeadlineTimer deadline(timeoutMs);
        while (::ioctl(m_fd, SIOCOUTQ, &pending) == 0 && pending > 0) {
            if (pending != last) {
                last = pending;
                deadline.setRemainingTime(timeoutMs);
            } else if (deadline.hasExpired()) {
                m_why = QStringLiteral("der Drucker nimmt seit %1 keine Daten an")
                            .arg(seconds(timeoutMs));
                return false;
            }
            ::poll(nullptr, 0, 2);
        }
        int soError = 0;
        socklen_t length = sizeof soError;
        ::getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &soError, &length);
        if (soError != 0) {
            m_why = systemText(soError);
            return false;
        }
        ::shutdown(m_fd, SHUT_WR);
        return true;
    }

    void close()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

    // Ends a connection whose job failed. A plain close leaves the unsent
    // bytes with the kernel, which delivers them once a stalled printer reads
    // again, cut and all, while the job is printed anew elsewhere: a receipt
    // twice. A reset throws them away, so nothing more reaches the printer.
    void abort()
    {
        if (m_fd >= 0 && m_socket) {
            const linger reset{1, 0};
            ::setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        }
        close();
    }

private:
    static bool waitFor(int fd, short events, const QDeadlineTimer &deadline)
    {
        for (;;) {
            pollfd p{fd, events, 0};
            const qint64 left = deadline.remainingTime();
            const int rc = ::poll(&p, 1, int(std::clamp<qint64>(left, 0, 1 << 30)));
            if (rc > 0)
                return true; // errors and hang-ups show in the next call
            if (rc == 0 || errno != EINTR)
                return false;
        }
    }

    int m_fd = -1;
    bool m_socket = false;
    QString m_why;
    int m_errno = 0;
};

} // namespace

// ---------------------------------------------------------------------------

EscPosOptions EscPosOptions::from(const PrinterSettings &settings)
{
    EscPosOptions o;
    o.dpi = settings.dpi;
    o.printWidthMm = settings.escPosPrintWidth();
    o.cut = settings.cut;
    o.drawer = settings.drawer;
    o.target = settings.target;
    if (settings.timeout > 0)
        o.timeoutMs = int(std::lround(settings.timeout * 1000));
    o.askStatus = settings.status && !settings.target.startsWith(u'/');
    return o;
}

namespace escpos {

QByteArray initialize()
{
    return bytes({ESC, '@'});
}

QByteArray raster(const QImage &page, int widthDots)
{
    QByteArray out;
    if (page.isNull() || widthDots <= 0 || widthDots > 8 * 0xFFFF)
        return out;
    const QList<QRgb> whiteBlack{qRgb(255, 255, 255), qRgb(0, 0, 0)};
    const bool mono = page.format() == QImage::Format_Mono && page.colorTable() == whiteBlack;
    const QImage image = mono || page.format() == QImage::Format_RGB32
                             ? page
                             : page.convertToFormat(QImage::Format_RGB32);
    const int height = image.height();
    const int srcWidth = image.width();
    const int bytesPerRow = (widthDots + 7) / 8;
    const int offset = (srcWidth - widthDots) / 2; // source column of the head's first dot
    const uchar lastDstMask = widthDots % 8 ? uchar(0xFF << (8 - widthDots % 8)) : uchar(0xFF);
    // The first and the last dot stay white: heads sold for the same paper
    // are often one dot narrower and would print a rule that reaches the
    // edge as a stray dot column, or stall on it. Too narrow a raster for a
    // margin keeps every dot.
    const bool margin = widthDots > 2;
    const int lastDotByte = (widthDots - 1) / 8;
    const uchar lastDotMask = uchar(~(0x80 >> ((widthDots - 1) % 8)));

    // 1-bit rows are copied between white margins first, so that taking any
    // 8 bits from any position needs no bounds checks.
    const int srcBytes = (srcWidth + 7) / 8;
    const int pad = bytesPerRow + 1;
    std::vector<uchar> row(mono ? size_t(pad + srcBytes + pad + 1) : 0, 0);
    const qint64 bitStart = qint64(pad) * 8 + offset;
    const size_t byteStart = size_t(bitStart / 8);
    const int shift = int(bitStart % 8);
    // Bits past the image's width in its last byte are undefined in QImage.
    const uchar lastSrcMask = srcWidth % 8 ? uchar(0xFF << (8 - srcWidth % 8)) : uchar(0xFF);
    const auto monoRow = [&](int y, uchar *dst) {
        uchar *r = row.data() + pad;
        std::memcpy(r, image.constScanLine(y), size_t(srcBytes));
        r[srcBytes - 1] &= lastSrcMask;
        const uchar *s = row.data() + byteStart;
        if (shift == 0) {
            std::memcpy(dst, s, size_t(bytesPerRow));
        } else {
            for (int i = 0; i < bytesPerRow; ++i)
                dst[i] = uchar((s[i] << shift) | (s[i + 1] >> (8 - shift)));
        }
    };
    // Straight from the painted page: the same threshold as ImageOutput's
    // 1-bit pages (darker than mid grey is black), without making one.
    const int first = std::max(0, -offset);
    const int last = std::min(widthDots, srcWidth - offset);
    const auto colourRow = [&](int y, uchar *dst) {
        const auto *src = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        const auto dot = [&](int x) {
            return x >= first && x < last && qGray(src[x + offset]) < 128 ? 1 : 0;
        };
        for (int i = 0; i < bytesPerRow; ++i) {
            const int x = i * 8;
            uchar b = 0;
            if (x >= first && x + 8 <= last) {
                const QRgb *p = src + (x + offset);
                // Most of a receipt is paper: eight white dots at one go.
                if ((p[0] & p[1] & p[2] & p[3] & p[4] & p[5] & p[6] & p[7]) != 0xFFFFFFFF) {
                    for (int k = 0; k < 8; ++k)
                        b = uchar(b << 1 | (qGray(p[k]) < 128 ? 1 : 0));
                }
            } else {
                for (int k = 0; k < 8; ++k)
                    b = uchar(b << 1 | dot(x + k));
            }
            dst[i] = b;
        }
    };

    constexpr int headerSize = 8;
    const qsizetype strips = (height + escpos::maxStripRows - 1) / escpos::maxStripRows;
    out.resize(strips * headerSize + qsizetype(height) * bytesPerRow);
    auto *dst = reinterpret_cast<uchar *>(out.data());
    for (int y0 = 0; y0 < height; y0 += escpos::maxStripRows) {
        const int rows = std::min(escpos::maxStripRows, height - y0);
        const uchar header[headerSize] = {uchar(GS),
                                          'v',
                                          '0',
                                          0, // normal size
                                          uchar(bytesPerRow & 0xFF),
                                          uchar(bytesPerRow >> 8),
                                          uchar(rows & 0xFF),
                                          uchar(rows >> 8)};
        std::memcpy(dst, header, headerSize);
        dst += headerSize;
        for (int y = y0; y < y0 + rows; ++y) {
            if (mono)
                monoRow(y, dst);
            else
                colourRow(y, dst);
            dst[bytesPerRow - 1] &= lastDstMask;
            if (margin) {
                dst[0] &= 0x7F;
                dst[lastDotByte] &= lastDotMask;
            }
            dst += bytesPerRow;
        }
    }
    return out;
}

QByteArray feedAndCut(bool cut)
{
    QByteArray out = bytes({ESC, 'd', char(feedLines)});
    if (cut)
        out.append(bytes({GS, 'V', char(66), 0}));
    return out;
}

QByteArray drawerKick()
{
    return bytes({ESC, 'p', 0, char(25), char(250)});
}

QByteArray statusQuery()
{
    return bytes({DLE, EOT, 1, DLE, EOT, 2, DLE, EOT, 4});
}

QString statusProblem(quint8 printer, quint8 offline, quint8 paper)
{
    // Cover first: changing the roll opens it, and then the sensor sees no paper either.
    if (offline & 0x04)
        return QStringLiteral("Deckel offen");
    if ((paper & 0x60) || (offline & 0x20))
        return QStringLiteral("Papier leer");
    if (offline & 0x40)
        return QStringLiteral("Störung im Drucker (Messer oder Druckkopf)");
    if (printer & 0x08)
        return QStringLiteral("nicht bereit (offline)");
    return {};
}

} // namespace escpos

// ---------------------------------------------------------------------------

struct EscPosOutput::Private
{
    EscPosOptions options;
    QByteArray *sink = nullptr;
    PrinterLink link;
    QString name; // "Bondrucker <target>" for messages
    int pagesSent = 0;
    QStringList written;

    // problem: the short reason when the printer (not the job) is at fault.
    QString problem;
    bool quiet = false; // probes ask every few seconds; the log hears of state changes only

    bool fail(QString *error, const QString &reason, const QString &printerProblem = {})
    {
        link.abort();
        problem = printerProblem;
        const QString message = QString(name + u": " + reason);
        if (!quiet)
            qCWarning(lcEscPos).noquote() << message;
        if (error)
            *error = message;
        return false;
    }

    bool send(const QByteArray &bytes, QString *error)
    {
        if (sink) {
            sink->append(bytes);
            return true;
        }
        if (!link.isOpen())
            return fail(error, QStringLiteral("keine Verbindung"), lostConnection());
        return link.write(bytes, options.timeoutMs) || fail(error, link.why(), lostConnection());
    }

    static QString lostConnection() { return QStringLiteral("Verbindung abgebrochen"); }

    bool connect(QString *error)
    {
        const QString &target = options.target;
        if (target.startsWith(u'/')) {
            if (!link.openDevice(target))
                return fail(error,
                            QStringLiteral("das Gerät lässt sich nicht öffnen: %1").arg(link.why()),
                            link.error() == ENOENT  ? QStringLiteral("Drucker fehlt")
                            : link.error() == EBUSY ? QStringLiteral("Drucker belegt")
                                                    : QStringLiteral("Drucker nicht bereit"));
            return true;
        }
        QString host;
        quint16 port = 0;
        if (!PrinterSettings::splitHostPort(target, PrinterSettings::defaultEscPosPort, &host,
                                            &port))
            return fail(error,
                        QStringLiteral("\"%1\" ist weder Rechner:Port noch ein Gerät").arg(target));
        if (!link.connectTcp(host, port, options.timeoutMs))
            return fail(error, QStringLiteral("nicht erreichbar: %1").arg(link.why()),
                        QStringLiteral("Drucker aus"));
        return !options.askStatus || checkStatus(error);
    }

    bool checkStatus(QString *error)
    {
        const QString silent = QStringLiteral("Drucker antwortet nicht");
        if (!link.write(escpos::statusQuery(), options.timeoutMs))
            return fail(error, link.why(), silent);
        char reply[3] = {};
        if (!link.read(reply, sizeof reply, options.timeoutMs))
            return fail(error,
                        QStringLiteral("antwortet nicht auf die Statusabfrage: %1").arg(link.why()),
                        silent);
        // Every status byte has bits 1 and 4 set and bits 0 and 7 clear;
        // anything else is not a printer of this kind speaking.
        for (const char c : reply)
            if ((quint8(c) & 0x93) != 0x12)
                return fail(
                    error,
                    QStringLiteral("unverständliche Statusantwort %1")
                        .arg(QString::fromLatin1(QByteArray(reply, sizeof reply).toHex(' '))),
                    QStringLiteral("Drucker nicht bereit"));
        const QString why =
            escpos::statusProblem(quint8(reply[0]), quint8(reply[1]), quint8(reply[2]));
        return why.isEmpty() || fail(error, why, shortProblem(why));
    }

    // "Störung im Drucker (Messer oder Druckkopf)" is too long for a list.
    static QString shortProblem(const QString &statusText)
    {
        if (statusText.startsWith(u"Deckel") || statusText.startsWith(u"Papier"))
            return statusText;
        return statusText.startsWith(u"Störung") ? QStringLiteral("Störung im Drucker")
                                                 : QStringLiteral("Drucker nicht bereit");
    }
};

// The pages stay in colour: the raster is thresholded straight from them,
// which saves a 1-bit copy of every page.
EscPosOutput::EscPosOutput(EscPosOptions options)
    : ImageOutput(options.dpi, false), d(std::make_unique<Private>())
{
    d->options = std::move(options);
    d->name = QStringLiteral("Bondrucker %1").arg(d->options.target);
}

EscPosOutput::EscPosOutput(QByteArray *sink, EscPosOptions options)
    : EscPosOutput(std::move(options))
{
    d->sink = sink;
}

EscPosOutput::~EscPosOutput() = default;

int EscPosOutput::widthDots() const
{
    return std::max(1, int(std::lround(d->options.printWidthMm * dpi() / 25.4)));
}

bool EscPosOutput::open(QString *error)
{
    d->written.clear();
    d->pagesSent = 0;
    d->problem.clear();
    clearPrinterUnavailable();
    if (!d->sink && !d->connect(error))
        return printerFailed();
    if (!ImageOutput::open(error)) {
        d->link.abort();
        return false;
    }
    return d->send(escpos::initialize(), error) || printerFailed();
}

bool EscPosOutput::endPage(QString *error)
{
    if (!ImageOutput::endPage(error))
        return false;
    // Sent page by page: the printer starts while the next page is drawn.
    QByteArray bytes = escpos::raster(pages().back(), widthDots());
    bytes.append(escpos::feedAndCut(d->options.cut));
    if (!d->send(bytes, error))
        return printerFailed();
    ++d->pagesSent;
    return true;
}

bool EscPosOutput::close(QString *error)
{
    if (!ImageOutput::close(error))
        return false;
    // The drawer opens for a receipt that printed, not for a failed one.
    if (d->options.drawer && d->pagesSent > 0 && !d->send(escpos::drawerKick(), error))
        return printerFailed();
    if (d->sink)
        return true;
    if (!d->link.isOpen()) {
        d->fail(error, QStringLiteral("keine Verbindung"), Private::lostConnection());
        return printerFailed();
    }
    if (!d->link.finish(d->options.timeoutMs)) {
        d->fail(error, d->link.why(), QStringLiteral("Drucker antwortet nicht"));
        return printerFailed();
    }
    d->link.close();
    d->written = {QString(u"escpos:" + d->options.target)};
    return true;
}

bool EscPosOutput::printerFailed()
{
    if (!d->problem.isEmpty())
        markPrinterUnavailable(d->problem);
    return false;
}

PrinterProbe EscPosOutput::probe(const EscPosOptions &options)
{
    Private p;
    p.quiet = true;
    p.options = options;
    p.name = QStringLiteral("Bondrucker %1").arg(options.target);
    QString why;
    PrinterProbe r;
    // A device file cannot answer: that it opens is all there is to know.
    r.ready = p.connect(&why);
    p.link.close();
    if (!r.ready) {
        r.problem = p.problem.isEmpty() ? QStringLiteral("Drucker nicht bereit") : p.problem;
        r.detail = why;
    }
    return r;
}

QStringList EscPosOutput::writtenFiles() const
{
    return d->written;
}

} // namespace orvan
