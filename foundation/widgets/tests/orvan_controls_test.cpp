/*
 * Checks TOrvanEdit, TOrvanCombobox and TOrvanVirtualStringTree through what a user or caller
 * sees, using Qt Test key events and widget grabs. Typed and inserted text is filtered by the edit
 * type, and the number accessors read and write the comma form. In the form tests, cursor keys,
 * Return and Escape move the focus or reach the dialog. Combobox lookups ignore case, FindNode
 * asks its handler node by node, and grid lines are drawn in the palette's Mid colour. The form
 * tests share a fixture whose dialog is shown with the focus on the middle field.
 */
#include "orvan_controls.h"

#include <QDialog>
#include <QHeaderView>
#include <QImage>
#include <QPushButton>
#include <QStandardItemModel>
#include <QVBoxLayout>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>

#include <gtest/gtest.h>

using namespace orvan;

namespace {

TEST(OrvanEdit, NumericTyping)
{
    // One typing case: the characters of typed go in as separate key presses, and expected is the
    // whole text afterwards.
    struct Case
    {
        const char *name;
        TEditType type;
        int decimals;
        const char *typed;
        const char *expected;
    };
    // Each row runs on a fresh edit. For example, "1--" on etNumeric: the 1 is kept, the first
    // minus goes to the front ("-1"), and the second takes it away again, which leaves "1".
    const Case cases[] = {
        {"digits only", etPositivNumeric, 0, "a1b2 3", "123"},
        {"no comma without decimals", etPositivNumeric, 0, "1,5", "15"},
        {"point typed as comma", etPositivNumeric, 2, "12.5", "12,5"},
        {"decimals are capped", etPositivNumeric, 2, "12,345", "12,34"},
        {"one comma", etPositivNumeric, 2, "1,2,3", "1,23"},
        {"no minus when positive", etPositivNumeric, 0, "-5", "5"},
        {"minus toggles at the front", etNumeric, 0, "12-", "-12"},
        {"minus twice is none", etNumeric, 0, "1--", "1"},
        {"standard takes anything", etStandard, 0, "a.b-1", "a.b-1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new edit for each case, so neither the text nor the cursor position of the previous
        // case carries over.
        TOrvanEdit edit;
        edit.SetEditType(c.type);
        edit.SetDecimals(c.decimals);
        // keyClicks sends one key event per character, so the filter judges each character against
        // the text built so far.
        QTest::keyClicks(&edit, QString::fromLatin1(c.typed));
        EXPECT_EQ(edit.text(), QString::fromLatin1(c.expected));
    }
}

TEST(OrvanEdit, PastedTextKeepsTheNumericForm)
{
    TOrvanEdit edit;
    edit.SetEditType(etPositivNumeric);
    // insert is not typing: the test shows that a whole string which breaks the numeric form is
    // dropped, not filtered, so "12x" leaves the field empty while "5432" goes in.
    edit.insert(QStringLiteral("12x"));
    EXPECT_EQ(edit.text(), QString());
    edit.insert(QStringLiteral("5432"));
    EXPECT_EQ(edit.text(), QStringLiteral("5432"));
}

TEST(OrvanEdit, NumberAccessors)
{
    TOrvanEdit edit;
    struct Case
    {
        const char *text;
        int integer;
        double number;
    };
    // "99999999999" is past the int range, so AsInteger gives 0 while AsFloat still reads it.
    // "1,75" gives 1 and "-3,5" gives -3, dropping the fraction.
    const Case cases[] = {
        {"", 0, 0.0},       {"42", 42, 42.0}, {"1,75", 1, 1.75},
        {"-3,5", -3, -3.5}, {"abc", 0, 0.0},  {"99999999999", 0, 99999999999.0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        edit.setText(QString::fromLatin1(c.text));
        EXPECT_EQ(edit.AsInteger(), c.integer);
        EXPECT_DOUBLE_EQ(edit.AsFloat(), c.number);
    }
    edit.SetAsInteger(5432);
    EXPECT_EQ(edit.text(), QStringLiteral("5432"));
    edit.SetDecimals(2);
    // With two decimals the number is padded: 2.5 is written as "2,50".
    edit.SetAsFloat(2.5);
    EXPECT_EQ(edit.text(), QStringLiteral("2,50"));
}

// Three fields and a default button, as in the suite's dialogs.
class EditFormTest : public ::testing::Test
{
protected:
    // The fields are created one after another, which gives them that order in the focus chain
    // that the cursor keys and Return follow.
    void SetUp() override
    {
        auto *layout = new QVBoxLayout(&m_form);
        for (TOrvanEdit *&edit : m_edits) {
            edit = new TOrvanEdit(&m_form);
            layout->addWidget(edit);
        }
        m_ok = new QPushButton(QStringLiteral("OK"), &m_form);
        m_ok->setDefault(true);
        layout->addWidget(m_ok);
        // Through accept, a Return that reaches the default button shows up as QDialog::Accepted.
        QObject::connect(m_ok, &QPushButton::clicked, &m_form, &QDialog::accept);
        // The dialog is shown and the middle field is focused, so key events go to a visible
        // widget and both Up and Down have a neighbour.
        m_form.show();
        m_edits[1]->setFocus();
    }
    QWidget *focused() const { return m_form.focusWidget(); }

    // The edits and the button are children of m_form, which deletes them, so the raw pointers
    // need no cleanup.
    QDialog m_form;
    TOrvanEdit *m_edits[3] = {};
    QPushButton *m_ok = nullptr;
};

TEST_F(EditFormTest, CursorKeysMoveAlongTheFields)
{
    QTest::keyClick(m_edits[1], Qt::Key_Down);
    EXPECT_EQ(focused(), m_edits[2]);
    QTest::keyClick(m_edits[2], Qt::Key_PageUp);
    EXPECT_EQ(focused(), m_edits[1]);

    // Once OnEditLeave is set, each cursor exit is reported with its reason, and setting allow to
    // false keeps the focus where it is.
    QList<TEditLeaveReason> reasons;
    m_edits[1]->OnEditLeave = [&](TOrvanEdit *, TEditLeaveReason reason, const QString &,
                                  bool &allow) {
        reasons << reason;
        allow = false;
    };
    QTest::keyClick(m_edits[1], Qt::Key_Up);
    EXPECT_EQ(focused(), m_edits[1]);
    EXPECT_EQ(reasons, QList<TEditLeaveReason>({elUp}));

    // With cursor exit disabled, Down does not move the focus at all.
    m_edits[1]->SetEnableCursorExit(false);
    QTest::keyClick(m_edits[1], Qt::Key_Down);
    EXPECT_EQ(focused(), m_edits[1]);
}

// While the default button is disabled, Return only moves to the next field. Once it is enabled,
// Return presses the button and the dialog is accepted.
TEST_F(EditFormTest, ReturnPressesTheDefaultButtonWhileItIsEnabled)
{
    m_ok->setEnabled(false);
    QTest::keyClick(m_edits[1], Qt::Key_Return);
    EXPECT_EQ(focused(), m_edits[2]);
    EXPECT_TRUE(m_form.isVisible());

    m_ok->setEnabled(true);
    QTest::keyClick(m_edits[2], Qt::Key_Return);
    EXPECT_EQ(m_form.result(), QDialog::Accepted);
}

// With ReturnExit on, Return first reformats the text to the edit's decimals ("1,5" becomes
// "1,50") and hands that text to OnEditLeave. While the handler refuses, the focus stays, and the
// reformatted text remains either way.
TEST_F(EditFormTest, ReturnExitAsksAndReformats)
{
    m_ok->setEnabled(false);
    TOrvanEdit *edit = m_edits[1];
    edit->SetEditType(etNumeric);
    edit->SetDecimals(2);
    edit->SetEnableReturnExit(true);
    bool allow = false;
    edit->OnEditLeave = [&](TOrvanEdit *, TEditLeaveReason reason, const QString &value,
                            bool &allowExit) {
        EXPECT_EQ(reason, elReturn);
        EXPECT_EQ(value, QStringLiteral("1,50"));
        allowExit = allow;
    };
    QTest::keyClicks(edit, QStringLiteral("1,5"));
    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_EQ(edit->text(), QStringLiteral("1,50"));
    EXPECT_EQ(focused(), edit);
    allow = true;
    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_EQ(focused(), m_edits[2]);
}

TEST_F(EditFormTest, EscapeReachesTheWindow)
{
    // The edit does not take Escape, so it reaches the dialog, which rejects and hides.
    QTest::keyClick(m_edits[1], Qt::Key_Escape);
    EXPECT_FALSE(m_form.isVisible());
    EXPECT_EQ(m_form.result(), QDialog::Rejected);
}

TEST(OrvanCombobox, SelectsByTextOrValueIgnoringCase)
{
    TOrvanCombobox box;
    box.AddItemValue(QStringLiteral("Kasse Nord"), QStringLiteral("N1"));
    box.AddItemValue(QStringLiteral("Kasse Süd"), QStringLiteral("S1"));
    box.AddItemValue(QStringLiteral("Küche"), QStringLiteral("K1"));
    struct Case
    {
        const char *name;
        QString text;
        bool leading;
        bool byValue;
        int expected;
    };
    // Without leading, the whole text must match, ignoring case. With leading, a prefix selects
    // the first item that starts with it, so "KASSE" selects index 0. A miss returns -1.
    const Case cases[] = {
        {"exact text", QStringLiteral("kasse süd"), false, false, 1},
        {"prefix needs leading", QStringLiteral("kasse"), false, false, -1},
        {"leading takes the first", QStringLiteral("KASSE"), true, false, 0},
        {"by value", QStringLiteral("k1"), false, true, 2},
        {"no match", QStringLiteral("Bar"), true, false, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Index 2 is set before each case, so the test can see that a miss leaves the selection
        // unchanged.
        box.setCurrentIndex(2);
        const int index =
            c.byValue ? box.SelectValue(c.text, c.leading) : box.SelectText(c.text, c.leading);
        EXPECT_EQ(index, c.expected);
        EXPECT_EQ(box.currentIndex(), c.expected < 0 ? 2 : c.expected);
    }
    EXPECT_EQ(box.ItemValue(1), QStringLiteral("S1"));
}

TEST(OrvanVirtualStringTree, FindNodeWalksFromTheTop)
{
    QStandardItemModel model;
    auto *parent = new QStandardItem(QStringLiteral("a"));
    parent->appendRow(new QStandardItem(QStringLiteral("b")));
    model.appendRow(parent);
    model.appendRow(new QStandardItem(QStringLiteral("b")));
    TOrvanVirtualStringTree tree;
    tree.setModel(&model);

    // Without an OnFindNode handler no node counts as a match.
    EXPECT_FALSE(tree.FindNode(0, QStringLiteral("b")).isValid()); // no handler
    QList<int> kinds;
    tree.OnFindNode = [&](TOrvanVirtualStringTree *, const QModelIndex &node, int kind,
                          const QVariant &data, bool &found) {
        kinds << kind;
        found = node.data().toString() == data.toString();
    };
    const QModelIndex found = tree.FindNode(7, QStringLiteral("b"));
    ASSERT_TRUE(found.isValid());
    EXPECT_EQ(found.parent(), model.index(0, 0)); // the child comes before the second row
    // Two calls: the top-level "a" fails, then its child "b" matches, and the walk stops before
    // the second top-level "b". The kind 7 is passed through unchanged.
    EXPECT_EQ(kinds, QList<int>({7, 7}));
    EXPECT_FALSE(tree.FindNode(0, QStringLiteral("z")).isValid());
}

// Mid is set to pure red, so a red pixel in the grabbed viewport can only be a grid line.
TEST(OrvanVirtualStringTree, DrawsGridLines)
{
    QStandardItemModel model(3, 2);
    TOrvanVirtualStringTree tree;
    tree.setModel(&model);
    tree.setRootIsDecorated(false);
    tree.header()->resizeSection(0, 80);
    tree.resize(300, 200);
    QPalette palette = tree.palette();
    palette.setColor(QPalette::Mid, QColor(255, 0, 0));
    tree.setPalette(palette);

    // grab renders the viewport anew on each call, so each check sees the grid setting of that
    // moment.
    const auto redAt = [&](QPoint p) {
        const QImage image = tree.viewport()->grab().toImage();
        return image.pixelColor(p) == QColor(255, 0, 0);
    };
    const QRect firstRow = tree.visualRect(model.index(0, 0));
    const QPoint rowBottom(firstRow.left() + 40, firstRow.bottom());
    // Column 0 is 80 pixels wide, so x 79 is its last pixel, where the vertical line lies.
    const QPoint columnEdge(79, firstRow.center().y());
    EXPECT_FALSE(redAt(rowBottom));
    tree.SetGridLines(Qt::Horizontal | Qt::Vertical);
    EXPECT_TRUE(redAt(rowBottom));
    EXPECT_TRUE(redAt(columnEdge));
}

} // namespace
