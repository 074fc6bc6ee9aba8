#include "codecs_testdata.h"
#include "lzh.h"
#include "lzrw1.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

using namespace orvan;
using namespace orvan::testdata;

namespace {

// The 1988 decoder transcribed plainly (bit by bit, ring buffer, no lookup
// tables), sharing nothing with the codec. Our encoder's streams must decode
// with it; the vectors check it first. It also reports what the tests need to
// see: the symbols (literals and match lengths) and the tree rebuilds.
class PlainDecoder
{
public:
    int rebuilds = 0;
    std::vector<int> symbols;

    QByteArray decode(const QByteArray &code, quint32 size)
    {
        m_in = code;
        QByteArray out;
        if (size == 0)
            return out;
        startHuff();
        std::vector<unsigned char> ring(N, 0);
        for (int i = 0; i < N - F; ++i)
            ring[i] = ' ';
        int r = N - F;
        while (static_cast<quint32>(out.size()) < size) {
            const int c = decodeChar();
            if (c < 256) {
                out += char(c);
                ring[r] = static_cast<unsigned char>(c);
                r = (r + 1) & (N - 1);
            } else {
                const int from = (r - decodePosition() - 1) & (N - 1);
                const int length = c - 255 + 2;
                for (int k = 0; k < length; ++k) {
                    const unsigned char b = ring[(from + k) & (N - 1)];
                    out += char(b);
                    ring[r] = b;
                    r = (r + 1) & (N - 1);
                }
            }
        }
        out.truncate(size);
        return out;
    }

private:
    static constexpr int N = 4096, F = 60, NChar = 314, T = 2 * NChar - 1, R = T - 1;

    int getBit()
    {
        const qsizetype byte = m_bit / 8;
        const int bit = byte < m_in.size() ? (uchar(m_in[byte]) >> (7 - m_bit % 8)) & 1 : 0;
        ++m_bit;
        return bit;
    }

    void startHuff()
    {
        for (int i = 0; i < NChar; ++i) {
            freq[i] = 1;
            son[i] = i + T;
            prnt[i + T] = i;
        }
        for (int i = 0, j = NChar; j <= R; i += 2, ++j) {
            freq[j] = freq[i] + freq[i + 1];
            son[j] = i;
            prnt[i] = prnt[i + 1] = j;
        }
        freq[T] = 0xFFFF;
        prnt[R] = 0;
    }

    void reconst()
    {
        ++rebuilds;
        int j = 0;
        for (int i = 0; i < T; ++i) {
            if (son[i] >= T) {
                freq[j] = (freq[i] + 1) / 2;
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
            for (int m = j; m > k; --m) {
                freq[m] = freq[m - 1];
                son[m] = son[m - 1];
            }
            freq[k] = f;
            son[k] = i;
        }
        for (int i = 0; i < T; ++i) {
            const int k = son[i];
            prnt[k] = i;
            if (k < T)
                prnt[k + 1] = i;
        }
    }

    void update(int c)
    {
        if (freq[R] == 0x8000)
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
                freq[l] = k;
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
        } while ((c = prnt[c]) != 0);
    }

    int decodeChar()
    {
        int c = son[R];
        while (c < T)
            c = son[c + getBit()];
        c -= T;
        update(c);
        symbols.push_back(c);
        return c;
    }

    int decodePosition()
    {
        // The fixed code: 3 to 8 bits for the upper six bits of the position,
        // written out as the prefix ranges of the published table.
        static const struct
        {
            int count, bits;
        } groups[] = {{1, 3}, {3, 4}, {8, 5}, {12, 6}, {24, 7}, {16, 8}};
        int code = 0, bits = 0, first = 0, upper = 0;
        for (const auto &g : groups) {
            while (bits < g.bits) {
                code = code << 1 | getBit();
                ++bits;
            }
            // Canonical: the codes of a length follow those of the shorter ones.
            if (code - first < g.count) {
                upper += code - first;
                break;
            }
            upper += g.count;
            first = (first + g.count) << 1;
        }
        int lower = 0;
        for (int i = 0; i < 6; ++i)
            lower = lower << 1 | getBit();
        return upper << 6 | lower;
    }

