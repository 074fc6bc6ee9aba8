/*
 * Implements the report-style list and the touch button. TOrvanListView turns a QTreeWidget into a
 * flat list with single-row selection. SetColumns sets its headers and fixed widths, and the
 * Delete key can remove rows through the OnAutoDelItem callback. TOrvanTouchButton paints its own
 * shape from the border style and corner size and sizes itself from its text. A click with a
 * non-zero modal result ends the dialog the button sits on.
 */
#include "orvan_listview.h"

#include <QDialog>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStyleOptionFocusRect>

namespace orvan {

TOrvanListView::TOrvanListView(QWidget *parent) : QTreeWidget(parent)
{
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setUniformRowHeights(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::EditKeyPressed);
    setAllColumnsShowFocus(true);
    // With the last column not stretched, the widths from SetColumns hold exactly.
    header()->setStretchLastSection(false);
    QPalette p = palette();
    p.setColor(QPalette::Base, QColor(255, 255, 232));
    setPalette(p);
}

QTreeWidgetItem *TOrvanListView::AddItem(const QString &caption)
{
    auto *item = new QTreeWidgetItem(this, QStringList{caption});
    if (!m_readOnly)
        item->setFlags(item->flags() | Qt::ItemIsEditable);
    return item;
}

QTreeWidgetItem *TOrvanListView::Selected() const
{
    const QList<QTreeWidgetItem *> items = selectedItems();
    return items.isEmpty() ? nullptr : items.first();
}

void TOrvanListView::MoveItem(int index, int newIndex)
{
    if (index < 0 || index >= topLevelItemCount() || newIndex < 0 ||
        newIndex >= topLevelItemCount() || index == newIndex)
        return;
    QTreeWidgetItem *item = takeTopLevelItem(index);
    insertTopLevelItem(newIndex, item);
    setCurrentItem(item);
    item->setSelected(true);
}

void TOrvanListView::SetColumns(const QList<std::pair<QString, int>> &columns)
{
    // The column count is set before the labels and widths that index into it.
    setColumnCount(int(columns.size()));
    QStringList labels;
    for (const auto &c : columns)
        labels << c.first;
    setHeaderLabels(labels);
    for (int i = 0; i < columns.size(); ++i)
        setColumnWidth(i, columns.at(i).second);
}

void TOrvanListView::keyPressEvent(QKeyEvent *event)
{
    // Works only while there is a current item.
    if (m_autoDelItem && event->key() == Qt::Key_Delete && currentItem()) {
        QTreeWidgetItem *item = currentItem();
        // Without a handler, the row is deleted. A handler that returns false keeps it. Deleting a
        // QTreeWidgetItem removes it from the tree.
        if (!OnAutoDelItem || OnAutoDelItem(item))
            delete item;
        // The Delete key is consumed whether or not the row went.
        return;
    }
    QTreeWidget::keyPressEvent(event);
}

TOrvanTouchButton::TOrvanTouchButton(const QString &text, QWidget *parent)
    : QPushButton(text, parent)
{
    setFlat(true);
    setCursor(Qt::PointingHandCursor);
    connect(this, &QPushButton::clicked, this, [this] {
        // 0 means the click has no effect on a dialog.
        if (m_modalResult == 0)
            return;
        // Acts only when the top-level window is a QDialog; done() closes it with the result.
        if (auto *dialog = qobject_cast<QDialog *>(window()))
            dialog->done(m_modalResult);
    });
}

void TOrvanTouchButton::SetBorderStyle(TTouchBorderStyle style)
{
    m_borderStyle = style;
    update();
}

void TOrvanTouchButton::SetCornerSize(int size)
{
    m_cornerSize = size;
    update();
}

QSize TOrvanTouchButton::sizeHint() const
{
    const QSize text = fontMetrics().size(Qt::TextShowMnemonic, this->text());
    // A 60 × 16 text with corner size 12 gives 60 + 24 + 16 = 100 by 36.
    return {text.width() + 2 * m_cornerSize + 16, text.height() + 20};
}

void TOrvanTouchButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset puts the 1-pixel antialiased outline on pixel centres, so the widget
    // edge does not clip it.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const QPalette &pal = palette();
    QColor fill = pal.color(QPalette::Button);
    // Pressed fills 15% darker, and hovering fills 5% lighter.
    if (isDown())
        fill = fill.darker(115);
    else if (underMouse())
        fill = fill.lighter(105);
    QPainterPath shape;
    // Both tbSingle and tbNone use a plain rectangle; tbNone differs only in having no outline.
    if (m_borderStyle == TTouchBorderStyle::tbRounded)
        shape.addRoundedRect(r, m_cornerSize, m_cornerSize);
    else
        shape.addRect(r);
    p.fillPath(shape, fill);
    if (m_borderStyle != TTouchBorderStyle::tbNone) {
        // A disabled button draws its outline in the lighter Midlight colour.
        p.setPen(QPen(isEnabled() ? pal.color(QPalette::Mid) : pal.color(QPalette::Midlight), 1));
        p.drawPath(shape);
    }
    p.setPen(pal.color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::ButtonText));
    p.drawText(rect(), Qt::AlignCenter | Qt::TextShowMnemonic, text());
    if (hasFocus()) {
        QStyleOptionFocusRect o;
        o.initFrom(this);
        // The focus frame is inset 4 pixels from the edge.
        o.rect = rect().adjusted(4, 4, -4, -4);
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &o, &p, this);
    }
}

} // namespace orvan
