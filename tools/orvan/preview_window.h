#pragma once

#include "preview_model.h"

#include <QMainWindow>
#include <QTimer>

#include <optional>

class QAction;
class QActionGroup;
class QLabel;
class QListWidget;
class QScrollArea;

namespace orvan::cli {

class PreviewPageView;

// The export's file name with the type's suffix added unless it has it.
QString withSuffix(const QString &file, QStringView suffix);

// The window of `orvan preview`: the pages of a PreviewModel, the thermal
// dots beside them or instead, the render's warnings below, and what a
// click on the page hit. A view only: every render happens in the model.
class PreviewWindow : public QMainWindow
{
    Q_OBJECT
public:
    enum class Zoom { FitWidth, Actual, Double };
    enum class View { Page, Thermal, Both };

    explicit PreviewWindow(PreviewModel *model, const QString &title, QWidget *parent = nullptr);

    void setZoom(Zoom zoom);
    Zoom zoom() const { return m_zoom; }
    void setView(View view);
    View view() const { return m_view; }
    void setPage(int page); // 0-based, clamped
    int page() const { return m_page; }
    int pageCount() const;

    // Renders with the zoom the window has now (call once it is shown).
    void renderNow();

    // What a click at a point of the page view (its own pixels) hits: the
    // details panel shows it, as for a mouse click.
    const PlacedObject *clickAt(QPoint viewPoint);
    // The page view's pixels of a point of the current page (mm).
    QPoint viewPointOf(QPointF mm) const;

    // The texts now shown, for tests.
    QString statusText() const;
    QString errorText() const;
    QString objectText() const;
    QStringList warningTexts() const;
    // Where the selection frame stands (mm of the page), if there is one.
    std::optional<QRectF> selection() const;

    QScrollArea *scrollArea() const { return m_scroll; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void rendered();
    void refresh();
    const PlacedObject *selectedObject() const;
    double wantedDpi() const;
    void exportPdf();
    void exportPng();

    PreviewModel *m_model;
    PreviewPageView *m_pageView;
    QScrollArea *m_scroll;
    QLabel *m_error;
    QLabel *m_object;
    QListWidget *m_warnings;
    QLabel *m_paper;
    QLabel *m_pageLabel;
    QAction *m_previous;
    QAction *m_next;
    Zoom m_zoom = Zoom::FitWidth;
    View m_view = View::Page;
    int m_page = 0;
    QTimer m_fitTimer;
    // The object the details show, by name and the how-manieth of that name
    // on the page: a new render replaces every object.
    QString m_selectedName;
    int m_selectedNth = 0;
};

} // namespace orvan::cli
