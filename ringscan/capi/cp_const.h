#pragma once

// CAPI 2.0 values and their texts: the Info values that CAPI reports, the CIP
// values of a call and the size of an application's message buffer.

#include <QLoggingCategory>
#include <QString>

#include <cstdint>

namespace orvan {

Q_DECLARE_LOGGING_CATEGORY(lcRingscanCapi)

// Bytes of message buffer that CAPI 2.0 wants for n logical connections.
constexpr uint32_t MessageBufferSize(uint32_t n)
{
    return 1024 + 1024 * n;
}

// "OK" for 0; otherwise the text of the value with " ($XXXX)" behind it, or
// "unknown error ($XXXX)" for a value without a text.
QString CapiInfoText(uint32_t info);

// The service of a call; empty for values without a text.
QString CipValueText(uint32_t cip);

} // namespace orvan
