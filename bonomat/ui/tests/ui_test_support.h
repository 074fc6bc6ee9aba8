#pragma once

// What the window tests share: private settings and waiting for an event.

#include "orvan_registry.h"
#include "orvan_wndprop.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <functional>

namespace orvan::uitest {

// Settings of the test's own, and no keyring: the password file stands in.
class SettingsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_settings.isValid());
        qputenv("ORVAN_SETTINGS_DIR", m_settings.path().toUtf8());
        qputenv("ORVAN_NO_KEYRING", "1");
    }
    void TearDown() override { qunsetenv("ORVAN_SETTINGS_DIR"); }

    // A value that bonomat's windows stored, read as any program would.
    static int storedInteger(const QString &section, const QString &name)
    {
        TOrvanRegistry store;
        store.SetRegRootKey(Current_User);
        store.SetRegSubKey(TOrvanWndProp::RegSubKey(QStringLiteral("Orvan Bonomat")));
        store.SetRegReadOnly(true);
        return store.ReadSectionInteger(section, name, -1);
    }

    QTemporaryDir m_settings;
};

// Runs the event loop until the condition holds; false when it did not come
// within a limit far above what it takes. The tests wait for events, they do
// not time them.
inline bool waitUntil(const std::function<bool()> &condition, int limitMs = 60000)
{
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > limitMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(5);
    }
    return true;
}

} // namespace orvan::uitest
