/*
 * Exercises TKickoffWindow and the entry editor Tfileprop with real files in a temporary folder
 * per test: captions and mode choice, the countdown and the now button, the editor's enabling
 * rules, editing with saving on close, refused input, an unwritable folder, the failure list,
 * warning wrapping and the delay button. Instead of modal dialogs, tests set OnEditor to fill and
 * accept the editor before exec, replace Warn to collect messages, and call maintimerTimer
 * directly rather than waiting for the timer. They address the window's files by the literal names
 * "autostart.info", "updates.info" and "kickoff.settings".
 */
#include "fileprop_dialog.h"
#include "kickoff_test_support.h"
#include "kickoff_window.h"
#include "orvan_controls.h"
#include "orvan_listview.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

using namespace orvan;
using namespace orvan::kickofftest;

namespace {

class KickoffWindowTest : public ::testing::Test
{
protected:
    // Each test gets its own QTemporaryDir, removed when the fixture is destroyed.
    QString folder() const { return m_dir.path(); }
    QString path(const char *name) const { return m_dir.filePath(QString::fromLatin1(name)); }
    void saveStarts(const QStringList &programs)
    {
        std::vector<TStartEntry> entries;
        for (const QString &p : programs)
            entries.push_back(*TStartEntry::Make(p, "", 0, nullptr));
        // A failed ASSERT here returns only from this helper; the calling test goes on.
        ASSERT_TRUE(SaveStartList(path("autostart.info"), entries, nullptr));
    }
    static QStringList programs(const TKickoffWindow &w)
    {
        QStringList names;
        for (const TStartEntry &e : w.StartEntries())
            names << e.Program;
        return names;
    }
    // The editor the next menu action opens: filled by fill, then OK.
    static void answerEditor(TKickoffWindow &w, std::function<void(Tfileprop &)> fill)
    {
        // OnEditor stays set for every later editor until replaced, so tests call answerEditor
        // again before each action.
        w.OnEditor = [fill](Tfileprop &dialog) {
            fill(dialog);
            dialog.accept();
        };
    }
    static void selectRow(TOrvanListView *list, int row)
    {
        // EintragBearbeiten and EintragLoeschen also need the item selected; the tests rely on
        // setCurrentItem selecting it here.
        list->setCurrentItem(list->topLevelItem(row));
    }

