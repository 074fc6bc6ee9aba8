/*
 * Writes PDF 1.4 documents from QPainter calls: PdfWriter is the paint device and PdfEngine the
 * engine that turns paths, rectangles, lines, images and text into content-stream operators in
 * device pixels. Each begin()/end() pair on the engine makes one page, whose compressed content
 * stream and page object are written at end(). Objects are numbered in the order they are created
 * and their byte offsets kept for the cross-reference table; catalog, page tree, info and the one
 * resources dictionary shared by every page have the fixed numbers 1 to 4 and are written by
 * finish(), after the fonts. Text in embeddable TrueType fonts becomes Type0 fonts with Identity-H
 * encoding, glyph ids serving as codes, whose subsets are built at the end from the glyphs drawn
 * and cached, with the parsed faces, for the whole process in FontCache; any other text is drawn
 * as outlines. Output collects in a buffer that goes to the device in chunks; the first write
 * error is kept and reported by finish().
 */
#include "pdf_writer.h"

#include "orvan_version.h"

#include <QDateTime>
#include <QGlyphRun>
#include <QHash>
#include <QIODevice>
#include <QImage>
#include <QLoggingCategory>
#include <QMutex>
#include <QPaintEngine>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QRawFont>
#include <QSet>
#include <QTextLayout>
#include <QtEndian>

#include <zlib.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <climits>
#include <cmath>
#include <functional>
#include <list>
#include <map>
#include <optional>
#include <vector>

namespace orvan {

// Only warnings show by default, so the note about fonts drawn as outlines appears only when this
// category is enabled at info level.
Q_LOGGING_CATEGORY(lcPdf, "orvan.report.pdf", QtWarningMsg)

namespace {

// Content streams change with every document and are compressed once: speed
// matters more than the last percent. Fonts are cached, so they get more.
constexpr int contentLevel = 2;
constexpr int fontLevel = 6;
// The most entries each list of FontCache holds, faces and subsets counted apart; beyond it the
// least recently used one is dropped.
constexpr size_t cacheEntries = 64;

// ---------------------------------------------------------------------------
// Bytes

void appendInt(QByteArray &out, qint64 value)
{
    // Twenty characters hold any qint64 in decimal with its sign; to_chars writes no terminator,
    // so the length comes from the returned end pointer.
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr - buffer);
}

// Fixed point without trailing zeros: PDF has no exponent notation, and
// QByteArray::number() would write one for small and large values.
void appendNumber(QByteArray &out, double value, int decimals = 2)
{
    // Indexed by the number of decimals, which therefore must lie between 0 and 6. Example: 1.5
    // with 2 decimals gives n = 150, integer part 1, fraction 50, digits "50", trailing zero cut:
    // "1.5".
    static constexpr qint64 scales[] = {1, 10, 100, 1000, 10000, 100000, 1000000};
    if (!std::isfinite(value))
        value = 0;
    // Keeps value × scale far inside qint64 even with 6 decimals (1e9 × 1e6 = 1e15); non-finite
    // values were already made 0.
    value = std::clamp(value, -1e9, 1e9);
    const qint64 scale = scales[decimals];
    qint64 n = std::llround(value * double(scale));
    // A value that rounds to zero, negative or not, is written as plain "0", never "-0": -0.004
    // with 2 decimals rounds to n = 0.
    if (n == 0) {
        out += '0';
        return;
    }
    if (n < 0) {
        out += '-';
        n = -n;
    }
    appendInt(out, n / scale);
    qint64 fraction = n % scale;
    if (fraction == 0)
        return;
    // The fraction's digits, least significant first, zero-padded on the left: 5 with 2 decimals
    // is "05", written ".05".
    char digits[8];
    for (int i = decimals - 1; i >= 0; --i) {
        digits[i] = char('0' + fraction % 10);
        fraction /= 10;
    }
    // The fraction is not zero here, so at least one digit is non-zero and stripping trailing
    // zeros stops before length reaches 0.
    int length = decimals;
    while (digits[length - 1] == '0')
        --length;
    out += '.';
    out.append(digits, length);
}

void appendPoint(QByteArray &out, const QPointF &p)
{
    appendNumber(out, p.x());
    out += ' ';
    appendNumber(out, p.y());
}

void appendRect(QByteArray &out, const QRectF &r)
{
    appendPoint(out, r.topLeft());
    out += ' ';
    appendNumber(out, r.width());
    out += ' ';
    appendNumber(out, r.height());
}

void appendRgb(QByteArray &out, QRgb rgb)
{
    // Each component as a fraction of 255 with three decimals: 128 becomes 0.502, 255 becomes 1.
    appendNumber(out, qRed(rgb) / 255.0, 3);
    out += ' ';
    appendNumber(out, qGreen(rgb) / 255.0, 3);
    out += ' ';
    appendNumber(out, qBlue(rgb) / 255.0, 3);
}

void appendHex16(QByteArray &out, quint16 value)
{
    // Four upper-case hex digits, most significant first, as PDF hex strings and CMap entries take
    // them: 0x00AB gives "00AB".
    static constexpr char hex[] = "0123456789ABCDEF";
    const char digits[4] = {hex[value >> 12], hex[(value >> 8) & 15], hex[(value >> 4) & 15],
                            hex[value & 15]};
    out.append(digits, 4);
}

// The six values in PDF's order a b c d e f, which Qt's m11 m12 m21 m22 dx dy match because both
// use row vectors; the linear part gets five decimals so that small scales keep their precision,
// the offsets three.
void appendMatrix(QByteArray &out, const QTransform &t)
{
    appendNumber(out, t.m11(), 5);
    out += ' ';
    appendNumber(out, t.m12(), 5);
    out += ' ';
    appendNumber(out, t.m21(), 5);
    out += ' ';
    appendNumber(out, t.m22(), 5);
    out += ' ';
    appendNumber(out, t.dx(), 3);
    out += ' ';
    appendNumber(out, t.dy(), 3);
}

QByteArray deflate(const QByteArray &data, int level)
{
    // compressBound() is the largest size compress2() can need, so the single call never runs out
    // of room; size then holds the real length.
    uLongf size = compressBound(uLong(data.size()));
    QByteArray out(qsizetype(size), Qt::Uninitialized);
    if (compress2(reinterpret_cast<Bytef *>(out.data()), &size,
                  reinterpret_cast<const Bytef *>(data.constData()), uLong(data.size()),
                  level) != Z_OK)
        return {};
    // compress2() writes a zlib stream, which is what the FlateDecode filter reads; on failure the
    // function returns an empty array instead.
    out.truncate(qsizetype(size));
    return out;
}

// A text string for the Info dictionary: literal when plain ASCII, else
// UTF-16 with a byte order mark, as PDF wants for other characters.
QByteArray textString(const QString &text)
{
    // Only printable ASCII stays literal; any control character or non-ASCII character sends the
    // whole string the UTF-16 way.
    const bool ascii = std::all_of(text.begin(), text.end(), [](QChar c) {
        return c.unicode() >= 0x20 && c.unicode() < 0x7f;
    });
    QByteArray out;
    if (ascii) {
        out += '(';
        for (const QChar c : text) {
            // Parentheses and backslash are escaped so that the literal string stays balanced.
            if (c == u'(' || c == u')' || c == u'\\')
                out += '\\';
            out += char(c.unicode());
        }
        out += ')';
        return out;
    }
    out += "<FEFF";
    // QChar is one UTF-16 code unit, so a character beyond U+FFFF comes out as its surrogate pair,
    // as big-endian UTF-16 wants.
    for (const QChar c : text)
        appendHex16(out, c.unicode());
    out += '>';
    return out;
}

// The characters a PDF name may hold without escapes.
QByteArray nameToken(const QByteArray &name)
{
    // Other characters are dropped, not escaped: "My Font Bold" becomes "MyFontBold".
    QByteArray out;
    for (const char c : name) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            c == '-' || c == '_' || c == '.' || c == '+')
            out += c;
    }
    // A name with nothing usable becomes "Font", which postscriptName() treats as no match.
    return out.isEmpty() ? QByteArray("Font") : out;
}

// ---------------------------------------------------------------------------
// TrueType tables (big-endian; every reader checks the size first)

quint16 u16(const QByteArray &t, qsizetype at)
{
    return qFromBigEndian<quint16>(t.constData() + at);
}

qint16 s16(const QByteArray &t, qsizetype at)
{
    return qFromBigEndian<qint16>(t.constData() + at);
}

quint32 u32(const QByteArray &t, qsizetype at)
{
    return qFromBigEndian<quint32>(t.constData() + at);
}

void put16(QByteArray &t, qsizetype at, quint16 value)
{
    qToBigEndian<quint16>(value, t.data() + at);
}

void put32(QByteArray &t, qsizetype at, quint32 value)
{
    qToBigEndian<quint32>(value, t.data() + at);
}

// Flag bits of a composite glyph's component records, as the TrueType 'glyf' table defines them.
constexpr quint16 argsAreWords = 0x0001;
constexpr quint16 haveScale = 0x0008;
constexpr quint16 moreComponents = 0x0020;
constexpr quint16 haveXYScale = 0x0040;
constexpr quint16 haveTwoByTwo = 0x0080;
constexpr quint16 haveInstructions = 0x0100;

// One font file as far as PDF needs it: read once per process, then shared
// read-only between threads.
struct Face
{
    // The raw tables as the font file has them; the subset builder copies and cuts from these.
    QByteArray head, hhea, maxp, hmtx, loca, glyf, post;
    QByteArray postscriptName;
    int unitsPerEm = 1000;
    int numGlyphs = 0;
    int numHMetrics = 0;
    bool longLoca = false;
    bool fixedPitch = false;
    bool designBold = false;
    bool designItalic = false;
    int weightClass = 400;
    // FontDescriptor values, in thousandths of an em.
    int flags = 4;
    std::array<int, 4> bbox{};
    int ascent = 0;
    int descent = 0;
    int capHeight = 0;
    int stemV = 80;
    double italicAngle = 0;
    // Advance widths in thousandths of an em, as /W states them; text is
    // positioned against exactly these.
    std::vector<int> widths;

    // A glyph id past the font's glyphs has width 0.
    int width(quint32 glyph) const { return glyph < widths.size() ? widths[glyph] : 0; }

    // Font units to thousandths of an em: with 2048 units per em, an advance of 1024 gives 500.
    int scaled(int fontUnits) const { return int(std::lround(fontUnits * 1000.0 / unitsPerEm)); }

    // The glyph's entry in 'glyf'; empty for an empty glyph or a broken one.
    QByteArray outline(quint32 glyph) const
    {
        if (int(glyph) >= numGlyphs)
            return {};
        // loadFace() checked that 'loca' has numGlyphs + 1 entries, so both reads stay inside it;
        // short offsets are stored halved, hence the × 2.
        const quint32 start = longLoca ? u32(loca, glyph * 4) : u16(loca, glyph * 2) * 2u;
        const quint32 end = longLoca ? u32(loca, glyph * 4 + 4) : u16(loca, glyph * 2 + 2) * 2u;
        // start == end is a glyph without outline, such as a space; an offset past 'glyf' counts
        // as broken.
        if (start >= end || end > quint32(glyf.size()))
            return {};
        return glyf.mid(start, end - start);
    }

