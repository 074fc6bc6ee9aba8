#pragma once

#include "ovgastro_print_helper.h"

#include <QStringList>

#include <optional>
#include <vector>

namespace orvan {

// ---------------------------------------------------------------------------
// Owned records and lists of an order

// A list of value records in insertion order; copies are element by element.
template <class T> class TPrintRecordList
{
public:
    qint32 Count() const { return static_cast<qint32>(m_items.size()); }
    // nullptr outside 0 .. Count()-1.
    const T *Items(qint32 index) const
    {
        return index >= 0 && index < Count() ? &m_items[static_cast<size_t>(index)] : nullptr;
    }
    T *Items(qint32 index)
    {
        return index >= 0 && index < Count() ? &m_items[static_cast<size_t>(index)] : nullptr;
    }
    void Clear() { m_items.clear(); }
    T &Add(T item = {})
    {
        m_items.push_back(std::move(item));
        return m_items.back();
    }
    auto begin() const { return m_items.begin(); }
    auto end() const { return m_items.end(); }

    friend bool operator==(const TPrintRecordList &, const TPrintRecordList &) = default;

private:
    std::vector<T> m_items;
};

// Flat-rate package, such as a buffet at a fixed price.
struct TAuftragPauschalePrint
{
    bool Benutzt = false;
    QString Name;
    QString MehrTitel; // title of the consumption beyond the package
    Money Betrag;      // the package price
    Money Umsatz;      // the value consumed
    bool ShowArtikel = false;

    void Assign(const TAuftragPauschalePrint &source) { *this = source; }
    void Reset() { *this = TAuftragPauschalePrint(); }
    friend bool operator==(const TAuftragPauschalePrint &,
                           const TAuftragPauschalePrint &) = default;
};

struct TOwnKundePrint
{
    qint32 Nummer = 0; // below 1: the order has no customer
    QString iinfo;     // internal information
    QString Anrede;
    QString Name1;
    QString Name2;
    QString Name3;
    QString Name4;
    QString HausNr;
    QString PLZ;
    QString Strasse;
    QString Ort;
    QString Weg; // directions for the driver
    QString Bezirk;
    TDateTime GebDatum = 0;
    TDateTime FirstDatum = 0;
    TDateTime LastDatum = 0;
    Money Umsatz;
    qint32 Menge = 0;
    long double Km = 0;
    QString Telefon;
    QString PQ; // map grid square
    bool Firmenkunde = false;
    QString FIBUKto;
    QString Land;
    qint32 LastOrderID = 0;
    qint32 Filiale = 0;
    long double Rabatt = 0;
    bool Deleted = false;
    bool Imported = false;
    bool Online = false;
    qint32 Restaurant = 0; // price levels
    qint32 Lieferung = 0;
    qint32 Abholung = 0;
    QString Contact;
    QString BLZ;
    QString Bank;
    QString Kto;
    QString Bemerk;
    QString Fax;
    QString Email;
    qint32 Bild = 0; // picture IDs in the document's pictures; 0 for none
    qint32 Plan = 0;

    void Assign(const TOwnKundePrint &source) { *this = source; }
    void Reset() { *this = TOwnKundePrint(); }
    friend bool operator==(const TOwnKundePrint &, const TOwnKundePrint &) = default;
};

// A tax line: a non-negative Satz makes Summe the base amount of that rate
// (net for a net order, else gross); a negative one makes Summe the tax
// itself, at the rate -Satz.
struct TAuftragSteuerCalcPrint
{
    qint32 ID = 0; // tax identifier 1 to 8
    long double Satz = 0;
    Money Summe;

    friend bool operator==(const TAuftragSteuerCalcPrint &,
                           const TAuftragSteuerCalcPrint &) = default;
};

class TAuftragSteuerCalcPrintDaten : public TPrintRecordList<TAuftragSteuerCalcPrint>
{
public:
    using TPrintRecordList::Add;
    TAuftragSteuerCalcPrint &Add(qint32 id, Money summe, long double satz)
    {
        return TPrintRecordList::Add({id, satz, summe});
    }
    // Satz of the first line with that ID, -1 when there is none.
    long double RateOf(qint32 id) const;
};

// A tax rate of the installation.
struct TMwSt
{
    qint32 ID = 0;
    QString Name;
    long double MwStSatz = 0;
    bool Standard = false;

