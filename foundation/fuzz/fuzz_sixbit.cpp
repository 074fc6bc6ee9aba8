#include "sixbit.h"

#include <cstdint>
#include <cstdlib>

// Decodes arbitrary text strictly and leniently; whatever decodes must
// encode back to the same characters (up to the dropped tail bits).
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArrayView text(reinterpret_cast<const char *>(data), qsizetype(size));
    const auto strict = orvan::SixBitDecode(text);
    const qsizetype bad = orvan::SixBitFirstInvalid(text);
    if (strict.has_value() != (bad < 0))
        std::abort();
    const QByteArray prefix = orvan::DecodeSixBitPrefix(text);
    if (strict && *strict != prefix)
        std::abort();
    if (orvan::SixBitDecode(orvan::SixBitEncode(prefix)) != prefix)
        std::abort();
    return 0;
}
