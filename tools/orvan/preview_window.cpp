/*
 * Shows a PreviewModel's pages in a main window: a scroll area holds a PreviewPageView, and below
 * it a panel lists the error, the clicked object and the warnings. Zoom and view actions call
 * renderNow(), which gives the model a dpi and a thermal flag and renders. Each render signals
 * rendered(), and refresh() then hands the view pointers into the model's page vectors and updates
 * every label. A click goes from the view to clickAt() and then to the model's objectAt(). The
 * selection is kept as a name plus an occurrence count rather than a pointer, so refresh() can
 * find the same object again in the pages of the next render.
 */
#include "preview_window.h"
#include "german_texts.h"

#include <QAction>
#include <QActionGroup>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QListWidget>
#include <QMenuBar>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>
#include <QStatusBar>
#include <QToolBar>
#include <QVBoxLayout>

namespace orvan::cli {

namespace {

// The window's German texts, in one place.
namespace text {
QString title(const QString &what)
{
    // The en dash is part of the title text, so the title reads "Vorschau – " followed by the name
    // passed in.
    return QStringLiteral("Vorschau – %1").arg(what);
}
const QString Page = QStringLiteral("&Seite");
const QString View = QStringLiteral("&Ansicht");
const QString File = QStringLiteral("&Datei");
const QString Previous = QStringLiteral("Vorige Seite");
const QString Next = QStringLiteral("Nächste Seite");
const QString FitWidth = QStringLiteral("Seitenbreite");
const QString Actual = QStringLiteral("100 %");
const QString Double = QStringLiteral("200 %");
const QString PdfView = QStringLiteral("Seite");
const QString ThermalView = QStringLiteral("Thermodruck");
const QString BothViews = QStringLiteral("Seite und Thermodruck");
const QString ExportPdf = QStringLiteral("Als PDF exportieren …");
const QString ExportPng = QStringLiteral("Als PNG exportieren …");
const QString Quit = QStringLiteral("Beenden");
const QString PdfFilter = QStringLiteral("PDF-Dateien (*.pdf)");
const QString PngFilter = QStringLiteral("PNG-Bilder (*.png)");
const QString ExportFailed = QStringLiteral("Export fehlgeschlagen");
QString exported(const QStringList &files)
{
    return QStringLiteral("Gespeichert: %1").arg(files.join(QStringLiteral(", ")));
}
QString paper(const QString &name, QSizeF mm)
{
    // The numbers use German formatting with no decimals, so a page of 209.6 × 297 mm is shown as
    // "210 × 297 mm".
    const QLocale german(QLocale::German);
    return QStringLiteral("Papier: %1, Seite %2 × %3 mm")
        .arg(name, german.toString(mm.width(), 'f', 0), german.toString(mm.height(), 'f', 0));
}
QString pageOf(int page, int count)
{
    return QStringLiteral("Seite %1 von %2").arg(page).arg(count);
}
const QString NoPages = QStringLiteral("keine Seite");
QString error(const QString &why, bool shown)
{
    // shown is true when the model still holds pages from an earlier good render; it decides
    // whether the user is told they are seeing that render or that nothing has been printed yet.
    return shown ? QStringLiteral("Fehler: %1\nGezeigt wird der letzte gedruckte Stand.").arg(why)
                 : QStringLiteral("Fehler: %1\nNoch nichts gedruckt: die Vorschau erscheint, "
                                  "sobald die Datei in Ordnung gespeichert ist.")
                       .arg(why);
}
QString warnings(size_t n)
{
    // Picks the singular for exactly one warning and the plural for every other count, including
    // zero.
    return n == 1 ? QStringLiteral("1 Warnung") : QStringLiteral("%1 Warnungen").arg(n);
}
const QString ClickHint =
    QStringLiteral("Ein Klick auf ein gedrucktes Objekt zeigt hier seinen Namen, seinen Ausdruck "
                   "und den gedruckten Wert.");
const QString NothingThere = QStringLiteral("Dort ist kein Objekt gedruckt.");
QString object(const PlacedObject &o)
{
    QString out = QStringLiteral("Objekt: %1").arg(o.name);
    // The place is added only for a positive line, which matches the 0-means-unknown rule of
    // PreviewWarning.
    if (o.line > 0)
        out += QStringLiteral(" (Zeile %1, Spalte %2)").arg(o.line).arg(o.column);
    // An empty expression or value is shown as a dash, so the line is never left blank.
    out += QStringLiteral("\nAusdruck: %1")
               .arg(o.expression.isEmpty() ? QStringLiteral("–") : o.expression);
    out += QStringLiteral("\nGedruckt: %1").arg(o.value.isEmpty() ? QStringLiteral("–") : o.value);
    return out;
}
} // namespace text

// Used both for laying out the view and for the fit-width dpi, so both must use the same value.
constexpr int margin = 12; // around and between the pages, in pixels

} // namespace

// A name typed without the file type gets it: the export is found by its
// type, and a PNG export numbers its pages before the suffix.
QString withSuffix(const QString &file, QStringView suffix)
{
    // The suffix check ignores case, so "bon.PDF" is kept as it is. "bon" becomes "bon.pdf", and
    // "bon.png" becomes "bon.png.pdf". An empty name, which is what a cancelled dialog returns,
    // stays empty so the caller can stop.
    if (file.isEmpty() || QFileInfo(file).suffix().compare(suffix, Qt::CaseInsensitive) == 0)
        return file;
    return file + u'.' + suffix;
}

// The current page (and its thermal dots) side by side on grey.
class PreviewPageView : public QWidget
{
public:
    explicit PreviewPageView(QWidget *parent) : QWidget(parent)
    {
        // The grey window colour fills everything the pages do not cover: the margins and the
        // space beside a shorter image.
        setAutoFillBackground(true);
        QPalette p = palette();
        p.setColor(QPalette::Window, QColor(0x80, 0x80, 0x80));
        setPalette(p);
    }

