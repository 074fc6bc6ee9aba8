#include "capi_test_support.h"
#include "cp_dll.h"
#include "cp_moni.h"

#include <QFile>

#include <gtest/gtest.h>

using namespace orvan;

namespace {

// Each loader state is reached in a process of its own (CTest runs every
// case alone); the loader state lives for the whole process.

TEST(CapiLoader, MissingLibraryIsStateTwo)
{
    SetCapiLibraryName(QStringLiteral("libcapi20-gibt-es-nicht.so.3"));
    UnloadCapi();
    TCapiMonitor monitor;
    int stateChanges = 0;
    monitor.OnStateChange = [&](bool, bool) { ++stateChanges; };
    EXPECT_FALSE(monitor.Listen(1, 10));
    EXPECT_EQ(monitor.Error(), 0x9002u);
    EXPECT_EQ(monitor.ErrorString(),
              QStringLiteral("File \"libcapi20-gibt-es-nicht.so.3\" not found."));
    EXPECT_EQ(monitor.Layer(), nullptr);
    EXPECT_EQ(stateChanges, 0);
    EXPECT_EQ(CapiState(), CapiStateNotFound);
    // No new attempt until the library is unloaded.
    SetCapiLibraryName(QString::fromLatin1(CapiLibraryFile));
    EXPECT_FALSE(monitor.Listen(1, 10));
    EXPECT_EQ(CapiState(), CapiStateNotFound);
    UnloadCapi();
    EXPECT_EQ(CapiState(), CapiStateNotLoaded);
}

TEST(CapiLoader, NoCapiConfigurationIsStateThree)
{
    if (QFile::exists(QStringLiteral("/etc/capi20.conf")))
        GTEST_SKIP() << "/etc/capi20.conf richtet CAPI für jeden Benutzer ein";
    QTemporaryDir emptyHome;
    ASSERT_TRUE(emptyHome.isValid());
    qputenv("HOME", QFile::encodeName(emptyHome.path()));
    UnloadCapi();
    TCapiMonitor monitor;
    EXPECT_FALSE(monitor.Listen(1, 10));
    EXPECT_EQ(monitor.Error(), 0x9003u);
    EXPECT_EQ(monitor.ErrorString(), QStringLiteral("CAPI 2.0 (32 Bit) not installed."));
    EXPECT_EQ(CapiState(), CapiStateNotInstalled);
}

} // namespace
