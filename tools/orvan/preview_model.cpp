/*
 * Keeps a live preview of a layout: it reads the layout, printer settings, variables and print
 * data from files or from a queued job, renders them into page images, and renders again when a
 * watched file really changes. Watcher events are debounced, and in settle a stamp of inode, size
 * and modification time per file decides whether a render is due. A successful render keeps its
 * inputs as a shared immutable snapshot, which the PDF and PNG exports print again. A failed
 * render keeps the previous pages and snapshot and records only the error. The thermal view prints
 * the same inputs to printer bytes in memory and decodes their raster back into images, which
 * dotsAtSize scales for display.
 */
#include "preview_model.h"

#include "bonomat_station.h"
#include "orvandb.h"
#include "output_escpos.h"
#include "print_engine.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QRegularExpression>

#include <sys/stat.h>

#include <algorithm>
#include <cstring>

Q_LOGGING_CATEGORY(lcOrvanPreview, "orvan.preview")

namespace orvan::cli {

namespace {

namespace text {
QString cannotRead(const QString &file, const QString &reason)
{
    return QStringLiteral("%1 kann nicht gelesen werden: %2").arg(file, reason);
}
QString layoutRejected(const QString &file, const QString &reason)
{
    return QStringLiteral("Layout %1: %2").arg(file, reason);
}
QString printerRejected(const QString &file, const QString &reason)
{
    return QStringLiteral("Druckereinstellungen %1: %2").arg(file, reason);
}
QString dataRejected(const QString &file, const QString &reason)
{
    return QStringLiteral("Druckdaten %1: %2").arg(file, reason);
}
const QString JobLayout = QStringLiteral("(Layout des Auftrags)");
const QString JobPrinter = QStringLiteral("(Druckereinstellungen des Auftrags)");
const QString JobData = QStringLiteral("(Druckdaten des Auftrags)");
const QString PrintFailed = QStringLiteral("Druck fehlgeschlagen");
} // namespace text

// Unlike readInput, this puts the reason into *why and prints nothing, since the preview reports
// its errors itself.
std::optional<QByteArray> readFile(const QString &file, QString *why)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) {
        *why = text::cannotRead(file, f.errorString());
        return std::nullopt;
    }
    return f.readAll();
}

// What a file looks like now, to tell a save from a neighbour's change in
// the same folder. A file replaced by rename has a new inode even when size
// and time match.
QByteArray stampOf(const QString &file)
{
    struct stat st
    {};
    // A missing file gives an empty stamp, the same as a file never stamped. So a file that is
    // still missing counts as unchanged, and one that appears counts as changed.
    if (::stat(QFile::encodeName(file).constData(), &st) != 0)
        return {};
    return QByteArray::number(qulonglong(st.st_ino)) + ':' +
           QByteArray::number(qlonglong(st.st_size)) + ':' +
           QByteArray::number(qlonglong(st.st_mtim.tv_sec)) + '.' +
           QByteArray::number(qlonglong(st.st_mtim.tv_nsec));
}

// Pages at screen resolution, with the objects placed on each.
class PageOutput final : public ImageOutput
{
public:
    // The pages vector belongs to the caller and must outlive this output; each finished page is
    // appended to it.
    PageOutput(double dpi, std::vector<PreviewPage> *pages) : ImageOutput(dpi), m_pages(pages) {}

    QPainter *beginPage(QSizeF pageMm, QString *error) override
    {
        // Reset per page so that objects placed on the previous page do not carry over.
        m_current = PreviewPage{};
        m_current.sizeMm = pageMm;
        return ImageOutput::beginPage(pageMm, error);
    }
    bool endPage(QString *error) override
    {
        if (!ImageOutput::endPage(error))
            return false;
        // The image of the page just finished is the last one the base class holds, and it is
        // taken only once the base has ended the page successfully.
        m_current.image = pages().back();
        m_pages->push_back(std::move(m_current));
        return true;
    }
    // One of each page is enough to look at.
    bool printerCopies(int) override { return true; }
    // Asks the engine to report every placed object, which objectAt later hit-tests.
    bool wantsPlacements() const override { return true; }
    void objectPlaced(const PlacedObject &object) override { m_current.objects.push_back(object); }

private:
    std::vector<PreviewPage> *m_pages;
    PreviewPage m_current;
};