    // What to show; the page image is shared, not copied. pageWidthMm is
    // the width of the page the dots were printed from, also when only the
    // dots are shown.
    void display(const PreviewPage *page, const QImage *thermal, double thermalScale,
                 double pageDpi, double pageWidthMm)
    {
        // Only pointers are stored, and they point into the model's vectors. They must be replaced
        // by the next display() before a render replaces those vectors, and refresh() does this on
        // every rendered().
        m_page = page;
        m_thermal = thermal;
        m_thermalScale = thermalScale;
        m_dpi = pageDpi;
        m_pageWidthMm = pageWidthMm;
        // Scaled once per render or zoom, not on every paint.
        m_screenDots = m_thermal ? dotsAtSize(*m_thermal, thermalSize()) : QImage();
        // The width is the sum of the margins and images. For example, a 302 px page beside 320 px
        // of dots gives 12+302+12+320+12 = 658 px. The height is the taller image plus two
        // margins.
        QSize size(margin, margin);
        int height = 0;
        if (m_page) {
            size.rwidth() += m_page->image.width() + margin;
            height = m_page->image.height();
        }
        if (m_thermal) {
            const QSize t = thermalSize();
            size.rwidth() += t.width() + margin;
            height = std::max(height, t.height());
        }
        size.rheight() += height + margin;
        // A fixed size lets the scroll area provide scroll bars whenever the images are larger
        // than the viewport.
        setFixedSize(size);
        update();
    }

    void select(std::optional<QRectF> mm)
    {
        m_selected = mm;
        update();
    }

    QSize thermalSize() const
    {
        // The dots are scaled by thermalScale and the size is truncated to whole pixels. This is
        // the size that dotsAtSize() draws into and that clicks are tested against.
        return m_thermal ? QSize(int(m_thermal->width() * m_thermalScale),
                                 int(m_thermal->height() * m_thermalScale))
                         : QSize();
    }

    // Page pixels per mm.
    double scale() const { return m_dpi / 25.4; }
    QPoint pageOrigin() const { return QPoint(margin, margin); }
    QPoint thermalOrigin() const
    {
        // The dots sit to the right of the page when the page is shown, and otherwise at the left
        // margin.
        return QPoint(margin + (m_page ? m_page->image.width() + margin : 0), margin);
    }

