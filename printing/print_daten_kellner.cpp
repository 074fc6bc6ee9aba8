/*
 * Maps a waiter's revenue report and its lines to XML and to field texts through two tables that
 * pair a name with a member: HeaderFields for the report and LineFields for each line. Copying,
 * comparing, saving, loading and text export all walk these same tables, so a field added to a
 * table is carried through every one of these paths. Saving writes a "Kellnerumsatz" section and a
 * "Werte" list, and loading reads them back into a staged report.
 */
#include "print_daten_kellner.h"

#include "print_xml.h"

namespace orvan {

using namespace printxml;

namespace {

using Report = TOwnKellnerumsatzPrintDaten;
using Line = TOwnKAPrint;

// Each entry pairs the attribute name used in the XML with a member. The name is kept as the file
// writes it, so "AnzahlGäste" maps to the member AnzahlGaeste.
constexpr Field<Report> HeaderFields[] = {
    {"DatenTyp", &Report::DatenTyp},
    {"Kellner", &Report::Kellner},
    {"Kellnername", &Report::Kellnername},
    {"Datum", &Report::Datum},
    {"IsAbrechnung", &Report::IsAbrechnung},
    {"LastRID", &Report::LastRID},
    {"SummeStornos", &Report::SummeStornos},
    {"SummeZahlungen", &Report::SummeZahlungen},
    {"SummeOffen", &Report::SummeOffen},
    {"SummeTrinkgeld", &Report::SummeTrinkgeld},
    {"SummeMinderung", &Report::SummeMinderung},
    {"SummeAuslage", &Report::SummeAuslage},
    {"SummeSoll", &Report::SummeSoll},
    {"SummeIst", &Report::SummeIst},
    {"SummeFehl", &Report::SummeFehl},
    {"SummeTransit", &Report::SummeTransit},
    {"AnzahlTische", &Report::AnzahlTische},
    {"AnzahlStornos", &Report::AnzahlStornos},
    {"AnzahlFehl", &Report::AnzahlFehl},
    {"AnzahlTransit", &Report::AnzahlTransit},
    {"AnzahlGäste", &Report::AnzahlGaeste},
    {"AnzahlUMenge", &Report::AnzahlUMenge},
    {"Cut", &Report::Cut},
    {"Barabgabe", &Report::Barabgabe},
};

// Attribute names for each line. Equality, copying and XML all use exactly these members.
constexpr Field<Line> LineFields[] = {
    {"Kellner", &Line::Kellner}, {"KellnerID", &Line::KellnerID}, {"Typ", &Line::Typ},
    {"Tisch", &Line::Tisch},     {"Platz", &Line::Platz},         {"Kunde", &Line::Kunde},
    {"Zahlart", &Line::Zahlart}, {"Text1", &Line::Text1},         {"Text2", &Line::Text2},
    {"Betrag1", &Line::Betrag1}, {"Betrag2", &Line::Betrag2},     {"Menge", &Line::Menge},
    {"ReNr", &Line::ReNr},
};

} // namespace

bool operator==(const TOwnKAPrint &a, const TOwnKAPrint &b)
{
    return fieldsEqual<Line>(a, b, LineFields);
}

TOwnKellnerumsatzPrintDaten::TOwnKellnerumsatzPrintDaten() = default;
TOwnKellnerumsatzPrintDaten::~TOwnKellnerumsatzPrintDaten() = default;

void TOwnKellnerumsatzPrintDaten::Assign(const TPrintDaten &source)
{
    // A self-assignment returns early so the items are not copied onto themselves.
    if (&source == this)
        return;
    // The base copy runs first, so the pictures of any data object are taken over. When the source
    // is of another kind, the early return below leaves only that part copied.
    TTavoPrintDaten::Assign(source);
    const auto *s = dynamic_cast<const TOwnKellnerumsatzPrintDaten *>(&source);
    if (!s)
        return;
    copyFields<Report>(*this, *s, HeaderFields);
    CopyItemsFrom(*s);
}

QByteArray TOwnKellnerumsatzPrintDaten::SaveToXML(const FormatSettings &settings) const
{
    return saveDocument(Typ, settings, Pictures, [&](const Writer &w, pugi::xml_node root) {
        writeSection<Report>(w, root, "Kellnerumsatz", *this, HeaderFields);
        writeItems(w, root, "Werte", "Wert", *this, LineFields);
    });
}

bool TOwnKellnerumsatzPrintDaten::LoadFromXML(QByteArrayView xml, const FormatSettings &settings,
                                              QString *errorText)
{
    // The reader fills the staged report it is given and appends each line read through AddWert.
    return loadDocument(*this, xml, settings, errorText,
                        [](const Document &doc, const ValueCodec &codec, Report &staged) {
                            readSection<Report>(doc, codec, "Kellnerumsatz", staged, HeaderFields);
                            readItems(doc, codec, "Werte", "wert", staged, &Report::AddWert,
                                      LineFields);
                        });
}

bool operator==(const TOwnKellnerumsatzPrintDaten &a, const TOwnKellnerumsatzPrintDaten &b)
{
    // Two reports are equal only when every header field matches and their pictures and lines
    // match as well.
    return fieldsEqual<Report>(a, b, HeaderFields) && Report::SamePicturesAndItems(a, b);
}

std::vector<TFieldText> FieldTexts(const TOwnKellnerumsatzPrintDaten &header,
                                   const ValueCodec &codec)
{
    return fieldTexts<Report>(header, HeaderFields, codec);
}

std::vector<TFieldText> FieldTexts(const TOwnKAPrint &item, const ValueCodec &codec)
{
    return fieldTexts<Line>(item, LineFields, codec);
}

} // namespace orvan
