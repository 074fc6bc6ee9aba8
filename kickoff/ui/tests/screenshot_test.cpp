/*
 * Renders the kickoff window and its entry dialog in fixed states to PNG files. SetUp first writes
 * an update list, a start list and a start delay into a temporary folder, and each test hands that
 * folder to a TKickoffWindow. A test then drives the widget into the wanted state, and save shows
 * it, waits until it is exposed, grabs it and writes the picture. The lists must exist before a
 * window is built on m_lists.
 */
#include "fileprop_dialog.h"
#include "kickoff_window.h"
#include "orvan_controls.h"
#include "orvan_listview.h"

#include <QComboBox>
#include <QDir>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QtTest/QTest>

#include <gtest/gtest.h>

using namespace orvan;

namespace {

// Not a check: the pictures of the windows for the documentation. Runs only
// when ORVAN_UI_SCREENSHOTS names a folder, on a real display:
//   QT_QPA_PLATFORM=xcb ORVAN_UI_SCREENSHOTS=docs/images xvfb-run -a
//       kickoff_ui_tests --gtest_filter='Screenshots.*'
class Screenshots : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // An empty or unset variable skips every test before anything is written.
        m_folder = qEnvironmentVariable("ORVAN_UI_SCREENSHOTS");
        if (m_folder.isEmpty())
            GTEST_SKIP() << "ORVAN_UI_SCREENSHOTS not set";
        // mkpath creates missing parent folders and also succeeds when the folder already exists.
        ASSERT_TRUE(QDir().mkpath(m_folder));
        std::vector<TUpdateEntry> updates = {
            *TUpdateEntry::Make("/opt/kasse/kasse.exe", false, "/mnt/zentrale/updates", nullptr),
            *TUpdateEntry::Make("/opt/kasse/bonomat", false, "/mnt/zentrale/updates", nullptr)};
        // The second entry carries a quoted argument, so the list shows an argument with a space
        // in it.
        std::vector<TStartEntry> starts = {
            *TStartEntry::Make("/opt/kasse/bonomat", "", 1, nullptr),
            *TStartEntry::Make("/opt/kasse/kasse.exe", "\"Kasse 1\"", 2, nullptr)};
        // All three files go into m_lists, which each window below receives as its folder.
        ASSERT_TRUE(SaveUpdateList(m_lists.filePath("updates.info"), updates, nullptr));
        ASSERT_TRUE(SaveStartList(m_lists.filePath("autostart.info"), starts, nullptr));
        ASSERT_TRUE(SaveStartDelay(m_lists.filePath("kickoff.settings"), 30, nullptr));
    }

    // The steps run in order: show, wait for exposure, wait for the style's first paint, then
    // grab. Grabbing earlier can capture an unpainted window.
    void save(QWidget &window, const char *name)
    {
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        QTest::qWait(200); // let the style finish its first paint
        const QString file = QDir(m_folder).filePath(QString::fromLatin1(name));
        // grab draws the widget itself into a pixmap; a failed save reports the full file name.
        ASSERT_TRUE(window.grab().save(file, "PNG")) << qPrintable(file);
    }

    QString m_folder;
    // The temporary folder is removed with the fixture, so no test sees another test's lists.
    QTemporaryDir m_lists;
};

TEST_F(Screenshots, ListEditor)
{
    TKickoffWindow w({"Kasse 1"}, m_lists.path());
    w.mainpage->setCurrentWidget(w.startlist);
    // Selects the second row, so the picture shows a highlighted entry.
    w.startlist->setCurrentItem(w.startlist->topLevelItem(1));
    save(w, "kickoff-autostart.png");
}

TEST_F(Screenshots, Countdown)
{
    TKickoffWindow w({"/auto", "Kasse 1"}, m_lists.path());
    // The timer is stopped and two ticks are driven by hand, so the picture does not depend on how
    // long the run takes.
    w.maintimer.stop();
    w.maintimerTimer();
    w.maintimerTimer();
    save(w, "kickoff-countdown.png");
}

TEST_F(Screenshots, EntryEditor)
{
    Tfileprop d(Tfileprop::Kind::Start);
    d.fileedit->setText("/opt/kasse/kasse.exe");
    d.diredit->setText("\"Kasse 1\"");
    // Selects the third entry of the showstate combo box.
    d.showstate->setCurrentIndex(2);
    save(d, "kickoff-eintrag.png");
}

TEST_F(Screenshots, FailuresOnTheInfoPage)
{
    std::vector<TStartEntry> starts;
    // Four entries without arguments replace the start list from SetUp.
    for (const char *p : {"/opt/kasse/bonomat", "/opt/kasse/kasse.exe", "/opt/kasse/kunden.sh",
                          "/opt/kasse/kueche.sh"})
        starts.push_back(*TStartEntry::Make(p, "", 0, nullptr));
    ASSERT_TRUE(SaveStartList(m_lists.filePath("autostart.info"), starts, nullptr));
    // An empty update list, so only the start entries take part.
    ASSERT_TRUE(SaveUpdateList(m_lists.filePath("updates.info"), {}, nullptr));
    TKickoffWindow w({"/auto", "Kasse 1"}, m_lists.path());
    w.maintimer.stop();
    w.nowbtnClick();
    w.maintimerTimer();
    // Stopped a second time after the button and the tick, so the timer cannot fire while save
    // waits.
    w.maintimer.stop();
    save(w, "kickoff-fehler.png");
}

TEST_F(Screenshots, UpdateEntryEditor)
{
    Tfileprop d(Tfileprop::Kind::Update);
    d.fileedit->setText("/opt/kasse/kasse.exe");
    d.diredit->setText("/mnt/zentrale/updates");
    save(d, "kickoff-update-eintrag.png");
}

} // namespace
