#pragma once

// One record per call that CAPI announces, from its CONNECT_IND to its
// DISCONNECT_IND. Main thread only.

#include <QObject>

#include <cstdint>
#include <memory>
#include <vector>

namespace orvan {

// Connection states.
enum : uint16_t {
    ConnCleared = 0,
    ConnIncoming = 1,        // announced, not yet answered
    ConnActive = 2,          // D-channel connection active
    ConnB3Pending = 4,       // B3 connection being set up
    ConnB3Active = 8,        // B3 connection active
    ConnB3Disconnected = 16, // B3 disconnection confirmed
    ConnB3Cleared = 32,      // B3 connection cleared
};

// Direction and disconnect initiator.
enum : uint16_t {
    DirectionIncoming = 2,
    InitiatorNone = 0,
    InitiatorThisSide = 1,
    InitiatorRemote = 2,
};

struct TConnection
{
    uint32_t PLCI = 0;
    uint8_t Controller = 0; // the low byte of the PLCI
    QObject *Owner = nullptr;
    uint16_t Direction = 0;
    uint16_t DisconnectInitiator = InitiatorNone;
    uint16_t State = ConnCleared;
    uint32_t NCCI = 0;
    // The message number of the CONNECT_IND: CONNECT_RESP must carry it,
    // however much later the owner answers.
    uint16_t ConnectIndMessageNumber = 0;
};

// Owns its records; lookups return the first match in list order.
class TConnections
{
public:
    TConnection &Add(uint32_t plci);
    void Remove(const TConnection *connection);
    void Clear() { m_items.clear(); }
    qsizetype Count() const { return qsizetype(m_items.size()); }
    TConnection *ByPLCI(uint32_t plci) const;
    TConnection *ByNCCI(uint32_t ncci) const;
    TConnection *ByOwner(const QObject *owner) const;

private:
    std::vector<std::unique_ptr<TConnection>> m_items;
};

} // namespace orvan
