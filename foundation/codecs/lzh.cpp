#include "lzh.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

// LZHUF as published in 1988: LZSS over a 4096-byte ring with an adaptive
// Huffman code for literals and match lengths and a fixed code for the upper
// bits of match positions. Streams written by the other programs of the suite
// must decode, and ours must decode there, so the Huffman tree bookkeeping
// follows the published code step for step. Ours are the I/O (whole buffers,
// 64-bit bit buffers instead of per-bit getc/putc) and the match finder (see
// Encoder).

namespace orvan::lzh {
namespace {

static_assert(std::endian::native == std::endian::little,
              "the match finder compares eight bytes at a time in little-endian order");

constexpr int N = 4096;
constexpr int F = 60;
constexpr int Threshold = 2;
constexpr int NChar = 256 - Threshold + F;
constexpr int T = NChar * 2 - 1;
constexpr int R = T - 1;
constexpr unsigned MaxFreq = 0x8000;
constexpr int InitialFill = N - F;

constexpr std::uint8_t PLen[64] = {
    0x03, 0x04, 0x04, 0x04, 0x05, 0x05, 0x05, 0x05, 0x05, 0x05, 0x05, 0x05, 0x06, 0x06, 0x06, 0x06,
    0x06, 0x06, 0x06, 0x06, 0x06, 0x06, 0x06, 0x06, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07,
    0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07,
    0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08};

constexpr std::uint8_t PCode[64] = {
    0x00, 0x20, 0x30, 0x40, 0x50, 0x58, 0x60, 0x68, 0x70, 0x78, 0x80, 0x88, 0x90, 0x94, 0x98, 0x9C,
    0xA0, 0xA4, 0xA8, 0xAC, 0xB0, 0xB4, 0xB8, 0xBC, 0xC0, 0xC2, 0xC4, 0xC6, 0xC8, 0xCA, 0xCC, 0xCE,
    0xD0, 0xD2, 0xD4, 0xD6, 0xD8, 0xDA, 0xDC, 0xDE, 0xE0, 0xE2, 0xE4, 0xE6, 0xE8, 0xEA, 0xEC, 0xEE,
    0xF0, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9, 0xFA, 0xFB, 0xFC, 0xFD, 0xFE, 0xFF};

// The position code is a prefix code of at most 8 bits, so the next byte of
// the stream identifies it; derived from the encoder tables so both sides can
// never disagree.
struct PositionTable
{
    std::uint8_t upper[256];
    std::uint8_t length[256];
};

constexpr PositionTable makePositionTable()
{
    PositionTable t{};
    for (int j = 0; j < 64; ++j) {
        const int span = 1 << (8 - PLen[j]);
        for (int k = 0; k < span; ++k) {
            t.upper[PCode[j] + k] = static_cast<std::uint8_t>(j);
            t.length[PCode[j] + k] = PLen[j];
        }
    }
    return t;
}

constexpr PositionTable Positions = makePositionTable();

// Adaptive Huffman tree of the published code: nodes kept in order of
// frequency, siblings at (even, odd) positions, leaves point at symbol + T.
struct Tree
{
    std::uint16_t freq[T + 1];
    int prnt[T + NChar];
    int son[T];

    void start()
    {
        for (int i = 0; i < NChar; ++i) {
            freq[i] = 1;
            son[i] = i + T;
            prnt[i + T] = i;
        }
        for (int i = 0, j = NChar; j <= R; i += 2, ++j) {
            freq[j] = static_cast<std::uint16_t>(freq[i] + freq[i + 1]);
            son[j] = i;
            prnt[i] = prnt[i + 1] = j;
        }
        freq[T] = 0xFFFF; // sentinel that stops the reordering scan
        prnt[R] = 0;
    }

    void reconst()
    {
        int j = 0;
        for (int i = 0; i < T; ++i) {
            if (son[i] >= T) {
                freq[j] = static_cast<std::uint16_t>((freq[i] + 1) / 2);
                son[j] = son[i];
                ++j;
            }
        }
        for (int i = 0, j = NChar; j < T; i += 2, ++j) {
            const unsigned f = freq[i] + freq[i + 1];
            int k = j - 1;
            while (f < freq[k])
                --k;
            ++k;
            // The 1988 code moves (j - k) * 2 bytes of 16-bit ints: j - k
            // elements. Ports that keep the byte count move half the table.
            std::memmove(&freq[k + 1], &freq[k], sizeof(freq[0]) * (j - k));
            freq[k] = static_cast<std::uint16_t>(f);
            std::memmove(&son[k + 1], &son[k], sizeof(son[0]) * (j - k));
            son[k] = i;
        }
        for (int i = 0; i < T; ++i) {
            const int k = son[i];
            if (k >= T) {
                prnt[k] = i;
            } else {
                prnt[k] = prnt[k + 1] = i;
            }
        }
    }

