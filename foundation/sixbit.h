#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>

class QIODevice;

namespace orvan {

// The six-bit text encoding carries binary data (pictures, layout files, the
// stored connection) inside XML and settings texts. Alphabet, values 0 to 63:
inline constexpr char SixBitAlphabet[] =
    "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz+/";

// Bytes are read as a bit stream, most significant bit first, six bits per
// character; the last character holds the remaining 2 or 4 bits shifted left.
// No padding. "abc" encodes as "OM9Z".
QByteArray SixBitEncode(QByteArrayView data);

// Strict decoding: std::nullopt when any character lies outside the alphabet;
// bits that do not fill a byte at the end are dropped.
std::optional<QByteArray> SixBitDecode(QByteArrayView text);

// Position (0-based) of the first character outside the alphabet, -1 if none.
qsizetype SixBitFirstInvalid(QByteArrayView text);

// Lengths of the two forms, for callers that size buffers.
constexpr qsizetype SixBitEncodedLength(qsizetype bytes)
{
    return (bytes * 8 + 5) / 6;
}
constexpr qsizetype SixBitDecodedLength(qsizetype chars)
{
    return chars * 6 / 8;
}

// The stream from its start to its end; an absent stream gives empty text.
// The stream's position is left at its end.
QString EncodeSixBit(QIODevice *stream);
// Empty text gives none; a character outside the alphabet discards the whole
// result (none). A single character gives an empty (not absent) result.
std::optional<QByteArray> DecodeSixBit(const QString &text);

// The same for texts taken as bytes (UTF-8). The string decoder is lenient: it
// stops at the first character outside the alphabet and returns the bytes
// decoded before it.
QString EncodeSixBitString(const QString &text);
QString DecodeSixBitString(const QString &text);
QByteArray DecodeSixBitPrefix(QByteArrayView text);

} // namespace orvan
