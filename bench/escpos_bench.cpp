// Receipt printers: the 40-line receipt of report_bench.cpp as ESC/POS
// raster bytes (layout, 1-bit page at 203 dpi, GS v 0 strips), into memory
// and to a printer on the loopback interface (connect, status request,
// transfer). Target: under 3 ms a receipt.
//
// Beside it the alternative a developer would reach for: the same receipt as
// an HTML page printed to PDF by headless Chromium, against our own PDF.
// Target: ours at least 50 times faster. Without a working `chromium` (Debian
// package chromium) that row is left out.

#include "output_escpos.h"
#include "receipt_bench.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "best_of.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace orvan;

namespace {

// Points at the ReceiptFile owned by main; it is set before any benchmark runs, and every receipt
// helper reads its path.
bench::ReceiptFile *receipt = nullptr;

EscPosOptions receiptPrinter()
{
    EscPosOptions o;
    o.dpi = 203;
    o.printWidthMm = 72;
    o.cut = true;
    return o;
}

// A receipt printer on 127.0.0.1 that answers every status request with
// "ready" and takes whatever comes, one connection after another.
class LoopbackSink
{
public:
    LoopbackSink()
    {
        // Binding a zeroed sockaddr (port 0) on loopback lets the kernel pick a free port, which
        // getsockname then reads back into a.
        m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        if (::bind(m_listen, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
            ::listen(m_listen, 8) != 0 ||
            ::getsockname(m_listen, reinterpret_cast<sockaddr *>(&a), &length) != 0) {
            std::perror("loopback sink");
            // Any failure to listen aborts, so the benchmarks never run against a sink that isn't
            // there.
            std::abort();
        }
        m_port = ntohs(a.sin_port);
        // The thread starts last, once m_listen and m_port are valid, because serve() uses the
        // socket immediately.
        m_thread = std::thread([this] { serve(); });
    }
    ~LoopbackSink()
    {
        // serve() notices the flag within one 20 ms poll slice, so join() returns shortly after it
        // is set.
        m_stop = true;
        m_thread.join();
        ::close(m_listen);
    }
    quint16 port() const { return m_port; }

private:
    // Polls in 20 ms slices instead of blocking, so both the accept loop and the per-connection
    // loop can see m_stop. It returns false only once stopping.
    bool readable(int fd)
    {
        while (!m_stop) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 20) > 0)
                return true;
        }
        return false;
    }

    void serve()
    {
        char buffer[1 << 16];
        // Connections are served one at a time: the next accept happens only after the current
        // client closes or sends nothing more. Others wait in the backlog of 8.
        while (readable(m_listen)) {
            const int c = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0)
                continue;
            // Reset for each connection. After the first non-status chunk, later chunks are
            // swallowed even if they begin with 0x10, since raster data may contain that byte.
            bool started = false;
            while (readable(c)) {
                const ssize_t n = ::recv(c, buffer, sizeof buffer, 0);
                if (n <= 0)
                    break;
                // The status requests (DLE EOT n) arrive alone, before ESC @.
                if (!started && buffer[0] == 0x10) {
                    // Sends one reply byte for every three bytes received. For example, two
                    // requests arriving together (n = 6) get 2 bytes, and a 1- or 2-byte chunk
                    // gets none.
                    const char ready[3] = {0x12, 0x12, 0x12};
                    ::send(c, ready, size_t(n / 3), MSG_NOSIGNAL);
                } else {
                    started = true;
                }
            }
            ::close(c);
        }
    }

    int m_listen = -1;
    quint16 m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// Set in main, like receipt, before the loopback benchmark or summary uses its port.
LoopbackSink *sink = nullptr;

QByteArray escposReceipt()
{
    QByteArray bytes;
    // Renders the 40-line receipt with an output that appends the ESC/POS stream to bytes instead
    // of sending it anywhere.
    bench::printReceipt(receipt->path, 40,
                        [&] { return std::make_unique<EscPosOutput>(&bytes, receiptPrinter()); });
    return bytes;
}

