#pragma once

// CAPI 2.0 structs: a length prefix and the content. The prefix is one byte
// for 0 to 254 content bytes, and 0xFF followed by a 16-bit little-endian
// length for more.
//
// A struct read from a received message keeps the length its prefix
// declares; fields are read with a cursor, and a field that would run past
// the content (or past the bytes that actually arrived) reads as zeros and
// leaves the cursor where it is. Nothing is ever read beyond the message.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <cstdint>

namespace orvan {

class TStruct
{
public:
    // The empty struct: a single zero byte on the wire.
    TStruct() = default;
    // A struct being built from its content.
    explicit TStruct(QByteArray content);

    // Reads the struct that starts at `data`; `data.size()` is what is left
    // of the message. The result's WireSize() is what the prefix declares.
    static TStruct Parse(QByteArrayView data);

    // Prefix and content, as CAPI expects them.
    QByteArray Serialize() const;
    // Bytes the struct takes in its message: prefix plus declared content.
    qsizetype WireSize() const;
    qsizetype ContentLength() const { return m_length; }
    // The content bytes that are present (fewer than ContentLength() when
    // the message ended early).
    const QByteArray &Content() const { return m_content; }
    bool IsEmpty() const { return m_length == 0; }

    // The cursor over the content.
    void Rewind() { m_cursor = 0; }
    qsizetype Cursor() const { return m_cursor; }
    uint8_t ReadByte();
    uint16_t ReadWord();
    uint32_t ReadDWord();
    // n bytes, or an empty array when they run past the content.
    QByteArray ReadBytes(qsizetype n);
    TStruct ReadStruct();
    // What is left after the cursor, and moving it on (never past the end).
    QByteArrayView Rest() const;
    void Skip(qsizetype n);

protected:
    bool canRead(qsizetype n) const;

    QByteArray m_content;
    qsizetype m_length = 0;
    qsizetype m_prefixSize = 1;
    qsizetype m_cursor = 0;
};

// Calling party number and connected number: type of number and numbering
// plan (octet 1), presentation and screening (octet 2), then the digits.
class TCallingPartyNumber : public TStruct
{
public:
    TCallingPartyNumber() = default;
    TCallingPartyNumber(uint8_t octet1, uint8_t octet2, const QByteArray &digits);
    static TCallingPartyNumber Parse(QByteArrayView data);

    uint8_t Octet1 = 0;
    uint8_t Octet2 = 0;
    QString Digits;
};

// Called party number and the subaddresses: one type octet, then the digits.
class TCallingPartySubAddress : public TStruct
{
public:
    TCallingPartySubAddress() = default;
    TCallingPartySubAddress(uint8_t type, const QByteArray &digits);
    static TCallingPartySubAddress Parse(QByteArrayView data);

    uint8_t Type = 0;
    QString Digits;
};

// B1, B2 and B3 protocol, then their configuration structs.
class TBProtocol : public TStruct
{
public:
    TBProtocol(uint16_t b1, uint16_t b2, uint16_t b3, const TStruct &b1Config = {},
               const TStruct &b2Config = {}, const TStruct &b3Config = {});
};

// Little-endian building of message parameters and struct contents.
class TCapiWriter
{
public:
    TCapiWriter &Byte(uint8_t v);
    TCapiWriter &Word(uint16_t v);
    TCapiWriter &DWord(uint32_t v);
    TCapiWriter &Struct(const TStruct &s);
    TCapiWriter &Bytes(QByteArrayView b);
    const QByteArray &Data() const { return m_data; }

private:
    QByteArray m_data;
};

} // namespace orvan
