// Hostile LZHUF containers: the first four bytes of the input are the size
// field (often a lie), the rest the code stream.
#include "lzh.h"
#include "lzrw1.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const size_t head = std::min<size_t>(size, 4);
    unsigned char sizeField[4] = {};
    std::memcpy(sizeField, data, head);
    const quint32 originalSize =
        sizeField[0] | sizeField[1] << 8 | sizeField[2] << 16 | quint32(sizeField[3]) << 24;
    const QByteArray code(reinterpret_cast<const char *>(data) + head,
                          static_cast<qsizetype>(size - head));

    QByteArray container =
        QByteArray("!HZL", 4) + QByteArray(reinterpret_cast<const char *>(sizeField), 4) + code;
    const QByteArray original = container;
    if (!orvan::DecompressStream(container) && container != original)
        __builtin_trap();

    QByteArray out("x");
    const qint64 produced = orvan::lzh::Decode(code, originalSize, out);
    if (produced < 0 || static_cast<quint64>(produced) > originalSize ||
        static_cast<quint64>(produced) > orvan::lzh::MaxDecodedSize(code.size()) ||
        out.size() != produced + 1 || out[0] != 'x')
        __builtin_trap();

    // Whatever came out must survive our own encoder and decoder.
    if (produced > 0 && produced <= 4096) {
        const QByteArray plain = out.mid(1);
        QByteArray again;
        orvan::lzh::Encode(plain, again);
        QByteArray back;
        if (orvan::lzh::Decode(again, static_cast<quint32>(plain.size()), back) != plain.size() ||
            back != plain)
            __builtin_trap();
    }
    return 0;
}
