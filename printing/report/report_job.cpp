/*
 * Turns a layout file and the values a caller defines into printed pages. printStart reads the
 * layout and its printer settings, works out the page geometry, compiles the bands and the table
 * into parsed CBand/CTable forms, and opens a ReportOutput. print, printFields and printFieldsEnd
 * then set bands and rows as Blocks of Ops for the current values and place them on Pages. A
 * cursor and a reserved footer height decide where pages break. printEnd closes the last page and
 * paints every page through the output, evaluating texts that name the page count again once it is
 * known. The calls go in order: definitions, printStart, print and printFields per record,
 * printFieldsEnd, printEnd.
 */
#include "report_job.h"
#include "typesetting.h"

#include "barcode.h"
#include "output.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QGlyphRun>
#include <QHash>
#include <QImage>
#include <QImageReader>
#include <QInputDialog>
#include <QLoggingCategory>
#include <QPainter>
#include <QRawFont>
#include <QSet>
#include <QTextLayout>

#include <algorithm>
#include <cmath>
#include <limits>

// Every warning and failure is logged under this category as well as being kept in warnings or the
// error text.
Q_LOGGING_CATEGORY(lcOrvanReport, "orvan.report")

namespace orvan {

namespace {

// The content height of a roll without a cut length: available() never runs out there, so no page
// break ever happens on such a roll.
constexpr double unlimited = std::numeric_limits<double>::infinity();
// Fonts are sized in hundredths of a millimetre: QFont pixel sizes are whole
// numbers, and a point size would depend on the device's resolution. Text is
// measured and drawn in this unit, so PDF and PNG wrap at the same words.
constexpr double textUnitsPerMm = 100;

// A value as the caller defined it: the parsed value that expressions see, the declared type, and
// the raw text, which a user-drawn picture receives unchanged as its contents.
struct Defined
{
    Value value;
    quint32 type = ReportType::Text;
    QString text;
};
using Definitions = QHash<QString, Defined>;

// Parses the caller's text once, at definition time, by the declared type; anything that is not
// Boolean, Number or Date stays text.
Value valueOf(const QString &text, quint32 type, const ExpressionLocale &locale)
{
    switch (type) {
    case ReportType::Boolean: {
        const QString t = text.trimmed();
        if (t.compare(u"true", Qt::CaseInsensitive) == 0)
            return Value::boolean(true);
        bool ok = false;
        // Only a whole number counts: "2" gives true, while "0", "1.0" and "yes" all give false,
        // because toLongLong fails on them or yields 0.
        const long long n = t.toLongLong(&ok);
        return Value::boolean(ok && n != 0);
    }
    case ReportType::Number:
    case ReportType::Date: {
        QString t = text.trimmed();
        // An empty number or date becomes a default Value rather than a zero.
        if (t.isEmpty())
            return Value();
        if (locale.decimalSeparator != u'.')
            t.replace(locale.decimalSeparator, u'.');
        bool ok = false;
        const double n = t.toDouble(&ok);
        if (ok)
            return type == ReportType::Date ? Value::date(n) : Value::number(n);
        if (type == ReportType::Date) {
            // Formats are tried in order, and the first one that gives a valid QDateTime wins: the
            // locale's date with its time, the locale's date alone, then ISO date with time, then
            // ISO date.
            for (const QString &format :
                 {QString(locale.dateFormat + u' ' + locale.timeFormat), locale.dateFormat,
                  QStringLiteral("yyyy-MM-ddTHH:mm:ss"), QStringLiteral("yyyy-MM-dd")}) {
                const QDateTime dt = QDateTime::fromString(text.trimmed(), format);
                if (dt.isValid())
                    return Value::fromDateTime(dt);
            }
        }
        return Value::text(text); // printed as given rather than lost
    }
    default:
        return Value::text(text);
    }
}

// Resolves names for expressions from two sets of definitions, and gives them the page number and
// page count. It holds references, so a Scope must not outlive the Definitions it was built from.
class Scope final : public ExpressionScope
{
public:
    // Lists print fields per record; labels and cards print the variables of
    // each label, and the fields defined once before the start must not hide
    // them.
    Scope(const Definitions &variables, const Definitions &fields, int page, int pageCount,
          bool variablesFirst = false)
        : m_first(variablesFirst ? variables : fields),
          m_second(variablesFirst ? fields : variables), m_page(page), m_pageCount(pageCount)
    {}

