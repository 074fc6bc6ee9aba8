/*
 * Checks the text form of a database location in both directions. ParseDatabaseLocation must
 * accept a local directory, with or without the "local:" prefix, and a "server:" form of host,
 * optional port and database name. For each remote form, the text from Location() must parse again
 * and write back the same. Incomplete or malformed texts must be refused, and the refusal must
 * come with a reason.
 */
#include "db_settings.h"

#include <gtest/gtest.h>

using namespace orvan;

TEST(DatabaseLocation, ParsesBothFormsAndWritesThemBack)
{
    struct Row
    {
        const char *text;
        bool remote;
        const char *dirOrHost;
        int port;
        const char *database;
    } rows[] = {
        {"local:/srv/kasse", false, "/srv/kasse", 0, ""},
        {"/srv/kasse", false, "/srv/kasse", 0, ""}, // no prefix: a directory
        {"server:kasse.local:5433/gastro", true, "kasse.local", 5433, "gastro"},
        {"server:10.0.0.5/gastro", true, "10.0.0.5", 5432, "gastro"}, // default port
        {"server:[::1]:6000/gastro", true, "::1", 6000, "gastro"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.text);
        const auto s = ParseDatabaseLocation(QString::fromLatin1(r.text));
        ASSERT_TRUE(s.has_value());
        EXPECT_EQ(s->Remote, r.remote);
        if (r.remote) {
            EXPECT_EQ(s->Server, QLatin1String(r.dirOrHost));
            EXPECT_EQ(s->Port, r.port);
            EXPECT_EQ(s->DatabaseName, QLatin1String(r.database));
            // Round trip: the text from Location() is parsed once more, and its own Location()
            // must equal the first, so writing back is stable.
            EXPECT_EQ(ParseDatabaseLocation(s->Location())->Location(), s->Location());
        } else {
            EXPECT_EQ(s->DataFolder, QLatin1String(r.dirOrHost));
        }
    }
}

TEST(DatabaseLocation, RejectsIncompleteForms)
{
    // Each text lacks a part or has a bad one: nothing after the prefix, no port or database, a
    // port above 65535, a port that is no number, or no host.
    for (const char *text : {"", "local:", "server:", "server:host", "server:host:70000/db",
                             "server:host:port/db", "server:/db"}) {
        QString why;
        EXPECT_FALSE(ParseDatabaseLocation(QString::fromLatin1(text), &why).has_value()) << text;
        // A refusal must also fill the reason that is passed by pointer.
        EXPECT_FALSE(why.isEmpty()) << text;
    }
}
