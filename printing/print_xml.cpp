/*
 * Turns print-data XML into records and back. Document::parse loads the text with pugixml, keeps a
 * view of the source bytes for line and column lookups, and allows exactly one root element.
 * checkEnvelope then checks the root name and its "Typ". Reader pulls one element's attributes by
 * name, converts them with a ValueCodec and throws LoadError naming the place of a missing or bad
 * value. Writer turns values into the same text forms as attributes, and serialize saves the tree
 * as indented UTF-8. The picture section stores each picture's parts as six-bit text.
 */
#include "print_xml.h"

#include "sixbit.h"

#include <algorithm>
#include <cstring>

// Only warnings and above are logged by default; the picture reader uses it for damaged parts.
Q_LOGGING_CATEGORY(lcPrintData, "orvan.printing.data", QtWarningMsg)

namespace orvan::printxml {

namespace {

// Only A-Z change; every other byte, UTF-8 bytes included, is returned as it is.
char asciiLower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
}

// Attribute names are short; a plain loop beats a call into the C library.
bool sameName(const char *a, const char *b)
{
    while (*a && *a == *b) {
        ++a;
        ++b;
    }
    return *a == *b;
}

// The form writers use, "-" and up to nine digits, without the detour over a
// length and the general parser: integers are most of a document's values.
bool plainInteger(const char *v, qint32 &out)
{
    const bool negative = *v == '-';
    if (negative)
        ++v;
    qint32 n = 0;
    int digits = 0;
    for (; *v >= '0' && *v <= '9'; ++v, ++digits) {
        if (digits == 9)
            return false;
        n = n * 10 + (*v - '0');
    }
    // digits == 0 rejects "" and a lone "-"; the check for the terminator rejects any trailing
    // byte, as in "12 " or "1.5".
    if (digits == 0 || *v != 0)
        return false;
    out = negative ? -n : n;
    return true;
}

QString qs(const char *utf8)
{
    return QString::fromUtf8(utf8);
}

// pugixml hands the saved text over in chunks; each is appended in order to the referenced array,
// which must outlive the writer.
class ByteArrayWriter : public pugi::xml_writer
{
public:
    explicit ByteArrayWriter(QByteArray &out) : m_out(out) {}
    void write(const void *data, size_t size) override
    {
        m_out.append(static_cast<const char *>(data), static_cast<qsizetype>(size));
    }

private:
    QByteArray &m_out;
};

} // namespace

// A null errorText discards the message, so callers can ask for a plain true or false.
void setError(QString *errorText, const QString &text)
{
    if (errorText)
        *errorText = text;
}

// a is NUL-terminated; the loop stops at its terminator before reading past it, and the final
// check rejects a longer a. "Bilder" against "bilder" is true, "Bilders" against "bilder" is
// false.
bool sameNameIgnoringAsciiCase(const char *a, std::string_view b)
{
    size_t i = 0;
    for (; i < b.size(); ++i) {
        if (a[i] == 0 || asciiLower(a[i]) != asciiLower(b[i]))
            return false;
    }
    return a[i] == 0;
}

// Comments and text between elements are skipped; a null node comes back when no element matches.
pugi::xml_node findSection(pugi::xml_node parent, std::string_view name)
{
    for (pugi::xml_node n = parent.first_child(); n; n = n.next_sibling()) {
        if (n.type() == pugi::node_element && sameNameIgnoringAsciiCase(n.name(), name))
            return n;
    }
    return {};
}

// ---------------------------------------------------------------------------
// Document

bool Document::parse(QByteArrayView xml, QString *errorText)
{
    // Only the view is kept, and lineColumn reads it later, so the caller's bytes must stay alive
    // while errors can still be located.
    m_source = xml;
    // As a fragment the parser keeps what stands beside the root instead of
    // dropping it silently, so that a second root or stray text is seen.
    const pugi::xml_parse_result r =
        m_doc.load_buffer(xml.data(), static_cast<size_t>(xml.size()),
                          pugi::parse_default | pugi::parse_fragment, pugi::encoding_auto);
    // The parser's failure offset is turned into a line and column for the message.
    if (!r) {
        const auto [line, column] = lineColumn(r.offset);
        setError(errorText,
                 printtexts::notWellFormed(line, column, printtexts::parserReason(r.status)));
        return false;
    }
    bool seenRoot = false;
    // Comments, processing instructions and declarations may stand anywhere; the first element is
    // the root, and any later element, text or CDATA is rejected at its own position.
    for (pugi::xml_node n = m_doc.first_child(); n; n = n.next_sibling()) {
        const pugi::xml_node_type t = n.type();
        if (t != pugi::node_element && t != pugi::node_pcdata && t != pugi::node_cdata)
            continue;
        if (t == pugi::node_element && !seenRoot) {
            seenRoot = true;
            continue;
        }
        const auto [line, column] = lineColumn(n);
        setError(errorText, printtexts::contentAfterRoot(line, column));
        return false;
    }
    // Empty input or input holding only comments gets a parser-style error placed at the end of
    // the text.
    if (!seenRoot) {
        const auto [line, column] = lineColumn(xml.size());
        setError(errorText,
                 printtexts::notWellFormed(
                     line, column, printtexts::parserReason(pugi::status_no_document_element)));
        return false;
    }
    return true;
}