    // The first set wins: a name defined both as a field and as a variable yields the field's
    // value in a list, and the variable's value on a label or card.
    std::optional<Value> lookup(QStringView name) const override
    {
        const QString key = name.toString();
        auto f = m_first.constFind(key);
        if (f != m_first.cend())
            return f->value;
        auto v = m_second.constFind(key);
        if (v != m_second.cend())
            return v->value;
        return std::nullopt;
    }
    // While blocks are being set, the page count passed in is 0; only paintText builds a Scope
    // with the real count.
    int currentPage() const override { return m_page; }
    int pageCount() const override { return m_pageCount; }

private:
    // References rather than copies, which is why Deferred keeps its own copies of both sets for
    // painting later.
    const Definitions &m_first;
    const Definitions &m_second;
    int m_page;
    int m_pageCount;
};

// Converts a point size to whole text units. For example 10 pt is 10 × 25.4 / 72 = 3.528 mm, and
// at 100 units per mm that rounds to a pixel size of 353. The size is never below 1.
QFont makeFont(const LayoutFont &f)
{
    QFont font(f.family);
    font.setPixelSize(std::max(1, int(std::lround(f.size * 25.4 / 72.0 * textUnitsPerMm))));
    font.setBold(f.bold);
    font.setItalic(f.italic);
    font.setUnderline(f.underline);
    // Unhinted outlines keep the widths independent of the device, which is what lets PDF and PNG
    // wrap identically.
    font.setHintingPreference(QFont::PreferNoHinting);
    // No ligatures: "ff" must stay two letters, or a PDF's text reads
    // "Kartoﬀelsalat" when it is searched or copied. Latin script needs no
    // shaping, so this also drops kerning, which no receipt misses; scripts
    // that cannot do without shaping keep it.
    font.setStyleStrategy(QFont::PreferNoShaping);
    return font;
}

// Left, and any value not listed, maps to AlignLeft.
Qt::Alignment qtAlign(HAlign a)
{
    switch (a) {
    case HAlign::Center:
        return Qt::AlignHCenter;
    case HAlign::Right:
        return Qt::AlignRight;
    case HAlign::Justify:
        return Qt::AlignJustify;
    case HAlign::Left:
        break;
    }
    return Qt::AlignLeft;
}

// How a text object or cell is set, fixed when the layout is read.
struct TextSetting
{
    // The font, already sized in text units by makeFont.
    QFont font;
    QTextOption option;
    VAlign valign = VAlign::Top;
    // The vertical alignment is left out of the key: it does not change how lines break, and
    // textOp applies it afterwards through textTop.
    QString key; // font and option, for the cache of set texts
};

// The style's font overrides are applied to the layout's base font. The style's alignment wins
// over the fallback, which is a column's alignment for table cells and Left for objects. Wrapping
// texts may break anywhere when a word is longer than the line; setTextUncached then tries
// hyphenation and smaller sizes.
TextSetting makeTextSetting(const LayoutFont &base, const TextStyle &style, HAlign fallback)
{
    TextSetting s;
    s.font = makeFont(style.font.applyTo(base));
    s.option.setAlignment(qtAlign(style.align.value_or(fallback)));
    s.option.setWrapMode(style.wrap ? QTextOption::WrapAtWordBoundaryOrAnywhere
                                    : QTextOption::NoWrap);
    // Design metrics lay the text out with the font's own, unhinted advances.
    s.option.setUseDesignMetrics(true);
    s.valign = style.valign;
    s.key = s.font.key() + u'|' + QString::number(int(s.option.alignment())) + u'|' +
            QString::number(int(s.option.wrapMode()));
    return s;
}

// Every job of a layout sets up the same few fonts; a QFont and its key are
// not free, so the settings made last are kept per thread.
TextSetting textSetting(const LayoutFont &base, const TextStyle &style, HAlign fallback)
{
    // One remembered setting together with everything it was made from; lookups compare all three
    // by value.
    struct Kept
    {
        LayoutFont base;
        TextStyle style;
        HAlign fallback;
        TextSetting setting;
    };
    // A linear search over at most 64 entries, which is enough for the handful of styles a layout
    // uses.
    constexpr size_t keptSettings = 64;
    thread_local std::vector<Kept> kept;
    for (const Kept &k : kept)
        if (k.fallback == fallback && k.style == style && k.base == base)
            return k.setting;
    // When the list is full it is emptied completely rather than dropping the oldest entry, and
    // the next lookups fill it again.
    if (kept.size() >= keptSettings)
        kept.clear();
    kept.push_back(Kept{base, style, fallback, makeTextSetting(base, style, fallback)});
    // Returns a copy, so callers may change their setting (setBand does for the unwrapped
    // measurement) without touching the cached one.
    return kept.back().setting;
}

// A set text: its lines in text units, and where they break (for splitting a
// block between lines instead of through them).
struct SetText
{
    // Shared by the cache and every Op that shows this text; it is never laid out again after
    // setTextUncached finishes.
    std::shared_ptr<QTextLayout> layout;
    double height = 0;               // mm
    // The bottom of each line from the text's top, used by safeCut to split a block between lines.
    std::vector<double> lineBottoms; // mm
};

// Whether a line of a set text ends inside a word that holds a digit: an
// amount or a number cut in two reads as two numbers, so it must never happen.
// A no-break space joins what it stands between into one word, so that
// "1.234,56\u00a0€" shrinks as a whole rather than losing its currency to
// the next line.
bool breaksInsideNumber(const QTextLayout &layout, const QString &t)
{
    // Whitespace that separates words. A no-break space and a narrow no-break space (U+202F) do
    // not count, so they keep a number and its unit together as one word.
    const auto gap = [](QChar c) { return c.isSpace() && c != QChar::Nbsp && c != QChar(0x202F); };
    // The last line is skipped: it ends the text and breaks nothing.
    for (int i = 0; i + 1 < layout.lineCount(); ++i) {
        const QTextLine line = layout.lineAt(i);
        // The index just after the last character of line i, which is where line i+1 starts.
        const int end = line.textStart() + line.textLength();
        // A break at a separating space, or at either end of the text, cuts through no word.
        if (end <= 0 || end >= t.size() || gap(t[end - 1]) || gap(t[end]))
            continue;
        // Walks back to the start of the word that the break falls in, then scans forward to its
        // end. For example "Summe 12345" broken after "123" finds the word "12345", which holds a
        // digit, and the result is true.
        int from = end;
        while (from > 0 && !gap(t[from - 1]))
            --from;
        for (int k = from; k < t.size() && !gap(t[k]); ++k)
            if (t[k].isDigit())
                return true;
    }
    return false;
}

// Whether a line of a set text ends between two letters: a word too long
// for its line, cut where the room ended.
bool breaksInsideWord(const QTextLayout &layout, const QString &t)
{
    for (int i = 0; i + 1 < layout.lineCount(); ++i) {
        const QTextLine line = layout.lineAt(i);
        const int end = line.textStart() + line.textLength();
        // A letter on both sides of the break means the line was cut inside a word instead of at a
        // space.
        if (end > 0 && end < t.size() && t[end - 1].isLetter() && t[end].isLetter())
            return true;
    }
    return false;
}

// Lays text out in text units across the given width and returns the lines with their height in
// mm. It tries, in turn, the text as given, the text with soft hyphens when a word was cut, and
// then smaller sizes when a number was cut.
SetText setTextUncached(const QString &text, const TextSetting &setting, double widthMm)
{
    QString t = text;
    // A newline becomes a line separator so that QTextLayout breaks the line within its single
    // paragraph; carriage returns from CRLF text are dropped.
    t.replace(u'\n', QChar::LineSeparator);
    t.remove(u'\r');
    // For example a 40 mm column gives a line width of 4000 units.
    const double width = widthMm * textUnitsPerMm;
    // The lambda captures t by reference, so reassigning t before calling it lays out the new
    // text.
    const auto layOut = [&](const QFont &font) {
        SetText out;
        out.layout = std::make_shared<QTextLayout>(t, font);
        out.layout->setTextOption(setting.option);
        out.layout->setCacheEnabled(true);
        double y = 0;
        out.layout->beginLayout();
        for (;;) {
            QTextLine line = out.layout->createLine();
            if (!line.isValid())
                break;
            // Each line takes the full width and starts where the previous one ended; lineBottoms
            // receives the running bottom in mm after each line.
            line.setLineWidth(width);
            line.setPosition(QPointF(0, y));
            y += line.height();
            out.lineBottoms.push_back(y / textUnitsPerMm);
        }
        out.layout->endLayout();
        if (t.isEmpty())
            y = QFontMetricsF(font).height(); // an empty cell still takes a line
        out.height = y / textUnitsPerMm;
        return out;
    };
    // Only wrapping texts pass through WithUnitsBound; a text set on one line is laid out exactly
    // as given.
    if (setting.option.wrapMode() != QTextOption::NoWrap)
        t = WithUnitsBound(t);
    SetText out = layOut(setting.font);
    // A text on one line cannot break inside anything, so it needs neither hyphenation nor
    // shrinking.
    if (setting.option.wrapMode() == QTextOption::NoWrap)
        return out;
    // A word longer than its line breaks where the language allows it, with
    // a hyphen; texts that wrap between words are set as they were.
    if (breaksInsideWord(*out.layout, t)) {
        const QString hyphenated = WithSoftHyphens(t);
        // The text is laid out again only when WithSoftHyphens actually changed it; otherwise the
        // first layout stands.
        if (hyphenated != t) {
            t = hyphenated;
            out = layOut(setting.font);
        }
    }
    if (!breaksInsideNumber(*out.layout, t))
        return out;
    // A column too narrow for its amount: the text gets smaller until every
    // number fits on its line, down to half its size. Below that it would be
    // unreadable anyway, and the layout has to make the column wider.
    QFont font = setting.font;
    const int size = font.pixelSize();
    // Each step takes another fortieth off the size: step 1 gives 39/40 of the size and step 20
    // gives 20/40, which is half. A size of 353 becomes 344 at step 1 and 176 at step 20.
    for (int step = 1; step <= 20; ++step) {
        font.setPixelSize(std::max(1, size * (40 - step) / 40));
        SetText smaller = layOut(font);
        if (!breaksInsideNumber(*smaller.layout, t))
            return smaller;
    }
    // When even half the size still cuts a number, the full-size layout is returned, not the
    // smallest one.
    return out;
}

// A raw font at another size is a new font engine with an empty glyph cache:
// scaling every run afresh made the raster engine render each glyph of each
// run again through FreeType. The scaled fonts are kept per thread.
QRawFont deviceFont(const QRawFont &font, double scale)
{
    struct Scaled
    {
        QRawFont font;
        double pixelSize;
        QRawFont scaled;
    };
    constexpr size_t keptFonts = 64;
    thread_local std::vector<Scaled> kept;
    // For example 353 units at 300 dpi: s = 300 / 25.4 = 11.81 px per mm, scale = 0.1181, so the
    // glyphs are rendered at about 41.7 device pixels.
    const double pixelSize = font.pixelSize() * scale;
    for (const Scaled &k : kept)
        if (k.pixelSize == pixelSize && k.font == font)
            return k.scaled;
    if (kept.size() >= keptFonts)
        kept.clear();
    QRawFont scaled = font;
    scaled.setPixelSize(pixelSize);
    kept.push_back(Scaled{font, pixelSize, scaled});
    return scaled;
}

// The per-thread caches of what jobs of the same layouts make again and
// again. Bounded crudely: when full, all goes, and the next jobs fill it.
template <typename T>
void keepBounded(QHash<QString, T> &kept, const QString &key, const T &value, qsizetype limit)
{
    // Once the limit is reached, every entry goes, not just the oldest.
    if (kept.size() >= limit)
        kept.clear();
    kept.insert(key, value);
}

// Receipts repeat most of their texts (quantities, prices, the same articles)
// job after job, and a set text is never changed once it is laid out: the
// texts set last are kept per thread and shared by the jobs that show them.
SetText setText(const QString &text, const TextSetting &setting, double widthMm)
{
    thread_local QHash<QString, SetText> kept;
    // The width is written with 17 significant digits, so two widths that differ at all never
    // share an entry. The text comes last in the key, so it may hold any characters without
    // running into the other parts.
    const QString key = setting.key + u'|' + QString::number(widthMm, 'g', 17) + u'|' + text;
    if (const auto it = kept.constFind(key); it != kept.constEnd())
        return *it;
    SetText out = setTextUncached(text, setting, widthMm);
    // At most 2048 set texts are kept per thread.
    keepBounded(kept, key, out, 2048);
    return out;
}

// What a deferred text needs to be evaluated again once the page count is
// known: the values of the moment it was placed.
struct Deferred
{
    // The template and its setting, so that painting can evaluate it and set it again with the
    // same font, alignment and width.
    Template text;
    QString objectName;
    // Copies of the definitions as they stood when the text was placed; the live ones already hold
    // later records by the time pages are painted.
    Definitions variables;
    Definitions fields;
    // The page the text was placed on; page() counts from 1 once a page is open.
    int page = 0;
    TextSetting setting;
    double width = 0;
};

// One thing to draw, in millimetres relative to what holds it.
struct Op
{
    enum class Kind { Text, Line, Box, Image, User, Barcode };
    Kind kind = Kind::Text;
    QRectF rect;                // the object's box
    std::optional<QRectF> clip; // set when only part of it shows
    // Text
    std::shared_ptr<QTextLayout> text;
    std::vector<double> lineBottoms;
    // The offset of the first line below rect.top(), which is where vertical alignment puts the
    // text.
    double textTop = 0; // where the first line starts (vertical alignment)
    // Set for texts that mention the page count: paintText evaluates and sets them again at paint
    // time, and `text` is then replaced for drawing.
    std::shared_ptr<const Deferred> deferred;
    // Line and box
    QLineF line;
    double stroke = 0;
    QColor fill;
    // Image
    QImage image;
    QRectF imageTarget;
    QRectF imageSource;
    // User-drawn
    QString userName;
    QString userContents;
    // Barcode
    std::shared_ptr<const BarcodeDrawing> barcode;
    // The layout object it comes from and what it printed, for outputs that
    // map pages back to the layout (previews). Shared strings: cheap to copy.
    std::shared_ptr<const PlacedObject> origin;

    // Moves every coordinate the kinds use. A barcode is drawn at rect's top left, so moving rect
    // moves it too.
    void moveBy(double dx, double dy)
    {
        rect.translate(dx, dy);
        if (clip)
            clip->translate(dx, dy);
        line.translate(dx, dy);
        imageTarget.translate(dx, dy);
    }
    // A line's extent comes from its endpoints and half its stroke: a horizontal line at y = 10
    // with stroke 0.4 spans 9.8 to 10.2.
    double top() const
    {
        return kind == Kind::Line ? std::min(line.y1(), line.y2()) - stroke / 2 : rect.top();
    }
    double bottom() const
    {
        return kind == Kind::Line ? std::max(line.y1(), line.y2()) + stroke / 2 : rect.bottom();
    }
};

// A band or a table row set for the current values, before it is placed.
struct Block
{
    // It may exceed the lowest Op when a band has a fixed height; placing a block advances the
    // cursor by this height.
    double height = 0;
    std::vector<Op> ops;