    friend bool operator==(const TMwSt &, const TMwSt &) = default;
};

class TOwnMwStList : public TPrintRecordList<TMwSt>
{
public:
    using TPrintRecordList::Add;
    TMwSt &Add(qint32 id, const QString &name, bool standard, long double mwStSatz)
    {
        return TPrintRecordList::Add({id, name, mwStSatz, standard});
    }
    // Position of the first rate with that ID, -1 when there is none.
    qint32 IndexOfID(qint32 id) const;
};

// A payment line.
struct TAuftragZahlartPrint
{
    quint8 Zahlart = 0;      // the station's number of the payment kind
    QString ZAStr;           // its name as printed
    QString Curr;            // short name of the currency paid in
    long double Kurs = 0;    // the order amount divided by it is the amount paid
    long double Zahlung = 0; // percent of the order amount; above 100 in total: change

    friend bool operator==(const TAuftragZahlartPrint &, const TAuftragZahlartPrint &) = default;
};

class TAuftragZahlartPrintDaten : public TPrintRecordList<TAuftragZahlartPrint>
{
public:
    using TPrintRecordList::Add;
    TAuftragZahlartPrint &Add(quint8 zahlart, const QString &zaStr, long double zahlung,
                              long double kurs, const QString &curr)
    {
        return TPrintRecordList::Add({zahlart, zaStr, curr, kurs, zahlung});
    }
};

// A currency of the installation; receipts leave out the first of the list.
struct TCurrency
{
    qint32 IID = 0;
    QString ShortName;
    QString Name;
    long double Kurs = 0;
    bool IsSecond = false; // shown as second currency on receipts

    friend bool operator==(const TCurrency &, const TCurrency &) = default;
};

class TOwnCurrencyList : public TPrintRecordList<TCurrency>
{
public:
    using TPrintRecordList::Add;
    TCurrency &Add(qint32 iid, const QString &shortName, bool isSecond, long double kurs,
                   const QString &name)
    {
        return TPrintRecordList::Add({iid, shortName, name, kurs, isSecond});
    }
    // The first currency marked IsSecond, or nullptr.
    const TCurrency *SecondCurrency() const;
};

// Cost centre (Typ 0) or cost unit (Typ 1).
struct TKostenstelle
{
    qint32 ID = 0; // 0 for none
    QString Kst;
    QString Name;
    qint32 Typ = 0;
    bool Deleted = false;

    // "Kostenstelle", "Kostenträger", or empty for any other Typ.
    QString TypName() const;
    void Assign(const TKostenstelle &source) { *this = source; }
    void Reset() { *this = TKostenstelle(); }
    friend bool operator==(const TKostenstelle &, const TKostenstelle &) = default;
};

// The fiscal data of the bill as the station's security device (TSE) hands
// it over. Every value is kept as the device wrote it: auditors compare the
// receipt with the device's export, so nothing is reformatted.
struct TAuftragTSEPrint
{
    bool Vorhanden = false; // the text carried the section
    QString Kasse;          // the till's serial number (the device's client id)
    QString Seriennummer;   // the device's serial number
    QString Transaktion;
    QString Signaturzaehler;
    QString Start;
    QString Ende;
    QString Zeitformat;
    QString Algorithmus;
    QString Signatur;
    QString PublicKey;
    QString ProzessTyp;
    QString ProzessDaten;
    QString Erstbestellung; // printed, never part of the QR text
    QString QRCode;         // the station's ready QR text; empty: built from the fields
    bool Ausgefallen = false;

    // The station's QR text when it sent one, else the one built from the
    // fields; empty when the section is absent or the device failed.
    QString QRText() const;
    // Always the text built from the fields, whatever the station sent.
    QString BuiltQRText() const;

    void Assign(const TAuftragTSEPrint &source) { *this = source; }
    void Reset() { *this = TAuftragTSEPrint(); }
    friend bool operator==(const TAuftragTSEPrint &, const TAuftragTSEPrint &) = default;
};

// ---------------------------------------------------------------------------
// Article line

class TOwnAuftragArtikelPrint : public TTypedPrintItem<TOwnAuftragArtikelPrint>
{
public:
    qint32 ArtNr = 0; // 0 for none
    QString ArtName;
    qint32 Steuer = 0; // tax identifier 1 to 8
    bool UniqueSteuer = false;
    bool UseRabatt = false;
    QString NameLang;
    QString KomplettName; // including chosen options
    QString NameZusatz;
    QString NameZusatzLang;
    QString OptionenText;
    long double OptionenFaktor = 0; // the quantity divided by it is the reduced one
    qint32 Menge = 0;
    Money Preis;
    Money KomplettPreis;
    qint32 Gang = 0; // 1-based position in Gaenge; 0 for none
    qint32 Faktor = 0;
    qint32 Stufe = 0; // 0 for a main line
    bool IsPauschal = false;
    qint32 KondMenge = 0; // part of the quantity charged at the condition price
    Money KondPreis;      // amount charged for that part in total
    qint32 WG = 0;
    QString WGName;
    qint32 SP = 0;
    QString SPName;
    qint32 WN = 0;
    QString WNName;
    qint32 MainWG = 0;
    qint32 MainSP = 0;
    qint32 MainWN = 0;

