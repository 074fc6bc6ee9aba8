/*
 * Tests the CAPI message layer without a server. They cover the length-prefixed structs and reads
 * that stay within their bytes, the serialization of every message this side builds (compared byte
 * for byte), and the parsing of every received command pair into its typed class through
 * CreateReceivedMessage. They also check that broken lengths are refused, replay the stored fuzz
 * seeds, and test the error, info and CIP texts, the calling-number zero rule and the TConnections
 * lookups. Most tests are row tables, and SCOPED_TRACE names the row that failed.
 */
#include "cp_connec.h"
#include "cp_const.h"
#include "cp_dll.h"
#include "cp_hand.h"
#include "cp_moni.h"
#include "cp_msg.h"
#include "cp_struct.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <functional>

using namespace orvan;

namespace {

// Strips the spaces before fromHex, the same as the helper in the live test.
QByteArray hex(const char *text)
{
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

// Comparing as spaced hex strings makes a failed EXPECT_EQ show which byte differs.
QString spaced(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toHex(' '));
}

// It serializes little-endian as "01 01 00 00", and the Ncci below as "01 01 01 00".
constexpr uint32_t Plci = 0x0101;
constexpr uint32_t Ncci = 0x00010101;

// ---- structs -------------------------------------------------------------------------------

TEST(CapiStruct, LengthPrefixForms)
{
    // An empty struct is one zero length byte.
    EXPECT_EQ(TStruct().Serialize(), hex("00"));
    // Up to 254 content bytes fit a one-byte length prefix.
    EXPECT_EQ(TStruct(QByteArray(254, 'x')).Serialize().first(1), hex("fe"));
    // 255 bytes and more: 0xFF and a 16-bit little-endian length.
    EXPECT_EQ(TStruct(QByteArray(255, 'x')).Serialize().first(3), hex("ff ff 00"));
    // 300 is 0x012C, so the prefix is "ff 2c 01", and the size is 3 + 300 = 303.
    const QByteArray big = TStruct(QByteArray(300, 'x')).Serialize();
    EXPECT_EQ(big.first(3), hex("ff 2c 01"));
    EXPECT_EQ(big.size(), 303);

    // ContentLength and WireSize differ by exactly the 3 prefix bytes.
    const TStruct parsed = TStruct::Parse(big);
    EXPECT_EQ(parsed.ContentLength(), 300);
    EXPECT_EQ(parsed.WireSize(), 303);
    EXPECT_EQ(parsed.Content(), QByteArray(300, 'x'));
}

TEST(CapiStruct, ReadsPastTheContentGiveZerosAndKeepTheCursor)
{
    // Declares 6 content bytes, but the message ends after 3 of them.
    TStruct s = TStruct::Parse(hex("06 01 02 03"));
    EXPECT_EQ(s.ContentLength(), 6);
    EXPECT_EQ(s.ReadWord(), 0x0201);
    EXPECT_EQ(s.ReadWord(), 0); // would need byte 4
    EXPECT_EQ(s.Cursor(), 2);
    EXPECT_EQ(s.ReadByte(), 3);
    EXPECT_EQ(s.ReadDWord(), 0u);
    EXPECT_TRUE(s.ReadBytes(1).isEmpty());
    EXPECT_EQ(s.Cursor(), 3);

    // A long prefix cut off by the end of the message declares nothing.
    EXPECT_EQ(TStruct::Parse(hex("ff 2c")).ContentLength(), 0);
    EXPECT_EQ(TStruct::Parse({}).ContentLength(), 0);
}

TEST(CapiStruct, CallingPartyNumber)
{
    // Octets 1 and 2 are read whenever they are present. The digits are read only when all of the
    // declared content has arrived.
    const struct
    {
        const char *name;
        const char *bytes;
        uint8_t octet1, octet2;
        const char *digits;
    } rows[] = {
        {"digits", "06 21 80 33 30 31 32", 0x21, 0x80, "3012"},
        {"two content bytes: no digits", "02 11 80", 0x11, 0x80, ""},
        {"one content byte: octet 2 reads as 0", "01 11", 0x11, 0x00, ""},
        {"empty", "00", 0x00, 0x00, ""},
        {"digits cut off by the message end", "08 21 80 33 30", 0x21, 0x80, ""},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        const TCallingPartyNumber n = TCallingPartyNumber::Parse(hex(row.bytes));
        EXPECT_EQ(n.Octet1, row.octet1);
        EXPECT_EQ(n.Octet2, row.octet2);
        EXPECT_EQ(n.Digits, QLatin1String(row.digits));
    }
    // The length byte is 2 plus the digit count, so "12" gives 04.
    EXPECT_EQ(TCallingPartyNumber(0x00, 0x80, {}).Serialize(), hex("02 00 80"));
    EXPECT_EQ(TCallingPartyNumber(0x21, 0x80, "12").Serialize(), hex("04 21 80 31 32"));
}

TEST(CapiStruct, SubAddress)
{
    // The first content byte is the type and the rest are digits: "03 80 34 31" gives type 0x80
    // and digits "41".
    const TCallingPartySubAddress a = TCallingPartySubAddress::Parse(hex("03 80 34 31"));
    EXPECT_EQ(a.Type, 0x80);
    EXPECT_EQ(a.Digits, QStringLiteral("41"));
    const TCallingPartySubAddress typeOnly = TCallingPartySubAddress::Parse(hex("01 80"));
    EXPECT_EQ(typeOnly.Type, 0x80);
    EXPECT_TRUE(typeOnly.Digits.isEmpty());
    EXPECT_EQ(TCallingPartySubAddress(0x80, {}).Serialize(), hex("01 80"));
}

TEST(CapiStruct, BProtocol)
{
    // Nine content bytes: the three protocol words 1, 1, 0 and three empty configuration structs.
    // The struct given as the fourth argument becomes the first configuration, "01 aa", and the
    // length grows to 0x0a.
    EXPECT_EQ(TBProtocol(1, 1, 0).Serialize(), hex("09 01 00 01 00 00 00 00 00 00"));
    EXPECT_EQ(TBProtocol(1, 1, 0, TStruct(hex("aa"))).Serialize(),
              hex("0a 01 00 01 00 00 00 01 aa 00 00"));
}

// ---- messages this side builds -------------------------------------------------------------

TEST(CapiMessage, BuiltMessagesByteForByte)
{
    const struct
    {
        const char *name;
        std::function<std::unique_ptr<TCapiMessage>()> build;
        const char *bytes;
    } rows[] = {
        {"LISTEN_REQ of the monitor",
         [] {
             // The same masks and empty number and subaddress as the LISTEN_REQ that the live test
             // expects from the monitor.
             return std::make_unique<TListenReq>(1, 0x7F, 0x1FFF03FE, 0,
                                                 TCallingPartyNumber(0x00, 0x80, {}),
                                                 TCallingPartySubAddress(0x80, {}));
         },
         "1d 00 00 00 05 80 00 00 01 00 00 00 7f 00 00 00 fe 03 ff 1f 00 00 00 00 02 00 80 01 80"},
        {"LISTEN_REQ of the release",
         [] {
             // A default TCallingPartyNumber serializes to a single 00, while (0x00, 0x80, {})
             // gives "02 00 80"; that is why this message is three bytes shorter.
             return std::make_unique<TListenReq>(1, 0x7F, 0x2, 0, TCallingPartyNumber(),
                                                 TCallingPartySubAddress());
         },
         "1a 00 00 00 05 80 00 00 01 00 00 00 7f 00 00 00 02 00 00 00 00 00 00 00 00 00"},
        {"ALERT_REQ", [] { return std::make_unique<TAlertReq>(Plci, TStruct()); },
         "0d 00 00 00 01 80 00 00 01 01 00 00 00"},
        {"CONNECT_RESP accepting, transparent",
         [] {
             return std::make_unique<TConnectResp>(Plci, 0, TBProtocol(1, 1, 0), TStruct(),
                                                   TStruct(), TStruct(), TStruct());
         },
         "1c 00 00 00 02 83 00 00 01 01 00 00 00 00 09 01 00 01 00 00 00 00 00 00 00 00 00 00"},
        {"CONNECT_RESP ignoring",
         [] {
             return std::make_unique<TConnectResp>(Plci, 1, TStruct(), TStruct(), TStruct(),
                                                   TStruct(), TStruct());
         },
         "13 00 00 00 02 83 00 00 01 01 00 00 01 00 00 00 00 00 00"},
        {"CONNECT_ACTIVE_RESP", [] { return std::make_unique<TConnectActiveResp>(Plci); },
         "0c 00 00 00 03 83 00 00 01 01 00 00"},
        {"DISCONNECT_REQ", [] { return std::make_unique<TDisconnectReq>(Plci, TStruct()); },
         "0d 00 00 00 04 80 00 00 01 01 00 00 00"},
        {"DISCONNECT_RESP", [] { return std::make_unique<TDisconnectResp>(Plci); },
         "0c 00 00 00 04 83 00 00 01 01 00 00"},
        {"INFO_RESP", [] { return std::make_unique<TInfoResp>(Plci); },
         "0c 00 00 00 08 83 00 00 01 01 00 00"},
        {"FACILITY_RESP", [] { return std::make_unique<TFacilityResp>(Plci, 3, TStruct()); },
         "0f 00 00 00 80 83 00 00 01 01 00 00 03 00 00"},
        {"CONNECT_B3_RESP", [] { return std::make_unique<TConnectB3Resp>(Ncci, 2, TStruct()); },
         "0f 00 00 00 82 83 00 00 01 01 01 00 02 00 00"},
        {"CONNECT_B3_ACTIVE_RESP", [] { return std::make_unique<TConnectB3ActiveResp>(Ncci); },
         "0c 00 00 00 83 83 00 00 01 01 01 00"},
        {"DISCONNECT_B3_REQ", [] { return std::make_unique<TDisconnectB3Req>(Ncci, TStruct()); },
         "0d 00 00 00 84 80 00 00 01 01 01 00 00"},
        {"DISCONNECT_B3_RESP", [] { return std::make_unique<TDisconnectB3Resp>(Ncci); },
         "0c 00 00 00 84 83 00 00 01 01 01 00"},
        {"DATA_B3_RESP", [] { return std::make_unique<TDataB3Resp>(Ncci, 0x1234); },
         "0e 00 00 00 86 83 00 00 01 01 01 00 34 12"},
        {"RESET_B3_RESP", [] { return std::make_unique<TResetB3Resp>(Ncci); },
         "0c 00 00 00 87 83 00 00 01 01 01 00"},
        {"CONNECT_B3_T90_ACTIVE_RESP",
         [] { return std::make_unique<TConnectB3T90ActiveResp>(Ncci); },
         "0c 00 00 00 88 83 00 00 01 01 01 00"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        // The first two bytes hold the length of the whole message, and the message number stays 0
        // unless it is set.
        EXPECT_EQ(spaced(row.build()->Serialize()), spaced(hex(row.bytes)));
    }

    // Application id and message number go into the header.
    TDisconnectResp response(Plci);
    // ApplId 3 is written as "03 00" and MessageNumber 0x0102 as "02 01".
    response.Header.ApplId = 3;
    response.Header.MessageNumber = 0x0102;
    EXPECT_EQ(spaced(response.Serialize()), spaced(hex("0c 00 03 00 04 83 02 01 01 01 00 00")));
}

// ---- messages CAPI sends -------------------------------------------------------------------

template <typename T> const T &as(const std::unique_ptr<TCapiMessage> &m)
{
    // Throws instead of returning null, so EXPECT_NO_THROW reports a wrong class as a failure of
    // that row instead of a crash.
    const T *typed = dynamic_cast<const T *>(m.get());
    if (!typed)
        throw std::runtime_error("wrong message class");
    return *typed;
}

TEST(CapiMessage, ParsedMessages)
{
    const struct
    {
        const char *name;
        const char *bytes;
        std::function<void(const std::unique_ptr<TCapiMessage> &)> check;
    } rows[] = {
        {"CONNECT_IND",
         "21 00 01 00 02 82 07 00 01 01 00 00 01 00 03 80 34 31 08 21 80 33 30 31 32 33 34"
         " 00 00 00 00 00 00",
         [](const auto &m) {
             const auto &ind = as<TConnectInd>(m);
             EXPECT_EQ(ind.Header.MessageNumber, 7);
             EXPECT_EQ(ind.PLCI, Plci);
             EXPECT_EQ(ind.CIPValue, 1);
             EXPECT_EQ(ind.CalledPartyNumber.Digits, QStringLiteral("41"));
             EXPECT_EQ(ind.CallingPartyNumber.Octet1, 0x21);
             EXPECT_EQ(ind.CallingPartyNumber.Digits, QStringLiteral("301234"));
             EXPECT_TRUE(ind.AdditionalInfo.IsEmpty());
         }},
        {"CONNECT_IND cut off after the CIP value", "0e 00 01 00 02 82 07 00 01 01 00 00 10 00",
         [](const auto &m) {
             // Every struct after the CIP value is missing and reads as empty, so Octet1 is 0 as
             // well.
             const auto &ind = as<TConnectInd>(m);
             EXPECT_EQ(ind.PLCI, Plci);
             EXPECT_EQ(ind.CIPValue, 16);
             EXPECT_TRUE(ind.CalledPartyNumber.Digits.isEmpty());
             EXPECT_TRUE(ind.CallingPartyNumber.Digits.isEmpty());
             EXPECT_EQ(ind.CallingPartyNumber.Octet1, 0);
         }},
        {"CONNECT_IND whose calling number runs past the message",
         "15 00 01 00 02 82 07 00 01 01 00 00 01 00 01 80 14 21 80 33 30",
         [](const auto &m) {
             // The octets arrive, but the declared content runs past the end, so there are no
             // digits, and the subaddress after it is empty too.
             const auto &ind = as<TConnectInd>(m);
             EXPECT_EQ(ind.CallingPartyNumber.Octet1, 0x21);
             EXPECT_EQ(ind.CallingPartyNumber.Octet2, 0x80);
             EXPECT_TRUE(ind.CallingPartyNumber.Digits.isEmpty());
             EXPECT_TRUE(ind.CallingPartySubaddress.Digits.isEmpty());
         }},
        {"CONNECT_ACTIVE_IND", "12 00 01 00 03 82 08 00 01 01 00 00 04 01 80 31 32 00",
         [](const auto &m) {
             const auto &ind = as<TConnectActiveInd>(m);
             EXPECT_EQ(ind.PLCI, Plci);
             EXPECT_EQ(ind.ConnectedNumber.Digits, QStringLiteral("12"));
         }},
        {"DISCONNECT_IND", "0e 00 01 00 04 82 09 00 01 01 00 00 90 34",
         [](const auto &m) {
             const auto &ind = as<TDisconnectInd>(m);
             EXPECT_EQ(ind.PLCI, Plci);
             EXPECT_EQ(ind.Reason, 0x3490);
         }},
        {"DISCONNECT_IND cut off inside the PLCI", "0a 00 01 00 04 82 09 00 01 01",
         [](const auto &m) {
             const auto &ind = as<TDisconnectInd>(m);
             EXPECT_EQ(ind.PLCI, 0u);
             // The failed read left the cursor at the start: the reason is
             // read from the two bytes that are there.
             EXPECT_EQ(ind.Reason, 0x0101);
         }},
        {"INFO_IND", "10 00 01 00 08 82 0a 00 01 01 00 00 28 00 01 41",
         [](const auto &m) {
             const auto &ind = as<TInfoInd>(m);
             EXPECT_EQ(ind.InfoNumber, 0x28);
             EXPECT_EQ(ind.InfoElement.Content(), hex("41"));
         }},
        {"FACILITY_IND", "0f 00 01 00 80 82 0b 00 01 01 00 00 03 00 00",
         [](const auto &m) {
             const auto &ind = as<TFacilityInd>(m);
             EXPECT_EQ(ind.Identifier, Plci);
             EXPECT_EQ(ind.Selector, 3);
         }},
        {"CONNECT_B3_IND", "0d 00 01 00 82 82 0c 00 01 01 01 00 00",
         [](const auto &m) { EXPECT_EQ(as<TConnectB3Ind>(m).NCCI, Ncci); }},
        {"CONNECT_B3_ACTIVE_IND", "0d 00 01 00 83 82 0c 00 01 01 01 00 00",
         [](const auto &m) { EXPECT_EQ(as<TConnectB3ActiveInd>(m).NCCI, Ncci); }},
        {"CONNECT_B3_T90_ACTIVE_IND", "0d 00 01 00 88 82 0c 00 01 01 01 00 00",
         [](const auto &m) { EXPECT_EQ(as<TConnectB3T90ActiveInd>(m).NCCI, Ncci); }},
        {"RESET_B3_IND", "0d 00 01 00 87 82 0c 00 01 01 01 00 00",
         [](const auto &m) { EXPECT_EQ(as<TResetB3Ind>(m).NCCI, Ncci); }},
        {"DISCONNECT_B3_IND", "0f 00 01 00 84 82 0d 00 01 01 01 00 01 33 00",
         [](const auto &m) {
             const auto &ind = as<TDisconnectB3Ind>(m);
             EXPECT_EQ(ind.NCCI, Ncci);
             EXPECT_EQ(ind.ReasonB3, 0x3301);
         }},
        {"DATA_B3_IND", "16 00 01 00 86 82 0e 00 01 01 01 00 00 00 00 00 05 00 07 00 00 00",
         [](const auto &m) {
             const auto &ind = as<TDataB3Ind>(m);
             EXPECT_EQ(ind.DataLength, 5);
             EXPECT_EQ(ind.DataHandle, 7);
         }},
        {"LISTEN_CONF", "0e 00 01 00 05 81 00 00 02 00 00 00 02 20",
         [](const auto &m) {
             // The Info "02 20" is read little-endian as 0x2002.
             const auto &conf = as<TListenConf>(m);
             EXPECT_EQ(conf.Identifier, 2u);
             EXPECT_EQ(conf.Info, 0x2002);
         }},
        {"LISTEN_CONF without Info", "0c 00 01 00 05 81 00 00 02 00 00 00",
         [](const auto &m) { EXPECT_EQ(as<TListenConf>(m).Info, 0); }},
        {"ALERT_CONF", "0e 00 01 00 01 81 00 00 01 01 00 00 00 00",
         [](const auto &m) { EXPECT_EQ(as<TAlertConf>(m).Identifier, Plci); }},
        {"CONNECT_CONF", "0e 00 01 00 02 81 00 00 01 01 00 00 00 00",
         [](const auto &m) { as<TConnectConf>(m); }},
        {"DISCONNECT_CONF", "0e 00 01 00 04 81 00 00 01 01 00 00 00 00",
         [](const auto &m) { as<TDisconnectConf>(m); }},
        {"INFO_CONF", "0e 00 01 00 08 81 00 00 01 01 00 00 00 00",
         [](const auto &m) { as<TInfoConf>(m); }},
        {"SELECT_B_PROTOCOL_CONF", "0e 00 01 00 41 81 00 00 01 01 00 00 00 00",
         [](const auto &m) { as<TSelectBProtocolConf>(m); }},
        {"CONNECT_B3_CONF", "0e 00 01 00 82 81 00 00 01 01 01 00 01 30",
         [](const auto &m) { EXPECT_EQ(as<TConnectB3Conf>(m).Info, 0x3001); }},
        {"DISCONNECT_B3_CONF", "0e 00 01 00 84 81 00 00 01 01 01 00 00 00",
         [](const auto &m) { as<TDisconnectB3Conf>(m); }},
        {"RESET_B3_CONF", "0e 00 01 00 87 81 00 00 01 01 01 00 00 00",
         [](const auto &m) { as<TResetB3Conf>(m); }},
        {"FACILITY_CONF", "11 00 01 00 80 81 00 00 01 01 00 00 00 00 03 00 00",
         [](const auto &m) {
             const auto &conf = as<TFacilityConf>(m);
             EXPECT_EQ(conf.Identifier, Plci);
             EXPECT_EQ(conf.Selector, 3);
         }},
        {"DATA_B3_CONF: Info after the data handle",
         "10 00 01 00 86 81 00 00 01 01 01 00 07 00 0c 30",
         [](const auto &m) {
             // Unlike the other confirmations, the Info here comes after the data handle: "07 00"
             // is the handle and "0c 30" is 0x300C.
             const auto &conf = as<TDataB3Conf>(m);
             EXPECT_EQ(conf.DataHandle, 7);
             EXPECT_EQ(conf.Info, 0x300C);
         }},
        {"an unknown pair stays a plain message", "0c 00 01 00 41 82 00 00 01 01 00 00",
         [](const auto &m) {
             // An unmatched command pair is built as the base TCapiMessage, neither a confirmation
             // nor an NCCI indication.
             EXPECT_EQ(m->Header.Cmd(), 0x4182);
             EXPECT_EQ(dynamic_cast<const TCapiConfirmation *>(m.get()), nullptr);
             EXPECT_EQ(dynamic_cast<const TNcciInd *>(m.get()), nullptr);
         }},
        {"bytes after the total length are not part of it",
         "0c 00 01 00 04 83 00 00 01 01 00 00 ff ff",
         [](const auto &m) { EXPECT_EQ(m->Parameters(), hex("01 01 00 00")); }},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        const auto message = CreateReceivedMessage(hex(row.bytes));
        // An ASSERT here ends the whole test at the first row that is refused.
        ASSERT_NE(message, nullptr);
        EXPECT_NO_THROW(row.check(message));
    }
}

TEST(CapiMessage, BrokenLengthsAreRefused)
{
    const struct
    {
        const char *name;
        const char *bytes;
    } rows[] = {
        {"shorter than a header", "0c 00 01 00 04"},
        {"length field shorter than the header", "04 00 01 00 04 82 00 00 01 01 00 00"},
        {"length field longer than what arrived", "20 00 01 00 04 82 00 00 01 01 00 00"},
        {"length field zero", "00 00 01 00 04 82 00 00"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        // Too short for a header, a length below 8, a length above the 12 bytes that arrived, and
        // a length of 0 are all refused with nullptr.
        EXPECT_EQ(CreateReceivedMessage(hex(row.bytes)), nullptr);
    }
}

// Every input kept for the fuzzer (and every one it ever found) parses
// cleanly or is refused.
TEST(CapiMessage, FuzzSeedsParseCleanly)
{
    // The path is built from ORVAN_SOURCE_DIR, and an empty directory fails, so missing seeds
    // cannot pass unnoticed.
    const QDir dir(
        QStringLiteral(ORVAN_SOURCE_DIR "/ringscan/capi/tests/data/fuzz/fuzz_capi_message"));
    const QStringList files = dir.entryList(QDir::Files);
    ASSERT_FALSE(files.isEmpty());
    for (const QString &name : files) {
        SCOPED_TRACE(name.toStdString());
        QFile f(dir.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray bytes = f.readAll();
        // The same round trip the fuzzer requires. The struct parsers only have to return.
        if (const auto message = CreateReceivedMessage(bytes)) {
            EXPECT_EQ(message->Serialize(), bytes.first(message->Header.Length));
        }
        TCallingPartyNumber::Parse(bytes);
        TCallingPartySubAddress::Parse(bytes);
    }
}

// ---- texts ---------------------------------------------------------------------------------

TEST(CapiTexts, InfoAndErrorTexts)
{
    // Known codes get their text followed by ($XXXX) in four uppercase hex digits, and other codes
    // give "unknown error". 0 and 0x9007 give empty text.
    const struct
    {
        uint32_t error;
        const char *text;
    } rows[] = {
        {0, ""},
        {0x2003, "no PLCI available ($2003)"},
        {0x2002, "illegal Controller/PLCI/NCCI ($2002)"},
        {0x300A, "flags not supported (reserved bits) ($300A)"},
        {0x1107, "the message could not be accepted because of an internal busy condition ($1107)"},
        {0x3490, "Normal call clearing ($3490)"},
        {0x34FF, "Interworking, unspecified ($34FF)"},
        {0x1234, "unknown error ($1234)"},
        {0x00AB, "unknown error ($00AB)"},
        {0x9000, "CAPI 2.0 (32 Bit) installed"},
        {0x9001, "libcapi20.so.3 not loaded."},
        {0x9002, "File \"libcapi20.so.3\" not found."},
        {0x9003, "CAPI 2.0 (32 Bit) not installed."},
        {0x9007, ""},
        {CapiErrConnectionLost, "connection to the CAPI server lost."},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.error);
        EXPECT_EQ(CapiErrorText(row.error), QString::fromUtf8(row.text));
    }
    EXPECT_EQ(CapiInfoText(0), QStringLiteral("OK"));
    EXPECT_EQ(MessageBufferSize(1), 2048u);
}

TEST(CapiTexts, CipValues)
{
    EXPECT_EQ(CipValueText(0), QStringLiteral("no predefined profile"));
    EXPECT_EQ(CipValueText(1), QStringLiteral("speech"));
    EXPECT_EQ(CipValueText(4), QStringLiteral("3.1 kHz audio"));
    EXPECT_EQ(CipValueText(16), QStringLiteral("telephony"));
    EXPECT_EQ(CipValueText(28), QStringLiteral("Video Telephony F.721, second connection"));
    // No text between 9 and 16, nor after 28.
    EXPECT_EQ(CipValueText(10), QString());
    EXPECT_EQ(CipValueText(29), QString());
}

TEST(CapiMonitorRules, CallingNumberGainsZeroByTypeOfNumber)
{
    const struct
    {
        uint8_t octet1;
        const char *digits;
        const char *reported;
    } rows[] = {
        {0x11, "1", "01"},   // international: one "0"
        {0x11, "01", "01"},  // ... unless it begins with one
        {0x21, "1", "01"},   // national: always
        {0x21, "01", "001"}, //
        {0x31, "1", "01"},   // network-specific: always
        {0x41, "1", "1"},    // subscriber: as is
        {0x01, "1", "1"},    // unknown: as is
        {0x21, "", ""},      // withheld stays empty
        {0x11, "", ""},      // also for an international type
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(
            QByteArray(QByteArray::number(row.octet1, 16) + " " + row.digits).toStdString());
        // Only the type-of-number bits of octet 1 choose the rule, and an empty number stays empty
        // whatever its type.
        EXPECT_EQ(ReportedCallingNumber(row.octet1, QLatin1String(row.digits)),
                  QLatin1String(row.reported));
    }
}

TEST(CapiConnections, LookupsReturnTheFirstMatch)
{
    TConnections list;
    QObject owner;
    // Adding the same PLCI twice is allowed. Each entry gets Controller 1 from PLCI 0x0101.
    TConnection &a = list.Add(0x0101);
    TConnection &b = list.Add(0x0101);
    TConnection &c = list.Add(0x0201);
    b.Owner = &owner;
    c.Owner = &owner;
    c.NCCI = 0x00010201;
    EXPECT_EQ(a.Controller, 1);
    // Each lookup returns the entry added earliest, so the PLCI finds a and the owner finds b. An
    // NCCI that no entry holds gives nullptr.
    EXPECT_EQ(list.ByPLCI(0x0101), &a);
    EXPECT_EQ(list.ByOwner(&owner), &b);
    EXPECT_EQ(list.ByNCCI(0x00010201), &c);
    EXPECT_EQ(list.ByNCCI(0x00020201), nullptr);
    // Once b is removed, c is the first entry with that owner, and two entries remain.
    list.Remove(&b);
    EXPECT_EQ(list.ByOwner(&owner), &c);
    EXPECT_EQ(list.Count(), 2);
}

} // namespace
