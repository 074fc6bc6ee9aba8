/*
 * Implements the suite's line edit, combo box and tree view on top of the Qt widgets, along with a
 * flat list class. TOrvanEdit rebuilds its validator whenever the type or decimal count changes.
 * Its keyPressEvent routes Return, cursor keys and typed characters, asking OnEditLeave through
 * leave() before it moves the focus. Text and numbers convert through AsFloat and SetAsFloat, and
 * AsInteger falls back on AsFloat. The edit and the combo box both call DefaultButtonTakesReturn,
 * so an enabled default button wins Return over moving to the next field. The tree view searches
 * its model through the OnFindNode callback and paints optional grid lines over each row.
 */
#include "orvan_controls.h"

#include <QAbstractItemView>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLocale>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpression>
#include <QRegularExpressionValidator>

#include <cmath>
#include <limits>

namespace orvan {

namespace {

// Return belongs to the window's default button first, as dialog keys did:
// a form with an enabled default button is confirmed from any field.
bool DefaultButtonTakesReturn(const QWidget *widget)
{
    // Searches the whole window recursively, nested buttons included, on every Return.
    const auto buttons = widget->window()->findChildren<QPushButton *>();
    for (const QPushButton *button : buttons)
        if (button->isDefault() && button->isEnabled() && button->isVisible())
            return true;
    return false;
}

bool IsAsciiDigit(QChar c)
{
    // QChar::isDigit would also accept digits of other scripts.
    return c >= u'0' && c <= u'9';
}

} // namespace

// ---------------------------------------------------------------------------
// TOrvanEdit

TOrvanEdit::TOrvanEdit(QWidget *parent) : QLineEdit(parent) {}

void TOrvanEdit::SetEditType(TEditType type)
{
    m_editType = type;
    updateValidator();
}

void TOrvanEdit::SetDecimals(int decimals)
{
    // A negative count is clamped to 0.
    m_decimals = qMax(0, decimals);
    updateValidator();
}

void TOrvanEdit::updateValidator()
{
    if (!isNumeric()) {
        setValidator(nullptr);
        return;
    }
    // etNumeric with 2 decimals gives "-?[0-9]*(,[0-9]{0,2})?" after the replace below. It accepts
    // "-12,5" and rejects "12,345" and "12.5". etPositivNumeric has no minus sign, and etStandard
    // gets no validator.
    QString pattern = m_editType == etNumeric ? QStringLiteral("-?\\d*") : QStringLiteral("\\d*");
    if (m_decimals > 0)
        pattern += QStringLiteral("(,\\d{0,%1})?").arg(m_decimals);
    // \d would also take digits of other scripts.
    pattern.replace(QStringLiteral("\\d"), QStringLiteral("[0-9]"));
    // The validator is parented to the edit, so it is freed along with the edit.
    setValidator(new QRegularExpressionValidator(QRegularExpression(pattern), this));
}

int TOrvanEdit::AsInteger() const
{
    const QString t = text().trimmed();
    bool ok = false;
    // toInt fails on comma text. "12,7" then becomes 12 through AsFloat and truncation, and "-3,9"
    // becomes -3. "3000000000" fails toInt and lies outside the int range, so it yields 0.
    const int value = t.toInt(&ok);
    if (ok)
        return value;
    const double number = AsFloat();
    if (number >= double(std::numeric_limits<int>::min()) &&
        number <= double(std::numeric_limits<int>::max()))
        return static_cast<int>(std::trunc(number));
    return 0;
}

void TOrvanEdit::SetAsInteger(int value)
{
    setText(QString::number(value));
}

double TOrvanEdit::AsFloat() const
{
    QString t = text().trimmed();
    t.replace(u',', u'.');
    bool ok = false;
    // The C locale makes the parse independent of the user's locale. isfinite turns a parsed
    // infinity or NaN into 0.
    const double value = QLocale::c().toDouble(t, &ok);
    return ok && std::isfinite(value) ? value : 0.0;
}

void TOrvanEdit::SetAsFloat(double value)
{
    // QString::number always writes '.'. For example, 3.14159 with 2 decimals becomes "3.14" and
    // then "3,14".
    QString t = QString::number(value, 'f', m_decimals);
    t.replace(u'.', u',');
    setText(t);
}

void TOrvanEdit::toggleMinus()
{
    const int cursor = cursorPosition();
    QString t = text();
    if (t.startsWith(u'-')) {
        t.remove(0, 1);
        setText(t);
        // Moves the cursor with the text so it stays on the same character.
        setCursorPosition(qMax(0, cursor - 1));
    } else {
        setText(QString(u'-' + t));
        setCursorPosition(cursor + 1);
    }
}

bool TOrvanEdit::leave(TEditLeaveReason reason)
{
    // Without a handler, leaving is always allowed.
    bool allow = true;
    if (OnEditLeave)
        OnEditLeave(this, reason, text(), allow);
    return allow;
}

void TOrvanEdit::keyPressEvent(QKeyEvent *event)
{
    const int key = event->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        // With 2 decimals, "5" becomes "5,00". Empty text stays empty rather than turning into a
        // zero.
        if (isNumeric() && !text().isEmpty())
            SetAsFloat(AsFloat());
        if (!DefaultButtonTakesReturn(this)) {
            // EnableReturnExit is checked before ReturnToTab. A refused leave keeps the focus, but
            // the key is still accepted, so the window never sees it.
            if (m_enableReturnExit) {
                if (leave(elReturn))
                    focusNextChild();
                event->accept();
                return;
            }
            if (m_returnToTab) {
                focusNextChild();
                event->accept();
                return;
            }
        }
        // QLineEdit reports returnPressed and leaves the key to the window.
        QLineEdit::keyPressEvent(event);
        return;
    }

