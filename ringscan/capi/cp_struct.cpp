/*
 * Reads and writes CAPI structs and builds little-endian parameter bytes. TStruct::Parse records
 * the declared length and prefix size but copies only the bytes that arrived, and every read is
 * checked against the smaller of the two. That lets the typed Parse functions and the message
 * parsers read fields in order without bounds checks of their own. TCapiWriter appends values low
 * byte first and nests structs through their Serialize.
 */
#include "cp_struct.h"

#include <QtEndian>

namespace orvan {

// Example: 254 content bytes take the one-byte prefix 0xFE; 255 bytes take 0xFF, 0xFF, 0x00, which
// is three bytes.
TStruct::TStruct(QByteArray content)
    : m_content(std::move(content)), m_length(m_content.size()),
      m_prefixSize(m_content.size() < 0xFF ? 1 : 3)
{}

TStruct TStruct::Parse(QByteArrayView data)
{
    TStruct s;
    // An empty view gives the empty struct, whose WireSize is 1.
    if (data.isEmpty())
        return s;
    const auto *bytes = reinterpret_cast<const uchar *>(data.data());
    qsizetype length = bytes[0];
    qsizetype prefix = 1;
    if (length == 0xFF) {
        // A prefix cut off by the end of the message declares nothing.
        if (data.size() < 3)
            return s;
        length = qFromLittleEndian<quint16>(bytes + 1);
        prefix = 3;
    }
    s.m_prefixSize = prefix;
    s.m_length = length;
    // Example: the prefix declares 10 but only 4 bytes follow, so the content is 4 bytes, m_length
    // stays 10 and WireSize is 11.
    s.m_content = data.sliced(prefix, std::min(length, data.size() - prefix)).toByteArray();
    return s;
}

QByteArray TStruct::Serialize() const
{
    QByteArray out;
    out.reserve(WireSize());
    if (m_length < 0xFF) {
        out.append(char(m_length));
    } else {
        out.append(char(0xFF));
        out.append(char(m_length & 0xFF));
        out.append(char((m_length >> 8) & 0xFF));
    }
    out.append(m_content);
    return out;
}

qsizetype TStruct::WireSize() const
{
    return m_prefixSize + m_length;
}

bool TStruct::canRead(qsizetype n) const
{
    // The smaller of the declared and the present length, so neither a short message nor a long
    // content buffer can be read past.
    const qsizetype limit = std::min(m_length, m_content.size());
    return n >= 0 && m_cursor + n <= limit;
}

uint8_t TStruct::ReadByte()
{
    if (!canRead(1))
        return 0;
    return uint8_t(m_content[m_cursor++]);
}

uint16_t TStruct::ReadWord()
{
    if (!canRead(2))
        return 0;
    const auto v = qFromLittleEndian<quint16>(m_content.constData() + m_cursor);
    m_cursor += 2;
    return v;
}

uint32_t TStruct::ReadDWord()
{
    if (!canRead(4))
        return 0;
    const auto v = qFromLittleEndian<quint32>(m_content.constData() + m_cursor);
    m_cursor += 4;
    return v;
}

QByteArray TStruct::ReadBytes(qsizetype n)
{
    if (!canRead(n))
        return {};
    QByteArray v = m_content.sliced(m_cursor, n);
    m_cursor += n;
    return v;
}

TStruct TStruct::ReadStruct()
{
    TStruct s = Parse(Rest());
    Skip(s.WireSize());
    return s;
}

QByteArrayView TStruct::Rest() const
{
    const qsizetype limit = std::min(m_length, m_content.size());
    return QByteArrayView(m_content).sliced(std::min(m_cursor, limit),
                                            limit - std::min(m_cursor, limit));
}

void TStruct::Skip(qsizetype n)
{
    const qsizetype limit = std::min(m_length, m_content.size());
    m_cursor = std::min(limit, m_cursor + std::max<qsizetype>(n, 0));
}

// ---------------------------------------------------------------------------

TCallingPartyNumber::TCallingPartyNumber(uint8_t octet1, uint8_t octet2, const QByteArray &digits)
    : TStruct(TCapiWriter().Byte(octet1).Byte(octet2).Bytes(digits).Data()), Octet1(octet1),
      Octet2(octet2), Digits(QString::fromLatin1(digits))
{}

TCallingPartyNumber TCallingPartyNumber::Parse(QByteArrayView data)
{
    TCallingPartyNumber n;
    // Only the TStruct part is assigned, so the number fields keep their defaults until they are
    // read below.
    static_cast<TStruct &>(n) = TStruct::Parse(data);
    n.Octet1 = n.ReadByte();
    n.Octet2 = n.ReadByte();
    // At least one digit follows the two octets. If the content was cut off, ReadBytes fails and
    // Digits stays empty.
    if (n.ContentLength() >= 3)
        n.Digits = QString::fromLatin1(n.ReadBytes(n.ContentLength() - 2));
    // Rewound so that anyone reading this struct later starts again at octet 1.
    n.Rewind();
    return n;
}

TCallingPartySubAddress::TCallingPartySubAddress(uint8_t type, const QByteArray &digits)
    : TStruct(TCapiWriter().Byte(type).Bytes(digits).Data()), Type(type),
      Digits(QString::fromLatin1(digits))
{}

TCallingPartySubAddress TCallingPartySubAddress::Parse(QByteArrayView data)
{
    TCallingPartySubAddress a;
    static_cast<TStruct &>(a) = TStruct::Parse(data);
    a.Type = a.ReadByte();
    if (a.ContentLength() >= 2)
        a.Digits = QString::fromLatin1(a.ReadBytes(a.ContentLength() - 1));
    a.Rewind();
    return a;
}

TBProtocol::TBProtocol(uint16_t b1, uint16_t b2, uint16_t b3, const TStruct &b1Config,
                       const TStruct &b2Config, const TStruct &b3Config)
    : TStruct(TCapiWriter()
                  .Word(b1)
                  .Word(b2)
                  .Word(b3)
                  .Struct(b1Config)
                  .Struct(b2Config)
                  .Struct(b3Config)
                  .Data())
{}

// ---------------------------------------------------------------------------

TCapiWriter &TCapiWriter::Byte(uint8_t v)
{
    m_data.append(char(v));
    return *this;
}

TCapiWriter &TCapiWriter::Word(uint16_t v)
{
    // Low byte first. Example: 0x1234 becomes 34 12.
    return Byte(uint8_t(v)).Byte(uint8_t(v >> 8));
}

TCapiWriter &TCapiWriter::DWord(uint32_t v)
{
    // Example: 0x12345678 becomes 78 56 34 12.
    return Word(uint16_t(v)).Word(uint16_t(v >> 16));
}

TCapiWriter &TCapiWriter::Struct(const TStruct &s)
{
    m_data.append(s.Serialize());
    return *this;
}

TCapiWriter &TCapiWriter::Bytes(QByteArrayView b)
{
    m_data.append(b);
    return *this;
}

} // namespace orvan
