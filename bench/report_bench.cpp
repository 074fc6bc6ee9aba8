// The report engine on the documents a shop prints most: a 40-line receipt on
// an 80 mm roll and a 3-page A4 invoice, to PDF in memory and to a 1-bit PNG
// page at 203 dpi. The floor is the same 40 lines drawn straight onto a
// QPdfWriter with QPainter, without layout, expressions or pagination; the
// engine should stay within 1.5 times of it. Since the engine writes its PDFs
// itself it is far below: Qt's writer spends most of its time embedding fonts.

#include "output.h"
#include "receipt_bench.h"
#include "report_job.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QTemporaryDir>

#include "best_of.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <functional>

using namespace orvan;
using namespace orvan::bench;

namespace {

// Uses the same variable and field names as the receipt, so printReceipt can drive it unchanged.
// The Preis and Betrag cells both show {Betrag}, and the page header uses the Page() and
// PageCount() expressions.
const QByteArray invoiceLayout = R"(<layout version="1" kind="list">
  <paper size="A4" margin-left="20" margin-top="15" margin-right="15" margin-bottom="15"/>
  <report-header>
    <text y="8" width="90" size="14" bold="true">{Firma.Name}</text>
    <text y="16" width="90">{Firma.Strasse}&#10;{Firma.Ort}</text>
  </report-header>
  <page-header><text width="175" align="right">Rechnung {Nr} – Seite {Page()} von {PageCount()}</text></page-header>
  <table>
    <column width="15" align="right"/><column width="*"/><column width="25" align="right"/><column width="25" align="right"/>
    <header-row><cell bold="true">Menge</cell><cell bold="true">Artikel</cell><cell bold="true">Preis</cell><cell bold="true">Betrag</cell></header-row>
    <record-row><cell>{Menge}</cell><cell>{Artikel}</cell><cell>{Betrag}</cell><cell>{Betrag}</cell></record-row>
    <footer-row><cell/><cell bold="true">Summe</cell><cell/><cell bold="true">{Summe}</cell></footer-row>
  </table>
  <page-footer><line x2="175" y2="0"/><text y="1" width="175" size="8">{Firma.Name} · USt-IdNr. DE123456789</text></page-footer>
</layout>)";

// Writes both layouts into one temporary folder before the benchmarks run. The benchmarks reach
// the paths through the global fixture pointer.
class Fixture
{
public:
    Fixture()
    {
        receipt = dir.filePath(QStringLiteral("bon.lst"));
        invoice = dir.filePath(QStringLiteral("rechnung.lst"));
        QFile r(receipt), i(invoice);
        r.open(QIODevice::WriteOnly);
        r.write(receiptLayout);
        i.open(QIODevice::WriteOnly);
        i.write(invoiceLayout);
    }
    QTemporaryDir dir;
    QString receipt;
    QString invoice;
};

// Points at the Fixture on main's stack from before the first benchmark until main returns; it is
// null before that.
Fixture *fixture = nullptr;