// Passes everything to the wrapped output but takes the copy count itself instead of forwarding
// it, as PageOutput does.
class OneCopyOutput final : public ForwardingOutput
{
public:
    using ForwardingOutput::ForwardingOutput;
    bool printerCopies(int) override { return true; }
};

// Keeps the file names of the inner output for after the job, which frees it.
class NamingOutput final : public ForwardingOutput
{
public:
    NamingOutput(std::unique_ptr<ReportOutput> inner, QStringList *written)
        : ForwardingOutput(std::move(inner)), m_written(written)
    {}
    // The inner output's file names are added only when closing succeeded. They are appended, not
    // assigned, so the caller's list keeps its earlier entries.
    bool close(QString *error) override
    {
        if (!ForwardingOutput::close(error))
            return false;
        m_written->append(writtenFiles());
        return true;
    }

private:
    QStringList *m_written;
};

// An absent band contributes nothing. Names map to where the object is defined, and a later object
// of the same name replaces an earlier one in the hash. Pictures with an empty file name are
// skipped.
void collectObjects(const std::optional<LayoutBand> &band, QHash<QString, SourceRef> &names,
                    QStringList &pictures)
{
    if (!band)
        return;
    for (const LayoutObject &o : band->objects) {
        names.insert(o.source.name, o.source);
        if (const auto *p = std::get_if<PictureItem>(&o.item); p && !p->file.isEmpty())
            pictures.append(p->file);
    }
}

// Rows, their cells and a cell's own object each have a name of their own; a cell without an
// object adds only its own name.
void collectRows(const std::vector<TableRow> &rows, QHash<QString, SourceRef> &names,
                 QStringList &pictures)
{
    for (const TableRow &row : rows) {
        names.insert(row.source.name, row.source);
        for (const TableCell &cell : row.cells) {
            names.insert(cell.source.name, cell.source);
            if (!cell.object)
                continue;
            names.insert(cell.object->source.name, cell.object->source);
            if (const auto *p = std::get_if<PictureItem>(&cell.object->item);
                p && !p->file.isEmpty())
                pictures.append(p->file);
        }
    }
}

// Sizes use German number format with four significant digits. A roll 79.5 mm wide gives "Rolle
// 79,5 mm", and a custom 210 by 297 gives "210 × 297 mm"; a roll's height is not shown.
QString paperName(const Paper &paper)
{
    const auto mm = [](double v) { return QLocale(QLocale::German).toString(v, 'g', 4); };
    switch (paper.size) {
    case Paper::Size::A4:
        return paper.landscape ? QStringLiteral("A4 quer") : QStringLiteral("A4");
    case Paper::Size::Letter:
        return paper.landscape ? QStringLiteral("Letter quer") : QStringLiteral("Letter");
    case Paper::Size::Custom:
        return QStringLiteral("%1 × %2 mm").arg(mm(paper.width), mm(paper.height));
    case Paper::Size::Roll:
        return QStringLiteral("Rolle %1 mm").arg(mm(paper.width));
    }
    return {};
}

} // namespace

// Everything one render reads, gathered so that a render and the later exports print from the same
// bytes even if the files change in between.
struct PreviewModel::Inputs
{
    QByteArray layoutBytes;
    Layout layout;
    // Empty for a job's own layout, which leaves that layout's pictures unresolved and unwatched.
    QString resourceFolder;
    // None when neither a printer file nor a job printer is used; printer then stays
    // default-constructed.
    std::optional<QByteArray> printerBytes;
    PrinterSettings printer;
    std::optional<VarsFile> vars;
    // Kept as raw bytes because each print needs a fresh document.
    QByteArray data;
    // None means the kind is taken from the data's own type.
    std::optional<qint32> kind;
    FormatSettings settings;
    QLocale locale;
    QStringList files; // to watch
    // Maps an object name to its place in the layout source, used to give warnings a line and
    // column.
    QHash<QString, SourceRef> objects;
};