    void update(int c)
    {
        if (freq[R] == MaxFreq)
            reconst();
        c = prnt[c + T];
        do {
            const unsigned k = ++freq[c];
            int l = c + 1;
            if (k > freq[l]) {
                while (k > freq[++l]) {
                }
                --l;
                freq[c] = freq[l];
                freq[l] = static_cast<std::uint16_t>(k);

                const int i = son[c];
                prnt[i] = l;
                if (i < T)
                    prnt[i + 1] = l;
                const int j = son[l];
                son[l] = i;
                prnt[j] = c;
                if (j < T)
                    prnt[j + 1] = c;
                son[c] = j;
                c = l;
            }
            c = prnt[c];
        } while (c != 0);
    }
};

inline std::uint64_t load64(const std::uint8_t *p)
{
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

class BitWriter
{
public:
    explicit BitWriter(QByteArray &out) : m_out(out), m_pos(out.size()) { grow(); }

    // `bits` holds the code right-aligned; n <= 32.
    void put(std::uint32_t bits, int n)
    {
        m_acc = (m_acc << n) | bits;
        m_count += n;
        if (m_count >= 32) {
            m_count -= 32;
            const auto word = static_cast<std::uint32_t>(m_acc >> m_count);
            if (m_pos + 4 > m_cap)
                grow();
            char *d = m_data + m_pos;
            d[0] = static_cast<char>(word >> 24);
            d[1] = static_cast<char>(word >> 16);
            d[2] = static_cast<char>(word >> 8);
            d[3] = static_cast<char>(word);
            m_pos += 4;
        }
    }

    // The last partial byte is padded with zero bits, as the published code does.
    void finish()
    {
        while (m_count > 0) {
            const int n = std::min(m_count, 8);
            const auto byte = static_cast<std::uint8_t>((m_acc >> (m_count - n)) << (8 - n));
            m_count -= n;
            if (m_pos + 1 > m_cap)
                grow();
            m_data[m_pos++] = static_cast<char>(byte);
        }
        m_out.resize(m_pos);
    }

private:
    void grow()
    {
        m_cap = std::max<qsizetype>(m_out.size() * 2, m_pos + 4096);
        m_out.resize(m_cap);
        m_data = m_out.data();
    }

    QByteArray &m_out;
    char *m_data = nullptr;
    qsizetype m_pos;
    qsizetype m_cap = 0;
    std::uint64_t m_acc = 0;
    int m_count = 0;
};

// Index of the first byte in 1 .. limit - 1 where the keys differ, `limit`
// if none (limit <= F).
inline int commonLength(const std::uint8_t *key, const std::uint8_t *other, int limit)
{
    for (int k = 1; k < limit; k += 8) {
        const std::uint64_t diff = load64(key + k) ^ load64(other + k);
        if (diff != 0)
            return std::min(limit, k + (std::countr_zero(diff) >> 3));
    }
    return limit;
}

// The published encoder keeps the last N - F positions in binary search trees
// and walks a tree at every byte, including the bytes inside matches. On
// receipts the trees degenerate (rows of dashes and blanks) and the walks run
// to over a hundred nodes, which caps it near 15 MB/s however tight the loop.
// We keep the same positions in hash chains over their first three bytes and
// search only where a symbol starts. The longest match wins, as in the tree;
// of equally long ones we take the nearest, where the tree takes the nearest
// of those on its search path. So the streams can differ from the published
// encoder's in a few positions (never in lengths, unless a chain runs past
// MaxChain), decode the same everywhere, and come out a little shorter.
class Encoder
{
public:
    void run(QByteArrayView input, QByteArray &out, const std::function<void(qint64)> *progress);

private:
    static constexpr int HashBits = 13;
    // Receipts need chains a few hundred deep to find their best matches;
    // the bound only guards against inputs built to defeat the hash.
    static constexpr int MaxChain = 1024;

    static unsigned hash3(const std::uint8_t *p)
    {
        const unsigned v = unsigned(p[0]) << 16 | unsigned(p[1]) << 8 | p[2];
        return (v * 2654435761u) >> (32 - HashBits);
    }

    // Positions count from the start of the ring's initial fill, so that
    // their low bits are the ring index; 64 bits, inputs may exceed 4 GB.
    void insert(qint64 position)
    {
        const int at = static_cast<int>(position & (N - 1));
        const unsigned h = hash3(&text[at]);
        previous[at] = head[h];
        head[h] = position;
    }

    void search(qint64 position, int available);
    void encodeChar(int c);
    void encodePosition(unsigned c);

    // The ring plus a copy of its first F - 1 bytes, so keys never wrap, plus
    // slack for comparing whole words. Beyond the blanks it starts zeroed,
    // as the published buffer does.
    std::uint8_t text[N + F + 8] = {};
    qint64 head[1 << HashBits];
    qint64 previous[N];
    int matchPosition = 0;
    int matchLength = 0;
    Tree tree;
    BitWriter *writer = nullptr;
};

void Encoder::search(qint64 position, int available)
{
    matchLength = 0;
    const int limit = std::min(F, available);
    if (limit <= Threshold)
        return;
    const std::uint8_t *key = &text[position & (N - 1)];
    int budget = MaxChain;
    // Chains run from the nearest position back; the published trees hold
    // the last N - F positions, and beyond them the ring is being refilled.
    for (qint64 candidate = head[hash3(key)]; candidate >= 0 && position - candidate <= N - F;
         candidate = previous[candidate & (N - 1)]) {
        const std::uint8_t *other = &text[candidate & (N - 1)];
        if (other[0] == key[0] && other[1] == key[1] && other[2] == key[2]) {
            const int length = commonLength(key, other, limit);
            if (length > matchLength) {
                matchLength = length;
                matchPosition = static_cast<int>(position - candidate) - 1;
                if (length == limit)
                    break;
            }
        }
        if (--budget == 0)
            break;
    }
}

void Encoder::encodeChar(int c)
{
    // Collected leaf to root. The published code gathers the bits in a 16-bit
    // word and would lose the deepest ones should a code grow past 16 bits;
    // a root frequency of 0x8000 allows trees of about 22 levels, and a
    // decoder walks them bit by bit and needs every one.
    std::uint64_t code = 0;
    int length = 0;
    int k = tree.prnt[c + T];
    do {
        code |= static_cast<std::uint64_t>(k & 1) << length;
        ++length;
        k = tree.prnt[k];
    } while (k != R);
    if (length > 32) {
        writer->put(static_cast<std::uint32_t>(code >> 32), length - 32);
        length = 32;
    }
    writer->put(static_cast<std::uint32_t>(code), length);
    tree.update(c);
}

void Encoder::encodePosition(unsigned c)
{
    const unsigned upper = c >> 6;
    const int n = PLen[upper];
    writer->put(((static_cast<unsigned>(PCode[upper]) >> (8 - n)) << 6) | (c & 0x3F), n + 6);
}

void Encoder::run(QByteArrayView input, QByteArray &out,
                  const std::function<void(qint64)> *progress)
{
    const auto *in = reinterpret_cast<const std::uint8_t *>(input.data());
    const qsizetype size = input.size();
    if (size == 0) {
        if (progress)
            (*progress)(0);
        return;
    }
    BitWriter bits(out);
    writer = &bits;
    tree.start();
    std::fill(std::begin(head), std::end(head), qint64(-1));

    constexpr qint64 ProgressStep = 32768;
    qint64 nextProgress = ProgressStep;
    qsizetype consumed = 0;
    int s = 0; // ring index the next input byte goes to
    qint64 r = N + InitialFill;
    std::memset(text, ' ', InitialFill);
    int len = 0; // bytes ahead of r
    while (len < F && consumed < size)
        text[InitialFill + len++] = in[consumed++];
    // Like the published code, only the F positions before the data are
    // offered as matches, not the whole blank fill.
    for (int i = F; i >= 1; --i)
        insert(r - i);
    search(r, len);
    insert(r);
    for (;;) {
        if (matchLength <= Threshold) {
            matchLength = 1;
            encodeChar(text[r & (N - 1)]);
        } else {
            encodeChar(255 - Threshold + matchLength);
            encodePosition(static_cast<unsigned>(matchPosition));
        }
        const int step = matchLength;
        for (int i = 0; i < step; ++i) {
            if (consumed < size) {
                const std::uint8_t c = in[consumed++];
                text[s] = c;
                if (s < F - 1)
                    text[s + N] = c;
                s = (s + 1) & (N - 1);
            } else {
                --len;
            }
            ++r;
            if (len == 0)
                break;
            // Only where the next symbol starts is a match wanted.
            if (i == step - 1)
                search(r, len);
            insert(r);
        }
        if (len == 0)
            break;
        if (progress && consumed >= nextProgress && consumed < size) {
            (*progress)(consumed);
            nextProgress = consumed + ProgressStep;
        }
    }
    bits.finish();
    writer = nullptr;
    if (progress)
        (*progress)(size);
}

// Default-initialised: their users set the tables up, and zeroing some
// 100 KB more per call shows on small inputs.
template <typename T> std::unique_ptr<T> allocateTables()
{
    try {
        return std::unique_ptr<T>(new T);
    } catch (const std::bad_alloc &) {
        throw ElzhException("LZH : Cannot get memory for dictionary tables");
    }
}

void encode(QByteArrayView input, QByteArray &out, const std::function<void(qint64)> *progress)
{
    allocateTables<Encoder>()->run(input, out, progress);
}

} // namespace

void Encode(QByteArrayView input, QByteArray &out)
{
    encode(input, out, nullptr);
}

void Encode(QByteArrayView input, QByteArray &out, const std::function<void(qint64 done)> &progress)
{
    encode(input, out, progress ? &progress : nullptr);
}

qint64 Decode(QByteArrayView code, quint32 originalSize, QByteArray &out)
{
    if (originalSize == 0)
        return 0;
    auto tree = allocateTables<Tree>();
    tree->start();

    // Matches reach up to N bytes back. Before the output starts that is the
    // ring's initial content: F zero bytes (the published buffer is zeroed
    // beyond the blank fill) then N - F blanks. Decoding behind such a prefix
    // spares the copy loop any wrap-around test; the prefix goes at the end.
    constexpr qsizetype Prefix = N;
    // Room for one symbol's overshoot: a match of F bytes plus the 8-byte
    // tail of the last block copy.
    constexpr qsizetype Slack = F + 16;
    const qsizetype base = out.size();
    const auto limit = static_cast<qsizetype>(
        std::min<quint64>(originalSize, MaxDecodedSize(static_cast<quint64>(code.size()))));
    qsizetype capacity = std::min<qsizetype>(limit, code.size() * 16 + 65536);
    out.resize(base + Prefix + capacity + Slack);
    auto *origin = reinterpret_cast<std::uint8_t *>(out.data()) + base + Prefix;
    std::memset(origin - Prefix, 0, F);
    std::memset(origin - Prefix + F, ' ', N - F);
    std::uint8_t *dst = origin;
    std::uint8_t *end = origin + capacity;

    const auto *src = reinterpret_cast<const std::uint8_t *>(code.data());
    const auto *srcEnd = src + code.size();
    // Bits are taken from the top of `acc`; `count` of them are valid. Near
    // the end of the input the bits below them are zero.
    std::uint64_t acc = 0;
    int count = 0;
    auto refill = [&] {
        if (srcEnd - src >= 8) {
            std::uint64_t w;
            std::memcpy(&w, src, sizeof w);
            acc |= __builtin_bswap64(w) >> count;
            const int bytes = (63 - count) >> 3;
            src += bytes;
            count += bytes * 8;
        } else {
            while (count <= 56 && src < srcEnd) {
                acc |= static_cast<std::uint64_t>(*src++) << (56 - count);
                count += 8;
            }
        }
    };

    const int *son = tree->son;
    while (static_cast<quint64>(dst - origin) < originalSize) {
        if (dst >= end) {
            // Only reached when the output outgrows the first guess, so
            // doubling keeps the copies few while a lying size stays bounded
            // by `limit`.
            const qsizetype produced = dst - origin;
            if (capacity >= limit)
                break; // cannot happen for a stream that obeys the bound
            capacity = std::min<qsizetype>(limit, capacity * 2);
            out.resize(base + Prefix + capacity + Slack);
            origin = reinterpret_cast<std::uint8_t *>(out.data()) + base + Prefix;
            dst = origin + produced;
            end = origin + capacity;
        }
        if (count < 32)
            refill();
        // A tree of root frequency at most 0x8000 is at most about 24 levels
        // deep, so one refill covers the walk; running past `count` means the
        // stream ended inside the code.
        int c = son[R];
        int used = 0;
        while (c < T) {
            c = son[c + static_cast<int>(acc >> 63)];
            acc <<= 1;
            ++used;
        }
        if (used > count)
            break;
        count -= used;
        c -= T;
        tree->update(c);
        if (c < 256) {
            *dst++ = static_cast<std::uint8_t>(c);
            continue;
        }
        if (count < 14)
            refill();
        const unsigned top = static_cast<unsigned>(acc >> 56);
        const int needed = Positions.length[top] + 6;
        if (needed > count)
            break;
        const unsigned position = (static_cast<unsigned>(Positions.upper[top]) << 6) |
                                  static_cast<unsigned>((acc >> (64 - needed)) & 0x3F);
        acc <<= needed;
        count -= needed;

        const int length = c - 255 + Threshold;
        const std::uint8_t *from = dst - position - 1;
        if (position >= 7) {
            // Eight bytes at a time reads only bytes already written.
            for (int k = 0; k < length; k += 8)
                std::memcpy(dst + k, from + k, 8);
        } else if (position == 0) {
            std::memset(dst, *from, static_cast<size_t>(length));
        } else {
            for (int k = 0; k < length; ++k)
                dst[k] = from[k];
        }
        dst += length;
    }

    const qint64 produced = std::min<qint64>(dst - origin, originalSize);
    std::memmove(origin - Prefix, origin, static_cast<size_t>(produced));
    out.resize(base + produced);
    return produced;
}

} // namespace orvan::lzh
