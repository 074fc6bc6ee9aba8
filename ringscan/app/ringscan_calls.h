#pragma once

// The calls ringscan saw since it started: what a call becomes (the number a
// station looks up), the entries of the call list, and the list as a model
// for the window.

#include <QAbstractTableModel>
#include <QDateTime>
#include <QList>
#include <QSortFilterProxyModel>
#include <QString>
#include <QStringList>

#include <cstdint>

namespace orvan {

// Where a call came from.
enum TCallSource { CallSourceCapi = 0, CallSourceTapi = 1, CallSourceTest = 2 };

// One call, as listed.
struct TCallerItem
{
    QDateTime Time;
    QString Calling;
    QString Called;
    QString Lookup;
    bool Sent = false;
    int Source = CallSourceCapi;
    uint16_t Port = 0;
    bool LocalOnly = false;
};

// Only voice calls reach the stations: no predefined profile, speech,
// 3.1 kHz audio and telephony (CIP 0, 1, 4, 16); a fax (17) does not.
bool IsVoiceCall(uint16_t cipValue);

// Cuts the prefixes off the front in list order, each tested against the
// number as already shortened, then keeps the digits 0 to 9 only.
QString LookupNumber(const QString &calling, const QStringList &prefixes);

// The list's texts of one entry.
QString CallerText(const TCallerItem &item);
QString PortText(const TCallerItem &item);

class TCallListModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    enum Column { ColZeit, ColAnrufer, ColNst, ColG, ColPort, ColumnCount };

    using QAbstractTableModel::QAbstractTableModel;

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

    void Append(const TCallerItem &item);
    void Clear();
    const TCallerItem &ItemAt(int row) const { return m_items.at(row); }
    int Count() const { return int(m_items.size()); }

private:
    QList<TCallerItem> m_items;
};

// Odd rows as shown get a light grey background. The list's sorting: "Zeit" by date and time
// (newest first as the window starts, so that a new call is at the top), "Anrufer" and "Nst." by
// text without regard to case, "G" and "Port" by sent flag and port number.
class TCallSortModel : public QSortFilterProxyModel
{
    Q_OBJECT
public:
    using QSortFilterProxyModel::QSortFilterProxyModel;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

protected:
    bool lessThan(const QModelIndex &left, const QModelIndex &right) const override;
};

} // namespace orvan
