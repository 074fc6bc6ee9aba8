// The window: its pages and texts, starting the monitors, saving, the
// prefix list, the test button and the tray menu.

#include "fake_line_peers.h"
#include "orvan_controls.h"
#include "orvan_listview.h"
#include "ringscan_ui.h"
#include "ringscan_ui_test_support.h"

#include <QCheckBox>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <csignal>

using namespace orvan;
using namespace orvan::test;

namespace {

// Converting to std::string lets gtest print both texts readably when a comparison fails.
std::string str(const QString &s)
{
    return s.toStdString();
}

TEST_F(RingscanWindowTest, ShowsThePagesAndTexts)
{
    TRingscanSettings s = loopbackSettings(station.Port());
    s.StartInt = 12;
    s.InCommingMSN = QStringLiteral("41");
    s.Prefixes = {QStringLiteral("0049"), QStringLiteral("0")};
    open(s);
    EXPECT_EQ(str(window->windowTitle()), "Orvan Rufnummernübermittlung");
    QTabWidget *pager = window->Pager();
    ASSERT_EQ(pager->count(), 4);
    EXPECT_EQ(str(pager->tabText(0)), "Anrufe");
    EXPECT_EQ(str(pager->tabText(1)), "ISDN (CAPI)");
    EXPECT_EQ(str(pager->tabText(2)), "TAPI");
    EXPECT_EQ(str(pager->tabText(3)), "Einstellungen");
    EXPECT_EQ(pager->currentIndex(), 0);
    // Hidden until the monitors are probed.
    EXPECT_FALSE(pageShown("capitab"));
    EXPECT_FALSE(pageShown("tapitab"));
    EXPECT_TRUE(window->isHidden());

    QStringList headers;
    for (int c = 0; c < window->Calls()->columnCount(); ++c)
        headers << window->Calls()->headerData(c, Qt::Horizontal).toString();
    EXPECT_EQ(headers, QStringList({"Zeit", "Anrufer", "Nst.", "G", "Port"}));
    QHeaderView *header = window->CallList()->header();
    // The caller and port column widths and the descending sort on column 0 (the time) are set up
    // by the window when it is built.
    EXPECT_EQ(header->sectionSize(1), 150);
    EXPECT_EQ(header->sectionSize(4), 94);
    EXPECT_EQ(header->sortIndicatorSection(), 0);
    EXPECT_EQ(header->sortIndicatorOrder(), Qt::DescendingOrder);

    EXPECT_EQ(str(child<QCheckBox>("capicheck")->text()), "CAPI benutzen");
    EXPECT_EQ(str(child<QCheckBox>("tapicheck")->text()), "TAPI benutzen");
    EXPECT_EQ(str(child<QCheckBox>("localcheck")->text()), "nur lokal übermitteln");
    EXPECT_EQ(str(child<QPushButton>("newbtn")->text()), "hinzufügen");
    EXPECT_EQ(str(child<QPushButton>("delbtn")->text()), "entfernen");
    EXPECT_EQ(str(child<QPushButton>("savesettingsbtn")->text()), "speichern");
    EXPECT_EQ(str(child<QPushButton>("testbtn")->text()), "testen");
    EXPECT_EQ(str(child<QPushButton>("capisavebtn")->text()), "Speichern");

    // The stored values in the controls.
    EXPECT_EQ(str(child<TOrvanEdit>("startint")->text()), "12");
    // The port is compared as a number because loopbackSettings takes it from this test's station.
    EXPECT_EQ(child<TOrvanEdit>("portedit")->AsInteger(), station.Port());
    EXPECT_EQ(str(child<TOrvanEdit>("MSNEdit")->text()), "41");
    EXPECT_TRUE(child<QCheckBox>("localcheck")->isChecked());
    auto *vwlist = child<TOrvanListView>("vwlist");
    // Both stored prefixes become rows in the stored order; only the first row and the column
    // header are checked.
    ASSERT_EQ(vwlist->topLevelItemCount(), 2);
    EXPECT_EQ(str(vwlist->topLevelItem(0)->text(0)), "0049");
    EXPECT_EQ(str(vwlist->headerItem()->text(0)), "Vorwahl");
}

TEST_F(RingscanWindowTest, WithoutAnyMonitorBothPagesStayHiddenAndItIsActive)
{
    open();
    // Registrations fail from before monitoring starts, which the next test shows fills the CAPI
    // error label; here it only keeps the CAPI page hidden, the title still says active and no
    // balloon appears.
    server().SetRegisterInfo(0x1002);
    window->StartMonitoring();
    EXPECT_FALSE(pageShown("capitab"));
    EXPECT_FALSE(pageShown("tapitab"));
    EXPECT_EQ(str(window->windowTitle()), "Rufnummernübermittlung aktiv");
    EXPECT_EQ(str(child<QLabel>("tapierrlabel")->text()), "Tapi kann nicht initialisiert werden");
    EXPECT_TRUE(window->LastBalloon().isEmpty());
}

TEST_F(RingscanWindowTest, AvailableCapiShowsItsPageAndAFailedStartSaysSo)
{
    open();
    window->StartMonitoring();
    EXPECT_TRUE(pageShown("capitab"));
    EXPECT_FALSE(pageShown("tapitab"));
    EXPECT_EQ(str(window->windowTitle()), "Rufnummernübermittlung aktiv");
    EXPECT_TRUE(child<QLabel>("capierrlabel")->text().isEmpty());

    // CAPI refuses the next registration: saving the page restarts it.
    server().SetRegisterInfo(0x1002);
    // Saving the CAPI page restarts CAPI, so the refused registration shows at once in the title,
    // in the label and in a balloon whose text is "Fehler", a line break and the label's text.
    click("capisavebtn");
    EXPECT_EQ(str(window->windowTitle()), "Rufnummernübermittlung inaktiv");
    const QString error = child<QLabel>("capierrlabel")->text();
    EXPECT_TRUE(error.startsWith(QStringLiteral("CAPI 2.0 konnte nicht initialisiert werden. (")))
        << str(error);
    EXPECT_EQ(window->LastBalloon(), QStringLiteral("Fehler\n") + error);

    // Once registrations are accepted again, a second save clears the label and the title goes
    // back to active.
    server().SetRegisterInfo(0);
    click("capisavebtn");
    EXPECT_EQ(str(window->windowTitle()), "Rufnummernübermittlung aktiv");
    EXPECT_TRUE(child<QLabel>("capierrlabel")->text().isEmpty());
}

// The CAPI server goes away while CAPI listens: shown as a lost router is,
// on the page and in the caption for as long as it lasts, in one balloon
// however often it is tried; gone once CAPI listens again by itself.
TEST_F(RingscanWindowTest, ACapiOutageIsShownUntilCapiListensAgain)
{
    open();
    window->StartMonitoring();
    ASSERT_EQ(str(window->windowTitle()), "Rufnummernübermittlung aktiv");
    const auto label = [&] { return child<QLabel>("capierrlabel")->text(); };

    server().SetRegisterInfo(0x1002);
    // Dropping the applications while registrations are refused makes every retry fail; up to 20 s
    // is allowed for the first failure to reach the label.
    server().DropApplications();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !label().isEmpty(); }, 20000));
    EXPECT_EQ(str(window->windowTitle()), "Rufnummernübermittlung inaktiv");
    EXPECT_TRUE(label().startsWith(QStringLiteral("CAPI 2.0 konnte nicht initialisiert werden.")))
        << str(label());
    QTest::qWait(3500); // tries after 1 and 2 s
    EXPECT_EQ(window->Balloons().size(), 1) << str(window->Balloons().join(u'|'));

    // No save is clicked here: the controller's own retry registers again and clears the label and
    // the caption.
    server().SetRegisterInfo(0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return label().isEmpty(); }, 20000));
    EXPECT_EQ(str(window->windowTitle()), "Rufnummernübermittlung aktiv");
    EXPECT_TRUE(pageShown("capitab"));
}

