#pragma once

#include <QImage>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

class QGlyphRun;
class QPainter;
class QPointF;

namespace orvan {

struct PrinterSettings;

// A layout object as it was placed on a page, for outputs that map the page
// back to the layout (the preview's click map).
struct PlacedObject
{
    QRectF rect;        // mm from the page's top left corner
    QString name;       // as the engine's messages name it
    QString expression; // what the layout says it prints: template, file or variable
    QString value;      // what it printed
    int line = 0;       // where it stands in the layout file; 0: unknown
    int column = 0;
};

// Where finished pages go. The report engine lays a page out completely
// before it asks for a painter, so a roll's page length is known by then.
// One object serves one print job: open() once, then beginPage/endPage per
// page, then close(). Every failure returns false with a German message that
// a job's log can show.
class ReportOutput
{
public:
    virtual ~ReportOutput() = default;

    virtual bool open(QString *error) = 0;
    // The painter paints in device pixels at dpi(); the page has the given
    // size in millimetres. Valid until endPage().
    virtual QPainter *beginPage(QSizeF pageMm, QString *error) = 0;
    virtual bool endPage(QString *error) = 0;
    // Completes the job; for files this is when they appear under their name.
    virtual bool close(QString *error) = 0;
    // Pixels per inch of the painter given by beginPage().
    virtual double dpi() const = 0;
    // What was written, for logs and tests: file names; for a printer what
    // it received ("cups:QUEUE/JOBID", "escpos:TARGET").
    virtual QStringList writtenFiles() const { return {}; }
    // Called before the first page: true when the printer makes `copies`
    // copies of the job itself, so the engine draws every page once. False
    // (the default): the engine repeats the pages.
    virtual bool printerCopies(int copies)
    {
        Q_UNUSED(copies);
        return false;
    }
    // Draws one glyph run of a laid-out text with the painter of beginPage();
    // `text` is the text the layout was made from, for back-ends that keep
    // text as text. The default draws the run with the painter, as real
    // text whenever that painter paints a PDF (so outputs that render
    // through a PdfOutput inside need not pass this on).
    virtual void drawGlyphRun(QPainter &painter, const QPointF &origin, const QGlyphRun &run,
                              const QString &text);

    // Outputs that answer true hear of every object drawn on the page
    // between beginPage() and endPage(), in drawing order (first copy only).
    virtual bool wantsPlacements() const { return false; }
    virtual void objectPlaced(const PlacedObject &object) { Q_UNUSED(object); }

    // After a failed call: whether the fault lies with the printer or the
    // target (switched off, out of paper, a stopped queue, a full disk)
    // rather than with the job. Such a job is not broken: it can wait and
    // print once the printer is back. printerProblem() is the short German
    // reason for a list ("Drucker aus", "Papier leer").
    bool printerUnavailable() const { return m_printerUnavailable; }
    QString printerProblem() const { return m_printerProblem; }

    // The back-end that the settings name. jobNumber counts the print jobs of
    // one engine from 1; file targets use it so that later copies of a list
    // do not overwrite the first (see docs/printer-settings.md).
    static std::unique_ptr<ReportOutput> create(const PrinterSettings &settings, int jobNumber,
                                                QString *error);

protected:
    void markPrinterUnavailable(const QString &problem)
    {
        m_printerUnavailable = true;
        m_printerProblem = problem;
    }
    void clearPrinterUnavailable()
    {
        m_printerUnavailable = false;
        m_printerProblem.clear();
    }

private:
    bool m_printerUnavailable = false;
    QString m_printerProblem;
};

// Whether the printer that the settings name can take a job now, asked
// without printing (ESC/POS: the status bytes; CUPS: the queue's state;
// files: the folder and its free space). For a printer that a job waits for:
// it is tried again as soon as this says it is back. Blocks up to timeoutMs.
struct PrinterProbe
{
    bool ready = false;
    // Short German reason when not ready ("Papier leer"); the longer text
    // of the back-end in detail.
    QString problem;
    QString detail;
};
PrinterProbe probePrinter(const PrinterSettings &settings, int timeoutMs);

// The printer that the settings name, in words for logs and lists
// ("Bondrucker 10.0.0.5:9100", "CUPS kueche", "Ordner /srv/bons"). Jobs whose
// printer files name the same target print on the same printer, whatever
// their layouts: a printer that is down holds up exactly these.
QString printerTarget(const PrinterSettings &settings);

// A back-end around another one, for those who want to see what goes
// through (pages, files, whether the printer was at fault): every call goes
// to the inner output, and a failure of the printer there is one here.
class ForwardingOutput : public ReportOutput
{
public:
    explicit ForwardingOutput(std::unique_ptr<ReportOutput> inner) : m_inner(std::move(inner)) {}