    // The point of the page (mm) under a pixel of this view; on the thermal
    // dots it is the point the printer prints there (the page is centred
    // under the print head).
    std::optional<QPointF> pageMmAt(QPoint p) const
    {
        // The page is tested first. The two areas never overlap, so at most one of them matches.
        if (m_page) {
            const QRect r(pageOrigin(), m_page->image.size());
            if (r.contains(p))
                return QPointF(p - r.topLeft()) / scale();
        }
        if (m_thermal) {
            const QRect r(thermalOrigin(), thermalSize());
            if (r.contains(p)) {
                // The pixel is first converted to mm across the full print width, and then shifted
                // left by the side margin. For example, 576 dots at 203 dpi are 72.07 mm wide, so
                // a 48 mm page has 12.04 mm on each side and a point 20 mm into the dots maps to
                // 7.96 mm on the page.
                const QPointF at = QPointF(p - r.topLeft()) / thermalPixelsPerMm();
                return QPointF(at.x() - thermalMarginMm(), at.y());
            }
        }
        return std::nullopt;
    }

    void setThermalDpi(double dpi) { m_thermalDpi = dpi; }

    // Can be left empty; mousePressEvent() checks for that before calling it.
    std::function<void(QPoint)> clicked;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        const auto frame = [&](QPointF origin, QPointF mm, double pixelsPerMm) {
            // m_selected is in page mm, so both the origin and the size are multiplied by the
            // pixels per mm of the image the frame is drawn on.
            const QRectF r(origin + mm * pixelsPerMm, m_selected->size() * pixelsPerMm);
            painter.setPen(QPen(QColor(0x20, 0x60, 0xe0), 2));
            painter.setBrush(QColor(0x20, 0x60, 0xe0, 0x30));
            // The rectangle is grown by 2 px on every side, so the 2 px pen sits just outside the
            // object and does not cover its edge.
            painter.drawRect(r.adjusted(-2, -2, 2, 2));
        };
        if (m_page) {
            painter.drawImage(pageOrigin(), m_page->image);
            if (m_selected)
                frame(pageOrigin(), m_selected->topLeft(), scale());
        }
        if (m_thermal) {
            // m_screenDots was scaled in display(), so painting only copies it.
            painter.drawImage(thermalOrigin(), m_screenDots);
            if (m_selected)
                frame(thermalOrigin(), m_selected->topLeft() + QPointF(thermalMarginMm(), 0),
                      thermalPixelsPerMm());
        }
    }
    void mousePressEvent(QMouseEvent *event) override
    {
        // Only the left button selects. The position is in view coordinates, which is what
        // pageMmAt() expects.
        if (event->button() == Qt::LeftButton && clicked)
            clicked(event->position().toPoint());
    }

private:
    // With thermalScale = dpi / thermalDpi, as refresh() sets it, this reduces to dpi / 25.4. For
    // example, 203 / 25.4 × 96 / 203 gives about 3.78 px/mm, the same as scale() at 96 dpi, so the
    // dots and the page line up.
    double thermalPixelsPerMm() const { return m_thermalDpi / 25.4 * m_thermalScale; }
    // The page is centred under the print head, which may be wider.
    double thermalMarginMm() const
    {
        // This goes negative when the page is wider than the print width, and is 0 when no dots
        // are shown.
        return m_thermal ? (m_thermal->width() * 25.4 / m_thermalDpi - m_pageWidthMm) / 2 : 0;
    }

    const PreviewPage *m_page = nullptr;
    const QImage *m_thermal = nullptr;
    QImage m_screenDots;
    double m_pageWidthMm = 0;
    double m_thermalScale = 1;
    double m_thermalDpi = 203;
    double m_dpi = 96;
    std::optional<QRectF> m_selected;
};

