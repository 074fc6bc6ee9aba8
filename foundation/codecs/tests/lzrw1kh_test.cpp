/*
 * Tests the lzrw1kh block codec through two helpers that wrap CompressBlock and DecompressBlock in
 * byte vectors and trim each result to the length the call reports. The tests pin exact blocks for
 * small pieces and decode each one back. They check that random pieces come out as a flagged
 * verbatim copy one byte longer than the piece, and round-trip whole pieces of mixed content.
 * Malformed blocks must give -1, and blocks too short to hold an item must give 0.
 */
#include "codecs_testdata.h"
#include "lzrw1kh.h"

#include <gtest/gtest.h>

#include <vector>

using namespace orvan;
using namespace orvan::testdata;

namespace {

using Bytes = std::vector<quint8>;

Bytes bytes(const QByteArray &a)
{
    return Bytes(a.begin(), a.end());
}

Bytes compressBlock(const QByteArray &piece)
{
    // The buffer gets MaxBlockSize bytes before the call so CompressBlock has room for its worst
    // case; it is then cut to the n bytes reported.
    Bytes block(lzrw1kh::MaxBlockSize);
    const int n = lzrw1kh::CompressBlock(reinterpret_cast<const quint8 *>(piece.constData()),
                                         static_cast<int>(piece.size()), block.data());
    block.resize(static_cast<size_t>(n));
    return block;
}

// -1 for a corrupt block, as DecompressBlock reports it.
int decompressBlock(const Bytes &block, QByteArray *out = nullptr)
{
    // PieceSize bytes hold any block that decodes. On a negative n, *out is left as it was, so
    // callers must check the count before the text.
    Bytes piece(lzrw1kh::PieceSize);
    const int n =
        lzrw1kh::DecompressBlock(block.data(), static_cast<int>(block.size()), piece.data());
    if (out && n >= 0)
        *out = QByteArray(reinterpret_cast<const char *>(piece.data()), n);
    return n;
}

struct ExactBlock
{
    const char *name;
    QByteArray piece;
    Bytes block;
};

// Worked out by hand from the block format; they pin the control word order,
// the copy and run items and the shift of the last control word.
TEST(Lzrw1khBlock, MatchesHandEncodedBlocks)
{
    // Each block is compared byte for byte with the compressor's output and then decoded back, so
    // one table checks both directions.
    const ExactBlock cases[] = {
        {"empty piece", "", {0x80}},
        {"too short to pay off", "ab", {0x80, 'a', 'b'}},
        {"copy then run",
         "abcdabcd" + QByteArray(20, 'z'),
         {0x40, 0x0C, 0x00, 'a', 'b', 'c', 'd', 0x00, 0x41, 0x00, 0x00, 0x04, 'z'}},
        {"overlapping copy of 18, then a copy found by the hash",
         QByteArray("abc").repeated(8),
         {0x40, 0x18, 0x00, 'a', 'b', 'c', 0x00, 0x3F, 0x01, 0x20}},
        {"second control word after 16 items",
         "0123456789abcdef" + QByteArray(100, 'z'),
         {0x40, 0x00, 0x00, '0', '1', '2', '3',  '4',  '5',  '6',  '7',  '8', '9',
          'a',  'b',  'c',  'd', 'e', 'f', 0x80, 0x00, 0x00, 0x00, 0x54, 'z'}},
        {"longest run, then the rest as a run",
         QByteArray(4095 + 20, 'q'),
         {0x40, 0xC0, 0x00, 0x00, 0x0F, 0xEF, 'q', 0x00, 0x00, 0x04, 'q'}},
    };
    for (const ExactBlock &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(compressBlock(c.piece), c.block);
        QByteArray decoded;
        EXPECT_EQ(decompressBlock(c.block, &decoded), c.piece.size());
        EXPECT_EQ(decoded, c.piece);
    }
}

TEST(Lzrw1khBlock, IncompressiblePieceIsCopied)
{
    for (int size : {3, 1000, lzrw1kh::PieceSize}) {
        // A fixed seed gives the same piece on every run. Even at the smallest and largest sizes
        // the block must be one flag byte followed by the piece unchanged.
        const QByteArray piece = randomBytes(size, 11);
        const Bytes block = compressBlock(piece);
        ASSERT_EQ(block.size(), size_t(size) + 1);
        EXPECT_EQ(block[0], lzrw1kh::FlagCopied);
        EXPECT_EQ(Bytes(block.begin() + 1, block.end()), bytes(piece));
    }
}

TEST(Lzrw1khBlock, RoundTripsPieces)
{
    // The parts add up to PieceSize exactly (12000 + 4000 + 9000 + 7768 = 32768), which the assert
    // checks; changing one part means adjusting another.
    const QByteArray mixed =
        receiptText(12000) + randomBytes(4000, 2) + QByteArray(9000, '\0') + shuffledText(7768, 4);
    ASSERT_EQ(mixed.size(), lzrw1kh::PieceSize);
    for (const QByteArray &piece : {mixed, receiptText(lzrw1kh::PieceSize), shuffledText(20000, 9),
                                    QByteArray(lzrw1kh::PieceSize, 'x')}) {
        const Bytes block = compressBlock(piece);
        // Every piece here repeats itself, so its block must be strictly smaller than the piece.
        EXPECT_LT(block.size(), size_t(piece.size()));
        QByteArray decoded;
        EXPECT_EQ(decompressBlock(block, &decoded), piece.size());
        EXPECT_TRUE(decoded == piece);
    }
}

struct CorruptBlock
{
    const char *name;
    Bytes block;
};

TEST(Lzrw1khBlock, RejectsCorruptBlocks)
{
    // A flag byte followed by PieceSize + 1 bytes is one byte more than a piece can hold.
    Bytes tooLong(lzrw1kh::PieceSize + 2, 'x');
    tooLong[0] = lzrw1kh::FlagCopied;
    // Nine of the items that the literalsPastPiece comment counts as runs of 4095 give 36855
    // bytes, well past a piece.
    Bytes runsPastPiece = {0x40, 0xFF, 0x80};
    for (int i = 0; i < 9; ++i)
        runsPastPiece.insert(runsPastPiece.end(), {0x00, 0x0F, 0xEF, 'r'});
    Bytes literalsPastPiece = {0x40, 0x00, 0x00};
    for (int i = 0; i < 8; ++i)
        literalsPastPiece.insert(literalsPastPiece.end(), {0x00, 0x0F, 0xEF, 'r'});
    literalsPastPiece[1] = 0xFF; // eight runs of 4095 = 32760 bytes
    // After the runs, the eight literals bring the total to exactly 32768, so only the item
    // appended after them goes past the piece.
    for (int i = 0; i < 8; ++i)
        literalsPastPiece.push_back('l');
    literalsPastPiece.insert(literalsPastPiece.end(), {0x00, 0x00, 'l'});
    // Sixteen literals use up the first control word, so the decoder must read a second one where
    // a single byte is left.
    Bytes controlWordCut = {0x40, 0x00, 0x00};
    for (int i = 0; i < 16; ++i)
        controlWordCut.push_back('a');
    controlWordCut.push_back(0x00);

    const CorruptBlock cases[] = {
        {"copy before the start", {0x40, 0x80, 0x00, 0x00, 0x13}},
        {"copy reaching back too far", {0x40, 0x40, 0x00, 'a', 0x00, 0x20}},
        {"copy item cut short", {0x40, 0x80, 0x00, 0x00}},
        {"run item cut short", {0x40, 0x80, 0x00, 0x00, 0x00, 0x05}},
        {"control word cut short", controlWordCut},
        {"runs beyond 32768 bytes", runsPastPiece},
        {"literals beyond 32768 bytes", literalsPastPiece},
        {"copied block longer than a piece", tooLong},
    };
    for (const CorruptBlock &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decompressBlock(c.block), -1);
    }

    // Blocks too short to hold an item are empty, not corrupt.
    for (const Bytes &empty : {Bytes{}, Bytes{0x40}, Bytes{0x40, 0x00}, Bytes{0x40, 0x00, 0x00}})
        EXPECT_EQ(decompressBlock(empty), 0);
}

} // namespace