PreviewModel::PreviewModel(PreviewSource source, QObject *parent)
    : QObject(parent), m_source(std::move(source))
{
    // Single shot, so each restart by a further change pushes the render out again.
    m_debounce.setSingleShot(true);
    // Editors write a file in a few steps (truncate, write, rename, touch):
    // one render after the last of them, not one per step.
    m_debounce.setInterval(10);
    connect(&m_debounce, &QTimer::timeout, this, &PreviewModel::settle);
    // Folder changes go to the same slot because a file replaced by rename is seen only through
    // its folder.
    connect(&m_watcher, &QFileSystemWatcher::fileChanged, this, &PreviewModel::changed);
    connect(&m_watcher, &QFileSystemWatcher::directoryChanged, this, &PreviewModel::changed);
}

// Reads and checks all inputs in a fixed order: layout, printer, variables, data. The first
// failure ends it with one message. The watch list is set on every outcome, so a fix to whichever
// file failed triggers the next attempt.
std::optional<PreviewModel::Inputs> PreviewModel::readInputs(QString *why)
{
    Inputs in;
    const PreviewSource &s = m_source;
    QString reason;
    // The files are watched even when one of them cannot be read now: its
    // next save renders again.
    for (const QString *file : {&s.layoutFile, &s.printerFile, &s.dataFile, &s.varsFile})
        if (!file->isEmpty())
            in.files.append(QFileInfo(*file).absoluteFilePath());
    // Returns an empty optional after watching the files known so far. At that point pictures are
    // not yet listed, so only the source files are watched.
    const auto fail = [&](const QString &message) {
        *why = message;
        watch(in.files);
        return std::nullopt;
    };

    // The label used in messages: either the file name or a marker for the job's own layout.
    QString layoutName = text::JobLayout;
    if (!s.layoutFile.isEmpty()) {
        const std::optional<QByteArray> bytes = readFile(s.layoutFile, why);
        if (!bytes)
            return fail(*why);
        in.layoutBytes = *bytes;
        layoutName = s.layoutFile;
        // Picture paths in the layout are resolved against the layout file's folder.
        in.resourceFolder = QFileInfo(s.layoutFile).absolutePath();
    } else {
        in.layoutBytes = s.jobLayout;
    }
    std::optional<Layout> layout = Layout::load(in.layoutBytes, &reason);
    if (!layout)
        return fail(text::layoutRejected(layoutName, reason));
    in.layout = std::move(*layout);

    // A printer file wins over the job's printer settings; the job's settings are used only in job
    // mode.
    if (!s.printerFile.isEmpty()) {
        in.printerBytes = readFile(s.printerFile, why);
        if (!in.printerBytes)
            return fail(*why);
    } else if (s.fromJob) {
        in.printerBytes = s.jobPrinter;
    }
    if (in.printerBytes) {
        const std::optional<PrinterSettings> printer =
            PrinterSettings::load(*in.printerBytes, &reason);
        if (!printer)
            return fail(text::printerRejected(
                s.printerFile.isEmpty() ? text::JobPrinter : s.printerFile, reason));
        in.printer = *printer;
    }
    if (!s.varsFile.isEmpty()) {
        const std::optional<QByteArray> bytes = readFile(s.varsFile, why);
        if (!bytes)
            return fail(*why);
        in.vars = parseVars(s.varsFile, *bytes, &reason);
        if (!in.vars)
            return fail(reason);
    }
    if (!s.dataFile.isEmpty()) {
        const std::optional<QByteArray> bytes = readFile(s.dataFile, why);
        if (!bytes)
            return fail(*why);
        in.data = *bytes;
    } else {
        in.data = s.jobData;
    }
    in.kind = s.kind;
    // Without a chosen locale, both the locale and the number format follow the system; with one,
    // both follow it.
    in.locale = s.locale.value_or(QLocale::system());
    in.settings = s.locale ? FormatSettings::fromLocale(*s.locale) : FormatSettings::system();
    // The data is read once here only to refuse it early with its own
    // message; every print reads it afresh, as it uses the document up.
    if (!loadJob(in.data, in.kind, in.settings, &reason))
        return fail(text::dataRejected(s.dataFile.isEmpty() ? text::JobData : s.dataFile, reason));

    QStringList pictures;
    collectObjects(in.layout.reportHeader, in.objects, pictures);
    collectObjects(in.layout.pageHeader, in.objects, pictures);
    collectObjects(in.layout.body, in.objects, pictures);
    collectObjects(in.layout.pageFooter, in.objects, pictures);
    collectObjects(in.layout.reportFooter, in.objects, pictures);
    // Table rows are collected only when the layout has a table. Band objects come first, so a
    // table object with the same name as a band object wins in the hash.
    if (in.layout.table) {
        collectRows(in.layout.table->headerRows, in.objects, pictures);
        collectRows(in.layout.table->recordRows, in.objects, pictures);
        collectRows(in.layout.table->footerRows, in.objects, pictures);
    }
    // Pictures of a job's own layout lie in a folder that is gone after
    // the print; only those of a layout file can be watched.
    if (!in.resourceFolder.isEmpty())
        for (const QString &p : std::as_const(pictures))
            in.files.append(QDir(in.resourceFolder).absoluteFilePath(p));
    // A picture used by several objects, or one that is also a source file, is watched once.
    in.files.removeDuplicates();
    return in;
}