// Two routers as the line's devices: the page lists them, saving the page
// stores the chosen one and moves the line over; a router that goes away is
// shown on the page for as long as it is away, and in one balloon however
// often it is tried again.
TEST_F(RingscanWindowTest, TapiPageListsTheRoutersStoresTheChoiceAndShowsALostRouter)
{
    TFakeRouter first, second;
    ASSERT_TRUE(first.Listen());
    ASSERT_TRUE(second.Listen());
    TRingscanSettings s = loopbackSettings(station.Port());
    s.UseCapi = false;
    s.UseTapi = true;
    // The routers are one comma-separated string; each becomes a combo entry, in the order given.
    s.CallMonitorRouters = first.Address() + QStringLiteral(", ") + second.Address();
    open(s);
    window->StartMonitoring();
    EXPECT_TRUE(pageShown("tapitab"));
    auto *combo = child<TOrvanCombobox>("tapicombo");
    // The machine's own serial ports are not listed ("keine").
    ASSERT_EQ(combo->count(), 2);
    EXPECT_EQ(combo->itemText(0), QStringLiteral("Router-Anrufmonitor ") + first.Address());
    EXPECT_EQ(combo->itemText(1), QStringLiteral("Router-Anrufmonitor ") + second.Address());
    EXPECT_EQ(combo->currentIndex(), 0);
    // The first entry is current, so the line connects to the first router.
    ASSERT_TRUE(first.WaitForClient());
    EXPECT_EQ(str(window->windowTitle()), "Rufnummernübermittlung aktiv");

    // Saving the page stores the chosen index as TapiDeviceID and moves the connection: the second
    // router gets a client and the first loses its own.
    combo->setCurrentIndex(1);
    click("tapisavebtn");
    EXPECT_EQ(LoadRingscanSettings().TapiDeviceID, 1u);
    ASSERT_TRUE(second.WaitForClient());
    ASSERT_TRUE(RunUntil([&] { return !first.HasClient(); }));
    // A RING line from the second router is passed on to the station as one message, whose bytes
    // are compared whole.
    second.Write("13.12.26 18:42:10;RING;0;0891234567;41;SIP0;\n");
    EXPECT_EQ(station.Receive().toStdString(),
              "ringscanmess0000004600000002410000000A08912345670000000A08912345670001");

    auto *label = child<QLabel>("tapierrlabel");
    EXPECT_TRUE(label->isHidden());
    // Earlier balloons are counted first, so only the ones caused by this loss are checked.
    const qsizetype balloonsBefore = window->Balloons().size();
    // The listener is stopped as well as the client dropped, so reconnect attempts keep failing
    // until Listen is called again.
    second.StopListening();
    second.DropClient();
    ASSERT_TRUE(RunUntil([&] { return !label->isHidden(); }));
    EXPECT_TRUE(label->text().startsWith(
        QStringLiteral("Verbindung zum Router-Anrufmonitor %1 verloren").arg(second.Address())))
        << str(label->text());
    // Tries after one and after two more seconds fail as well.
    RunFor(3500);
    EXPECT_EQ(window->Balloons().size(), balloonsBefore + 1);
    EXPECT_EQ(window->LastBalloon(), QStringLiteral("Fehler\n") + label->text());

    // Listening again on the same port lets the line reconnect by itself; recovery hides the
    // label, empties the controller's problem text and adds no balloon.
    ASSERT_TRUE(second.Listen(second.Port()));
    ASSERT_TRUE(second.WaitForClient(10000));
    ASSERT_TRUE(RunUntil([&] { return label->isHidden(); }));
    EXPECT_TRUE(controller->LineProblemText().isEmpty());
    EXPECT_EQ(window->Balloons().size(), balloonsBefore + 1);
}