// The floor: the same receipt (heading, 40 lines, sum, greeting) set by hand
// with fixed positions, as a developer without a report engine would do it.
void directReceipt(QByteArray &pdf)
{
    // The PDF grows in the caller's byte array through this buffer.
    QBuffer buffer(&pdf);
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter writer(&buffer);
    // At 1200 dpi one millimetre is 1200 / 25.4 ≈ 47.24 device units, the dpmm factor below.
    writer.setResolution(1200);
    // An 80 × 200 mm page. ExactMatch keeps Qt from snapping it to a standard size.
    writer.setPageSize(QPageSize(QSizeF(80, 200), QPageSize::Millimeter, QString(), QPageSize::ExactMatch));
    writer.setPageMargins(QMarginsF(0, 0, 0, 0));
    QPainter painter(&writer);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPointSizeF(9);
    QFont title = font;
    title.setPointSizeF(12);
    title.setBold(true);
    QFont bold = font;
    bold.setBold(true);
    const double dpmm = 1200 / 25.4;
    // 4 mm on the left plus 72 mm of width leaves 4 mm on the right of the 80 mm page.
    const double left = 4 * dpmm;
    const double width = 72 * dpmm;
    const double lineHeight = 4 * dpmm;
    painter.setFont(title);
    painter.drawText(QRectF(left, 3 * dpmm, width, 6 * dpmm), Qt::AlignHCenter,
                     QStringLiteral("Gasthaus Zur Linde"));
    painter.setFont(font);
    painter.drawText(QRectF(left, 9 * dpmm, width, lineHeight), Qt::AlignHCenter,
                     QStringLiteral("Hauptstraße 1, 12345 Musterstadt"));
    painter.drawText(QRectF(left, 14 * dpmm, width / 2, lineHeight), Qt::AlignLeft,
                     QStringLiteral("Tisch 12"));
    painter.drawText(QRectF(left + width / 2, 14 * dpmm, width / 2, lineHeight), Qt::AlignRight,
                     QStringLiteral("12.12.2026 18:42"));
    painter.drawLine(QPointF(left, 19 * dpmm), QPointF(left + width, 19 * dpmm));
    // The lines start at 20 mm and are 4 mm apart. After 40 of them y is 20 + 160 = 180 mm, the
    // greeting sits at 186 mm, and its box ends at 190 mm, inside the 200 mm page.
    double y = 20 * dpmm;
    for (const ReceiptLine &l : receiptLines(40)) {
        // The column offsets 8, 46 and 18 mm repeat the layout's column widths, which add up to
        // 72.
        painter.drawText(QRectF(left, y, 8 * dpmm, lineHeight), Qt::AlignRight, l.menge);
        painter.drawText(QRectF(left + 8 * dpmm, y, 46 * dpmm, lineHeight), Qt::AlignLeft, l.artikel);
        painter.drawText(QRectF(left + 54 * dpmm, y, 18 * dpmm, lineHeight), Qt::AlignRight, l.betrag);
        y += lineHeight;
    }
    painter.setFont(bold);
    painter.drawText(QRectF(left + 8 * dpmm, y, 46 * dpmm, lineHeight), Qt::AlignLeft,
                     QStringLiteral("Summe"));
    painter.drawText(QRectF(left + 54 * dpmm, y, 18 * dpmm, lineHeight), Qt::AlignRight,
                     QStringLiteral("412,00"));
    painter.setFont(font);
    painter.drawText(QRectF(left, y + 6 * dpmm, width, lineHeight), Qt::AlignHCenter,
                     QStringLiteral("Vielen Dank für Ihren Besuch!"));
    // Ends the painter so the writer finishes the PDF into the buffer before the function returns.
    painter.end();
}

void BM_Floor_DirectQPdfWriter(benchmark::State &state)
{
    for (auto _ : state) {
        QByteArray pdf;
        directReceipt(pdf);
        // Keeps the compiler from dropping the PDF as unused.
        benchmark::DoNotOptimize(pdf.data());
    }
}

void BM_Receipt40_Pdf(benchmark::State &state)
{
    for (auto _ : state) {
        QByteArray pdf;
        // Each iteration starts from an empty array that the PdfOutput writes into.
        printReceipt(fixture->receipt, 40, [&] { return std::make_unique<PdfOutput>(&pdf); });
        benchmark::DoNotOptimize(pdf.data());
    }
}

void BM_Receipt40_Png203Mono(benchmark::State &state)
{
    for (auto _ : state)
        printReceipt(fixture->receipt, 40, [] { return std::make_unique<ImageOutput>(203, true); });
}

void BM_Invoice3Pages_Pdf(benchmark::State &state)
{
    for (auto _ : state) {
        QByteArray pdf;
        // 130 lines through the invoice layout; printReceipt retries a line each time printFields
        // asks for a repeat.
        printReceipt(fixture->invoice, 130, [&] { return std::make_unique<PdfOutput>(&pdf); });
        benchmark::DoNotOptimize(pdf.data());
    }
}

void BM_Invoice3Pages_Png203(benchmark::State &state)
{
    for (auto _ : state)
        printReceipt(fixture->invoice, 130, [] { return std::make_unique<ImageOutput>(203, false); });
}

BENCHMARK(BM_Floor_DirectQPdfWriter)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Receipt40_Pdf)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Receipt40_Png203Mono)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Invoice3Pages_Pdf)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Invoice3Pages_Png203)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    // The offscreen platform lets QGuiApplication start without a display; a value the user
    // already set is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // QPdfWriter, QPainter and fonts need a QGuiApplication to exist.
    QGuiApplication app(argc, argv);
    Fixture f;
    fixture = &f;
    // Takes the benchmark library's own flags out of argc and argv.
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    // The ratio the target is stated in, best of three rounds each.
    const double floor = orvan::bench::bestMilliseconds(
        [] {
            QByteArray pdf;
            directReceipt(pdf);
        },
        50);
    const double engine = orvan::bench::bestMilliseconds(
        [] {
            QByteArray pdf;
            printReceipt(fixture->receipt, 40, [&] { return std::make_unique<PdfOutput>(&pdf); });
        },
        50);
    // The ratio is engine time over floor time; for example, 3.00 ms against 2.50 ms prints 1.20.
    std::printf("\n40-line receipt to PDF: engine %.2f ms, direct QPdfWriter %.2f ms, ratio %.2f "
                "(target at most 1.5)\n",
                engine, floor, engine / floor);
    // The target is only printed; the exit status is 0 whether or not it is met.
    return 0;
}
