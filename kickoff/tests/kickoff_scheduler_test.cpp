/*
 * Tests the start-up sequence and the program starter. The scheduler is driven tick by tick
 * through its update, start and quit phases, and its countdown texts and its skip button are
 * checked. The starter is run against real files, with its launch and open calls replaced by
 * recorders. Each expectation fixes a count of ticks, a text or a recorded call, so a change to
 * the scheduler's timing or to the starter's argument handling shows up here.
 */
#include "kickoff_scheduler.h"
#include "kickoff_start.h"
#include "kickoff_test_support.h"

#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace orvan;
using Action = TKickoffScheduler::Action;

namespace {

// Runs the scheduler to its end: which actions come after how many ticks.
std::vector<std::pair<int, Action>> course(bool updates, bool programs, int delay)
{
    TKickoffScheduler s;
    s.Start(updates, programs, delay);
    std::vector<std::pair<int, Action>> seen;
    int ticks = 0;
    // The guard of 1000 ticks ends the loop if the scheduler never returns Quit, so a broken phase
    // fails the expectation instead of hanging the test.
    for (int guard = 0; guard < 1000; ++guard) {
        ++ticks;
        const Action a = s.Tick();
        if (a == Action::None)
            continue;
        seen.push_back({ticks, a});
        // ticks restarts at zero after each action, so every pair holds the ticks since the
        // previous action, not since Start.
        ticks = 0;
        if (a == Action::Quit)
            break;
        // Done reports each action as finished before ticking on; Quit is never reported because
        // the loop ends on it.
        s.Done(a);
    }
    return seen;
}

TEST(KickoffSchedulerTest, PhasesInOrder)
{
    using C = std::vector<std::pair<int, Action>>;
    // With nothing to update or start, the delay of 30 is never waited: Quit follows after 2
    // ticks.
    EXPECT_EQ(course(false, false, 30), (C{{2, Action::Quit}}));
    // The update countdown takes 10 ticks whatever the delay, the delay of 30 is the wait before
    // the programs start, and Quit comes one tick later.
    EXPECT_EQ(course(true, true, 30),
              (C{{10, Action::RunUpdates}, {30, Action::StartPrograms}, {1, Action::Quit}}));
    // an empty start list after updates still waits the delay
    EXPECT_EQ(course(true, false, 15),
              (C{{10, Action::RunUpdates}, {15, Action::StartPrograms}, {1, Action::Quit}}));
    EXPECT_EQ(course(false, true, 10), (C{{10, Action::StartPrograms}, {1, Action::Quit}}));
    // no settings file: no delay
    EXPECT_EQ(course(false, true, 0), (C{{1, Action::StartPrograms}, {1, Action::Quit}}));
}

TEST(KickoffSchedulerTest, CountdownTextsAndTheNowButton)
{
    TKickoffScheduler s;
    s.Start(true, true, 20);
    EXPECT_EQ(s.Text(),
              QString::fromUtf8("noch 10 Sekunden bis die Updates ausgeführt werden ..."));
    EXPECT_EQ(s.ButtonText(), QString::fromUtf8("sofort ausführen"));
    EXPECT_TRUE(s.ButtonVisible());
    // Now cuts the running countdown short: the text switches to the running state, the button
    // hides, and the very next Tick yields the action.
    s.Now();
    EXPECT_EQ(s.Text(), QString::fromUtf8("Updates werden ausgeführt ..."));
    EXPECT_FALSE(s.ButtonVisible());
    EXPECT_EQ(s.Tick(), Action::RunUpdates);
    s.Done(Action::RunUpdates);
    s.Tick();
    // One Tick after Done the start countdown shows 19 of the 20 given to Start, so each Tick
    // counts down one second.
    EXPECT_EQ(s.Text(), "noch 19 Sekunden bis die Programme gestartet werden ...");
    EXPECT_EQ(s.ButtonText(), "sofort starten");
    s.Now();
    EXPECT_EQ(s.Text(), "Programme werden gestartet ...");
    EXPECT_EQ(s.Tick(), Action::StartPrograms);
    s.Done(Action::StartPrograms);
    // Done on the start phase at once sets up the quit countdown of 1, which matches the single
    // tick before Quit in PhasesInOrder.
    EXPECT_EQ(s.Text(), "noch 1 Sekunden bis das Programm beendet wird ...");
    EXPECT_EQ(s.ButtonText(), "sofort beenden");
    EXPECT_EQ(s.Tick(), Action::Quit);
    EXPECT_EQ(s.Text(), "Programm wird beendet ...");
}

TEST(KickoffStartTest, EntriesStartAsTheDesktopWouldOpenThem)
{
    QTemporaryDir dir;
    const QString kasse = dir.filePath("kasse/kasse");
    ASSERT_TRUE(kickofftest::writeFile(kasse, "#!/bin/sh\n"));
    // Owner read and execute make the script a program that is launched, while the PDF below is
    // opened.
    QFile::setPermissions(kasse, QFile::ReadOwner | QFile::ExeOwner);
    const QString menu = dir.filePath("karte/speisekarte.pdf");
    ASSERT_TRUE(kickofftest::writeFile(menu, "%PDF-1.4\n"));
    const QString onPath = dir.filePath("bin/kasse-tool");
    ASSERT_TRUE(kickofftest::writeFile(onPath, "#!/bin/sh\n"));
    QFile::setPermissions(onPath, QFile::ReadOwner | QFile::ExeOwner);
    const QByteArray oldPath = qgetenv("PATH");
    // The bin folder goes first on PATH so that kasse-tool is found there; PATH is restored right
    // after StartAll, before the expectations run.
    qputenv("PATH", QFile::encodeName(dir.filePath("bin")) + ":" + oldPath);

    QStringList done;
    TProgramStarter starter;
    // Launch and open are replaced by recorders that answer success, so nothing really starts and
    // each call is kept as one line of text.
    starter.SetLaunch([&](const QString &p, const QStringList &args, const QString &folder) {
        done << "start " + p + " | " + args.join(" | ") + " | " + folder;
        return true;
    });
    starter.SetOpen([&](const QUrl &url, const QString &folder) {
        done << "open " + url.toString() + " | " + folder;
        return true;
    });
    const std::vector<TStartEntry> entries = {
        *TStartEntry::Make(dir.filePath("fehlt"), "", 0, nullptr),
        *TStartEntry::Make(kasse, QString::fromUtf8("\"Kasse 1\" --preis=\"5 €\" ; rm -rf /"), 0,
                           nullptr),
        *TStartEntry::Make(menu, "--seite 2", 2, nullptr),
        *TStartEntry::Make("kasse-tool", "-v", 0, nullptr),
        *TStartEntry::Make("https://kasse.example/status?x=1", "", 0, nullptr),
        *TStartEntry::Make("gibt-es-nirgends", "", 0, nullptr),
    };
    int started = 0;
    // Of the six entries four are started; the missing file and the unknown name give messages
    // instead.
    const QStringList messages = starter.StartAll(entries, &started);
    qputenv("PATH", oldPath);
    EXPECT_EQ(started, 4);
    // Quotes group the parameters, yet ';', 'rm', '-rf' and '/' arrive as plain arguments, and the
    // working folder is the file's own; a document is opened as a file URL; a bare name is
    // resolved through PATH and, like a URL, runs in the home folder.
    EXPECT_EQ(done, (QStringList{"start " + kasse +
                                     QString::fromUtf8(" | Kasse 1 | --preis=5 € | ; | rm | -rf | "
                                                       "/ | ") +
                                     dir.filePath("kasse"),
                                 "open file://" + menu + " | " + dir.filePath("karte"),
                                 "start " + onPath + " | -v | " + QDir::homePath(),
                                 "open https://kasse.example/status?x=1 | " + QDir::homePath()}));
    // Messages come only for entries that were not started or that lost their parameters, in entry
    // order.
    EXPECT_EQ(
        messages,
        (QStringList{dir.filePath("fehlt") + " wurde nicht gestartet: die Datei gibt es nicht",
                     menu + " wurde geöffnet, die Parameter \"--seite 2\" aber nicht "
                            "übergeben: nur Programme nehmen Parameter",
                     "gibt-es-nirgends wurde nicht gestartet: kein Programm dieses Namens "
                     "im Suchpfad (PATH)"}));
}

} // namespace
