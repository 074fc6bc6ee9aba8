/*
 * Tests Tlzrw1 end to end through its container. They cover the byte layout of LZRW1/KH pieces,
 * round trips across piece boundaries, the fixed text for each kind of corrupt container and the
 * rollback of the buffer helpers. Further tests cover the choice Advise makes, file mode with its
 * untouched output on failure, device checks, progress callbacks and stored fuzz inputs. Most
 * tests go through run(), which works in stream mode on QBuffers and returns either the output or
 * the exception text, so one comparison checks both.
 */
#include "codecs_testdata.h"
#include "lzrw1.h"
#include "lzrw1kh.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QTemporaryDir>

using namespace orvan;
using namespace orvan::testdata;

namespace {

const char *const ReadError = "Lzrw1 : Error reading from input stream !";
const char *const BlockError = "Lzrw1 : Error reading from input stream ! (LZRW1/KH)";
const char *const HeaderError = "Lzrw1 decompression : input stream contains no valid header !";
const char *const KhSizeError =
    "Lzrw1 (decompression LZRW1/KH) : Original and compressed sizes do not match !";
const char *const LzhSizeError =
    "Lzrw1 (LZH decompression) : Original and compressed sizes do not match !";

// Runs the component in stream mode; returns the output or the exception text.
struct Outcome
{
    QByteArray output;
    QString error;
};

// Only ELzrw1Exception is caught; any other exception escapes to the test framework and fails the
// test.
Outcome run(const QByteArray &input, bool compress, TCompressMode mode)
{
    QBuffer in;
    in.setData(input);
    in.open(QIODevice::ReadOnly);
    Outcome outcome;
    QBuffer out(&outcome.output);
    out.open(QIODevice::WriteOnly);
    Tlzrw1 codec;
    codec.setUseStream(true);
    codec.setInputStream(&in);
    codec.setOutputStream(&out);
    codec.setCompressMode(mode);
    try {
        const qint64 written = compress ? codec.Compress() : codec.Decompress();
        EXPECT_EQ(written, outcome.output.size());
    } catch (const ELzrw1Exception &e) {
        outcome.error = QString::fromStdString(e.message());
    }
    return outcome;
}

QByteArray compressed(const QByteArray &data, TCompressMode mode)
{
    return run(data, true, mode).output;
}

// Builds the eight-byte header: four tag characters and the size in little-endian order.
QByteArray header(const char *tag, quint32 size)
{
    QByteArray h(tag, 4);
    for (int i = 0; i < 4; ++i)
        h += char(size >> (8 * i));
    return h;
}

// Rewrites only bytes 4 to 7 and leaves the code stream intact, to fake a lying size field.
QByteArray withSize(QByteArray container, quint32 size)
{
    return container.replace(4, 4, header("____", size).mid(4));
}

TEST(Container, FastSplitsIntoPieces)
{
    const QByteArray data = receiptText(lzrw1kh::PieceSize);
    const QByteArray c = compressed(data, TCompressMode::Fast);
    ASSERT_EQ(c.left(8), header("WRZL", lzrw1kh::PieceSize));
    // Length of the first block, taken from the two bytes after the header.
    const int first = uchar(c[8]) | uchar(c[9]) << 8;
    // A full piece is followed by the empty one: length 1, a lone flag.
    EXPECT_EQ(c.mid(10 + first), QByteArray("\x01\x00\x80", 3));

    // Even empty input writes one block, because the reader stops only at a block shorter than a
    // piece.
    EXPECT_EQ(compressed({}, TCompressMode::Fast),
              header("WRZL", 0) + QByteArray("\x01\x00\x80", 3));
    EXPECT_EQ(compressed({}, TCompressMode::Good),
              readFile(dataPath(QStringLiteral("lzhuf/empty.hzl"))));
}

TEST(Container, RoundTripsBothMethods)
{
    const QByteArray mixed = receiptText(40000) + randomBytes(30000, 3) + shuffledText(30000, 8);
    // Sizes just around one and two pieces exercise the trailing empty block that follows a full
    // piece.
    for (qsizetype size : {0, 1, 2, 3, 32767, 32768, 32769, 65536, 100000}) {
        const QByteArray data = mixed.left(size);
        for (TCompressMode mode : {TCompressMode::Fast, TCompressMode::Good}) {
            SCOPED_TRACE(testing::Message() << "size " << size << " mode " << int(mode));
            // Decompression follows the tag, whatever the mode says.
            const TCompressMode other =
                mode == TCompressMode::Fast ? TCompressMode::Good : TCompressMode::Fast;
            const Outcome back = run(compressed(data, mode), false, other);
            EXPECT_EQ(back.error, QString());
            EXPECT_TRUE(back.output == data);
        }
    }
}

struct Corrupt
{
    const char *name;
    QByteArray container;
    const char *error;
};

TEST(Container, CorruptContainersFailWithTheirText)
{
    const QByteArray data = receiptText(70000);
    const QByteArray fast = compressed(data, TCompressMode::Fast);
    const QByteArray good = compressed(data, TCompressMode::Good);
    const int firstBlock = uchar(fast[8]) | uchar(fast[9]) << 8;
    // A complete, correctly framed block that DecompressBlock rejects, to reach the block-level
    // text.
    QByteArray badBlock = header("WRZL", 3) + QByteArray("\x05\x00\x40\x80\x00\x00\x13", 7);

    // A cut right after the first full 32768-byte block leaves the reader still expecting another
    // length, which is a read error; a size of 10 is already passed after the first block.
    const Corrupt cases[] = {
        {"empty", {}, ReadError},
        {"tag cut short", "WRZ", ReadError},
        {"size cut short", "WRZL\x05\x00", ReadError},
        {"unknown tag", header("LZRW", 0), HeaderError},
        {"unknown tag, no size", "ZZZZ", HeaderError},
        {"cut inside a block", fast.left(200), ReadError},
        {"cut inside a block length", fast.left(10 + firstBlock + 1), ReadError},
        {"full block without a successor", fast.left(10 + firstBlock), ReadError},
        {"size field too large", withSize(fast, data.size() + 1), KhSizeError},
        {"size field too small", withSize(fast, data.size() - 1), KhSizeError},
        {"size field far too small", withSize(fast, 10), KhSizeError},
        {"copy before the start of a block", badBlock, BlockError},
        {"LZHUF stream cut short", good.left(good.size() / 2), LzhSizeError},
        {"LZHUF size field too large", withSize(good, data.size() + 100), LzhSizeError},
        {"LZHUF size field lies by 4 GB", withSize(good, 0xFFFFFFFFu), LzhSizeError},
    };
    // Each case is checked twice: through Tlzrw1 for its text, and through DecompressStream for
    // the promise to leave the content unchanged and rewind.
    for (const Corrupt &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(run(c.container, false, TCompressMode::Good).error, QString::fromLatin1(c.error));

        QByteArray copy = c.container;
        QBuffer stream(&copy);
        stream.open(QIODevice::ReadWrite);
        // Placed at the end to show that the helper reads the whole content anyway and still
        // rewinds to 0.
        stream.seek(copy.size());
        EXPECT_FALSE(DecompressStream(stream));
        EXPECT_EQ(copy, c.container);
        EXPECT_EQ(stream.pos(), 0);
    }
}

TEST(Container, StreamHelpersReplaceContent)
{
    const QByteArray data = shuffledText(50000, 6);
    QByteArray content = data;
    QBuffer stream(&content);
    stream.open(QIODevice::ReadWrite);
    stream.seek(123); // the helpers work on the whole content
    ASSERT_TRUE(CompressStream(stream));
    EXPECT_EQ(stream.pos(), 0);
    EXPECT_TRUE(content.startsWith("!HZL"));
    EXPECT_LT(content.size(), data.size());
    EXPECT_EQ(stream.readAll(), content);

    ASSERT_TRUE(DecompressStream(stream));
    EXPECT_EQ(stream.pos(), 0);
    EXPECT_TRUE(content == data);

    // A closed buffer takes the setData path of the helper, and a Fast container decodes because
    // the tag decides.
    QBuffer closed;
    closed.setData(compressed(data, TCompressMode::Fast));
    ASSERT_TRUE(DecompressStream(closed));
    EXPECT_TRUE(closed.data() == data);
}

TEST(Container, AdviseSamplesTheInput)
{
    const QByteArray random = randomBytes(100000, 5);
    const QByteArray receipts = receiptText(100000);
    // A threshold of 100 can never be met since LZHUF output is never empty, while -10 lets random
    // data through; empty input is advised Good.
    struct Case
    {
        QByteArray data;
        int threshold;
        TCompressMode advice;
    } cases[] = {
        {receipts, 40, TCompressMode::Good},  {random, 40, TCompressMode::Fast},
        {receipts, 100, TCompressMode::Fast}, {{}, 40, TCompressMode::Good},
        {random, -10, TCompressMode::Good},
    };
    for (const Case &c : cases) {
        QBuffer in;
        in.setData(c.data);
        in.open(QIODevice::ReadOnly);
        Tlzrw1 codec;
        codec.setUseStream(true);
        codec.setInputStream(&in);
        codec.setThreshold(c.threshold);
        EXPECT_EQ(codec.Advise(), c.advice);
        // Advise only peeks, so the stream stays at its start.
        EXPECT_EQ(in.pos(), 0);
    }
    // Under Auto, Compress applies the same advice and the tag shows the method chosen.
    EXPECT_TRUE(compressed(random, TCompressMode::Auto).startsWith("WRZL"));
    EXPECT_TRUE(compressed(receipts, TCompressMode::Auto).startsWith("!HZL"));
}

TEST(Container, FileMode)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString plain = dir.filePath(QStringLiteral("plain.txt"));
    const QString packed = dir.filePath(QStringLiteral("packed.wrz"));
    const QString unpacked = dir.filePath(QStringLiteral("unpacked.txt"));
    const QByteArray data = receiptText(80000);
    {
        QFile f(plain);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(data);
    }
    Tlzrw1 codec;
    codec.setCompressMode(TCompressMode::Fast);
    codec.setInputFile(plain);
    codec.setOutputFile(packed);
    const qint64 written = codec.Compress();
    EXPECT_EQ(written, QFileInfo(packed).size());
    codec.setInputFile(packed);
    codec.setOutputFile(unpacked);
    EXPECT_EQ(codec.Decompress(), data.size());
    EXPECT_TRUE(readFile(unpacked) == data);

