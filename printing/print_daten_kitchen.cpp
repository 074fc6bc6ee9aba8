/*
 * Serializes and compares kitchen information data, a list of messages to the kitchen, by means of
 * one table that pairs each XML attribute name with a message field. That table, InfoFields,
 * drives the item equality, writing, reading and the field texts, so a field added to a message
 * only needs an entry there. SaveToXML writes the pictures and the message list; LoadFromXML hands
 * loadDocument a reader that fills the staged object one message at a time through AddInfo.
 */
#include "print_daten_kitchen.h"

#include "print_xml.h"

namespace orvan {

using namespace printxml;

namespace {

using Info = TOwnKitchenInfoPrint;

constexpr Field<Info> InfoFields[] = {
    {"InfoTyp", &Info::InfoTyp},
    {"InfoName", &Info::InfoName},
    {"InfoID", &Info::InfoID},
    {"InfoText", &Info::InfoText},
    {"Datum", &Info::Datum},
    {"KellnerID", &Info::KellnerID},
    {"KellnerName", &Info::KellnerName},
    {"Tisch", &Info::Tisch},
    {"Platz", &Info::Platz},
    {"Gast", &Info::Gast},
    {"GastName", &Info::GastName},
    {"PicID", &Info::PicID},
};

} // namespace

// Two messages are equal when every field listed in InfoFields is equal; a field left out of the
// table is ignored here.
bool operator==(const TOwnKitchenInfoPrint &a, const TOwnKitchenInfoPrint &b)
{
    return fieldsEqual<Info>(a, b, InfoFields);
}

TOwnKitchenInfoPrintDaten::TOwnKitchenInfoPrintDaten() = default;
TOwnKitchenInfoPrintDaten::~TOwnKitchenInfoPrintDaten() = default;

void TOwnKitchenInfoPrintDaten::Assign(const TPrintDaten &source)
{
    if (&source == this)
        return;
    // The base Assign runs first for any source; the messages are copied only when the cast shows
    // the source is kitchen data as well.
    TTavoPrintDaten::Assign(source);
    if (const auto *s = dynamic_cast<const TOwnKitchenInfoPrintDaten *>(&source))
        CopyItemsFrom(*s);
}

QByteArray TOwnKitchenInfoPrintDaten::SaveToXML(const FormatSettings &settings) const
{
    // The lambda adds the message list to the root node that saveDocument prepares, one element
    // per message, with the attribute names of InfoFields.
    return saveDocument(Typ, settings, Pictures, [&](const Writer &w, pugi::xml_node root) {
        writeItems(w, root, "Kitcheninfos", "Kitcheninfo", *this, InfoFields);
    });
}

bool TOwnKitchenInfoPrintDaten::LoadFromXML(QByteArrayView xml, const FormatSettings &settings,
                                            QString *errorText)
{
    return loadDocument(
        *this, xml, settings, errorText,
        [](const Document &doc, const ValueCodec &codec, TOwnKitchenInfoPrintDaten &staged) {
            // Each message element read gets a new item from AddInfo, whose fields are then filled
            // from the attributes named in InfoFields.
            readItems(doc, codec, "Kitcheninfos", "kitcheninfo", staged,
                      &TOwnKitchenInfoPrintDaten::AddInfo, InfoFields);
        });
}

bool operator==(const TOwnKitchenInfoPrintDaten &a, const TOwnKitchenInfoPrintDaten &b)
{
    // Kitchen data has no header fields of its own, so pictures and messages are all there is to
    // compare.
    return TOwnKitchenInfoPrintDaten::SamePicturesAndItems(a, b);
}

std::vector<TFieldText> FieldTexts(const TOwnKitchenInfoPrint &item, const ValueCodec &codec)
{
    return fieldTexts<Info>(item, InfoFields, codec);
}

} // namespace orvan
