#pragma once

#include "orvan_exception.h"

#include <QBuffer>
#include <QByteArrayView>
#include <QObject>
#include <QString>

#include <functional>

namespace orvan {

class ELzrw1Exception : public Exception
{
public:
    using Exception::Exception;
};

enum class TCompressMode { Good, Fast, Auto };

// The compressed container: a four-byte method tag, the original size
// (unsigned 32-bit, little-endian) and the code stream of the method.
namespace container {
constexpr quint32 TagLzh = 0x4C5A4821;     // "!HZL"
constexpr quint32 TagLzrw1kh = 0x4C5A5257; // "WRZL"
constexpr int HeaderSize = 8;
constexpr int IoBufferSize = 32784;
} // namespace container

// Reads and writes the compressed container. In stream mode (`UseStream`)
// it reads `InputStream` from its current position to its end and writes to
// `OutputStream`; otherwise it works on `InputFile` and `OutputFile` (the
// output is replaced only when everything was written).
// Compress and Decompress raise ELzrw1Exception with the fixed texts on every
// failure and return the number of bytes written. Corrupt input, where the
// texts leave a choice:
// - fewer than 4 bytes (no tag) or a valid tag with fewer than 4 size bytes:
//   "Lzrw1 : Error reading from input stream !", as for any short read;
// - LZRW1/KH: a block length or block cut short by the end of the input:
//   "Lzrw1 : Error reading from input stream !"; a complete block that does
//   not decode (copy from before the piece, piece longer than 32768 bytes,
//   item cut short inside the block): "Lzrw1 : Error reading from input
//   stream ! (LZRW1/KH)"; blocks producing more than the size field (checked
//   as they arrive, so a lying size cannot make us inflate without end) or
//   less: the LZRW1/KH size-mismatch text;
// - LZHUF: a code stream that ends before the size field is reached, the
//   LZH size-mismatch text (the decoder stops there instead of inventing
//   zero bits the way the published code does).
// Memory failures give the I/O-buffer text, or ElzhException from the codec.
class Tlzrw1 : public QObject
{
    Q_OBJECT
public:
    explicit Tlzrw1(QObject *parent = nullptr);

    bool UseStream() const { return m_useStream; }
    void setUseStream(bool v) { m_useStream = v; }
    QIODevice *InputStream() const { return m_input; }
    void setInputStream(QIODevice *d) { m_input = d; }
    QIODevice *OutputStream() const { return m_output; }
    void setOutputStream(QIODevice *d) { m_output = d; }
    QString InputFile() const { return m_inputFile; }
    void setInputFile(const QString &f) { m_inputFile = f; }
    QString OutputFile() const { return m_outputFile; }
    void setOutputFile(const QString &f) { m_outputFile = f; }
    TCompressMode CompressMode() const { return m_mode; }
    void setCompressMode(TCompressMode m) { m_mode = m; }
    // Percentage of the sample that Advise must save before it picks LZHUF.
    // Advise compresses the first 32 KiB of the input with LZHUF: data that
    // shrinks by at least this much is worth the slower method; for data that
    // hardly compresses (already packed, random) LZRW1/KH costs a fraction of
    // the time for nearly the same size.
    int Threshold() const { return m_threshold; }
    void setThreshold(int t) { m_threshold = t; }

    // Called only when set, while compressing: after every 32 KiB of input
    // and once at the end (100 %, done == total).
    std::function<void(int percent)> OnCompressProgress;
    std::function<void(qint64 done, qint64 total)> OnCompressProgressEx;

    // With `Auto`, the method is the one Advise picks for this input.
    qint64 Compress();
    qint64 Decompress();
    // Samples the input and says which method suits it (Good or Fast). In
    // stream mode the input position is left where it was.
    TCompressMode Advise();

private:
    TCompressMode adviseFor(QByteArrayView sample) const;
    void reportProgress(qint64 done, qint64 total);

    bool m_useStream = false;
    QIODevice *m_input = nullptr;
    QIODevice *m_output = nullptr;
    QString m_inputFile;
    QString m_outputFile;
    TCompressMode m_mode = TCompressMode::Good;
    int m_threshold = 40;
};

// Replace the stream's content by its container (LZHUF) or by the original
// data of a container of either method; position 0 afterwards. On any failure
// they return false and leave the content as it was.
bool CompressStream(QBuffer &stream);
bool DecompressStream(QBuffer &stream);

// Convenience forms on a byte array, same contract.
bool CompressStream(QByteArray &data);
bool DecompressStream(QByteArray &data);

} // namespace orvan
