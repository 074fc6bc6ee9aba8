/*
 * Keeps one record per call in a list of individually heap-allocated objects, so a reference or
 * pointer handed out stays valid until that record is removed or the list is cleared. Lookups scan
 * the list and return the first match, or null.
 */
#include "cp_connec.h"

#include <algorithm>

namespace orvan {

TConnection &TConnections::Add(uint32_t plci)
{
    auto c = std::make_unique<TConnection>();
    c->PLCI = plci;
    // The controller is the PLCI's low byte: PLCI 0x0201 gives controller 1.
    c->Controller = uint8_t(plci & 0xFF);
    m_items.push_back(std::move(c));
    return *m_items.back();
}

void TConnections::Remove(const TConnection *connection)
{
    // Removes by identity only; a pointer not in the list leaves it unchanged.
    std::erase_if(m_items, [connection](const auto &c) { return c.get() == connection; });
}

namespace {

template <typename Pred>
TConnection *find(const std::vector<std::unique_ptr<TConnection>> &items, Pred pred)
{
    const auto it =
        std::find_if(items.begin(), items.end(), [&](const auto &c) { return pred(*c); });
    return it == items.end() ? nullptr : it->get();
}

} // namespace

TConnection *TConnections::ByPLCI(uint32_t plci) const
{
    return find(m_items, [plci](const TConnection &c) { return c.PLCI == plci; });
}

TConnection *TConnections::ByNCCI(uint32_t ncci) const
{
    return find(m_items, [ncci](const TConnection &c) { return c.NCCI == ncci; });
}

TConnection *TConnections::ByOwner(const QObject *owner) const
{
    return find(m_items, [owner](const TConnection &c) { return c.Owner == owner; });
}

} // namespace orvan
