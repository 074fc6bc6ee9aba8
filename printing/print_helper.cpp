/*
 * Maps the older store's layout kinds to catalogue kinds, and keeps an index from stream bytes to
 * ids, so a layout stream stored once is found again.
 */
#include "print_helper.h"

namespace orvan {

// Old 2 (list) and unknown values such as 7 both fall to the default branch and become
// ListenTypList.
qint32 TLayoutImport::ConvertLayoutTyp(qint32 oldTyp)
{
    switch (oldTyp) {
    case 1:
        return ListenTypLabel;
    case 3:
        return ListenTypCard;
    default:
        return ListenTypList;
    }
}

void TStreamCollection::Add(qint32 listenId, const QByteArray &stream)
{
    // QByteArray keys compare size first and then the bytes.
    if (!m_streams.contains(stream))
        m_streams.insert(stream, listenId);
}

std::optional<qint32> TStreamCollection::Find(const QByteArray &stream) const
{
    const auto it = m_streams.constFind(stream);
    if (it == m_streams.constEnd())
        return std::nullopt;
    return it.value();
}

} // namespace orvan
