// The print driver on the documents the print server meets most:
//
// - the vocabulary of an order of 100 articles, defined in the order the
//   engine asks for it (company and header once, then the fields and the
//   carry-over sums of every record), against an engine that keeps nothing,
//   so that only the formatting of the values is measured;
// - a 40-line receipt from the station's text to PDF bytes, exactly as the
//   server prints a job: decode the text, take the company data from it,
//   print through the driver with the ready 80 mm layout. Target: under
//   10 ms per receipt.

#include "output.h"
#include "ovgastro_print.h"
#include "print_bench_order.h"

#include <QFile>
#include <QGuiApplication>

#include "best_of.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <functional>

using namespace orvan;

namespace {

const FormatSettings settings = FormatSettings::german();

// An engine without a report engine behind it: Print makes the clone of the
// document current and runs the body once, and every definition is dropped.
class DefineOnlyEngine final : public TOrvanPrintEngine
{
public:
    void During(const TPrintDaten &document, std::function<void()> body)
    {
        m_body = std::move(body);
        SetPrintDataCallback([](qint32) { return std::make_unique<TPrintData>(); });
        Print(nullptr, 1, document, 0, KindRechnung);
        m_body = nullptr;
    }

    qint64 definitions = 0;

protected:
    bool DoPrint(QWidget *, qint32, TPrintData *, qint32) override
    {
        if (m_body)
            m_body();
        return true;
    }
    int DoDefine(bool, const QString &, quint32, const QString &text) override
    {
        ++definitions;
        benchmark::DoNotOptimize(text.size());
        return 0;
    }

private:
    std::function<void()> m_body;
};

TOwnFirmendaten company()
{
    TOwnFirmendaten f;
    f.Kasse = 2;
    f.Filialnummer = 1;
    f.Filialname = QStringLiteral("Altstadt");
    f.Name = QStringLiteral("Pizzeria Da Marco");
    f.Inhaber = QStringLiteral("Marco Rossi");
    f.Strasse = QStringLiteral("Müllerstraße 12");
    f.Werbung = QStringLiteral("Jeden Dienstag: Pizza für 6,50 €");
    f.PLZ = QStringLiteral("80469");
    f.Ort = QStringLiteral("München");
    f.Telefon = QStringLiteral("089 2630 4411");
    f.Fax = QStringLiteral("089 2630 4412");
    f.Homepage = QStringLiteral("www.da-marco.example");
    f.EMail = QStringLiteral("info@da-marco.example");
    f.USTID = QStringLiteral("DE123456789");
    f.Steuernummer = QStringLiteral("143/123/45678");
    return f;
}

// ---------------------------------------------------------------------------
// Defining the vocabulary of 100 articles

const TOwnAuftragPrintDaten &order100()
{
    static const TOwnAuftragPrintDaten order = bench::makeOrder(100, true);
    return order;
}

// What a list print asks for before the start: company, the header and the
// line values of record 0, the sums.
void defineHeader(TOrvanPrintEngine &engine, const TOwnFirmendaten &firma, TPrintSummen &sums)
{
    InitPrintSums(engine, KindRechnung, 0, sums);
    DefineFirmendaten(engine, firma, settings);
    DefinePrintValues(TOrvanPrintEngine::DefineVariable, engine, KindRechnung, sums, 0, settings);
    DefinePrintValues(TOrvanPrintEngine::DefineField, engine, KindRechnung, sums, 0, settings);
    IncPrintSums(engine, KindRechnung, 0, sums);
    DefinePrintSums(engine, KindRechnung, 0, sums, settings);
}

// The record loop: the fields of every record and the carry-over after it.
void defineRecords(TOrvanPrintEngine &engine, qint32 count, TPrintSummen &sums)
{
    InitPrintSums(engine, KindRechnung, 0, sums);
    for (qint32 i = 0; i < count; ++i) {
        DefinePrintValues(TOrvanPrintEngine::DefineField, engine, KindRechnung, sums, i, settings);
        IncPrintSums(engine, KindRechnung, i, sums);
        DefinePrintSums(engine, KindRechnung, i, sums, settings);
    }
}

void defineDocument(TOrvanPrintEngine &engine, const TOwnFirmendaten &firma)
{
    TPrintSummen sums;
    defineHeader(engine, firma, sums);
    defineRecords(engine, order100().ItemCount(), sums);
}

void BM_DefineOrder100(benchmark::State &state)
{
    const TOwnFirmendaten firma = company();
    DefineOnlyEngine engine;
    engine.During(order100(), [&] {
        for (auto _ : state)
            defineDocument(engine, firma);
    });
    state.counters["definitions/doc"] =
        benchmark::Counter(double(engine.definitions) / double(state.iterations()));
}
BENCHMARK(BM_DefineOrder100)->Unit(benchmark::kMicrosecond);

void BM_DefineOrder100_HeaderOnly(benchmark::State &state)
{
    const TOwnFirmendaten firma = company();
    DefineOnlyEngine engine;
    engine.During(order100(), [&] {
        for (auto _ : state) {
            TPrintSummen sums;
            defineHeader(engine, firma, sums);
        }
    });
}
BENCHMARK(BM_DefineOrder100_HeaderOnly)->Unit(benchmark::kMicrosecond);

void BM_DefineOrder100_RecordsOnly(benchmark::State &state)
{
    DefineOnlyEngine engine;
    engine.During(order100(), [&] {
        for (auto _ : state) {
            TPrintSummen sums;
            defineRecords(engine, order100().ItemCount(), sums);
        }
    });
}
BENCHMARK(BM_DefineOrder100_RecordsOnly)->Unit(benchmark::kMicrosecond);

// ---------------------------------------------------------------------------
// A receipt from the station's text to PDF bytes

// 40 article lines, all main articles (the layout leaves option lines out),
// every fourth with an options line under it, tax names for the rates, and
// the company section that the station adds to every job.
QByteArray receiptText()
{
    TOwnAuftragPrintDaten o = bench::makeOrder(40, false);
    for (qint32 i = 0; i < o.ItemCount(); ++i) {
        TOwnAuftragArtikelPrint *line = o.GetItem(i);
        line->Stufe = 0;
        if (i % 4 != 3)
            line->OptionenText.clear();
    }
    o.MwSt.Add(1, QStringLiteral("MwSt 19 %"), true, 19);
    o.MwSt.Add(2, QStringLiteral("MwSt 7 %"), false, 7);
    QByteArray xml = o.SaveToXML(settings);
    QString why;
    if (!AddFirmendaten(xml, company(), &why)) {
        std::fprintf(stderr, "company data: %s\n", qPrintable(why));
        std::abort();
    }
    return xml;
}

QByteArray readLayout()
{
    QFile file(QStringLiteral(ORVAN_SOURCE_DIR "/layouts/rechnung-80mm.lst"));
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s\n", qPrintable(file.fileName()));
        std::abort();
    }
    return file.readAll();
}

