// Throughput of the six-bit encoding and the two container codecs on receipt
// text and mixed data, next to the command-line tools a reader knows
// (base64, gzip -6, zstd -6, lz4), all on the same inputs in the same run.

#include "bench_data.h"
#include "lzrw1.h"
#include "sixbit.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

using namespace orvan;

namespace {

// Each input is 1 MiB (1,048,576 bytes), the size that the closing line of printTable names.
constexpr qsizetype InputSize = 1 << 20;

// Both inputs are built once, on the first call, and handed out by reference: 0 selects receipt
// text and any other value the mixed data. Each benchmark fetches its input before its timed loop,
// so building them is never timed.
const QByteArray &input(int which)
{
    static const QByteArray receipt = bench::receiptText(InputSize);
    static const QByteArray mixed = bench::mixedData(InputSize);
    return which == 0 ? receipt : mixed;
}

// Label for the table rows and second half of every g_ratio key; printTable calls it again to
// rebuild the same keys.
const char *inputName(int which)
{
    return which == 0 ? "receipt" : "mixed";
}

// Runs one compression between two in-memory streams, with mode choosing the codec. QBuffer takes
// a pointer to a non-const array, hence the local in.
QByteArray pack(const QByteArray &data, TCompressMode mode)
{
    QByteArray in = data;
    QBuffer src(&in);
    src.open(QIODevice::ReadOnly);
    QByteArray out;
    QBuffer dst(&out);
    dst.open(QIODevice::WriteOnly);
    Tlzrw1 codec;
    codec.setUseStream(true);
    codec.setInputStream(&src);
    codec.setOutputStream(&dst);
    codec.setCompressMode(mode);
    codec.Compress();
    return out;
}

// No compress mode is set here, and DecompressBench passes it output of both modes.
QByteArray unpack(const QByteArray &data)
{
    QByteArray in = data;
    QBuffer src(&in);
    src.open(QIODevice::ReadOnly);
    QByteArray out;
    QBuffer dst(&out);
    dst.open(QIODevice::WriteOnly);
    Tlzrw1 codec;
    codec.setUseStream(true);
    codec.setInputStream(&src);
    codec.setOutputStream(&dst);
    codec.Decompress();
    return out;
}

// Sizes of the encoded or compressed forms, for the ratio column.
std::map<std::string, double> g_ratio;

// range(0) picks the input. n keeps the encoded size of the last iteration, and g_ratio stores
// encoded bytes over input bytes under "sixbit/receipt" or "sixbit/mixed".
void SixBitEncodeBench(benchmark::State &state)
{
    const QByteArray &data = input(int(state.range(0)));
    qsizetype n = 0;
    for (auto _ : state) {
        QByteArray text = SixBitEncode(data);
        n = text.size();
        // Keeps the compiler from dropping the encoded result as unused.
        benchmark::DoNotOptimize(text.data());
    }
    // Throughput is counted on input bytes; this produces the bytes_per_second counter that
    // RecordingReporter collects.
    state.SetBytesProcessed(state.iterations() * data.size());
    state.SetLabel(inputName(int(state.range(0))));
    g_ratio[std::string("sixbit/") + inputName(int(state.range(0)))] = double(n) / data.size();
}

void SixBitDecodeBench(benchmark::State &state)
{
    const QByteArray &data = input(int(state.range(0)));
    // Encoded once, outside the loop, so that only decoding is timed.
    const QByteArray text = SixBitEncode(data);
    for (auto _ : state) {
        auto bytes = SixBitDecode(text);
        if (!bytes || bytes->size() != data.size())
            state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(bytes->data());
    }
    // Throughput counted on the original bytes, as for the codecs.
    state.SetBytesProcessed(state.iterations() * data.size());
    state.SetLabel(inputName(int(state.range(0))));
}

// Shared by both container codecs; name becomes the prefix of the g_ratio key and must match a
// ratioKey in printTable.
void CompressBench(benchmark::State &state, TCompressMode mode, const char *name)
{
    const QByteArray &data = input(int(state.range(0)));
    qsizetype n = 0;
    for (auto _ : state) {
        const QByteArray packed = pack(data, mode);
        n = packed.size();
        benchmark::DoNotOptimize(packed.data());
    }
    state.SetBytesProcessed(state.iterations() * data.size());
    state.SetLabel(inputName(int(state.range(0))));
    g_ratio[std::string(name) + "/" + inputName(int(state.range(0)))] = double(n) / data.size();
}

void DecompressBench(benchmark::State &state, TCompressMode mode)
{
    const QByteArray &data = input(int(state.range(0)));
    // Packed once up front; each iteration times unpack alone and checks only the restored length.
    const QByteArray packed = pack(data, mode);
    for (auto _ : state) {
        const QByteArray back = unpack(packed);
        if (back.size() != data.size())
            state.SkipWithError("round trip failed");
        benchmark::DoNotOptimize(back.data());
    }
    state.SetBytesProcessed(state.iterations() * data.size());
    state.SetLabel(inputName(int(state.range(0))));
}

// Good mode is reported as lzhuf and Fast as lzrw1kh, the names that the rows in printTable look
// up.
void LzhCompress(benchmark::State &s)
{
    CompressBench(s, TCompressMode::Good, "lzhuf");
}
void LzhDecompress(benchmark::State &s)
{
    DecompressBench(s, TCompressMode::Good);
}
void LzrwCompress(benchmark::State &s)
{
    CompressBench(s, TCompressMode::Fast, "lzrw1kh");
}
void LzrwDecompress(benchmark::State &s)
{
    DecompressBench(s, TCompressMode::Fast);
}

// Arg 0 is receipt text and 1 the mixed data. The registered name followed by "/0" or "/1" is the
// key printTable builds to find each rate.
BENCHMARK(SixBitEncodeBench)->Name("sixbit_encode")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(SixBitDecodeBench)->Name("sixbit_decode")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(LzhCompress)->Name("lzhuf_compress")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(LzhDecompress)->Name("lzhuf_decompress")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(LzrwCompress)->Name("lzrw1kh_compress")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(LzrwDecompress)
    ->Name("lzrw1kh_decompress")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond);

