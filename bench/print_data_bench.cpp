// Decoding and encoding of print-data texts as the job thread meets them: an
// order with 100 articles, 4 tax lines, 3 payments, a customer and two 20 kB
// pictures, and a waiter revenue report of 200 lines. After the runs, the
// share of the order's decoding time that goes to XML parsing and to six-bit
// decoding of the pictures.

#include "print_bench_order.h"
#include "print_daten_auftrag.h"
#include "print_daten_kellner.h"
#include "sixbit.h"

#include <benchmark/benchmark.h>

#include <pugixml.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>

using namespace orvan;

namespace {

const FormatSettings settings = FormatSettings::german();

using bench::at;

// The decoding benchmarks use an order of 100 articles with both 20 kB pictures. Its picture bytes
// come from fixed seeds, so every call builds the same order.
TOwnAuftragPrintDaten makeOrder()
{
    return bench::makeOrder(100, true);
}

// Typ cycles through 1 to 6, and the line kinds follow i % 6. For example, i = 11 gives Typ 6,
// Tisch 11 and Zahlart 2, plus Kunde, Betrag2 44000 and Menge 1, because 11 % 6 is 5. Lines with i
// % 6 == 2 get a Text2.
TOwnKellnerumsatzPrintDaten makeWaiterReport()
{
    TOwnKellnerumsatzPrintDaten w;
    w.DatenTyp = 1;
    w.Kellner = 3;
    w.Kellnername = QStringLiteral("Lena");
    w.Datum = at(2026, 12, 12, 23, 55, 0);
    w.IsAbrechnung = true;
    w.SummeZahlungen = Money::fromUnits(12846000);
    w.AnzahlGaeste = 74;
    for (int i = 0; i < 200; ++i) {
        TOwnKAPrint &l = w.AddWert();
        l.Kellner = QStringLiteral("Lena");
        l.KellnerID = 3;
        l.Typ = 1 + i % 6;
        l.Tisch = i % 40;
        l.Kunde = i % 6 == 5 ? QStringLiteral("Tiramisu") : QString();
        l.Zahlart = i % 3;
        l.Text1 = QStringLiteral("EC-Karte");
        l.Text2 = i % 6 == 2 ? QStringLiteral("falsch gebucht") : QString();
        l.Betrag1 = Money::fromUnits(84210 + i * 10);
        l.Betrag2 = Money::fromUnits(i % 6 == 5 ? 44000 : 0);
        l.Menge = i % 6 == 5 ? 1 : 0;
        l.ReNr = 1800 + i;
    }
    return w;
}

const QByteArray &orderText()
{
    // The static text is built once on first use, so the timed loops pay only for decoding, never
    // for building or encoding the order.
    static const QByteArray text = makeOrder().SaveToXML(settings);
    return text;
}

const QByteArray &waiterText()
{
    static const QByteArray text = makeWaiterReport().SaveToXML(settings);
    return text;
}

// The picture texts as they stand in the order's XML.
const std::vector<QByteArray> &pictureTexts()
{
    // A second makeOrder call yields the same picture bytes, so these texts are encoded from
    // exactly the data the order's XML was built from.
    static const std::vector<QByteArray> texts = [] {
        std::vector<QByteArray> result;
        const TOwnAuftragPrintDaten o = makeOrder();
        for (qint32 i = 0; i < o.Pictures.Count(); ++i)
            result.push_back(SixBitEncode(*o.Pictures.Items(i)->Full));
        return result;
    }();
    return texts;
}

void decodeOrder()
{
    TOwnAuftragPrintDaten o;
    // The benchmark aborts instead of timing a decode that failed, which would finish early and
    // look fast.
    if (!o.LoadFromXML(orderText(), settings))
        std::abort();
    benchmark::DoNotOptimize(o);
}

void parseOrderXml()
{
    // The same parse the loader does, and nothing else.
    pugi::xml_document doc;
    const QByteArray &text = orderText();
    // The document lives only for this call, so its allocation and teardown are timed along with
    // the parse. DoNotOptimize keeps the parse result from being discarded.
    benchmark::DoNotOptimize(doc.load_buffer(text.constData(), size_t(text.size()),
                                             pugi::parse_default | pugi::parse_fragment,
                                             pugi::encoding_auto));
}

// Parsing plus one visit of every attribute's name and value: the least that
// any reader over this DOM has to do before it converts a single value.
void parseAndWalkOrderXml()
{
    pugi::xml_document doc;
    const QByteArray &text = orderText();
    doc.load_buffer(text.constData(), size_t(text.size()),
                    pugi::parse_default | pugi::parse_fragment, pugi::encoding_auto);
    size_t touched = 0;
    struct Walker : pugi::xml_tree_walker
    {
        size_t *touched;
        bool for_each(pugi::xml_node &n) override
        {
            for (pugi::xml_attribute a = n.first_attribute(); a; a = a.next_attribute())
                *touched += size_t(a.name()[0]) + size_t(a.value()[0]);
            return true;
        }
    } walker;
    walker.touched = &touched;
    doc.traverse(walker);
    benchmark::DoNotOptimize(touched);
}

void decodeOrderPictures()
{
    for (const QByteArray &t : pictureTexts())
        benchmark::DoNotOptimize(SixBitDecode(t));
}

void BM_DecodeOrder(benchmark::State &state)
{
    for (auto _ : state)
        decodeOrder();
    // Throughput is reported against the size of the order's XML text.
    state.SetBytesProcessed(state.iterations() * orderText().size());
}
BENCHMARK(BM_DecodeOrder)->Unit(benchmark::kMicrosecond);

void BM_DecodeOrder_XmlParseOnly(benchmark::State &state)
{
    for (auto _ : state)
        parseOrderXml();
    state.SetBytesProcessed(state.iterations() * orderText().size());
}
BENCHMARK(BM_DecodeOrder_XmlParseOnly)->Unit(benchmark::kMicrosecond);

void BM_DecodeOrder_XmlParseAndWalk(benchmark::State &state)
{
    for (auto _ : state)
        parseAndWalkOrderXml();
    state.SetBytesProcessed(state.iterations() * orderText().size());
}
BENCHMARK(BM_DecodeOrder_XmlParseAndWalk)->Unit(benchmark::kMicrosecond);

// No byte count is set here, because the work is the picture texts rather than the whole order
// XML.
void BM_DecodeOrder_SixBitOnly(benchmark::State &state)
{
    for (auto _ : state)
        decodeOrderPictures();
}
BENCHMARK(BM_DecodeOrder_SixBitOnly)->Unit(benchmark::kMicrosecond);

void BM_EncodeOrder(benchmark::State &state)
{
    // The order is built outside the loop, so only SaveToXML is timed.
    const TOwnAuftragPrintDaten o = makeOrder();
    for (auto _ : state)
        benchmark::DoNotOptimize(o.SaveToXML(settings));
    state.SetBytesProcessed(state.iterations() * orderText().size());
}
BENCHMARK(BM_EncodeOrder)->Unit(benchmark::kMicrosecond);

void BM_DecodeWaiterReport200(benchmark::State &state)
{
    for (auto _ : state) {
        TOwnKellnerumsatzPrintDaten w;
        if (!w.LoadFromXML(waiterText(), settings))
            std::abort();
        benchmark::DoNotOptimize(w);
    }
    state.SetBytesProcessed(state.iterations() * waiterText().size());
}
BENCHMARK(BM_DecodeWaiterReport200)->Unit(benchmark::kMicrosecond);

void BM_EncodeWaiterReport200(benchmark::State &state)
{
    const TOwnKellnerumsatzPrintDaten w = makeWaiterReport();
    for (auto _ : state)
        benchmark::DoNotOptimize(w.SaveToXML(settings));
    state.SetBytesProcessed(state.iterations() * waiterText().size());
}
BENCHMARK(BM_EncodeWaiterReport200)->Unit(benchmark::kMicrosecond);

// Best of several rounds, in microseconds per call.
template <class Fn> double bestMicroseconds(Fn fn)
{
    // Each round times 200 calls and keeps the fastest average. For example, rounds of 4000 us and
    // 3800 us give 3800 / 200 = 19 us per call.
    constexpr int rounds = 5;
    constexpr int calls = 200;
    double best = 1e300;
    for (int r = 0; r < rounds; ++r) {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < calls; ++i)
            fn();
        const std::chrono::duration<double, std::micro> took =
            std::chrono::steady_clock::now() - start;
        best = std::min(best, took.count() / calls);
    }
    return best;
}

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    // These own timings run after the Google Benchmark runs and feed the breakdown of the order's
    // decode time.
    const double total = bestMicroseconds(decodeOrder);
    const double parse = bestMicroseconds(parseOrderXml);
    // The walk's cost is the parse-and-walk time minus the parse time alone. For example, 120 us
    // minus 90 us gives 30 us.
    const double walk = bestMicroseconds(parseAndWalkOrderXml) - parse;
    const double sixbit = bestMicroseconds(decodeOrderPictures);
    // Whatever is not parsing, walking or six-bit decoding counts as value conversion. Because
    // each part is a separate best-of measurement, this remainder can come out negative when the
    // parts add up to more than the total.
    const double rest = total - parse - walk - sixbit;
    // For example, a part of 30 us out of a total of 200 us is 15 %.
    auto share = [&](double part) { return 100 * part / total; };
    // The size is cast to long long to match %lld.
    std::printf("\nOrder (%lld bytes of XML) decoded in %.1f us:\n"
                "  XML parsing                     %6.1f us  %3.0f %%\n"
                "  walking the DOM's attributes    %6.1f us  %3.0f %%\n"
                "  six-bit decoding of pictures    %6.1f us  %3.0f %%\n"
                "  values, strings and objects     %6.1f us  %3.0f %%\n",
                static_cast<long long>(orderText().size()), total, parse, share(parse), walk,
                share(walk), sixbit, share(sixbit), rest, share(rest));
    return 0;
}
