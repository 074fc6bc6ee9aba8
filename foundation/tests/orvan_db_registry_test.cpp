// The settings table on both engines: the same settings must be storable on
// SQLite and on PostgreSQL, and refused alike where they cannot be.

#include "db_test_support.h"
#include "orvan_db_registry.h"

#include <gtest/gtest.h>

using namespace orvan;
using namespace orvan::testing;

namespace {

class SettingsTableTest : public EngineTest
{
protected:
    std::unique_ptr<TOrvanDbRegistry> store() const
    {
        auto s = std::make_unique<TOrvanDbRegistry>(m_session->SessionName(), db()->DatabaseName());
        s->SetIniFileName(QStringLiteral("settings.ini"));
        return s;
    }
};

TEST_P(SettingsTableTest, SameLimitsOnBothEngines)
{
    auto s = store();
    // Characters count, not bytes: 50 umlauts are 100 bytes of UTF-8.
    const QString fifty = QString(50, QChar(u'Ö'));
    const QString sixty = QString(60, QChar(u'n'));
    s->WriteSectionString(QStringLiteral("Main"), fifty, QStringLiteral("it's; 50"));
    EXPECT_EQ(s->ReadSectionString(QStringLiteral("MAIN"), fifty, false, {}),
              QStringLiteral("it's; 50"));

    EXPECT_THROW(s->WriteSectionString(QStringLiteral("Main"), sixty, QStringLiteral("x")),
                 ERegistryException);
    EXPECT_THROW(s->WriteSectionInteger(sixty, QStringLiteral("n"), 1), ERegistryException);
    EXPECT_EQ(column(db(), QStringLiteral("SELECT COUNT(*) FROM settings")),
              QStringList{QStringLiteral("1")});
    // Names are kept without padding on both.
    EXPECT_EQ(column(db(), QStringLiteral("SELECT section FROM settings")),
              QStringList{QStringLiteral("Main")});
}

INSTANTIATE_TEST_SUITE_P(Engines, SettingsTableTest,
                         ::testing::Values(TSqlEngine::SQLite, TSqlEngine::PostgreSQL), engineName);

} // namespace