// Keeps every run's throughput for the summary table.
class RecordingReporter : public benchmark::ConsoleReporter
{
public:
    // Benchmark name, such as "lzhuf_compress/0", mapped to decimal megabytes per second.
    std::map<std::string, double> mbPerSecond;

    // Prints exactly as the console reporter does, then records the rates. Only plain iteration
    // runs are kept, so aggregate rows such as means over repetitions do not overwrite them.
    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            const auto it = run.counters.find("bytes_per_second");
            if (it != run.counters.end() && run.run_type == Run::RT_Iteration)
                mbPerSecond[run.benchmark_name()] = it->second.value / 1e6;
        }
    }
};

struct ToolResult
{
    // Rates in MB/s and packed size over input size; ok stays false when any command fails.
    double packMBs = 0, unpackMBs = 0, ratio = 0;
    bool ok = false;
};

// Best of several runs of a whole command, process start included (about a
// millisecond, small against a mebibyte of work for these tools).
double timeCommand(const QString &command)
{
    double best = 1e9;
    for (int i = 0; i < 5; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        // A non-zero exit status from the shell stops the timing with -1, which timeTool treats as
        // failure.
        if (std::system(command.toLocal8Bit().constData()) != 0)
            return -1;
        const std::chrono::duration<double> d = std::chrono::steady_clock::now() - t0;
        best = std::min(best, d.count());
    }
    return best;
}

ToolResult timeTool(const QString &dir, const QByteArray &data, const QString &pack,
                    const QString &unpack)
{
    ToolResult r;
    const QString in = dir + QStringLiteral("/in"), packed = dir + QStringLiteral("/packed");
    QFile f(in);
    if (!f.open(QIODevice::WriteOnly) || f.write(data) != data.size())
        return r;
    f.close();
    // Paths are single-quoted for the shell, so a space in the temporary path does not split them.
    const QString q = QStringLiteral("'");
    const double tp = timeCommand(pack + QStringLiteral(" < ") + q + in + q +
                                  QStringLiteral(" > ") + q + packed + q);
    const double tu = timeCommand(unpack + QStringLiteral(" < ") + q + packed + q +
                                  QStringLiteral(" > /dev/null"));
    if (tp <= 0 || tu <= 0)
        return r;
    r.packMBs = data.size() / tp / 1e6;
    r.unpackMBs = data.size() / tu / 1e6;
    // Ratio taken from the packed file that the last pack run left behind.
    r.ratio = double(QFileInfo(packed).size()) / data.size();
    r.ok = true;
    return r;
}

