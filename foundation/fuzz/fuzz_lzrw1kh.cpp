// Hostile LZRW1/KH containers: the first four bytes of the input are the size
// field (often a lie), the rest the blocks. The rest is also tried as one
// block on its own.
#include "lzrw1.h"
#include "lzrw1kh.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const size_t head = std::min<size_t>(size, 4);
    unsigned char sizeField[4] = {};
    std::memcpy(sizeField, data, head);
    const QByteArray body(reinterpret_cast<const char *>(data) + head,
                          static_cast<qsizetype>(size - head));

    QByteArray container =
        QByteArray("WRZL", 4) + QByteArray(reinterpret_cast<const char *>(sizeField), 4) + body;
    const QByteArray original = container;
    if (!orvan::DecompressStream(container) && container != original)
        __builtin_trap();

    if (body.size() > 0xFFFF)
        return 0;
    // Exactly the block's bytes, so the sanitizer sees any read past its end.
    const std::vector<quint8> block(body.begin(), body.end());
    std::vector<quint8> piece(orvan::lzrw1kh::PieceSize);
    const int produced =
        orvan::lzrw1kh::DecompressBlock(block.data(), static_cast<int>(block.size()), piece.data());
    if (produced < -1 || produced > orvan::lzrw1kh::PieceSize)
        __builtin_trap();

    if (produced > 0) {
        std::vector<quint8> again(orvan::lzrw1kh::MaxBlockSize);
        const int length = orvan::lzrw1kh::CompressBlock(piece.data(), produced, again.data());
        again.resize(static_cast<size_t>(length));
        std::vector<quint8> back(orvan::lzrw1kh::PieceSize);
        if (length > produced + 1 ||
            orvan::lzrw1kh::DecompressBlock(again.data(), length, back.data()) != produced ||
            !std::equal(piece.begin(), piece.begin() + produced, back.begin()))
            __builtin_trap();
    }
    return 0;
}