    // A failure leaves an existing output file alone.
    codec.setInputFile(plain); // not a container
    // Plain text carries no valid tag, so Decompress throws before the save file is committed and
    // the earlier output survives.
    EXPECT_THROW(codec.Decompress(), ELzrw1Exception);
    EXPECT_TRUE(readFile(unpacked) == data);

    codec.setInputFile(dir.filePath(QStringLiteral("missing")));
    try {
        codec.Compress();
        ADD_FAILURE();
    } catch (const ELzrw1Exception &e) {
        EXPECT_STREQ(e.what(), "Lzrw1 (de)compression : Failed to initialize input stream !");
    }
    codec.setInputFile(plain);
    // A parent directory that does not exist makes the output file fail to open.
    codec.setOutputFile(dir.filePath(QStringLiteral("no/such/dir/out")));
    try {
        codec.Compress();
        ADD_FAILURE();
    } catch (const ELzrw1Exception &e) {
        EXPECT_STREQ(e.what(), "Lzrw1 (de)compression : Failed to initialize output stream !");
    }
}

TEST(Container, StreamsMustBeUsable)
{
    QBuffer readOnly;
    readOnly.open(QIODevice::ReadOnly);
    Tlzrw1 codec;
    codec.setUseStream(true);
    codec.setOutputStream(&readOnly);
    // Source is built before Sink, so the missing input is reported before the output is checked.
    EXPECT_THROW(codec.Compress(), ELzrw1Exception); // no input
    codec.setInputStream(&readOnly);
    try {
        codec.Compress(); // output not writable
        ADD_FAILURE();
    } catch (const ELzrw1Exception &e) {
        EXPECT_STREQ(e.what(), "Lzrw1 (de)compression : Failed to initialize output stream !");
    }
}

