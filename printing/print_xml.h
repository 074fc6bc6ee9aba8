#pragma once

// Reading and writing of print-data XML, shared by the data classes. Not for
// use outside printing/: the data classes are the interface.

#include "ovgastro_print_helper.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QLoggingCategory>
#include <QString>

#include <pugixml.hpp>

#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

Q_DECLARE_LOGGING_CATEGORY(lcPrintData)

namespace orvan::printxml {

// Thrown while a text is read, caught in LoadFromXML, never beyond it.
struct LoadError
{
    QString text;
};

// A parsed print-data text that remembers its source, so that errors can name
// a line and column.
class Document
{
public:
    // False, with the reason, for text that is not well-formed. Beyond what
    // the parser checks, exactly one root element is allowed.
    bool parse(QByteArrayView xml, QString *errorText);
    pugi::xml_node root() const { return m_doc.document_element(); }
    pugi::xml_document &raw() { return m_doc; }
    // 1-based line and column (in characters) of a byte offset.
    std::pair<qint64, qint64> lineColumn(ptrdiff_t offset) const;
    std::pair<qint64, qint64> lineColumn(pugi::xml_node node) const;

private:
    pugi::xml_document m_doc;
    QByteArrayView m_source;
};

// Names compared with A-Z folded to a-z; every other byte must match.
bool sameNameIgnoringAsciiCase(const char *a, std::string_view b);
// The first child element of parent with that name (ASCII case ignored).
pugi::xml_node findSection(pugi::xml_node parent, std::string_view name);
// Calls fn(element, number) for each child element of section with that name
// (ASCII case ignored), in document order, number counting from 1.
template <class Fn> void forEachItem(pugi::xml_node section, std::string_view name, Fn fn)
{
    qint64 number = 0;
    for (pugi::xml_node n = section.first_child(); n; n = n.next_sibling()) {
        if (n.type() == pugi::node_element && sameNameIgnoringAsciiCase(n.name(), name))
            fn(n, ++number);
    }
}

// Parses the text and checks root and "Typ"; then runs read(document), which
// may throw LoadError. Returns false with the reason on any failure.
template <class Fn> bool load(QByteArrayView xml, const char *typ, QString *errorText, Fn read);
bool checkEnvelope(const Document &doc, const char *typ, QString *errorText);
void setError(QString *errorText, const QString &text);

// Attribute access for one element. Lookups are by exact name; the attributes
// are usually in the order the writer used, so the search starts after the
// previous hit and only wraps around when the order differs.
class Reader
{
public:
    Reader(const Document &doc, const ValueCodec &codec, pugi::xml_node element, qint64 number = 0,
           bool optional = false);

    void read(const char *name, QString &field);
    // The same, but a text equal to the last one in `last` shares its string.
    void read(const char *name, QString &field, std::pair<const char *, QString> &last);
    void read(const char *name, qint32 &field);
    void read(const char *name, quint8 &field);
    void read(const char *name, bool &field);
    void read(const char *name, Money &field);
    void read(const char *name, long double &field);
    // double is the date-time type of the print data; floats are long double.
    void read(const char *name, double &field);

    // The attribute's text; empty when it is absent from an optional element.
    std::string_view raw(const char *name);

    // "Element "Wert" (Nr. 2 in "Werte"), Zeile 5, Spalte 5", for error texts.
    QString where() const;

private:
    // nullptr when absent: for an optional element that leaves the field.
    const char *value(const char *name);
    [[noreturn]] void bad(const char *name, const char *value, const QString &expected) const;

    const Document &m_doc;
    const ValueCodec &m_codec;
    pugi::xml_node m_element;
    pugi::xml_attribute m_next;
    qint64 m_number;
    bool m_optional;
};

// Writes values in their text forms as attributes.
class Writer
{
public:
    explicit Writer(const ValueCodec &codec) : m_codec(codec) {}

