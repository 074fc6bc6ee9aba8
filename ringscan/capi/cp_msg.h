#pragma once

// CAPI 2.0 messages: the 8-byte header (total length, application id,
// command, subcommand, message number; little-endian) and the parameters.
//
// The messages this side sends have one class each, built from their
// parameters in wire order (structs are taken over). The messages CAPI sends
// are parsed by CreateReceivedMessage into their classes; a parameter cut off
// by the end of the message reads as zero (or as an empty struct).

#include "cp_struct.h"

#include <QByteArray>
#include <QByteArrayView>

#include <cstdint>
#include <memory>

namespace orvan {

// Command and subcommand in one number: (command << 8) | subcommand.
constexpr uint16_t CapiCmd(uint8_t command, uint8_t subCommand)
{
    return uint16_t(command << 8 | subCommand);
}

enum : uint8_t {
    CAPI_REQ = 0x80,
    CAPI_CONF = 0x81,
    CAPI_IND = 0x82,
    CAPI_RESP = 0x83,
};

enum : uint8_t {
    CAPI_ALERT = 0x01,
    CAPI_CONNECT = 0x02,
    CAPI_CONNECT_ACTIVE = 0x03,
    CAPI_DISCONNECT = 0x04,
    CAPI_LISTEN = 0x05,
    CAPI_INFO = 0x08,
    CAPI_SELECT_B_PROTOCOL = 0x41,
    CAPI_FACILITY = 0x80,
    CAPI_CONNECT_B3 = 0x82,
    CAPI_CONNECT_B3_ACTIVE = 0x83,
    CAPI_DISCONNECT_B3 = 0x84,
    CAPI_DATA_B3 = 0x86,
    CAPI_RESET_B3 = 0x87,
    CAPI_CONNECT_B3_T90_ACTIVE = 0x88,
};

inline constexpr qsizetype CapiHeaderSize = 8;

struct TCapiMessageHeader
{
    uint16_t Length = 0; // whole message, header included
    uint16_t ApplId = 0;
    uint8_t Command = 0;
    uint8_t SubCommand = 0;
    uint16_t MessageNumber = 0;

    uint16_t Cmd() const { return CapiCmd(Command, SubCommand); }
};

// A message with its own copy of its bytes. Received messages of a kind this
// side does not know stay plain TCapiMessage objects (header only).
class TCapiMessage
{
public:
    TCapiMessage(uint8_t command, uint8_t subCommand, QByteArray parameters = {});
    virtual ~TCapiMessage();

    TCapiMessageHeader Header;

    // Header (with the length filled in) and parameters.
    QByteArray Serialize() const;
    const QByteArray &Parameters() const { return m_parameters; }

protected:
    // For received messages: the header and parameters of `bytes`, whose
    // size is the header's total length.
    explicit TCapiMessage(QByteArrayView bytes);
    // A cursor over the parameters with the struct reading rules.
    TStruct Reader() const;