    // Only unmodified keys, or keypad keys, count. Shift+Down and similar keys reach QLineEdit.
    if (m_enableCursorExit && !(event->modifiers() & ~Qt::KeypadModifier)) {
        TEditLeaveReason reason = elNone;
        bool next = true;
        switch (key) {
        case Qt::Key_Up:
            reason = elUp;
            next = false;
            break;
        case Qt::Key_PageUp:
            reason = elPgUp;
            next = false;
            break;
        case Qt::Key_Down:
            reason = elDown;
            break;
        case Qt::Key_PageDown:
            reason = elPgDn;
            break;
        default:
            break;
        }
        if (reason != elNone) {
            if (leave(reason)) {
                if (next)
                    focusNextChild();
                else
                    focusPreviousChild();
            }
            // Accepted even when OnEditLeave refuses, so the key has no further effect.
            event->accept();
            return;
        }
    }

    // Ctrl and Alt combinations pass through, so shortcuts such as paste still work and the
    // validator checks their result.
    if (isNumeric() && !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
        const QString typed = event->text();
        // Any single printable character is consumed here, even when it is dropped, so letters
        // never reach QLineEdit. Keys without printable text, such as Backspace, fall through.
        if (typed.size() == 1 && typed.at(0).isPrint()) {
            QChar c = typed.at(0);
            if (c == u'.')
                c = u',';
            // In etPositivNumeric, "-" is neither a digit nor a comma, so it is dropped.
            if (c == u'-' && m_editType == etNumeric)
                toggleMinus();
            else if (IsAsciiDigit(c) || c == u',')
                insert(QString(c)); // the validator refuses what does not fit
            event->accept();
            return;
        }
    }
    QLineEdit::keyPressEvent(event);
}

// ---------------------------------------------------------------------------
// TOrvanCombobox

TOrvanCombobox::TOrvanCombobox(QWidget *parent) : QComboBox(parent) {}

void TOrvanCombobox::AddItemValue(const QString &text, const QString &value)
{
    // addItem stores the value as item data under Qt::UserRole. Items added without a value give
    // an empty ItemValue.
    addItem(text, value);
}

QString TOrvanCombobox::ItemValue(int index) const
{
    return itemData(index).toString();
}

int TOrvanCombobox::SelectText(const QString &text, bool leading)
{
    return select(text, leading, false);
}

int TOrvanCombobox::SelectValue(const QString &value, bool leading)
{
    return select(value, leading, true);
}

int TOrvanCombobox::select(const QString &text, bool leading, bool byValue)
{
    for (int i = 0; i < count(); ++i) {
        QString candidate = byValue ? ItemValue(i) : itemText(i);
        if (leading)
            candidate.truncate(text.size());
        if (candidate.compare(text, Qt::CaseInsensitive) == 0) {
            setCurrentIndex(i);
            return i;
        }
    }
    return -1;
}

void TOrvanCombobox::keyPressEvent(QKeyEvent *event)
{
    const int key = event->key();
    // While the popup is open, Return picks the highlighted entry, so it goes to QComboBox.
    if ((key == Qt::Key_Return || key == Qt::Key_Enter) && m_returnToTab && !view()->isVisible() &&
        !DefaultButtonTakesReturn(this)) {
        focusNextChild();
        event->accept();
        return;
    }
    QComboBox::keyPressEvent(event);
}