    void write(pugi::xml_node e, const char *name, const QString &v) const;
    void write(pugi::xml_node e, const char *name, qint32 v) const;
    void write(pugi::xml_node e, const char *name, quint8 v) const;
    void write(pugi::xml_node e, const char *name, bool v) const;
    void write(pugi::xml_node e, const char *name, Money v) const;
    void write(pugi::xml_node e, const char *name, long double v) const;
    void write(pugi::xml_node e, const char *name, double dateTime) const;
    static void writeRaw(pugi::xml_node e, const char *name, std::string_view v);

private:
    const ValueCodec &m_codec;
    mutable std::string m_buffer;
};

// The declaration and the root "Druckdaten" with its "Typ"; returns the root.
pugi::xml_node beginDocument(pugi::xml_document &doc, const char *typ);
QByteArray serialize(const pugi::xml_document &doc);

// ---------------------------------------------------------------------------
// Field tables: one list per section gives the attribute names, their order
// and the fields they fill, for reading, writing, comparing and showing.

template <class R>
using FieldMember = std::variant<QString R::*, qint32 R::*, quint8 R::*, bool R::*, Money R::*,
                                 long double R::*, double R::*>;

template <class R> struct Field
{
    const char *name;
    FieldMember<R> member;
};

// Consecutive lines of a document often repeat a text (product group,
// waiter, option); the lines then share one string instead of each holding a
// copy. One slot per field of the table, valid while the document lives.
class TextReuse
{
public:
    explicit TextReuse(size_t fields) : m_last(fields) {}
    std::pair<const char *, QString> &slot(size_t field) { return m_last[field]; }

private:
    std::vector<std::pair<const char *, QString>> m_last;
};

template <class R>
void readFields(Reader &r, R &record, std::span<const Field<R>> fields, TextReuse *reuse = nullptr)
{
    for (size_t i = 0; i < fields.size(); ++i) {
        const Field<R> &f = fields[i];
        if (reuse) {
            if (const auto *text = std::get_if<QString R::*>(&f.member)) {
                r.read(f.name, record.**text, reuse->slot(i));
                continue;
            }
        }
        std::visit([&](auto m) { r.read(f.name, record.*m); }, f.member);
    }
}

template <class R>
void writeFields(const Writer &w, pugi::xml_node e, const R &record,
                 std::span<const Field<R>> fields)
{
    for (const Field<R> &f : fields)
        std::visit([&](auto m) { w.write(e, f.name, record.*m); }, f.member);
}

template <class R> void copyFields(R &to, const R &from, std::span<const Field<R>> fields)
{
    for (const Field<R> &f : fields)
        std::visit([&](auto m) { to.*m = from.*m; }, f.member);
}

template <class R> bool fieldsEqual(const R &a, const R &b, std::span<const Field<R>> fields)
{
    for (const Field<R> &f : fields) {
        if (!std::visit([&](auto m) { return a.*m == b.*m; }, f.member))
            return false;
    }
    return true;
}

void appendText(std::string &out, const ValueCodec &codec, const QString &v);
void appendText(std::string &out, const ValueCodec &codec, qint32 v);
void appendText(std::string &out, const ValueCodec &codec, quint8 v);
void appendText(std::string &out, const ValueCodec &codec, bool v);
void appendText(std::string &out, const ValueCodec &codec, Money v);
void appendText(std::string &out, const ValueCodec &codec, long double v);
void appendText(std::string &out, const ValueCodec &codec, double dateTime);

template <class R>
std::vector<TFieldText> fieldTexts(const R &record, std::span<const Field<R>> fields,
                                   const ValueCodec &codec)
{
    std::vector<TFieldText> result;
    result.reserve(fields.size());
    std::string buffer;
    for (const Field<R> &f : fields) {
        buffer.clear();
        std::visit([&](auto m) { appendText(buffer, codec, record.*m); }, f.member);
        result.push_back({f.name, QString::fromUtf8(buffer.data(), qsizetype(buffer.size()))});
    }
    return result;
}

// ---------------------------------------------------------------------------
// The picture section "Bilder"

void writePictures(const Writer &w, pugi::xml_node root, const TPrintPictures &pictures);
// Replaces the pictures by those of the root's "Bilder" section.
void readPictures(const Document &doc, const ValueCodec &codec, TPrintPictures &pictures);

// ---------------------------------------------------------------------------

template <class Fn> bool load(QByteArrayView xml, const char *typ, QString *errorText, Fn read)
{
    try {
        Document doc;
        if (!doc.parse(xml, errorText) || !checkEnvelope(doc, typ, errorText))
            return false;
        read(doc);
        return true;
    } catch (const LoadError &e) {
        setError(errorText, e.text);
    } catch (const std::bad_alloc &) {
        setError(errorText, printtexts::parserReason(pugi::status_out_of_memory));
    }
    return false;
}

// ---------------------------------------------------------------------------
// The frame of the data classes' documents

template <class R, size_t N>
void writeSection(const Writer &w, pugi::xml_node root, const char *name, const R &record,
                  const Field<R> (&fields)[N])
{
    writeFields<R>(w, root.append_child(name), record, fields);
}

// False when the root has no such section; the record then keeps its fields.
template <class R, size_t N>
bool readSection(const Document &doc, const ValueCodec &codec, const char *name, R &record,
                 const Field<R> (&fields)[N])
{
    const pugi::xml_node s = findSection(doc.root(), name);
    if (!s)
        return false;
    Reader r(doc, codec, s);
    readFields<R>(r, record, fields);
    return true;
}

// The items of a data object, one element each in a section of their own.
template <class D, class Item, size_t N>
void writeItems(const Writer &w, pugi::xml_node root, const char *section, const char *element,
                const D &daten, const Field<Item> (&fields)[N])
{
    pugi::xml_node s = root.append_child(section);
    for (qint32 i = 0; i < daten.ItemCount(); ++i)
        writeFields<Item>(w, s.append_child(element), *daten.GetItem(i), fields);
}

// Appends an item by add for each element of the section. In an optional
// element an absent attribute leaves the field as newly created.
template <class D, class Item, size_t N>
void readItems(const Document &doc, const ValueCodec &codec, const char *section,
               const char *element, D &daten, Item &(D::*add)(), const Field<Item> (&fields)[N],
               bool optional = false)
{
    TextReuse reuse(N);
    forEachItem(findSection(doc.root(), section), element, [&](pugi::xml_node e, qint64 number) {
        Reader r(doc, codec, e, number, optional);
        readFields<Item>(r, (daten.*add)(), fields, &reuse);
    });
}

// For the classes that write nothing after their pictures.
struct NoSections
{
    template <class... Args> void operator()(Args &&...) const {}
};

// The document of a data object: its sections written by before, the
// pictures, then the sections written by after, in that order in the text.
template <class Before, class After = NoSections>
QByteArray saveDocument(const char *typ, const FormatSettings &settings,
                        const TPrintPictures &pictures, Before before, After after = {})
{
    const ValueCodec codec(settings);
    const Writer w(codec);
    pugi::xml_document doc;
    pugi::xml_node root = beginDocument(doc, typ);
    before(w, root);
    writePictures(w, root, pictures);
    after(w, root);
    return serialize(doc);
}

// Loads the text into a new object of the class and takes it over only when
// all of the text was good: a rejected text must not leave half a document
// behind. before and after fill that object's sections around the pictures,
// so that a text with several faults names the first of them.
template <class D, class Before, class After = NoSections>
bool loadDocument(D &daten, QByteArrayView xml, const FormatSettings &settings, QString *errorText,
                  Before before, After after = {})
{
    if (xml.isEmpty())
        return true;
    return load(xml, D::Typ, errorText, [&](const Document &doc) {
        const ValueCodec codec(settings);
        D staged;
        before(doc, codec, staged);
        readPictures(doc, codec, staged.Pictures);
        after(doc, codec, staged);
        daten = std::move(staged);
    });
}

} // namespace orvan::printxml
