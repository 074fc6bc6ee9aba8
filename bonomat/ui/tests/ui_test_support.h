#pragma once

// What the window tests share: private settings and waiting for an event.

#include "../../tests/bonomat_test_support.h"
#include "orvan_registry.h"
#include "orvan_wndprop.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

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

using orvan::testing::waitUntil;

} // namespace orvan::uitest
