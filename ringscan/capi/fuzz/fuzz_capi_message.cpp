#include "cp_msg.h"
#include "cp_struct.h"

#include <cstdint>
#include <cstdlib>

using namespace orvan;

// Whatever a CAPI peer sends: a received message is either refused or parsed
// within its own bytes and serializes back to exactly them; the struct
// parsers read any bytes without running past them.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArrayView bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    if (const auto message = CreateReceivedMessage(bytes)) {
        const QByteArray again = message->Serialize();
        if (again.size() != message->Header.Length || again != bytes.first(again.size()))
            std::abort();
    }

    TStruct s = TStruct::Parse(bytes);
    if (s.Content().size() > s.ContentLength() || s.Content().size() > bytes.size())
        std::abort();
    while (s.Cursor() < s.Content().size()) {
        const qsizetype before = s.Cursor();
        TStruct inner = s.ReadStruct();
        if (inner.Content().size() > inner.ContentLength() || s.Cursor() <= before)
            break;
    }
    const TCallingPartyNumber number = TCallingPartyNumber::Parse(bytes);
    const TCallingPartySubAddress address = TCallingPartySubAddress::Parse(bytes);
    if (number.Digits.size() > bytes.size() || address.Digits.size() > bytes.size())
        std::abort();
    return 0;
}
