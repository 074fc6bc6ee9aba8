#pragma once

#include "output.h"
#include "render_core.h"

#include <QByteArray>
#include <QFileSystemWatcher>
#include <QHash>
#include <QImage>
#include <QLocale>
#include <QObject>
#include <QSizeF>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <optional>
#include <vector>

namespace orvan {
class TOrvanDatabase;
}

namespace orvan::cli {

// What the preview prints: files that are watched, or a queued job's texts
// (then only the files given in addition are watched).
struct PreviewSource
{
    QString layoutFile; // empty with a job: the job's own layout
    QString printerFile;
    QString dataFile; // empty with a job: the job's data
    QString varsFile;
    std::optional<qint32> kind;
    std::optional<QLocale> locale;

    // From a queued job (--job): the texts as the print server reads them.
    bool fromJob = false;
    QByteArray jobLayout;
    std::optional<QByteArray> jobPrinter;
    QByteArray jobData;
};

struct PreviewPage
{
    QImage image;  // at the model's dpi, RGB on white
    QSizeF sizeMm; // as the engine laid the page out
    std::vector<PlacedObject> objects;
};

struct PreviewWarning
{
    QString message;
    QString object; // empty when the warning names none
    int line = 0;   // where the object stands in the layout file; 0: unknown
    int column = 0;

    // "Zeile L, Spalte C: message", or the message where the place is unknown.
    QString text() const;
};

// Renders a layout with its data in-process, through the same code as
// `orvan render` and the print server, and renders again when one of its
// files is saved. Runs in the GUI thread; a render of a receipt takes a few
// milliseconds, so the window never sees a half-done state: the new pages
// replace the old ones in one step when rendered() is emitted.
//
// A render that fails (a layout that does not parse, data that is refused)
// keeps the last good pages and sets error().
class PreviewModel : public QObject
{
    Q_OBJECT
public:
    explicit PreviewModel(PreviewSource source, QObject *parent = nullptr);

    // Pixels per inch of pages(); takes effect at the next render().
    void setDpi(double dpi) { m_dpi = dpi; }
    double dpi() const { return m_dpi; }
    // Whether render() also makes the thermal pages (a second print).
    void setThermal(bool on) { m_thermal = on; }
    bool thermal() const { return m_thermal; }
    // How long to wait after a change for more writes of the same save.
    void setDebounceMs(int ms) { m_debounce.setInterval(ms); }

    // Renders now. True when new pages stand.
    bool render();

    const std::vector<PreviewPage> &pages() const { return m_pages; }
    // The dots a thermal printer prints (1 bit, the printer's resolution,
    // decoded from the very ESC/POS raster it would receive), one per page.
    const std::vector<QImage> &thermalPages() const { return m_thermalPages; }
    double thermalDpi() const { return m_thermalDpi; }
    const std::vector<PreviewWarning> &warnings() const { return m_warnings; }
    // Why the last render failed; empty after a good one.
    QString error() const { return m_error; }
    // "80 mm Rolle" / "A4 (210 × 297 mm)" of the layout (or its printer file).
    QString paperText() const { return m_paperText; }
    // How many renders gave new pages (tests, the benchmark).
    int renderCount() const { return m_renders; }

    // The topmost object at a point of a page (mm), or none.
    const PlacedObject *objectAt(int page, QPointF mm) const;

    // The files watched now: layout, printer file, data, values, pictures.
    QStringList watchedFiles() const { return m_files; }

    // Prints the current state (the last good one when the files are broken)
    // into files: a PDF, or PNGs as `orvan render` writes them (FILE.png,
    // FILE-p2.png, ...). The written files in *written.
    bool exportPdf(const QString &file, QString *why);
    bool exportPng(const QString &file, QStringList *written, QString *why);

Q_SIGNALS:
    // After every render, good or not.
    void rendered();

private:
    struct Inputs; // read and checked, ready to print
    std::optional<Inputs> readInputs(QString *why);
    RenderResult print(const Inputs &inputs, const OutputFactory &factory, QString *why) const;
    void watch(const QStringList &files);
    void changed();
    void settle();

    PreviewSource m_source;
    double m_dpi = 96;
    bool m_thermal = false;
    std::vector<PreviewPage> m_pages;
    std::vector<QImage> m_thermalPages;
    double m_thermalDpi = 203;
    std::vector<PreviewWarning> m_warnings;
    QString m_error;
    QString m_paperText;
    int m_renders = 0;
    std::shared_ptr<const Inputs> m_good;

    QFileSystemWatcher m_watcher;
    QTimer m_debounce;
    QStringList m_files;
    QHash<QString, QByteArray> m_stamps; // file -> what it looked like at the last render
};

// Reads a queued job as the print server does (kind, data, layout and
// printer file from the row), without claiming, changing or deleting it.
// False with *why (German) when the row is not there or not readable.
bool loadQueuedJob(TOrvanDatabase *database, qint32 iid, PreviewSource *source, QString *why);

// The pages of an ESC/POS byte stream as the printer prints them: the
// "GS v 0" raster of each page, 1 bit (Format_Mono, bit 1 black). A page
// ends where the printer feeds ("ESC d").
std::vector<QImage> decodeEscPosRaster(const QByteArray &bytes);

// The printer's dots (Format_Mono, index 1 black) drawn at another size
// without losing one: a screen pixel is black when any dot it covers is, so
// that a stroke one dot wide survives any reduction.
QImage dotsAtSize(const QImage &dots, QSize size);

} // namespace orvan::cli
