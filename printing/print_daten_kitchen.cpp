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

std::unique_ptr<TPrintItem> TOwnKitchenInfoPrint::Clone() const
{
    return std::make_unique<TOwnKitchenInfoPrint>(*this);
}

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
    TTavoPrintDaten::Assign(source);
    if (const auto *s = dynamic_cast<const TOwnKitchenInfoPrintDaten *>(&source))
        CopyItemsFrom(*s);
}

std::unique_ptr<TPrintDaten> TOwnKitchenInfoPrintDaten::Clone() const
{
    std::unique_ptr<TTavoPrintDaten> copy = Create();
    copy->Assign(*this);
    return copy;
}

std::unique_ptr<TTavoPrintDaten> TOwnKitchenInfoPrintDaten::Create() const
{
    return std::make_unique<TOwnKitchenInfoPrintDaten>();
}

TOwnKitchenInfoPrint &TOwnKitchenInfoPrintDaten::AddInfo()
{
    auto item = std::make_unique<TOwnKitchenInfoPrint>();
    TOwnKitchenInfoPrint &ref = *item;
    AppendItem(std::move(item));
    return ref;
}

TOwnKitchenInfoPrint *TOwnKitchenInfoPrintDaten::GetItem(qint32 index) const
{
    // Only AddInfo and LoadFromXML fill the list, always with messages.
    return static_cast<TOwnKitchenInfoPrint *>(TTavoPrintDaten::GetItem(index));
}

QByteArray TOwnKitchenInfoPrintDaten::SaveToXML(const FormatSettings &settings) const
{
    const ValueCodec codec(settings);
    const Writer w(codec);
    pugi::xml_document doc;
    pugi::xml_node root = beginDocument(doc, Typ);
    pugi::xml_node infos = root.append_child("Kitcheninfos");
    for (qint32 i = 0; i < ItemCount(); ++i)
        writeFields<Info>(w, infos.append_child("Kitcheninfo"), *GetItem(i), InfoFields);
    writePictures(w, root, Pictures);
    return serialize(doc);
}

bool TOwnKitchenInfoPrintDaten::LoadFromXML(QByteArrayView xml, const FormatSettings &settings,
                                            QString *errorText)
{
    if (xml.isEmpty())
        return true;
    return load(xml, Typ, errorText, [&](const Document &doc) {
        const ValueCodec codec(settings);
        TOwnKitchenInfoPrintDaten staged;
        TextReuse reuse(std::size(InfoFields));
        forEachItem(findSection(doc.root(), "Kitcheninfos"), "kitcheninfo",
                    [&](pugi::xml_node e, qint64 number) {
                        Reader r(doc, codec, e, number);
                        auto info = std::make_unique<TOwnKitchenInfoPrint>();
                        readFields<Info>(r, *info, InfoFields, &reuse);
                        staged.AppendItem(std::move(info));
                    });
        readPictures(doc, codec, staged.Pictures);
        *this = std::move(staged);
    });
}

bool operator==(const TOwnKitchenInfoPrintDaten &a, const TOwnKitchenInfoPrintDaten &b)
{
    if (a.Pictures != b.Pictures || a.ItemCount() != b.ItemCount())
        return false;
    for (qint32 i = 0; i < a.ItemCount(); ++i) {
        if (!(*a.GetItem(i) == *b.GetItem(i)))
            return false;
    }
    return true;
}

std::vector<TFieldText> FieldTexts(const TOwnKitchenInfoPrint &item, const ValueCodec &codec)
{
    return fieldTexts<Info>(item, InfoFields, codec);
}

} // namespace orvan
