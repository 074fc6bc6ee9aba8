#include "qt_translations.h"

#include <QDialogButtonBox>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTemporaryDir>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

#include <memory>

using namespace orvan;

namespace {

// Qt's own texts that reach the suite's users: standard buttons, the
// context menu of every text field, the XML parser's messages.
TEST(QtTranslations, QtSpeaksGerman)
{
    QTemporaryDir empty;
    EXPECT_FALSE(InstallQtTranslations(empty.path())); // reported, not fatal
    ASSERT_TRUE(InstallQtTranslations());

    QDialogButtonBox buttons(QDialogButtonBox::Cancel | QDialogButtonBox::Yes);
    EXPECT_EQ(buttons.button(QDialogButtonBox::Cancel)->text(), QStringLiteral("Abbrechen"));
    EXPECT_EQ(buttons.button(QDialogButtonBox::Yes)->text(), QStringLiteral("&Ja"));

    QLineEdit edit;
    const std::unique_ptr<QMenu> menu(edit.createStandardContextMenu());
    QStringList items;
    for (const QAction *action : menu->actions())
        items << action->text().section(u'\t', 0, 0); // without the shortcut
    EXPECT_TRUE(items.contains(QStringLiteral("&Rückgängig"))) << qPrintable(items.join(u'|'));

    QXmlStreamReader xml(QStringLiteral("kein XML"));
    xml.readNextStartElement();
    EXPECT_EQ(xml.errorString(), QStringLiteral("Öffnendes Element erwartet."));
}

} // namespace