// Builds one render from the snapshot and a factory of outputs. The job is loaded again here
// because rendering uses the document up.
RenderResult PreviewModel::print(const Inputs &in, const OutputFactory &factory, QString *why) const
{
    RenderInput input;
    input.layout = in.layoutBytes;
    input.layoutKind = in.layout.kind;
    input.resourceFolder = in.resourceFolder;
    input.printer = in.printerBytes;
    // Points into the snapshot, which the caller keeps alive across the render.
    input.vars = in.vars ? &*in.vars : nullptr;
    input.settings = in.settings;
    input.locale = in.locale;
    std::optional<LoadedJob> job = loadJob(in.data, in.kind, in.settings, why);
    // A refused document yields a result carrying only the reason, without rendering.
    if (!job) {
        RenderResult r;
        r.lastError = *why;
        return r;
    }
    input.job = std::move(*job);
    RenderResult r = renderDocument(input, factory);
    // Makes sure a failed print always carries a message for the user.
    if (!r.printed && r.lastError.isEmpty())
        r.lastError = text::PrintFailed;
    return r;
}

// Renders the current inputs into screen pages and, when enabled, thermal pages, and commits all
// results at once only when every step succeeds. On a failure the previous pages and snapshot stay
// and the error is recorded. rendered() is emitted in both cases.
bool PreviewModel::render()
{
    // Stamped before reading: a save during the render renders again.
    QHash<QString, QByteArray> stamps;
    // These stamps cover the files watched after the previous render. They are taken before
    // reading, so a save racing with this render differs from them and triggers another one.
    for (const QString &f : std::as_const(m_files))
        stamps.insert(f, stampOf(f));

    QString why;
    std::optional<Inputs> in = readInputs(&why);
    // Files newly added to the watch list by readInputs are stamped as they are now, so settle
    // renders again only after they change again rather than at once.
    const auto failed = [&](const QString &message) {
        m_error = message;
        // The files as they were refused: only the next change of one of
        // them renders (and reports) again.
        for (const QString &f : std::as_const(m_files))
            if (!stamps.contains(f))
                stamps.insert(f, stampOf(f));
        m_stamps = std::move(stamps);
        qCWarning(lcOrvanPreview).noquote() << message;
        Q_EMIT rendered();
        return false;
    };
    if (!in)
        return failed(why);
    // Shared and immutable, so exports can print from it later while newer renders replace it.
    auto good = std::make_shared<const Inputs>(std::move(*in));
    watch(good->files);
    // Files new to this render are stamped after reading, the same as in the failure path.
    for (const QString &f : std::as_const(m_files))
        if (!stamps.contains(f))
            stamps.insert(f, stampOf(f));

    // Collected locally and moved into the model only at the end, so a failure below keeps the
    // pages already on screen.
    std::vector<PreviewPage> pages;
    const double dpi = m_dpi;
    // The factory ignores the printer settings and the job number: screen pages are always images
    // at the model's dpi.
    const RenderResult result = print(
        *good,
        [&](const PrinterSettings &, int, QString *) -> std::unique_ptr<ReportOutput> {
            return std::make_unique<PageOutput>(dpi, &pages);
        },
        &why);
    if (!result.printed)
        return failed(result.lastError);

    std::vector<QImage> thermal;
    if (m_thermal) {
        // The printer's own output into memory: the dots come from the
        // bytes it would be sent, not from a look-alike.
        QByteArray sink;
        // The dots per inch of this snapshot's printer options are recorded for the thermal view.
        const EscPosOptions options = EscPosOptions::from(good->printer);
        m_thermalDpi = options.dpi;
        const RenderResult t = print(
            *good,
            [&](const PrinterSettings &, int, QString *) -> std::unique_ptr<ReportOutput> {
                return std::make_unique<OneCopyOutput>(
                    std::make_unique<EscPosOutput>(&sink, options));
            },
            &why);
        if (!t.printed)
            return failed(t.lastError);
        // The sink holds the bytes the printer would receive, decoded back into one image per
        // page.
        thermal = decodeEscPosRaster(sink);
    }

    std::vector<PreviewWarning> warnings;
    // Picks the object name out of warnings that start with Objekt "NAME" followed by a comma or
    // colon. The match is non-greedy, so the first closing quote ends it: Objekt "Summe": ...
    // gives Summe.
    static const QRegularExpression named(QStringLiteral("^Objekt \"(.+?)\"[,:]"));
    for (const QString &w : result.warnings) {
        PreviewWarning pw;
        pw.message = w;
        if (const QRegularExpressionMatch m = named.match(w); m.hasMatch()) {
            pw.object = m.captured(1);
            // A name not found in the layout, or a warning without a name, keeps the default line,
            // and text() then shows the bare message.
            if (const auto it = good->objects.constFind(pw.object); it != good->objects.cend()) {
                pw.line = it->line;
                pw.column = it->column;
            }
        }
        warnings.push_back(std::move(pw));
    }

    m_pages = std::move(pages);
    m_thermalPages = std::move(thermal);
    m_warnings = std::move(warnings);
    // The printer file's paper, when it has one, overrides the layout's paper.
    m_paperText = paperName(good->printer.paper ? *good->printer.paper : good->layout.paper);
    m_error.clear();
    m_good = std::move(good);
    m_stamps = std::move(stamps);
    // Counts successful renders only; failures leave it unchanged.
    ++m_renders;
    Q_EMIT rendered();
    return true;
}