// One driver for all receipts, as the server keeps one per database.
class ReceiptPrinter
{
public:
    ReceiptPrinter() : m_text(receiptText()), m_layout(readLayout())
    {
        m_driver.SetFormatSettings(settings);
        m_driver.SetListDataHandler([this](TOrvanPrint *, qint32) {
            auto data = std::make_unique<TPrintListData>();
            data->LayoutStream = m_layout;
            return std::unique_ptr<TPrintData>(std::move(data));
        });
        m_driver.SetEngineSetup([this](TLLPrintEngine &engine) {
            engine.setLocale(ExpressionLocale::german());
            engine.setOutputFactory(
                [this](const PrinterSettings &, int, QString *) -> std::unique_ptr<ReportOutput> {
                    if (m_toImage)
                        return std::make_unique<ImageOutput>(203, true);
                    return std::make_unique<PdfOutput>(&m_pdf);
                });
        });
        m_driver.AttachWithoutDatabase();
    }

    // Decodes the job's text as the server does; aborts on a text it refuses.
    std::unique_ptr<TTavoPrintDaten> decode()
    {
        std::unique_ptr<TTavoPrintDaten> document = CreatePrintDaten(KindRechnung);
        QString why;
        if (!document->LoadFromXML(m_text, settings, &why) ||
            !LoadFirmendaten(m_driver.Firmendaten(), m_text, &why)) {
            std::fprintf(stderr, "station text refused: %s\n", qPrintable(why));
            std::abort();
        }
        return document;
    }