TEST_F(RingscanWindowTest, SavingStoresWhatTheControlsShow)
{
    open();
    TStation other;
    child<TOrvanEdit>("portedit")->SetAsInteger(other.Port());
    child<TOrvanEdit>("startint")->setText(QString());
    child<TOrvanEdit>("MSNEdit")->setText(QStringLiteral("41"));
    child<QCheckBox>("capicheck")->setChecked(false);
    child<QCheckBox>("tapicheck")->setChecked(true);
    // The default settings hold no prefixes, so after newbtn the saved list is just the added 089.
    click("newbtn");
    click("savesettingsbtn");

    const TRingscanSettings back = LoadRingscanSettings();
    EXPECT_EQ(back.ServerPort, other.Port());
    // An empty delay is 0, which waits one second.
    EXPECT_EQ(back.StartInt, 0);
    EXPECT_EQ(str(back.InCommingMSN), "41");
    EXPECT_FALSE(back.UseCapi);
    EXPECT_TRUE(back.UseTapi);
    EXPECT_EQ(back.Prefixes, QStringList({"089"}));
    // The sender follows the new port at once.
    click("testbtn");
    // The test call reaches the other station, so the saved port is used without a restart.
    EXPECT_FALSE(other.Receive().isEmpty());
}

TEST_F(RingscanWindowTest, APortThatIsNoPortIsNotSaved)
{
    open();
    // 70000 is above 65535: saving shows a message box named "warning" and stores nothing, so the
    // old port remains.
    child<TOrvanEdit>("portedit")->setText(QStringLiteral("70000"));
    click("savesettingsbtn");
    auto *box = window->findChild<QMessageBox *>(QStringLiteral("warning"));
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(str(box->text()), "Der Server-Port muss eine Zahl von 1 bis 65535 sein.");
    EXPECT_EQ(LoadRingscanSettings().ServerPort, station.Port());
    box->close();
}