    quint16 advance(quint32 glyph) const
    {
        // Glyphs from numHMetrics on have no advance of their own and take the last long entry's.
        const quint32 entry = std::min<quint32>(glyph, quint32(numHMetrics - 1));
        return u16(hmtx, entry * 4);
    }

    qint16 leftSideBearing(quint32 glyph) const
    {
        // The first numHMetrics glyphs have 4-byte (advance, bearing) entries with the bearing at
        // offset 2; later glyphs follow as a plain array of 2-byte bearings. Example with
        // numHMetrics 10: glyph 12 reads at 40 + 2 × 2 = 44.
        const qsizetype at = int(glyph) < numHMetrics
                                 ? qsizetype(glyph) * 4 + 2
                                 : qsizetype(numHMetrics) * 4 + (glyph - numHMetrics) * 2;
        return at + 2 <= hmtx.size() ? s16(hmtx, at) : 0;
    }
};

// nameID 6 of 'name': the PostScript name, in Windows or Macintosh encoding.
QByteArray postscriptName(const QByteArray &name)
{
    // Under six bytes there is not even the header of format, count and string offset.
    if (name.size() < 6)
        return {};
    const int count = u16(name, 2);
    const qsizetype strings = u16(name, 4);
    for (int i = 0; i < count; ++i) {
        // Name records are 12 bytes: platform, encoding, language, name id, length and offset into
        // the string storage.
        const qsizetype record = 6 + qsizetype(i) * 12;
        if (record + 12 > name.size())
            break;
        const quint16 platform = u16(name, record);
        const quint16 id = u16(name, record + 6);
        const qsizetype length = u16(name, record + 8);
        const qsizetype at = strings + u16(name, record + 10);
        if (id != 6 || at + length > name.size())
            continue;
        QByteArray out;
        // Windows strings are big-endian UTF-16; each code unit keeps its low seven bits, which
        // nameToken() then filters. Macintosh strings are taken byte for byte; other platforms are
        // skipped.
        if (platform == 3) {
            for (qsizetype k = 0; k + 1 < length; k += 2)
                out += char(u16(name, at + k) & 0x7f);
        } else if (platform == 1) {
            out = name.mid(at, length);
        } else {
            continue;
        }
        out = nameToken(out);
        // A record that filters down to nothing goes on to the next one.
        if (out != "Font")
            return out;
    }
    return {};
}

// nullptr for fonts that cannot be embedded as TrueType: no 'glyf' outlines
// (CFF, Type 1, bitmaps), a broken table, or a licence that forbids it.
std::shared_ptr<const Face> loadFace(const QRawFont &font)
{
    auto face = std::make_shared<Face>();
    face->head = font.fontTable("head");
    face->hhea = font.fontTable("hhea");
    face->maxp = font.fontTable("maxp");
    face->hmtx = font.fontTable("hmtx");
    face->loca = font.fontTable("loca");
    face->glyf = font.fontTable("glyf");
    face->post = font.fontTable("post");
    Face &f = *face;
    // The sizes reach the last field read from each table: indexToLocFormat at 50 in 'head',
    // numberOfHMetrics at 34 in 'hhea', numGlyphs at 4 in 'maxp'. Without 'glyf' there are no
    // TrueType outlines to embed.
    if (f.glyf.isEmpty() || f.head.size() < 54 || f.hhea.size() < 36 || f.maxp.size() < 6)
        return nullptr;
    f.unitsPerEm = u16(f.head, 18);
    // indexToLocFormat 1 means 32-bit offsets in 'loca', otherwise 16-bit halved ones.
    f.longLoca = s16(f.head, 50) == 1;
    f.numGlyphs = u16(f.maxp, 4);
    f.numHMetrics = u16(f.hhea, 34);
    // These bounds keep every later read of 'hmtx' and 'loca' inside the tables, so advance() and
    // outline() need no checks of their own.
    if (f.unitsPerEm < 16 || f.unitsPerEm > 16384 || f.numGlyphs == 0 || f.numHMetrics == 0 ||
        f.numHMetrics > f.numGlyphs || f.hmtx.size() < qsizetype(f.numHMetrics) * 4 ||
        f.loca.size() < qsizetype(f.numGlyphs + 1) * (f.longLoca ? 4 : 2))
        return nullptr;

    const QByteArray os2 = font.fontTable("OS/2");
    if (os2.size() >= 10) {
        // fsType sits at offset 8 of 'OS/2' and usWeightClass at offset 4.
        const quint16 fsType = u16(os2, 8);
        // Restricted licence, or bitmaps only: the outlines must not travel.
        if ((fsType & 0x000f) == 0x0002 || (fsType & 0x0200))
            return nullptr;
        f.weightClass = u16(os2, 4);
    }
    // macStyle bit 0 is bold and bit 1 italic; a weight class of 600 or more also counts as bold
    // by design.
    const quint16 macStyle = u16(f.head, 44);
    f.designBold = (macStyle & 1) || f.weightClass >= 600;
    if (f.post.size() >= 16) {
        // italicAngle is 16.16 fixed point: 0xFFF40000 gives -12 degrees.
        f.italicAngle = qint32(u32(f.post, 4)) / 65536.0;
        f.fixedPitch = u32(f.post, 12) != 0;
    }
    f.designItalic = (macStyle & 2) || f.italicAngle != 0;

    // Widths are computed once per face and shared by /W and the text positioning, so both always
    // agree.
    f.widths.resize(size_t(f.numGlyphs));
    for (int g = 0; g < f.numGlyphs; ++g)
        f.widths[size_t(g)] = f.scaled(f.advance(quint32(g)));
    // xMin, yMin, xMax and yMax of 'head', scaled to thousandths.
    f.bbox = {f.scaled(s16(f.head, 36)), f.scaled(s16(f.head, 38)), f.scaled(s16(f.head, 40)),
              f.scaled(s16(f.head, 42))};
    f.ascent = f.scaled(s16(f.hhea, 4));
    f.descent = f.scaled(s16(f.hhea, 6));
    // sCapHeight exists only from 'OS/2' version 2 on, at offset 88; earlier versions and a
    // missing table use the ascent.
    f.capHeight = os2.size() >= 90 && u16(os2, 0) >= 2 ? f.scaled(s16(os2, 88)) : f.ascent;
    // No font table states the stem width; this is the usual estimate from
    // the weight class, which only hinting in a viewer cares about.
    const double weight = (f.weightClass - 50) / 900.0;
    // Example: weight 400 gives (350 / 900)² × 220 + 10 ≈ 43; weight 700 gives about 125.
    f.stemV = int(std::lround(10 + 220 * weight * weight));
    f.flags = 4; // symbolic: glyphs are addressed by id, not by a standard encoding
    if (f.fixedPitch)
        f.flags |= 1;
    if (os2.size() >= 32) {
        // The class is the high byte of sFamilyClass; the listed classes set flag 2, Serif.
        const int familyClass = u16(os2, 30) >> 8;
        if ((familyClass >= 1 && familyClass <= 5) || familyClass == 7)
            f.flags |= 2;
    }
    if (f.designItalic)
        f.flags |= 64;

    f.postscriptName = postscriptName(font.fontTable("name"));
    // Without a usable PostScript name, "Family-Style" from Qt's names (or the family alone) is
    // filtered into one.
    if (f.postscriptName.isEmpty()) {
        const QString style = font.styleName();
        f.postscriptName = nameToken(
            style.isEmpty() ? font.familyName().toLatin1()
                            : QByteArray(font.familyName().toLatin1() + '-' + style.toLatin1()));
    }
    return face;
}

// Walks the components of a composite glyph: calls `part` with each glyph id
// and returns where the component records end (0 when they are broken).
template <typename F> qsizetype walkComponents(QByteArray &glyph, F &&part)
{
    // The component records start after the 10-byte glyph header (contour count and bounding box).
    qsizetype at = 10;
    for (;;) {
        if (at + 4 > glyph.size())
            return 0;
        const quint16 flags = u16(glyph, at);
        // The glyph is taken by reference, so clearing the instruction bit changes the caller's
        // copy of the outline.
        part(u16(glyph, at + 2));
        // Hints are dropped from the subset, so no component asks for them.
        put16(glyph, at, flags & ~haveInstructions);
        // Four bytes of flags and glyph id, then two arguments of two bytes or of one byte each;
        // then a scale, an x and y scale or a 2 × 2 matrix, in 2-byte values. Example: flags
        // 0x0021 advance by 8.
        at += 4 + ((flags & argsAreWords) ? 4 : 2);
        if (flags & haveScale)
            at += 2;
        else if (flags & haveXYScale)
            at += 4;
        else if (flags & haveTwoByTwo)
            at += 8;
        if (at > glyph.size())
            return 0;
        // Any instructions that follow the last component lie past the returned end, so cutting
        // there drops them.
        if (!(flags & moreComponents))
            return at;
    }
}

// The glyph without its hinting program: the subset carries no 'fpgm',
// 'prep' or 'cvt ', which the program would call. PDF viewers do not hint.
QByteArray withoutInstructions(QByteArray glyph)
{
    if (glyph.size() < 10)
        return {};
    // A negative contour count marks a composite glyph.
    const int contours = s16(glyph, 0);
    if (contours < 0) {
        const qsizetype end = walkComponents(glyph, [](quint16) {});
        return end > 0 ? glyph.left(end) : QByteArray();
    }
    // Where instructionLength sits: after the header and one 2-byte end point per contour.
    const qsizetype lengthAt = 10 + qsizetype(contours) * 2;
    if (lengthAt + 2 > glyph.size())
        return {};
    const qsizetype rest = lengthAt + 2 + u16(glyph, lengthAt);
    if (rest > glyph.size())
        return {};
    // The outline's own length, without the padding the font put after it:
    // flags (with repeats), then the x and y coordinates they announce.
    const int points = contours == 0 ? 0 : u16(glyph, lengthAt - 2) + 1;
    qsizetype at = rest;
    qsizetype coordinates = 0;
    for (int point = 0; point < points;) {
        if (at >= glyph.size())
            return {};
        const quint8 flag = quint8(glyph[at++]);
        int times = 1;
        // Flag 0x08 repeats this flag as often as the next byte says: 0x0E followed by 3 stands
        // for four points.
        if (flag & 0x08) {
            if (at >= glyph.size())
                return {};
            times += quint8(glyph[at++]);
        }
        // Each coordinate takes one byte when its short bit (0x02 for x, 0x04 for y) is set, none
        // when instead its same bit (0x10, 0x20) is set, else two. For the four points of 0x0E
        // that adds 4 × 2 = 8 bytes.
        const int x = (flag & 0x02) ? 1 : (flag & 0x10) ? 0 : 2;
        const int y = (flag & 0x04) ? 1 : (flag & 0x20) ? 0 : 2;
        coordinates += qsizetype(x + y) * times;
        point += times;
    }
    const qsizetype end = at + coordinates;
    if (end > glyph.size())
        return {};
    // Header and end points, an instruction length of zero, then flags and coordinates without the
    // instructions or the font's padding.
    QByteArray out = glyph.left(lengthAt);
    out.append(2, '\0');
    out.append(glyph.constData() + rest, end - rest);
    return out;
}