    QByteArray m_parameters;
};

// Picks the class by command and subcommand. Null (with a log line) when the
// header's total length is shorter than the header or longer than `bytes`.
std::unique_ptr<TCapiMessage> CreateReceivedMessage(QByteArrayView bytes);

// ---- messages this side builds --------------------------------------------

class TListenReq : public TCapiMessage
{
public:
    TListenReq(uint32_t controller, uint32_t infoMask, uint32_t cipMask, uint32_t cipMask2,
               const TCallingPartyNumber &callingPartyNumber,
               const TCallingPartySubAddress &callingPartySubaddress);
};

class TAlertReq : public TCapiMessage
{
public:
    TAlertReq(uint32_t plci, const TStruct &additionalInfo);
};

class TConnectResp : public TCapiMessage
{
public:
    TConnectResp(uint32_t plci, uint16_t reject, const TStruct &bProtocol,
                 const TStruct &connectedNumber, const TStruct &connectedSubaddress,
                 const TStruct &llc, const TStruct &additionalInfo);
};

class TConnectActiveResp : public TCapiMessage
{
public:
    explicit TConnectActiveResp(uint32_t plci);
};

class TDisconnectReq : public TCapiMessage
{
public:
    TDisconnectReq(uint32_t plci, const TStruct &additionalInfo);
};

class TDisconnectResp : public TCapiMessage
{
public:
    explicit TDisconnectResp(uint32_t plci);
};

class TInfoResp : public TCapiMessage
{
public:
    explicit TInfoResp(uint32_t plci);
};

class TFacilityResp : public TCapiMessage
{
public:
    TFacilityResp(uint32_t identifier, uint16_t selector, const TStruct &responseParameters);
};

class TConnectB3Resp : public TCapiMessage
{
public:
    TConnectB3Resp(uint32_t ncci, uint16_t reject, const TStruct &ncpi);
};

class TConnectB3ActiveResp : public TCapiMessage
{
public:
    explicit TConnectB3ActiveResp(uint32_t ncci);
};

class TDisconnectB3Req : public TCapiMessage
{
public:
    TDisconnectB3Req(uint32_t ncci, const TStruct &ncpi);
};

class TDisconnectB3Resp : public TCapiMessage
{
public:
    explicit TDisconnectB3Resp(uint32_t ncci);
};

class TDataB3Resp : public TCapiMessage
{
public:
    TDataB3Resp(uint32_t ncci, uint16_t dataHandle);
};

class TResetB3Resp : public TCapiMessage
{
public:
    explicit TResetB3Resp(uint32_t ncci);
};

class TConnectB3T90ActiveResp : public TCapiMessage
{
public:
    explicit TConnectB3T90ActiveResp(uint32_t ncci);
};

// ---- messages CAPI sends ----------------------------------------------------

// Confirmations whose parameters are an identifier and an Info value.
class TCapiConfirmation : public TCapiMessage
{
public:
    explicit TCapiConfirmation(QByteArrayView bytes);
    uint32_t Identifier = 0; // controller, PLCI or NCCI
    uint16_t Info = 0;
};

class TAlertConf : public TCapiConfirmation
{
    using TCapiConfirmation::TCapiConfirmation;
};
class TConnectConf : public TCapiConfirmation
{
    using TCapiConfirmation::TCapiConfirmation;
};
class TDisconnectConf : public TCapiConfirmation
{
    using TCapiConfirmation::TCapiConfirmation;
};
class TListenConf : public TCapiConfirmation
{
    using TCapiConfirmation::TCapiConfirmation;
};
class TInfoConf : public TCapiConfirmation
{
    using TCapiConfirmation::TCapiConfirmation;
};
class TSelectBProtocolConf : public TCapiConfirmation
{
    using TCapiConfirmation::TCapiConfirmation;
};
class TConnectB3Conf : public TCapiConfirmation
{
    using TCapiConfirmation::TCapiConfirmation;
};
class TDisconnectB3Conf : public TCapiConfirmation
{
    using TCapiConfirmation::TCapiConfirmation;
};
class TResetB3Conf : public TCapiConfirmation
{
    using TCapiConfirmation::TCapiConfirmation;
};

class TFacilityConf : public TCapiConfirmation
{
public:
    explicit TFacilityConf(QByteArrayView bytes);
    uint16_t Selector = 0;
    TStruct FacilityParameters;
};

class TDataB3Conf : public TCapiMessage
{
public:
    explicit TDataB3Conf(QByteArrayView bytes);
    uint32_t NCCI = 0;
    uint16_t DataHandle = 0;
    uint16_t Info = 0;
};

class TConnectInd : public TCapiMessage
{
public:
    explicit TConnectInd(QByteArrayView bytes);
    uint32_t PLCI = 0;
    uint16_t CIPValue = 0;
    TCallingPartySubAddress CalledPartyNumber;
    TCallingPartyNumber CallingPartyNumber;
    TCallingPartySubAddress CalledPartySubaddress;
    TCallingPartySubAddress CallingPartySubaddress;
    TStruct BC;
    TStruct LLC;
    TStruct HLC;
    TStruct AdditionalInfo;
};

class TConnectActiveInd : public TCapiMessage
{
public:
    explicit TConnectActiveInd(QByteArrayView bytes);
    uint32_t PLCI = 0;
    TCallingPartyNumber ConnectedNumber;
    TCallingPartySubAddress ConnectedSubaddress;
    TStruct LLC;
};

class TDisconnectInd : public TCapiMessage
{
public:
    explicit TDisconnectInd(QByteArrayView bytes);
    uint32_t PLCI = 0;
    uint16_t Reason = 0;
};

class TInfoInd : public TCapiMessage
{
public:
    explicit TInfoInd(QByteArrayView bytes);
    uint32_t PLCI = 0;
    uint16_t InfoNumber = 0;
    TStruct InfoElement;
};

class TFacilityInd : public TCapiMessage
{
public:
    explicit TFacilityInd(QByteArrayView bytes);
    uint32_t Identifier = 0;
    uint16_t Selector = 0;
    TStruct FacilityParameters;
};

// CONNECT_B3_IND, CONNECT_B3_ACTIVE_IND, CONNECT_B3_T90_ACTIVE_IND and
// RESET_B3_IND: NCCI and NCPI.
class TNcciInd : public TCapiMessage
{
public:
    explicit TNcciInd(QByteArrayView bytes);
    uint32_t NCCI = 0;
    TStruct NCPI;
};
class TConnectB3Ind : public TNcciInd
{
    using TNcciInd::TNcciInd;
};
class TConnectB3ActiveInd : public TNcciInd
{
    using TNcciInd::TNcciInd;
};
class TConnectB3T90ActiveInd : public TNcciInd
{
    using TNcciInd::TNcciInd;
};
class TResetB3Ind : public TNcciInd
{
    using TNcciInd::TNcciInd;
};

class TDisconnectB3Ind : public TCapiMessage
{
public:
    explicit TDisconnectB3Ind(QByteArrayView bytes);
    uint32_t NCCI = 0;
    uint16_t ReasonB3 = 0;
    TStruct NCPI;
};

class TDataB3Ind : public TCapiMessage
{
public:
    explicit TDataB3Ind(QByteArrayView bytes);
    uint32_t NCCI = 0;
    uint32_t Data = 0;
    uint16_t DataLength = 0;
    uint16_t DataHandle = 0;
    uint16_t Flags = 0;
};

} // namespace orvan
