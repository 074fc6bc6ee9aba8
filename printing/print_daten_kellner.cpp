#include "print_daten_kellner.h"

#include "print_xml.h"

namespace orvan {

using namespace printxml;

namespace {

using Report = TOwnKellnerumsatzPrintDaten;
using Line = TOwnKAPrint;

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

constexpr Field<Line> LineFields[] = {
    {"Kellner", &Line::Kellner}, {"KellnerID", &Line::KellnerID}, {"Typ", &Line::Typ},
    {"Tisch", &Line::Tisch},     {"Platz", &Line::Platz},         {"Kunde", &Line::Kunde},
    {"Zahlart", &Line::Zahlart}, {"Text1", &Line::Text1},         {"Text2", &Line::Text2},
    {"Betrag1", &Line::Betrag1}, {"Betrag2", &Line::Betrag2},     {"Menge", &Line::Menge},
    {"ReNr", &Line::ReNr},
};

} // namespace

std::unique_ptr<TPrintItem> TOwnKAPrint::Clone() const
{
    return std::make_unique<TOwnKAPrint>(*this);
}

bool operator==(const TOwnKAPrint &a, const TOwnKAPrint &b)
{
    return fieldsEqual<Line>(a, b, LineFields);
}

TOwnKellnerumsatzPrintDaten::TOwnKellnerumsatzPrintDaten() = default;
TOwnKellnerumsatzPrintDaten::~TOwnKellnerumsatzPrintDaten() = default;

void TOwnKellnerumsatzPrintDaten::Assign(const TPrintDaten &source)
{
    if (&source == this)
        return;
    TTavoPrintDaten::Assign(source);
    const auto *s = dynamic_cast<const TOwnKellnerumsatzPrintDaten *>(&source);
    if (!s)
        return;
    copyFields<Report>(*this, *s, HeaderFields);
    CopyItemsFrom(*s);
}

std::unique_ptr<TPrintDaten> TOwnKellnerumsatzPrintDaten::Clone() const
{
    std::unique_ptr<TTavoPrintDaten> copy = Create();
    copy->Assign(*this);
    return copy;
}

std::unique_ptr<TTavoPrintDaten> TOwnKellnerumsatzPrintDaten::Create() const
{
    return std::make_unique<TOwnKellnerumsatzPrintDaten>();
}

TOwnKAPrint &TOwnKellnerumsatzPrintDaten::AddWert()
{
    auto item = std::make_unique<TOwnKAPrint>();
    TOwnKAPrint &ref = *item;
    AppendItem(std::move(item));
    return ref;
}

TOwnKAPrint *TOwnKellnerumsatzPrintDaten::GetItem(qint32 index) const
{
    // Only AddWert and LoadFromXML fill the list, always with detail lines.
    return static_cast<TOwnKAPrint *>(TTavoPrintDaten::GetItem(index));
}

QByteArray TOwnKellnerumsatzPrintDaten::SaveToXML(const FormatSettings &settings) const
{
    const ValueCodec codec(settings);
    const Writer w(codec);
    pugi::xml_document doc;
    pugi::xml_node root = beginDocument(doc, Typ);
    writeFields<Report>(w, root.append_child("Kellnerumsatz"), *this, HeaderFields);
    pugi::xml_node lines = root.append_child("Werte");
    for (qint32 i = 0; i < ItemCount(); ++i)
        writeFields<Line>(w, lines.append_child("Wert"), *GetItem(i), LineFields);
    writePictures(w, root, Pictures);
    return serialize(doc);
}

bool TOwnKellnerumsatzPrintDaten::LoadFromXML(QByteArrayView xml, const FormatSettings &settings,
                                              QString *errorText)
{
    if (xml.isEmpty())
        return true;
    return load(xml, Typ, errorText, [&](const Document &doc) {
        const ValueCodec codec(settings);
        const pugi::xml_node root = doc.root();
        TOwnKellnerumsatzPrintDaten staged;
        if (const pugi::xml_node header = findSection(root, "Kellnerumsatz")) {
            Reader r(doc, codec, header);
            readFields<Report>(r, staged, HeaderFields);
        }
        TextReuse reuse(std::size(LineFields));
        forEachItem(findSection(root, "Werte"), "wert", [&](pugi::xml_node e, qint64 number) {
            Reader r(doc, codec, e, number);
            auto line = std::make_unique<TOwnKAPrint>();
            readFields<Line>(r, *line, LineFields, &reuse);
            staged.AppendItem(std::move(line));
        });
        readPictures(doc, codec, staged.Pictures);
        *this = std::move(staged);
    });
}

bool operator==(const TOwnKellnerumsatzPrintDaten &a, const TOwnKellnerumsatzPrintDaten &b)
{
    if (!fieldsEqual<Report>(a, b, HeaderFields) || a.Pictures != b.Pictures ||
        a.ItemCount() != b.ItemCount())
        return false;
    for (qint32 i = 0; i < a.ItemCount(); ++i) {
        if (!(*a.GetItem(i) == *b.GetItem(i)))
            return false;
    }
    return true;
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