    // Shifts the other block's Ops down by y and takes them over. setRows passes the current
    // height, so rows stack one below another.
    void append(Block &&other, double y)
    {
        for (Op &op : other.ops) {
            op.moveBy(0, y);
            ops.push_back(std::move(op));
        }
        height = std::max(height, y + other.height);
    }
};

struct Page
{
    double width = 0;
    // For a roll, closePage sets the height from how far the cursor got.
    double height = 0; // fixed pages; rolls get theirs when they are closed
    std::vector<Op> ops;
};

// The layout with its texts parsed once for the whole job.
struct CObject
{
    // Points into Private::layout; resetJob drops all compiled bands before printStart replaces
    // the layout.
    const LayoutObject *source = nullptr;
    QString name;
    std::optional<Expression> condition;
    std::optional<Template> content; // text and barcode
    // True when the content mentions the page count, which is then known only when the pages are
    // painted.
    bool deferred = false;
    TextSetting setting;
};

struct CBand
{
    const LayoutBand *source = nullptr;
    QString title;
    std::optional<Expression> condition;
    std::vector<CObject> objects;
};

struct CCell
{
    const TableCell *source = nullptr;
    QString name;
    std::optional<Template> content;
    bool deferred = false;
    TextSetting setting;
    // When set, the cell shows this picture or barcode, and content and setting are left unused.
    std::optional<CObject> object; // a picture or barcode instead of text
};

struct CRow
{
    const TableRow *source = nullptr;
    QString name;
    std::optional<Expression> condition;
    std::vector<CCell> cells;
};

struct CTable
{
    std::optional<Expression> condition;
    std::optional<Expression> filter;
    // Left edges and widths of the columns in mm relative to the content area, worked out by
    // compile from contentWidth.
    std::vector<double> columnX;
    std::vector<double> columnWidth;
    std::vector<CRow> header;
    std::vector<CRow> records;
    std::vector<CRow> footer;
};

// A plain case-insensitive substring test: any text that contains "pagecount" anywhere is deferred
// to paint time.
bool mentionsPageCount(const QString &text)
{
    return text.contains(u"pagecount", Qt::CaseInsensitive);
}

// A4 is 210 × 297 mm and Letter is 215.9 × 279.4 mm; landscape swaps them. A roll gets height 0
// and ignores landscape: it is as long as what is printed on it.
QSizeF paperSize(const Paper &paper)
{
    QSizeF size;
    switch (paper.size) {
    case Paper::Size::A4:
        size = QSizeF(210, 297);
        break;
    case Paper::Size::Letter:
        size = QSizeF(215.9, 279.4);
        break;
    case Paper::Size::Custom:
        size = QSizeF(paper.width, paper.height);
        break;
    case Paper::Size::Roll:
        return QSizeF(paper.width, 0);
    }
    return paper.landscape ? size.transposed() : size;
}

// The kind a project type expects, named in the message when the layout's kind does not match it.
QString bandTitleList(ProjectType type)
{
    switch (type) {
    case ProjectType::Label:
        return QStringLiteral("Etikettenlayout");
    case ProjectType::Card:
        return QStringLiteral("Kartenlayout");
    case ProjectType::List:
        break;
    }
    return QStringLiteral("Listenlayout");
}

// printStart fails when the layout's own kind differs from the one this gives for the project
// type.
LayoutKind kindOf(ProjectType type)
{
    switch (type) {
    case ProjectType::Label:
        return LayoutKind::Label;
    case ProjectType::Card:
        return LayoutKind::Card;
    case ProjectType::List:
        break;
    }
    return LayoutKind::List;
}

QString layoutKindTitle(LayoutKind kind)
{
    switch (kind) {
    case LayoutKind::Label:
        return QStringLiteral("Etikettenlayout");
    case LayoutKind::Card:
        return QStringLiteral("Kartenlayout");
    case LayoutKind::List:
        break;
    }
    return QStringLiteral("Listenlayout");
}

} // namespace

// Holds two kinds of state. The settings that outlive jobs are the definitions, the locale, the
// handlers and the defaults. The rest belongs to one job, which resetJob clears at each
// printStart.
struct ReportJob::Private
{
    // Definitions
    Definitions variables;
    Definitions fields;
    // Taken from the system locale at construction. Values already defined keep the parse they got
    // when they were defined.
    ExpressionLocale locale = ExpressionLocale::fromLocale(QLocale::system());
    std::function<void(DrawUserObjectRequest &)> drawUser;
    std::function<std::unique_ptr<ReportOutput>(const PrinterSettings &, int, QString *)>
        outputFactory;
    // Used only for a layout without a non-empty printer file beside it.
    std::optional<PrinterSettings> defaultSettings;
    // The folder set by the caller; when empty, each job resolves pictures against the layout
    // file's own folder.
    QString resourceFolderSet;
    // Zero-based position on the first label sheet.
    int firstLabelPosition = 0;

    // Job state
    bool running = false;
    QString error;
    QStringList warnings;
    // Messages already given in this job: a warning repeated for every record is kept and logged
    // once per job. The list of warnings itself grows across jobs.
    QSet<QString> warned;
    // Finished jobs; the next job number, jobs + 1, is handed to the output factory.
    int jobs = 0;
    int pagesTotal = 0;
    // Starts at the printer settings' copies in printStart; setPrintOption can change it before
    // printEnd.
    int copies = 1;

    ProjectType type = ProjectType::List;
    Layout layout;
    PrinterSettings settings;
    QString resourceFolder;
    std::unique_ptr<ReportOutput> output;
    // Zero for PDF output, whose barcodes are vector shapes; otherwise the output's dots per mm,
    // so that bars land on whole dots.
    double dotsPerMm = 0;

    std::optional<CBand> reportHeader, pageHeader, body, pageFooter, reportFooter;
    std::optional<CTable> table;

    // Page geometry (mm)
    bool roll = false;
    QSizeF pageSize;
    double contentLeft = 0;
    double contentTop = 0;
    double contentWidth = 0;
    double contentHeight = 0; // unlimited for a roll without a cut length

    // Pagination
    std::vector<Page> pages;
    bool pageOpen = false;
    // How far down the content area the next block goes.
    double cursor = 0; // mm below contentTop
    // The page footer's height as set when the page opened, kept free at the bottom of every fixed
    // page.
    double footerReserve = 0;
    int recordsOnPage = 0;
    // How often the current record has been answered with Repeat, so that a record never gets
    // Repeat twice in a row.
    int repeatStreak = 0;
    // The table's condition, evaluated once when the first page opens; false suppresses records,
    // header rows and footer rows.
    bool tablePrinted = false;
    bool reportHeaderDone = false;
    bool didMatch = false;
    // Which part of printFieldsEnd is still to be placed, so that a call after Repeat resumes at
    // the right part.
    int endStage = 0; // printFieldsEnd: 0 table footer, 1 report footer, 2 done
    bool endNeedsPage = false;
    // Set once printFieldsEnd has moved to a new page; after that, what remains is placed even
    // when it does not fit.
    bool endMoved = false;
    // The next position on the current label sheet, counted row by row from the top left.
    int labelIndex = 0;
    // Also keeps images that failed to load, so an unreadable file is read only once per job.
    QHash<QString, QImage> pictureCache;

    void warn(const QString &message)
    {
        if (warned.contains(message))
            return;
        warned.insert(message);
        warnings.append(message);
        qCWarning(lcOrvanReport).noquote() << message;
    }

    // Only outputs that map pages back to the layout pay for this.
    std::shared_ptr<const PlacedObject> originOf(const SourceRef &source, const QString &name,
                                                 const QString &expression, const QString &value)
    {
        // Returns null unless the output maps pages back to the layout; the Op then carries no
        // origin and nothing is reported for it.
        if (!output || !output->wantsPlacements())
            return nullptr;
        auto o = std::make_shared<PlacedObject>();
        o->name = name;
        o->expression = expression;
        o->value = value;
        o->line = source.line;
        o->column = source.column;
        return o;
    }

    // The error text and the list of warnings are kept: printStart clears the error itself, and
    // warnings accumulate for the caller.
    void resetJob()
    {
        reportHeader.reset();
        pageHeader.reset();
        body.reset();
        pageFooter.reset();
        reportFooter.reset();
        table.reset();
        pages.clear();
        pageOpen = false;
        cursor = 0;
        footerReserve = 0;
        recordsOnPage = 0;
        repeatStreak = 0;
        tablePrinted = false;
        reportHeaderDone = false;
        didMatch = false;
        endStage = 0;
        endNeedsPage = false;
        endMoved = false;
        labelIndex = 0;
        pictureCache.clear();
        // Dropping the output closes nothing explicitly; printEnd already closed it before this
        // job started.
        output.reset();
        warned.clear();
    }

    // Records the message as the last error and returns the code unchanged, so callers can fail
    // with a single return statement.
    int fail(int code, const QString &message)
    {
        error = message;
        qCWarning(lcOrvanReport).noquote() << message;
        return code;
    }

    // The current page number once a page is open, because pages are only ever appended.
    int page() const { return int(pages.size()); }

    // Lists look up fields first and labels and cards look up variables first. The page count is 0
    // because it is not yet known.
    Scope scope() const { return Scope(variables, fields, page(), 0, type != ProjectType::List); }

    // No expression counts as true. An evaluation error is warned about and counts as false, so
    // the object, row or band is left out.
    bool condition(const std::optional<Expression> &expression)
    {
        if (!expression)
            return true;
        const Scope s = scope();
        const Outcome<Value> r = expression->evaluate(s, locale);
        if (!r) {
            warn(r.error().toString());
            return false;
        }
        return r.value().boolValue();
    }

    // Lenient evaluation: errors become warnings and the text that could be evaluated is still
    // printed.
    QString evaluate(const std::optional<Template> &text)
    {
        if (!text)
            return {};
        const Scope s = scope();
        std::vector<ExpressionError> errors;
        QString out = text->evaluateLeniently(s, locale, &errors);
        for (const ExpressionError &e : errors)
            warn(e.toString());
        return out;
    }

    // --- compiling -----------------------------------------------------

    bool compileExpression(const QString &source, const QString &name,
                           std::optional<Expression> &out)
    {
        // An empty condition or filter compiles to no expression, which condition() treats as
        // true.
        if (source.isEmpty())
            return true;
        thread_local QHash<QString, Expression> parsed;
        // The name is part of the key because the parse receives it. The unit separator keeps
        // ("ab", "c") and ("a", "bc") apart.
        const QString key = name + u'\x1f' + source;
        if (const auto it = parsed.constFind(key); it != parsed.constEnd()) {
            out = *it;
            return true;
        }
        auto r = Expression::parse(source, name);
        if (!r) {
            // The parse error is left in error; printStart prefixes it with the layout file's
            // name.
            error = r.error().toString();
            return false;
        }
        out = r.value();
        keepBounded(parsed, key, *out, keptParses);
        return true;
    }

    // Unlike an expression, empty content is parsed too, so every text and cell gets a template.
    bool compileTemplate(const QString &source, const QString &name, std::optional<Template> &out)
    {
        thread_local QHash<QString, Template> parsed;
        const QString key = name + u'\x1f' + source;
        if (const auto it = parsed.constFind(key); it != parsed.constEnd()) {
            out = *it;
            return true;
        }
        auto r = Template::parse(source, name);
        if (!r) {
            error = r.error().toString();
            return false;
        }
        out = r.value();
        keepBounded(parsed, key, *out, keptParses);
        return true;
    }