void loopbackReceipt()
{
    EscPosOptions o = receiptPrinter();
    // The target makes the output open a TCP connection to the sink for every receipt, so connect,
    // status exchange and transfer are all timed.
    o.target = QStringLiteral("127.0.0.1:%1").arg(sink->port());
    bench::printReceipt(receipt->path, 40, [&] { return std::make_unique<EscPosOutput>(o); });
}

QByteArray pdfReceipt()
{
    QByteArray pdf;
    bench::printReceipt(receipt->path, 40, [&] { return std::make_unique<PdfOutput>(&pdf); });
    return pdf;
}

// The receipt's page as the engine paints it, kept for the encoder alone.
class KeptPage : public ImageOutput
{
public:
    explicit KeptPage(QImage *out) : ImageOutput(203, false), m_out(out) {}
    bool close(QString *error) override
    {
        // The base close runs first so the page list is complete before the first page is copied
        // out. If there are no pages, *m_out keeps its previous value.
        const bool ok = ImageOutput::close(error);
        if (!pages().empty())
            *m_out = pages().front();
        return ok;
    }

private:
    QImage *m_out;
};

void BM_Receipt40_RasterEncodingOnly(benchmark::State &state)
{
    QImage page;
    // Layout and painting happen once, outside the timed loop, so each iteration measures only the
    // conversion of the finished page.
    bench::printReceipt(receipt->path, 40, [&] { return std::make_unique<KeptPage>(&page); });
    for (auto _ : state) {
        const QByteArray bytes = escpos::raster(page, 576);
        benchmark::DoNotOptimize(bytes.data());
    }
}

void BM_Receipt40_EscPos_Memory(benchmark::State &state)
{
    qsizetype size = 0;
    for (auto _ : state) {
        const QByteArray bytes = escposReceipt();
        size = bytes.size();
        benchmark::DoNotOptimize(bytes.data());
    }
    // Reports the byte size of the last receipt produced; every iteration builds the same receipt.
    state.counters["bytes"] = double(size);
}

void BM_Receipt40_EscPos_LoopbackPrinter(benchmark::State &state)
{
    for (auto _ : state)
        loopbackReceipt();
}

void BM_Receipt40_Pdf(benchmark::State &state)
{
    for (auto _ : state) {
        const QByteArray pdf = pdfReceipt();
        benchmark::DoNotOptimize(pdf.data());
    }
}

// Registered with millisecond units so the rows read like the summary table printed after them.
BENCHMARK(BM_Receipt40_RasterEncodingOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Receipt40_EscPos_Memory)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Receipt40_EscPos_LoopbackPrinter)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Receipt40_Pdf)->Unit(benchmark::kMillisecond);

// The same receipt as a web page: 80 mm roll, 72 mm printed in the middle,
// the same fonts, columns and lines.
QByteArray receiptHtml()
{
    QByteArray rows;
    // Each receipt line becomes one table row; menge, artikel and betrag fill %1, %2 and %3 in
    // that order.
    for (const bench::ReceiptLine &l : bench::receiptLines(40))
        rows += QStringLiteral("<tr><td class=n>%1</td><td>%2</td><td class=n>%3</td></tr>\n")
                    .arg(l.menge, l.artikel, l.betrag)
                    .toUtf8();
    return R"(<!DOCTYPE html>
<html lang="de"><head><meta charset="utf-8"><title>Bon</title><style>
@page { size: 80mm 200mm; margin: 0 }
body { margin: 3mm 4mm 5mm 4mm; width: 72mm; font: 9pt "DejaVu Sans", sans-serif }
h1 { font-size: 12pt; text-align: center; margin: 0 0 1mm 0 }
p { margin: 0; text-align: center }
.kopf { display: flex; justify-content: space-between; border-bottom: 0.2mm solid #000; padding: 1mm 0 }
table { width: 100%; border-collapse: collapse }
td { padding: 0; vertical-align: top }
td.n { text-align: right; white-space: nowrap }
col.m { width: 8mm } col.b { width: 18mm }
tr.summe td { font-weight: bold }
</style></head><body>
<h1>Gasthaus Zur Linde</h1>
<p>Hauptstraße 1, 12345 Musterstadt</p>
<div class=kopf><span>Tisch 12</span><span>12.12.2026 18:42</span></div>
<table><col class=m><col><col class=b>
)" + rows +
           R"(<tr class=summe><td></td><td>Summe</td><td class=n>412,00</td></tr>
</table>
<p style="margin-top: 2mm">Vielen Dank für Ihren Besuch!</p>
</body></html>
)";
}

