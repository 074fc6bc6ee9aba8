/*
 * Turns CAPI 2.0 messages into bytes and back. Messages this side sends are built by passing
 * TCapiWriter output to the TCapiMessage base, whose Serialize puts the 8-byte header in front
 * with the length worked out from the parameters. Received bytes go through CreateReceivedMessage,
 * which checks the header's length field, trims the view to it and picks a subclass by command and
 * subcommand. Each subclass constructor then walks the parameters with a TStruct cursor from
 * Reader(), so a short message gives zero fields rather than reads past its end.
 */
#include "cp_msg.h"

#include "cp_const.h"

#include <QtEndian>

namespace orvan {

namespace {

// Parses one struct at the cursor and then moves the cursor by the declared WireSize, not by the
// bytes present, so the next field starts where the prefix says. Skip stops at the end, so a
// struct cut off by the end of the message leaves the cursor there and later fields read as zero
// or empty.
template <typename S> S readStruct(TStruct &reader)
{
    S s = S::Parse(reader.Rest());
    reader.Skip(s.WireSize());
    return s;
}

// At most the first 16 bytes, as hex pairs separated by spaces, so a log line stays short for a
// long rejected message.
QByteArray hexHead(QByteArrayView bytes)
{
    return bytes.first(std::min<qsizetype>(bytes.size(), 16)).toByteArray().toHex(' ');
}

} // namespace

// Only the command, subcommand and length are set here; ApplId and MessageNumber keep their zero
// defaults.
TCapiMessage::TCapiMessage(uint8_t command, uint8_t subCommand, QByteArray parameters)
    : m_parameters(std::move(parameters))
{
    Header.Command = command;
    Header.SubCommand = subCommand;
    Header.Length = uint16_t(CapiHeaderSize + m_parameters.size());
}

// Precondition: bytes holds at least CapiHeaderSize bytes, because the eight header bytes are read
// without a check. CreateReceivedMessage ensures this before it calls any subclass.
TCapiMessage::TCapiMessage(QByteArrayView bytes)
{
    const auto *b = reinterpret_cast<const uchar *>(bytes.data());
    Header.Length = qFromLittleEndian<quint16>(b);
    Header.ApplId = qFromLittleEndian<quint16>(b + 2);
    Header.Command = b[4];
    Header.SubCommand = b[5];
    Header.MessageNumber = qFromLittleEndian<quint16>(b + 6);
    m_parameters = bytes.sliced(CapiHeaderSize).toByteArray();
}

TCapiMessage::~TCapiMessage() = default;

// The length is worked out again from the current parameters rather than taken from Header.Length,
// so a received message that is sent on gets a length that matches what it now holds. Example: 4
// parameter bytes give a length field of 12.
QByteArray TCapiMessage::Serialize() const
{
    TCapiWriter w;
    w.Word(uint16_t(CapiHeaderSize + m_parameters.size()))
        .Word(Header.ApplId)
        .Byte(Header.Command)
        .Byte(Header.SubCommand)
        .Word(Header.MessageNumber)
        .Bytes(m_parameters);
    return w.Data();
}

// The reader holds its own copy of the parameters with the cursor at zero, so each constructor
// that calls it starts from the first parameter.
TStruct TCapiMessage::Reader() const
{
    return TStruct(m_parameters);
}

// ---- built ------------------------------------------------------------------

TListenReq::TListenReq(uint32_t controller, uint32_t infoMask, uint32_t cipMask, uint32_t cipMask2,
                       const TCallingPartyNumber &callingPartyNumber,
                       const TCallingPartySubAddress &callingPartySubaddress)
    : TCapiMessage(CAPI_LISTEN, CAPI_REQ,
                   TCapiWriter()
                       .DWord(controller)
                       .DWord(infoMask)
                       .DWord(cipMask)
                       .DWord(cipMask2)
                       .Struct(callingPartyNumber)
                       .Struct(callingPartySubaddress)
                       .Data())
{}

// An empty additionalInfo struct goes out as a single zero byte after the 4-byte PLCI.
TAlertReq::TAlertReq(uint32_t plci, const TStruct &additionalInfo)
    : TCapiMessage(CAPI_ALERT, CAPI_REQ, TCapiWriter().DWord(plci).Struct(additionalInfo).Data())
{}

// The parameters go out in the order CAPI expects: the PLCI, then the reject word, then the five
// structs one after another, each with its length prefix.
TConnectResp::TConnectResp(uint32_t plci, uint16_t reject, const TStruct &bProtocol,
                           const TStruct &connectedNumber, const TStruct &connectedSubaddress,
                           const TStruct &llc, const TStruct &additionalInfo)
    : TCapiMessage(CAPI_CONNECT, CAPI_RESP,
                   TCapiWriter()
                       .DWord(plci)
                       .Word(reject)
                       .Struct(bProtocol)
                       .Struct(connectedNumber)
                       .Struct(connectedSubaddress)
                       .Struct(llc)
                       .Struct(additionalInfo)
                       .Data())
{}

TConnectActiveResp::TConnectActiveResp(uint32_t plci)
    : TCapiMessage(CAPI_CONNECT_ACTIVE, CAPI_RESP, TCapiWriter().DWord(plci).Data())
{}

TDisconnectReq::TDisconnectReq(uint32_t plci, const TStruct &additionalInfo)
    : TCapiMessage(CAPI_DISCONNECT, CAPI_REQ,
                   TCapiWriter().DWord(plci).Struct(additionalInfo).Data())
{}

TDisconnectResp::TDisconnectResp(uint32_t plci)
    : TCapiMessage(CAPI_DISCONNECT, CAPI_RESP, TCapiWriter().DWord(plci).Data())
{}

TInfoResp::TInfoResp(uint32_t plci)
    : TCapiMessage(CAPI_INFO, CAPI_RESP, TCapiWriter().DWord(plci).Data())
{}

TFacilityResp::TFacilityResp(uint32_t identifier, uint16_t selector,
                             const TStruct &responseParameters)
    : TCapiMessage(CAPI_FACILITY, CAPI_RESP,
                   TCapiWriter().DWord(identifier).Word(selector).Struct(responseParameters).Data())
{}

TConnectB3Resp::TConnectB3Resp(uint32_t ncci, uint16_t reject, const TStruct &ncpi)
    : TCapiMessage(CAPI_CONNECT_B3, CAPI_RESP,
                   TCapiWriter().DWord(ncci).Word(reject).Struct(ncpi).Data())
{}

TConnectB3ActiveResp::TConnectB3ActiveResp(uint32_t ncci)
    : TCapiMessage(CAPI_CONNECT_B3_ACTIVE, CAPI_RESP, TCapiWriter().DWord(ncci).Data())
{}

TDisconnectB3Req::TDisconnectB3Req(uint32_t ncci, const TStruct &ncpi)
    : TCapiMessage(CAPI_DISCONNECT_B3, CAPI_REQ, TCapiWriter().DWord(ncci).Struct(ncpi).Data())
{}

TDisconnectB3Resp::TDisconnectB3Resp(uint32_t ncci)
    : TCapiMessage(CAPI_DISCONNECT_B3, CAPI_RESP, TCapiWriter().DWord(ncci).Data())
{}

TDataB3Resp::TDataB3Resp(uint32_t ncci, uint16_t dataHandle)
    : TCapiMessage(CAPI_DATA_B3, CAPI_RESP, TCapiWriter().DWord(ncci).Word(dataHandle).Data())
{}

TResetB3Resp::TResetB3Resp(uint32_t ncci)
    : TCapiMessage(CAPI_RESET_B3, CAPI_RESP, TCapiWriter().DWord(ncci).Data())
{}

TConnectB3T90ActiveResp::TConnectB3T90ActiveResp(uint32_t ncci)
    : TCapiMessage(CAPI_CONNECT_B3_T90_ACTIVE, CAPI_RESP, TCapiWriter().DWord(ncci).Data())
{}

// ---- parsed -----------------------------------------------------------------

TCapiConfirmation::TCapiConfirmation(QByteArrayView bytes) : TCapiMessage(bytes)
{
    // If the parameters are shorter than 6 bytes, Identifier and Info read as zero.
    TStruct r = Reader();
    Identifier = r.ReadDWord();
    Info = r.ReadWord();
}

TFacilityConf::TFacilityConf(QByteArrayView bytes) : TCapiConfirmation(bytes)
{
    TStruct r = Reader();
    // These 6 bytes are the 4-byte identifier and the 2-byte Info that the base constructor has
    // already read, so this reader moves past them to reach the selector.
    r.Skip(6);
    Selector = r.ReadWord();
    FacilityParameters = readStruct<TStruct>(r);
}

TDataB3Conf::TDataB3Conf(QByteArrayView bytes) : TCapiMessage(bytes)
{
    TStruct r = Reader();
    NCCI = r.ReadDWord();
    DataHandle = r.ReadWord();
    Info = r.ReadWord();
}

TConnectInd::TConnectInd(QByteArrayView bytes) : TCapiMessage(bytes)
{
    TStruct r = Reader();
    PLCI = r.ReadDWord();
    CIPValue = r.ReadWord();
    // The called party number has the sub-address layout (one type octet, then the digits), which
    // is why it is parsed as TCallingPartySubAddress. The order of these reads is the wire order;
    // moving a line would shift every field after it.
    CalledPartyNumber = readStruct<TCallingPartySubAddress>(r);
    CallingPartyNumber = readStruct<TCallingPartyNumber>(r);
    CalledPartySubaddress = readStruct<TCallingPartySubAddress>(r);
    CallingPartySubaddress = readStruct<TCallingPartySubAddress>(r);
    BC = readStruct<TStruct>(r);
    LLC = readStruct<TStruct>(r);
    HLC = readStruct<TStruct>(r);
    AdditionalInfo = readStruct<TStruct>(r);
}

TConnectActiveInd::TConnectActiveInd(QByteArrayView bytes) : TCapiMessage(bytes)
{
    TStruct r = Reader();
    PLCI = r.ReadDWord();
    ConnectedNumber = readStruct<TCallingPartyNumber>(r);
    ConnectedSubaddress = readStruct<TCallingPartySubAddress>(r);
    LLC = readStruct<TStruct>(r);
}

TDisconnectInd::TDisconnectInd(QByteArrayView bytes) : TCapiMessage(bytes)
{
    TStruct r = Reader();
    PLCI = r.ReadDWord();
    Reason = r.ReadWord();
}

TInfoInd::TInfoInd(QByteArrayView bytes) : TCapiMessage(bytes)
{
    TStruct r = Reader();
    PLCI = r.ReadDWord();
    InfoNumber = r.ReadWord();
    InfoElement = readStruct<TStruct>(r);
}

TFacilityInd::TFacilityInd(QByteArrayView bytes) : TCapiMessage(bytes)
{
    TStruct r = Reader();
    Identifier = r.ReadDWord();
    Selector = r.ReadWord();
    FacilityParameters = readStruct<TStruct>(r);
}

TNcciInd::TNcciInd(QByteArrayView bytes) : TCapiMessage(bytes)
{
    TStruct r = Reader();
    NCCI = r.ReadDWord();
    NCPI = readStruct<TStruct>(r);
}

TDisconnectB3Ind::TDisconnectB3Ind(QByteArrayView bytes) : TCapiMessage(bytes)
{
    TStruct r = Reader();
    NCCI = r.ReadDWord();
    ReasonB3 = r.ReadWord();
    NCPI = readStruct<TStruct>(r);
}

TDataB3Ind::TDataB3Ind(QByteArrayView bytes) : TCapiMessage(bytes)
{
    TStruct r = Reader();
    NCCI = r.ReadDWord();
    // Every field has a fixed width: 4 + 4 + 2 + 2 + 2 = 14 bytes, with no structs in between.
    Data = r.ReadDWord();
    DataLength = r.ReadWord();
    DataHandle = r.ReadWord();
    Flags = r.ReadWord();
}

namespace {

// Plain messages keep only their header and parameters.
class TPlainMessage : public TCapiMessage
{
public:
    // This only exists to make the protected byte constructor of TCapiMessage reachable for kinds
    // that the switch below does not know.
    explicit TPlainMessage(QByteArrayView bytes) : TCapiMessage(bytes) {}
};

} // namespace

std::unique_ptr<TCapiMessage> CreateReceivedMessage(QByteArrayView bytes)
{
    // Without at least the 8 header bytes, the length field and the command bytes cannot be read.
    if (bytes.size() < CapiHeaderSize) {
        qCWarning(lcRingscanCapi, "CAPI-Nachricht verworfen: nur %lld Bytes (%s)",
                  qlonglong(bytes.size()), hexHead(bytes).constData());
        return nullptr;
    }
    const qsizetype length = qFromLittleEndian<quint16>(bytes.data());
    // Example: 20 bytes arrived but the length field says 26, so the message is dropped. A length
    // of 5 cannot even cover the header.
    if (length < CapiHeaderSize || length > bytes.size()) {
        qCWarning(lcRingscanCapi,
                  "CAPI-Nachricht verworfen: Längenfeld %lld passt nicht zu %lld vorhandenen "
                  "Bytes (%s)",
                  qlonglong(length), qlonglong(bytes.size()), hexHead(bytes).constData());
        return nullptr;
    }
    // Bytes beyond the declared length are left out. Example: a length of 12 in 20 received bytes
    // leaves 4 parameter bytes.
    const QByteArrayView m = bytes.first(length);
    const auto *b = reinterpret_cast<const uchar *>(m.data());
    // The key is command << 8 | subcommand. Example: CONNECT (0x02) with IND (0x82) gives 0x0282.
    switch (CapiCmd(b[4], b[5])) {
    case CapiCmd(CAPI_ALERT, CAPI_CONF):
        return std::make_unique<TAlertConf>(m);
    case CapiCmd(CAPI_CONNECT, CAPI_CONF):
        return std::make_unique<TConnectConf>(m);
    case CapiCmd(CAPI_DISCONNECT, CAPI_CONF):
        return std::make_unique<TDisconnectConf>(m);
    case CapiCmd(CAPI_LISTEN, CAPI_CONF):
        return std::make_unique<TListenConf>(m);
    case CapiCmd(CAPI_INFO, CAPI_CONF):
        return std::make_unique<TInfoConf>(m);
    case CapiCmd(CAPI_SELECT_B_PROTOCOL, CAPI_CONF):
        return std::make_unique<TSelectBProtocolConf>(m);
    case CapiCmd(CAPI_CONNECT_B3, CAPI_CONF):
        return std::make_unique<TConnectB3Conf>(m);
    case CapiCmd(CAPI_DISCONNECT_B3, CAPI_CONF):
        return std::make_unique<TDisconnectB3Conf>(m);
    case CapiCmd(CAPI_RESET_B3, CAPI_CONF):
        return std::make_unique<TResetB3Conf>(m);
    case CapiCmd(CAPI_FACILITY, CAPI_CONF):
        return std::make_unique<TFacilityConf>(m);
    case CapiCmd(CAPI_DATA_B3, CAPI_CONF):
        return std::make_unique<TDataB3Conf>(m);
    case CapiCmd(CAPI_CONNECT, CAPI_IND):
        return std::make_unique<TConnectInd>(m);
    case CapiCmd(CAPI_CONNECT_ACTIVE, CAPI_IND):
        return std::make_unique<TConnectActiveInd>(m);
    case CapiCmd(CAPI_DISCONNECT, CAPI_IND):
        return std::make_unique<TDisconnectInd>(m);
    case CapiCmd(CAPI_INFO, CAPI_IND):
        return std::make_unique<TInfoInd>(m);
    case CapiCmd(CAPI_FACILITY, CAPI_IND):
        return std::make_unique<TFacilityInd>(m);
    case CapiCmd(CAPI_CONNECT_B3, CAPI_IND):
        return std::make_unique<TConnectB3Ind>(m);
    case CapiCmd(CAPI_CONNECT_B3_ACTIVE, CAPI_IND):
        return std::make_unique<TConnectB3ActiveInd>(m);
    case CapiCmd(CAPI_CONNECT_B3_T90_ACTIVE, CAPI_IND):
        return std::make_unique<TConnectB3T90ActiveInd>(m);
    case CapiCmd(CAPI_RESET_B3, CAPI_IND):
        return std::make_unique<TResetB3Ind>(m);
    case CapiCmd(CAPI_DISCONNECT_B3, CAPI_IND):
        return std::make_unique<TDisconnectB3Ind>(m);
    case CapiCmd(CAPI_DATA_B3, CAPI_IND):
        return std::make_unique<TDataB3Ind>(m);
    default:
        // Kinds this side does not parse still come back, not null, carrying their header and raw
        // parameters.
        return std::make_unique<TPlainMessage>(m);
    }
}

} // namespace orvan