// ---------------------------------------------------------------------------
// TOrvanVirtualStringTree

TOrvanVirtualStringTree::TOrvanVirtualStringTree(QWidget *parent) : QTreeView(parent) {}

void TOrvanVirtualStringTree::SetGridLines(Qt::Orientations lines)
{
    m_gridLines = lines;
    viewport()->update();
}

QModelIndex TOrvanVirtualStringTree::FindNode(int kind, const QVariant &data)
{
    // Without a handler or a model, the result is an invalid index.
    if (!OnFindNode || !model())
        return {};
    return findBelow(rootIndex(), kind, data);
}

QModelIndex TOrvanVirtualStringTree::findBelow(const QModelIndex &parent, int kind,
                                               const QVariant &data)
{
    const QAbstractItemModel *m = model();
    // A pre-order walk over column 0: a node is tested before its children, then its later
    // siblings. This is the top-down display order. Collapsed branches are searched too, since the
    // walk reads the model rather than the view.
    for (int row = 0; row < m->rowCount(parent); ++row) {
        const QModelIndex node = m->index(row, 0, parent);
        bool found = false;
        OnFindNode(this, node, kind, data, found);
        if (found)
            return node;
        if (m->hasChildren(node)) {
            const QModelIndex below = findBelow(node, kind, data);
            if (below.isValid())
                return below;
        }
    }
    return {};
}

void TOrvanVirtualStringTree::drawRow(QPainter *painter, const QStyleOptionViewItem &option,
                                      const QModelIndex &index) const
{
    // The lines are drawn over the default row painting.
    QTreeView::drawRow(painter, option, index);
    if (!m_gridLines)
        return;
    painter->save();
    painter->setPen(palette().color(QPalette::Mid));
    const QRect r = option.rect;
    if (m_gridLines & Qt::Horizontal)
        painter->drawLine(r.left(), r.bottom(), r.right(), r.bottom());
    if (m_gridLines & Qt::Vertical) {
        const QHeaderView *h = header();
        for (int section = 0; section < h->count(); ++section) {
            if (h->isSectionHidden(section))
                continue;
            // sectionViewportPosition includes horizontal scrolling and moved sections, so each
            // line sits on the last pixel of its visible column.
            const int x = h->sectionViewportPosition(section) + h->sectionSize(section) - 1;
            painter->drawLine(x, r.top(), x, r.bottom());
        }
    }
    painter->restore();
}

void TOrvanVirtualStringTree::enterEvent(QEnterEvent *event)
{
    QTreeView::enterEvent(event);
    // The signal follows the base handling.
    Q_EMIT mouseEntered();
}

void TOrvanVirtualStringTree::leaveEvent(QEvent *event)
{
    QTreeView::leaveEvent(event);
    Q_EMIT mouseLeft();
}

TOrvanListView::TOrvanListView(QWidget *parent) : QTreeWidget(parent)
{
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setUniformRowHeights(true);
    setAllColumnsShowFocus(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    // Items are edited only through the edit key.
    setEditTriggers(QAbstractItemView::EditKeyPressed);
}

QTreeWidgetItem *TOrvanListView::AddItem(const QString &caption)
{
    auto *item = new QTreeWidgetItem(this, QStringList{caption});
    // ReadOnly is checked only when an item is added; changing it later leaves existing items as
    // they are.
    if (!m_readOnly)
        item->setFlags(item->flags() | Qt::ItemIsEditable);
    return item;
}

QTreeWidgetItem *TOrvanListView::Selected() const
{
    const QList<QTreeWidgetItem *> items = selectedItems();
    // Single selection means there is at most one selected item.
    return items.isEmpty() ? nullptr : items.first();
}

void TOrvanListView::MoveItem(int index, int newIndex)
{
    // An out-of-range or equal index leaves the list unchanged.
    if (index < 0 || index >= topLevelItemCount() || newIndex < 0 ||
        newIndex >= topLevelItemCount() || index == newIndex)
        return;
    QTreeWidgetItem *item = takeTopLevelItem(index);
    // newIndex counts in the list after the take. With 5 items, moving 0 to 4 inserts at position
    // 4 of the remaining 4, which is the end.
    insertTopLevelItem(newIndex, item);
    setCurrentItem(item);
    item->setSelected(true);
}

} // namespace orvan