PreviewWindow::PreviewWindow(PreviewModel *model, const QString &title, QWidget *parent)
    : QMainWindow(parent), m_model(model)
{
    setWindowTitle(text::title(title));
    setObjectName(QStringLiteral("preview"));

    // The view is centred horizontally and pinned to the top, so a narrow page does not float in
    // the middle of a tall viewport.
    m_scroll = new QScrollArea;
    m_scroll->setObjectName(QStringLiteral("pages"));
    m_scroll->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    m_scroll->setBackgroundRole(QPalette::Dark);
    m_pageView = new PreviewPageView(m_scroll);
    m_pageView->clicked = [this](QPoint p) { clickAt(p); };
    m_scroll->setWidget(m_pageView);

    auto *below = new QWidget;
    auto *layout = new QVBoxLayout(below);
    layout->setContentsMargins(4, 4, 4, 4);
    m_error = new QLabel;
    m_error->setObjectName(QStringLiteral("error"));
    m_error->setWordWrap(true);
    // Both labels allow text to be selected with the mouse, so an error or a printed value can be
    // copied.
    m_error->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_error->setStyleSheet(QStringLiteral("QLabel { color: #a00000; font-weight: bold; }"));
    m_error->hide();
    m_object = new QLabel(text::ClickHint);
    m_object->setObjectName(QStringLiteral("object"));
    m_object->setWordWrap(true);
    m_object->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_warnings = new QListWidget;
    m_warnings->setObjectName(QStringLiteral("warnings"));
    layout->addWidget(m_error);
    layout->addWidget(m_object);
    layout->addWidget(m_warnings);

    auto *splitter = new QSplitter(Qt::Vertical);
    splitter->addWidget(m_scroll);
    splitter->addWidget(below);
    // Only the page area grows with the window, and it cannot be collapsed to nothing.
    splitter->setStretchFactor(0, 1);
    splitter->setStretchFactor(1, 0);
    splitter->setCollapsible(0, false);
    // The pages get the room; the list below keeps a few lines.
    m_warnings->setMinimumHeight(48);
    splitter->setSizes({600, 170});
    setCentralWidget(splitter);

    QMenu *file = menuBar()->addMenu(text::File);
    QAction *pdf = file->addAction(text::ExportPdf, this, &PreviewWindow::exportPdf);
    pdf->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_E));
    file->addAction(text::ExportPng, this, &PreviewWindow::exportPng);
    file->addSeparator();
    file->addAction(text::Quit, QKeySequence::Quit, this, &QWidget::close);

    QMenu *page = menuBar()->addMenu(text::Page);
    // setPage() clamps its argument, so these lambdas can step past either end without a check;
    // the actions are also disabled there by refresh().
    m_previous = page->addAction(text::Previous, QKeySequence(Qt::Key_PageUp), this,
                                 [this] { setPage(m_page - 1); });
    m_next = page->addAction(text::Next, QKeySequence(Qt::Key_PageDown), this,
                             [this] { setPage(m_page + 1); });

    QMenu *view = menuBar()->addMenu(text::View);
    auto *zooms = new QActionGroup(this);
    auto *views = new QActionGroup(this);
    // The action groups make each set exclusive. The object names set below are what setZoom() and
    // setView() use to find these actions again.
    const auto checkable = [](QAction *a, QActionGroup *group, bool on) {
        a->setCheckable(true);
        a->setChecked(on);
        group->addAction(a);
        return a;
    };
    QAction *fit = checkable(
        view->addAction(text::FitWidth, this, [this] { setZoom(Zoom::FitWidth); }), zooms, true);
    QAction *actual = checkable(
        view->addAction(text::Actual, this, [this] { setZoom(Zoom::Actual); }), zooms, false);
    QAction *twice = checkable(
        view->addAction(text::Double, this, [this] { setZoom(Zoom::Double); }), zooms, false);
    view->addSeparator();
    QAction *pageView = checkable(
        view->addAction(text::PdfView, this, [this] { setView(View::Page); }), views, true);
    QAction *thermalView = checkable(
        view->addAction(text::ThermalView, this, [this] { setView(View::Thermal); }), views, false);
    QAction *bothViews = checkable(
        view->addAction(text::BothViews, this, [this] { setView(View::Both); }), views, false);
    fit->setObjectName(QStringLiteral("zoom-fit"));
    actual->setObjectName(QStringLiteral("zoom-100"));
    twice->setObjectName(QStringLiteral("zoom-200"));
    pageView->setObjectName(QStringLiteral("view-page"));
    thermalView->setObjectName(QStringLiteral("view-thermal"));
    bothViews->setObjectName(QStringLiteral("view-both"));

    QToolBar *bar = addToolBar(text::View);
    bar->setObjectName(QStringLiteral("toolbar"));
    bar->setMovable(false);
    bar->addAction(m_previous);
    bar->addAction(m_next);
    bar->addSeparator();
    bar->addActions({fit, actual, twice});
    bar->addSeparator();
    bar->addActions({pageView, thermalView, bothViews});
    bar->addSeparator();
    bar->addAction(pdf);

    m_paper = new QLabel;
    m_pageLabel = new QLabel;
    statusBar()->addWidget(m_paper, 1);
    statusBar()->addPermanentWidget(m_pageLabel);

    // Fitting the width again after a resize waits for the last step of a drag.
    m_fitTimer.setSingleShot(true);
    // Each resize restarts the timer, so during a drag a render happens only after 80 ms without a
    // resize.
    m_fitTimer.setInterval(80);
    connect(&m_fitTimer, &QTimer::timeout, this, [this] {
        // A render is done only when the width changes the fit dpi by more than half a dot per
        // inch, so a resize that changes nothing does not print again.
        if (m_zoom == Zoom::FitWidth && std::abs(wantedDpi() - m_model->dpi()) > 0.5)
            renderNow();
    });
    // Every render of the model, whether started here or by a file being saved, ends in
    // rendered().
    connect(m_model, &PreviewModel::rendered, this, &PreviewWindow::rendered);
    resize(900, 800);
}