TEST_F(RingscanWindowTest, PrefixesAreAddedMovedAndRemoved)
{
    TRingscanSettings s = loopbackSettings(station.Port());
    s.Prefixes = {QStringLiteral("0"), QStringLiteral("00")};
    open(s);
    auto *vwlist = child<TOrvanListView>("vwlist");
    auto *del = child<QPushButton>("delbtn");
    const auto captions = [&] {
        QStringList out;
        for (int i = 0; i < vwlist->topLevelItemCount(); ++i)
            out << vwlist->topLevelItem(i)->text(0);
        return out;
    };
    EXPECT_FALSE(del->isEnabled());

    click("newbtn");
    EXPECT_EQ(captions(), QStringList({"0", "00", "089"}));
    EXPECT_TRUE(del->isEnabled()) << "the new entry is selected";

    // Up twice: the second try at the top does nothing.
    click("OrvanSpeedButton2");
    click("OrvanSpeedButton2");
    click("OrvanSpeedButton2");
    EXPECT_EQ(captions(), QStringList({"089", "0", "00"}));
    EXPECT_EQ(str(vwlist->Selected()->text(0)), "089");
    click("OrvanSpeedButton3");
    EXPECT_EQ(captions(), QStringList({"0", "089", "00"}));

    // delbtn is enabled only while an entry is selected, and it follows selection changes made
    // outside the buttons.
    vwlist->clearSelection();
    EXPECT_FALSE(del->isEnabled());
    vwlist->topLevelItem(0)->setSelected(true);
    EXPECT_TRUE(del->isEnabled());
    click("delbtn");
    EXPECT_EQ(captions(), QStringList({"089", "00"}));

    // Nothing is stored before "speichern".
    EXPECT_EQ(LoadRingscanSettings().Prefixes, QStringList({"0", "00"}));
    click("savesettingsbtn");
    EXPECT_EQ(LoadRingscanSettings().Prefixes, QStringList({"089", "00"}));
}

TEST_F(RingscanWindowTest, TestButtonSendsAndListsTheTestCall)
{
    open();
    click("testbtn");
    // The test call goes from 070049381726 to 41 and arrives as one message, which is compared
    // whole.
    EXPECT_EQ(
        station.Receive(),
        QByteArray("ringscanmess0000004A00000002410000000C0700493817260000000C0700493817260001"));
    // The test call is listed as well; the port column shows the station's port followed by "L".
    ASSERT_EQ(window->SortedCalls()->rowCount(), 1);
    const auto cell = [&](int column) {
        return str(window->SortedCalls()->index(0, column).data().toString());
    };
    EXPECT_EQ(cell(TCallListModel::ColAnrufer), "070049381726");
    EXPECT_EQ(cell(TCallListModel::ColNst), "41");
    EXPECT_EQ(cell(TCallListModel::ColG), "Ja");
    EXPECT_EQ(cell(TCallListModel::ColPort), std::to_string(station.Port()) + "L");
}

// The German texts of every page fit the window's 410 x 223 pixels.
TEST_F(RingscanWindowTest, TheTextsFitTheDefaultSize)
{
    open();
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    // The minimum size hint must not exceed the default size, or some page would need more room
    // than the window gives it.
    EXPECT_EQ(window->size(), QSize(410, 223));
    EXPECT_LE(window->minimumSizeHint().width(), 410);
    EXPECT_LE(window->minimumSizeHint().height(), 223);
}

TEST_F(RingscanWindowTest, TheNewestCallIsOnTopAndInSight)
{
    open();
    window->resize(410, 223);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    // Nine calls end with 0899; with the newest first, row 0 must hold it and its rectangle must
    // lie inside the viewport, so the list keeps its top in view.
    for (int i = 1; i <= 9; ++i)
        controller->ProcessCall(QStringLiteral("089%1").arg(i), QStringLiteral("41"), 1, {}, 0);
    TOrvanVirtualStringTree *list = window->CallList();
    const QModelIndex newest =
        list->model()->index(0, TCallListModel::ColAnrufer);
    EXPECT_EQ(newest.data().toString(), QStringLiteral("0899"));
    EXPECT_TRUE(list->viewport()->rect().contains(list->visualRect(newest)));
}

