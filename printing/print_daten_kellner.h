#pragma once

#include "ovgastro_print_helper.h"

namespace orvan {

// A detail line of the waiter revenue report. Typ gives the group of the
// line; some fields carry other content in some groups (noted below).
class TOwnKAPrint : public TTypedPrintItem<TOwnKAPrint>
{
public:
    QString Kellner;
    qint32 KellnerID = 0; // card type for card transactions
    qint32 Typ = 0;
    qint32 Tisch = 0; // article number for article cancellations
    qint32 Platz = 0;
    QString Kunde; // card holder (cards), article name (article cancellations)
    qint32 Zahlart = 0;
    QString Text1; // payment kind name, card number, cancellation text
    QString Text2; // receipt cancellation text, card name, cancellation type
    Money Betrag1; // the quantity for article cancellations
    Money Betrag2; // unit price for article cancellations
    qint32 Menge = 0;
    qint32 ReNr = 0;

    friend bool operator==(const TOwnKAPrint &a, const TOwnKAPrint &b);
};

// Waiter revenue (kind 11, "Typ" "Kellnerumsatz"): a waiter's takings
// printed or settled, and the detail lines.
class TOwnKellnerumsatzPrintDaten
    : public TTypedPrintDaten<TOwnKellnerumsatzPrintDaten, TOwnKAPrint>
{
public:
    static constexpr const char *Typ = "Kellnerumsatz";

    TOwnKellnerumsatzPrintDaten();
    ~TOwnKellnerumsatzPrintDaten() override;
    // Moves keep the class; copies go through Assign and Clone.
    TOwnKellnerumsatzPrintDaten(TOwnKellnerumsatzPrintDaten &&) = default;
    TOwnKellnerumsatzPrintDaten &operator=(TOwnKellnerumsatzPrintDaten &&) = default;

    // The pictures of any data object; the rest only from waiter revenue.
    // Clone, Create and GetItem come from TTypedPrintDaten.
    void Assign(const TPrintDaten &source) override;
    QByteArray SaveToXML(const FormatSettings &settings) const override;
    bool LoadFromXML(QByteArrayView xml, const FormatSettings &settings,
                     QString *errorText = nullptr) override;

    TOwnKAPrint &AddWert() { return AddItem(); }

    // Header, the attributes of the "Kellnerumsatz" section.
    qint32 DatenTyp = 0; // report type, handed to the layout
    qint32 Kellner = 0;
    QString Kellnername;
    TDateTime Datum = 0;
    bool IsAbrechnung = false; // settled; false when only printed
    qint32 LastRID = 0;        // last receipt taken into the report
    Money SummeStornos;
    Money SummeZahlungen;
    Money SummeOffen;
    Money SummeTrinkgeld;
    Money SummeMinderung;
    Money SummeAuslage;
    Money SummeSoll;
    Money SummeIst;
    Money SummeFehl;
    Money SummeTransit;
    qint32 AnzahlTische = 0;
    qint32 AnzahlStornos = 0;
    qint32 AnzahlFehl = 0;
    qint32 AnzahlTransit = 0;
    qint32 AnzahlGaeste = 0; // attribute "AnzahlGäste"
    qint32 AnzahlUMenge = 0;
    bool Cut = false;
    Money Barabgabe; // cash handed over

    friend bool operator==(const TOwnKellnerumsatzPrintDaten &a,
                           const TOwnKellnerumsatzPrintDaten &b);
};

std::vector<TFieldText> FieldTexts(const TOwnKellnerumsatzPrintDaten &header,
                                   const ValueCodec &codec);
std::vector<TFieldText> FieldTexts(const TOwnKAPrint &item, const ValueCodec &codec);

} // namespace orvan
