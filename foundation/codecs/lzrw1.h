#pragma once

#include "orvan_exception.h"

#include <QBuffer>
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
// `OutputStream`; otherwise it works on `InputFile` and `OutputFile`.
// Compress and Decompress raise ELzrw1Exception with the fixed texts on every
// failure and return the number of bytes written.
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
    int Threshold() const { return m_threshold; }
    void setThreshold(int t) { m_threshold = t; }

    // Called only when set: bytes of input done so far, and the input size.
    std::function<void(int percent)> OnCompressProgress;
    std::function<void(qint64 done, qint64 total)> OnCompressProgressEx;

    qint64 Compress();
    qint64 Decompress();
    // Samples the input and says which method suits it (Good or Fast).
    TCompressMode Advise();

private:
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
