#include "line_parse.h"

#include <cstdint>
#include <cstdlib>

using namespace orvan;

// Whatever a router or a modem sends: the splitter never hands out a line
// beyond its limit or with a line end in it, and both parsers take any line.
// The first byte cuts the input into two reads, so that lines and CR LF
// pairs split between reads are covered too.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    constexpr qsizetype maxLine = 64;
    const QByteArrayView bytes(reinterpret_cast<const char *>(data) + 1, qsizetype(size - 1));
    const qsizetype cut = std::min<qsizetype>(data[0], bytes.size());

    TLineSplitter splitter(maxLine);
    QList<QByteArray> lines = splitter.Append(bytes.first(cut));
    lines += splitter.Append(bytes.sliced(cut));

    TModemCallAssembler assembler(8000);
    qint64 now = 0;
    int calls = 0;
    for (const QByteArray &line : std::as_const(lines)) {
        if (line.size() > maxLine || line.contains('\r') || line.contains('\n'))
            std::abort();
        if (const auto router = ParseRouterLine(line)) {
            if (router->kind != TRouterLine::Kind::Ring &&
                (!router->callerId.isEmpty() || !router->calledId.isEmpty()))
                std::abort();
        }
        const TModemLine modem = ParseModemLine(line);
        // The line's length stands in for the time since the one before.
        now += line.size() * 300;
        calls += int(assembler.Feed(modem, now).size());
    }
    calls += int(assembler.Flush().size());
    // At most one call per ring sequence, and a sequence needs a line.
    if (calls > lines.size())
        std::abort();
    return 0;
}
