// Printers that fail on a Friday night: switched off, out of paper, a
// connection that drops half-way. The server keeps their jobs, prints the
// other printers' jobs meanwhile, and prints every kept job exactly once when
// its printer is back, in order, even across a kill -9.

#include "bonomat_process_support.h"

#include <QElapsedTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>

namespace orvan::testing {
namespace {

// A receipt printer on 127.0.0.1 whose state the test turns: it answers the
// status request (DLE EOT 1, 2, 4) with paper or without, keeps each job that
// reached it whole, and may hang up after a few bytes of a job, as a printer
// does that is switched off in the middle of a receipt.
class FakeReceiptPrinter
{
public:
    enum class Mode { Ready, PaperOut, DropMidJob };

    // port 0: any free port.
    explicit FakeReceiptPrinter(quint16 port = 0)
    {
        m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        ::setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        // A printer's small buffer: a printer that stops reading holds up the
        // sender at once, instead of loopback taking the whole receipt.
        const int buffer = 4096;
        ::setsockopt(m_listen, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        socklen_t length = sizeof a;
        if (::bind(m_listen, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
            ::listen(m_listen, 8) != 0 ||
            ::getsockname(m_listen, reinterpret_cast<sockaddr *>(&a), &length) != 0) {
            ADD_FAILURE() << "fake printer: " << std::strerror(errno);
            return;
        }
        m_port = ntohs(a.sin_port);
        m_thread = std::thread([this] { serve(); });
    }
    ~FakeReceiptPrinter()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        if (m_listen >= 0)
            ::close(m_listen);
    }

    quint16 port() const { return m_port; }
    void setMode(Mode mode) { m_mode = mode; }
    // The next job stops being read after that many bytes for that long, as
    // a printer does whose paper jams and is freed again.
    void stallOnce(qsizetype bytes, std::chrono::milliseconds pause)
    {
        m_stallPause = pause;
        m_stallAfter = bytes;
    }
    // Jobs that arrived whole (ESC @ ... and a cut).
    int jobs()
    {
        std::lock_guard lock(m_mutex);
        return m_jobs;
    }
    // Connections of any kind: prints, retries and status questions.
    int connections()
    {
        std::lock_guard lock(m_mutex);
        return m_connections;
    }

private:
    void serve()
    {
        while (!m_stop) {
            pollfd p{m_listen, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0)
                continue;
            const int c = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0)
                continue;
            {
                std::lock_guard lock(m_mutex);
                ++m_connections;
            }
            talk(c);
        }
    }

    void talk(int c)
    {
        QByteArray data;
        bool job = false;
        char buffer[65536];
        for (;;) {
            pollfd p{c, POLLIN, 0};
            if (m_stop || ::poll(&p, 1, 2000) <= 0)
                break;
            const ssize_t n = ::recv(c, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            data.append(buffer, n);
            while (!job && data.size() >= 3 && data[0] == 0x10 && data[1] == 0x04) {
                const bool paper = m_mode != Mode::PaperOut;
                const char reply = data[2] == 4 && !paper ? char(0x72) : char(0x12);
                ::send(c, &reply, 1, MSG_NOSIGNAL);
                data.remove(0, 3);
            }
            if (!data.isEmpty() && data[0] == 0x1B)
                job = true;
            if (job && m_stallAfter > 0 && data.size() >= m_stallAfter) {
                m_stallAfter = 0;
                QElapsedTimer stalled;
                stalled.start();
                while (!m_stop && stalled.elapsed() < m_stallPause.count())
                    ::poll(nullptr, 0, 50);
            }
            if (job && m_mode == Mode::DropMidJob && data.size() > 64)
                break; // switched off: the rest of the receipt never prints
        }
        // GS V: the cut after the last page.
        if (job && m_mode != Mode::DropMidJob && data.contains(QByteArray("\x1d\x56", 2))) {
            std::lock_guard lock(m_mutex);
            ++m_jobs;
        }
        ::close(c);
    }

    int m_listen = -1;
    quint16 m_port = 0;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<Mode> m_mode{Mode::Ready};
    std::atomic<qsizetype> m_stallAfter{0};
    std::chrono::milliseconds m_stallPause{0};
    std::mutex m_mutex;
    int m_jobs = 0;
    int m_connections = 0;
};

class PrinterFaults : public BonomatProcessTest
{
protected:
    QString escposFile(quint16 port)
    {
        const QString file = path(QStringLiteral("kueche-%1.xml").arg(port));
        EXPECT_TRUE(writeFile(file, QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                                   "<printer version=\"1\" output=\"escpos\" "
                                                   "target=\"127.0.0.1:%1\" timeout=\"1\"/>\n")
                                        .arg(port)
                                        .toUtf8()));
        return file;
    }
    qint32 queueFor(const QString &printer)
    {
        return queue({QStringLiteral("--printer"), printer});
    }

