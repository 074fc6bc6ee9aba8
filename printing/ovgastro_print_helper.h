#pragma once

#include "format_settings.h"
#include "print_texts.h"
#include "print_values.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QtGlobal>

#include <memory>
#include <optional>
#include <span>
#include <vector>

class QIODevice;

namespace orvan {

// ---------------------------------------------------------------------------
// Document kinds

inline constexpr qint32 KindRechnung = 3;
inline constexpr qint32 KindKellnerumsatz = 11;
inline constexpr qint32 KindKitcheninfo = 28;

// All 36 kinds in the order the print driver registers them.
std::span<const TPrintKind> PrintKinds();
// nullptr for a number that is no kind.
const TPrintKind *FindPrintKind(qint32 kind);

// ---------------------------------------------------------------------------
// Data objects

// The abstract root that the print engine knows; it works on a clone.
// Loading and saving deal in the UTF-8 bytes of the XML text.
class TPrintDaten
{
public:
    virtual ~TPrintDaten();

    // The virtual operations in the order of the design's slots.

    // Copies what the receiver's class knows of the source; see each class.
    virtual void Assign(const TPrintDaten &source) = 0;
    // A new object of the receiver's class, filled by Assign from it.
    virtual std::unique_ptr<TPrintDaten> Clone() const = 0;
    // The document as XML text (UTF-8, declared so).
    virtual QByteArray SaveToXML(const FormatSettings &settings) const = 0;
    // Replaces the content by what the text holds. Empty text changes nothing
    // and succeeds. Otherwise false, with the reason in errorText, for text
    // that is not well-formed XML, a root other than "Druckdaten", a "Typ" of
    // another class, a missing required attribute or a value that is not of
    // its type; the object then keeps its previous content untouched.
    virtual bool LoadFromXML(QByteArrayView xml, const FormatSettings &settings,
                             QString *errorText = nullptr) = 0;

protected:
    TPrintDaten() = default;
    // Copies go through Assign and Clone, which know the dynamic class.
    TPrintDaten(const TPrintDaten &) = delete;
    TPrintDaten &operator=(const TPrintDaten &) = delete;
    TPrintDaten(TPrintDaten &&) = default;
    TPrintDaten &operator=(TPrintDaten &&) = default;
};

// Base of the line items of the data classes.
class TPrintItem
{
public:
    virtual ~TPrintItem();
    virtual std::unique_ptr<TPrintItem> Clone() const = 0;

protected:
    TPrintItem() = default;
    TPrintItem(const TPrintItem &) = default;
    TPrintItem &operator=(const TPrintItem &) = default;
};

// The clone every item class would otherwise write again: a copy of Self.
template <class Self> class TTypedPrintItem : public TPrintItem
{
public:
    std::unique_ptr<TPrintItem> Clone() const override
    {
        return std::make_unique<Self>(static_cast<const Self &>(*this));
    }
};

// One picture of a document; records refer to it by ID. The streams hold
// image file contents as they came; an absent part is std::nullopt.
struct TOwnPrintPicture
{
    qint32 ID = 0;
    std::optional<QByteArray> Thumb;
    std::optional<QByteArray> CThumb;
    std::optional<QByteArray> Full;

    friend bool operator==(const TOwnPrintPicture &, const TOwnPrintPicture &) = default;
};

// Owning list of pictures in insertion order; copies are deep. Pointers to
// pictures stay valid until the list is cleared or destroyed.
class TPrintPictures
{
public:
    TPrintPictures() = default;
    TPrintPictures(const TPrintPictures &other);
    TPrintPictures &operator=(const TPrintPictures &other);
    TPrintPictures(TPrintPictures &&) noexcept = default;
    TPrintPictures &operator=(TPrintPictures &&) noexcept = default;
    ~TPrintPictures();

    qint32 Count() const { return static_cast<qint32>(m_items.size()); }
    // nullptr outside 0 .. Count()-1.
    const TOwnPrintPicture *Items(qint32 index) const;
    TOwnPrintPicture *Items(qint32 index);
    void Clear() { m_items.clear(); }
    TOwnPrintPicture &Add(TOwnPrintPicture picture);
    // The first picture with that ID (IDs may repeat), or nullptr.
    const TOwnPrintPicture *FindPicture(qint32 id) const;

    friend bool operator==(const TPrintPictures &a, const TPrintPictures &b);

private:
    std::vector<std::unique_ptr<TOwnPrintPicture>> m_items;
};

// Base of every data class: a list of items whose class the subclass fixes,
// and the document's pictures.
class TTavoPrintDaten : public TPrintDaten
{
public:
    ~TTavoPrintDaten() override;

    // Copies the pictures of any TTavoPrintDaten; other sources are ignored.
    // Assigning an object to itself changes nothing.
    void Assign(const TPrintDaten &source) override;
    // Yields empty text here; the three printed kinds override it.
    QByteArray SaveToXML(const FormatSettings &settings) const override;
    // Does nothing here and succeeds; the three printed kinds override it.
    bool LoadFromXML(QByteArrayView xml, const FormatSettings &settings,
                     QString *errorText = nullptr) override;
    // The virtual constructor: a new, empty object of the receiver's class.
    virtual std::unique_ptr<TTavoPrintDaten> Create() const = 0;