    // The whole job; the PDF bytes stay in pdf() until the next print. For
    // comparison, the page may instead be set as the 1-bit image at 203 dpi
    // that a thermal printer gets.
    void print(bool toImage = false)
    {
        m_pdf.clear();
        m_toImage = toImage;
        if (!m_driver.PrintDocument(decode(), 1, KindRechnung, 1) ||
            (!toImage && m_pdf.isEmpty())) {
            std::fprintf(stderr, "receipt not printed: %s\n", qPrintable(m_driver.LastError()));
            std::abort();
        }
    }

    const QByteArray &text() const { return m_text; }
    const QByteArray &pdf() const { return m_pdf; }
    QStringList warnings() const { return m_driver.Warnings(); }

private:
    QByteArray m_text;
    QByteArray m_layout;
    QByteArray m_pdf;
    bool m_toImage = false;
    TTavoPrint m_driver;
};

ReceiptPrinter *receipts = nullptr;

void BM_Receipt40_XmlToPdf(benchmark::State &state)
{
    for (auto _ : state) {
        receipts->print();
        benchmark::DoNotOptimize(receipts->pdf().data());
    }
    state.SetBytesProcessed(state.iterations() * receipts->text().size());
}
BENCHMARK(BM_Receipt40_XmlToPdf)->Unit(benchmark::kMillisecond);

// The same job set as the 1-bit image at 203 dpi that a thermal printer
// gets, for comparison with the PDF.
void BM_Receipt40_XmlToPng203Mono(benchmark::State &state)
{
    for (auto _ : state)
        receipts->print(true);
}
BENCHMARK(BM_Receipt40_XmlToPng203Mono)->Unit(benchmark::kMillisecond);

// The decoding share of the same job: text to document and company data.
void BM_Receipt40_DecodeOnly(benchmark::State &state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(receipts->decode());
    state.SetBytesProcessed(state.iterations() * receipts->text().size());
}
BENCHMARK(BM_Receipt40_DecodeOnly)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    ReceiptPrinter printer;
    receipts = &printer;

    // A receipt that prints with warnings measures a layout that fails.
    printer.print();
    if (!printer.pdf().startsWith("%PDF") || !printer.warnings().isEmpty()) {
        std::fprintf(stderr, "receipt printed with warnings:\n%s\n",
                     qPrintable(printer.warnings().join(u'\n')));
        return 1;
    }

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    const TOwnFirmendaten firma = company();
    DefineOnlyEngine engine;
    double define = 0;
    engine.During(order100(), [&] {
        define = orvan::bench::bestMilliseconds([&] { defineDocument(engine, firma); }, 200) * 1000;
    });
    const double definitions = double(engine.definitions) / (3 * 200);
    const double receipt = orvan::bench::bestMilliseconds([] { receipts->print(); }, 50);
    std::printf("\nOrder of 100 articles: %.0f definitions in %.1f us (%.0f ns each)\n"
                "40-line receipt, station text (%lld bytes) to PDF (%lld bytes): %.2f ms "
                "(target under 10 ms)\n",
                definitions, define, define * 1000 / definitions,
                static_cast<long long>(printer.text().size()),
                static_cast<long long>(printer.pdf().size()), receipt);
    return 0;
}