    QByteArray m_in;
    qsizetype m_bit = 0;
    unsigned freq[T + 1];
    int prnt[T + NChar];
    int son[T];
};

QByteArray codeOf(const QByteArray &container)
{
    return container.mid(8);
}

quint32 sizeOf(const QByteArray &container)
{
    const auto *p = reinterpret_cast<const uchar *>(container.constData());
    return p[4] | p[5] << 8 | p[6] << 16 | quint32(p[7]) << 24;
}

QByteArray lzhContainer(const QByteArray &data)
{
    QByteArray container = data;
    EXPECT_TRUE(CompressStream(container));
    return container;
}

class LzhVectors : public testing::TestWithParam<const char *>
{};

TEST_P(LzhVectors, DecodeAndEncodeLikeThePublishedCoder)
{
    const QByteArray original = readFile(dataPath(QStringLiteral("lzhuf/%1.bin").arg(GetParam())));
    const QByteArray container = readFile(dataPath(QStringLiteral("lzhuf/%1.hzl").arg(GetParam())));
    ASSERT_FALSE(container.isEmpty());

    QByteArray decoded = container;
    ASSERT_TRUE(DecompressStream(decoded));
    EXPECT_EQ(decoded, original);
    PlainDecoder theirs;
    EXPECT_EQ(theirs.decode(codeOf(container), sizeOf(container)), original);

    // Our match finder takes the same literals and match lengths as the
    // published one; among equally long matches it takes the nearest, so the
    // positions may differ but never cost more bits.
    const QByteArray ours = lzhContainer(original);
    EXPECT_EQ(ours.left(8), container.left(8));
    PlainDecoder mine;
    EXPECT_EQ(mine.decode(codeOf(ours), sizeOf(ours)), original);
    EXPECT_EQ(mine.symbols, theirs.symbols);
    EXPECT_LE(ours.size(), container.size());
}

INSTANTIATE_TEST_SUITE_P(Files, LzhVectors,
                         testing::Values("empty", "abc", "settings455", "receipt5000"));

struct LargeInput
{
    const char *name;
    QByteArray data;
    int minRebuilds;
};

// Several hundred KB, so the tree is rebuilt many times; every stream must
// decode with the plain decoder, not only with our own.
TEST(Lzh, LargeInputsSurviveTreeRebuilds)
{
    ASSERT_EQ(receiptText(5000), readFile(dataPath(QStringLiteral("lzhuf/receipt5000.bin"))));
    QByteArray mixed = receiptText(100000);
    mixed += randomBytes(50000, 7);
    mixed += QByteArray(70000, '\0');
    mixed += receiptText(60000);
    const LargeInput inputs[] = {
        {"receipts", receiptText(300000), 0},
        {"text", shuffledText(500000, 5), 4},
        {"random", randomBytes(150000, 1), 4},
        {"mixed", mixed, 2},
    };
    for (const LargeInput &input : inputs) {
        SCOPED_TRACE(input.name);
        QByteArray code;
        lzh::Encode(input.data, code);
        QByteArray decoded;
        ASSERT_EQ(lzh::Decode(code, input.data.size(), decoded), input.data.size());
        EXPECT_TRUE(decoded == input.data);
        PlainDecoder plain;
        EXPECT_TRUE(plain.decode(code, input.data.size()) == input.data);
        EXPECT_GE(plain.rebuilds, input.minRebuilds);
    }
}

TEST(Lzh, DecodeAppendsAndStopsAtTheGivenSize)
{
    const QByteArray data = receiptText(20000);
    QByteArray code;
    lzh::Encode(data, code);

    QByteArray out = "kept";
    EXPECT_EQ(lzh::Decode(code, data.size(), out), data.size());
    EXPECT_TRUE(out == "kept" + data);

    // Sizes that end inside a match as well as on a literal.
    for (quint32 size : {0u, 1u, 61u, 4097u, 19999u}) {
        QByteArray part;
        EXPECT_EQ(lzh::Decode(code, size, part), size);
        EXPECT_TRUE(part == data.left(size));
    }
}

TEST(Lzh, EndOfStreamStopsTheDecoder)
{
    const QByteArray data = receiptText(50000);
    QByteArray code;
    lzh::Encode(data, code);

    // A lying size: the stream ends long before, and nothing past the code's
    // last bits is invented.
    QByteArray out;
    const auto started = std::chrono::steady_clock::now();
    const qint64 produced = lzh::Decode(code, 0xFFFFFFFFu, out);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    EXPECT_GE(produced, data.size());
    EXPECT_LE(static_cast<quint64>(produced), lzh::MaxDecodedSize(code.size()));
    EXPECT_TRUE(out.startsWith(data));

    // Cut streams give a prefix of the data.
    for (qsizetype cut : {qsizetype(0), qsizetype(1), code.size() / 2, code.size() - 1}) {
        QByteArray part;
        const qint64 n = lzh::Decode(code.left(cut), data.size(), part);
        EXPECT_LT(n, data.size());
        EXPECT_TRUE(data.startsWith(part));
    }

    // Garbage decodes to garbage, within the bound.
    for (std::uint32_t seed = 0; seed < 50; ++seed) {
        const QByteArray noise = randomBytes(1 + seed * 37, seed);
        QByteArray junk;
        EXPECT_LE(static_cast<quint64>(lzh::Decode(noise, 0xFFFFFFFFu, junk)),
                  lzh::MaxDecodedSize(noise.size()));
    }
}

} // namespace
