#pragma once

// The suite's controls: every window uses these classes instead of the bare
// Qt widgets, so that they all behave alike. Each is a thin subclass that
// adds what the suite's windows rely on.

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QToolButton>
#include <QTreeView>
#include <QTreeWidget>
#include <QVariant>

#include <functional>

namespace orvan {

class TOrvanLabel : public QLabel
{
    Q_OBJECT
public:
    using QLabel::QLabel;
};

// A small button beside a field; flat (raised only under the mouse) when
// Flat is set.
class TOrvanSpeedButton : public QToolButton
{
    Q_OBJECT
public:
    using QToolButton::QToolButton;
    bool Flat() const { return autoRaise(); }
    void SetFlat(bool on) { setAutoRaise(on); }
};

class TOrvanMainMenu : public QMenuBar
{
    Q_OBJECT
public:
    using QMenuBar::QMenuBar;
};

class TOrvanPopUpMenu : public QMenu
{
    Q_OBJECT
public:
    using QMenu::QMenu;
};

enum TEditType { etStandard, etNumeric, etPositivNumeric };
enum TEditLeaveReason { elNone, elUp, elDown, elRightTab, elLeftTab, elReturn, elPgUp, elPgDn };

class TOrvanEdit;
// Asked before the cursor keys or Return move the focus on; set allowExit
// to false to keep it.
using TEditLeaveEvent = std::function<void(TOrvanEdit *sender, TEditLeaveReason reason,
                                           const QString &value, bool &allowExit)>;

// A line edit for the suite's forms.
//
// Numeric types take only digits, one decimal comma ("." is typed as ",")
// and at most Decimals digits after it; etNumeric also takes "-", which
// toggles a leading minus sign. Pasted text is held to the same form.
//
// Keys: with EnableCursorExit, Up and PageUp move to the previous control and
// Down and PageDown to the next one. Return first reformats a numeric value
// to Decimals decimals; then, unless the window's enabled default button
// takes it, it moves to the next control with EnableReturnExit (asking
// OnEditLeave) or ReturnToTab. Return and Escape otherwise reach the window,
// so default and cancel buttons work from every field.
class TOrvanEdit : public QLineEdit
{
    Q_OBJECT
public:
    explicit TOrvanEdit(QWidget *parent = nullptr);

    TEditType EditType() const { return m_editType; }
    void SetEditType(TEditType type);
    int Decimals() const { return m_decimals; }
    void SetDecimals(int decimals);
    bool ReturnToTab() const { return m_returnToTab; }
    void SetReturnToTab(bool on) { m_returnToTab = on; }
    bool EnableCursorExit() const { return m_enableCursorExit; }
    void SetEnableCursorExit(bool on) { m_enableCursorExit = on; }
    bool EnableReturnExit() const { return m_enableReturnExit; }
    void SetEnableReturnExit(bool on) { m_enableReturnExit = on; }

    // The text as a number; 0 when it is none (or does not fit).
    int AsInteger() const;
    void SetAsInteger(int value);
    double AsFloat() const;
    // Written with Decimals decimals and the decimal comma.
    void SetAsFloat(double value);

    TEditLeaveEvent OnEditLeave;

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    bool isNumeric() const { return m_editType != etStandard; }
    void updateValidator();
    void toggleMinus();
    bool leave(TEditLeaveReason reason);

    TEditType m_editType = etStandard;
    int m_decimals = 0;
    bool m_returnToTab = true;
    bool m_enableCursorExit = true;
    bool m_enableReturnExit = false;
};

// A drop-down list with a value list parallel to its items.
class TOrvanCombobox : public QComboBox
{
    Q_OBJECT
public:
    explicit TOrvanCombobox(QWidget *parent = nullptr);

    // Return moves to the next control unless the window's enabled default
    // button takes it.
    bool ReturnToTab() const { return m_returnToTab; }
    void SetReturnToTab(bool on) { m_returnToTab = on; }

    void AddItemValue(const QString &text, const QString &value);
    QString ItemValue(int index) const;
    // Selects the first item whose text (or value) equals text without regard
    // to case; with leading, only the text's length of leading characters is
    // compared. The index, or -1 (selection unchanged) when none matches.
    int SelectText(const QString &text, bool leading = false);
    int SelectValue(const QString &value, bool leading = false);

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    int select(const QString &text, bool leading, bool byValue);
    bool m_returnToTab = true;
};

class TOrvanVirtualStringTree;
// Answers whether node is the one searched for (kind and data as passed to
// FindNode).
using TFindNodeEvent = std::function<void(TOrvanVirtualStringTree *sender, const QModelIndex &node,
                                          int kind, const QVariant &data, bool &found)>;

// The tree view of the suite; also serves as a flat list. Grid lines between
// rows and columns can be switched on.
class TOrvanVirtualStringTree : public QTreeView
{
    Q_OBJECT
public:
    explicit TOrvanVirtualStringTree(QWidget *parent = nullptr);

    Qt::Orientations GridLines() const { return m_gridLines; }
    void SetGridLines(Qt::Orientations lines);

    // The first node, in display order from the top, for which OnFindNode
    // reports found; invalid without a handler or a match.
    QModelIndex FindNode(int kind, const QVariant &data);

    TFindNodeEvent OnFindNode;

Q_SIGNALS:
    void mouseEntered();
    void mouseLeft();

protected:
    void drawRow(QPainter *painter, const QStyleOptionViewItem &option,
                 const QModelIndex &index) const override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    QModelIndex findBelow(const QModelIndex &parent, int kind, const QVariant &data);
    Qt::Orientations m_gridLines;
};

} // namespace orvan