    // Every job of a layout compiles the same texts again; what was parsed
    // is kept per thread (more than one layout's worth: a layout editor may
    // try many versions).
    static constexpr qsizetype keptParses = 4096;

    // Parses a band's condition and its objects' conditions and contents. An object without a name
    // gets its kind and number within the band, for example "Text 2 in Seitenkopf". Anything that
    // is not text, line, box or picture is counted as a barcode. The first parse error stops the
    // compile.
    bool compileBand(const std::optional<LayoutBand> &band, const QString &title,
                     std::optional<CBand> &out)
    {
        if (!band)
            return true;
        CBand c;
        c.source = &*band;
        c.title = title;
        if (!compileExpression(band->condition, title, c.condition))
            return false;
        int texts = 0, lines = 0, boxes = 0, pictures = 0, barcodes = 0;
        for (const LayoutObject &object : band->objects) {
            CObject o;
            o.source = &object;
            QString kind;
            int number = 0;
            if (std::holds_alternative<TextItem>(object.item))
                kind = QStringLiteral("Text"), number = ++texts;
            else if (std::holds_alternative<LineItem>(object.item))
                kind = QStringLiteral("Linie"), number = ++lines;
            else if (std::holds_alternative<BoxItem>(object.item))
                kind = QStringLiteral("Rechteck"), number = ++boxes;
            else if (std::holds_alternative<PictureItem>(object.item))
                kind = QStringLiteral("Bild"), number = ++pictures;
            else
                kind = QStringLiteral("Barcode"), number = ++barcodes;
            o.name = object.name.isEmpty()
                         ? QStringLiteral("%1 %2 in %3").arg(kind).arg(number).arg(title)
                         : object.name;
            if (!compileExpression(object.condition, o.name, o.condition))
                return false;
            if (const auto *text = std::get_if<TextItem>(&object.item)) {
                if (!compileTemplate(text->content, o.name, o.content))
                    return false;
                // Only text objects get a setting; barcodes need only their content and pictures
                // need neither.
                o.deferred = mentionsPageCount(text->content);
                o.setting = textSetting(layout.font, text->style, HAlign::Left);
            } else if (const auto *code = std::get_if<BarcodeItem>(&object.item)) {
                if (!compileTemplate(code->content, o.name, o.content))
                    return false;
            }
            c.objects.push_back(std::move(o));
        }
        out = std::move(c);
        return true;
    }

    // Names rows by kind and position ("Kopfzeile 1") and unnamed cells by index within them
    // ("Zelle 2 in Kopfzeile 1"). Cell k takes column k's alignment as its fallback, so cells and
    // columns line up by index.
    bool compileRows(const std::vector<TableRow> &rows, const QString &kind,
                     const std::vector<TableColumn> &columns, std::vector<CRow> &out)
    {
        for (size_t i = 0; i < rows.size(); ++i) {
            CRow r;
            r.source = &rows[i];
            r.name = QStringLiteral("%1 %2").arg(kind).arg(i + 1);
            if (!compileExpression(rows[i].condition, r.name, r.condition))
                return false;
            for (size_t k = 0; k < rows[i].cells.size(); ++k) {
                const TableCell &cell = rows[i].cells[k];
                CCell c;
                c.source = &cell;
                c.name = cell.name.isEmpty()
                             ? QStringLiteral("Zelle %1 in %2").arg(k + 1).arg(r.name)
                             : cell.name;
                // A cell with an object compiles that object's condition and, for a barcode, its
                // content; its text content is not parsed.
                if (cell.object) {
                    CObject &o = c.object.emplace();
                    o.source = &*cell.object;
                    o.name = cell.object->name.isEmpty() ? c.name : cell.object->name;
                    if (!compileExpression(cell.object->condition, o.name, o.condition))
                        return false;
                    if (const auto *code = std::get_if<BarcodeItem>(&cell.object->item))
                        if (!compileTemplate(code->content, o.name, o.content))
                            return false;
                    r.cells.push_back(std::move(c));
                    continue;
                }
                if (!compileTemplate(cell.content, c.name, c.content))
                    return false;
                c.deferred = mentionsPageCount(cell.content);
                c.setting = textSetting(layout.font, cell.style, columns[k].align);
                r.cells.push_back(std::move(c));
            }
            out.push_back(std::move(r));
        }
        return true;
    }

    // Compiles the five bands in order and then the table, stopping at the first error with error
    // set. It needs contentWidth, so printStart calls it after working out the geometry.
    bool compile()
    {
        if (!compileBand(layout.reportHeader, QStringLiteral("Berichtskopf"), reportHeader) ||
            !compileBand(layout.pageHeader, QStringLiteral("Seitenkopf"), pageHeader) ||
            !compileBand(layout.body, QStringLiteral("Etikett"), body) ||
            !compileBand(layout.pageFooter, QStringLiteral("Seitenfuß"), pageFooter) ||
            !compileBand(layout.reportFooter, QStringLiteral("Berichtsfuß"), reportFooter))
            return false;
        if (layout.table) {
            CTable t;
            const QString title = QStringLiteral("Tabelle");
            if (!compileExpression(layout.table->condition, title, t.condition) ||
                !compileExpression(layout.table->filter, u"Filter der " + title, t.filter))
                return false;
            // Columns without a width share what the fixed ones leave. For example, with 72 mm of
            // content, columns of 10 and 15 mm and two free columns, each free column gets (72 −
            // 25) / 2 = 23.5 mm, and the columns start at 0, 10, 25 and 48.5.
            double fixed = 0;
            int shares = 0;
            for (const TableColumn &c : layout.table->columns) {
                if (c.width)
                    fixed += *c.width;
                else
                    ++shares;
            }
            // When the fixed widths exceed the content width, free columns get 0.
            const double share = shares ? std::max(0.0, (contentWidth - fixed) / shares) : 0;
            double x = 0;
            for (const TableColumn &c : layout.table->columns) {
                t.columnX.push_back(x);
                t.columnWidth.push_back(c.width.value_or(share));
                x += t.columnWidth.back();
            }
            if (!compileRows(layout.table->headerRows, QStringLiteral("Kopfzeile"),
                             layout.table->columns, t.header) ||
                !compileRows(layout.table->recordRows, QStringLiteral("Datenzeile"),
                             layout.table->columns, t.records) ||
                !compileRows(layout.table->footerRows, QStringLiteral("Fußzeile"),
                             layout.table->columns, t.footer))
                return false;
            table = std::move(t);
        }
        return true;
    }

    // --- setting blocks ------------------------------------------------------

    std::shared_ptr<const Deferred> deferredFor(const Template &text, const QString &name,
                                                const TextSetting &setting, double width)
    {
        auto d = std::make_shared<Deferred>();
        d->text = text;
        d->objectName = name;
        d->variables = variables;
        d->fields = fields;
        d->page = page();
        d->setting = setting;
        d->width = width;
        return d;
    }

    // Sets the content in the box's width and decides the Op's height. A fixed height wins, unless
    // grow is set and the text is taller. For example, with a fixed 5 mm and a text 7.2 mm tall,
    // the Op is 7.2 mm with grow and 5 mm, clipped, without it.
    Op textOp(const QString &content, const TextSetting &setting, QRectF box,
              std::optional<double> fixedHeight, bool grow, bool clipWidth)
    {
        SetText set = setText(content, setting, box.width());
        Op op;
        op.kind = Op::Kind::Text;
        double height = set.height;
        if (fixedHeight && (!grow || *fixedHeight >= set.height))
            height = *fixedHeight;
        op.rect = QRectF(box.x(), box.y(), box.width(), height);
        // Extra height goes above the text by alignment: in an 8 mm box a 6 mm text set to Middle
        // starts 1 mm down, and set to Bottom 2 mm down.
        if (height > set.height) {
            if (setting.valign == VAlign::Middle)
                op.textTop = (height - set.height) / 2;
            else if (setting.valign == VAlign::Bottom)
                op.textTop = height - set.height;
        }
        // Text that is cut off in height, and any text that does not wrap, is clipped to its box
        // so that nothing prints beyond it.
        if (height < set.height || clipWidth)
            op.clip = op.rect;
        op.text = std::move(set.layout);
        op.lineBottoms = std::move(set.lineBottoms);
        return op;
    }

    // Qt's TGA plug-in reads only files with the footer of the format's
    // second version; older programs wrote none. The same bytes with that
    // footer read as they are meant to.
    static QImage oldTga(const QString &path)
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        QByteArray bytes = file.readAll();
        bytes.append(QByteArray(8, '\0')).append("TRUEVISION-XFILE.", 17).append('\0');
        return QImage::fromData(bytes, "TGA");
    }

    // Resolves the file against the job's resource folder and reads it once per job; a null result
    // is cached too. A failure is warned about, and the picture draws nothing.
    QImage picture(const QString &file, const QString &objectName)
    {
        const QString path = QDir(resourceFolder).absoluteFilePath(file);
        auto it = pictureCache.constFind(path);
        if (it != pictureCache.cend())
            return *it;
        QImageReader reader(path);
        QImage image = reader.read();
        if (image.isNull() && QFileInfo(path).suffix().compare(u"tga", Qt::CaseInsensitive) == 0)
            image = oldTga(path);
        if (image.isNull()) {
            // Without the image-format plug-ins Qt reads no TIFF or TGA, and
            // no plug-in here reads PCX or PCD: say so instead of "unreadable".
            const QByteArray suffix = QFileInfo(path).suffix().toLower().toLatin1();
            // The message about a missing decoder is given only when the file exists, has a
            // suffix, no installed reader handles that suffix, and it is one of the listed
            // formats; everything else reads as unreadable.
            if (QFileInfo::exists(path) && !suffix.isEmpty() &&
                !QImageReader::supportedImageFormats().contains(suffix) &&
                QByteArrayList{"tif", "tiff", "tga", "pcx", "pcd"}.contains(suffix))
                warn(QStringLiteral("Objekt \"%1\": Bild \"%2\": das Bildformat %3 kann hier nicht "
                                    "gelesen werden (kein Decoder installiert)")
                         .arg(objectName, path, QString::fromLatin1(suffix.toUpper())));
            else
                warn(QStringLiteral("Objekt \"%1\": Bild \"%2\" nicht lesbar")
                         .arg(objectName, path));
        }
        pictureCache.insert(path, image);
        return image;
    }

