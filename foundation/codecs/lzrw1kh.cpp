#include "lzrw1kh.h"

#include <array>
#include <cstring>

namespace orvan::lzrw1kh {
namespace {

constexpr quint16 NoPosition = 0xFFFF;
constexpr int HashSize = 4096;
constexpr int MaxDistance = 4095;
constexpr int MinMatch = 3;
constexpr int MaxMatch = 18;
constexpr int MinRun = 16;
constexpr int MaxRun = 0xFFF;

// Reset for every piece but kept for the life of the thread: allocating and
// freeing it per block would cost more than compressing a short piece.
thread_local std::array<quint16, HashSize> t_hash;

inline unsigned hashAt(const quint8 *p)
{
    const unsigned v = (((unsigned(p[0]) << 4) ^ p[1]) << 4) ^ p[2];
    return ((v * 40543u) >> 4) & 0xFFF;
}

inline void copy8(quint8 *dst, const quint8 *src)
{
    std::memcpy(dst, src, 8);
}

} // namespace

int CompressBlock(const quint8 *src, int size, quint8 *dst)
{
    auto &hash = t_hash;
    hash.fill(NoPosition);

    // The published code keeps writing while the output is within `size` and
    // falls back to a copied block once it has passed it; stopping at the
    // first item that would pass it gives the same blocks without writing
    // beyond `size`.
    dst[0] = FlagCompressed;
    int x = 0;
    int y = 3;
    int z = 1;
    int bit = 0;
    unsigned command = 0;
    bool overflow = size < y;
    while (!overflow && x < size) {
        if (bit > 15) {
            if (y + 2 > size) {
                overflow = true;
                break;
            }
            dst[z] = static_cast<quint8>(command >> 8);
            dst[z + 1] = static_cast<quint8>(command);
            z = y;
            y += 2;
            bit = 0;
        }
        int run = 1;
        while (run < MaxRun && x + run < size && src[x] == src[x + run])
            ++run;
        if (run >= MinRun) {
            if (y + 4 > size) {
                overflow = true;
                break;
            }
            const unsigned stored = static_cast<unsigned>(run - MinRun);
            dst[y] = 0;
            dst[y + 1] = static_cast<quint8>(stored >> 8);
            dst[y + 2] = static_cast<quint8>(stored);
            dst[y + 3] = src[x];
            y += 4;
            x += run;
            command = (command << 1) | 1;
        } else {
            int length = 0;
            int distance = 0;
            // Fewer than three bytes left cannot start a copy.
            if (x + MinMatch <= size) {
                const unsigned h = hashAt(src + x);
                const quint16 candidate = hash[h];
                hash[h] = static_cast<quint16>(x);
                if (candidate != NoPosition && x - candidate <= MaxDistance) {
                    while (length < MaxMatch && x + length < size &&
                           src[x + length] == src[candidate + length])
                        ++length;
                    distance = x - candidate;
                }
            }
            if (length >= MinMatch) {
                if (y + 2 > size) {
                    overflow = true;
                    break;
                }
                const unsigned key = (static_cast<unsigned>(distance) << 4) |
                                     static_cast<unsigned>(length - MinMatch);
                dst[y] = static_cast<quint8>(key >> 8);
                dst[y + 1] = static_cast<quint8>(key);
                y += 2;
                x += length;
                command = (command << 1) | 1;
            } else {
                if (y + 1 > size) {
                    overflow = true;
                    break;
                }
                dst[y++] = src[x++];
                command <<= 1;
            }
        }
        ++bit;
    }
    if (overflow) {
        dst[0] = FlagCopied;
        if (size > 0)
            std::memcpy(dst + 1, src, static_cast<size_t>(size));
        return size + 1;
    }
    command <<= 16 - bit;
    dst[z] = static_cast<quint8>(command >> 8);
    dst[z + 1] = static_cast<quint8>(command);
    return y;
}

int DecompressBlock(const quint8 *src, int size, quint8 *dst)
{
    if (size < 2)
        return 0;
    if (src[0] == FlagCopied) {
        const int length = size - 1;
        if (length > PieceSize)
            return -1;
        std::memcpy(dst, src + 1, static_cast<size_t>(length));
        return length;
    }
    // Any other flag is taken as compressed, as the published decoder does.
    // A control word without items produces nothing.
    if (size <= 3)
        return 0;

    const quint8 *p = src + 3;
    const quint8 *const end = src + size;
    quint8 *d = dst;
    quint8 *const dEnd = dst + PieceSize;
    unsigned command = (unsigned(src[1]) << 8) | src[2];
    int bit = 16;
    while (p < end) {
        if (bit == 0) {
            if (end - p < 3) // the word and at least one item byte
                return -1;
            command = (unsigned(p[0]) << 8) | p[1];
            p += 2;
            bit = 16;
        }
        if ((command & 0x8000) == 0) {
            if (d == dEnd)
                return -1;
            *d++ = *p++;
        } else {
            if (end - p < 2)
                return -1;
            const unsigned distance = (unsigned(p[0]) << 4) | (p[1] >> 4);
            if (distance == 0) {
                if (end - p < 4)
                    return -1;
                const unsigned length = ((unsigned(p[1]) << 8) | p[2]) + MinRun;
                if (static_cast<unsigned>(dEnd - d) < length)
                    return -1;
                std::memset(d, p[3], length);
                d += length;
                p += 4;
            } else {
                const unsigned length = (p[1] & 0x0Fu) + MinMatch;
                if (distance > static_cast<unsigned>(d - dst) ||
                    static_cast<unsigned>(dEnd - d) < length)
                    return -1;
                const quint8 *from = d - distance;
                if (distance >= 8 && dEnd - d >= 24) {
                    // Chunks of at most `distance` bytes read only what is
                    // already written; the tail past `length` is rewritten
                    // by later items.
                    copy8(d, from);
                    copy8(d + 8, from + 8);
                    if (length > 16)
                        copy8(d + 16, from + 16);
                } else {
                    for (unsigned k = 0; k < length; ++k)
                        d[k] = from[k];
                }
                d += length;
                p += 2;
            }
        }
        command <<= 1;
        --bit;
    }
    return static_cast<int>(d - dst);
}

} // namespace orvan::lzrw1kh
