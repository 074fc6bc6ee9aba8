#pragma once

#include <QString>
#include <QStringView>
#include <QtGlobal>

#include <span>

// Every German text of the print-data library, in one place: the names of the
// document kinds and the reasons that LoadFromXML and LoadFirmendaten give.
namespace orvan {

// One document kind: the job's typ, the layout catalogue's list type.
struct TPrintKind
{
    qint32 Kind;
    QStringView Name;
    // Stock-management documents, registered only when the driver is asked to.
    bool StockKind;
};

} // namespace orvan

namespace orvan::printtexts {

// The document kinds in the order the print driver registers them.
std::span<const TPrintKind> kindRows();

QString costCentre(); // "Kostenstelle"
QString costUnit();   // "Kostenträger"

// Reasons of a rejected text. Positions are 1-based lines and columns.
QString notWellFormed(qint64 line, qint64 column, const QString &reason);
QString parserReason(int pugiStatus);
// A second root, or text before or after the root.
QString contentAfterRoot(qint64 line, qint64 column);
QString wrongRoot(const QString &found);
QString missingTyp(const QString &expected);
QString wrongTyp(const QString &found, const QString &expected);
QString unknownTyp(const QString &found);
// where: "Element "Wert" (Nr. 2 in "Werte"), Zeile 5, Spalte 5"
QString elementAt(const QString &element, qint64 number, const QString &parent, qint64 line,
                  qint64 column);
QString missingAttribute(const QString &where, const QString &attribute);
QString badValue(const QString &where, const QString &attribute, const QString &value,
                 const QString &expected);
QString typeText();
QString typeInteger();
QString typeCode();
QString typeBoolean();
QString typeMoney(QChar decimalSeparator);
QString typeFloat(QChar decimalSeparator);
QString typeDateTime(const QString &dateFormat, const QString &timeFormat);
QString badPicturePart(qint32 id, const QString &attribute, qint64 position);

} // namespace orvan::printtexts