TEST(Container, ProgressReportsInputConsumed)
{
    const QByteArray data = receiptText(200000);
    for (TCompressMode mode : {TCompressMode::Fast, TCompressMode::Good}) {
        QBuffer in;
        in.setData(data);
        in.open(QIODevice::ReadOnly);
        QByteArray packed;
        QBuffer out(&packed);
        out.open(QIODevice::WriteOnly);
        Tlzrw1 codec;
        codec.setUseStream(true);
        codec.setInputStream(&in);
        codec.setOutputStream(&out);
        codec.setCompressMode(mode);
        std::vector<qint64> done;
        std::vector<int> percents;
        codec.OnCompressProgressEx = [&](qint64 d, qint64 total) {
            EXPECT_EQ(total, data.size());
            done.push_back(d);
        };
        codec.OnCompressProgress = [&](int p) { percents.push_back(p); };
        codec.Compress();
        // In Fast mode 200000 bytes make six full pieces and one of 3392 bytes, so seven reports;
        // four is a floor both methods reach.
        ASSERT_GE(done.size(), 4u);
        EXPECT_TRUE(std::is_sorted(done.begin(), done.end()));
        EXPECT_EQ(done.back(), data.size());
        EXPECT_EQ(percents.size(), done.size());
        EXPECT_EQ(percents.back(), 100);
    }
}

// Hostile inputs, and any that a fuzzer ever broke; each must come back
// cleanly, either way. The files hold what the fuzz targets get: four bytes
// of size, then the code stream.
TEST(Container, FuzzRegressions)
{
    // Searched recursively; the path tells which fuzz target, and so which tag, an input belongs
    // to.
    QDirIterator it(dataPath(QStringLiteral("fuzz")), QDir::Files, QDirIterator::Subdirectories);
    int count = 0;
    while (it.hasNext()) {
        const QString path = it.next();
        ++count;
        SCOPED_TRACE(path.toStdString());
        const QByteArray input = readFile(path);
        const bool lzh = path.contains(QStringLiteral("fuzz_lzh"));
        // As the fuzz targets build it: the first four bytes are the size.
        QByteArray size = input.left(4);
        // Shorter inputs are padded with zero bytes so the header is always complete.
        size.resize(4, '\0');
        const QByteArray container = (lzh ? "!HZL" : "WRZL") + size + input.mid(4);
        QByteArray copy = container;
        // Success is not compared with anything; the test asks only that neither outcome crashes
        // and that failure leaves the array untouched.
        if (!DecompressStream(copy)) {
            EXPECT_EQ(copy, container);
        }
    }
    // Keeps an empty or misplaced data directory from letting the test pass with nothing checked.
    EXPECT_GT(count, 0) << "the regression inputs are missing";
}

} // namespace