std::pair<qint64, qint64> Document::lineColumn(ptrdiff_t offset) const
{
    const qsizetype end = std::clamp<qsizetype>(offset, 0, m_source.size());
    qint64 line = 1;
    qint64 column = 1;
    for (qsizetype i = 0; i < end; ++i) {
        const char c = m_source[i];
        if (c == '\n') {
            ++line;
            column = 1;
        } else if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) {
            ++column; // continuation bytes belong to the character before
        }
    }
    return {line, column};
}

std::pair<qint64, qint64> Document::lineColumn(pugi::xml_node node) const
{
    // The offset points at the name; the column of the '<' is one before.
    const ptrdiff_t offset = node.offset_debug();
    auto [line, column] = lineColumn(offset);
    // The column > 1 guard keeps the result at 1 or above.
    if (node.type() == pugi::node_element && column > 1)
        --column;
    return {line, column};
}

bool checkEnvelope(const Document &doc, const char *typ, QString *errorText)
{
    const pugi::xml_node root = doc.root();
    // The root name ignores ASCII case, but the "Typ" attribute name and its value must match
    // exactly; the three checks run in order, so the first fault found is the one reported.
    if (!sameNameIgnoringAsciiCase(root.name(), "druckdaten")) {
        setError(errorText, printtexts::wrongRoot(qs(root.name())));
        return false;
    }
    const pugi::xml_attribute t = root.attribute("Typ");
    if (!t) {
        setError(errorText, printtexts::missingTyp(qs(typ)));
        return false;
    }
    if (std::strcmp(t.value(), typ) != 0) {
        setError(errorText, printtexts::wrongTyp(qs(t.value()), qs(typ)));
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Reader

Reader::Reader(const Document &doc, const ValueCodec &codec, pugi::xml_node element, qint64 number,
               bool optional)
    : m_doc(doc), m_codec(codec), m_element(element), m_next(element.first_attribute()),
      m_number(number), m_optional(optional)
{}

// Called only when an error is built, because lineColumn scans the source from its start.
QString Reader::where() const
{
    const auto [line, column] = m_doc.lineColumn(m_element);
    return printtexts::elementAt(qs(m_element.name()), m_number, qs(m_element.parent().name()),
                                 line, column);
}

// The attribute after the previous hit is tried first; with the order the writer uses (ID, Thumb,
// CThumb, Full) each lookup hits there without a scan. Otherwise all attributes are searched from
// the first, and the hit becomes the new starting point.
const char *Reader::value(const char *name)
{
    if (m_next && sameName(m_next.name(), name)) {
        const char *v = m_next.value();
        m_next = m_next.next_attribute();
        return v;
    }
    for (pugi::xml_attribute a = m_element.first_attribute(); a; a = a.next_attribute()) {
        if (sameName(a.name(), name)) {
            m_next = a.next_attribute();
            return a.value();
        }
    }
    // An absent attribute in an optional element returns nullptr and leaves the field untouched;
    // in any other element it ends the load with an error.
    if (m_optional)
        return nullptr;
    throw LoadError{printtexts::missingAttribute(where(), qs(name))};
}

// Absent and present-but-empty both give an empty view, so callers cannot tell them apart.
std::string_view Reader::raw(const char *name)
{
    const char *v = value(name);
    return v ? std::string_view(v) : std::string_view();
}

void Reader::bad(const char *name, const char *value, const QString &expected) const
{
    throw LoadError{printtexts::badValue(where(), qs(name), qs(value), expected)};
}

void Reader::read(const char *name, QString &field)
{
    if (const char *v = value(name))
        field = QString::fromUtf8(v);
}

// last.first points into the parsed document, so the shortcut holds only while that document
// lives. When a line repeats the previous line's text, the stored QString is assigned, which skips
// the UTF-8 decoding.
void Reader::read(const char *name, QString &field, std::pair<const char *, QString> &last)
{
    const char *v = value(name);
    if (!v)
        return;
    if (last.first && sameName(last.first, v)) {
        field = last.second;
        return;
    }
    field = QString::fromUtf8(v);
    last = {v, field};
}

void Reader::read(const char *name, qint32 &field)
{
    if (const char *v = value(name)) {
        // Anything the fast path refuses, such as spaces or ten digits, is parsed in full; bad
        // throws, so *n is read only when there is a value.
        if (plainInteger(v, field))
            return;
        const std::optional<qint32> n = ValueCodec::parseInteger(v);
        if (!n)
            bad(name, v, printtexts::typeInteger());
        field = *n;
    }
}

void Reader::read(const char *name, quint8 &field)
{
    if (const char *v = value(name)) {
        // A code must lie in 0 to 255, or the load stops.
        const std::optional<quint8> n = ValueCodec::parseCode(v);
        if (!n)
            bad(name, v, printtexts::typeCode());
        field = *n;
    }
}

void Reader::read(const char *name, bool &field)
{
    if (const char *v = value(name)) {
        // Only the two exact forms pass here, so the first letter decides; other cases and integer
        // texts go to parseBool.
        if (sameName(v, "True") || sameName(v, "False")) {
            field = *v == 'T';
            return;
        }
        const std::optional<bool> b = ValueCodec::parseBool(v);
        if (!b)
            bad(name, v, printtexts::typeBoolean());
        field = *b;
    }
}

void Reader::read(const char *name, Money &field)
{
    if (const char *v = value(name)) {
        const std::optional<Money> m = m_codec.parseMoney(v);
        // The error names the expected form with the settings' decimal separator.
        if (!m)
            bad(name, v, printtexts::typeMoney(m_codec.settings().decimalSeparator));
        field = *m;
    }
}

void Reader::read(const char *name, long double &field)
{
    if (const char *v = value(name)) {
        const std::optional<long double> f = m_codec.parseFloat(v);
        if (!f)
            bad(name, v, printtexts::typeFloat(m_codec.settings().decimalSeparator));
        field = *f;
    }
}

// double fields hold date-times, so they are parsed with the short date and long time formats.
void Reader::read(const char *name, double &field)
{
    if (const char *v = value(name)) {
        const std::optional<TDateTime> t = m_codec.parseDateTime(v);
        if (!t)
            bad(name, v,
                printtexts::typeDateTime(m_codec.settings().shortDateFormat,
                                         m_codec.settings().longTimeFormat));
        field = *t;
    }
}

// ---------------------------------------------------------------------------
// Writer

pugi::xml_node beginDocument(pugi::xml_document &doc, const char *typ)
{
    // The declaration is prepended so that it stands before the root in the saved text.
    pugi::xml_node decl = doc.prepend_child(pugi::node_declaration);
    decl.append_attribute("version").set_value("1.0");
    decl.append_attribute("encoding").set_value("UTF-8");
    pugi::xml_node root = doc.append_child("Druckdaten");
    root.append_attribute("Typ").set_value(typ);
    return root;
}

void Writer::writeRaw(pugi::xml_node e, const char *name, std::string_view v)
{
    // The size is passed, so exactly v.size() bytes are stored, and an empty view gives an empty
    // attribute.
    e.append_attribute(name).set_value(v.data(), v.size());
}

void Writer::write(pugi::xml_node e, const char *name, const QString &v) const
{
    const QByteArray b = v.toUtf8();
    writeRaw(e, name, std::string_view(b.constData(), static_cast<size_t>(b.size())));
}

void Writer::write(pugi::xml_node e, const char *name, qint32 v) const
{
    // The shared buffer is cleared and reused for every write, so one Writer must not be used from
    // two threads at once.
    m_buffer.clear();
    ValueCodec::appendInteger(m_buffer, v);
    writeRaw(e, name, m_buffer);
}

void Writer::write(pugi::xml_node e, const char *name, quint8 v) const
{
    // A quint8 is written as decimal digits, not as a character.
    m_buffer.clear();
    ValueCodec::appendInteger(m_buffer, v);
    writeRaw(e, name, m_buffer);
}

void Writer::write(pugi::xml_node e, const char *name, bool v) const
{
    writeRaw(e, name, ValueCodec::boolText(v));
}

void Writer::write(pugi::xml_node e, const char *name, Money v) const
{
    m_buffer.clear();
    m_codec.appendMoney(m_buffer, v);
    writeRaw(e, name, m_buffer);
}

void Writer::write(pugi::xml_node e, const char *name, long double v) const
{
    m_buffer.clear();
    m_codec.appendFloat(m_buffer, v);
    writeRaw(e, name, m_buffer);
}

void Writer::write(pugi::xml_node e, const char *name, double dateTime) const
{
    m_buffer.clear();
    m_codec.appendDateTime(m_buffer, dateTime);
    writeRaw(e, name, m_buffer);
}

QByteArray serialize(const pugi::xml_document &doc)
{
    QByteArray out;
    ByteArrayWriter writer(out);
    // Two-space indentation and UTF-8; the declaration comes from beginDocument.
    doc.save(writer, "  ", pugi::format_indent, pugi::encoding_utf8);
    return out;
}

// ---------------------------------------------------------------------------
// Text forms for listings

void appendText(std::string &out, const ValueCodec &, const QString &v)
{
    // Listing forms match those of Writer but are appended to out without clearing it; the codec
    // is unused for texts, integers and booleans.
    const QByteArray b = v.toUtf8();
    out.append(b.constData(), static_cast<size_t>(b.size()));
}

void appendText(std::string &out, const ValueCodec &, qint32 v)
{
    ValueCodec::appendInteger(out, v);
}

void appendText(std::string &out, const ValueCodec &, quint8 v)
{
    ValueCodec::appendInteger(out, v);
}

void appendText(std::string &out, const ValueCodec &, bool v)
{
    out += ValueCodec::boolText(v);
}

void appendText(std::string &out, const ValueCodec &codec, Money v)
{
    codec.appendMoney(out, v);
}

void appendText(std::string &out, const ValueCodec &codec, long double v)
{
    codec.appendFloat(out, v);
}

void appendText(std::string &out, const ValueCodec &codec, double dateTime)
{
    codec.appendDateTime(out, dateTime);
}

// ---------------------------------------------------------------------------
// Pictures

void writePictures(const Writer &w, pugi::xml_node root, const TPrintPictures &pictures)
{
    // No pictures means no "Bilder" section at all; readPictures then finds none and leaves the
    // list empty.
    if (pictures.Count() == 0)
        return;
    pugi::xml_node section = root.append_child("Bilder");
    auto part = [&](pugi::xml_node e, const char *name, const std::optional<QByteArray> &s) {
        // An absent or empty part is still written, as an empty attribute, because the picture
        // reader requires all four attributes.
        if (!s || s->isEmpty()) {
            Writer::writeRaw(e, name, {});
            return;
        }
        const QByteArray text = SixBitEncode(*s);
        Writer::writeRaw(e, name,
                         std::string_view(text.constData(), static_cast<size_t>(text.size())));
    };
    for (qint32 i = 0; i < pictures.Count(); ++i) {
        const TOwnPrintPicture &p = *pictures.Items(i);
        pugi::xml_node e = section.append_child("Bild");
        w.write(e, "ID", p.ID);
        part(e, "Thumb", p.Thumb);
        part(e, "CThumb", p.CThumb);
        part(e, "Full", p.Full);
    }
}

void readPictures(const Document &doc, const ValueCodec &codec, TPrintPictures &pictures)
{
    // Cleared first so the result replaces the old list rather than adding to it.
    pictures.Clear();
    const pugi::xml_node section = findSection(doc.root(), "Bilder");
    forEachItem(section, "bild", [&](pugi::xml_node e, qint64 number) {
        // Not optional, so a picture without ID, Thumb, CThumb or Full ends the load.
        Reader r(doc, codec, e, number);
        qint32 id = 0;
        r.read("ID", id);
        auto part = [&](const char *name) -> std::optional<QByteArray> {
            const std::string_view text = r.raw(name);
            if (text.empty())
                return std::nullopt;
            std::optional<QByteArray> bytes = SixBitDecode(QByteArrayView(text));
            if (!bytes) {
                // A damaged part must not cost the whole document: the
                // picture goes without it, and whoever reads the log learns
                // why it is missing.
                qCWarning(lcPrintData).noquote() << printtexts::badPicturePart(
                    id, qs(name), SixBitFirstInvalid(QByteArrayView(text)) + 1);
            }
            // An undecodable part comes back as nullopt, so the picture is kept without that part.
            return bytes;
        };
        TOwnPrintPicture p;
        p.ID = id;
        p.Thumb = part("Thumb");
        p.CThumb = part("CThumb");
        p.Full = part("Full");
        pictures.Add(std::move(p));
    });
}

} // namespace orvan::printxml
