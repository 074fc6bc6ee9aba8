#include "fake_line_peers.h"
#include "orvan_controls.h"
#include "ringscan_ui_test_support.h"

#include <QDir>
#include <QLabel>
#include <QtTest/QTest>

#include <gtest/gtest.h>

using namespace orvan;
using namespace orvan::test;

namespace {

// Not a check: the pictures of the four pages (and of the line page with a
// router that does not answer) for the documentation. Runs
// only when ORVAN_UI_SCREENSHOTS names a folder, on a real display:
//   QT_QPA_PLATFORM=xcb ORVAN_UI_SCREENSHOTS=docs/images xvfb-run -a
//       ringscan_ui_tests --gtest_filter='RingscanScreenshots.*'
// (in a sanitizer build with ASAN_OPTIONS=detect_leaks=0).
class RingscanScreenshots : public RingscanWindowTest
{
protected:
    void SetUp() override
    {
        m_folder = qEnvironmentVariable("ORVAN_UI_SCREENSHOTS");
        if (m_folder.isEmpty())
            GTEST_SKIP() << "ORVAN_UI_SCREENSHOTS not set";
        RingscanWindowTest::SetUp();
        ASSERT_TRUE(QDir().mkpath(m_folder));
    }
    void save(const char *page, const char *file)
    {
        window->Pager()->setCurrentWidget(child<QWidget>(page));
        QTest::qWait(200); // let the style finish its first paint
        const QString path = QDir(m_folder).filePath(QString::fromLatin1(file));
        ASSERT_TRUE(window->grab().save(path, "PNG")) << qPrintable(path);
    }
    QString m_folder;
};

TEST_F(RingscanScreenshots, FourPages)
{
    TRingscanSettings s = loopbackSettings(station.Port());
    s.ServerPort = 6716;
    s.LocalBroadcast = false;
    s.BroadcastAddress = QStringLiteral("127.255.255.255");
    s.StartInt = 10;
    s.InCommingMSN = QStringLiteral("41");
    s.UseTapi = true;
    s.Prefixes = {QStringLiteral("0049"), QStringLiteral("030")};
    open(s);
    window->StartMonitoring();
    // A shop with a router and a modem, as the line monitor lists them.
    window->Pager()->setTabVisible(window->Pager()->indexOf(child<QWidget>("tapitab")), true);
    auto *combo = child<TOrvanCombobox>("tapicombo");
    combo->AddItemValue(QStringLiteral("Router-Anrufmonitor 192.168.178.1:1012"),
                        QStringLiteral("0"));
    combo->AddItemValue(QStringLiteral("Caller-ID-Modem ttyUSB0 (USB Modem)"), QStringLiteral("1"));
    child<QLabel>("tapierrlabel")->clear();
    child<QLabel>("tapierrlabel")->hide();
    window->setWindowTitle(QStringLiteral("Rufnummernübermittlung aktiv"));

    const QDate today = QDate::currentDate();
    const auto call = [&](int h, int m, const char *calling, const char *lookup, bool sent,
                          int source, const char *called = "41") {
        TCallerItem item;
        item.Time = QDateTime(today, QTime(h, m));
        item.Calling = QString::fromLatin1(calling);
        item.Called = QString::fromLatin1(called);
        item.Lookup = QString::fromLatin1(lookup);
        item.Sent = sent;
        item.Source = source;
        item.Port = 6716;
        window->Calls()->Append(item);
    };
    call(18, 42, "0891234567", "891234567", true, CallSourceCapi);
    call(18, 57, "+49 30 1234567", "301234567", true, CallSourceTapi, "");
    call(19, 3, "", "", false, CallSourceTapi, "");
    call(19, 10, "0891112233", "891112233", false, CallSourceCapi, "42");
    call(19, 12, "070049381726", "70049381726", true, CallSourceTest);

    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    save("callpage", "ringscan-anrufe.png");
    save("capitab", "ringscan-capi.png");
    save("tapitab", "ringscan-leitung.png");
    save("AdvOfficePage1", "ringscan-einstellungen.png");
}

TEST_F(RingscanScreenshots, LinePageWithARouterThatDoesNotAnswer)
{
    // Nothing listens on port 1 of loopback: the real monitor reports the
    // router as not reachable.
    TRingscanSettings s = loopbackSettings(station.Port());
    s.UseCapi = false;
    s.UseTapi = true;
    s.CallMonitorRouters = QStringLiteral("127.0.0.1:1");
    open(s);
    window->StartMonitoring();
    auto *label = child<QLabel>("tapierrlabel");
    ASSERT_TRUE(RunUntil([&] { return !label->isHidden(); }));
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    save("tapitab", "ringscan-leitung-fehler.png");
}

} // namespace
