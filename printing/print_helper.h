#pragma once

// The records the layout catalogue works with in memory: the document kinds
// it knows, the layouts of the older two-table store on their way into the
// catalogue, and the layout streams already stored during one take-over.

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QtGlobal>

#include <array>
#include <memory>
#include <optional>
#include <vector>

namespace orvan {

// One document kind (list type) of the catalogue: its code and its name.
struct TListenTyp
{
    qint32 ID = 0;
    QString Name;

    friend bool operator==(const TListenTyp &, const TListenTyp &) = default;
};

// The kinds of the catalogue; empty where the catalogue has none (or could
// not be read).
using TListenTypen = std::vector<TListenTyp>;

// Destination slots, in the order of the catalogue's stddest column.
enum TDestSlot : int { dsPrinter = 0, dsFax = 1, dsMail = 2, dsFile = 3 };
inline constexpr int DestSlotCount = 4;

// Layout kinds of a list definition ("typ" of the catalogue).
inline constexpr qint32 ListenTypList = 0;
inline constexpr qint32 ListenTypLabel = 1;
inline constexpr qint32 ListenTypCard = 2;

// What a destination slot of an older layout brings along.
enum class TSlotState : quint8 {
    None = 0,          // no layout for this destination
    OwnLayout = 1,     // a layout file of its own
    PrinterLayout = 2, // the same layout as the printer slot
};

struct TLayoutSlot
{
    TSlotState State = TSlotState::None;
    // The layout file's bytes and those of the printer file beside it.
    std::optional<QByteArray> LayoutStream;
    std::optional<QByteArray> PrinterStream;
    // Fax number, e-mail address or export file; the printer slot has none.
    QString Target;
    // The catalogue layout (lllisten iid) the stream was stored as; 0 until
    // then, and when storing it failed.
    qint32 ListenID = 0;
};

// One layout of the older store, converted to the catalogue's terms.
class TLayoutImport
{
public:
    qint32 ID = 0;
    qint32 ListTypID = 0; // document kind
    bool Default = false; // the kind's default layout
    QString Name;
    qint32 Typ = ListenTypList; // already converted, see ConvertLayoutTyp
    qint32 StdDest = dsPrinter;
    std::array<TLayoutSlot, DestSlotCount> Slots;

    TLayoutSlot &Slot(TDestSlot slot) { return Slots[slot]; }
    const TLayoutSlot &Slot(TDestSlot slot) const { return Slots[slot]; }

    // The older store numbered its layout kinds 1 label, 2 list, 3 card;
    // anything unknown is taken as a list, the kind every layout can print.
    static qint32 ConvertLayoutTyp(qint32 oldTyp);
};

// The layouts of a take-over; owns them.
using TImportLayoutDaten = std::vector<std::unique_ptr<TLayoutImport>>;

// The layout streams stored during one take-over, so that a layout file that
// several old entries (or slots) name, or that was copied under another name,
// goes into the catalogue once.
class TStreamCollection
{
public:
    // Remembers the stream as stored under listenId; a stream already known
    // keeps its first id.
    void Add(qint32 listenId, const QByteArray &stream);
    // The id of a stored stream of the same size and the same bytes.
    std::optional<qint32> Find(const QByteArray &stream) const;
    qsizetype Count() const { return m_streams.size(); }

private:
    QHash<QByteArray, qint32> m_streams;
};

} // namespace orvan
