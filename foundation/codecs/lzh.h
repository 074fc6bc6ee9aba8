#pragma once

#include "orvan_exception.h"

#include <QByteArray>
#include <QByteArrayView>

#include <functional>

namespace orvan {

// Raised by the LZHUF codec for memory failures only; corrupt input is reported
// by the return value of lzh::Decode.
class ElzhException : public Exception
{
public:
    using Exception::Exception;
};

namespace lzh {

// Appends the LZHUF code stream of `input` to `out` (no container header).
// An empty input appends nothing.
void Encode(QByteArrayView input, QByteArray &out);

// Same, reporting the number of input bytes consumed every 32 KiB and once at
// the end, so a caller can show progress on large inputs.
void Encode(QByteArrayView input, QByteArray &out,
            const std::function<void(qint64 done)> &progress);

// Decodes a LZHUF code stream, appending at most `originalSize` bytes to `out`.
// Returns the number of bytes produced. Decoding stops early, without reading
// past the end of `code`, when the stream runs out, so a lying size never
// leads to a large allocation or an endless loop; the caller compares the
// result with `originalSize`.
qint64 Decode(QByteArrayView code, quint32 originalSize, QByteArray &out);

// Upper bound of what `codeSize` bytes of code can decode to: a match of 60
// bytes costs at least 10 bits. Used to cap buffers sized from a header.
constexpr quint64 MaxDecodedSize(quint64 codeSize)
{
    return codeSize * 48 + 60;
}

} // namespace lzh
} // namespace orvan
