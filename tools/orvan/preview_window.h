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

    QScrollArea *scrollArea() const { return m_scroll; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void rendered();
    void refresh();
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
};

} // namespace orvan::cli