    // Maps the whole image into the Op's box. Stretch fills the box; None keeps the picture's own
    // size, cut at the box; Contain fits it inside the box; Cover fills the box and cuts off the
    // overflow.
    void fitImage(Op &op, PictureItem::Fit fit)
    {
        const QSizeF natural(op.image.width(), op.image.height());
        const QRectF box = op.rect;
        op.imageSource = QRectF(QPointF(0, 0), natural);
        switch (fit) {
        case PictureItem::Fit::Stretch:
            op.imageTarget = box;
            break;
        case PictureItem::Fit::None: {
            // At the picture's own resolution, cut at the box.
            const double dpmX =
                op.image.dotsPerMeterX() > 0 ? op.image.dotsPerMeterX() / 1000.0 : 96 / 25.4;
            const double dpmY =
                op.image.dotsPerMeterY() > 0 ? op.image.dotsPerMeterY() / 1000.0 : 96 / 25.4;
            op.imageTarget =
                QRectF(box.topLeft(), QSizeF(natural.width() / dpmX, natural.height() / dpmY));
            op.clip = box;
            break;
        }
        case PictureItem::Fit::Contain:
        case PictureItem::Fit::Cover: {
            // For example a 400 × 200 image in a 40 × 40 mm box gives sx = 0.1 and sy = 0.2.
            // Contain uses 0.1 and draws 40 × 20 mm, 10 mm down. Cover uses 0.2 and draws 80 × 40
            // mm centred, clipped to the box.
            const double sx = box.width() / natural.width();
            const double sy = box.height() / natural.height();
            const double s = fit == PictureItem::Fit::Contain ? std::min(sx, sy) : std::max(sx, sy);
            const QSizeF size = natural * s;
            op.imageTarget =
                QRectF(box.center().x() - size.width() / 2, box.center().y() - size.height() / 2,
                       size.width(), size.height());
            if (fit == PictureItem::Fit::Cover)
                op.clip = box;
            break;
        }
        }
    }

    // The op of a picture or barcode object in the given box; false when it
    // draws nothing (unreadable picture, unknown variable, empty barcode).
    bool pictureOrBarcode(const CObject &object, const QRectF &box, Op &op)
    {
        const LayoutObject &source = *object.source;
        if (const auto *pic = std::get_if<PictureItem>(&source.item)) {
            op.rect = box;
            if (!pic->file.isEmpty()) {
                op.kind = Op::Kind::Image;
                op.image = picture(pic->file, object.name);
                if (op.image.isNull())
                    return false;
                fitImage(op, pic->fit);
                op.origin = originOf(source.source, object.name, pic->file,
                                     QDir(resourceFolder).absoluteFilePath(pic->file));
                return true;
            }
            // A picture without a file is drawn by the caller's handler, named by its variable.
            op.kind = Op::Kind::User;
            op.userName = pic->variable;
            // Fields are searched first in lists and variables first on labels and cards, the same
            // order Scope uses for expressions.
            const bool list = type == ProjectType::List;
            const Definitions &first = list ? fields : variables;
            const Definitions &second = list ? variables : fields;
            auto f = first.constFind(pic->variable);
            if (f == first.cend()) {
                f = second.constFind(pic->variable);
                if (f == second.cend()) {
                    warn(QStringLiteral("Objekt \"%1\": unbekannte Bildvariable \"%2\"")
                             .arg(object.name, pic->variable));
                    return false;
                }
            }
            // The handler receives the definition's raw text, not its parsed value.
            op.userContents = f->text;
            op.origin = originOf(source.source, object.name, pic->variable, f->text);
            return true;
        }
        const auto *code = std::get_if<BarcodeItem>(&source.item);
        if (!code)
            return false;
        // Empty data leaves the barcode out without a warning; a barcode that cannot be made warns
        // with the reason makeBarcode gives.
        const QString data = evaluate(object.content);
        if (data.isEmpty())
            return false;
        QString why;
        auto drawing = makeBarcode(code->type, data, code->module, code->showText, box.size(),
                                   dotsPerMm, &why);
        if (!drawing) {
            warn(QStringLiteral("Objekt \"%1\": %2").arg(object.name, why));
            return false;
        }
        op.kind = Op::Kind::Barcode;
        op.origin = originOf(source.source, object.name, code->content, data);
        // The Op takes the drawing's own size, which may differ from the layout box.
        op.rect = QRectF(box.topLeft(), drawing->size);
        op.barcode = std::make_shared<const BarcodeDrawing>(std::move(*drawing));
        return true;
    }

    // Sets a band's objects for the current values, in order from top to bottom. A false band
    // condition gives an empty block of height 0, which takes no room.
    Block setBand(const CBand &band)
    {
        Block block;
        if (!condition(band.condition))
            return block;
        // A text that wraps onto more lines than it was drawn with pushes what
        // it would now print over down by as much, and what that lands on in
        // turn; objects with room enough below it stay where they are. So a
        // long table name or a guest's name never prints over the waiter.
        struct Moved
        {
            // drawnBottom is where the object ended in the layout; bottom and by are where it ends
            // now and how far it moved or grew.
            double left, right, drawnBottom, bottom, by; // bottom as drawn, and as set
        };
        std::vector<Moved> moved;
        std::vector<const CObject *> order;
        for (const CObject &object : band.objects)
            order.push_back(&object);
        // A stable sort, so objects at the same height keep their layout order, and an object is
        // always handled after everything that starts above it.
        std::stable_sort(order.begin(), order.end(), [](const CObject *a, const CObject *b) {
            return a->source->y < b->source->y;
        });
        double pushedBottom = 0;
        for (const CObject *objectPtr : order) {
            const CObject &object = *objectPtr;
            const LayoutObject &source = *object.source;
            if (!condition(object.condition))
                continue;
            // Objects without a height get a box of height 0, which text setting and barcodes fill
            // in.
            const QRectF box(source.x, source.y, source.width, source.height.value_or(0));
            double left = source.x, right = source.x + source.width;
            // A line's horizontal extent runs between its two ends, whichever is further left.
            if (const auto *line = std::get_if<LineItem>(&source.item))
                left = std::min(source.x, line->x2), right = std::max(source.x, line->x2);
            double push = 0;
            // An object moves by the most that any earlier object moved or grew, provided that
            // object ended at or above this object's top, now reaches past it, and overlaps it
            // horizontally. For example, a text drawn from 10 to 15 mm that grows to 20 pushes an
            // object at 16 mm down by 5, to 21; an object at 22 mm stays.
            for (const Moved &m : moved)
                if (m.drawnBottom <= source.y + 0.01 && source.y < m.bottom - 0.01 &&
                    left < m.right && right > m.left)
                    push = std::max(push, m.by);
            double growth = 0;
            Op op;
            if (const auto *text = std::get_if<TextItem>(&source.item)) {
                const QString content = evaluate(object.content);
                op = textOp(content, object.setting, box, source.height, text->grow,
                            !text->style.wrap);
                op.origin = originOf(source.source, object.name, text->content, content);
                if (object.deferred)
                    op.deferred =
                        deferredFor(*object.content, object.name, object.setting, box.width());
                // For a text with automatic height that wraps, the height as drawn is the height
                // of the same text on one line, so growth counts only the lines that wrapping
                // added.
                double drawn = source.height.value_or(0);
                if (!source.height && text->style.wrap) {
                    TextSetting oneLine = object.setting;
                    oneLine.option.setWrapMode(QTextOption::NoWrap);
                    // The suffix keeps this measurement apart in the cache: the key copied from
                    // the wrapping setting still names the wrapping mode.
                    oneLine.key += QStringLiteral("|unwrapped");
                    drawn = setText(content, oneLine, box.width()).height;
                }
                // Growth counts only above 0.01 mm, and only for texts that may grow or have no
                // fixed height.
                if (op.rect.height() > drawn + 0.01 && (text->grow || !source.height))
                    growth = op.rect.height() - drawn;
            } else if (const auto *line = std::get_if<LineItem>(&source.item)) {
                op.kind = Op::Kind::Line;
                op.line = QLineF(source.x, source.y, line->x2, line->y2);
                op.stroke = line->stroke;
                op.origin = originOf(source.source, object.name, {}, {});
            } else if (const auto *rect = std::get_if<BoxItem>(&source.item)) {
                op.kind = Op::Kind::Box;
                op.rect = box;
                op.stroke = rect->border;
                if (!rect->fill.isEmpty())
                    op.fill = QColor(rect->fill);
                op.origin = originOf(source.source, object.name, {}, {});
            } else if (!pictureOrBarcode(object, box, op)) {
                continue;
            }
            if (push > 0) {
                op.moveBy(0, push);
                pushedBottom = std::max(pushedBottom, op.bottom());
            }
            // The object's own drawn bottom is taken back out of the push and growth, so that
            // objects below where it was drawn are the ones that move.
            if (push + growth > 0)
                moved.push_back(
                    Moved{left, right, op.bottom() - push - growth, op.bottom(), push + growth});
            block.height = std::max(block.height, op.bottom());
            block.ops.push_back(std::move(op));
        }
        // A fixed band height is kept, unless pushed objects now reach further down.
        if (band.source->height)
            block.height = std::max(*band.source->height, pushedBottom);
        return block;
    }

