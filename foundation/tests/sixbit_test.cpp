#include "sixbit.h"

#include <QBuffer>
#include <QRandomGenerator>

#include <gtest/gtest.h>

using namespace orvan;

namespace {

// A plain bit-by-bit model of the encoding, written straight from its
// definition, to check the table-driven implementation against.
QByteArray referenceEncode(const QByteArray &in)
{
    QByteArray out;
    quint32 buffer = 0;
    int pending = 0;
    for (char c : in) {
        buffer = (buffer << 8) | static_cast<unsigned char>(c);
        pending += 8;
        while (pending >= 6) {
            pending -= 6;
            out += SixBitAlphabet[(buffer >> pending) & 63];
        }
    }
    if (pending > 0)
        out += SixBitAlphabet[(buffer << (6 - pending)) & 63];
    return out;
}

} // namespace

TEST(SixBit, KnownTexts)
{
    struct Row
    {
        const char *bytes;
        const char *text;
    } rows[] = {
        {"", ""}, {"a", "OG"}, {"ab", "OM8"}, {"abc", "OM9Z"}, {"abcd", "OM9ZP0"},
    };
    for (const auto &r : rows) {
        EXPECT_EQ(SixBitEncode(QByteArray(r.bytes)), QByteArray(r.text)) << r.bytes;
        EXPECT_EQ(SixBitDecode(QByteArray(r.text)), QByteArray(r.bytes)) << r.text;
    }
}

TEST(SixBit, MatchesBitModelAndRoundTripsEveryLength)
{
    auto *rng = QRandomGenerator::global();
    // Lengths around the 3-byte and 6-byte groups and the 8-character fast
    // path, so that every tail and the last wide store are exercised.
    for (int len = 0; len < 70; ++len) {
        QByteArray data(len, Qt::Uninitialized);
        for (auto &c : data)
            c = static_cast<char>(rng->bounded(256));
        const QByteArray text = SixBitEncode(data);
        ASSERT_EQ(text, referenceEncode(data)) << "length " << len;
        ASSERT_EQ(SixBitDecode(text), data) << "length " << len;
    }
}

TEST(SixBit, StrictDecodeRejectsAnyForeignCharacter)
{
    const QByteArray good = SixBitEncode(QByteArray(40, 'x'));
    for (qsizetype pos : {qsizetype(0), qsizetype(7), qsizetype(20), good.size() - 1}) {
        for (char bad : {'=', '\n', '-', '\0', char(0xC4)}) {
            QByteArray text = good;
            text[pos] = bad;
            EXPECT_FALSE(SixBitDecode(text).has_value()) << "pos " << pos;
            EXPECT_EQ(SixBitFirstInvalid(text), pos);
        }
    }
    EXPECT_EQ(SixBitFirstInvalid(good), -1);
}

TEST(SixBit, StreamAndStringForms)
{
    EXPECT_EQ(EncodeSixBit(nullptr), QString());
    QByteArray bytes("abc");
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    buffer.seek(2); // encoded from the start, wherever the stream stands
    EXPECT_EQ(EncodeSixBit(&buffer), QStringLiteral("OM9Z"));

    EXPECT_FALSE(DecodeSixBit(QString()).has_value());
    // Six bits make no byte: an empty result, not an absent one.
    ASSERT_TRUE(DecodeSixBit(QStringLiteral("O")).has_value());
    EXPECT_TRUE(DecodeSixBit(QStringLiteral("O"))->isEmpty());
    EXPECT_FALSE(DecodeSixBit(QStringLiteral("OM9Z!")).has_value());
    EXPECT_FALSE(DecodeSixBit(QStringLiteral("OM9\u00C4")).has_value());

    // The string decoder is lenient and keeps what came before the fault.
    EXPECT_EQ(DecodeSixBitString(QStringLiteral("OM9Z!")), QStringLiteral("abc"));
    const QString text = QStringLiteral("Müller & Söhne, Straße 5");
    EXPECT_EQ(DecodeSixBitString(EncodeSixBitString(text)), text);
}