    bool open(QString *error) override { return track(m_inner->open(error)); }
    QPainter *beginPage(QSizeF pageMm, QString *error) override
    {
        QPainter *painter = m_inner->beginPage(pageMm, error);
        if (!painter)
            track(false);
        return painter;
    }
    bool endPage(QString *error) override { return track(m_inner->endPage(error)); }
    bool close(QString *error) override { return track(m_inner->close(error)); }
    double dpi() const override { return m_inner->dpi(); }
    QStringList writtenFiles() const override { return m_inner->writtenFiles(); }
    bool printerCopies(int copies) override { return m_inner->printerCopies(copies); }
    bool wantsPlacements() const override { return m_inner->wantsPlacements(); }
    void objectPlaced(const PlacedObject &object) override { m_inner->objectPlaced(object); }
    void drawGlyphRun(QPainter &painter, const QPointF &origin, const QGlyphRun &run,
                      const QString &text) override
    {
        m_inner->drawGlyphRun(painter, origin, run, text);
    }

protected:
    bool track(bool ok)
    {
        if (ok)
            clearPrinterUnavailable();
        else if (m_inner->printerUnavailable())
            markPrinterUnavailable(m_inner->printerProblem());
        return ok;
    }

private:
    std::unique_ptr<ReportOutput> m_inner;
};

// Pages as a PDF (fonts embedded, text selectable), written to a file or
// kept in memory. A file is written under a temporary name and renamed on
// close(), so a reader never sees half a document; an existing file of that
// name is replaced. close() after no page at all writes nothing.
class PdfOutput : public ReportOutput
{
public:
    explicit PdfOutput(QString fileName);
    explicit PdfOutput(QByteArray *buffer);
    ~PdfOutput() override;

    bool open(QString *error) override;
    QPainter *beginPage(QSizeF pageMm, QString *error) override;
    bool endPage(QString *error) override;
    bool close(QString *error) override;
    double dpi() const override;
    QStringList writtenFiles() const override;

private:
    // create() builds the folder variant, which names its file only on close().
    friend class ReportOutput;
    struct Private;
    explicit PdfOutput(std::unique_ptr<Private> d);
    std::unique_ptr<Private> d;
};

// Pages as images at a resolution, optionally 1 bit per pixel (threshold at
// mid grey, as a thermal printer prints). Kept in memory; the PNG back-end
// and previews build on it. A resolution within 0.5 % of whole dots per
// millimetre is taken as exactly that: 203 dpi printers print 8 dots per mm
// (203.2 dpi), so 80 mm are 640 dots, as the printer has them.
class ImageOutput : public ReportOutput
{
public:
    explicit ImageOutput(double dpi = 203, bool monochrome = false);
    ~ImageOutput() override;

    bool open(QString *error) override;
    QPainter *beginPage(QSizeF pageMm, QString *error) override;
    bool endPage(QString *error) override;
    bool close(QString *error) override;
    double dpi() const override;

    // Format_Mono with colour table {white, black} when monochrome (bit 1 is
    // a black dot, as printers take raster data), else Format_RGB32 on white.
    // open() starts with none.
    const std::vector<QImage> &pages() const;

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace orvan