    QTemporaryDir m_dir;
};

TEST_F(KickoffWindowTest, CaptionAndModeFromTheCommandLine)
{
    // "/auto" is the switch, so the folder with an added separator follows the title.
    EXPECT_EQ(TKickoffWindow::Caption({"/auto"}, "/etc/kickoff"),
              "Orvan Autostart - /etc/kickoff/");
    EXPECT_EQ(TKickoffWindow::Caption({"/auto", "Kasse 1"}, "/x"), "Orvan Autostart - Kasse 1");
    EXPECT_EQ(TKickoffWindow::Caption({}, "/x/"), "Orvan Autostart - /x/");

    TKickoffWindow active({"/auto", "Kasse 1"}, folder());
    EXPECT_EQ(active.windowTitle(), "Orvan Autostart - Kasse 1 (aktiv)");
    EXPECT_TRUE(active.AutoMode());
    EXPECT_TRUE(active.menuBar()->isHidden());
    EXPECT_EQ(active.note->currentWidget(), active.infoPage);
    // Automatic mode starts the timer in the constructor.
    EXPECT_TRUE(active.maintimer.isActive());
    // nothing to do: the end after 2 seconds
    EXPECT_EQ(active.restlabel->text(), "noch 2 Sekunden bis das Programm beendet wird ...");

    // "/auto" counts only as the first parameter, and exactly so
    TKickoffWindow editor({"/AUTO"}, folder());
    EXPECT_EQ(editor.windowTitle(), "Orvan Autostart - /AUTO (inaktiv)");
    EXPECT_FALSE(editor.AutoMode());
    EXPECT_EQ(editor.mainpage->currentWidget(), editor.updatelist);
    EXPECT_FALSE(editor.maintimer.isActive());
}

TEST_F(KickoffWindowTest, CountdownWindowAndTheNowButton)
{
    ASSERT_TRUE(SaveStartDelay(path("kickoff.settings"), 30, nullptr));
    saveStarts({path("kasse")});
    TKickoffWindow w({"/auto"}, folder());
    QStringList started;
    w.Starter().SetLaunch([&](const QString &p, const QStringList &, const QString &) {
        started << p;
        return true;
    });
    w.Starter().SetOpen([&](const QUrl &url, const QString &) {
        started << url.toLocalFile();
        return true;
    });
    EXPECT_EQ(w.restlabel->text(), "noch 30 Sekunden bis die Programme gestartet werden ...");
    EXPECT_EQ(w.nowbtn->text(), "sofort starten");
    // One tick takes one second off the 30-second delay.
    w.maintimerTimer();
    EXPECT_EQ(w.restlabel->text(), "noch 29 Sekunden bis die Programme gestartet werden ...");
    EXPECT_TRUE(started.isEmpty());

    w.nowbtn->click();
    EXPECT_EQ(w.restlabel->text(), "Programme werden gestartet ...");
    EXPECT_TRUE(w.nowbtn->isHidden());
    // The file is written only now; the start on the next tick needs it to exist, as the failure
    // test shows.
    ASSERT_TRUE(writeFile(path("kasse"), "Preisliste"));
    w.maintimerTimer();
    EXPECT_EQ(started, QStringList{path("kasse")});
    // After starting, the scheduler moves on to the end countdown and the button offers to end at
    // once.
    EXPECT_EQ(w.restlabel->text(), "noch 1 Sekunden bis das Programm beendet wird ...");
    EXPECT_EQ(w.nowbtn->text(), "sofort beenden");
    EXPECT_FALSE(w.nowbtn->isHidden());
}

TEST_F(KickoffWindowTest, EditorEnablingRules)
{
    // a small dialog of fixed size: neither resized nor maximised
    for (const auto kind : {Tfileprop::Kind::Update, Tfileprop::Kind::Start}) {
        Tfileprop d(kind);
        d.show();
        EXPECT_EQ(d.size(), QSize(554, 112));
        EXPECT_EQ(d.minimumSize(), d.maximumSize());
        EXPECT_FALSE(d.windowFlags() & Qt::WindowMaximizeButtonHint);
        EXPECT_EQ(d.windowTitle(), "Eigenschaften");
    }

    Tfileprop update(Tfileprop::Kind::Update);
    EXPECT_EQ(update.paramlabel->text(), "Update Verzeichnis");
    EXPECT_TRUE(update.showstate->isHidden());
    EXPECT_FALSE(update.inetcheck->isHidden());
    // Checking "via Internet" disables the folder widgets; the second click enables them again.
    update.inetcheck->click();
    for (QWidget *w :
         std::initializer_list<QWidget *>{update.paramlabel, update.diredit, update.seldirbtn})
        EXPECT_FALSE(w->isEnabled()) << qPrintable(w->objectName());
    update.inetcheck->click();
    for (QWidget *w :
         std::initializer_list<QWidget *>{update.paramlabel, update.diredit, update.seldirbtn})
        EXPECT_TRUE(w->isEnabled());

    Tfileprop start(Tfileprop::Kind::Start);
    EXPECT_EQ(start.paramlabel->text(), "Parameter");
    EXPECT_TRUE(start.inetcheck->isHidden());
    EXPECT_TRUE(start.seldirbtn->isHidden());
    EXPECT_FALSE(start.showstate->isHidden());
    EXPECT_EQ(start.showstate->currentText(), "normal");
}

TEST_F(KickoffWindowTest, NewEditDeleteAndSaveOnClose)
{
    saveStarts({"/opt/a", "/opt/b", "/opt/c"});
    TKickoffWindow w({}, folder());
    w.mainpage->setCurrentWidget(w.startlist);

    // Editing the first of three moves it to the end: it now starts last.
    selectRow(w.startlist, 0);
    answerEditor(w, [](Tfileprop &d) {
        EXPECT_EQ(d.fileedit->text(), "/opt/a");
        d.diredit->setText("--kasse 1");
        d.showstate->setCurrentIndex(2);
    });
    w.EintragBearbeiten();
    EXPECT_EQ(programs(w), (QStringList{"/opt/b", "/opt/c", "/opt/a"}));
    // Column 2 shows the window state chosen in the editor, index 2.
    EXPECT_EQ(w.startlist->topLevelItem(2)->text(2), "maximiert");
    EXPECT_TRUE(w.Modified());

    // After the move, row 0 is /opt/b, so deleting it leaves c and a.
    selectRow(w.startlist, 0);
    w.EintragLoeschen();
    EXPECT_EQ(programs(w), (QStringList{"/opt/c", "/opt/a"}));

    // A new update entry keeps "via Internet"; editing it clears the flag.
    w.mainpage->setCurrentWidget(w.updatelist);
    answerEditor(w, [](Tfileprop &d) {
        d.fileedit->setText("/opt/kasse/kasse.exe");
        d.diredit->setText("/mnt/update");
        // For a new entry the checkbox counts, so the flag is kept.
        d.inetcheck->setChecked(true);
    });
    w.NeuerEintrag();
    ASSERT_EQ(w.UpdateEntries().size(), 1u);
    EXPECT_TRUE(w.UpdateEntries()[0].ViaInternet);
    selectRow(w.updatelist, 0);
    answerEditor(w, [](Tfileprop &d) {
        EXPECT_TRUE(d.inetcheck->isHidden());
        // Checking the hidden box has no effect: editEntry passes false for edited update entries.
        d.inetcheck->setChecked(true);
    });
    w.EintragBearbeiten();
    EXPECT_FALSE(w.UpdateEntries()[0].ViaInternet);

    // On the settings tab the menu does nothing.
    w.mainpage->setCurrentIndex(1);
    w.OnEditor = [](Tfileprop &) { ADD_FAILURE() << "editor opened on the settings tab"; };
    w.NeuerEintrag();

    // Modified, so close writes both lists, which are then reread from disk.
    EXPECT_TRUE(w.close());
    const auto starts = LoadStartList(path("autostart.info"));
    ASSERT_EQ(starts.size(), 2u);
    EXPECT_EQ(starts[1].Program, "/opt/a");
    EXPECT_EQ(starts[1].Parameters, "--kasse 1");
    EXPECT_EQ(starts[1].WindowState, 2);
    const auto updates = LoadUpdateList(path("updates.info"));
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_EQ(updates[0].UpdateFolder, "/mnt/update");
}

TEST_F(KickoffWindowTest, TooLongFieldIsRefusedAndTheEditorStaysOpen)
{
    TKickoffWindow w({}, folder());
    w.mainpage->setCurrentWidget(w.startlist);
    QStringList warnings;
    // The first accept is refused by the 300-character name, so result stays rejected; the second
    // succeeds and editEntry skips exec.
    w.OnEditor = [&](Tfileprop &d) {
        d.Warn = [&](const QString &text) { warnings << text; };
        d.fileedit->setText(QString(300, 'x'));
        d.accept();
        EXPECT_NE(d.result(), QDialog::Accepted);
        d.fileedit->setText("/opt/kasse");
        d.accept();
    };
    w.NeuerEintrag();
    ASSERT_EQ(warnings.size(), 1);
    EXPECT_TRUE(warnings[0].startsWith(
        QString::fromUtf8("Der Programmname ist zu lang: 300 Zeichen, erlaubt sind höchstens 255")))
        << qPrintable(warnings[0]);
    EXPECT_EQ(programs(w), QStringList{"/opt/kasse"});
}

TEST_F(KickoffWindowTest, SavingIntoAFolderThatCannotBeWrittenWarnsAndKeepsTheWindow)
{
    // a file where the folder should be: no user, root included, writes there
    ASSERT_TRUE(writeFile(path("listen"), "keine Liste"));
    // The folder path is a plain file, so both list saves must fail.
    TKickoffWindow w({}, path("listen"));
    QStringList warnings;
    w.Warn = [&](const QString &text) { warnings << text; };
    w.mainpage->setCurrentWidget(w.startlist);
    answerEditor(w, [](Tfileprop &d) { d.fileedit->setText("/opt/kasse"); });
    w.NeuerEintrag();
    w.show();

    // Both saves fail, the close event is ignored and two warnings are collected.
    EXPECT_FALSE(w.close());
    EXPECT_TRUE(w.isVisible());
    ASSERT_EQ(warnings.size(), 2);
    EXPECT_TRUE(warnings[0].startsWith(
        "Folgender Fehler ist beim Speichern der Update-Liste aufgetreten: " + path("listen")))
        << qPrintable(warnings[0]);
    EXPECT_TRUE(warnings[1].startsWith(
        "Folgender Fehler ist beim Speichern der Autostart-Liste aufgetreten: "));
    // The second close ends without trying again.
    EXPECT_TRUE(w.close());
    EXPECT_EQ(warnings.size(), 2);
}

TEST_F(KickoffWindowTest, EveryFailureIsShownAndTheWindowWaitsForItsReader)
{
    saveStarts({path("eins"), path("zwei"), path("drei"), path("vier")});
    TKickoffWindow w({"/auto"}, folder());
    w.resize(529, 201);
    w.show();
    // now plus one tick runs the starts at once; none of the four files exists, so each gives a
    // failure line.
    w.nowbtnClick();
    w.maintimerTimer();
    EXPECT_FALSE(w.errorlist->isHidden());
    const QString shown = w.errorlist->toPlainText();
    for (const char *name : {"eins", "zwei", "drei", "vier"})
        EXPECT_TRUE(shown.contains(path(name) + " wurde nicht gestartet: die Datei gibt es nicht"))
            << qPrintable(shown);
    // ShowFailures holds the window for 60 seconds before it ends.
    EXPECT_EQ(w.restlabel->text(), "noch 60 Sekunden bis das Programm beendet wird ...");
}

TEST_F(KickoffWindowTest, WarningAboutALongPathWraps)
{
    const QString message = QString::fromUtf8("Der Dateiname ist zu lang: 300 Zeichen, erlaubt "
                                              "sind höchstens 254 (") +
                            "/opt/" + QString(120, 'k') + "/" + QString(170, 'a') + ")";
    int width = 0;
    // exec blocks, so this zero-time timer runs inside the box's own loop, measures its width and
    // closes it.
    QTimer::singleShot(0, [&] {
        QWidget *box = QApplication::activeModalWidget();
        ASSERT_TRUE(box);
        width = box->width();
        box->close();
    });
    ShowWarning(nullptr, message);
    EXPECT_GT(width, 0);
    EXPECT_LT(width, 700);
}

TEST_F(KickoffWindowTest, DelayIsSavedByItsButton)
{
    TKickoffWindow w({}, folder());
    // No settings file yet, so the field stays empty.
    EXPECT_EQ(w.starttimeedit->text(), ""); // no settings file yet
    w.starttimeedit->setText("45");
    w.SaveStartDelay();
    EXPECT_EQ(LoadStartDelay(path("kickoff.settings")), 45);
    // A second window on the same folder loads the saved delay.
    TKickoffWindow again({}, folder());
    EXPECT_EQ(again.starttimeedit->text(), "45");
}

} // namespace
