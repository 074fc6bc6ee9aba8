/*
 * Tests TOrvanWndProp against a settings folder of its own: each test points ORVAN_SETTINGS_DIR at
 * a new temporary directory and builds forms whose values go below "Test
 * App\WinSettings\TestForm". The tests read and plant values through TOrvanRegistry, as other
 * programs would. The cases cover the defaults taken from the form, centring without stored
 * values, storing on hide and on destruction, a stable place across repeated runs, positions
 * pulled back from off screen, the maximized state, the single load, own values with the save
 * hook, and write errors returned as false.
 */
#include "orvan_registry.h"
#include "orvan_wndprop.h"

#include <QDialog>
#include <QFile>
#include <QGuiApplication>
#include <QMainWindow>
#include <QScreen>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <memory>

using namespace orvan;

namespace {

// The AppKey keeps its space in the stored path, as the INI key checked later shows.
const QString kApp = QStringLiteral("Test App");

class WndPropTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        // Set before any form exists, since the registry finds its hive through this variable. The
        // blocker test below relies on the same lookup.
        qputenv("ORVAN_SETTINGS_DIR", m_dir.path().toUtf8());
    }
    void TearDown() override { qunsetenv("ORVAN_SETTINGS_DIR"); }

    // A main window as the print server's: size, place and state.
    std::unique_ptr<QMainWindow> makeForm()
    {
        // The object name becomes the section, and 300x200 is the size the form has when nothing
        // is stored.
        auto form = std::make_unique<QMainWindow>();
        form->setObjectName(QStringLiteral("TestForm"));
        form->resize(300, 200);
        // The form is the component's parent and owner; propOf finds it again by type.
        auto *prop = new TOrvanWndProp(form.get());
        prop->SetAppKey(kApp);
        // All three options are set explicitly, so these tests do not depend on the defaults taken
        // from the form.
        prop->SetOptions(wpSize | wpPosition | wpWndState);
        return form;
    }
    static TOrvanWndProp *propOf(QWidget *form) { return form->findChild<TOrvanWndProp *>(); }

    // Reads a stored value the way every other program of the suite would.
    int stored(const QString &name, int def = -1)
    {
        TOrvanRegistry store;
        store.SetRegRootKey(Current_User);
        store.SetRegSubKey(QString(kApp + u"\\WinSettings"));
        store.SetRegReadOnly(true);
        // def is returned when the value is missing from the section.
        return store.ReadSectionInteger(QStringLiteral("TestForm"), name, def);
    }
    void store(const QString &name, int value)
    {
        TOrvanRegistry store;
        store.SetRegRootKey(Current_User);
        store.SetRegSubKey(QString(kApp + u"\\WinSettings"));
        store.WriteSectionInteger(QStringLiteral("TestForm"), name, value);
    }

    static QRect screenRect() { return QGuiApplication::primaryScreen()->geometry(); }

    QTemporaryDir m_dir;
};

TEST_F(WndPropTest, DefaultsFollowTheForm)
{
    QMainWindow main;
    main.setObjectName(QStringLiteral("MainForm"));
    const TOrvanWndProp mainProp(&main);
    EXPECT_EQ(mainProp.Options(), wpSize | wpPosition | wpWndState);
    EXPECT_EQ(mainProp.Section(), QStringLiteral("MainForm"));

    // A fixed dialog without minimize and maximize buttons keeps its place only.
    QDialog dialog;
    dialog.setFixedSize(200, 100);
    const TOrvanWndProp dialogProp(&dialog);
    EXPECT_EQ(dialogProp.Options(), TWndProperty(wpPosition));

    const TOrvanWndProp orphan(nullptr);
    EXPECT_EQ(orphan.Section(), QStringLiteral("Section1"));
    EXPECT_EQ(TOrvanWndProp::RegSubKey(QStringLiteral("Orvan Bonomat")),
              QStringLiteral("Orvan Bonomat\\WinSettings"));
}

// Without stored values the frame, not the client area, is centred. For example, with a screen
// 1920 wide at x 0 and a frame 310 wide, x = 0 + 960 - 155 = 805.
TEST_F(WndPropTest, FirstShowCentresOnTheScreen)
{
    auto form = makeForm();
    form->show();
    // The window with its frame sits in the middle.
    const QRect screen = screenRect();
    const QSize frame = form->frameGeometry().size();
    EXPECT_EQ(form->pos(), QPoint(screen.left() + screen.width() / 2 - frame.width() / 2,
                                  screen.top() + screen.height() / 2 - frame.height() / 2));
    EXPECT_TRUE(propOf(form.get())->Loaded());
}