    // Sets the rows whose condition holds, one below the other, each as tall as its tallest cell
    // or as its fixed height. The rules above and below a row lie inside that height.
    Block setRows(const std::vector<CRow> &rows)
    {
        Block block;
        for (const CRow &row : rows) {
            if (!condition(row.condition))
                continue;
            Block r;
            std::vector<std::pair<size_t, const CCell *>> texts; // op, cell
            for (size_t k = 0; k < row.cells.size(); ++k) {
                const CCell &cell = row.cells[k];
                if (cell.object) {
                    // A picture or barcode keeps its own height; the row
                    // grows to hold it. One whose condition is false is an
                    // empty cell.
                    const LayoutObject &source = *cell.object->source;
                    if (!condition(cell.object->condition))
                        continue;
                    // An object without a width takes the rest of its column after its x offset,
                    // never less than 0.
                    const double width = source.width > 0
                                             ? source.width
                                             : std::max(0.0, table->columnWidth[k] - source.x);
                    const QRectF box(table->columnX[k] + source.x, source.y, width,
                                     source.height.value_or(0));
                    Op op;
                    if (!pictureOrBarcode(*cell.object, box, op))
                        continue;
                    r.height = std::max({r.height, box.bottom(), op.bottom()});
                    r.ops.push_back(std::move(op));
                    continue;
                }
                // A text cell starts at the row's top, as wide as its column, and takes the height
                // its text needs.
                const QRectF box(table->columnX[k], 0, table->columnWidth[k], 0);
                const QString content = evaluate(cell.content);
                Op op = textOp(content, cell.setting, box, std::nullopt, false,
                               cell.setting.option.wrapMode() == QTextOption::NoWrap);
                op.origin = originOf(cell.source->source, cell.name, cell.source->content, content);
                if (cell.deferred)
                    op.deferred = deferredFor(*cell.content, cell.name, cell.setting, box.width());
                r.height = std::max(r.height, op.rect.height());
                texts.emplace_back(r.ops.size(), &cell);
                r.ops.push_back(std::move(op));
            }
            // A fixed row height replaces the natural one, and any Op reaching below it is clipped
            // at the row's bottom.
            if (row.source->height) {
                r.height = *row.source->height;
                // A fixed height cuts off what is taller, as it does text.
                for (Op &op : r.ops)
                    if (op.bottom() > r.height + 1e-6)
                        op.clip = op.rect.intersected(
                            QRectF(op.rect.left(), 0, op.rect.width(), r.height));
            }
            // Cells share the row's height, so vertical alignment works across them.
            for (const auto &[index, cell] : texts) {
                Op &op = r.ops[index];
                const double natural = op.rect.height();
                if (cell->setting.valign == VAlign::Middle)
                    op.textTop = (r.height - natural) / 2;
                else if (cell->setting.valign == VAlign::Bottom)
                    op.textTop = r.height - natural;
                op.rect.setHeight(r.height);
                if (natural > r.height)
                    op.clip = op.rect;
            }
            // Rules lie inside the row, so that they move, split and repeat
            // with it and never reach into the row before or after.
            const double tableWidth =
                table->columnX.empty() ? 0 : table->columnX.back() + table->columnWidth.back();
            const auto rule = [&](double stroke, double y) {
                Op op;
                op.kind = Op::Kind::Line;
                op.line = QLineF(0, y, tableWidth, y);
                op.stroke = stroke;
                r.ops.push_back(std::move(op));
            };
            const double above = row.source->lineAbove;
            const double below = row.source->lineBelow;
            // A row without cells is a rule of its own.
            r.height = std::max(r.height, above + below);
            if (above > 0)
                rule(above, above / 2);
            if (below > 0)
                rule(below, r.height - below / 2);
            // Appending at the current height puts this row directly below the previous one.
            block.append(std::move(r), block.height);
        }
        return block;
    }

    // --- placing ---------------------------------------------------------------

    double available() const { return contentHeight - footerReserve - cursor; }

    // A place to cut a block at or above `limit` without cutting through a
    // line of text or an object, when there is one above 0.
    static double safeCut(const Block &block, double limit)
    {
        double cut = limit;
        for (const Op &op : block.ops) {
            if (op.bottom() <= cut || op.top() >= cut)
                continue;
            double best = op.top();
            if (op.kind == Op::Kind::Text) {
                for (double b : op.lineBottoms) {
                    const double y = op.rect.top() + op.textTop + b;
                    if (y <= limit)
                        best = std::max(best, y);
                }
            }
            cut = std::min(cut, best);
        }
        // When the only cut would leave nothing on this page, the limit is returned and the block
        // is sliced there.
        return cut > 0.01 ? cut : limit;
    }

    // Puts the part [from, to) of a block at the cursor.
    void placePart(const Block &block, double from, double to)
    {
        Page &p = pages.back();
        const double dx = contentLeft;
        const double dy = contentTop + cursor - from;
        const bool whole = from <= 0 && to >= block.height;
        for (const Op &source : block.ops) {
            if (!whole && (source.bottom() <= from || source.top() >= to))
                continue;
            Op op = source;
            if (!whole && (source.top() < from || source.bottom() > to)) {
                const QRectF window(-1e6, from, 2e6, to - from);
                // The clip is set in block coordinates and moved together with the Op just below.
                op.clip = op.clip ? op.clip->intersected(window) : window;
            }
            op.moveBy(dx, dy);
            p.ops.push_back(std::move(op));
        }
        cursor += to - from;
    }

    void place(const Block &block) { placePart(block, 0, block.height); }

    // Places a block, breaking pages where it does not fit. Used for bands that
    // may be split and for the rare record that is taller than a page.
    void placeSplitting(const Block &block, const QString &what, bool headerRows)
    {
        double from = 0;
        bool warned = false;
        while (block.height - from > available() + 1e-6) {
            double cut = safeCut(block, from + std::max(0.0, available()));
            // No clean cut above `from`. If the page already holds something, a fresh page is
            // tried first, because it may take the rest whole or offer a clean cut.
            if (cut <= from + 1e-6) {
                if (recordsOnPage > 0 || cursor > 0) {
                    newPage(headerRows);
                    if (block.height - from <= available() + 1e-6)
                        break;
                    cut = safeCut(block, from + std::max(0.0, available()));
                }
                if (cut <= from + 1e-6)
                    cut = from + std::max(available(), 1.0); // nothing fits whole: slice
            }
            if (!warned && !what.isEmpty()) {
                warn(what);
                warned = true;
            }
            placePart(block, from, cut);
            from = cut;
            newPage(headerRows);
        }
        placePart(block, from, block.height);
    }

    // Opens a page in a fixed order. First the footer's room is reserved. Then the page header,
    // the report header on the first page only, and, when asked and the table prints, the table's
    // header rows.
    void openPage(bool headerRows)
    {
        Page p;
        p.width = pageSize.width();
        p.height = pageSize.height();
        pages.push_back(std::move(p));
        pageOpen = true;
        cursor = 0;
        recordsOnPage = 0;
        footerReserve = 0;
        if (pageFooter) {
            // The footer is set again with the page's final values when the page
            // closes; its height now keeps its room free.
            footerReserve = setBand(*pageFooter).height;
        }
        if (pageHeader) {
            Block header = setBand(*pageHeader);
            placeSplitting(
                header,
                QStringLiteral("Seitenkopf ist höher als die Seite und wurde abgeschnitten"),
                false);
        }
        // reportHeaderDone keeps the report header from printing again should the first page be
        // opened a second time.
        if (!reportHeaderDone && pages.size() == 1) {
            reportHeaderDone = true;
            if (reportHeader) {
                Block header = setBand(*reportHeader);
                placeBand(header, reportHeader->source->keepTogether,
                          QStringLiteral("Berichtskopf"), false);
            }
        }
        if (headerRows && table && tablePrinted) {
            Block rows = setRows(table->header);
            if (rows.height > 0)
                placeSplitting(rows, QString(), false);
        }
    }

    // Sets the page footer again with the values at closing, for example a sum over the page. A
    // fixed page puts it at the bottom of the content area; a roll puts it right after the
    // content.
    void closePage()
    {
        if (!pageOpen)
            return;
        pageOpen = false;
        if (pageFooter) {
            Block footer = setBand(*pageFooter);
            if (roll) {
                placePart(footer, 0, footer.height);
            } else {
                // For example, with 277 mm of content, a 10 mm footer and the cursor at 200, the
                // footer goes from 267 to 277.
                cursor = std::max(cursor, contentHeight - footer.height);
                placePart(footer, 0, footer.height);
            }
        }
        if (roll) {
            // A roll is as long as what is printed on it, but a document
            // without records still prints its page, and a page needs a
            // length even when nothing and no margin is on it.
            constexpr double shortestRoll = 1;
            Page &p = pages.back();
            // Every roll page, including one with a cut length, ends where its content, footer and
            // bottom margin end.
            p.height = std::max(shortestRoll, contentTop + cursor + layoutPaper().margins.bottom);
        }
    }

    void newPage(bool headerRows)
    {
        closePage();
        openPage(headerRows);
    }

    // Paper in the printer settings replaces the layout's own.
    const Paper &layoutPaper() const { return settings.paper ? *settings.paper : layout.paper; }

    // A band goes on the current page when it fits; a band that must stay
    // together moves to the next page; other bands continue there.
    void placeBand(const Block &block, bool keepTogether, const QString &title, bool headerRows)
    {
        if (block.height <= available() + 1e-6) {
            place(block);
            return;
        }
        if (keepTogether) {
            newPage(headerRows);
            if (block.height <= available() + 1e-6) {
                place(block);
                return;
            }
        }
        placeSplitting(block,
                       title + QStringLiteral(" passt nicht auf eine Seite und wurde geteilt"),
                       headerRows);
    }

    // --- painting ------------------------------------------------------------

    // *printed gets the text of a deferred object as it was evaluated now.
    void paintText(QPainter &painter, const Op &op, double s, QString *printed = nullptr)
    {
        std::shared_ptr<QTextLayout> layout = op.text;
        double textTop = op.textTop;
        if (op.deferred) {
            const Deferred &d = *op.deferred;
            const Scope scope(d.variables, d.fields, d.page, int(pages.size()),
                              type != ProjectType::List);
            std::vector<ExpressionError> errors;
            const QString text = d.text.evaluateLeniently(scope, locale, &errors);
            for (const ExpressionError &e : errors)
                warn(e.toString());
            layout = setText(text, d.setting, d.width).layout;
            if (printed)
                *printed = text;
        }
        painter.save();
        if (op.clip)
            painter.setClipRect(QRectF(op.clip->topLeft() * s, op.clip->size() * s),
                                Qt::IntersectClip);
        // Glyphs are drawn at the device's own size, placed where the layout
        // set them: a scaled painter would make the raster engine fill every
        // glyph as a path instead of using its glyph cache.
        const double scale = s / textUnitsPerMm;
        const QPointF origin(op.rect.left() * s, (op.rect.top() + textTop) * s);
        for (QGlyphRun run : layout->glyphRuns()) {
            const QRawFont font = deviceFont(run.rawFont(), scale);
            QList<QPointF> positions = run.positions();
            for (QPointF &p : positions)
                p *= scale;
            run.setRawFont(font);
            run.setPositions(positions);
            // The output receives each run in device pixels, together with the layout's whole
            // text.
            output->drawGlyphRun(painter, origin, run, layout->text());
        }
        painter.restore();
    }