quint32 tableChecksum(const QByteArray &data)
{
    // The 32-bit big-endian words summed modulo 2³², the last partial word padded with zeros.
    quint32 sum = 0;
    qsizetype i = 0;
    for (; i + 4 <= data.size(); i += 4)
        sum += u32(data, i);
    if (i < data.size()) {
        char last[4] = {0, 0, 0, 0};
        std::copy(data.constData() + i, data.constData() + data.size(), last);
        sum += qFromBigEndian<quint32>(last);
    }
    return sum;
}

// A TrueType font with the outlines of the given glyphs (and of glyph 0 and
// every component of a composite one). The other glyph ids stay, as empty
// glyphs, so that ids need no renumbering.
QByteArray buildTrueTypeSubset(const Face &face, const std::vector<quint32> &glyphs)
{
    // Ids are collected depth-first from a stack; glyph 0 is always kept, as fonts need it for
    // missing characters.
    std::vector<bool> marked(size_t(face.numGlyphs), false);
    std::vector<quint32> pending{0};
    for (const quint32 g : glyphs)
        if (int(g) < face.numGlyphs)
            pending.push_back(g);
    std::vector<QByteArray> outlines(size_t(face.numGlyphs));
    while (!pending.empty()) {
        const quint32 g = pending.back();
        pending.pop_back();
        if (marked[g])
            continue;
        marked[g] = true;
        QByteArray outline = face.outline(g);
        // A composite glyph pushes its components, so that their outlines exist in the subset too.
        if (outline.size() >= 10 && s16(outline, 0) < 0) {
            walkComponents(outline, [&](quint16 part) {
                if (part < face.numGlyphs && !marked[part])
                    pending.push_back(part);
            });
        }
        // Each outline is copied once and stored without hinting, so that glyphs used several
        // times are stripped only once.
        outlines[g] = withoutInstructions(std::move(outline));
    }
    int count = face.numGlyphs;
    // Glyph count ends at the highest kept id: with kept glyphs 0, 3 and 5 it is 6, and glyphs 1,
    // 2 and 4 are empty.
    while (count > 1 && !marked[size_t(count - 1)])
        --count;

    QByteArray glyf;
    // The subset always uses 32-bit 'loca' offsets, count + 1 of them, and pads each glyph to four
    // bytes.
    QByteArray loca(qsizetype(count + 1) * 4, '\0');
    for (int g = 0; g < count; ++g) {
        put32(loca, g * 4, quint32(glyf.size()));
        glyf += outlines[size_t(g)];
        while (glyf.size() % 4)
            glyf += '\0';
    }
    put32(loca, qsizetype(count) * 4, quint32(glyf.size()));

    // Metrics of unused glyphs are zero: PDF takes widths from /W, and zeros
    // compress to nothing. The last long entry keeps its advance, which the
    // font repeats for the glyphs after it.
    const int longMetrics = std::min(face.numHMetrics, count);
    // Example: numHMetrics 900 and a count of 950 give 900 long entries and 50 bearings, 3700
    // bytes.
    QByteArray hmtx(qsizetype(longMetrics) * 4 + qsizetype(count - longMetrics) * 2, '\0');
    for (int g = 0; g < count; ++g) {
        // Only the last long entry keeps its advance when unused: glyphs after it read theirs from
        // there.
        const bool keepAdvance = marked[size_t(g)] || g == longMetrics - 1;
        if (g < longMetrics) {
            if (keepAdvance)
                put16(hmtx, g * 4, face.advance(quint32(g)));
            if (marked[size_t(g)])
                put16(hmtx, g * 4 + 2, quint16(face.leftSideBearing(quint32(g))));
        } else if (marked[size_t(g)]) {
            put16(hmtx, qsizetype(longMetrics) * 4 + (g - longMetrics) * 2,
                  quint16(face.leftSideBearing(quint32(g))));
        }
    }
    QByteArray head = face.head.left(54);
    // checkSumAdjustment must be zero while checksums are taken; it is set once the font is
    // complete.
    put32(head, 8, 0);
    // Matches the 'loca' built above.
    put16(head, 50, 1); // long loca offsets
    QByteArray hhea = face.hhea.left(36);
    put16(hhea, 34, quint16(longMetrics));
    QByteArray maxp = face.maxp;
    // The glyph count shrinks to the kept range; the rest of 'maxp' stays as the font had it.
    put16(maxp, 4, quint16(count));
    // Format 3.0 'post' carries no glyph names; italicAngle, underline values and isFixedPitch are
    // copied from the font.
    QByteArray post(32, '\0');
    put32(post, 0, 0x00030000); // no glyph names
    if (face.post.size() >= 16)
        std::copy(face.post.constData() + 4, face.post.constData() + 16, post.data() + 4);

    struct Table
    {
        const char *tag;
        const QByteArray *data;
    };
    // Sorted by tag, as the table directory must be.
    const Table tables[] = {{"glyf", &glyf}, {"head", &head}, {"hhea", &hhea}, {"hmtx", &hmtx},
                            {"loca", &loca}, {"maxp", &maxp}, {"post", &post}};
    constexpr int tableCount = int(std::size(tables));
    // A 12-byte offset table, then one 16-byte directory entry per table.
    QByteArray font(12 + 16 * tableCount, '\0');
    // Version 1.0 marks TrueType outlines.
    put32(font, 0, 0x00010000);
    put16(font, 4, tableCount);
    put16(font, 6, 64);                    // searchRange: 16 × largest power of 2 ≤ 7
    put16(font, 8, 2);                     // entrySelector: log2(4)
    put16(font, 10, tableCount * 16 - 64); // rangeShift
    qsizetype headAt = 0;
    for (int i = 0; i < tableCount; ++i) {
        const QByteArray &data = *tables[i].data;
        const qsizetype entry = 12 + 16 * i;
        std::copy(tables[i].tag, tables[i].tag + 4, font.data() + entry);
        put32(font, entry + 4, tableChecksum(data));
        // Each table starts where the font ends so far, always on a 4-byte boundary; the checksum
        // covers its data without padding, which being zeros would not change it.
        put32(font, entry + 8, quint32(font.size()));
        put32(font, entry + 12, quint32(data.size()));
        if (tables[i].data == &head)
            headAt = font.size();
        font += data;
        while (font.size() % 4)
            font += '\0';
    }
    // head's checkSumAdjustment as TrueType defines it: the constant minus the checksum of the
    // whole font, taken while the field was still zero.
    put32(font, headAt + 8, 0xB1B0AFBAu - tableChecksum(font));
    return font;
}

// A finished subset: everything the font objects of a document need.
struct Subset
{
    QByteArray baseFont; // with the subset tag
    QByteArray fontFile; // compressed
    // The size before compression, which /Length1 of the font file states.
    qsizetype fontFileLength = 0;
    QByteArray widths;    // the /W array
    QByteArray toUnicode; // compressed CMap
};

QByteArray subsetTag(const QByteArray &faceKey, const std::vector<quint32> &glyphs)
{
    // The glyph list hashed with a seed from the face key: the same glyphs of the same face give
    // the same tag.
    size_t hash = qHashBits(glyphs.data(), glyphs.size() * sizeof(quint32), qHash(faceKey, 0));
    QByteArray tag(6, 'A');
    for (char &c : tag) {
        // Each letter is one base-26 digit of the hash, least significant first.
        c = char('A' + hash % 26);
        hash /= 26;
    }
    return tag;
}

QByteArray widthArray(const Face &face, const std::vector<quint32> &glyphs)
{
    QByteArray out("[");
    // Consecutive ids share one entry: glyphs 3, 4, 5 and 9 give "[3 [w3 w4 w5] 9 [w9] ]".
    for (size_t i = 0; i < glyphs.size();) {
        appendInt(out, glyphs[i]);
        out += " [";
        size_t j = i;
        do {
            if (j > i)
                out += ' ';
            appendInt(out, face.width(glyphs[j]));
            ++j;
        } while (j < glyphs.size() && glyphs[j] == glyphs[j - 1] + 1);
        out += "] ";
        i = j;
    }
    out += ']';
    return out;
}

QByteArray toUnicodeCMap(const std::vector<quint32> &glyphs, const std::vector<char32_t> &unicodes)
{
    QByteArray entries;
    int inBlock = 0;
    QByteArray out("/CIDInit /ProcSet findresource begin\n"
                   "12 dict begin\n"
                   "begincmap\n"
                   "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
                   "/CMapName /Adobe-Identity-UCS def\n"
                   "/CMapType 2 def\n"
                   "1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n");
    const auto flush = [&] {
        if (inBlock == 0)
            return;
        appendInt(out, inBlock);
        out += " beginbfchar\n";
        out += entries;
        out += "endbfchar\n";
        entries.clear();
        inBlock = 0;
    };
    // One bfchar entry per glyph, glyph id to UTF-16BE: glyph 0x24 for "A" gives "<0024> <0041>".
    // Glyphs with no known character (0) get no entry.
    for (size_t i = 0; i < glyphs.size(); ++i) {
        const char32_t u = unicodes[i];
        if (u == 0)
            continue;
        entries += '<';
        appendHex16(entries, quint16(glyphs[i]));
        entries += "> <";
        // Characters beyond U+FFFF map to their surrogate pair.
        if (u > 0xffff) {
            appendHex16(entries, QChar::highSurrogate(u));
            appendHex16(entries, QChar::lowSurrogate(u));
        } else {
            appendHex16(entries, quint16(u));
        }
        entries += ">\n";
        if (++inBlock == 100) // the most one block may hold
            flush();
    }
    flush();
    out += "endcmap\n"
           "CMapName currentdict /CMap defineresource pop\n"
           "end\n"
           "end\n";
    return out;
}

std::shared_ptr<const Subset> buildSubset(const Face &face, const QByteArray &faceKey,
                                          const std::vector<quint32> &glyphs,
                                          const std::vector<char32_t> &unicodes)
{
    auto subset = std::make_shared<Subset>();
    // The tag, "+" and the PostScript name make the name of the subset.
    subset->baseFont = subsetTag(faceKey, glyphs) + '+' + face.postscriptName;
    const QByteArray font = buildTrueTypeSubset(face, glyphs);
    subset->fontFileLength = font.size();
    subset->fontFile = deflate(font, fontLevel);
    subset->widths = widthArray(face, glyphs);
    subset->toUnicode = deflate(toUnicodeCMap(glyphs, unicodes), fontLevel);
    return subset;
}

// Faces and finished subsets for all documents of the process. The lock is
// held only to look up and to insert: building happens outside, so that
// threads printing other fonts do not wait (two threads may then build the
// same subset once each, which does no harm).
class FontCache
{
public:
    // A function-local static: built once, on first use, even with threads.
    static FontCache &instance()
    {
        static FontCache cache;
        return cache;
    }