    void ClearItems() { m_items.clear(); }
    qint32 ItemCount() const { return static_cast<qint32>(m_items.size()); }
    // nullptr outside 0 .. ItemCount()-1. Subclasses return their item class.
    TPrintItem *GetItem(qint32 index) const;
    const std::vector<std::unique_ptr<TPrintItem>> &Items() const { return m_items; }

    // Appends a picture with a copy of each given stream, read from its start
    // to its end (the device is rewound first). A null device or absent
    // stream leaves that part absent. Duplicate IDs are kept.
    void AddPicture(qint32 id, QIODevice *thumb, QIODevice *full, QIODevice *cthumb);
    void AddPicture(qint32 id, std::optional<QByteArray> thumb, std::optional<QByteArray> full,
                    std::optional<QByteArray> cthumb);
    const TOwnPrintPicture *FindPicture(qint32 id) const { return Pictures.FindPicture(id); }

    TPrintPictures Pictures;

protected:
    TTavoPrintDaten() = default;
    TTavoPrintDaten(TTavoPrintDaten &&) = default;
    TTavoPrintDaten &operator=(TTavoPrintDaten &&) = default;

    void AppendItem(std::unique_ptr<TPrintItem> item) { m_items.push_back(std::move(item)); }
    void CopyItemsFrom(const TTavoPrintDaten &source);

    std::vector<std::unique_ptr<TPrintItem>> m_items;
};

// What the data classes would otherwise each write again, since it differs
// only by the class itself and its item class: the virtual constructor, the
// clone, typed access to the items and adding an empty one.
template <class Self, class Item> class TTypedPrintDaten : public TTavoPrintDaten
{
public:
    std::unique_ptr<TPrintDaten> Clone() const override
    {
        std::unique_ptr<TTavoPrintDaten> copy = Create();
        copy->Assign(*this);
        return copy;
    }
    std::unique_ptr<TTavoPrintDaten> Create() const override { return std::make_unique<Self>(); }

    // nullptr outside 0 .. ItemCount()-1.
    Item *GetItem(qint32 index) const
    {
        // Only AddItem and LoadFromXML fill the list, always with Item.
        return static_cast<Item *>(TTavoPrintDaten::GetItem(index));
    }

protected:
    TTypedPrintDaten() = default;
    TTypedPrintDaten(TTypedPrintDaten &&) = default;
    TTypedPrintDaten &operator=(TTypedPrintDaten &&) = default;

    Item &AddItem()
    {
        auto item = std::make_unique<Item>();
        Item &ref = *item;
        AppendItem(std::move(item));
        return ref;
    }

    // The part of equality every data class has: pictures and items.
    static bool SamePicturesAndItems(const Self &a, const Self &b)
    {
        if (a.Pictures != b.Pictures || a.ItemCount() != b.ItemCount())
            return false;
        for (qint32 i = 0; i < a.ItemCount(); ++i) {
            if (!(*a.GetItem(i) == *b.GetItem(i)))
                return false;
        }
        return true;
    }
};

// A new, empty object of the kind's data class; nullptr for kinds that have
// none (every kind but 3, 11 and 28).
std::unique_ptr<TTavoPrintDaten> CreatePrintDaten(qint32 kind);
// The kind whose class writes this "Typ" ("Rechnung" 3, "Kellnerumsatz" 11,
// "Kitcheninfo" 28), 0 for any other text; letter case counts.
qint32 KindOfTyp(QStringView typ);
// The "Typ" the class of the kind writes; empty for kinds without a class.
QString TypOfKind(qint32 kind);
// The root's "Typ" of a print-data text, for choosing the class; none, with
// the reason, when the text is not well-formed, its root is not "Druckdaten"
// or it has no "Typ".
std::optional<QString> ReadPrintDatenTyp(QByteArrayView xml, QString *errorText = nullptr);

// ---------------------------------------------------------------------------
// Company data

// The installation's company record; the print driver owns one and refills it
// from every job.
struct TOwnFirmendaten
{
    qint32 Kasse = 0; // till number; -1 means no till
    qint32 Filialnummer = 0;
    QString Filialname;
    QString Name;
    QString Inhaber;
    QString Strasse;
    QString Werbung;
    QString PLZ;
    QString Ort;
    QString Telefon;
    QString Fax;
    QString Homepage;
    QString EMail;
    QString USTID;
    QString Steuernummer;

    friend bool operator==(const TOwnFirmendaten &, const TOwnFirmendaten &) = default;
};

// Fills the record from the "firmendaten" element: the root itself when it
// has that name (ASCII letters in any case), else the first child of the root
// so named. All fifteen attributes must be present. Without such an element
// (or for empty text) the record keeps what the previous job put there and
// *found is false. False, with the reason, for text that is not well-formed
// or a missing attribute; the record is then unchanged.
bool LoadFirmendaten(TOwnFirmendaten &record, QByteArrayView xml, QString *errorText = nullptr,
                     bool *found = nullptr);
// Writes the record as the "firmendaten" section into a print-data text, as
// the station that queues the job does; an earlier company section is
// replaced. False, with the reason, for text that is not well-formed.
bool AddFirmendaten(QByteArray &xml, const TOwnFirmendaten &record, QString *errorText = nullptr);

// ---------------------------------------------------------------------------
// Field listings, for tools that show a document

// An attribute name and the value's text form, in the order of the XML.
struct TFieldText
{
    const char *Name;
    QString Text;
};

std::vector<TFieldText> FieldTexts(const TOwnFirmendaten &record, const ValueCodec &codec);

} // namespace orvan
