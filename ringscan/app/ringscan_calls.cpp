/*
 * Turns a reported call into the entries and cell texts of the call list, and serves them to a
 * view through a table model with a sorting proxy over it. LookupNumber produces the number sent
 * to the stations, while CallerText and PortText build the composed cells. TCallListModel keeps
 * the entries in arrival order; they are only appended one at a time or cleared all at once.
 * TCallSortModel compares entries taken straight from the source model through ItemAt, and stripes
 * rows by their shown position.
 */
#include "ringscan_calls.h"

#include "ringscan_texts.h"

#include <QColor>

namespace orvan {

bool IsVoiceCall(uint16_t cipValue)
{
    return cipValue == 0 || cipValue == 1 || cipValue == 4 || cipValue == 16;
}

QString LookupNumber(const QString &calling, const QStringList &prefixes)
{
    QString number = calling;
    // Example: calling "0049301234" with prefixes {"0", "049"} loses "0" to become "049301234",
    // then loses "049" to become "301234". An empty prefix is skipped, and each prefix is cut at
    // most once.
    for (const QString &prefix : prefixes) {
        if (!prefix.isEmpty() && number.startsWith(prefix))
            number.remove(0, prefix.size());
    }
    QString digits;
    digits.reserve(number.size());
    // Only ASCII digits survive, so "+49 (30) 12-34" gives "49301234". A number with no digits
    // gives an empty string, and ProcessCall then sends nothing.
    for (const QChar c : number) {
        if (c >= u'0' && c <= u'9')
            digits += c;
    }
    return digits;
}

QString CallerText(const TCallerItem &item)
{
    // When the cleaned number equals the original, as "301234" does with itself, the cell shows a
    // single line.
    if (item.Calling.compare(item.Lookup, Qt::CaseInsensitive) == 0)
        return item.Calling;
    // Two lines: the number as it came, and the one the stations look up.
    return item.Calling + u'\n' + item.Lookup;
}

QString PortText(const TCallerItem &item)
{
    QString text;
    // A test call has no source text, so its cell is the port number alone, plus the local marker
    // when it applies.
    if (item.Source == CallSourceCapi)
        text = QString::fromLatin1(texts::PortCapi);
    else if (item.Source == CallSourceTapi)
        text = QString::fromLatin1(texts::PortTapi);
    text += QString::number(item.Port);
    if (item.LocalOnly)
        text += QString::fromLatin1(texts::PortLocal);
    return text;
}

int TCallListModel::rowCount(const QModelIndex &parent) const
{
    // The list is flat: an index that is valid has no rows under it.
    return parent.isValid() ? 0 : int(m_items.size());
}

int TCallListModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant TCallListModel::data(const QModelIndex &index, int role) const
{
    // A row past the end yields an empty variant instead of an out-of-range access.
    if (!index.isValid() || index.row() >= m_items.size())
        return {};
    const TCallerItem &item = m_items.at(index.row());
    // These stripes follow source rows; TCallSortModel paints over them by the rows as shown.
    if (role == Qt::BackgroundRole)
        return index.row() % 2 == 1 ? QVariant(QColor(245, 245, 245)) : QVariant();
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(Qt::Alignment(Qt::AlignLeft | Qt::AlignTop));
    if (role != Qt::DisplayRole)
        return {};
    switch (index.column()) {
    case ColZeit:
        return item.Time.toString(QStringLiteral("hh:mm"));
    case ColAnrufer:
        return CallerText(item);
    case ColNst:
        return item.Called;
    case ColG:
        return QString::fromLatin1(item.Sent ? texts::Sent : texts::NotSent);
    case ColPort:
        return PortText(item);
    default:
        return {};
    }
}

QVariant TCallListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    // The order of this array must match the Column enum, and its size is tied to ColumnCount.
    static const char *const names[ColumnCount] = {texts::ColumnZeit, texts::ColumnAnrufer,
                                                   texts::ColumnNst, texts::ColumnG,
                                                   texts::ColumnPort};
    return section >= 0 && section < ColumnCount ? QString::fromLatin1(names[section]) : QVariant();
}

void TCallListModel::Append(const TCallerItem &item)
{
    const int row = int(m_items.size());
    // The new row is announced at the old size, so views and the proxy insert it at the end.
    beginInsertRows({}, row, row);
    m_items.append(item);
    endInsertRows();
}

void TCallListModel::Clear()
{
    // A reset tells views to drop every row at once, instead of a removal for each one.
    beginResetModel();
    m_items.clear();
    endResetModel();
}

QVariant TCallSortModel::data(const QModelIndex &index, int role) const
{
    // The stripes follow the rows as shown, not as they came.
    if (role == Qt::BackgroundRole)
        return index.row() % 2 == 1 ? QVariant(QColor(245, 245, 245)) : QVariant();
    return QSortFilterProxyModel::data(index, role);
}

bool TCallSortModel::lessThan(const QModelIndex &left, const QModelIndex &right) const
{
    // If the source is some other model, the comparison falls back to the proxy's own compare on
    // the cell data.
    const auto *model = qobject_cast<const TCallListModel *>(sourceModel());
    if (!model)
        return QSortFilterProxyModel::lessThan(left, right);
    const TCallerItem &a = model->ItemAt(left.row());
    const TCallerItem &b = model->ItemAt(right.row());
    switch (left.column()) {
    case TCallListModel::ColZeit:
        // Calls within one millisecond keep the order in which they came.
        return a.Time != b.Time ? a.Time < b.Time : left.row() < right.row();
    case TCallListModel::ColAnrufer:
        return CallerText(a).compare(CallerText(b), Qt::CaseInsensitive) < 0;
    case TCallListModel::ColNst:
        return a.Called.compare(b.Called, Qt::CaseInsensitive) < 0;
    case TCallListModel::ColG:
        // Entries that were not sent sort before entries that were.
        return int(a.Sent) < int(b.Sent);
    case TCallListModel::ColPort:
        return a.Port < b.Port;
    default:
        // Any other column treats all rows as equal.
        return false;
    }
}

} // namespace orvan
