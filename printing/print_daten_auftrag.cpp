/*
 * Saves an order's print record as XML, loads it back, copies it, compares it and lists it as
 * texts. Each step is driven by constant tables that pair a name with a member of a record.
 * HeaderFields and ArticleFields cover the invoice header and each article line; the smaller
 * tables cover the sub-records and lists attached to an order. SaveToXML gives saveDocument two
 * writers: the first emits the header and article lines, the second everything else. LoadFromXML
 * gives loadDocument readers that fill a staged record. A sub-record or list that is empty or
 * unused is left out on save, and on load a missing section gives the empty or default state.
 */
#include "print_daten_auftrag.h"

#include "print_xml.h"

namespace orvan {

using namespace printxml;

namespace {

using Order = TOwnAuftragPrintDaten;
using Article = TOwnAuftragArtikelPrint;

// Header members written into the Rechnung section. The same table drives Assign's copy,
// operator==, loading and the header listing, so a member added here takes part in all of them,
// and one left out takes part in none.
constexpr Field<Order> HeaderFields[] = {
    {"Filialtelefon", &Order::Filialtelefon},
    {"PersonalVK", &Order::PersonalVK},
    {"ReID", &Order::ReID},
    {"ReNr", &Order::ReNr},
    {"FIBUID", &Order::FIBUID},
    {"Referenznr", &Order::Referenznr},
    {"Laden", &Order::Laden},
    {"Abholer", &Order::Abholer},
    {"Personal", &Order::Personal},
    {"Online", &Order::Online},
    {"Outdoor", &Order::Outdoor},
    {"Hausgast", &Order::Hausgast},
    {"Lernmodus", &Order::Lernmodus},
    {"StornoText", &Order::StornoText},
    {"StornoPers", &Order::StornoPers},
    {"IsKopie", &Order::IsKopie},
    {"Tisch", &Order::Tisch},
    {"Platz", &Order::Platz},
    {"ReDatum", &Order::ReDatum},
    {"Info", &Order::Info},
    {"Vorbest", &Order::Vorbest},
    {"Fahrer", &Order::Fahrer},
    {"Rabatt", &Order::Rabatt},
    {"UmsatzBrutto", &Order::UmsatzBrutto},
    {"UmsatzNetto", &Order::UmsatzNetto},
    {"Auslagen", &Order::Auslagen},
    {"Differenz", &Order::Differenz},
    {"RabattAufBrutto", &Order::RabattAufBrutto},
    {"RabattNetto", &Order::RabattNetto},
    {"Clubkarte", &Order::Clubkarte},
    {"Kundenbeleg", &Order::Kundenbeleg},
    {"Nettoauftrag", &Order::Nettoauftrag},
};

// Article line members. They are written per Artikel element under Artikeldaten, read back through
// Order::AddArticle, compared by the article operator== and listed by FieldTexts. Assign does not
// use this table; it copies lines through CopyItemsFrom.
constexpr Field<Article> ArticleFields[] = {
    {"ArtNr", &Article::ArtNr},
    {"ArtName", &Article::ArtName},
    {"Steuer", &Article::Steuer},
    {"UniqueSteuer", &Article::UniqueSteuer},
    {"UseRabatt", &Article::UseRabatt},
    {"NameLang", &Article::NameLang},
    {"KomplettName", &Article::KomplettName},
    {"NameZusatz", &Article::NameZusatz},
    {"NameZusatzLang", &Article::NameZusatzLang},
    {"OptionenText", &Article::OptionenText},
    {"OptionenFaktor", &Article::OptionenFaktor},
    {"Menge", &Article::Menge},
    {"Preis", &Article::Preis},
    {"KomplettPreis", &Article::KomplettPreis},
    {"Gang", &Article::Gang},
    {"Faktor", &Article::Faktor},
    {"Stufe", &Article::Stufe},
    {"IsPauschal", &Article::IsPauschal},
    {"KondMenge", &Article::KondMenge},
    {"KondPreis", &Article::KondPreis},
    {"WG", &Article::WG},
    {"WGName", &Article::WGName},
    {"SP", &Article::SP},
    {"SPName", &Article::SPName},
    {"WN", &Article::WN},
    {"WNName", &Article::WNName},
    {"MainWG", &Article::MainWG},
    {"MainSP", &Article::MainSP},
    {"MainWN", &Article::MainWN},
};

// Benutzt is not written: the section's presence is the flag.
constexpr Field<TAuftragPauschalePrint> PauschaleFields[] = {
    {"Name", &TAuftragPauschalePrint::Name},
    {"MehrTitel", &TAuftragPauschalePrint::MehrTitel},
    {"Betrag", &TAuftragPauschalePrint::Betrag},
    {"Umsatz", &TAuftragPauschalePrint::Umsatz},
    {"ShowArtikel", &TAuftragPauschalePrint::ShowArtikel},
};

// Customer members. The Kunde section is written on every save, and on load readRecord resets the
// customer before reading it.
constexpr Field<TOwnKundePrint> KundeFields[] = {
    {"Nummer", &TOwnKundePrint::Nummer},
    {"iinfo", &TOwnKundePrint::iinfo},
    {"Anrede", &TOwnKundePrint::Anrede},
    {"Name1", &TOwnKundePrint::Name1},
    {"Name2", &TOwnKundePrint::Name2},
    {"Name3", &TOwnKundePrint::Name3},
    {"Name4", &TOwnKundePrint::Name4},
    {"HausNr", &TOwnKundePrint::HausNr},
    {"PLZ", &TOwnKundePrint::PLZ},
    {"Strasse", &TOwnKundePrint::Strasse},
    {"Ort", &TOwnKundePrint::Ort},
    {"Weg", &TOwnKundePrint::Weg},
    {"Bezirk", &TOwnKundePrint::Bezirk},
    {"GebDatum", &TOwnKundePrint::GebDatum},
    {"FirstDatum", &TOwnKundePrint::FirstDatum},
    {"LastDatum", &TOwnKundePrint::LastDatum},
    {"Umsatz", &TOwnKundePrint::Umsatz},
    {"Menge", &TOwnKundePrint::Menge},
    {"Km", &TOwnKundePrint::Km},
    {"Telefon", &TOwnKundePrint::Telefon},
    {"PQ", &TOwnKundePrint::PQ},
    {"Firmenkunde", &TOwnKundePrint::Firmenkunde},
    {"FIBUKto", &TOwnKundePrint::FIBUKto},
    {"Land", &TOwnKundePrint::Land},
    {"LastOrderID", &TOwnKundePrint::LastOrderID},
    {"Filiale", &TOwnKundePrint::Filiale},
    {"Rabatt", &TOwnKundePrint::Rabatt},
    {"Deleted", &TOwnKundePrint::Deleted},
    {"Imported", &TOwnKundePrint::Imported},
    {"Online", &TOwnKundePrint::Online},
    {"Restaurant", &TOwnKundePrint::Restaurant},
    {"Lieferung", &TOwnKundePrint::Lieferung},
    {"Abholung", &TOwnKundePrint::Abholung},
    {"Contact", &TOwnKundePrint::Contact},
    {"BLZ", &TOwnKundePrint::BLZ},
    {"Bank", &TOwnKundePrint::Bank},
    {"Kto", &TOwnKundePrint::Kto},
    {"Bemerk", &TOwnKundePrint::Bemerk},
    {"Fax", &TOwnKundePrint::Fax},
    {"Email", &TOwnKundePrint::Email},
    {"Bild", &TOwnKundePrint::Bild},
    {"Plan", &TOwnKundePrint::Plan},
};

// One computed tax line per rate; RateOf looks these up by ID.
constexpr Field<TAuftragSteuerCalcPrint> SteuerFields[] = {
    {"ID", &TAuftragSteuerCalcPrint::ID},
    {"Satz", &TAuftragSteuerCalcPrint::Satz},
    {"Summe", &TAuftragSteuerCalcPrint::Summe},
};

// VAT rate records. Their item name, Steuersatz, is the same as for the tax lines, but they sit in
// their own MwSt section, so the two lists are read apart.
constexpr Field<TMwSt> MwStFields[] = {
    {"ID", &TMwSt::ID},
    {"Name", &TMwSt::Name},
    {"MwStSatz", &TMwSt::MwStSatz},
    {"Standard", &TMwSt::Standard},
};

// One payment per item of the Zahlarten section.
constexpr Field<TAuftragZahlartPrint> ZahlartFields[] = {
    {"Zahlart", &TAuftragZahlartPrint::Zahlart}, {"ZAStr", &TAuftragZahlartPrint::ZAStr},
    {"Curr", &TAuftragZahlartPrint::Curr},       {"Kurs", &TAuftragZahlartPrint::Kurs},
    {"Zahlung", &TAuftragZahlartPrint::Zahlung},
};

// Currency records, written as Währung items under the Währungen section.
constexpr Field<TCurrency> CurrencyFields[] = {
    {"IID", &TCurrency::IID},   {"ShortName", &TCurrency::ShortName}, {"Name", &TCurrency::Name},
    {"Kurs", &TCurrency::Kurs}, {"IsSecond", &TCurrency::IsSecond},
};

// Cost-centre record; SaveToXML writes it only when its ID is positive.
constexpr Field<TKostenstelle> KostenstelleFields[] = {
    {"ID", &TKostenstelle::ID},           {"Kst", &TKostenstelle::Kst},
    {"Name", &TKostenstelle::Name},       {"Typ", &TKostenstelle::Typ},
    {"Deleted", &TKostenstelle::Deleted},
};

// Every attribute is optional: devices and their station software differ in
// what they report, and a bill must print with whatever came.
constexpr Field<TAuftragTSEPrint> TSEFields[] = {
    {"Kasse", &TAuftragTSEPrint::Kasse},
    {"Seriennummer", &TAuftragTSEPrint::Seriennummer},
    {"Transaktion", &TAuftragTSEPrint::Transaktion},
    {"Signaturzaehler", &TAuftragTSEPrint::Signaturzaehler},
    {"Start", &TAuftragTSEPrint::Start},
    {"Ende", &TAuftragTSEPrint::Ende},
    {"Zeitformat", &TAuftragTSEPrint::Zeitformat},
    {"Algorithmus", &TAuftragTSEPrint::Algorithmus},
    {"Signatur", &TAuftragTSEPrint::Signatur},
    {"PublicKey", &TAuftragTSEPrint::PublicKey},
    {"ProzessTyp", &TAuftragTSEPrint::ProzessTyp},
    {"ProzessDaten", &TAuftragTSEPrint::ProzessDaten},
    {"Erstbestellung", &TAuftragTSEPrint::Erstbestellung},
    {"QRCode", &TAuftragTSEPrint::QRCode},
    {"Ausgefallen", &TAuftragTSEPrint::Ausgefallen},
};

// UTF-8, as the names stand in the text.
constexpr const char *GaengeSection = "Gänge";
// Section name of the currency list.
constexpr const char *WaehrungenSection = "Währungen";
// Item name used when writing currencies.
constexpr const char *WaehrungItem = "Währung";
// Lower-case item name handed to readList for currencies; keep it in step with WaehrungItem, which
// is the name the writer uses.
constexpr const char *WaehrungItemLower = "währung";

// Writes one section holding an item element per record, each filled from the field table.
template <class R, size_t N>
void writeList(const Writer &w, pugi::xml_node root, const char *section, const char *item,
               const TPrintRecordList<R> &list, const Field<R> (&fields)[N])
{
    // With no records nothing is written, not even an empty section; readList turns that absence
    // back into an empty list.
    if (list.Count() == 0)
        return;
    pugi::xml_node s = root.append_child(section);
    for (const R &record : list)
        writeFields<R>(w, s.append_child(item), record, fields);
}

template <class R, size_t N>
void readList(const Document &doc, const ValueCodec &codec, const char *section, const char *item,
              TPrintRecordList<R> &list, const Field<R> (&fields)[N])
{
    // Cleared first, so a load never appends to earlier contents; when the section is missing the
    // list stays empty.
    list.Clear();
    // Each matching item adds a new record, and a reader fills it from the table.
    forEachItem(findSection(doc.root(), section), item, [&](pugi::xml_node e, qint64 number) {
        Reader r(doc, codec, e, number);
        readFields<R>(r, list.Add(), fields);
    });
}

// A missing section leaves the record as newly created.
template <class R, size_t N>
bool readRecord(const Document &doc, const ValueCodec &codec, const char *section, R &record,
                const Field<R> (&fields)[N])
{
    // Reset before reading, so members absent from the section keep their defaults instead of
    // leftover values.
    record = R();
    // The result of readSection is returned; the Pauschale load uses it to decide Benutzt.
    return readSection(doc, codec, section, record, fields);
}

} // namespace

// ---------------------------------------------------------------------------
// Records and lists

long double TAuftragSteuerCalcPrintDaten::RateOf(qint32 id) const
{
    // Linear search; with duplicate IDs the first line's rate wins.
    for (const TAuftragSteuerCalcPrint &line : *this) {
        if (line.ID == id)
            return line.Satz;
    }
    // -1 when no line has the ID, so callers must tell this apart from a real rate.
    return -1;
}

// Position of the first rate with the ID, found by scanning Items, or -1 when none has it.
qint32 TOwnMwStList::IndexOfID(qint32 id) const
{
    for (qint32 i = 0; i < Count(); ++i) {
        if (Items(i)->ID == id)
            return i;
    }
    return -1;
}

// The first currency flagged IsSecond. The pointer addresses the list's own element, not a copy.
// Returns nullptr when no currency is flagged.
const TCurrency *TOwnCurrencyList::SecondCurrency() const
{
    for (const TCurrency &c : *this) {
        if (c.IsSecond)
            return &c;
    }
    return nullptr;
}

// Display name of the cost-centre type: 0 and 1 map to the two print texts, and any other value
// maps to an empty string.
QString TKostenstelle::TypName() const
{
    switch (Typ) {
    case 0:
        return printtexts::costCentre();
    case 1:
        return printtexts::costUnit();
    default:
        return {};
    }
}

QString TAuftragTSEPrint::BuiltQRText() const
{
    // The auditors' form; the fields go in unchanged, even when one holds a
    // ';', because the signature is checked against exactly these bytes.
    const QString parts[] = {QStringLiteral("V0"), Kasse,           ProzessTyp, ProzessDaten,
                             Transaktion,          Signaturzaehler, Start,      Ende,
                             Algorithmus,          Zeitformat,      Signatur,   PublicKey};
    // Because "V0" makes the text non-empty, every later part gets a separator, empty or not. With
    // Kasse empty the text starts "V0;;", and there are always eleven separators between the
    // twelve parts.
    QString text;
    for (const QString &p : parts) {
        if (!text.isEmpty())
            text += u';';
        text += p;
    }
    return text;
}

// Nothing when no TSE data was loaded or the device failed. Otherwise a code the station delivered
// is used as it came, and the text is built from the fields only when there is none.
QString TAuftragTSEPrint::QRText() const
{
    if (!Vorhanden || Ausgefallen)
        return {};
    return QRCode.isEmpty() ? BuiltQRText() : QRCode;
}

// Two lines are equal when every member listed in ArticleFields matches; members outside the table
// are not compared.
bool operator==(const TOwnAuftragArtikelPrint &a, const TOwnAuftragArtikelPrint &b)
{
    return fieldsEqual<Article>(a, b, ArticleFields);
}

// ---------------------------------------------------------------------------
// TOwnAuftragPrintDaten

TOwnAuftragPrintDaten::TOwnAuftragPrintDaten() = default;
TOwnAuftragPrintDaten::~TOwnAuftragPrintDaten() = default;

void TOwnAuftragPrintDaten::Assign(const TPrintDaten &source)
{
    // Copying onto itself returns at once.
    if (&source == this)
        return;
    // The base part is copied first, so a source of another print class still hands over what the
    // classes share.
    TTavoPrintDaten::Assign(source);
    const auto *s = dynamic_cast<const TOwnAuftragPrintDaten *>(&source);
    // The source is not an order: this record's own order members keep their previous values.
    if (!s)
        return;
    // Header members are copied through the same table used for saving and comparing.
    copyFields<Order>(*this, *s, HeaderFields);
    Gaenge = s->Gaenge;
    Pauschale.Assign(s->Pauschale);
    Kunde.Assign(s->Kunde);
    Steuerdaten = s->Steuerdaten;
    MwSt = s->MwSt;
    Zahlarten = s->Zahlarten;
    Waehrungen = s->Waehrungen;
    Kostenstelle.Assign(s->Kostenstelle);
    TSE.Assign(s->TSE);
    // Article lines are copied last, through CopyItemsFrom.
    CopyItemsFrom(*s);
}

QByteArray TOwnAuftragPrintDaten::SaveToXML(const FormatSettings &settings) const
{
    // Typ, the settings and Pictures go to saveDocument along with the two writers.
    return saveDocument(
        Typ, settings, Pictures,
        [&](const Writer &w, pugi::xml_node root) {
            writeSection<Order>(w, root, "Rechnung", *this, HeaderFields);
            writeItems(w, root, "Artikeldaten", "Artikel", *this, ArticleFields);
        },
        [&](const Writer &w, pugi::xml_node root) {
            // Courses are written only when there is at least one, each named by its position from
            // 1: three courses give Value1, Value2 and Value3.
            if (Gaenge && !Gaenge->isEmpty()) {
                pugi::xml_node courses = root.append_child(GaengeSection);
                for (qsizetype i = 0; i < Gaenge->size(); ++i) {
                    const std::string name = "Value" + std::to_string(i + 1);
                    w.write(courses, name.c_str(), Gaenge->at(i));
                }
            }
            // The flat rate is written only when in use; on load, the presence of its section sets
            // Benutzt again.
            if (Pauschale.Benutzt)
                writeSection(w, root, "Pauschale", Pauschale, PauschaleFields);
            // The customer section is written even when it is empty.
            writeSection(w, root, "Kunde", Kunde, KundeFields);
            writeList(w, root, "Steuerdaten", "Steuersatz", Steuerdaten, SteuerFields);
            writeList(w, root, "MwSt", "Steuersatz", MwSt, MwStFields);
            writeList(w, root, "Zahlarten", "Zahlart", Zahlarten, ZahlartFields);
            writeList(w, root, WaehrungenSection, WaehrungItem, Waehrungen, CurrencyFields);
            // A missing section loads as a newly created record, which round-trips an unset cost
            // centre.
            if (Kostenstelle.ID > 0)
                writeSection(w, root, "Kostenstelle", Kostenstelle, KostenstelleFields);
            // TSE data is written only when present; on load, the presence of its section sets
            // Vorhanden again.
            if (TSE.Vorhanden)
                writeSection(w, root, "TSE", TSE, TSEFields);
        });
}

bool TOwnAuftragPrintDaten::LoadFromXML(QByteArrayView xml, const FormatSettings &settings,
                                        QString *errorText)
{
    // Both readers fill staged, the record loadDocument supplies; they do not capture this.
    return loadDocument(
        *this, xml, settings, errorText,
        [](const Document &doc, const ValueCodec &codec, Order &staged) {
            readSection<Order>(doc, codec, "Rechnung", staged, HeaderFields);
            readItems(doc, codec, "Artikeldaten", "artikel", staged, &Order::AddArticle,
                      ArticleFields, /*optional=*/true);
        },
        [](const Document &doc, const ValueCodec &codec, Order &staged) {
            // A course is numbered by its place in the element; the attribute
            // names are not read, so any naming a station uses comes through.
            if (const pugi::xml_node courses = findSection(doc.root(), GaengeSection)) {
                QStringList names;
                for (pugi::xml_attribute a = courses.first_attribute(); a; a = a.next_attribute())
                    names.append(QString::fromUtf8(a.value()));
                // Gaenge is set only when the section exists.
                staged.Gaenge = std::move(names);
            }
            // Benutzt follows from the section being found, since it is not among PauschaleFields.
            if (readRecord(doc, codec, "Pauschale", staged.Pauschale, PauschaleFields))
                staged.Pauschale.Benutzt = true;
            readRecord(doc, codec, "Kunde", staged.Kunde, KundeFields);
            // The lower-case item names here are the ones forEachItem matches; keep them
            // consistent with the capitalised names that writeList writes.
            readList(doc, codec, "Steuerdaten", "steuersatz", staged.Steuerdaten, SteuerFields);
            readList(doc, codec, "MwSt", "steuersatz", staged.MwSt, MwStFields);
            readList(doc, codec, "Zahlarten", "zahlart", staged.Zahlarten, ZahlartFields);
            readList(doc, codec, WaehrungenSection, WaehrungItemLower, staged.Waehrungen,
                     CurrencyFields);
            readRecord(doc, codec, "Kostenstelle", staged.Kostenstelle, KostenstelleFields);
            // Reset first; Vorhanden is set only when a TSE section exists.
            staged.TSE.Reset();
            if (const pugi::xml_node tse = findSection(doc.root(), "TSE")) {
                // The reader is optional, so attributes a device did not report keep the values
                // Reset left.
                Reader r(doc, codec, tse, 0, /*optional=*/true);
                readFields<TAuftragTSEPrint>(r, staged.TSE, TSEFields);
                staged.TSE.Vorhanden = true;
            }
        });
}

bool operator==(const TOwnAuftragPrintDaten &a, const TOwnAuftragPrintDaten &b)
{
    // Header members by table, then every sub-record and list; any difference ends the comparison
    // early.
    if (!fieldsEqual<Order>(a, b, HeaderFields) || a.Gaenge != b.Gaenge ||
        a.Pauschale != b.Pauschale || a.Kunde != b.Kunde || a.Steuerdaten != b.Steuerdaten ||
        a.MwSt != b.MwSt || a.Zahlarten != b.Zahlarten || a.Waehrungen != b.Waehrungen ||
        a.Kostenstelle != b.Kostenstelle || a.TSE != b.TSE)
        return false;
    // Pictures and article lines are compared last, through the base helper.
    return Order::SamePicturesAndItems(a, b);
}

// ---------------------------------------------------------------------------
// Listings

std::vector<TFieldText> FieldTexts(const TOwnAuftragPrintDaten &header, const ValueCodec &codec)
{
    // Header members rendered as texts through codec, in table order.
    return fieldTexts<Order>(header, HeaderFields, codec);
}

std::vector<TFieldText> FieldTexts(const TOwnAuftragArtikelPrint &item, const ValueCodec &codec)
{
    // One entry per article member, in ArticleFields order.
    return fieldTexts<Article>(item, ArticleFields, codec);
}

std::vector<TFieldText> FieldTexts(const TAuftragPauschalePrint &record, const ValueCodec &codec)
{
    // Lists the flat rate's fields; Benutzt is not among them.
    return fieldTexts<TAuftragPauschalePrint>(record, PauschaleFields, codec);
}

std::vector<TFieldText> FieldTexts(const TOwnKundePrint &record, const ValueCodec &codec)
{
    // Customer fields in table order.
    return fieldTexts<TOwnKundePrint>(record, KundeFields, codec);
}

std::vector<TFieldText> FieldTexts(const TAuftragSteuerCalcPrint &record, const ValueCodec &codec)
{
    // Tax line fields: ID, rate and sum.
    return fieldTexts<TAuftragSteuerCalcPrint>(record, SteuerFields, codec);
}

std::vector<TFieldText> FieldTexts(const TMwSt &record, const ValueCodec &codec)
{
    // VAT rate fields, Standard included.
    return fieldTexts<TMwSt>(record, MwStFields, codec);
}

std::vector<TFieldText> FieldTexts(const TAuftragZahlartPrint &record, const ValueCodec &codec)
{
    // Payment fields in table order.
    return fieldTexts<TAuftragZahlartPrint>(record, ZahlartFields, codec);
}

std::vector<TFieldText> FieldTexts(const TCurrency &record, const ValueCodec &codec)
{
    // Currency fields, IsSecond included.
    return fieldTexts<TCurrency>(record, CurrencyFields, codec);
}

std::vector<TFieldText> FieldTexts(const TKostenstelle &record, const ValueCodec &codec)
{
    // Cost-centre fields; Typ appears as stored, not as the name TypName gives.
    return fieldTexts<TKostenstelle>(record, KostenstelleFields, codec);
}

std::vector<TFieldText> FieldTexts(const TAuftragTSEPrint &record, const ValueCodec &codec)
{
    // TSE fields as stored, not as QRText would print them.
    return fieldTexts<TAuftragTSEPrint>(record, TSEFields, codec);
}

} // namespace orvan