// Hide writes the values. The inner scope destroys the form before they are read, and a form made
// afterwards comes up at the stored client rectangle.
TEST_F(WndPropTest, HidingStoresAndANewFormRestores)
{
    {
        auto form = makeForm();
        form->show();
        form->setGeometry(40, 30, 420, 250);
        form->hide();
    }
    EXPECT_EQ(stored(QStringLiteral("Left")), 40);
    EXPECT_EQ(stored(QStringLiteral("Top")), 30);
    EXPECT_EQ(stored(QStringLiteral("Width")), 420);
    EXPECT_EQ(stored(QStringLiteral("Height")), 250);
    EXPECT_EQ(stored(QStringLiteral("State")), WndStateNormal);

    // The values sit where the registry layout puts them, in the user's file.
    QSettings file(TOrvanRegistry::HiveFileName(Current_User), QSettings::IniFormat);
    // The backslashes of the registry path become the slashes of the INI key, with the section and
    // value name below it.
    EXPECT_EQ(file.value(QStringLiteral("Test App/WinSettings/TestForm/Left")).toInt(), 40);

    auto again = makeForm();
    again->show();
    EXPECT_EQ(again->geometry(), QRect(40, 30, 420, 250));
}

// What a form stores is where the next one comes up, so that showing and
// hiding forms, run after run, leaves the stored place as it is. (Saving the
// frame and restoring the client area moved a window up by its title bar at
// every start.)
TEST_F(WndPropTest, SaveAndLoadCyclesKeepTheStoredPlace)
{
    store(QStringLiteral("Left"), 120);
    store(QStringLiteral("Top"), 90);
    store(QStringLiteral("Width"), 380);
    store(QStringLiteral("Height"), 240);
    // Three runs, so any difference between what is stored and what is restored would add up and
    // show.
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE(run);
        auto form = makeForm();
        form->show();
        // The test waits until the window is exposed, so the window manager has placed it before
        // the geometry is compared.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
        EXPECT_EQ(form->geometry(), QRect(120, 90, 380, 240));
        form->hide();
        EXPECT_EQ(stored(QStringLiteral("Left")), 120);
        EXPECT_EQ(stored(QStringLiteral("Top")), 90);
        EXPECT_EQ(stored(QStringLiteral("Width")), 380);
        EXPECT_EQ(stored(QStringLiteral("Height")), 240);
    }
}

TEST_F(WndPropTest, DestroyingAVisibleFormStoresItsPlace)
{
    {
        auto form = makeForm();
        form->show();
        // No hide is called: destroying the shown form must still store its place.
        form->setGeometry(70, 60, 300, 200);
    }
    EXPECT_EQ(stored(QStringLiteral("Left")), 70);
    EXPECT_EQ(stored(QStringLiteral("Top")), 60);
}

