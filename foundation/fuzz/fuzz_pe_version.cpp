#include "orvan_appinfo.h"

#include <cstdint>

// Any bytes, read as a program file: the reader must stay inside them.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    (void)orvan::ReadFixedFileInfo(
        QByteArrayView(reinterpret_cast<const char *>(data), qsizetype(size)));
    return 0;
}