    // "Auftrag N gedruckt" lines in the order they came.
    QList<qint32> printedOrder(Server &server)
    {
        QList<qint32> order;
        static const QRegularExpression re(QStringLiteral("^Auftrag (\\d+) gedruckt"),
                                           QRegularExpression::MultilineOption);
        for (auto it = re.globalMatch(server.log()); it.hasNext();)
            order << it.next().captured(1).toInt();
        return order;
    }
};

TEST_F(PrinterFaults, PaperOutKeepsTheJobsAndOtherPrintersGoOn)
{
    prepare();
    FakeReceiptPrinter kitchen;
    kitchen.setMode(FakeReceiptPrinter::Mode::PaperOut);
    const QString kitchenFile = escposFile(kitchen.port());
    const qint32 k1 = queueFor(kitchenFile);
    const qint32 p1 = queue();
    const qint32 k2 = queueFor(kitchenFile);
    const qint32 p2 = queue();

    auto server = serve();
    // The bar's receipts print while the kitchen printer has no paper.
    ASSERT_TRUE(server->waitFor(QStringLiteral("^Auftrag %1 gedruckt").arg(p2)))
        << server->log().toStdString();
    ASSERT_TRUE(server->waitFor(QStringLiteral("^Auftrag %1 gedruckt").arg(p1)));
    EXPECT_EQ(pdfs().size(), 2);
    EXPECT_EQ(rows(), 2) << "the kitchen's tickets stay in the table";
    EXPECT_EQ(server->count(QStringLiteral("nicht bereit \\(Papier leer\\)")), 1)
        << server->log().toStdString();
    EXPECT_EQ(server->count(QStringLiteral("nicht gedruckt")), 0);
    EXPECT_EQ(kitchen.jobs(), 0);
    // Tries while the paper is out add nothing to the log: the server asks
    // every 2 s and tries again after 3 s, then 6 s.
    const int paperLines = server->count(QStringLiteral("Papier leer"));
    ASSERT_TRUE(waitUntil([&] { return kitchen.connections() >= 7; }, 60000));

    // An admin without a screen sees the same.
    const RunResult status = orvan({QStringLiteral("station"), QStringLiteral("status"),
                                    QStringLiteral("--database"), location()});
    ASSERT_EQ(status.exitCode, 0) << status.err.toStdString();
    const QString shown = QString::fromUtf8(status.out);
    EXPECT_TRUE(shown.contains(u"Aufträge in der Tabelle: 2")) << shown.toStdString();
    EXPECT_TRUE(shown.contains(QRegularExpression(
        QStringLiteral("Bondrucker 127\\.0\\.0\\.1:%1 +2  Papier leer seit \\d\\d\\.")
            .arg(kitchen.port()))))
        << shown.toStdString();

    // Paper in: both tickets come out, once each, the older first.
    kitchen.setMode(FakeReceiptPrinter::Mode::Ready);
    ASSERT_TRUE(server->waitFor(QStringLiteral("^Auftrag %1 gedruckt").arg(k2)))
        << server->log().toStdString();
    EXPECT_TRUE(server->waitFor(QStringLiteral("wieder bereit")));
    const QList<qint32> order = printedOrder(*server);
    EXPECT_LT(order.indexOf(k1), order.indexOf(k2));
    EXPECT_EQ(order.count(k1), 1);
    EXPECT_EQ(kitchen.jobs(), 2);
    EXPECT_EQ(rows(), 0);
    EXPECT_EQ(server->count(QStringLiteral("nicht bereit")), 1) << "one line per outage";
    EXPECT_EQ(server->count(QStringLiteral("Papier leer")), paperLines)
        << server->log().toStdString();
    EXPECT_EQ(server->count(QStringLiteral("^Auftrag %1 wird gedruckt").arg(k1)), 1)
        << "no line per try";
    // The second ticket met its printer down already: it only waited.
    EXPECT_EQ(server->count(QStringLiteral("^Auftrag %1 wird gedruckt").arg(k2)), 0)
        << server->log().toStdString();
}

TEST_F(PrinterFaults, APrintCutOffHalfWayPrintsAgainInFull)
{
    prepare();
    FakeReceiptPrinter kitchen;
    kitchen.setMode(FakeReceiptPrinter::Mode::DropMidJob);
    const qint32 job = queueFor(escposFile(kitchen.port()));
    auto server = serve();
    ASSERT_TRUE(server->waitFor(QStringLiteral("nicht bereit \\("))) << server->log().toStdString();
    EXPECT_EQ(rows(), 1);
    kitchen.setMode(FakeReceiptPrinter::Mode::Ready);
    ASSERT_TRUE(server->waitFor(QStringLiteral("^Auftrag %1 gedruckt").arg(job)))
        << server->log().toStdString();
    EXPECT_EQ(kitchen.jobs(), 1);
    EXPECT_EQ(rows(), 0);
}

TEST_F(PrinterFaults, APrinterThatStallsMidReceiptAndGoesOnPrintsItOnce)
{
    prepare();
    FakeReceiptPrinter kitchen;
    // Far longer than the printer file's time-out: the server gives the
    // connection up and tries again while the printer still holds it.
    kitchen.stallOnce(6000, std::chrono::seconds(30));
    const qint32 job = queueFor(escposFile(kitchen.port()));
    auto server = serve();
    ASSERT_TRUE(server->waitFor(QStringLiteral("nicht bereit \\("))) << server->log().toStdString();
    ASSERT_TRUE(server->waitFor(QStringLiteral("^Auftrag %1 gedruckt").arg(job), 180000))
        << server->log().toStdString();
    // One connection at a time: the given-up one was read to its end before
    // the one that printed, so what it could still deliver is counted.
    ASSERT_TRUE(waitUntil([&] { return kitchen.jobs() >= 1; }));
    EXPECT_EQ(kitchen.jobs(), 1) << "the abandoned connection delivered its receipt too";
    EXPECT_EQ(rows(), 0);
}

TEST_F(PrinterFaults, KilledWhileJobsWaitForAPrinterThatIsOffLosesNone)
{
    prepare();
    // Nobody listens on the kitchen printer's port: switched off.
    quint16 port = 0;
    {
        FakeReceiptPrinter probe;
        port = probe.port();
    }
    const QString kitchenFile = escposFile(port);
    const qint32 k1 = queueFor(kitchenFile);
    const qint32 k2 = queueFor(kitchenFile);
    {
        auto server = serve();
        ASSERT_TRUE(server->waitFor(QStringLiteral("nicht bereit \\(Drucker aus\\)")))
            << server->log().toStdString();
        server->signal(SIGKILL);
        server->finish();
    }
    EXPECT_EQ(rows(), 2);
    // The killed server's last word on its printer is no state any more.
    const RunResult status = orvan({QStringLiteral("station"), QStringLiteral("status"),
                                    QStringLiteral("--database"), location()});
    ASSERT_EQ(status.exitCode, 0) << status.err.toStdString();
    const QString shown = QString::fromUtf8(status.out);
    EXPECT_TRUE(shown.contains(u"bonomat läuft nicht")) << shown.toStdString();
    EXPECT_FALSE(shown.contains(u"Drucker aus")) << shown.toStdString();

    FakeReceiptPrinter kitchen(port);
    auto server = serve();
    ASSERT_TRUE(server->waitFor(QStringLiteral("^Auftrag %1 gedruckt").arg(k2)))
        << server->log().toStdString();
    const QList<qint32> order = printedOrder(*server);
    EXPECT_EQ(order, (QList<qint32>{k1, k2}));
    EXPECT_EQ(kitchen.jobs(), 2);
    EXPECT_EQ(rows(), 0);
}

} // namespace
} // namespace orvan::testing