TEST_F(WndPropTest, PositionsOffEveryScreenComeBackToTheEdge)
{
    const QRect screen = screenRect();
    struct Case
    {
        const char *name;
        QPoint stored;
        bool leftOff, topOff;
    };
    // The off-screen values are far beyond any usual desktop, so they lie outside every screen of
    // the test machine.
    const Case cases[] = {
        {"inside", {50, 40}, false, false},
        {"far right", {screen.right() + 5000, 40}, true, false},
        {"above", {50, -3000}, false, true},
        {"both off", {-9000, 90000}, true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        store(QStringLiteral("Left"), c.stored.x());
        store(QStringLiteral("Top"), c.stored.y());
        auto form = makeForm();
        form->show();
        // A position brought back puts the frame at the edge; one that
        // was on the screen is the client area's, as stored.
        const QPoint frame = form->frameGeometry().topLeft();
        const QPoint client = form->geometry().topLeft();
        EXPECT_EQ(c.leftOff ? frame.x() : client.x(), c.leftOff ? screen.left() : c.stored.x());
        EXPECT_EQ(c.topOff ? frame.y() : client.y(), c.topOff ? screen.top() : c.stored.y());
        form->hide();
    }
}

TEST_F(WndPropTest, MaximizedFormStoresTheScreenAndKeepsItsNormalSize)
{
    {
        auto form = makeForm();
        form->show();
        form->resize(400, 300);
        form->hide();
    }
    {
        auto form = makeForm();
        form->show();
        // The form is shown first, so the load has run before maximizing. QTRY_VERIFY waits
        // because the window manager may apply the maximize later.
        form->showMaximized();
        QTRY_VERIFY(form->isMaximized());
        form->hide();
    }
    const QRect screen = screenRect();
    EXPECT_EQ(stored(QStringLiteral("State")), WndStateMaximized);
    EXPECT_EQ(stored(QStringLiteral("Left")), screen.left());
    EXPECT_EQ(stored(QStringLiteral("Top")), screen.top());
    // Left and Top follow the maximized screen, while Width and Height keep the earlier normal
    // 400x300.
    EXPECT_EQ(stored(QStringLiteral("Width")), 400);
    EXPECT_EQ(stored(QStringLiteral("Height")), 300);

    auto again = makeForm();
    again->show();
    EXPECT_TRUE(again->isMaximized());
}

// A component loads once: after hide and show, the values planted in between are ignored, and the
// position of the move stays.
TEST_F(WndPropTest, SecondShowDoesNotReload)
{
    auto form = makeForm();
    form->show();
    form->move(100, 100);
    form->hide();
    store(QStringLiteral("Left"), 10);
    store(QStringLiteral("Top"), 10);
    form->show();
    EXPECT_EQ(form->pos(), QPoint(100, 100));
}

TEST_F(WndPropTest, OwnValuesAndTheSaveHook)
{
    auto form = makeForm();
    TOrvanWndProp *prop = propOf(form.get());
    // The hook overrides Left with 5 before anything is written and adds three own values below
    // the group "Columns".
    prop->OnSaveWndProps = [](TOrvanWndProp *, int &state, int &left, int &, int &, int &,
                              const TAddWndPropEvent &add) {
        state = WndStateNormal;
        left = 5;
        add(QStringLiteral("Columns"), QStringLiteral("b"), QStringLiteral("20"));
        add(QStringLiteral("Columns"), QStringLiteral("a"), QStringLiteral("10"));
        add(QStringLiteral("Columns"), QStringLiteral("empty"), QString());
    };
    form->show();
    form->hide();
    EXPECT_EQ(stored(QStringLiteral("Left")), 5);

    auto again = makeForm();
    TOrvanWndProp *loader = propOf(again.get());
    QStringList seen;
    bool loadedCalled = false;
    // Load reads back only the groups named here; the values of each group come to
    // OnOwnLoadWndProps.
    loader->OnGetOwnLoadWndProps = [](TOrvanWndProp *,
                                      const std::function<void(const QString &)> &add) {
        add(QStringLiteral("Columns"));
    };
    loader->OnOwnLoadWndProps = [&](TOrvanWndProp *, const QString &group, const QString &key,
                                    const QString &value) {
        seen << QString(group + u'/' + key + u'=' + value);
    };
    loader->OnWndPropsLoaded = [&](TOrvanWndProp *) { loadedCalled = true; };
    again->show();
    // Sorted by name; the empty value is not reported.
    EXPECT_EQ(seen, QStringList({QStringLiteral("Columns/a=10"), QStringLiteral("Columns/b=20")}));
    EXPECT_TRUE(loadedCalled);
}

TEST_F(WndPropTest, ValuesOfTheSection)
{
    auto form = makeForm();
    TOrvanWndProp *prop = propOf(form.get());
    // A missing name reads as empty, and the check after it shows that reading did not create the
    // hive file.
    EXPECT_EQ(prop->ReadValue(QStringLiteral("Database")), QString());
    // Reading a missing value must not create the key.
    EXPECT_FALSE(QFile::exists(TOrvanRegistry::HiveFileName(Current_User)));
    ASSERT_TRUE(prop->WriteValue(QStringLiteral("Database"), QStringLiteral("abc")));
    // Names are matched without regard to case: "database" finds "Database".
    EXPECT_EQ(prop->ReadValue(QStringLiteral("database")), QStringLiteral("abc"));
}

// With the settings folder being a plain file, Save and WriteValue return false, and the hide,
// which saves again, must not throw.
TEST_F(WndPropTest, UnwritableSettingsAreReportedNotRaised)
{
    // The hive's folder cannot be made below a plain file, even for root.
    const QString blocker = m_dir.filePath(QStringLiteral("blocker"));
    QFile file(blocker);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    qputenv("ORVAN_SETTINGS_DIR", blocker.toUtf8());

    auto form = makeForm();
    form->show();
    EXPECT_FALSE(propOf(form.get())->Save());
    EXPECT_FALSE(propOf(form.get())->WriteValue(QStringLiteral("Database"), QStringLiteral("x")));
    form->hide();
}

} // namespace