    // Text goes to paintText, which saves and clips the painter itself; every other kind is drawn
    // here in device pixels under the Op's clip.
    void paintOp(QPainter &painter, const Op &op, double s)
    {
        switch (op.kind) {
        case Op::Kind::Text:
            paintText(painter, op, s);
            return;
        default:
            break;
        }
        painter.save();
        if (op.clip)
            painter.setClipRect(QRectF(op.clip->topLeft() * s, op.clip->size() * s),
                                Qt::IntersectClip);
        switch (op.kind) {
        case Op::Kind::Text:
            break;
        case Op::Kind::Line: {
            // At least one device pixel wide, so a hairline still prints; flat caps end the line
            // exactly at its endpoints.
            QPen pen(Qt::black, std::max(op.stroke * s, 1.0), Qt::SolidLine, Qt::FlatCap);
            painter.setPen(pen);
            painter.drawLine(QLineF(op.line.p1() * s, op.line.p2() * s));
            break;
        }
        case Op::Kind::Box: {
            const QRectF r(op.rect.topLeft() * s, op.rect.size() * s);
            if (op.fill.isValid())
                painter.fillRect(r, op.fill);
            if (op.stroke > 0) {
                const double w = std::max(op.stroke * s, 1.0);
                painter.setPen(QPen(Qt::black, w, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
                painter.setBrush(Qt::NoBrush);
                // The pen is centred on the path, so insetting by half the pen keeps the border
                // inside the box: at 203 dpi a 0.5 mm border is 4 pixels wide, inset by 2.
                painter.drawRect(r.adjusted(w / 2, w / 2, -w / 2, -w / 2));
            }
            break;
        }
        case Op::Kind::Image:
            painter.setRenderHint(QPainter::SmoothPixmapTransform);
            painter.drawImage(QRectF(op.imageTarget.topLeft() * s, op.imageTarget.size() * s),
                              op.image, op.imageSource);
            break;
        case Op::Kind::User: {
            if (!drawUser)
                break;
            DrawUserObjectRequest request;
            request.name = op.userName;
            request.contents = op.userContents;
            request.painter = &painter;
            // The handler gets the box in whole device pixels and draws with the page's painter.
            // Any exception it throws becomes a warning, and the page goes on.
            request.rect = QRectF(op.rect.topLeft() * s, op.rect.size() * s).toRect();
            try {
                drawUser(request);
            } catch (...) {
                warn(QStringLiteral("Bild \"%1\" konnte nicht gezeichnet werden").arg(op.userName));
            }
            break;
        }
        case Op::Kind::Barcode:
            // The painter is scaled to mm so the barcode draws in layout units; restore below
            // undoes the scaling.
            painter.scale(s, s);
            paintBarcode(painter, *op.barcode, op.rect.topLeft());
            break;
        }
        painter.restore();
    }

    // What a click on the page finds: the visible part of the object.
    static QRectF placedRect(const Op &op)
    {
        QRectF r = op.rect;
        if (op.kind == Op::Kind::Line) {
            const double half = std::max(op.stroke, 0.5) / 2;
            r = QRectF(op.line.p1(), op.line.p2()).normalized().adjusted(-half, -half, half, half);
        }
        return op.clip ? r.intersected(*op.clip) : r;
    }

    // Paints every page through the output and closes it, stopping at the first output error with
    // error set. Placements are reported during the first copy only.
    bool writePages()
    {
        QString why;
        const double dpi = output->dpi();
        const double s = dpi / 25.4;
        // A printer that makes the copies itself gets each page once.
        const int repeats = output->printerCopies(std::max(1, copies)) ? 1 : std::max(1, copies);
        for (int copy = 0; copy < repeats; ++copy) {
            for (const Page &page : pages) {
                QPainter *painter = output->beginPage(QSizeF(page.width, page.height), &why);
                if (!painter) {
                    error = why;
                    return false;
                }
                // Shapes are drawn without antialiasing and text with it.
                painter->setRenderHint(QPainter::Antialiasing, false);
                painter->setRenderHint(QPainter::TextAntialiasing, true);
                const bool mapping = copy == 0 && output->wantsPlacements();
                for (const Op &op : page.ops) {
                    // For a deferred text, the placement reports the text as it was evaluated at
                    // paint time instead of the value it had when placed.
                    if (mapping && op.origin && op.deferred) {
                        QString printed;
                        paintText(*painter, op, s, &printed);
                        PlacedObject placed = *op.origin;
                        placed.value = printed;
                        placed.rect = placedRect(op);
                        output->objectPlaced(placed);
                        continue;
                    }
                    paintOp(*painter, op, s);
                    if (mapping && op.origin) {
                        PlacedObject placed = *op.origin;
                        placed.rect = placedRect(op);
                        output->objectPlaced(placed);
                    }
                }
                if (!output->endPage(&why)) {
                    error = why;
                    return false;
                }
            }
        }
        if (!output->close(&why)) {
            error = why;
            return false;
        }
        return true;
    }

    // --- labels ----------------------------------------------------------------

    void placeLabel()
    {
        const LabelGrid &grid = *layout.label;
        const int perSheet = std::max(1, grid.columns * grid.rows);
        if (!pageOpen || labelIndex >= perSheet) {
            if (pageOpen)
                closePage();
            Page p;
            p.width = pageSize.width();
            p.height = pageSize.height();
            pages.push_back(std::move(p));
            pageOpen = true;
            cursor = 0;
            // The first label position applies to the first sheet only; every later sheet starts
            // at the top left. A position past the sheet's end also starts at the top left.
            if (labelIndex >= perSheet)
                labelIndex = 0;
        }
        const int column = labelIndex % std::max(1, grid.columns);
        const int row = labelIndex / std::max(1, grid.columns);
        // The position is used up even when there is no body band, so the label stays empty.
        ++labelIndex;
        if (!body)
            return;
        const Block block = setBand(*body);
        const double x = contentLeft + column * (grid.width + grid.columnGap);
        const double y = contentTop + row * (grid.height + grid.rowGap);
        const QRectF cell(x, y, grid.width, grid.height);
        if (block.height > grid.height + 1e-6)
            warn(QStringLiteral("Etikett ist höher als %1 mm und wurde abgeschnitten")
                     .arg(grid.height));
        for (const Op &source : block.ops) {
            Op op = source;
            op.moveBy(x, y);
            op.clip = op.clip ? op.clip->intersected(cell) : cell;
            pages.back().ops.push_back(std::move(op));
        }
    }
};

// The job state lives in Private, which every other member reaches through d.
ReportJob::ReportJob() : d(std::make_unique<Private>()) {}
ReportJob::~ReportJob() = default;

void ReportJob::defineVariableStart()
{
    // Clears all variables; the next defineVariable calls fill the set for the following label or
    // job.
    d->variables.clear();
}

void ReportJob::defineFieldStart()
{
    d->fields.clear();
}

void ReportJob::defineVariable(const QString &name, const QString &text, quint32 type)
{
    // The text is parsed now with the current locale, and a name defined again replaces its
    // earlier value.
    d->variables.insert(name, Defined{valueOf(text, type, d->locale), type, text});
}

void ReportJob::defineField(const QString &name, const QString &text, quint32 type)
{
    d->fields.insert(name, Defined{valueOf(text, type, d->locale), type, text});
}

// Starts a job in order. Any running job is written first. Then the layout is read and checked,
// the printer settings are chosen, the geometry is worked out (compile needs contentWidth), the
// layout is compiled, and the output is opened. Any failure returns its code with lastError set,
// and the job is not running.
int ReportJob::printStart(ProjectType type, const QString &layoutFile)
{
    if (d->running)
        printEnd();
    d->resetJob();
    d->error.clear();
    d->type = type;

    QFile file(layoutFile);
    if (!file.open(QIODevice::ReadOnly))
        return d->fail(ReportResult::LayoutUnreadable,
                       QStringLiteral("Layout \"%1\" kann nicht gelesen werden: %2")
                           .arg(layoutFile, file.errorString()));
    const QByteArray xml = file.readAll();
    if (xml.trimmed().isEmpty())
        return d->fail(ReportResult::LayoutUnreadable,
                       QStringLiteral("Layout \"%1\" ist leer").arg(layoutFile));
    QString why;
    auto layout = Layout::load(xml, &why);
    if (!layout)
        return d->fail(ReportResult::LayoutInvalid,
                       QStringLiteral("Layout \"%1\": %2").arg(layoutFile, why));
    if (layout->kind != kindOf(type))
        return d->fail(ReportResult::LayoutInvalid,
                       QStringLiteral("Layout \"%1\" ist ein %2, gedruckt werden soll ein %3")
                           .arg(layoutFile, layoutKindTitle(layout->kind), bandTitleList(type)));
    d->layout = std::move(*layout);

    const QString printerFile = PrinterSettings::fileBeside(layoutFile);
    const QFileInfo printerInfo(printerFile);
    // The printer file is used only when it exists, is not empty, and is not the layout itself;
    // fileBeside returns the layout's own name for an extension ending in "p".
    if (printerInfo.exists() && printerInfo.size() > 0 &&
        printerInfo.absoluteFilePath() != QFileInfo(layoutFile).absoluteFilePath()) {
        auto settings = PrinterSettings::loadBeside(layoutFile, &why);
        if (!settings)
            return d->fail(ReportResult::PrinterUnavailable, why);
        d->settings = std::move(*settings);
    } else {
        d->settings = d->defaultSettings.value_or(PrinterSettings());
    }
    // The settings' copies are taken first; setPrintOption may change them afterwards.
    d->copies = std::max(1, d->settings.copies);
    d->resourceFolder = d->resourceFolderSet.isEmpty() ? QFileInfo(layoutFile).absolutePath()
                                                       : d->resourceFolderSet;

    // Geometry
    const Paper &paper = d->layoutPaper();
    d->roll = paper.size == Paper::Size::Roll;
    d->pageSize = paperSize(paper);
    if (d->roll) {
        // The content sits inside the printable width, centred on the paper. For example, 80 mm
        // paper, 72 mm printable and margins of 2 mm give contentLeft 4 + 2 = 6 and contentWidth
        // 68. A cut length of 150 mm with 3 mm margins at top and bottom gives 144 mm of content.
        const double printable =
            paper.printableWidth > 0 ? std::min(paper.printableWidth, paper.width) : paper.width;
        d->contentLeft = (paper.width - printable) / 2 + paper.margins.left;
        d->contentWidth = std::max(1.0, printable - paper.margins.left - paper.margins.right);
        d->contentTop = paper.margins.top;
        d->contentHeight =
            paper.cutAfter > 0
                ? std::max(1.0, paper.cutAfter - paper.margins.top - paper.margins.bottom)
                : unlimited;
        if (paper.cutAfter > 0)
            d->pageSize.setHeight(paper.cutAfter);
    } else {
        d->contentLeft = paper.margins.left;
        d->contentTop = paper.margins.top;
        d->contentWidth =
            std::max(1.0, d->pageSize.width() - paper.margins.left - paper.margins.right);
        d->contentHeight =
            std::max(1.0, d->pageSize.height() - paper.margins.top - paper.margins.bottom);
    }
    // Labels and cards need a label grid; placeLabel relies on it.
    if ((type != ProjectType::List) && !d->layout.label)
        return d->fail(ReportResult::LayoutInvalid,
                       QStringLiteral("Layout \"%1\" hat keine Etikettengröße").arg(layoutFile));

    if (!d->compile()) {
        const QString message = d->error;
        return d->fail(ReportResult::LayoutInvalid,
                       QStringLiteral("Layout \"%1\": %2").arg(layoutFile, message));
    }

    const int job = d->jobs + 1;
    // The caller's factory takes the place of the built-in choice of output; both receive the
    // number this job will have once it is written.
    d->output = d->outputFactory ? d->outputFactory(d->settings, job, &why)
                                 : ReportOutput::create(d->settings, job, &why);
    if (!d->output || !d->output->open(&why)) {
        d->output.reset();
        return d->fail(ReportResult::PrinterUnavailable,
                       why.isEmpty() ? QStringLiteral("Drucker kann nicht geöffnet werden") : why);
    }
    // Bars of a barcode must land on whole dots of a raster printer.
    d->dotsPerMm =
        d->settings.backend == PrinterSettings::Backend::Pdf ? 0 : d->output->dpi() / 25.4;
    // Labels start at the chosen position; lists do not use labelIndex.
    d->labelIndex = type == ProjectType::List ? 0 : std::max(0, d->firstLabelPosition);
    d->running = true;
    return ReportResult::Ok;
}

// For labels and cards each call places one label. For lists the first call opens the first page,
// evaluating the table's condition once, and each later call starts a new page.
int ReportJob::print()
{
    if (!d->running)
        return d->fail(ReportResult::NotStarted, QStringLiteral("kein Druckauftrag gestartet"));
    if (d->type != ProjectType::List) {
        d->placeLabel();
        return ReportResult::Ok;
    }
    if (!d->pageOpen) {
        if (d->pages.empty() && d->table)
            d->tablePrinted = d->condition(d->table->condition);
        d->openPage(true);
    } else {
        d->newPage(true);
    }
    return ReportResult::Ok;
}

// Tests the current fields against the table's filter without printing anything; it is false while
// no job runs, there is no table, or the table is not printed.
bool ReportJob::printWillMatchFilter()
{
    if (!d->running || !d->table || !d->tablePrinted)
        return false;
    return d->condition(d->table->filter);
}

bool ReportJob::printDidMatchFilter() const
{
    return d->didMatch;
}

// Prints one record as the table's record rows. It does nothing outside a list with a printed
// table, and nothing when the filter rejects the record; didMatch tells which happened.
int ReportJob::printFields()
{
    if (!d->running)
        return d->fail(ReportResult::NotStarted, QStringLiteral("kein Druckauftrag gestartet"));
    d->didMatch = false;
    if (d->type != ProjectType::List || !d->table || !d->tablePrinted)
        return ReportResult::Ok;
    if (!d->pageOpen)
        d->openPage(true);
    if (!d->condition(d->table->filter))
        return ReportResult::Ok;
    d->didMatch = true;
    const Block block = d->setRows(d->table->records);
    // A record that fits is placed, and the count of records on the page goes up.
    if (block.height <= d->available() + 1e-6) {
        d->place(block);
        ++d->recordsOnPage;
        d->repeatStreak = 0;
        return ReportResult::Ok;
    }
    // A record that has already been moved to a fresh page, or that the page
    // could never hold, is split: asking for it again would repeat forever.
    if (d->recordsOnPage > 0 && d->repeatStreak == 0) {
        ++d->repeatStreak;
        return ReportResult::Repeat;
    }
    if (d->recordsOnPage == 0 && d->repeatStreak == 0 && d->page() == 1 && d->cursor > 0) {
        ++d->repeatStreak; // the report header took the room; a later page has more
        return ReportResult::Repeat;
    }
    d->placeSplitting(
        block,
        QStringLiteral("Datensatz ist höher als eine Seite und wurde auf Seite %1 geteilt")
            .arg(d->page()),
        true);
    ++d->recordsOnPage;
    d->repeatStreak = 0;
    return ReportResult::Ok;
}

// Places the table's footer rows and then the report footer, resuming at endStage after a Repeat.
// A list without records still gets its first page, with its headers, here.
int ReportJob::printFieldsEnd()
{
    if (!d->running)
        return d->fail(ReportResult::NotStarted, QStringLiteral("kein Druckauftrag gestartet"));
    if (d->type != ProjectType::List)
        return ReportResult::Ok;
    if (!d->pageOpen && d->pages.empty()) {
        if (d->table)
            d->tablePrinted = d->condition(d->table->condition);
        d->openPage(true);
    } else if (d->endNeedsPage) {
        d->endNeedsPage = false;
        d->endMoved = true;
        d->newPage(false);
    }
    // After one move to a new page the footer is placed whatever it takes:
    // the caller asks only once more.
    if (d->endStage == 0) {
        if (d->table && d->tablePrinted && !d->table->footer.empty()) {
            const Block rows = d->setRows(d->table->footer);
            if (rows.height > d->available() + 1e-6 && !d->endMoved && d->cursor > 0) {
                d->endNeedsPage = true;
                return ReportResult::Repeat;
            }
            d->placeSplitting(
                rows, QStringLiteral("Tabellenfuß passt nicht auf eine Seite und wurde geteilt"),
                false);
        }
        d->endStage = 1;
    }
    if (d->endStage == 1) {
        if (d->reportFooter) {
            const Block footer = d->setBand(*d->reportFooter);
            const bool keep = d->reportFooter->source->keepTogether;
            // Only a report footer that must stay together asks for a new page; any other is split
            // across pages by placeBand.
            if (footer.height > d->available() + 1e-6 && keep && !d->endMoved && d->cursor > 0) {
                d->endNeedsPage = true;
                return ReportResult::Repeat;
            }
            d->placeBand(footer, false, QStringLiteral("Berichtsfuß"), false);
        }
        d->endStage = 2;
    }
    return ReportResult::Ok;
}

// Ends the job: closes the last page and writes every page. A job without pages only closes its
// output. Pages and jobs are counted even when writing fails; the failure is returned as
// OutputFailed.
int ReportJob::printEnd()
{
    if (!d->running)
        return ReportResult::Ok;
    d->running = false;
    d->closePage();
    int result = ReportResult::Ok;
    if (d->output) {
        if (d->pages.empty()) {
            QString why;
            d->output->close(&why);
        } else if (!d->writePages()) {
            result = ReportResult::OutputFailed;
            d->fail(result, d->error);
        }
    }
    // Pages count once per copy, whether the output or this code makes the copies.
    d->pagesTotal += int(d->pages.size()) * std::max(1, d->copies);
    ++d->jobs;
    d->output.reset();
    return result;
}

// Only option 0, the number of copies, is known; it is clamped to 1..999, and other options are
// ignored. A call before printStart is overwritten by the printer settings.
void ReportJob::setPrintOption(int option, int value)
{
    if (option == 0)
        d->copies = std::clamp(value, 1, 999);
}

// Unknown options read as 0.
int ReportJob::printOption(int option) const
{
    return option == 0 ? d->copies : 0;
}

// Asks for the first label with a dialog counting from 1, within the layout's sheet. With no
// parent, or no label grid in the last layout, it shows nothing and returns the current position.
// A running job takes the choice only before its first label is placed.
int ReportJob::selectOffset(QWidget *parent)
{
    if (!parent || !d->layout.label)
        return d->firstLabelPosition;
    const LabelGrid &grid = *d->layout.label;
    const int count = std::max(1, grid.columns * grid.rows);
    bool ok = false;
    const int chosen =
        QInputDialog::getInt(parent, QStringLiteral("Erstes Etikett"),
                             QStringLiteral("Auf welchem Etikett des Bogens beginnen? "
                                            "(1 = links oben, zeilenweise)"),
                             d->firstLabelPosition + 1, 1, count, 1, &ok);
    if (ok) {
        d->firstLabelPosition = chosen - 1;
        if (d->running && d->pages.empty())
            d->labelIndex = d->firstLabelPosition;
    }
    return d->firstLabelPosition;
}

// A negative position becomes 0; a position beyond the sheet starts at the top left, because
// placeLabel wraps it to 0 when it opens the sheet.
void ReportJob::setFirstLabelPosition(int position)
{
    d->firstLabelPosition = std::max(0, position);
    if (d->running && d->pages.empty())
        d->labelIndex = d->firstLabelPosition;
}

void ReportJob::setDrawUserObjectHandler(std::function<void(DrawUserObjectRequest &)> handler)
{
    // Without a handler, user-drawn pictures leave their box empty.
    d->drawUser = std::move(handler);
}

void ReportJob::setLocale(const ExpressionLocale &locale)
{
    // Affects values defined from now on and all later evaluation, including texts evaluated again
    // at paint time.
    d->locale = locale;
}

void ReportJob::setResourceFolder(const QString &folder)
{
    // An empty folder restores the default, the layout file's own folder.
    d->resourceFolderSet = folder;
}

void ReportJob::setOutputFactory(
    std::function<std::unique_ptr<ReportOutput>(const PrinterSettings &, int, QString *)> factory)
{
    // An empty factory restores the built-in choice, ReportOutput::create.
    d->outputFactory = std::move(factory);
}

void ReportJob::setDefaultPrinterSettings(const PrinterSettings &settings)
{
    // Used by every later job whose layout has no printer file beside it.
    d->defaultSettings = settings;
}

QString ReportJob::lastError() const
{
    // Kept until the next printStart clears it; the warnings are separate.
    return d->error;
}

QStringList ReportJob::warnings() const
{
    // Every warning of every job so far, each given once per job.
    return d->warnings;
}

int ReportJob::pagesPrinted() const
{
    // The sum over all finished jobs of their pages times their copies.
    return d->pagesTotal;
}

int ReportJob::jobsPrinted() const
{
    // Counts each ended job, including those whose output failed.
    return d->jobs;
}

} // namespace orvan