int PreviewWindow::pageCount() const
{
    return int(m_model->pages().size());
}

double PreviewWindow::wantedDpi() const
{
    // Falls back to the primary screen before the window is placed, and to 96 dpi when there is no
    // screen at all.
    const QScreen *screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    const double screenDpi = screen ? screen->logicalDotsPerInch() : 96;
    switch (m_zoom) {
    case Zoom::Actual:
        return screenDpi;
    case Zoom::Double:
        return 2 * screenDpi;
    case Zoom::FitWidth:
        break;
    }
    // 80 mm is used until the model has a page. After that, the width of the first page sets the
    // scale for every page.
    double widthMm = 80;
    if (!m_model->pages().empty())
        widthMm = m_model->pages().front().sizeMm.width();
    // The thermal dots may be wider than the page (the whole print width).
    int shown = m_view == View::Both ? 2 : 1;
    const int scrollBar = m_scroll->verticalScrollBar()->sizeHint().width();
    // For example, a 900 px viewport with a 15 px scroll bar and one view leaves 900-15-24 = 861
    // px, giving 861 / 80 × 25.4 ≈ 273 dpi. Showing both views leaves 849 px, or 424.5 px each,
    // which gives about 135 dpi.
    const int available = m_scroll->viewport()->width() - scrollBar - margin * (shown + 1);
    return std::clamp(available / double(shown) / widthMm * 25.4, 20.0, 1200.0);
}

void PreviewWindow::renderNow()
{
    m_model->setDpi(wantedDpi());
    // The thermal pages are a second print, so they are requested only when a view that shows them
    // is chosen.
    m_model->setThermal(m_view != View::Page);
    m_model->render();
}

void PreviewWindow::setZoom(Zoom zoom)
{
    m_zoom = zoom;
    // The checks are set by object name because setZoom() can also be called from code, not only
    // through the action group.
    for (QAction *a : findChildren<QAction *>()) {
        const QString name = a->objectName();
        if (name.startsWith(u"zoom-"))
            a->setChecked((name == u"zoom-fit" && zoom == Zoom::FitWidth) ||
                          (name == u"zoom-100" && zoom == Zoom::Actual) ||
                          (name == u"zoom-200" && zoom == Zoom::Double));
    }
    // Before the window is shown the first render is yet to come: setting
    // up zoom and view must not print the job again and again.
    if (isVisible())
        renderNow();
}

