/*
 * Supplies the German texts of the print-data library: a fixed table of document kinds handed out
 * as a span, two cost labels, and functions that fill numbers, names and positions into the
 * reasons a rejected text gets. The functions keep no state. Several build on each other:
 * contentAfterRoot goes through notWellFormed, and elementAt produces the where text that
 * missingAttribute and badValue put first. Parser status codes are turned into words by xmlchecks.
 */
#include "print_texts.h"
#include "xml_checks.h"

#include <pugixml.hpp>

namespace orvan::printtexts {

namespace {

// The rows are not sorted by kind number but kept in registration order, so 17 comes between 5 and
// 6. Each number from 1 to 36 appears exactly once.
constexpr TPrintKind Kinds[] = {
    {1, u"Warengruppen", false},
    {2, u"Sparten", false},
    {3, u"Rechnung", false},
    {4, u"Kunden", false},
    {5, u"Artikel", false},
    {17, u"Lieferanten", true},
    {6, u"Wareneingänge", true},
    {7, u"Kassenbuch", false},
    {8, u"Berufe", false},
    {9, u"Liefergebiete", false},
    {10, u"Personal", false},
    {25, u"Personalauswertung", false},
    {11, u"Kellnerumsatz", false},
    {32, u"Kellnerumsatzlist", false},
    {12, u"Kassenabschluß", false},
    {31, u"X-Bericht", false},
    {13, u"Rechnungsausgangsbuch", false},
    {14, u"Stornierungen", false},
    {15, u"Kassenübersicht", false},
    {27, u"Kassenabschöpfung", false},
    {16, u"Statistiken", false},
    {36, u"Statistik tägl. Gesamtübersicht", false},
    {29, u"Lieferschein", true},
    {30, u"Lieferscheinliste", true},
    {18, u"Bestellungen", true},
    {19, u"Pfandarten", false},
    {20, u"Straßendatenbank", false},
    {21, u"Mailingaktionen", false},
    {22, u"Inventur", true},
    {33, u"Inventur Erfassung", true},
    {23, u"Lagerprotokoll", true},
    {24, u"Abfall/Promoartikel", false},
    {26, u"Karten-Transaktion", false},
    {28, u"Kücheninformation", false},
    {34, u"Auftragsprotokoll", false},
    {35, u"Auftragsereignis", false},
};

} // namespace

std::span<const TPrintKind> kindRows()
{
    // The span views the static array, so it stays valid for the whole run and no rows are copied.
    return Kinds;
}

QString costCentre()
{
    return QStringLiteral("Kostenstelle");
}

QString costUnit()
{
    return QStringLiteral("Kostenträger");
}

QString notWellFormed(qint64 line, qint64 column, const QString &reason)
{
    // For example, notWellFormed(3, 7, "x") gives "kein wohlgeformtes XML: Zeile 3, Spalte 7: x".
    return QStringLiteral("kein wohlgeformtes XML: Zeile %1, Spalte %2: %3")
        .arg(line)
        .arg(column)
        .arg(reason);
}

QString parserReason(int pugiStatus)
{
    return xmlchecks::parserReason(pugiStatus);
}

QString contentAfterRoot(qint64 line, qint64 column)
{
    return notWellFormed(line, column, QStringLiteral("Inhalt neben dem Wurzelelement"));
}

QString wrongRoot(const QString &found)
{
    // The expected root name is fixed in the text, so it must change together with the check that
    // compares against it.
    return QStringLiteral("Wurzelelement \"%1\" statt \"Druckdaten\"").arg(found);
}

QString missingTyp(const QString &expected)
{
    return QStringLiteral("\"Druckdaten\" ohne Attribut \"Typ\" (erwartet \"%1\")").arg(expected);
}

QString wrongTyp(const QString &found, const QString &expected)
{
    return QStringLiteral("Druckdaten vom Typ \"%1\", erwartet \"%2\"").arg(found, expected);
}

QString unknownTyp(const QString &found)
{
    // The three known type names are written into the text, so adding a type means extending this
    // list too.
    return QStringLiteral("unbekannter Typ \"%1\" (bekannt: \"Rechnung\", \"Kellnerumsatz\", "
                          "\"Kitcheninfo\")")
        .arg(found);
}

QString elementAt(const QString &element, qint64 number, const QString &parent, qint64 line,
                  qint64 column)
{
    // A number of zero or less drops both the number and the parent. For example,
    // elementAt("Wert", 0, "Werte", 5, 5) gives "Element "Wert", Zeile 5, Spalte 5".
    if (number > 0)
        return QStringLiteral("Element \"%1\" (Nr. %2 in \"%3\"), Zeile %4, Spalte %5")
            .arg(element)
            .arg(number)
            .arg(parent)
            .arg(line)
            .arg(column);
    return QStringLiteral("Element \"%1\", Zeile %2, Spalte %3").arg(element).arg(line).arg(column);
}

QString missingAttribute(const QString &where, const QString &attribute)
{
    // The where text goes first as given, followed by a colon.
    return QStringLiteral("%1: Attribut \"%2\" fehlt").arg(where, attribute);
}

QString badValue(const QString &where, const QString &attribute, const QString &value,
                 const QString &expected)
{
    // The expected part is not quoted, so the type texts below can be passed in as they are.
    return QStringLiteral("%1: Attribut \"%2\" hat den ungültigen Wert \"%3\" (erwartet: %4)")
        .arg(where, attribute, value, expected);
}

QString typeText()
{
    return QStringLiteral("Text");
}

QString typeInteger()
{
    return QStringLiteral("ganze Zahl");
}

QString typeCode()
{
    return QStringLiteral("ganze Zahl von 0 bis 255");
}

QString typeBoolean()
{
    return QStringLiteral("True, False oder eine ganze Zahl");
}

QString typeMoney(QChar decimalSeparator)
{
    // The separator comes from the caller, so the text names whichever separator the check used.
    return QStringLiteral("Betrag mit Dezimaltrennzeichen '%1', ohne Tausenderpunkte")
        .arg(decimalSeparator);
}

QString typeFloat(QChar decimalSeparator)
{
    return QStringLiteral("Zahl mit Dezimaltrennzeichen '%1'").arg(decimalSeparator);
}

QString typeDateTime(const QString &dateFormat, const QString &timeFormat)
{
    return QStringLiteral("Datum \"%1\" und/oder Uhrzeit \"%2\"").arg(dateFormat, timeFormat);
}

QString badPicturePart(qint32 id, const QString &attribute, qint64 position)
{
    // The position is printed exactly as it was passed in; no conversion to a 1-based position
    // happens here.
    return QStringLiteral("Bild %1: \"%2\" ist kein Sechs-Bit-Text (fremdes Zeichen an "
                          "Position %3); dieser Teil des Bildes fehlt")
        .arg(id)
        .arg(attribute)
        .arg(position);
}

} // namespace orvan::printtexts
