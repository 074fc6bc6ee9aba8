/*
 * Maps print kinds to their data classes and "Typ" texts, probes an incoming print-data text for
 * its root "Typ", and gives the data classes their shared behaviour: deep-copied picture lists,
 * item lists copied through each item's own Clone, and picture intake from devices or byte arrays.
 * The company record is read, written and listed through one table, FirmendatenFields, so all
 * three see the same attributes in the same order. LoadFirmendaten fills a staged record and
 * assigns it only when every field was read. AddFirmendaten rebuilds the whole text and replaces
 * the caller's bytes only on success.
 */
#include "ovgastro_print_helper.h"

#include "print_daten_auftrag.h"
#include "print_daten_kellner.h"
#include "print_daten_kitchen.h"
#include "print_xml.h"

#include <QIODevice>

#include <algorithm>

namespace orvan {

using namespace printxml;

// ---------------------------------------------------------------------------
// Document kinds

std::span<const TPrintKind> PrintKinds()
{
    return printtexts::kindRows();
}

const TPrintKind *FindPrintKind(qint32 kind)
{
    // Linear search; the first row with a matching Kind wins.
    for (const TPrintKind &k : PrintKinds()) {
        if (k.Kind == kind)
            return &k;
    }
    return nullptr;
}

std::unique_ptr<TTavoPrintDaten> CreatePrintDaten(qint32 kind)
{
    switch (kind) {
    case KindRechnung:
        return std::make_unique<TOwnAuftragPrintDaten>();
    case KindKellnerumsatz:
        return std::make_unique<TOwnKellnerumsatzPrintDaten>();
    case KindKitcheninfo:
        return std::make_unique<TOwnKitchenInfoPrintDaten>();
    default:
        return nullptr;
    }
}

qint32 KindOfTyp(QStringView typ)
{
    // Compares against TypOfKind, so both directions share one source of texts. The comparison is
    // exact: "rechnung" yields 0.
    for (qint32 kind : {KindRechnung, KindKellnerumsatz, KindKitcheninfo}) {
        if (typ == TypOfKind(kind))
            return kind;
    }
    return 0;
}

QString TypOfKind(qint32 kind)
{
    switch (kind) {
    case KindRechnung:
        return QString::fromLatin1(TOwnAuftragPrintDaten::Typ);
    case KindKellnerumsatz:
        return QString::fromLatin1(TOwnKellnerumsatzPrintDaten::Typ);
    case KindKitcheninfo:
        return QString::fromLatin1(TOwnKitchenInfoPrintDaten::Typ);
    default:
        return {};
    }
}

std::optional<QString> ReadPrintDatenTyp(QByteArrayView xml, QString *errorText)
{
    Document doc;
    // errorText is handed to the parser, which fills in the reason on failure.
    if (!doc.parse(xml, errorText))
        return std::nullopt;
    const pugi::xml_node root = doc.root();
    // The root name ignores ASCII letter case, but the "Typ" value below is returned exactly as
    // written and is not checked against the known kinds; KindOfTyp does that.
    if (!sameNameIgnoringAsciiCase(root.name(), "druckdaten")) {
        setError(errorText, printtexts::wrongRoot(QString::fromUtf8(root.name())));
        return std::nullopt;
    }
    const pugi::xml_attribute typ = root.attribute("Typ");
    if (!typ) {
        setError(errorText, printtexts::missingTyp(QStringLiteral("Rechnung, Kellnerumsatz oder "
                                                                  "Kitcheninfo")));
        return std::nullopt;
    }
    return QString::fromUtf8(typ.value());
}

// ---------------------------------------------------------------------------
// Data objects

TPrintDaten::~TPrintDaten() = default;
TPrintItem::~TPrintItem() = default;

// m_items starts empty, so the assignment below builds the deep copy.
TPrintPictures::TPrintPictures(const TPrintPictures &other)
{
    *this = other;
}

TPrintPictures &TPrintPictures::operator=(const TPrintPictures &other)
{
    if (this == &other)
        return *this;
    // The copy is built before m_items is replaced, so if an allocation throws, the list keeps its
    // old pictures.
    std::vector<std::unique_ptr<TOwnPrintPicture>> copy;
    copy.reserve(other.m_items.size());
    for (const auto &p : other.m_items)
        copy.push_back(std::make_unique<TOwnPrintPicture>(*p));
    m_items = std::move(copy);
    return *this;
}

TPrintPictures::~TPrintPictures() = default;

const TOwnPrintPicture *TPrintPictures::Items(qint32 index) const
{
    return index >= 0 && index < Count() ? m_items[static_cast<size_t>(index)].get() : nullptr;
}

TOwnPrintPicture *TPrintPictures::Items(qint32 index)
{
    return index >= 0 && index < Count() ? m_items[static_cast<size_t>(index)].get() : nullptr;
}

// Each picture lives on the heap, so the returned reference and earlier pointers survive the
// vector growing.
TOwnPrintPicture &TPrintPictures::Add(TOwnPrintPicture picture)
{
    m_items.push_back(std::make_unique<TOwnPrintPicture>(std::move(picture)));
    return *m_items.back();
}

const TOwnPrintPicture *TPrintPictures::FindPicture(qint32 id) const
{
    for (const auto &p : m_items) {
        if (p->ID == id)
            return p.get();
    }
    return nullptr;
}

bool operator==(const TPrintPictures &a, const TPrintPictures &b)
{
    // The four-iterator form also requires equal lengths. Pictures are compared by value and in
    // order, so the same pictures in another order are unequal.
    return std::equal(a.m_items.begin(), a.m_items.end(), b.m_items.begin(), b.m_items.end(),
                      [](const auto &x, const auto &y) { return *x == *y; });
}

TTavoPrintDaten::~TTavoPrintDaten() = default;

void TTavoPrintDaten::Assign(const TPrintDaten &source)
{
    // Emptying first and copying from oneself would lose everything.
    if (&source == this)
        return;
    // A source of another class leaves the pictures as they were. Items are not copied here;
    // subclasses call CopyItemsFrom for that.
    if (const auto *s = dynamic_cast<const TTavoPrintDaten *>(&source))
        Pictures = s->Pictures;
}

QByteArray TTavoPrintDaten::SaveToXML(const FormatSettings &) const
{
    return {};
}

bool TTavoPrintDaten::LoadFromXML(QByteArrayView, const FormatSettings &, QString *)
{
    return true;
}

TPrintItem *TTavoPrintDaten::GetItem(qint32 index) const
{
    return index >= 0 && index < ItemCount() ? m_items[static_cast<size_t>(index)].get() : nullptr;
}

// The virtual Clone keeps each item's dynamic class. The new list is built before the swap, so
// copying from oneself also works.
void TTavoPrintDaten::CopyItemsFrom(const TTavoPrintDaten &source)
{
    std::vector<std::unique_ptr<TPrintItem>> copy;
    copy.reserve(source.m_items.size());
    for (const auto &item : source.m_items)
        copy.push_back(item->Clone());
    m_items = std::move(copy);
}

namespace {

// A null device gives nullopt, so that part of the picture stays absent, while an empty device
// gives an empty array. Random-access devices are rewound before and after reading, leaving them
// at their start. Sequential ones are read from wherever they stand.
std::optional<QByteArray> readWhole(QIODevice *device)
{
    if (!device)
        return std::nullopt;
    if (!device->isSequential())
        device->seek(0);
    QByteArray bytes = device->readAll();
    if (!device->isSequential())
        device->seek(0);
    return bytes;
}

} // namespace

void TTavoPrintDaten::AddPicture(qint32 id, QIODevice *thumb, QIODevice *full, QIODevice *cthumb)
{
    AddPicture(id, readWhole(thumb), readWhole(full), readWhole(cthumb));
}

void TTavoPrintDaten::AddPicture(qint32 id, std::optional<QByteArray> thumb,
                                 std::optional<QByteArray> full, std::optional<QByteArray> cthumb)
{
    TOwnPrintPicture p;
    p.ID = id;
    p.Thumb = std::move(thumb);
    p.CThumb = std::move(cthumb);
    p.Full = std::move(full);
    // No check for an existing ID: FindPicture later returns the first of equal IDs.
    Pictures.Add(std::move(p));
}

// ---------------------------------------------------------------------------
// Company data

namespace {

// The row order is the attribute order written by AddFirmendaten and listed by FieldTexts.
constexpr Field<TOwnFirmendaten> FirmendatenFields[] = {
    {"Kasse", &TOwnFirmendaten::Kasse},
    {"Filialnummer", &TOwnFirmendaten::Filialnummer},
    {"Filialname", &TOwnFirmendaten::Filialname},
    {"Name", &TOwnFirmendaten::Name},
    {"Inhaber", &TOwnFirmendaten::Inhaber},
    {"Strasse", &TOwnFirmendaten::Strasse},
    {"Werbung", &TOwnFirmendaten::Werbung},
    {"PLZ", &TOwnFirmendaten::PLZ},
    {"Ort", &TOwnFirmendaten::Ort},
    {"Telefon", &TOwnFirmendaten::Telefon},
    {"Fax", &TOwnFirmendaten::Fax},
    {"Homepage", &TOwnFirmendaten::Homepage},
    {"EMail", &TOwnFirmendaten::EMail},
    {"USTID", &TOwnFirmendaten::USTID},
    {"Steuernummer", &TOwnFirmendaten::Steuernummer},
};

pugi::xml_node firmendatenNode(pugi::xml_node root)
{
    if (sameNameIgnoringAsciiCase(root.name(), "firmendaten"))
        return root;
    return findSection(root, "firmendaten");
}

} // namespace

bool LoadFirmendaten(TOwnFirmendaten &record, QByteArrayView xml, QString *errorText, bool *found)
{
    // Cleared up front so that every early return reports "not found".
    if (found)
        *found = false;
    if (xml.isEmpty())
        return true;
    try {
        Document doc;
        if (!doc.parse(xml, errorText))
            return false;
        const pugi::xml_node node = firmendatenNode(doc.root());
        if (!node)
            return true;
        // Only integers and texts: the regional settings play no part.
        const ValueCodec codec{FormatSettings()};
        Reader r(doc, codec, node);
        // readFields throws LoadError on a missing attribute. Working on a staged copy keeps the
        // record unchanged in that case.
        TOwnFirmendaten staged;
        readFields<TOwnFirmendaten>(r, staged, FirmendatenFields);
        record = std::move(staged);
        if (found)
            *found = true;
        return true;
    } catch (const LoadError &e) {
        setError(errorText, e.text);
    } catch (const std::bad_alloc &) {
        setError(errorText, printtexts::parserReason(pugi::status_out_of_memory));
    }
    return false;
}

bool AddFirmendaten(QByteArray &xml, const TOwnFirmendaten &record, QString *errorText)
{
    try {
        Document doc;
        if (!doc.parse(xml, errorText))
            return false;
        pugi::xml_node root = doc.root();
        // Every "firmendaten" section is removed, so duplicates vanish, and the new one is
        // appended as the root's last child.
        while (pugi::xml_node old = findSection(root, "firmendaten"))
            root.remove_child(old);
        const ValueCodec codec{FormatSettings()};
        writeFields<TOwnFirmendaten>(Writer(codec), root.append_child("firmendaten"), record,
                                     FirmendatenFields);
        // The parser leaves the declaration out of the tree.
        pugi::xml_node decl = doc.raw().prepend_child(pugi::node_declaration);
        decl.append_attribute("version").set_value("1.0");
        decl.append_attribute("encoding").set_value("UTF-8");
        // The caller's bytes are replaced only here, so a parse failure or out-of-memory leaves
        // xml as it was.
        xml = serialize(doc.raw());
        return true;
    } catch (const std::bad_alloc &) {
        setError(errorText, printtexts::parserReason(pugi::status_out_of_memory));
    }
    return false;
}

std::vector<TFieldText> FieldTexts(const TOwnFirmendaten &record, const ValueCodec &codec)
{
    // Uses the same table as loading and writing, so names come in XML attribute order.
    return fieldTexts<TOwnFirmendaten>(record, FirmendatenFields, codec);
}

} // namespace orvan