// Makes the watcher match the given list: wanted files and folders that exist are added, and the
// rest are removed. A file that does not exist yet is not added, but its folder is. Its creation
// then arrives as a folder change, and the next call adds the file.
void PreviewModel::watch(const QStringList &files)
{
    m_files = files;
    QStringList folders;
    for (const QString &f : files)
        folders.append(QFileInfo(f).absolutePath());
    folders.removeDuplicates();
    // A file replaced by rename drops out of the watcher; its folder tells
    // that it is back, and it is added again.
    const QStringList watchedFiles = m_watcher.files();
    for (const QString &f : files)
        if (!watchedFiles.contains(f) && QFileInfo::exists(f))
            m_watcher.addPath(f);
    for (const QString &f : watchedFiles)
        if (!files.contains(f))
            m_watcher.removePath(f);
    const QStringList watchedFolders = m_watcher.directories();
    for (const QString &d : folders)
        if (!watchedFolders.contains(d) && QFileInfo::exists(d))
            m_watcher.addPath(d);
    for (const QString &d : watchedFolders)
        if (!folders.contains(d))
            m_watcher.removePath(d);
}

// Every file or folder event restarts the timer, so a burst of events less than ten milliseconds
// apart gives one settle.
void PreviewModel::changed()
{
    m_debounce.start();
}

