/*
 * Wraps the two codecs in an eight-byte container (method tag, little-endian original size) and
 * moves it between devices or files. Source and Sink open whatever the Tlzrw1 properties name.
 * Compress reads the whole input, picks LZRW1/KH pieces or an LZHUF stream (under Auto, from the
 * Advise sampling) and writes the container with one Sink::write; Decompress picks the decoder
 * from the tag. Every failure becomes ELzrw1Exception with a fixed text, and std::bad_alloc is
 * mapped to the memory text. The free CompressStream/DecompressStream helpers run a Tlzrw1 over
 * in-memory buffers and turn any exception into false.
 */
#include "lzrw1.h"

#include "lzh.h"
#include "lzrw1kh.h"

#include <QFile>
#include <QSaveFile>

#include <algorithm>
#include <memory>
#include <new>

namespace orvan {
namespace {

// Callers and tests compare these texts literally, so their wording is part of the contract.
const char *const ErrMemory = "Lzrw1 (de)compression : Failed to get memory for I/O buffers !";
const char *const ErrInitInput = "Lzrw1 (de)compression : Failed to initialize input stream !";
const char *const ErrInitOutput = "Lzrw1 (de)compression : Failed to initialize output stream !";
const char *const ErrInputSize =
    "Lzrw1 compression : Failed to obtain the size of the input stream !";
const char *const ErrRead = "Lzrw1 : Error reading from input stream !";
const char *const ErrReadLzrw1kh = "Lzrw1 : Error reading from input stream ! (LZRW1/KH)";
const char *const ErrWrite = "Lzrw1 : Error writing to output stream !";
const char *const ErrHeader = "Lzrw1 decompression : input stream contains no valid header !";
const char *const ErrSizeLzrw1kh =
    "Lzrw1 (decompression LZRW1/KH) : Original and compressed sizes do not match !";
const char *const ErrSizeLzh =
    "Lzrw1 (LZH decompression) : Original and compressed sizes do not match !";

// Bytes that Advise samples, also used as the peek size, so a stream-mode sample never moves the
// read position.
constexpr qsizetype AdviseSample = 32768;

// Marked noreturn so the catch blocks below can end with fail() and need no return statement.
[[noreturn]] void fail(const char *text)
{
    throw ELzrw1Exception(text);
}

// Little-endian regardless of host order: the bytes !HZL read as 0x4C5A4821, which is TagLzh.
quint32 readLe32(const char *p)
{
    const auto *u = reinterpret_cast<const quint8 *>(p);
    return quint32(u[0]) | quint32(u[1]) << 8 | quint32(u[2]) << 16 | quint32(u[3]) << 24;
}

void appendLe32(QByteArray &out, quint32 v)
{
    const char bytes[4] = {char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
    out.append(bytes, 4);
}

// The input device of either mode, open for reading.
class Source
{
public:
    // Stream mode only borrows the device and requires it to be readable; file mode opens its own
    // QFile, and an empty name fails like an unopenable one.
    Source(bool useStream, QIODevice *stream, const QString &fileName)
    {
        if (useStream) {
            if (!stream || !stream->isReadable())
                fail(ErrInitInput);
            m_device = stream;
        } else {
            m_file.setFileName(fileName);
            if (fileName.isEmpty() || !m_file.open(QIODevice::ReadOnly))
                fail(ErrInitInput);
            m_device = &m_file;
        }
    }

    // From the current position to the end; fewer bytes than the device
    // reports is a read error.
    QByteArray readAll()
    {
        // For random-access devices the remaining length is known in advance, so a short readAll
        // is detected; sequential devices report no size, and whatever they return is accepted.
        qint64 expected = -1;
        if (!m_device->isSequential()) {
            expected = m_device->size() - m_device->pos();
            if (expected < 0)
                fail(ErrInputSize);
        }
        QByteArray data = m_device->readAll();
        if (expected >= 0 && data.size() != expected)
            fail(ErrRead);
        return data;
    }

    // peek leaves the device position unchanged, which Advise relies on.
    QByteArray peek(qsizetype n) { return m_device->peek(n); }

private:
    QIODevice *m_device = nullptr;
    QFile m_file;
};

// The output device of either mode; a file is replaced only on commit.
class Sink
{
public:
    // File mode goes through QSaveFile, so the target is written to a temporary and only swapped
    // in by commit.
    Sink(bool useStream, QIODevice *stream, const QString &fileName)
    {
        if (useStream) {
            if (!stream || !stream->isWritable())
                fail(ErrInitOutput);
            m_device = stream;
        } else {
            m_file = std::make_unique<QSaveFile>(fileName);
            if (fileName.isEmpty() || !m_file->open(QIODevice::WriteOnly))
                fail(ErrInitOutput);
            m_device = m_file.get();
        }
    }

    // Each Compress or Decompress calls this once with the whole container; if anything throws
    // before commit, the QSaveFile is destroyed uncommitted and an existing output file stays as
    // it was.
    void write(const QByteArray &data)
    {
        if (m_device->write(data) != data.size())
            fail(ErrWrite);
        if (m_file && !m_file->commit())
            fail(ErrWrite);
    }

private:
    QIODevice *m_device = nullptr;
    std::unique_ptr<QSaveFile> m_file;
};

// Reads length-prefixed blocks until one yields fewer than PieceSize bytes; the do-while needs at
// least one block, so a body without even a length fails with the read error.
void decodeLzrw1kh(QByteArrayView body, quint32 originalSize, QByteArray &out)
{
    // Reserve for a plausible ratio only; the size field may lie.
    out.reserve(static_cast<qsizetype>(
        std::min<quint64>(originalSize, static_cast<quint64>(body.size()) * 8 + 64)));
    const auto *data = reinterpret_cast<const quint8 *>(body.data());
    qsizetype pos = 0;
    quint64 total = 0;
    int produced = 0;
    do {
        if (body.size() - pos < 2)
            fail(ErrRead);
        // Two-byte little-endian block length.
        const int length = data[pos] | data[pos + 1] << 8;
        pos += 2;
        if (body.size() - pos < length)
            fail(ErrRead);
        const qsizetype start = out.size();
        // DecompressBlock may write up to PieceSize bytes, so the room is made first and trimmed
        // to the real count afterwards.
        out.resize(start + lzrw1kh::PieceSize);
        produced = lzrw1kh::DecompressBlock(data + pos, length,
                                            reinterpret_cast<quint8 *>(out.data()) + start);
        if (produced < 0)
            fail(ErrReadLzrw1kh);
        out.resize(start + produced);
        pos += length;
        total += static_cast<quint64>(produced);
        // Checked per block, so a size field that is too small stops decoding as soon as it is
        // passed instead of after inflating the whole body.
        if (total > originalSize)
            fail(ErrSizeLzrw1kh);
    } while (produced == lzrw1kh::PieceSize);
    if (total != originalSize)
        fail(ErrSizeLzrw1kh);
}

} // namespace

Tlzrw1::Tlzrw1(QObject *parent) : QObject(parent) {}

// The percentage is done*100/total; an empty input reports 100 instead of dividing by zero.
void Tlzrw1::reportProgress(qint64 done, qint64 total)
{
    if (OnCompressProgressEx)
        OnCompressProgressEx(done, total);
    if (OnCompressProgress)
        OnCompressProgress(total > 0 ? static_cast<int>(done * 100 / total) : 100);
}

TCompressMode Tlzrw1::adviseFor(QByteArrayView sample) const
{
    // Only the first 32 KiB count, whatever length is passed.
    sample = sample.first(std::min(sample.size(), AdviseSample));
    if (sample.isEmpty())
        return TCompressMode::Good;
    QByteArray code;
    lzh::Encode(sample, code);
    // Negative when the code is longer than the sample, as with random data. Example: 32768 bytes
    // packing to 8192 save 75 %, which picks Good at the default threshold of 40.
    const qint64 savedPercent = (sample.size() - code.size()) * 100 / sample.size();
    return savedPercent >= m_threshold ? TCompressMode::Good : TCompressMode::Fast;
}

TCompressMode Tlzrw1::Advise()
{
    try {
        Source source(m_useStream, m_input, m_inputFile);
        return adviseFor(source.peek(AdviseSample));
    } catch (const std::bad_alloc &) {
        fail(ErrMemory);
    }
}

qint64 Tlzrw1::Compress()
{
    try {
        Source source(m_useStream, m_input, m_inputFile);
        Sink sink(m_useStream, m_output, m_outputFile);
        const QByteArray input = source.readAll();
        // The size field has only 32 bits, so a larger input cannot be described.
        if (static_cast<quint64>(input.size()) > 0xFFFFFFFFu)
            fail(ErrInputSize);
        // Auto samples the input already read instead of peeking at the device again.
        const TCompressMode mode = m_mode == TCompressMode::Auto ? adviseFor(input) : m_mode;
        const bool progress = OnCompressProgress || OnCompressProgressEx;
        const qint64 total = input.size();

        QByteArray result;
        if (mode == TCompressMode::Fast) {
            appendLe32(result, container::TagLzrw1kh);
            appendLe32(result, static_cast<quint32>(total));
            // Room for the header, the data and, per piece, two length bytes plus one flag byte;
            // 65536 bytes make three pieces, the last one empty.
            result.reserve(container::HeaderSize + total +
                           (total / lzrw1kh::PieceSize + 1) *
                               (2 + lzrw1kh::MaxBlockSize - lzrw1kh::PieceSize));
            const auto *data = reinterpret_cast<const quint8 *>(input.constData());
            // Holds one block, at most one flag byte plus a full piece.
            quint8 block[lzrw1kh::MaxBlockSize];
            qint64 offset = 0;
            int pieceSize = 0;
            // A full piece is always followed by another, possibly empty, so
            // the reader knows where the data ends without the size field.
            do {
                pieceSize = static_cast<int>(std::min<qint64>(total - offset, lzrw1kh::PieceSize));
                const int length = lzrw1kh::CompressBlock(data + offset, pieceSize, block);
                const char lengthBytes[2] = {char(length), char(length >> 8)};
                result.append(lengthBytes, 2);
                result.append(reinterpret_cast<const char *>(block), length);
                offset += pieceSize;
                if (progress)
                    reportProgress(offset, total);
            } while (pieceSize == lzrw1kh::PieceSize);
        } else {
            appendLe32(result, container::TagLzh);
            appendLe32(result, static_cast<quint32>(total));
            // Without a callback, the plain Encode overload skips the reporting.
            if (progress) {
                lzh::Encode(input, result, [&](qint64 done) { reportProgress(done, total); });
            } else {
                lzh::Encode(input, result);
            }
        }
        sink.write(result);
        // Size of the container, header included.
        return result.size();
    } catch (const std::bad_alloc &) {
        fail(ErrMemory);
    }
}

qint64 Tlzrw1::Decompress()
{
    try {
        Source source(m_useStream, m_input, m_inputFile);
        Sink sink(m_useStream, m_output, m_outputFile);
        const QByteArray input = source.readAll();
        if (input.size() < 4)
            fail(ErrRead);
        // The tag is checked before the size bytes, so ZZZZ reports a bad header while a known tag
        // with a short size reports a read error.
        const quint32 tag = readLe32(input.constData());
        if (tag != container::TagLzh && tag != container::TagLzrw1kh)
            fail(ErrHeader);
        if (input.size() < container::HeaderSize)
            fail(ErrRead);
        const quint32 originalSize = readLe32(input.constData() + 4);
        // The view points into input, which stays alive for the whole decode.
        const QByteArrayView body = QByteArrayView(input).sliced(container::HeaderSize);

        QByteArray result;
        if (tag == container::TagLzh) {
            // Decode stops where the stream ends, so a truncated stream or an inflated size field
            // shows up as a short count.
            if (lzh::Decode(body, originalSize, result) != originalSize)
                fail(ErrSizeLzh);
        } else {
            decodeLzrw1kh(body, originalSize, result);
        }
        sink.write(result);
        return result.size();
    } catch (const std::bad_alloc &) {
        fail(ErrMemory);
    }
}

namespace {

enum class Direction { Compress, Decompress };

// Mode Good makes compression always write LZHUF; decompression follows the tag. The output
// QBuffer writes straight into result, whose final size must match the count returned. Any
// exception becomes false.
bool transform(const QByteArray &source, QByteArray &result, Direction direction) noexcept
{
    try {
        QBuffer input;
        input.setData(source);
        QBuffer output(&result);
        if (!input.open(QIODevice::ReadOnly) || !output.open(QIODevice::WriteOnly))
            return false;
        Tlzrw1 codec;
        codec.setUseStream(true);
        codec.setInputStream(&input);
        codec.setOutputStream(&output);
        codec.setCompressMode(TCompressMode::Good);
        const qint64 written =
            direction == Direction::Compress ? codec.Compress() : codec.Decompress();
        return written == result.size();
    } catch (...) {
        return false;
    }
}

// result replaces the content only after transform succeeded, so on failure the data is unchanged;
// an open stream is rewound to 0 in either case.
bool transformInPlace(QBuffer &stream, Direction direction) noexcept
{
    bool ok = false;
    try {
        QByteArray result;
        if (transform(stream.data(), result, direction)) {
            if (stream.isOpen())
                stream.buffer() = result; // setData() refuses an open buffer
            else
                stream.setData(result);
            ok = stream.size() == result.size();
        }
    } catch (...) {
        ok = false;
    }
    if (stream.isOpen())
        stream.seek(0);
    return ok;
}

// Same contract for a plain byte array: data is assigned only on success.
bool transformInPlace(QByteArray &data, Direction direction) noexcept
{
    try {
        QByteArray result;
        if (!transform(data, result, direction))
            return false;
        data = result;
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace

bool CompressStream(QBuffer &stream)
{
    return transformInPlace(stream, Direction::Compress);
}

bool DecompressStream(QBuffer &stream)
{
    return transformInPlace(stream, Direction::Decompress);
}

bool CompressStream(QByteArray &data)
{
    return transformInPlace(data, Direction::Compress);
}

bool DecompressStream(QByteArray &data)
{
    return transformInPlace(data, Direction::Decompress);
}

} // namespace orvan