void PreviewWindow::setView(View view)
{
    m_view = view;
    for (QAction *a : findChildren<QAction *>()) {
        const QString name = a->objectName();
        if (name.startsWith(u"view-"))
            a->setChecked((name == u"view-page" && view == View::Page) ||
                          (name == u"view-thermal" && view == View::Thermal) ||
                          (name == u"view-both" && view == View::Both));
    }
    if (isVisible())
        renderNow();
}

void PreviewWindow::setPage(int page)
{
    const int before = m_page;
    // With no pages the upper bound becomes 0, so m_page never goes negative.
    m_page = std::clamp(page, 0, std::max(0, pageCount() - 1));
    // A selection belongs to one page, so moving to another page drops it.
    if (m_page != before && !m_selectedName.isEmpty()) {
        m_selectedName.clear();
        m_object->setText(text::NothingThere);
    }
    refresh();
    // Another page starts at its top; a new render of the same page stays put.
    if (m_page != before)
        m_scroll->verticalScrollBar()->setValue(0);
}

void PreviewWindow::rendered()
{
    // The page, zoom and scroll position stay; only the pictures change.
    m_page = std::clamp(m_page, 0, std::max(0, pageCount() - 1));
    refresh();
}

void PreviewWindow::refresh()
{
    const std::vector<PreviewPage> &pages = m_model->pages();
    const std::vector<QImage> &thermal = m_model->thermalPages();
    // In the Thermal view no page image is given. In the Page view, or when the model has no
    // thermal page at this index, no dots are given.
    const PreviewPage *page =
        m_view != View::Thermal && size_t(m_page) < pages.size() ? &pages[size_t(m_page)] : nullptr;
    const QImage *dots = m_view != View::Page && size_t(m_page) < thermal.size()
                             ? &thermal[size_t(m_page)]
                             : nullptr;
    // The dots at the same scale as the page beside them.
    const double thermalScale = m_model->dpi() / m_model->thermalDpi();
    m_pageView->setThermalDpi(m_model->thermalDpi());
    m_pageView->display(page, dots, thermalScale, m_model->dpi(),
                        size_t(m_page) < pages.size() ? pages[size_t(m_page)].sizeMm.width() : 0);
    // The frame follows the selected object to where this render put it, or
    // goes with it.
    const PlacedObject *selected = selectedObject();
    m_pageView->select(selected ? std::optional<QRectF>(selected->rect) : std::nullopt);
    // If the selected name and occurrence no longer exist after a render, the selection is cleared
    // and the panel says so. If they still exist, the panel shows the new expression and value.
    if (!selected && !m_selectedName.isEmpty()) {
        m_selectedName.clear();
        m_object->setText(text::NothingThere);
    } else if (selected) {
        m_object->setText(text::object(*selected));
    }

    const QString error = m_model->error();
    m_error->setText(error.isEmpty() ? QString()
                                     : text::error(GermanErrorText(error), !pages.empty()));
    m_error->setVisible(!error.isEmpty());

    m_warnings->clear();
    for (const PreviewWarning &w : m_model->warnings())
        m_warnings->addItem(w.text());
    m_warnings->setToolTip(text::warnings(m_model->warnings().size()));

    // When there is no page to measure, only the model's paper text is shown, without the page
    // size.
    if (size_t(m_page) < pages.size())
        m_paper->setText(text::paper(m_model->paperText(), pages[size_t(m_page)].sizeMm));
    else
        m_paper->setText(m_model->paperText());
    m_pageLabel->setText(pages.empty() ? text::NoPages
                                       : text::pageOf(m_page + 1, int(pages.size())));
    // These are re-enabled on every refresh, because a render can change the number of pages.
    m_previous->setEnabled(m_page > 0);
    m_next->setEnabled(m_page + 1 < int(pages.size()));
}