    // nullptr when the face cannot be embedded; that is remembered too.
    std::shared_ptr<const Face> face(const QByteArray &key, const QRawFont &font)
    {
        {
            const QMutexLocker lock(&m_mutex);
            if (const auto *hit = find(m_faces, key))
                return *hit;
        }
        std::shared_ptr<const Face> face = loadFace(font);
        if (!face)
            qCInfo(lcPdf) << "Schrift nicht als TrueType einbettbar, als Umrisse gezeichnet:"
                          << font.familyName() << font.styleName();
        const QMutexLocker lock(&m_mutex);
        // A face inserted meanwhile by another thread stays; this thread returns its own, equal
        // one.
        insert(m_faces, key, face);
        return face;
    }

    // Null when no subset with this key is cached.
    std::shared_ptr<const Subset> subset(const QByteArray &key)
    {
        const QMutexLocker lock(&m_mutex);
        const auto *hit = find(m_subsets, key);
        return hit ? *hit : nullptr;
    }

    void insertSubset(const QByteArray &key, std::shared_ptr<const Subset> subset)
    {
        const QMutexLocker lock(&m_mutex);
        insert(m_subsets, key, std::move(subset));
    }

private:
    // Key and value pairs, most recently used first.
    template <typename T> using Entries = std::list<std::pair<QByteArray, T>>;

    // Most recently used first; the least recently used goes when full.
    template <typename T> static const T *find(Entries<T> &entries, const QByteArray &key)
    {
        for (auto it = entries.begin(); it != entries.end(); ++it) {
            if (it->first == key) {
                entries.splice(entries.begin(), entries, it);
                return &entries.front().second;
            }
        }
        return nullptr;
    }

    // An existing key keeps its value; a new one goes first, and past cacheEntries the last, least
    // recently used, is dropped. Documents still holding its shared pointer keep using it.
    template <typename T> static void insert(Entries<T> &entries, const QByteArray &key, T value)
    {
        if (find(entries, key))
            return;
        entries.emplace_front(key, std::move(value));
        if (entries.size() > cacheEntries)
            entries.pop_back();
    }

    QMutex m_mutex;
    Entries<std::shared_ptr<const Face>> m_faces;
    Entries<std::shared_ptr<const Subset>> m_subsets;
};

// ---------------------------------------------------------------------------
// Painting helpers

QColor colorOf(const QBrush &brush)
{
    // Gradients are painted as their first stop's colour; a gradient without stops as black.
    if (const QGradient *gradient = brush.gradient()) {
        const QGradientStops stops = gradient->stops();
        return stops.isEmpty() ? QColor(Qt::black) : stops.first().second;
    }
    return brush.color();
}

// The rectangle a path of one axis-parallel rectangle describes, as
// QPainterPath::addRect() builds it.
std::optional<QRectF> asRect(const QPainterPath &path)
{
    if (path.elementCount() != 5 || !path.elementAt(0).isMoveTo())
        return std::nullopt;
    for (int i = 1; i < 5; ++i) {
        const QPainterPath::Element &a = path.elementAt(i - 1);
        const QPainterPath::Element &b = path.elementAt(i);
        if (!b.isLineTo() || (a.x != b.x && a.y != b.y))
            return std::nullopt;
    }
    const QPainterPath::Element &first = path.elementAt(0);
    const QPainterPath::Element &last = path.elementAt(4);
    if (first.x != last.x || first.y != last.y)
        return std::nullopt;
    return path.boundingRect();
}

// The clip as the page has it, in device pixels.
struct Clip
{
    bool on = false;
    // A plain rectangle is kept as such, because two of them intersect exactly and cheaply;
    // otherwise path holds the clip.
    std::optional<QRectF> rect; // else path
    QPainterPath path;

    QPainterPath asPath() const
    {
        if (!rect)
            return path;
        QPainterPath p;
        p.addRect(*rect);
        return p;
    }

    // Any two clips that are off are equal; a rectangle never equals a path, even one covering the
    // same area.
    friend bool operator==(const Clip &a, const Clip &b)
    {
        if (a.on != b.on)
            return false;
        if (!a.on)
            return true;
        if (a.rect || b.rect)
            return a.rect == b.rect;
        return a.path == b.path;
    }
};

// What the content stream has set so far, so that an unchanged colour or
// width is not written again. Unknown after the graphics state is restored.
struct Emitted
{
    std::optional<QRgb> fill;
    std::optional<QRgb> stroke;
    double width = -1;
    int cap = -1;
    int join = -1;
    std::optional<QByteArray> dash;
};

// How strokes go: in device space with this width, or, under a rotating or
// unevenly scaling transformation, in the painter's own coordinates.
struct StrokeSpace
{
    // False under rotation, shear or uneven scaling: strokes are then written under the painter's
    // matrix.
    bool device = true;
    double width = 1;
};

struct FontUse
{
    std::shared_ptr<const Face> face;
    QByteArray faceKey;
    QByteArray resource; // F1, F2, ...
    int object = 0;      // the Type0 font, once written
    bool drawn = false;  // registered fonts may end up unused
    // Indexed by glyph id, one flag per glyph of the face; glyph 0 is set from the start.
    std::vector<bool> used;
    // Glyph id to character, for the ToUnicode CMap.
    QHash<quint32, char32_t> unicodeOf;
    QSet<char32_t> seen; // characters already looked up in the font
    // Set when Qt asked for bold or italic that the face lacks; writeGlyphRun() then emboldens or
    // slants the glyphs itself.
    bool syntheticBold = false;
    bool syntheticItalic = false;
};

} // namespace

// ---------------------------------------------------------------------------
// The engine: one document, page by page

class PdfEngine final : public QPaintEngine
{
public:
    // Every feature but perspective transformation: an affine matrix is all that the cm and Tm
    // operators take.
    PdfEngine(QIODevice *device, double dpi)
        : QPaintEngine(PaintEngineFeatures(AllFeatures) &
                       ~PaintEngineFeatures(PerspectiveTransform)),
          m_device(device), m_dpi(dpi)
    {}

    using QPaintEngine::drawLines;
    using QPaintEngine::drawPolygon;
    using QPaintEngine::drawRects;

    bool begin(QPaintDevice *device) override;
    bool end() override;
    void updateState(const QPaintEngineState &state) override;
    void drawPath(const QPainterPath &path) override;
    void drawPolygon(const QPointF *points, int count, PolygonDrawMode mode) override;
    void drawRects(const QRectF *rects, int count) override;
    void drawLines(const QLineF *lines, int count) override;
    void drawPixmap(const QRectF &target, const QPixmap &pixmap, const QRectF &source) override;
    void drawImage(const QRectF &target, const QImage &image, const QRectF &source,
                   Qt::ImageConversionFlags flags) override;
    void drawTextItem(const QPointF &p, const QTextItem &item) override;
    Type type() const override { return QPaintEngine::User; }
    double dpi() const { return m_dpi; }

    // Public so that PdfWriter::drawGlyphRun() can write a run with its own text.
    bool writeGlyphRun(const QPointF &origin, const QGlyphRun &run, const QString &text,
                       const QTransform &transform, const QColor &color);
    bool finish();

    // The page size in millimetres, A4 until set.
    QSizeF m_pageMm{210, 297};
    QString m_title;
    QString m_creator;
    QString m_error;
    // Object numbers of the finished pages, in order.
    std::vector<int> m_pages;

private:
    // Output
    qint64 position() const { return m_flushed + m_out.size(); }
    int newObject();
    void startObject(int object);
    void writeStreamObject(int object, const QByteArray &dictionary, const QByteArray &data);
    void flush();

    // Content
    void ensureClip();
    void setClip(Qt::ClipOperation operation, const Clip &next);
    void setFill(const QColor &color);
    void setStroke(const QColor &color, const StrokeSpace &space);
    void setStrokeStyle(const QColor &color, double width, int cap, int join, QByteArray dash);
    StrokeSpace strokeSpace() const;
    bool hasFill() const;
    bool hasStroke() const;
    void appendPath(const QPainterPath &path);
    void paintPath(const QPainterPath &path, bool fill, bool stroke);
    void drawImageObject(const QRectF &target, const std::array<qint64, 5> &key,
                         const std::function<QImage()> &image);
    int writeImage(const QImage &image);
    FontUse *fontFor(const QRawFont &font);
    int fontIndexFor(const QRawFont &font);
    void learnCharacters(FontUse &use, const QRawFont &font, const QString &text);
    bool writeTextItem(const QPointF &p, const QTextItem &item, const QString &text);
    void writeDecorations(const QGlyphRun &run, const QPointF &origin, const FontUse &use,
                          const QTransform &transform);
    void writeFonts();

    // Not owned; it must outlive the engine until finish().
    QIODevice *m_device;
    double m_dpi;
    QByteArray m_out;
    qint64 m_flushed = 0;
    bool m_failed = false;
    // -1 until startObject() records the object's position.
    std::vector<qint64> m_offsets; // by object number - 1
    bool m_finished = false;

    // The page being painted
    QByteArray m_content;
    QTransform m_transform;
    QPen m_pen;
    QBrush m_brush;
    bool m_smoothImages = false;
    Clip m_clip;
    // The clip as painted is the clip only while enabled; ensureClip() combines the two.
    bool m_clipEnabled = true;
    // Set by every clip update and consumed by ensureClip() before the next drawing.
    bool m_clipChanged = false;
    // The clip in force in the content stream, set inside one saved state.
    Clip m_clipEmitted;
    Emitted m_emitted;

    // The document
    std::vector<FontUse> m_fonts;
    QHash<QString, int> m_fontIndex; // -1: drawn as outlines
    // The same by font engine: most runs of a document share a few.
    std::vector<std::pair<QRawFont, int>> m_rawFontIndex;
    // Key: the image's cache key and its source rectangle; value: the 1-based number of its Im
    // resource.
    std::map<std::array<qint64, 5>, int> m_imageIndex;
    std::vector<int> m_images; // object numbers; resource Im<i+1>
};

namespace {

// Objects with fixed numbers; written last, when their contents are known.
constexpr int catalogObject = 1;
// begin() creates objects 1 to 4 before any other, so these numbers are theirs.
constexpr int pagesObject = 2;
constexpr int infoObject = 3;
constexpr int resourcesObject = 4;

} // namespace

int PdfEngine::newObject()
{
    // Numbers start at 1 and follow creation order; an object can be numbered long before it is
    // written.
    m_offsets.push_back(-1);
    return int(m_offsets.size());
}

void PdfEngine::startObject(int object)
{
    // The byte position of "n 0 obj", which the cross-reference table states.
    m_offsets[size_t(object - 1)] = position();
    appendInt(m_out, object);
    m_out += " 0 obj\n";
}

void PdfEngine::writeStreamObject(int object, const QByteArray &dictionary, const QByteArray &data)
{
    startObject(object);
    m_out += "<< ";
    m_out += dictionary;
    // Callers pass data already deflated; /Length is that compressed size.
    m_out += " /Filter /FlateDecode /Length ";
    appendInt(m_out, data.size());
    m_out += " >>\nstream\n";
    m_out += data;
    m_out += "\nendstream\nendobj\n";
    // Only whole objects are buffered before a flush, which keeps memory bounded for large
    // documents.
    if (m_out.size() > (1 << 16))
        flush();
}