// Re-adds files that were replaced by rename, then renders once if any watched file's stamp
// differs. A change to some other file in a watched folder leaves all stamps equal and does
// nothing.
void PreviewModel::settle()
{
    watch(m_files);
    for (const QString &f : std::as_const(m_files)) {
        if (stampOf(f) != m_stamps.value(f)) {
            render();
            return;
        }
    }
}

const PlacedObject *PreviewModel::objectAt(int page, QPointF mm) const
{
    // A negative or too large page index finds nothing.
    if (page < 0 || size_t(page) >= m_pages.size())
        return nullptr;
    const std::vector<PlacedObject> &objects = m_pages[size_t(page)].objects;
    // Drawn last is on top; among nested ones the smallest is the one meant
    // (a text on a filled box).
    const PlacedObject *best = nullptr;
    // Walks from the last drawn object backwards. A tie in area keeps the one drawn later, because
    // only a strictly smaller area replaces the current choice. E.g. a 20 by 5 mm text on a 60 by
    // 30 mm box both contain the point, and the text wins with 100 against 1800 square
    // millimetres.
    for (auto it = objects.rbegin(); it != objects.rend(); ++it) {
        // Rectangles are widened by 0.3 mm on each side so that thin lines and frames can still be
        // hit.
        if (!it->rect.adjusted(-0.3, -0.3, 0.3, 0.3).contains(mm))
            continue;
        const double area = it->rect.width() * it->rect.height();
        if (!best || area < best->rect.width() * best->rect.height())
            best = &*it;
    }
    return best;
}

// Prints the last good snapshot to a PDF, not the files as they are now. Without a snapshot, the
// last render error is returned.
bool PreviewModel::exportPdf(const QString &file, QString *why)
{
    if (!m_good) {
        *why = m_error;
        return false;
    }
    const RenderResult r = print(
        *m_good,
        [&](const PrinterSettings &, int, QString *) -> std::unique_ptr<ReportOutput> {
            return std::make_unique<OneCopyOutput>(std::make_unique<PdfOutput>(file));
        },
        why);
    // The render's own message replaces whatever print left in *why.
    if (!r.printed)
        *why = r.lastError;
    return r.printed;
}

// Prints the last good snapshot as PNG files and appends their names to *written. The printer
// settings keep everything but backend and target.
bool PreviewModel::exportPng(const QString &file, QStringList *written, QString *why)
{
    if (!m_good) {
        *why = m_error;
        return false;
    }
    const RenderResult r = print(
        *m_good,
        [&](const PrinterSettings &fromFile, int job,
            QString *error) -> std::unique_ptr<ReportOutput> {
            // The printer file keeps its dpi and monochrome, as with
            // `orvan render --out FILE.png`.
            PrinterSettings s = fromFile;
            s.backend = PrinterSettings::Backend::Png;
            s.target = QFileInfo(file).absoluteFilePath();
            std::unique_ptr<ReportOutput> inner = ReportOutput::create(s, job, error);
            if (!inner)
                return nullptr;
            // The outermost wrapper records the file names on close, since the job frees the
            // outputs afterwards.
            return std::make_unique<NamingOutput>(std::make_unique<OneCopyOutput>(std::move(inner)),
                                                  written);
        },
        why);
    if (!r.printed)
        *why = r.lastError;
    return r.printed;
}