const PlacedObject *PreviewWindow::clickAt(QPoint viewPoint)
{
    const std::optional<QPointF> mm = m_pageView->pageMmAt(viewPoint);
    // A click on the dots is mapped back to page mm by pageMmAt(), so it selects the same objects
    // as a click on the page.
    const PlacedObject *hit = mm ? m_model->objectAt(m_page, *mm) : nullptr;
    m_selectedName = hit ? hit->name : QString();
    m_selectedNth = 0;
    if (hit) {
        // Table cells share their name: the how-manieth of that name it is.
        for (const PlacedObject &o : m_model->pages()[size_t(m_page)].objects) {
            if (&o == hit)
                break;
            m_selectedNth += o.name == hit->name;
        }
    }
    m_object->setText(hit ? text::object(*hit) : text::NothingThere);
    // The returned pointer is valid only until the next render replaces the model's pages.
    m_pageView->select(hit ? std::optional<QRectF>(hit->rect) : std::nullopt);
    return hit;
}

const PlacedObject *PreviewWindow::selectedObject() const
{
    if (m_selectedName.isEmpty() || size_t(m_page) >= m_model->pages().size())
        return nullptr;
    int nth = m_selectedNth;
    // The post-decrement returns the (nth+1)-th match. For example, with nth = 2 the first two
    // objects with that name are skipped.
    for (const PlacedObject &o : m_model->pages()[size_t(m_page)].objects)
        if (o.name == m_selectedName && nth-- == 0)
            return &o;
    return nullptr;
}

QPoint PreviewWindow::viewPointOf(QPointF mm) const
{
    // This is the inverse of pageMmAt() for the page image only. It does not account for the dots
    // or for scrolling.
    return m_pageView->pageOrigin() + (mm * m_pageView->scale()).toPoint();
}

std::optional<QRectF> PreviewWindow::selection() const
{
    const PlacedObject *o = selectedObject();
    return o ? std::optional<QRectF>(o->rect) : std::nullopt;
}

QString PreviewWindow::statusText() const
{
    // Joins the two status labels in their on-screen order.
    return m_paper->text() + u" | " + m_pageLabel->text();
}

QString PreviewWindow::errorText() const
{
    // Returns the label's text whenever it is set, even while the window is not visible.
    return m_error->isVisible() || !m_error->text().isEmpty() ? m_error->text() : QString();
}

QString PreviewWindow::objectText() const
{
    return m_object->text();
}

QStringList PreviewWindow::warningTexts() const
{
    QStringList out;
    for (int i = 0; i < m_warnings->count(); ++i)
        out << m_warnings->item(i)->text();
    return out;
}

void PreviewWindow::resizeEvent(QResizeEvent *event)
{
    QMainWindow::resizeEvent(event);
    // Only the fit-width zoom depends on the window size; at 100 % and 200 % a resize only
    // scrolls.
    if (m_zoom == Zoom::FitWidth)
        m_fitTimer.start();
}

void PreviewWindow::exportPdf()
{
    // The suffix is added after the dialog, so a name typed without ".pdf" is still written as a
    // PDF.
    const QString file = withSuffix(
        QFileDialog::getSaveFileName(this, text::ExportPdf, QString(), text::PdfFilter), u"pdf");
    if (file.isEmpty())
        return;
    QString why;
    if (!m_model->exportPdf(file, &why)) {
        QMessageBox::warning(this, text::ExportFailed, why);
        return;
    }
    // The confirmation disappears from the status bar after 5 seconds; a failure opens a dialog
    // instead.
    statusBar()->showMessage(text::exported({file}), 5000);
}

void PreviewWindow::exportPng()
{
    const QString file = withSuffix(
        QFileDialog::getSaveFileName(this, text::ExportPng, QString(), text::PngFilter), u"png");
    if (file.isEmpty())
        return;
    QString why;
    QStringList written;
    // A multi-page PNG export writes several numbered files, and the status bar lists them all.
    if (!m_model->exportPng(file, &written, &why)) {
        QMessageBox::warning(this, text::ExportFailed, why);
        return;
    }
    statusBar()->showMessage(text::exported(written), 5000);
}

} // namespace orvan::cli