void PdfEngine::flush()
{
    if (m_out.isEmpty())
        return;
    // After the first failure nothing more is written, but m_flushed still grows, so positions and
    // the stored error stay consistent.
    if (!m_failed && m_device->write(m_out) != m_out.size()) {
        m_failed = true;
        m_error = m_device->errorString();
        qCWarning(lcPdf) << "PDF nicht geschrieben:" << m_error;
    }
    m_flushed += m_out.size();
    m_out.clear();
}

bool PdfEngine::begin(QPaintDevice *)
{
    // Runs for every page; only the first writes the header, a comment of four bytes above 127
    // that marks the file as binary, and reserves objects 1 to 4.
    if (m_offsets.empty()) {
        m_out += "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
        for (int i = 0; i < resourcesObject; ++i)
            newObject();
    }
    m_content.clear();
    m_content.reserve(1 << 15);
    // Device pixels, y down, to points, y up: everything after this is
    // written in the painter's device pixels.
    const double scale = 72.0 / m_dpi;
    appendNumber(m_content, scale, 6);
    m_content += " 0 0 ";
    appendNumber(m_content, -scale, 6);
    m_content += " 0 ";
    appendNumber(m_content, m_pageMm.height() / 25.4 * 72, 3);
    m_content += " cm\n";
    // The content stream is new, so nothing written for an earlier page counts as set.
    m_transform = QTransform();
    m_pen = QPen();
    m_brush = QBrush();
    m_clip = Clip();
    m_clipEnabled = true;
    m_clipChanged = false;
    m_clipEmitted = Clip();
    m_emitted = Emitted();
    return true;
}

bool PdfEngine::end()
{
    // Closes the state saved for the clip, so q and Q are balanced within each page.
    if (m_clipEmitted.on)
        m_content += "Q\n";
    const int contents = newObject();
    writeStreamObject(contents, QByteArray(), deflate(m_content, contentLevel));
    m_content.clear();
    const int page = newObject();
    startObject(page);
    m_out += "<< /Type /Page /Parent ";
    appendInt(m_out, pagesObject);
    m_out += " 0 R /MediaBox [0 0 ";
    appendNumber(m_out, m_pageMm.width() / 25.4 * 72, 3);
    m_out += ' ';
    appendNumber(m_out, m_pageMm.height() / 25.4 * 72, 3);
    // Every page names the same resources object, which finish() fills with all fonts and images
    // of the document.
    m_out += "] /Resources ";
    appendInt(m_out, resourcesObject);
    m_out += " 0 R /Contents ";
    appendInt(m_out, contents);
    m_out += " 0 R >>\nendobj\n";
    m_pages.push_back(page);
    // False once any write to the device has failed.
    return !m_failed;
}

void PdfEngine::updateState(const QPaintEngineState &state)
{
    const DirtyFlags flags = state.state();
    // The transformation is taken first because the clip below arrives in its coordinates.
    if (flags & DirtyTransform)
        m_transform = state.transform();
    if (flags & DirtyPen)
        m_pen = state.pen();
    if (flags & DirtyBrush)
        m_brush = state.brush();
    if (flags & DirtyHints)
        m_smoothImages = state.renderHints() & QPainter::SmoothPixmapTransform;
    if (flags & DirtyClipEnabled) {
        m_clipEnabled = state.isClipEnabled();
        m_clipChanged = true;
    }
    // The clip comes in the coordinates of the transformation set with it,
    // which the same update brings.
    if (flags & DirtyClipPath) {
        Clip next;
        next.on = true;
        const std::optional<QRectF> rect = asRect(state.clipPath());
        // A rectangle under translation or scaling stays a rectangle in device pixels; under
        // rotation or shear it becomes a path.
        if (rect && m_transform.type() <= QTransform::TxScale)
            next.rect = m_transform.mapRect(*rect);
        else
            next.path = m_transform.map(state.clipPath());
        setClip(state.clipOperation(), next);
    }
    if (flags & DirtyClipRegion) {
        const QRegion region = state.clipRegion();
        Clip next;
        next.on = true;
        // Likewise a single-rectangle region stays a rectangle; anything else becomes a path.
        if (region.rectCount() == 1 && m_transform.type() <= QTransform::TxScale) {
            next.rect = m_transform.mapRect(QRectF(region.boundingRect()));
        } else {
            QPainterPath path;
            path.addRegion(region);
            next.path = m_transform.map(path);
        }
        setClip(state.clipOperation(), next);
    }
}

void PdfEngine::setClip(Qt::ClipOperation operation, const Clip &next)
{
    m_clipChanged = true;
    // NoClip removes the clip altogether.
    if (operation == Qt::NoClip) {
        m_clip = Clip();
        return;
    }
    // Two rectangles intersect to a rectangle: (0, 0, 100, 100) and (50, 50, 100, 100) give (50,
    // 50, 50, 50); with a path on either side the result is a path.
    if (operation == Qt::IntersectClip && m_clip.on) {
        if (m_clip.rect && next.rect) {
            m_clip.rect = m_clip.rect->intersected(*next.rect);
        } else {
            m_clip.path = m_clip.asPath().intersected(next.asPath());
            m_clip.rect.reset();
        }
        return;
    }
    // Replacing, or intersecting with no clip yet, simply takes the new clip.
    m_clip = next;
}

// PDF can only narrow a clip: a different one means restoring the state
// saved before the last clip and starting again from the page's own.
void PdfEngine::ensureClip()
{
    if (!m_clipChanged)
        return;
    m_clipChanged = false;
    Clip wanted;
    if (m_clipEnabled && m_clip.on)
        wanted = m_clip;
    if (wanted == m_clipEmitted)
        return;
    if (m_clipEmitted.on) {
        m_content += "Q\n";
        // Restoring the state also restores colours and widths, so nothing set inside counts as
        // written any more.
        m_emitted = Emitted();
    }
    m_clipEmitted = wanted;
    if (!wanted.on)
        return;
    m_content += "q\n";
    if (wanted.rect) {
        // An empty or inverted rectangle, as a disjoint intersection gives, becomes zero-sized and
        // clips everything away.
        const QRectF r = wanted.rect->isValid() ? *wanted.rect : QRectF();
        appendRect(m_content, r);
        m_content += " re W n\n";
    } else if (wanted.path.isEmpty()) {
        // An empty path likewise clips everything away.
        m_content += "0 0 0 0 re W n\n";
    } else {
        appendPath(wanted.path);
        m_content += wanted.path.fillRule() == Qt::OddEvenFill ? "W* n\n" : "W n\n";
    }
}

void PdfEngine::setFill(const QColor &color)
{
    // Alpha is ignored here: colours are written opaque, and fully transparent ones never reach
    // this point through hasFill().
    const QRgb rgb = color.rgb() | 0xff000000u;
    if (m_emitted.fill == rgb)
        return;
    m_emitted.fill = rgb;
    // Greys need one value: (128, 128, 128) becomes "0.502 g".
    if (qRed(rgb) == qGreen(rgb) && qGreen(rgb) == qBlue(rgb)) {
        appendNumber(m_content, qRed(rgb) / 255.0, 3);
        m_content += " g\n";
        return;
    }
    appendRgb(m_content, rgb);
    m_content += " rg\n";
}

void PdfEngine::setStroke(const QColor &color, const StrokeSpace &space)
{
    // Butt cap 0, round 1, projecting square 2; joins miter 0, round 1, bevel 2.
    const int cap = m_pen.capStyle() == Qt::RoundCap    ? 1
                    : m_pen.capStyle() == Qt::SquareCap ? 2
                                                        : 0;
    const int join = m_pen.joinStyle() == Qt::RoundJoin   ? 1
                     : m_pen.joinStyle() == Qt::BevelJoin ? 2
                                                          : 0;
    QByteArray dash("[] 0 d\n");
    if (m_pen.style() != Qt::SolidLine) {
        // Qt counts dashes in pen widths.
        const double unit = space.width > 0 ? space.width : 1;
        dash = "[";
        const QList<qreal> pattern = m_pen.dashPattern();
        for (qsizetype i = 0; i < pattern.size(); ++i) {
            if (i > 0)
                dash += ' ';
            appendNumber(dash, pattern[i] * unit);
        }
        dash += "] ";
        appendNumber(dash, m_pen.dashOffset() * unit);
        dash += " d\n";
    }
    setStrokeStyle(color, space.width, cap, join, std::move(dash));
}

void PdfEngine::setStrokeStyle(const QColor &color, double width, int cap, int join,
                               QByteArray dash)
{
    const QRgb rgb = color.rgb() | 0xff000000u;
    // Each operator goes out only when its value differs from what the stream last set.
    if (m_emitted.stroke != rgb) {
        m_emitted.stroke = rgb;
        if (qRed(rgb) == qGreen(rgb) && qGreen(rgb) == qBlue(rgb)) {
            appendNumber(m_content, qRed(rgb) / 255.0, 3);
            m_content += " G\n";
        } else {
            appendRgb(m_content, rgb);
            m_content += " RG\n";
        }
    }
    if (m_emitted.width != width) {
        m_emitted.width = width;
        appendNumber(m_content, width, 3);
        m_content += " w\n";
    }
    if (m_emitted.cap != cap) {
        m_emitted.cap = cap;
        appendInt(m_content, cap);
        m_content += " J\n";
    }
    if (m_emitted.join != join) {
        m_emitted.join = join;
        appendInt(m_content, join);
        m_content += " j\n";
    }
    if (m_emitted.dash != dash) {
        m_content += dash;
        m_emitted.dash = std::move(dash);
    }
}

StrokeSpace PdfEngine::strokeSpace() const
{
    const double width = m_pen.widthF();
    // A cosmetic pen's width is in device pixels under any transformation; width 0 means one
    // pixel.
    if (m_pen.isCosmetic())
        return {true, width > 0 ? width : 1.0};
    const QTransform &t = m_transform;
    if (t.type() <= QTransform::TxTranslate)
        return {true, width};
    // Under uniform scaling the width scales with it: scale 2 and width 0.5 give 1 device pixel;
    // mirrored axes count as uniform.
    if (t.type() == QTransform::TxScale && qFuzzyCompare(std::abs(t.m11()), std::abs(t.m22())))
        return {true, width * std::abs(t.m11())};
    return {false, width};
}

bool PdfEngine::hasFill() const
{
    // A fully transparent brush or pen draws nothing and is skipped.
    return m_brush.style() != Qt::NoBrush && colorOf(m_brush).alpha() > 0;
}

bool PdfEngine::hasStroke() const
{
    return m_pen.style() != Qt::NoPen && colorOf(m_pen.brush()).alpha() > 0;
}