// One print of the page through headless Chromium; nullopt with the reason
// printed when it cannot run.
std::optional<double> chromiumMilliseconds()
{
    const QString chromium = QStandardPaths::findExecutable(QStringLiteral("chromium"));
    if (chromium.isEmpty()) {
        std::printf("headless Chromium: not installed (Debian package chromium), row skipped\n");
        return std::nullopt;
    }
    // The directory and everything in it (page, PDF, Chromium profile) is removed when dir goes
    // out of scope.
    QTemporaryDir dir;
    const QString page = dir.filePath(QStringLiteral("bon.html"));
    const QString pdf = dir.filePath(QStringLiteral("bon.pdf"));
    QFile f(page);
    if (!f.open(QIODevice::WriteOnly) || f.write(receiptHtml()) < 0)
        return std::nullopt;
    f.close();
    // The sentinel is replaced by the first successful round, since every round that reaches
    // std::min has succeeded.
    double best = 1e12;
    // Three runs, keeping the fastest. A failure in any round drops the whole row instead of
    // reporting a partial best.
    for (int round = 0; round < 3; ++round) {
        // Deleting the previous PDF keeps a file from an earlier round from passing the size check
        // below.
        QFile::remove(pdf);
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        QElapsedTimer timer;
        timer.start();
        p.start(chromium,
                {QStringLiteral("--headless"), QStringLiteral("--disable-gpu"),
                 QStringLiteral("--no-sandbox"), QStringLiteral("--no-pdf-header-footer"),
                 QStringLiteral("--user-data-dir=") + dir.filePath(QStringLiteral("profile")),
                 QStringLiteral("--print-to-pdf=") + pdf, page});
        // Allows up to two minutes. The measured time includes process start-up and shutdown, not
        // only the printing.
        const bool finished = p.waitForFinished(120000);
        const double ms = double(timer.nsecsElapsed()) / 1e6;
        if (!finished || p.exitCode() != 0 || QFileInfo(pdf).size() == 0) {
            if (!finished)
                p.kill();
            std::printf("headless Chromium: failed (%s), row skipped\n",
                        qPrintable(QString::fromLocal8Bit(p.readAll()).trimmed().right(300)));
            return std::nullopt;
        }
        best = std::min(best, ms);
    }
    return best;
}

} // namespace

int main(int argc, char **argv)
{
    // Uses the offscreen platform unless the caller picked one, so the benchmark runs without a
    // display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    bench::ReceiptFile file;
    receipt = &file;
    // Lives until main returns; its destructor stops the serving thread after every measurement is
    // done.
    LoopbackSink loopback;
    sink = &loopback;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    // After the Google Benchmark rows, the three paths are timed again with bestMilliseconds to
    // fill the summary table.
    const double escpos = orvan::bench::bestMilliseconds([] { escposReceipt(); }, 50);
    const double network = orvan::bench::bestMilliseconds(loopbackReceipt, 50);
    const double ours = orvan::bench::bestMilliseconds([] { pdfReceipt(); }, 50);
    std::printf("\n40-line receipt                      ms\n");
    std::printf("ESC/POS bytes (memory)          %8.2f   target under 3 ms: %s\n", escpos,
                escpos < 3 ? "met" : "MISSED");
    std::printf("ESC/POS to loopback printer     %8.2f\n", network);
    std::printf("PDF, our engine                 %8.2f\n", ours);
    if (const std::optional<double> chromium = chromiumMilliseconds()) {
        // The speed ratio is Chromium's best time divided by ours. For example, 600 ms against 8
        // ms gives 75, which meets the target of at least 50.
        std::printf("HTML to PDF, headless Chromium  %8.1f   ours %.0f times faster (target at "
                    "least 50): %s\n",
                    *chromium, *chromium / ours, *chromium / ours >= 50 ? "met" : "MISSED");
    }
    // Returns success even when a target is missed; the verdict appears only in the printed table.
    return 0;
}
