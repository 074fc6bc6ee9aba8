/*
 * Fixture shared by the window tests. SetUp prepares the settings through the base fixture and
 * starts with a fresh fake CAPI server. open stores the given settings, starts a controller and
 * builds a window over it, so a test must call open before it uses window or controller. child
 * finds widgets by object name and records a failure when none matches; click and pageShown are
 * built on it.
 */
#pragma once

// What the window tests share: private settings, the fake CAPI server and
// a station on loopback, and a window over a started controller.

#include "capi_test_support.h"
#include "ringscan_controller.h"
#include "ringscan_test_support.h"
#include "ringscan_window.h"

#include <QAbstractButton>
#include <QTabWidget>

#include <memory>

namespace orvan::test {

class RingscanWindowTest : public TRingscanSettingsTest
{
protected:
    void SetUp() override
    {
        TRingscanSettingsTest::SetUp();
        FreshCapiServer();
    }
    static TFakeCapiServer &server() { return TCapiTestSite::Instance().Server(); }

    void open(const TRingscanSettings &s)
    {
        store(s);
        controller = std::make_unique<TRingscanController>();
        // A failed ASSERT here returns only from open, not from the test, so window stays null and
        // the caller goes on.
        ASSERT_TRUE(controller->Start());
        window = std::make_unique<TRingscanWindow>(*controller);
    }
    void open() { open(loopbackSettings(station.Port())); }

    template <typename T> T *child(const char *name) const
    {
        T *found = window->findChild<T *>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    void click(const char *name) { child<QAbstractButton>(name)->click(); }
    bool pageShown(const char *name) const
    {
        QTabWidget *pager = window->Pager();
        return pager->isTabVisible(pager->indexOf(child<QWidget>(name)));
    }

    TStation station;
    std::unique_ptr<TRingscanController> controller;
    std::unique_ptr<TRingscanWindow> window;
};

} // namespace orvan::test