QString PreviewWarning::text() const
{
    // Only warnings matched to a layout object have a positive line and get the position prefix.
    if (line > 0)
        return QStringLiteral("Zeile %1, Spalte %2: %3").arg(line).arg(column).arg(message);
    return message;
}

// Fills a preview source from one queued job without changing the table. The typ column becomes
// the kind, so the data's own type is not consulted.
bool loadQueuedJob(TOrvanDatabase *database, qint32 iid, PreviewSource *source, QString *why)
{
    // A plain SELECT and nothing else: the job stays for the print server.
    TOrvanQuery fetch(database);
    fetch.setSQL(QStringLiteral("SELECT typ, daten, layout FROM %1 WHERE iid = :iid")
                     .arg(QLatin1String(JobTableName)));
    fetch.setParam(QStringLiteral("iid"), iid);
    if (!fetch.Open()) {
        *why = QStringLiteral("Auftrag %1 nicht lesbar: %2").arg(iid).arg(fetch.errorString());
        return false;
    }
    // No row means the job is not, or no longer, in the table.
    if (fetch.Eof()) {
        *why = QStringLiteral("Auftrag %1 steht nicht in der Tabelle %2")
                   .arg(iid)
                   .arg(QLatin1String(JobTableName));
        return false;
    }
    const qint32 typ = fetch.FieldByName(QStringLiteral("typ")).AsInteger();
    const QString daten = fetch.FieldByName(QStringLiteral("daten")).AsString();
    const QString layout = fetch.FieldByName(QStringLiteral("layout")).AsString();
    QString reason;
    const std::unique_ptr<TPrintListData> list = ParseLayoutText(layout, &reason);
    // A layout text that parses but has no layout stream is refused like one that does not parse,
    // with a fixed message when there is no reason.
    if (!list || !list->LayoutStream) {
        *why = QStringLiteral("Auftrag %1: Layout unbrauchbar: %2")
                   .arg(iid)
                   .arg(reason.isEmpty() ? QStringLiteral("kein Layout") : reason);
        return false;
    }
    source->fromJob = true;
    source->kind = typ;
    source->jobData = daten.toUtf8();
    source->jobLayout = *list->LayoutStream;
    source->jobPrinter = list->PrinterStream;
    return true;
}

// Rebuilds pages from printer bytes. Raster blocks are appended row by row to the current page,
// and a feed command or a change of row width closes the page. A few known commands are stepped
// over by their length, and every other byte is skipped singly.
std::vector<QImage> decodeEscPosRaster(const QByteArray &bytes)
{
    std::vector<QImage> pages;
    std::vector<QByteArray> rows;
    int widthBytes = 0;
    const auto endPage = [&] {
        if (rows.empty())
            return;
        QImage page(widthBytes * 8, int(rows.size()), QImage::Format_Mono);
        // Index 0 is white and index 1 black, so a set bit in the printer data shows as a black
        // dot.
        page.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0)});
        for (int y = 0; y < page.height(); ++y)
            std::memcpy(page.scanLine(y), rows[size_t(y)].constData(), size_t(widthBytes));
        pages.push_back(std::move(page));
        rows.clear();
    };
    // Reads past the end as zero, so the look-ahead of a command near the end never leaves the
    // buffer.
    const auto at = [&](qsizetype i) { return i < bytes.size() ? quint8(bytes[i]) : quint8(0); };
    qsizetype i = 0;
    while (i < bytes.size()) {
        const quint8 b = at(i);
        // A raster block is taken only when its whole eight-byte header is present. Bytes 4 and 5
        // give the row width in bytes, and bytes 6 and 7 the row count, both low byte first. E.g.
        // width 72 with 24 rows gives 576 dots wide, and the block spans 8 + 1728 bytes.
        if (b == 0x1D && at(i + 1) == 0x76 && at(i + 2) == 0x30 && i + 8 <= bytes.size()) {
            const int w = at(i + 4) | (at(i + 5) << 8);
            const int h = at(i + 6) | (at(i + 7) << 8);
            const qsizetype data = i + 8;
            if (data + qsizetype(w) * h > bytes.size())
                break; // cut short: what came is shown
            // A block of a different width cannot share an image, so it starts a new page.
            if (w != widthBytes)
                endPage();
            widthBytes = w;
            for (int y = 0; y < h; ++y)
                rows.push_back(bytes.mid(data + qsizetype(y) * w, w));
            i = data + qsizetype(w) * h;
        } else if (b == 0x1B && at(i + 1) == 0x64) { // ESC d n: feed, the page is done
            endPage();
            i += 3;
        } else if (b == 0x1B && at(i + 1) == 0x40) { // ESC @
            i += 2;
        } else if (b == 0x1B && at(i + 1) == 0x70) { // ESC p m t1 t2: drawer
            i += 5;
        } else if (b == 0x1D && at(i + 1) == 0x56) { // GS V: cut, with a feed for 65, 66
            // A cut with a mode byte of 65 or more carries one more byte.
            i += at(i + 2) >= 65 ? 4 : 3;
        } else {
            ++i;
        }
    }
    // Rows left after the last command, with no closing feed, still make a final page.
    endPage();
    return pages;
}