void PdfEngine::appendPath(const QPainterPath &path)
{
    QByteArray &c = m_content;
    QPointF start;
    int inSubpath = 0;
    QPointF last;
    // A subpath with at least one segment that ends where it began is closed with h, so its start
    // is joined instead of capped.
    const auto closeIfReturned = [&] {
        if (inSubpath > 1 && last == start)
            c += "h\n";
    };
    for (int i = 0; i < path.elementCount(); ++i) {
        const QPainterPath::Element &e = path.elementAt(i);
        switch (e.type) {
        case QPainterPath::MoveToElement:
            closeIfReturned();
            appendNumber(c, e.x);
            c += ' ';
            appendNumber(c, e.y);
            c += " m\n";
            start = last = QPointF(e.x, e.y);
            inSubpath = 1;
            break;
        case QPainterPath::LineToElement:
            appendNumber(c, e.x);
            c += ' ';
            appendNumber(c, e.y);
            c += " l\n";
            last = QPointF(e.x, e.y);
            ++inSubpath;
            break;
        case QPainterPath::CurveToElement:
            // A curve is a CurveToElement followed by two data elements: first control point,
            // second control point, end point. A curve cut short ends the output.
            if (i + 2 >= path.elementCount())
                return;
            for (int k = 0; k < 3; ++k) {
                const QPainterPath::Element &p = path.elementAt(i + k);
                if (k > 0)
                    c += ' ';
                appendNumber(c, p.x);
                c += ' ';
                appendNumber(c, p.y);
            }
            c += " c\n";
            last = QPointF(path.elementAt(i + 2).x, path.elementAt(i + 2).y);
            ++inSubpath;
            i += 2;
            break;
        case QPainterPath::CurveToDataElement:
            break;
        }
    }
    closeIfReturned();
}

void PdfEngine::paintPath(const QPainterPath &path, bool fill, bool stroke)
{
    if (path.isEmpty() || (!fill && !stroke))
        return;
    ensureClip();
    const bool evenOdd = path.fillRule() == Qt::OddEvenFill;
    // Without a stroke, the device route serves for fills alone.
    const StrokeSpace space = stroke ? strokeSpace() : StrokeSpace{};
    if (space.device) {
        if (fill)
            setFill(colorOf(m_brush));
        if (stroke)
            setStroke(colorOf(m_pen.brush()), space);
        // In device space the path is mapped here and filled and stroked with one operator: B, B*,
        // f, f* or S.
        appendPath(m_transform.isIdentity() ? path : m_transform.map(path));
        if (fill && stroke)
            m_content += evenOdd ? "B*\n" : "B\n";
        else
            m_content += fill ? (evenOdd ? "f*\n" : "f\n") : "S\n";
        return;
    }
    // On the other route the fill is still mapped and written in device space.
    if (fill) {
        setFill(colorOf(m_brush));
        appendPath(m_transform.map(path));
        m_content += evenOdd ? "f*\n" : "f\n";
    }
    // The pen's width and dashes are in the painter's coordinates: stroke
    // there, under its transformation.
    m_content += "q ";
    appendMatrix(m_content, m_transform);
    m_content += " cm\n";
    // The Q below restores colours and widths of the outside, so what was emitted out there is
    // saved and put back after.
    const Emitted outside = m_emitted;
    m_emitted = Emitted();
    setStroke(colorOf(m_pen.brush()), space);
    appendPath(path);
    m_content += "S\nQ\n";
    m_emitted = outside;
}

void PdfEngine::drawPath(const QPainterPath &path)
{
    paintPath(path, hasFill(), hasStroke());
}

void PdfEngine::drawPolygon(const QPointF *points, int count, PolygonDrawMode mode)
{
    // Fewer than two points make no line.
    if (count < 2)
        return;
    QPainterPath path;
    path.setFillRule(mode == OddEvenMode ? Qt::OddEvenFill : Qt::WindingFill);
    path.moveTo(points[0]);
    for (int i = 1; i < count; ++i)
        path.lineTo(points[i]);
    // A polyline is neither closed nor filled.
    if (mode != PolylineMode)
        path.closeSubpath();
    paintPath(path, mode != PolylineMode && hasFill(), hasStroke());
}

void PdfEngine::drawRects(const QRectF *rects, int count)
{
    const bool fill = hasFill();
    const bool stroke = hasStroke();
    if (count <= 0 || (!fill && !stroke))
        return;
    const StrokeSpace space = stroke ? strokeSpace() : StrokeSpace{};
    // Rotated rectangles or strokes in the painter's space go one by one through paintPath().
    if (m_transform.type() > QTransform::TxScale || !space.device) {
        for (int i = 0; i < count; ++i) {
            QPainterPath path;
            path.addRect(rects[i]);
            paintPath(path, fill, stroke);
        }
        return;
    }
    ensureClip();
    // Otherwise fill and stroke are set once and all rectangles share one path and one painting
    // operator.
    if (fill)
        setFill(colorOf(m_brush));
    if (stroke)
        setStroke(colorOf(m_pen.brush()), space);
    for (int i = 0; i < count; ++i) {
        const QRectF r = m_transform.mapRect(rects[i]);
        appendRect(m_content, r);
        m_content += " re\n";
    }
    m_content += fill && stroke ? "B\n" : fill ? "f\n" : "S\n";
}

void PdfEngine::drawLines(const QLineF *lines, int count)
{
    if (count <= 0 || !hasStroke())
        return;
    const StrokeSpace space = strokeSpace();
    // Strokes in the painter's space take all lines as one path through paintPath().
    if (!space.device) {
        QPainterPath path;
        for (int i = 0; i < count; ++i) {
            path.moveTo(lines[i].p1());
            path.lineTo(lines[i].p2());
        }
        paintPath(path, false, true);
        return;
    }
    ensureClip();
    setStroke(colorOf(m_pen.brush()), space);
    // Each line is a separate subpath; a single S strokes them all.
    for (int i = 0; i < count; ++i) {
        const QPointF a = m_transform.map(lines[i].p1());
        const QPointF b = m_transform.map(lines[i].p2());
        appendPoint(m_content, a);
        m_content += " m ";
        appendPoint(m_content, b);
        m_content += " l\n";
    }
    m_content += "S\n";
}

// ---------------------------------------------------------------------------
// Images

void PdfEngine::drawPixmap(const QRectF &target, const QPixmap &pixmap, const QRectF &source)
{
    if (pixmap.isNull())
        return;
    // The source rectangle rounded outward to whole pixels and cut to the pixmap; an empty result
    // draws nothing.
    const QRect from = source.toAlignedRect().intersected(pixmap.rect());
    drawImageObject(target, {pixmap.cacheKey(), from.x(), from.y(), from.width(), from.height()},
                    [&] { return pixmap.copy(from).toImage(); });
}

void PdfEngine::drawImage(const QRectF &target, const QImage &image, const QRectF &source,
                          Qt::ImageConversionFlags)
{
    if (image.isNull())
        return;
    const QRect from = source.toAlignedRect().intersected(image.rect());
    drawImageObject(target, {image.cacheKey(), from.x(), from.y(), from.width(), from.height()},
                    [&] { return from == image.rect() ? image : image.copy(from); });
}

void PdfEngine::drawImageObject(const QRectF &target, const std::array<qint64, 5> &key,
                                const std::function<QImage()> &image)
{
    // key[3] and key[4] are the source width and height.
    if (key[3] <= 0 || key[4] <= 0 || target.isEmpty())
        return;
    ensureClip();
    // The same picture on every page, or on every copy, goes in once.
    auto it = m_imageIndex.find(key);
    if (it == m_imageIndex.end()) {
        const int object = writeImage(image());
        if (object == 0)
            return;
        m_images.push_back(object);
        // Image resources are numbered from 1 in the order images are first drawn.
        it = m_imageIndex.emplace(key, int(m_images.size())).first;
    }
    // The image fills the unit square, its first row at the top.
    const QTransform placed =
        QTransform(target.width(), 0, 0, -target.height(), target.left(), target.bottom()) *
        m_transform;
    m_content += "q ";
    appendMatrix(m_content, placed);
    m_content += " cm /Im";
    appendInt(m_content, it->second);
    m_content += " Do Q\n";
}