TEST_F(RingscanWindowTest, CallsSortByTheirTimeNewestFirst)
{
    open();
    // The calls are added in the order 0891, 0892, 0893; the descending time sort puts the last
    // one first.
    for (const char *calling : {"0891", "0892", "0893"})
        controller->ProcessCall(QString::fromLatin1(calling), QStringLiteral("41"), 1, {}, 0);
    const auto callers = [&] {
        QStringList out;
        for (int row = 0; row < window->SortedCalls()->rowCount(); ++row)
            out << window->SortedCalls()->index(row, TCallListModel::ColAnrufer).data().toString();
        return out;
    };
    // Sorted by "Zeit", descending, from the start.
    EXPECT_EQ(callers(), QStringList({"0893", "0892", "0891"}));
    // Sorting the view re-sorts the proxy that SortedCalls returns, so the callers come back in
    // ascending order.
    window->CallList()->sortByColumn(TCallListModel::ColAnrufer, Qt::AscendingOrder);
    EXPECT_EQ(callers(), QStringList({"0891", "0892", "0893"}));
}

TEST_F(RingscanWindowTest, ATwoLineCallerMakesItsRowHigher)
{
    open();
    window->resize(410, 223);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    controller->ProcessCall(QStringLiteral("0891234"), QStringLiteral("41"), 1, {}, 0);
    // The loop tells the rows apart by the line break in the caller column: "+49 89 1234" is shown
    // on two lines, 0891234 on one.
    controller->ProcessCall(QStringLiteral("+49 89 1234"), QStringLiteral("41"), 1, {}, 0);
    TOrvanVirtualStringTree *list = window->CallList();
    const QAbstractItemModel *model = list->model();
    int plain = -1, twoLines = -1;
    for (int row = 0; row < model->rowCount(); ++row) {
        const int height = list->visualRect(model->index(row, 1)).height();
        (model->index(row, 1).data().toString().contains(u'\n') ? twoLines : plain) = height;
    }
    ASSERT_GT(plain, 0);
    // The two-line row must be more than half again as high as the plain one: with a plain row of
    // 20 pixels it must exceed 30.
    EXPECT_GT(twoLines, plain * 3 / 2);
}

TEST_F(RingscanWindowTest, TrayMenuAndClosingHideAndShowTheWindow)
{
    open();
    QMenu *menu = window->TrayMenu();
    const auto firstItem = [&] {
        // The menu is never opened, so aboutToShow is emitted by hand to make the window relabel
        // the first action before it is read.
        Q_EMIT menu->aboutToShow();
        return str(menu->actions().first()->text());
    };
    EXPECT_EQ(firstItem(), "&anzeigen");
    EXPECT_EQ(menu->defaultAction(), menu->actions().first());
    EXPECT_EQ(str(menu->actions().last()->text()), "&Beenden");

    // Triggering the first action shows the window, so its next label is "&verstecken".
    menu->actions().first()->trigger();
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(firstItem(), "&verstecken");

    // Closing the visible window only hides it.
    EXPECT_FALSE(window->close());
    EXPECT_TRUE(window->isHidden());
    EXPECT_EQ(firstItem(), "&anzeigen");

    window->ToggleVisible();
    EXPECT_TRUE(window->isVisible());
    window->ToggleVisible();
    EXPECT_TRUE(window->isHidden());
}

// systemctl stop while the window is shown beside its tray icon: the first
// SIGTERM ends the program, it does not only hide the window.
TEST_F(RingscanWindowTest, AStopSignalEndsTheProgramWithTheWindowShown)
{
    open();
    window->SetTrayAvailable(true);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    // EndTrayProgram runs inside the event loop; the 10 s timer exits with 1, so a signal that
    // does not end the program fails the test instead of hanging it.
    QTimer::singleShot(0, [] { EndTrayProgram(SIGTERM); });
    QTimer::singleShot(10000, [] { QCoreApplication::exit(1); });
    EXPECT_EQ(QCoreApplication::exec(), 0);
}

TEST_F(RingscanWindowTest, WithoutATrayClosingEndsTheProgram)
{
    open();
    window->SetTrayAvailable(false);
    window->show();
    // Without a tray the close event is accepted, so close() returns true.
    EXPECT_TRUE(window->close());
}

} // namespace