// Scales a 1-bit image to the given size so that no set dot is lost. Each target pixel covers a
// source span of at least one dot and gets a set bit if any dot in that span is set. Returns empty
// for a null image or an empty size.
QImage dotsAtSize(const QImage &dots, QSize size)
{
    if (dots.isNull() || size.isEmpty())
        return {};
    const QImage source = dots.format() == QImage::Format_Mono
                              ? dots
                              : dots.convertToFormat(QImage::Format_Mono);
    const int sw = source.width(), sh = source.height();
    const int tw = size.width(), th = size.height();
    // The source span of target index i: never empty, so that enlarging
    // repeats every dot and reducing gathers every dot into some pixel.
    const auto span = [](int i, int from, int to) {
        // The product is 64-bit so large sizes cannot overflow. E.g. 576 dots to 288 pixels gives
        // pixel 10 the dots 20 and 21, while 576 to 1152 gives pixels 10 and 11 both dot 5.
        const int first = int(qint64(i) * from / to);
        const int last = std::max(first + 1, int(qint64(i + 1) * from / to));
        return std::pair{first, std::min(last, from)};
    };
    QImage out(size, QImage::Format_Mono);
    // The source color table is kept so bit values mean the same in both images, and fill(0)
    // clears every bit first.
    out.setColorTable(source.colorTable());
    out.fill(0);
    const int rowBytes = (sw + 7) / 8;
    std::vector<uchar> merged(size_t(rowBytes), 0);
    for (int y = 0; y < th; ++y) {
        const auto [y0, y1] = span(y, sh, th);
        std::fill(merged.begin(), merged.end(), uchar(0));
        // All source rows of the span are ORed byte by byte into one merged row, so each column is
        // tested once per target row.
        for (int sy = y0; sy < y1; ++sy) {
            const uchar *line = source.constScanLine(sy);
            for (int b = 0; b < rowBytes; ++b)
                merged[size_t(b)] |= line[b];
        }
        uchar *target = out.scanLine(y);
        for (int x = 0; x < tw; ++x) {
            const auto [x0, x1] = span(x, sw, tw);
            bool black = false;
            // Stops at the first set dot of the span.
            for (int sx = x0; sx < x1 && !black; ++sx)
                black = (merged[size_t(sx >> 3)] >> (7 - (sx & 7))) & 1;
            if (black)
                target[x >> 3] |= uchar(0x80 >> (x & 7));
        }
    }
    return out;
}

} // namespace orvan::cli
