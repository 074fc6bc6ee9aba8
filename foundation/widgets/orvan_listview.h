#pragma once

// Two more of the suite's controls: the report-style list view and the flat
// touch button of the start-up and info windows.

#include <QPushButton>
#include <QTreeWidget>

#include <functional>

namespace orvan {

// A list of rows with columns: whole-row selection, no tree lines, the
// suite's light yellow background (RGB 255, 255, 232). No grid lines: drawn
// through a style sheet they hide the selected row's text under some styles.
// With AutoDelItem, the Delete key asks OnAutoDelItem (when set) and then
// removes the current row.
class TOrvanListView : public QTreeWidget
{
    Q_OBJECT
public:
    explicit TOrvanListView(QWidget *parent = nullptr);

    // Columns with their widths, in pixels.
    void SetColumns(const QList<std::pair<QString, int>> &columns);

    // Adds an item with the caption (editable unless ReadOnly) at the end.
    QTreeWidgetItem *AddItem(const QString &caption);
    bool ReadOnly() const { return m_readOnly; }
    void SetReadOnly(bool on) { m_readOnly = on; }
    // The selected item, null without one.
    QTreeWidgetItem *Selected() const;
    // Moves the item at index to newIndex, keeping its texts, and selects it.
    void MoveItem(int index, int newIndex);

    bool AutoDelItem() const { return m_autoDelItem; }
    void SetAutoDelItem(bool on) { m_autoDelItem = on; }
    std::function<bool(QTreeWidgetItem *item)> OnAutoDelItem;

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    bool m_autoDelItem = false;
    bool m_readOnly = false;
};

enum class TTouchBorderStyle { tbNone, tbSingle, tbRounded };

// A flat button that draws its own border: none, a single line, or rounded
// with CornerSize. ModalResult, when not 0, closes the dialog it is on
// with that result.
class TOrvanTouchButton : public QPushButton
{
    Q_OBJECT
public:
    explicit TOrvanTouchButton(const QString &text, QWidget *parent = nullptr);

    TTouchBorderStyle BorderStyle() const { return m_borderStyle; }
    void SetBorderStyle(TTouchBorderStyle style);
    int CornerSize() const { return m_cornerSize; }
    void SetCornerSize(int size);
    int ModalResult() const { return m_modalResult; }
    void SetModalResult(int result) { m_modalResult = result; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    TTouchBorderStyle m_borderStyle = TTouchBorderStyle::tbRounded;
    int m_cornerSize = 12;
    int m_modalResult = 0;
};

} // namespace orvan
