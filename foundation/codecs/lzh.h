#pragma once

#include "orvan_exception.h"

#include <QByteArray>
#include <QByteArrayView>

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

// Decodes a LZHUF code stream, appending at most `originalSize` bytes to `out`.
// Returns the number of bytes produced. Decoding stops early, without reading
// past the end of `code`, when the stream runs out, so a lying size never
// leads to a large allocation or an endless loop; the caller compares the
// result with `originalSize`.
qint64 Decode(QByteArrayView code, quint32 originalSize, QByteArray &out);

} // namespace lzh
} // namespace orvan
