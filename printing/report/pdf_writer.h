#pragma once

#include <QPaintDevice>
#include <QSizeF>
#include <QString>

#include <memory>

class QGlyphRun;
class QIODevice;
class QPainter;
class QPointF;

namespace orvan {

class PdfEngine;

// A paint device that writes a PDF 1.4 document into a QIODevice, page by
// page: every QPainter::begin() starts a page of the size set before, every
// QPainter::end() finishes it, finish() writes the rest of the document.
// Coordinates are device pixels at the resolution given (origin top left).
//
// Text becomes real PDF text in TrueType fonts that are embedded as subsets:
// QPainter::drawText() from user code does so on its own; glyph runs do when
// they come through drawGlyphRun() below (QPainter::drawGlyphRun() gives them
// as outlines). Fonts without TrueType outlines are drawn as outlines.
// Subsets of the same glyphs are built once per process and reused by later
// documents, from any thread; one PdfWriter belongs to one thread.
//
// Supported: solid fills and strokes (gradients and patterns become their
// first colour, transparency of colours is ignored), clipping, images with
// alpha. The device itself ignores write errors until finish(), which
// reports them.
class PdfWriter : public QPaintDevice
{
public:
    // The device must stay open until finish().
    explicit PdfWriter(QIODevice *device, double dpi = 1200);
    ~PdfWriter() override;
    PdfWriter(const PdfWriter &) = delete;
    PdfWriter &operator=(const PdfWriter &) = delete;

    // In the document's Info dictionary.
    void setTitle(const QString &title);
    void setCreator(const QString &creator);

    // The size of the page that the next QPainter::begin() starts; the box is
    // exactly this size, not the nearest standard one.
    void setPageSize(QSizeF millimetres);
    QSizeF pageSize() const;
    double resolution() const;
    int pageCount() const;

    // Writes what the document still lacks (fonts, page tree, cross-reference
    // table). Without a single page nothing is written at all. False when any
    // write failed; errorString() then tells why. Call once, with no painter
    // active.
    bool finish();
    QString errorString() const;

    QPaintEngine *paintEngine() const override;

    // Draws the run as text when the painter paints on a PdfWriter and the
    // run's font can be embedded; `text` holds the characters the run was
    // laid out from (more may be there), for text extraction. Uses the
    // painter's transformation, clip and pen colour. False when it drew
    // nothing: the caller then draws the run some other way.
    static bool drawGlyphRun(QPainter &painter, const QPointF &origin, const QGlyphRun &run,
                             const QString &text);

protected:
    int metric(PaintDeviceMetric metric) const override;

private:
    std::unique_ptr<PdfEngine> m_engine;
};

} // namespace orvan
