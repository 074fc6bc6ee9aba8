/*
 * Checks that the Delete key removes the current row of a TOrvanListView only when AutoDelItem is
 * on and OnAutoDelItem returns true, and that a TOrvanTouchButton closes its dialog with its modal
 * result.
 */
#include "orvan_listview.h"

#include <QDialog>
#include <QtTest/QTest>

#include <gtest/gtest.h>

using namespace orvan;

namespace {

TEST(ListViewTest, DeleteKeyRemovesTheRowOnlyWhenAllowed)
{
    TOrvanListView list;
    // SetColumns takes header text and width pairs, and the width check shows the width is
    // applied.
    list.SetColumns({{"Programm", 250}, {"Parameter", 150}});
    EXPECT_EQ(list.columnWidth(0), 250);
    for (const char *name : {"a", "b"})
        list.addTopLevelItem(new QTreeWidgetItem({QString::fromLatin1(name), {}}));
    list.setCurrentItem(list.topLevelItem(0));

    QTest::keyClick(&list, Qt::Key_Delete);
    EXPECT_EQ(list.topLevelItemCount(), 2); // AutoDelItem is off

    list.SetAutoDelItem(true);
    bool allow = false;
    list.OnAutoDelItem = [&](QTreeWidgetItem *) { return allow; };
    QTest::keyClick(&list, Qt::Key_Delete);
    EXPECT_EQ(list.topLevelItemCount(), 2);
    allow = true;
    QTest::keyClick(&list, Qt::Key_Delete);
    ASSERT_EQ(list.topLevelItemCount(), 1);
    EXPECT_EQ(list.topLevelItem(0)->text(0), "b");
}

TEST(TouchButtonTest, ModalResultClosesItsDialog)
{
    QDialog dialog;
    auto *button = new TOrvanTouchButton("sofort", &dialog);
    button->click();
    // With no modal result set, a click leaves the result at 0.
    EXPECT_EQ(dialog.result(), 0);
    button->SetModalResult(QDialog::Accepted);
    button->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

} // namespace