void printTable(const RecordingReporter &rep)
{
    struct Row
    {
        const char *label, *ours, *pack, *unpack, *ratioKey;
        // Target rate on receipt text; 0 means that direction has no target.
        double target_pack, target_unpack; // MB/s on receipt text, 0 = none
    };
    const Row ours[] = {
        {"six-bit (ours)", "sixbit", "sixbit_encode", "sixbit_decode", "sixbit", 1000, 1000},
        {"LZHUF (ours)", "lzhuf", "lzhuf_compress", "lzhuf_decompress", "lzhuf", 15, 150},
        {"LZRW1/KH (ours)", "lzrw1kh", "lzrw1kh_compress", "lzrw1kh_decompress", "lzrw1kh", 0, 500},
    };
    struct Tool
    {
        const char *label, *program, *pack, *unpack;
    };
    const Tool tools[] = {
        {"base64", "base64", "base64 -w0", "base64 -d"},
        {"gzip -6", "gzip", "gzip -6 -c", "gzip -dc"},
        {"zstd -6", "zstd", "zstd -6 -q -c", "zstd -dq -c"},
        {"lz4", "lz4", "lz4 -q -c", "lz4 -dq -c"},
    };

    std::printf("\n%-18s %-8s %12s %12s %8s   %s\n", "method", "input", "pack MB/s", "unpack MB/s",
                "size %", "target (receipt)");
    std::printf("%s\n", std::string(84, '-').c_str());
    for (int which = 0; which < 2; ++which) {
        for (const Row &r : ours) {
            const std::string arg = "/" + std::to_string(which);
            // A benchmark with no recorded rate reads as 0, which fails any non-zero target.
            const double p =
                rep.mbPerSecond.count(r.pack + arg) ? rep.mbPerSecond.at(r.pack + arg) : 0;
            const double u =
                rep.mbPerSecond.count(r.unpack + arg) ? rep.mbPerSecond.at(r.unpack + arg) : 0;
            const std::string rk = std::string(r.ratioKey) + "/" + inputName(which);
            const double ratio = g_ratio.count(rk) ? g_ratio.at(rk) * 100 : 0;
            std::string verdict;
            // Verdicts only for receipt text. The LZRW1/KH pack target is 0, so its pack side
            // always passes and only an unpack rate of at least 500 decides.
            if (which == 0 && (r.target_pack > 0 || r.target_unpack > 0)) {
                const bool ok = p >= r.target_pack && u >= r.target_unpack;
                char buf[96];
                std::snprintf(buf, sizeof buf, "%s%.0f / %.0f MB/s",
                              ok ? "met: " : "MISSED: ", r.target_pack, r.target_unpack);
                verdict = buf;
            }
            std::printf("%-18s %-8s %12.1f %12.1f %8.1f   %s\n", r.label, inputName(which), p, u,
                        ratio, verdict.c_str());
        }
        // One folder per input; each tool overwrites in and packed in turn.
        QTemporaryDir dir;
        for (const Tool &t : tools) {
            // A tool not found on PATH gets a "(missing)" row instead of a failed run.
            if (QStandardPaths::findExecutable(QString::fromLatin1(t.program)).isEmpty()) {
                std::printf("%-18s %-8s %12s\n", t.label, inputName(which), "(missing)");
                continue;
            }
            const ToolResult res = timeTool(dir.path(), input(which), QString::fromLatin1(t.pack),
                                            QString::fromLatin1(t.unpack));
            if (!res.ok) {
                std::printf("%-18s %-8s %12s\n", t.label, inputName(which), "(failed)");
                continue;
            }
            std::printf("%-18s %-8s %12.1f %12.1f %8.1f\n", t.label, inputName(which), res.packMBs,
                        res.unpackMBs, res.ratio * 100);
        }
        std::printf("%s\n", std::string(84, '-').c_str());
    }
    std::printf("Inputs: 1 MiB each. Command-line tools timed as whole processes (best of 5).\n");
}

} // namespace

int main(int argc, char **argv)
{
    // Initialize removes the flags it knows from argv; anything left over is an error and ends the
    // program with 1.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    // Runs only after all benchmarks, since it needs both the recorded rates and g_ratio.
    printTable(reporter);
    return 0;
}