int PdfEngine::writeImage(const QImage &image)
{
    const int width = image.width();
    const int height = image.height();
    if (width <= 0 || height <= 0)
        return 0;
    const bool alphaChannel = image.hasAlphaChannel();
    // One 32-bit pixel format for every source, so the loop reads each pixel the same way.
    const QImage argb =
        image.convertToFormat(alphaChannel ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    QByteArray colour(qsizetype(width) * height * 3, Qt::Uninitialized);
    QByteArray alpha;
    if (alphaChannel)
        alpha.resize(qsizetype(width) * height);
    bool grey = true;
    bool translucent = false;
    char *c = colour.data();
    char *a = alpha.data();
    for (int y = 0; y < height; ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(argb.constScanLine(y));
        for (int x = 0; x < width; ++x) {
            const QRgb p = line[x];
            *c++ = char(qRed(p));
            *c++ = char(qGreen(p));
            *c++ = char(qBlue(p));
            grey = grey && qRed(p) == qGreen(p) && qGreen(p) == qBlue(p);
            if (alphaChannel) {
                *a++ = char(qAlpha(p));
                // The alpha bytes become a soft mask only if some pixel is not fully opaque.
                translucent = translucent || qAlpha(p) != 255;
            }
        }
    }
    if (grey) {
        // All-grey images keep one byte per pixel; compacting in place is possible because i never
        // exceeds 3 × i.
        for (qsizetype i = 0, n = qsizetype(width) * height; i < n; ++i)
            colour[i] = colour[i * 3];
        colour.truncate(qsizetype(width) * height);
    }
    QByteArray size("/Type /XObject /Subtype /Image /Width ");
    appendInt(size, width);
    size += " /Height ";
    appendInt(size, height);
    size += " /BitsPerComponent 8";
    int mask = 0;
    if (translucent) {
        // The mask object is numbered and written before the image that names it.
        mask = newObject();
        writeStreamObject(mask, size + " /ColorSpace /DeviceGray", deflate(alpha, contentLevel));
    }
    QByteArray dictionary = size;
    dictionary += grey ? " /ColorSpace /DeviceGray" : " /ColorSpace /DeviceRGB";
    if (mask) {
        dictionary += " /SMask ";
        appendInt(dictionary, mask);
        dictionary += " 0 R";
    }
    // Interpolation follows the painter's smooth pixmap transform hint as it stood when the image
    // was first drawn.
    if (m_smoothImages)
        dictionary += " /Interpolate true";
    const int object = newObject();
    writeStreamObject(object, dictionary, deflate(colour, contentLevel));
    return object;
}

// ---------------------------------------------------------------------------
// Text

FontUse *PdfEngine::fontFor(const QRawFont &font)
{
    // An invalid font goes as outlines.
    if (!font.isValid())
        return nullptr;
    int index = -1;
    // A linear search by font, so that the 'head' table is read once per font rather than once per
    // run; -1 is remembered too.
    const auto known = std::find_if(m_rawFontIndex.begin(), m_rawFontIndex.end(),
                                    [&](const auto &k) { return k.first == font; });
    if (known != m_rawFontIndex.end()) {
        index = known->second;
    } else {
        index = fontIndexFor(font);
        m_rawFontIndex.emplace_back(font, index);
    }
    return index < 0 ? nullptr : &m_fonts[size_t(index)];
}

int PdfEngine::fontIndexFor(const QRawFont &font)
{
    // Characters that no installed font has come in a stand-in font without
    // any tables, whose family name Qt cannot even give (it crashes asking):
    // only real font files are looked at further. Their boxes are drawn.
    const QByteArray head = font.fontTable("head");
    // Under 54 bytes 'head' lacks even the fields loadFace() reads.
    if (head.size() < 54)
        return -1;
    // What the painter asked for: the same file may serve a synthetic bold or
    // slanted variant as well, which is a font of its own here.
    QString key = font.familyName();
    key += QChar(0x1f);
    key += font.styleName();
    key += QChar(0x1f);
    key += QString::number(font.weight());
    key += QChar(0x1f);
    key += QString::number(int(font.style()));
    if (const auto it = m_fontIndex.constFind(key); it != m_fontIndex.constEnd())
        return *it;

    int index = -1;
    {
        // Revision, checksum adjustment and dates: differ between any two files.
        QByteArray faceKey = font.familyName().toUtf8();
        faceKey += '\0';
        faceKey += head.mid(4, 32);
        if (std::shared_ptr<const Face> face = FontCache::instance().face(faceKey, font)) {
            FontUse use;
            use.faceKey = std::move(faceKey);
            use.used.assign(size_t(face->numGlyphs), false);
            // Glyph 0 is always part of the subset, drawn or not.
            use.used[0] = true;
            // Resources are named F1, F2, ... in the order fonts are first used.
            use.resource = "F" + QByteArray::number(m_fonts.size() + 1);
            // FreeType makes these up when the file lacks the style; the
            // viewer must do the same.
            use.syntheticBold =
                font.weight() >= QFont::Bold && !face->designBold && !face->fixedPitch;
            use.syntheticItalic = font.style() != QFont::StyleNormal && !face->designItalic;
            use.face = std::move(face);
            m_fonts.push_back(std::move(use));
            index = int(m_fonts.size()) - 1;
        }
    }
    m_fontIndex.insert(key, index);
    return index;
}

// Text extraction needs each glyph's character. The layout set the text
// without ligatures, so looking up the characters it was made of in the font
// finds every glyph it can contain.
void PdfEngine::learnCharacters(FontUse &use, const QRawFont &font, const QString &text)
{
    const QChar *chars = text.constData();
    // Surrogate pairs are joined into one character; a lone surrogate is looked up as it stands.
    for (qsizetype i = 0, n = text.size(); i < n;) {
        int length = 1;
        char32_t code = chars[i].unicode();
        if (chars[i].isHighSurrogate() && i + 1 < n && chars[i + 1].isLowSurrogate()) {
            code = QChar::surrogateToUcs4(chars[i], chars[i + 1]);
            length = 2;
        }
        const QChar *at = chars + i;
        i += length;
        // Control characters, and characters already looked up in this font, are skipped.
        if (code < 0x20 || use.seen.contains(code))
            continue;
        use.seen.insert(code);
        quint32 glyphs[2] = {0, 0};
        int count = 2;
        // Where several characters share a glyph (space and no-break space),
        // extraction should give the plain space.
        if (font.glyphIndexesForChars(at, length, glyphs, &count) && count == 1 && glyphs[0] != 0 &&
            int(glyphs[0]) < use.face->numGlyphs &&
            (code == u' ' || !use.unicodeOf.contains(glyphs[0])))
            use.unicodeOf.insert(glyphs[0], code);
    }
}

bool PdfEngine::writeGlyphRun(const QPointF &origin, const QGlyphRun &run, const QString &text,
                              const QTransform &t, const QColor &color)
{
    const QRawFont font = run.rawFont();
    FontUse *use = fontFor(font);
    // False only for a font that cannot be embedded, so that the caller can draw outlines instead.
    if (!use)
        return false;
    const QList<quint32> glyphs = run.glyphIndexes();
    const QList<QPointF> positions = run.positions();
    const qsizetype count = std::min(glyphs.size(), positions.size());
    const double size = font.pixelSize();
    // An empty run or a degenerate pixel size writes nothing and counts as done.
    if (count == 0 || !(size >= 1e-3) || !std::isfinite(size))
        return true;
    learnCharacters(*use, font, text);
    ensureClip();
    setFill(color);
    const Face &face = *use->face;
    QByteArray &c = m_content;
    if (use->syntheticBold) {
        // FreeType thickens by a 24th of the em.
        const double em = size * std::sqrt(std::abs(t.determinant()));
        setStrokeStyle(color, em / 24, 0, 1, "[] 0 d\n");
    }
    c += "BT\n/";
    c += use->resource;
    c += ' ';
    appendNumber(c, size, 3);
    c += " Tf\n";
    if (use->syntheticBold)
        c += "2 Tr\n";
    // Glyph space has y up, the painter y down. FreeType's made-up italic
    // slants by this much.
    const double slant = use->syntheticItalic ? 0.2126 : 0;
    // The text matrix is t's linear part with y negated, to undo the page matrix's flip for the
    // y-up glyph space; under the identity it is [1 0 0 -1], and the slant adds 0.2126 × m11 to c.
    const QTransform textMatrix(t.m11(), t.m12(), slant * t.m11() - t.m21(),
                                slant * t.m12() - t.m22(), 0, 0);
    bool inArray = false;
    bool inHex = false;
    double pen = 0;
    double baseline = 0;
    for (qsizetype i = 0; i < count; ++i) {
        quint32 glyph = glyphs[i];
        if (int(glyph) >= face.numGlyphs)
            glyph = 0;
        const QPointF p = origin + positions[i];
        // A new Tm starts at the first glyph and at every change of baseline beyond a
        // ten-thousandth of the size; glyph positions in between come from advances and
        // adjustments.
        if (!inArray || std::abs(p.y() - baseline) > size * 1e-4) {
            if (inHex)
                c += '>';
            if (inArray)
                c += "] TJ\n";
            const QPointF at = t.map(p);
            appendMatrix(c, QTransform(textMatrix.m11(), textMatrix.m12(), textMatrix.m21(),
                                       textMatrix.m22(), at.x(), at.y()));
            c += " Tm\n[";
            inArray = true;
            inHex = false;
            pen = p.x();
            baseline = p.y();
        }
        // Each glyph exactly where the layout put it: the difference to where
        // the font's own advance would leave it, in thousandths of the size.
        // Within a thousandth of the size it stays where the advance left it:
        // layouts round positions, and nobody sees that much.
        const double adjust = std::round((pen - p.x()) / size * 10000) / 10;
        if (std::abs(adjust) >= 1) {
            if (inHex)
                c += '>';
            inHex = false;
            c += ' ';
            appendNumber(c, adjust, 1);
            c += ' ';
            pen -= adjust / 1000 * size;
        }
        if (!inHex) {
            c += '<';
            inHex = true;
        }
        appendHex16(c, quint16(glyph));
        // Marks the glyph for the subset and the font as drawn, so writeFonts() writes it.
        use->used[glyph] = true;
        use->drawn = true;
        // The pen advances by the /W width, exactly as a viewer moves after the glyph.
        pen += face.width(glyph) / 1000.0 * size;
    }
    if (inHex)
        c += '>';
    c += "] TJ\n";
    if (use->syntheticBold)
        c += "0 Tr\n";
    c += "ET\n";
    if (run.underline() || run.overline() || run.strikeOut())
        writeDecorations(run, origin, *use, t);
    return true;
}

// Lines as QPainter draws them with a glyph run: across the advances, at the
// font's positions, as thick as the font says.
void PdfEngine::writeDecorations(const QGlyphRun &run, const QPointF &origin, const FontUse &use,
                                 const QTransform &t)
{
    const QRawFont font = run.rawFont();
    const QList<quint32> glyphs = run.glyphIndexes();
    const QList<QPointF> positions = run.positions();
    const double size = font.pixelSize();
    double left = 0, right = 0, baseline = 0;
    // The lines run from the leftmost glyph origin to the rightmost advance end, at the lowest
    // baseline (largest y, y pointing down).
    for (qsizetype i = 0; i < std::min(glyphs.size(), positions.size()); ++i) {
        const QPointF p = origin + positions[i];
        const double end = p.x() + use.face->width(glyphs[i]) / 1000.0 * size;
        left = i == 0 ? p.x() : std::min(left, p.x());
        right = i == 0 ? end : std::max(right, end);
        baseline = i == 0 ? p.y() : std::max(baseline, p.y());
    }
    // At least a thousandth of a pixel thick, so that the line never vanishes.
    const double thickness = std::max(font.lineThickness(), 1e-3);
    QPainterPath lines;
    const auto line = [&](double centre) {
        lines.addRect(QRectF(left, centre - thickness / 2, right - left, thickness));
    };
    if (run.underline())
        line(baseline + font.underlinePosition());
    if (run.strikeOut())
        line(baseline - font.ascent() / 3);
    if (run.overline())
        line(baseline - font.ascent());
    // Filled with the fill colour writeGlyphRun() set for the text.
    appendPath(t.map(lines));
    m_content += "f\n";
}

// QPainter::drawText() from user code: laid out again without shaping, so
// that every glyph maps back to its character, and written as text.
bool PdfEngine::writeTextItem(const QPointF &p, const QTextItem &item, const QString &text)
{
    QFont font = item.font();
    // Without shaping each glyph stands for its own characters, which learnCharacters() relies on.
    font.setStyleStrategy(QFont::StyleStrategy(font.styleStrategy() | QFont::PreferNoShaping));
    // QPainter draws the item's lines itself.
    font.setUnderline(false);
    font.setOverline(false);
    font.setStrikeOut(false);
    QTextLayout layout(text, font, paintDevice());
    QTextOption option;
    option.setWrapMode(QTextOption::NoWrap);
    option.setTextDirection(item.renderFlags() & QTextItem::RightToLeft ? Qt::RightToLeft
                                                                        : Qt::LeftToRight);
    layout.setTextOption(option);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    if (line.isValid()) {
        // A line as wide as any text, so that the layout never breaks it.
        line.setLineWidth(1e9);
        // Puts the baseline at y 0, so that positions are relative to the item's baseline origin
        // p.
        line.setPosition(QPointF(0, -line.ascent()));
    }
    layout.endLayout();
    const QList<QGlyphRun> runs = layout.glyphRuns();
    // All fonts are checked before anything is written: the item goes either wholly as text or
    // wholly as outlines, never half of each.
    for (const QGlyphRun &run : runs)
        if (!fontFor(run.rawFont()))
            return false;
    // QPainter draws text with the pen, so its brush gives the colour.
    const QColor color = colorOf(m_pen.brush());
    for (const QGlyphRun &run : runs)
        writeGlyphRun(p, run, text, m_transform, color);
    return true;
}

void PdfEngine::drawTextItem(const QPointF &p, const QTextItem &item)
{
    // Glyph runs that QPainter::drawGlyphRun() hands over have no text: they
    // go as outlines, as does text in fonts that cannot be embedded.
    const QString text = item.text();
    // QPainter draws text with the pen; without one nothing is drawn.
    if (m_pen.style() == Qt::NoPen)
        return;
    if (text.isEmpty() || !writeTextItem(p, item, text))
        QPaintEngine::drawTextItem(p, item);
}

// ---------------------------------------------------------------------------
// The end of the document

void PdfEngine::writeFonts()
{
    FontCache &cache = FontCache::instance();
    for (FontUse &use : m_fonts) {
        if (!use.drawn)
            continue;
        std::vector<quint32> glyphs;
        std::vector<char32_t> unicodes;
        // Glyphs in ascending id order, each with its character or 0 when none is known.
        for (size_t g = 0; g < use.used.size(); ++g) {
            if (!use.used[g])
                continue;
            glyphs.push_back(quint32(g));
            unicodes.push_back(use.unicodeOf.value(quint32(g), 0));
        }
        // Face key, then the raw glyph and character arrays: the same glyphs with the same
        // characters share one subset across documents.
        QByteArray key = use.faceKey;
        key += '\0';
        key.append(reinterpret_cast<const char *>(glyphs.data()),
                   qsizetype(glyphs.size() * sizeof(quint32)));
        key.append(reinterpret_cast<const char *>(unicodes.data()),
                   qsizetype(unicodes.size() * sizeof(char32_t)));
        std::shared_ptr<const Subset> subset = cache.subset(key);
        if (!subset) {
            subset = buildSubset(*use.face, use.faceKey, glyphs, unicodes);
            cache.insertSubset(key, subset);
        }
        const Face &face = *use.face;
        // Five objects per font, numbered together: Type0 font, CID font, descriptor, font file
        // and ToUnicode CMap.
        const int type0 = newObject();
        const int cidFont = newObject();
        const int descriptor = newObject();
        const int fontFile = newObject();
        const int toUnicode = newObject();
        use.object = type0;

        startObject(type0);
        m_out += "<< /Type /Font /Subtype /Type0 /BaseFont /";
        m_out += subset->baseFont;
        // With Identity-H and the identity CIDToGIDMap below, the two-byte codes writeGlyphRun()
        // writes are glyph ids directly.
        m_out += " /Encoding /Identity-H /DescendantFonts [";
        appendInt(m_out, cidFont);
        m_out += " 0 R] /ToUnicode ";
        appendInt(m_out, toUnicode);
        m_out += " 0 R >>\nendobj\n";

        startObject(cidFont);
        m_out += "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /";
        m_out += subset->baseFont;
        m_out += " /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >>"
                 " /FontDescriptor ";
        appendInt(m_out, descriptor);
        // /DW 1000 stands for any glyph that /W does not list.
        m_out += " 0 R /CIDToGIDMap /Identity /DW 1000 /W ";
        m_out += subset->widths;
        m_out += " >>\nendobj\n";

        startObject(descriptor);
        m_out += "<< /Type /FontDescriptor /FontName /";
        m_out += subset->baseFont;
        m_out += " /Flags ";
        appendInt(m_out, face.flags);
        m_out += " /FontBBox [";
        for (size_t i = 0; i < face.bbox.size(); ++i) {
            if (i > 0)
                m_out += ' ';
            appendInt(m_out, face.bbox[i]);
        }
        m_out += "] /ItalicAngle ";
        appendNumber(m_out, face.italicAngle, 2);
        m_out += " /Ascent ";
        appendInt(m_out, face.ascent);
        m_out += " /Descent ";
        appendInt(m_out, face.descent);
        m_out += " /CapHeight ";
        appendInt(m_out, face.capHeight);
        m_out += " /StemV ";
        appendInt(m_out, face.stemV);
        m_out += " /FontFile2 ";
        appendInt(m_out, fontFile);
        m_out += " 0 R >>\nendobj\n";

        QByteArray length1("/Length1 ");
        appendInt(length1, subset->fontFileLength);
        writeStreamObject(fontFile, length1, subset->fontFile);
        writeStreamObject(toUnicode, QByteArray(), subset->toUnicode);
    }
}

bool PdfEngine::finish()
{
    // A second call writes nothing more and repeats the first result.
    if (m_finished)
        return !m_failed;
    m_finished = true;
    // Without a finished page there is no document: even the buffered header is dropped, and that
    // counts as success.
    if (m_pages.empty()) {
        m_out.clear();
        return true;
    }
    // Fonts first, so that their object numbers are known when the resources name them.
    writeFonts();

    startObject(resourcesObject);
    m_out += "<< /ProcSet [/PDF /Text /ImageB /ImageC]";
    // Only fonts that drew glyphs are listed, matching the fonts writeFonts() wrote.
    if (std::any_of(m_fonts.begin(), m_fonts.end(), [](const FontUse &f) { return f.drawn; })) {
        m_out += " /Font <<";
        for (const FontUse &use : m_fonts) {
            if (!use.drawn)
                continue;
            m_out += " /";
            m_out += use.resource;
            m_out += ' ';
            appendInt(m_out, use.object);
            m_out += " 0 R";
        }
        m_out += " >>";
    }
    if (!m_images.empty()) {
        m_out += " /XObject <<";
        for (size_t i = 0; i < m_images.size(); ++i) {
            m_out += " /Im";
            appendInt(m_out, qint64(i) + 1);
            m_out += ' ';
            appendInt(m_out, m_images[i]);
            m_out += " 0 R";
        }
        m_out += " >>";
    }
    m_out += " >>\nendobj\n";

    startObject(pagesObject);
    m_out += "<< /Type /Pages /Kids [";
    for (size_t i = 0; i < m_pages.size(); ++i) {
        if (i > 0)
            m_out += ' ';
        appendInt(m_out, m_pages[i]);
        m_out += " 0 R";
    }
    m_out += "] /Count ";
    appendInt(m_out, qint64(m_pages.size()));
    m_out += " >>\nendobj\n";

    startObject(catalogObject);
    m_out += "<< /Type /Catalog /Pages ";
    appendInt(m_out, pagesObject);
    m_out += " 0 R >>\nendobj\n";

    startObject(infoObject);
    m_out += "<<";
    if (!m_title.isEmpty()) {
        m_out += " /Title ";
        m_out += textString(m_title);
    }
    if (!m_creator.isEmpty()) {
        m_out += " /Creator ";
        m_out += textString(m_creator);
    }
    // Whoever asked for the document, this writer made it: a reader's
    // complaint about a PDF names the release that wrote it.
    m_out += " /Producer ";
    m_out += textString(QStringLiteral("Orvan " ORVAN_VERSION));
    // CreationDate as D:YYYYMMDDHHmmSS followed by the UTC offset: 120 minutes give "+02'00'".
    const QDateTime now = QDateTime::currentDateTime();
    const int offset = now.offsetFromUtc() / 60;
    m_out += " /CreationDate (D:";
    m_out += now.toString(QStringLiteral("yyyyMMddHHmmss")).toLatin1();
    m_out += offset < 0 ? '-' : '+';
    m_out += QByteArray::number(std::abs(offset) / 60).rightJustified(2, '0');
    m_out += '\'';
    m_out += QByteArray::number(std::abs(offset) % 60).rightJustified(2, '0');
    m_out += "')";
    m_out += " >>\nendobj\n";

    // The cross-reference table starts here; startxref states this position.
    const qint64 xref = position();
    m_out += "xref\n0 ";
    appendInt(m_out, qint64(m_offsets.size()) + 1);
    // Entry 0, the head of the free list, which every table starts with.
    m_out += "\n0000000000 65535 f \n";
    for (const qint64 at : m_offsets) {
        Q_ASSERT(at >= 0);
        // Each entry is exactly 20 bytes: a 10-digit offset, generation 00000, n, and a space
        // before the newline.
        m_out += QByteArray::number(std::max<qint64>(at, 0)).rightJustified(10, '0');
        m_out += " 00000 n \n";
    }
    m_out += "trailer\n<< /Size ";
    appendInt(m_out, qint64(m_offsets.size()) + 1);
    m_out += " /Root ";
    appendInt(m_out, catalogObject);
    m_out += " 0 R /Info ";
    appendInt(m_out, infoObject);
    m_out += " 0 R >>\nstartxref\n";
    appendInt(m_out, xref);
    m_out += "\n%%EOF\n";
    flush();
    return !m_failed;
}

// ---------------------------------------------------------------------------

PdfWriter::PdfWriter(QIODevice *device, double dpi)
    : m_engine(std::make_unique<PdfEngine>(device, dpi > 0 ? dpi : 1200))
{}

PdfWriter::~PdfWriter() = default;

void PdfWriter::setTitle(const QString &title)
{
    m_engine->m_title = title;
}

void PdfWriter::setCreator(const QString &creator)
{
    m_engine->m_creator = creator;
}

// Read by begin() and end() for each page and by metric(), so it must be set before a page starts.
void PdfWriter::setPageSize(QSizeF millimetres)
{
    m_engine->m_pageMm = millimetres;
}

QSizeF PdfWriter::pageSize() const
{
    return m_engine->m_pageMm;
}

// The resolution given at construction, or 1200 dpi when that was not positive.
double PdfWriter::resolution() const
{
    return m_engine->dpi();
}

// Pages whose end() has run; a page being painted is not counted.
int PdfWriter::pageCount() const
{
    return int(m_engine->m_pages.size());
}

// Must follow the last page; only then are fonts, resources, page tree and cross-reference table
// written.
bool PdfWriter::finish()
{
    return m_engine->finish();
}

QString PdfWriter::errorString() const
{
    return m_engine->m_error;
}

QPaintEngine *PdfWriter::paintEngine() const
{
    return m_engine.get();
}

int PdfWriter::metric(PaintDeviceMetric metric) const
{
    const double dpi = m_engine->dpi();
    const QSizeF mm = m_engine->m_pageMm;
    switch (metric) {
    case PdmWidth:
        // Device pixels, at least one: A4 at 1200 dpi is 9921 × 14031.
        return std::max(1, int(std::lround(mm.width() / 25.4 * dpi)));
    case PdmHeight:
        return std::max(1, int(std::lround(mm.height() / 25.4 * dpi)));
    case PdmWidthMM:
        return int(std::lround(mm.width()));
    case PdmHeightMM:
        return int(std::lround(mm.height()));
    case PdmNumColors:
        return INT_MAX;
    case PdmDepth:
        return 32;
    case PdmDpiX:
    case PdmDpiY:
    case PdmPhysicalDpiX:
    case PdmPhysicalDpiY:
        return int(std::lround(dpi));
    case PdmDevicePixelRatio:
        return 1;
    case PdmDevicePixelRatioScaled:
        return int(devicePixelRatioFScale());
    }
    return 0;
}

bool PdfWriter::drawGlyphRun(QPainter &painter, const QPointF &origin, const QGlyphRun &run,
                             const QString &text)
{
    // Works only while the painter paints through a PdfEngine; false tells the caller to draw the
    // run some other way.
    auto *engine = dynamic_cast<PdfEngine *>(painter.paintEngine());
    if (!engine || !painter.isActive())
        return false;
    // QPainter hands changed state to its engine only before it draws; this
    // does not draw through it, so bring the engine up to date first (the
    // clip most of all).
    engine->syncState();
    // deviceTransform() maps the painter's coordinates to device pixels, the space the page matrix
    // expects; text gives the characters for text extraction.
    return engine->writeGlyphRun(origin, run, text, painter.deviceTransform(),
                                 colorOf(painter.pen().brush()));
}

} // namespace orvan