    friend bool operator==(const TOwnAuftragArtikelPrint &a, const TOwnAuftragArtikelPrint &b);
};

// ---------------------------------------------------------------------------
// Order receipt (kind 3, "Typ" "Rechnung"): invoice, interim bill or
// cancellation.

class TOwnAuftragPrintDaten
    : public TTypedPrintDaten<TOwnAuftragPrintDaten, TOwnAuftragArtikelPrint>
{
public:
    static constexpr const char *Typ = "Rechnung";

    TOwnAuftragPrintDaten();
    ~TOwnAuftragPrintDaten() override;
    // Moves keep the class; copies go through Assign and Clone.
    TOwnAuftragPrintDaten(TOwnAuftragPrintDaten &&) = default;
    TOwnAuftragPrintDaten &operator=(TOwnAuftragPrintDaten &&) = default;

    // The pictures of any data object; everything else only from an order.
    // Clone, Create and GetItem come from TTypedPrintDaten.
    void Assign(const TPrintDaten &source) override;
    QByteArray SaveToXML(const FormatSettings &settings) const override;
    bool LoadFromXML(QByteArrayView xml, const FormatSettings &settings,
                     QString *errorText = nullptr) override;

    TOwnAuftragArtikelPrint &AddArticle() { return AddItem(); }

    // Owned records and lists, created with the object and only ever emptied
    // and refilled, so references to them stay valid.
    TAuftragPauschalePrint Pauschale;
    TOwnKundePrint Kunde;
    TAuftragSteuerCalcPrintDaten Steuerdaten;
    TOwnMwStList MwSt;
    TAuftragZahlartPrintDaten Zahlarten;
    TOwnCurrencyList Waehrungen;
    TKostenstelle Kostenstelle;
    TAuftragTSEPrint TSE;

    // Header, the attributes of the "Rechnung" section.
    QString Filialtelefon; // branch that takes the order (call-centre orders)
    QString PersonalVK;    // employee of a staff sale
    qint32 ReID = 0;       // order number
    // Above 0 an invoice with that number, 0 an interim bill, below 0 the
    // cancellation of invoice -ReNr.
    qint32 ReNr = 0;
    qint32 FIBUID = 0;
    QString Referenznr;
    bool Laden = false;
    bool Abholer = false;
    bool Personal = false;
    bool Online = false;
    bool Outdoor = false;
    bool Hausgast = false;
    bool Lernmodus = false;
    QString StornoText;
    QString StornoPers;
    bool IsKopie = false;
    qint32 Tisch = 0;
    qint32 Platz = 0;
    TDateTime ReDatum = 0;
    QString Info;
    TDateTime Vorbest = 0; // the time the order was placed for in advance
    QString Fahrer;
    long double Rabatt = 0; // percent
    Money UmsatzBrutto;
    Money UmsatzNetto;
    Money Auslagen;
    Money Differenz;
    Money RabattAufBrutto;
    Money RabattNetto;
    QString Clubkarte;
    bool Kundenbeleg = false;
    // Course names, entry 1 names course 1; absent unless a text had "Gänge".
    std::optional<QStringList> Gaenge;
    bool Nettoauftrag = false;

    friend bool operator==(const TOwnAuftragPrintDaten &a, const TOwnAuftragPrintDaten &b);
};

std::vector<TFieldText> FieldTexts(const TOwnAuftragPrintDaten &header, const ValueCodec &codec);
std::vector<TFieldText> FieldTexts(const TOwnAuftragArtikelPrint &item, const ValueCodec &codec);
std::vector<TFieldText> FieldTexts(const TAuftragPauschalePrint &record, const ValueCodec &codec);
std::vector<TFieldText> FieldTexts(const TOwnKundePrint &record, const ValueCodec &codec);
std::vector<TFieldText> FieldTexts(const TAuftragSteuerCalcPrint &record, const ValueCodec &codec);
std::vector<TFieldText> FieldTexts(const TMwSt &record, const ValueCodec &codec);
std::vector<TFieldText> FieldTexts(const TAuftragZahlartPrint &record, const ValueCodec &codec);
std::vector<TFieldText> FieldTexts(const TCurrency &record, const ValueCodec &codec);
std::vector<TFieldText> FieldTexts(const TKostenstelle &record, const ValueCodec &codec);
std::vector<TFieldText> FieldTexts(const TAuftragTSEPrint &record, const ValueCodec &codec);

} // namespace orvan
