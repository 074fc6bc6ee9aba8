#include "sixbit.h"

#include <QIODevice>

#include <array>
#include <cstring>

namespace orvan {

namespace {

// Two output characters per 12 input bits: one lookup per half of a 3-byte
// group instead of four, which is what keeps encoding well above 1 GB/s.
struct EncodeTable
{
    std::array<quint16, 4096> pairs{};
    constexpr EncodeTable()
    {
        for (int v = 0; v < 4096; ++v) {
            const auto hi =
                static_cast<quint16>(static_cast<unsigned char>(SixBitAlphabet[v >> 6]));
            const auto lo =
                static_cast<quint16>(static_cast<unsigned char>(SixBitAlphabet[v & 63]));
            // Stored in memory order: first character at the lower address.
            pairs[v] = static_cast<quint16>(hi | (lo << 8));
        }
    }
};

// Decoding tables, one per position in a group of four characters, with the
// six bits already shifted into place. Invalid characters set bit 31, so one
// OR over a whole run tells whether anything was outside the alphabet.
constexpr quint32 Invalid = 0x80000000u;

struct DecodeTables
{
    std::array<std::array<quint32, 256>, 4> t{};
    constexpr DecodeTables()
    {
        for (auto &row : t)
            row.fill(Invalid);
        for (int v = 0; v < 64; ++v) {
            const auto c = static_cast<unsigned char>(SixBitAlphabet[v]);
            t[0][c] = static_cast<quint32>(v) << 18;
            t[1][c] = static_cast<quint32>(v) << 12;
            t[2][c] = static_cast<quint32>(v) << 6;
            t[3][c] = static_cast<quint32>(v);
        }
    }
};

constexpr EncodeTable encodeTable;
constexpr DecodeTables decodeTables;

inline quint32 groupOf(const unsigned char *s)
{
    return decodeTables.t[0][s[0]] | decodeTables.t[1][s[1]] | decodeTables.t[2][s[2]] |
           decodeTables.t[3][s[3]];
}

// Decodes `chars` characters; returns false at the first invalid character.
// `out` must hold SixBitDecodedLength(chars) bytes.
bool decodeInto(const unsigned char *in, qsizetype chars, unsigned char *out)
{
    const qsizetype groups = chars / 4;
    quint32 bad = 0;
    qsizetype g = 0;
    // Eight characters give six bytes; one 8-byte store writes them plus two
    // bytes that the next round overwrites, as long as two bytes of room remain.
    for (; g + 2 < groups; g += 2) {
        const quint32 a = groupOf(in + g * 4);
        const quint32 b = groupOf(in + g * 4 + 4);
        bad |= a | b;
        const quint64 v = (static_cast<quint64>(a & 0xFFFFFF) << 24) | (b & 0xFFFFFF);
        unsigned char tmp[8];
        for (int i = 0; i < 6; ++i)
            tmp[i] = static_cast<unsigned char>(v >> (40 - 8 * i));
        tmp[6] = tmp[7] = 0;
        std::memcpy(out + g * 3, tmp, 8);
    }
    for (; g < groups; ++g) {
        const quint32 a = groupOf(in + g * 4);
        bad |= a;
        out[g * 3] = static_cast<unsigned char>(a >> 16);
        out[g * 3 + 1] = static_cast<unsigned char>(a >> 8);
        out[g * 3 + 2] = static_cast<unsigned char>(a);
    }
    if (bad & Invalid)
        return false;

    const unsigned char *t = in + groups * 4;
    unsigned char *o = out + groups * 3;
    switch (chars % 4) {
    case 0:
    case 1: // six bits make no byte; the character still has to be valid
        if (chars % 4 == 1 && (decodeTables.t[3][t[0]] & Invalid))
            return false;
        break;
    case 2: {
        const quint32 v = decodeTables.t[0][t[0]] | decodeTables.t[1][t[1]];
        if (v & Invalid)
            return false;
        o[0] = static_cast<unsigned char>(v >> 16);
        break;
    }
    case 3: {
        const quint32 v =
            decodeTables.t[0][t[0]] | decodeTables.t[1][t[1]] | decodeTables.t[2][t[2]];
        if (v & Invalid)
            return false;
        o[0] = static_cast<unsigned char>(v >> 16);
        o[1] = static_cast<unsigned char>(v >> 8);
        break;
    }
    }
    return true;
}

} // namespace

QByteArray SixBitEncode(QByteArrayView data)
{
    const auto *in = reinterpret_cast<const unsigned char *>(data.data());
    const qsizetype n = data.size();
    QByteArray result(SixBitEncodedLength(n), Qt::Uninitialized);
    auto *out = reinterpret_cast<unsigned char *>(result.data());

    const qsizetype groups = n / 3;
    for (qsizetype g = 0; g < groups; ++g) {
        const quint32 v = (quint32(in[0]) << 16) | (quint32(in[1]) << 8) | in[2];
        const quint16 hi = encodeTable.pairs[v >> 12];
        const quint16 lo = encodeTable.pairs[v & 0xFFF];
        std::memcpy(out, &hi, 2);
        std::memcpy(out + 2, &lo, 2);
        in += 3;
        out += 4;
    }
    switch (n % 3) {
    case 1:
        out[0] = SixBitAlphabet[in[0] >> 2];
        out[1] = SixBitAlphabet[(in[0] & 0x03) << 4];
        break;
    case 2:
        out[0] = SixBitAlphabet[in[0] >> 2];
        out[1] = SixBitAlphabet[((in[0] & 0x03) << 4) | (in[1] >> 4)];
        out[2] = SixBitAlphabet[(in[1] & 0x0F) << 2];
        break;
    }
    return result;
}

std::optional<QByteArray> SixBitDecode(QByteArrayView text)
{
    QByteArray result(SixBitDecodedLength(text.size()), Qt::Uninitialized);
    if (!decodeInto(reinterpret_cast<const unsigned char *>(text.data()), text.size(),
                    reinterpret_cast<unsigned char *>(result.data())))
        return std::nullopt;
    return result;
}

qsizetype SixBitFirstInvalid(QByteArrayView text)
{
    for (qsizetype i = 0; i < text.size(); ++i)
        if (decodeTables.t[3][static_cast<unsigned char>(text[i])] & Invalid)
            return i;
    return -1;
}

QByteArray DecodeSixBitPrefix(QByteArrayView text)
{
    const qsizetype bad = SixBitFirstInvalid(text);
    return *SixBitDecode(bad < 0 ? text : text.first(bad));
}

QString EncodeSixBit(QIODevice *stream)
{
    if (!stream)
        return {};
    if (!stream->isSequential())
        stream->seek(0);
    return QString::fromLatin1(SixBitEncode(stream->readAll()));
}

std::optional<QByteArray> DecodeSixBit(const QString &text)
{
    if (text.isEmpty())
        return std::nullopt;
    // Anything outside Latin-1 is outside the alphabet too; toLatin1 maps it to
    // '?', which the strict decoder rejects.
    return SixBitDecode(text.toLatin1());
}

QString EncodeSixBitString(const QString &text)
{
    return QString::fromLatin1(SixBitEncode(text.toUtf8()));
}

QString DecodeSixBitString(const QString &text)
{
    return QString::fromUtf8(DecodeSixBitPrefix(text.toLatin1()));
}

} // namespace orvan
