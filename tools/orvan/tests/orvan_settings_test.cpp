// `orvan settings` run as an administrator runs it, on a settings folder of
// the test's own (ORVAN_SETTINGS_DIR), never the machine's.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "run_tool.h"

#include <gtest/gtest.h>

namespace {

// Fixture that gives each test an empty settings folder of its own. SetUp points
// ORVAN_SETTINGS_DIR at a fresh temporary directory. TearDown clears the variable before the
// directory is removed along with the fixture.
class OrvanSettings : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        // The variable is set on this test process. runTool's QProcess sets no environment of its
        // own, so every tool started during the test inherits it.
        qputenv("ORVAN_SETTINGS_DIR", QFile::encodeName(m_dir.path()));
    }
    void TearDown() override { qunsetenv("ORVAN_SETTINGS_DIR"); }

    // The user scope is one file under user/ and the machine scope one file under system/. Tests
    // write these files by hand to check what the tool reads, and read them back to check what it
    // writes.
    QString userFile() const { return m_dir.filePath(QStringLiteral("user/Orvan Software.conf")); }
    QString machineFile() const
    {
        return m_dir.filePath(QStringLiteral("system/Orvan Software.conf"));
    }
    static void writeFile(const QString &path, const QByteArray &content)
    {
        // A fresh settings folder has no user/ or system/ yet, so the parent path is created
        // first. An ASSERT failing here returns only from this helper, and the test carries on.
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
    }
    static QByteArray readFile(const QString &path)
    {
        QFile f(path);
        // A missing or unreadable file reads as empty, so the comparison that follows fails
        // instead of the helper stopping the test.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    QTemporaryDir m_dir;
};

TEST_F(OrvanSettings, SetGetListDeleteInBothScopes)
{
    const QString ringscan = QStringLiteral("Ringscan for Rapidix");
    Result r = runTool({"settings", "set", ringscan, "ServerPortV2", "6716"});
    ASSERT_EQ(r.exitCode, 0) << r.err.constData();
    // Prefixes are value names without values, kept in the order written.
    for (const char *prefix : {"0049", "030"})
        ASSERT_EQ(runTool({"settings", "set", ringscan + "/VWCutter", prefix, ""}).exitCode, 0);
    ASSERT_EQ(runTool({"settings", "set", "--machine", "Session Defaults", "LockRetryCount", "20"})
                  .exitCode,
              0);

    // Lookup ignores case: lower-case section and value names still find ServerPortV2 as it was
    // written.
    r = runTool({"settings", "get", "ringscan for rapidix", "serverportv2"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "6716\n");
    r = runTool({"settings", "list", ringscan});
    EXPECT_EQ(r.exitCode, 0);
    // Subsections are listed by their relative path joined with a backslash. Values keep the order
    // they were written in, so 0049 comes before 030 rather than after it.
    EXPECT_EQ(r.out, "ServerPortV2=6716\nVWCutter\\0049=\nVWCutter\\030=\n");
    r = runTool({"settings", "list"});
    EXPECT_TRUE(r.out.contains("Ringscan for Rapidix\\VWCutter\\030=\n")) << r.out.constData();
    EXPECT_FALSE(r.out.contains("LockRetryCount")) << "the machine's settings are apart";
    r = runTool({"settings", "list", "--machine"});
    EXPECT_EQ(r.out, "Session Defaults\\LockRetryCount=20\n");
    EXPECT_TRUE(readFile(machineFile()).contains("LockRetryCount=20"));
    // A value set in the machine scope is not found through the user scope, and get ends with exit
    // code 1.
    EXPECT_EQ(runTool({"settings", "get", ringscan, "LockRetryCount"}).exitCode, 1);

    // Slash and backslash both separate the parts of a section path, here and in the list call
    // below.
    r = runTool({"settings", "delete", ringscan + "\\VWCutter", "0049"});
    EXPECT_EQ(r.exitCode, 0) << r.err.constData();
    EXPECT_EQ(runTool({"settings", "list", ringscan + "/VWCutter"}).out, "030=\n");
    // Delete without a value name removes the whole section with its subsections. Listing it
    // afterwards fails with exit code 1 and names the section.
    r = runTool({"settings", "delete", ringscan});
    EXPECT_EQ(r.exitCode, 0) << r.err.constData();
    r = runTool({"settings", "list", ringscan});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains("Ringscan for Rapidix")) << r.err.constData();
}

// The values read as they were written, by the tool and by hand, and a set
// changes only its own line of a hand-kept file.
TEST_F(OrvanSettings, ValuesAreTakenAndShownAsWritten)
{
    // The hand-written file has a comment line, backslashes and a comma in its values. The last
    // check shows that set leaves these first lines exactly as they were.
    writeFile(userFile(), "# Theke\n[Kasse]\nPfad=C:\\Kasse\\Daten\nBon=Bon,Küche\n");
    Result r = runTool({"settings", "get", "Kasse", "Pfad"});
    EXPECT_EQ(r.out, "C:\\Kasse\\Daten\n");
    ASSERT_EQ(runTool({"settings", "set", "Kasse", "Drucker", "ab;cd \"x\""}).exitCode, 0);
    // A value of "-" is read from standard input. list shows the line break as \n, so each value
    // stays on one output line.
    ASSERT_EQ(runTool({"settings", "set", "Kasse", "Fuß", "-"}, "zwei\nZeilen\n").exitCode, 0);
    EXPECT_EQ(runTool({"settings", "get", "Kasse", "Drucker"}).out, "ab;cd \"x\"\n");
    EXPECT_EQ(runTool({"settings", "get", "Kasse", "Fuß"}).out, "zwei\nZeilen\n");
    r = runTool({"settings", "list", "Kasse"});
    EXPECT_EQ(QString::fromUtf8(r.out),
              QStringLiteral("Pfad=C:\\Kasse\\Daten\nBon=Bon,Küche\nDrucker=ab;cd \"x\"\n"
                             "Fuß=zwei\\nZeilen\n"));
    EXPECT_TRUE(readFile(userFile()).startsWith("# Theke\n[Kasse]\nPfad=C:\\Kasse\\Daten\n"))
        << readFile(userFile()).constData();
}

// Passwords are never shown, and never taken from the command line.
TEST_F(OrvanSettings, SecretsAreMasked)
{
    // The password in this connection description must never show. It is stored encoded by the
    // tool's sixbit command, so masking has to work on the decoded value.
    const QByteArray connection =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Database dbid=\"0\" name=\"Zentrale\" "
        "remote=\"true\" server=\"kasse\" port=\"5432\" username=\"bonomat\" "
        "password=\"Geheim1\" dbname=\"shop\"/>";
    const Result encoded = runTool({"sixbit", "encode"}, connection);
    ASSERT_EQ(encoded.exitCode, 0);
    writeFile(userFile(), "[Orvan Bonomat\\WinSettings\\BonomatDialog]\nDatabase=" +
                              encoded.out.trimmed() + "\nLeft=10\n[Kasse]\nDbPassword=Geheim2\n");

    // Whole list, section list and get all mask both the password inside the encoded connection
    // and the plain DbPassword value, even when asked for in lower case.
    for (const QStringList &args :
         {QStringList{"settings", "list"}, QStringList{"settings", "list", "Orvan Bonomat"},
          QStringList{"settings", "get", "Orvan Bonomat/WinSettings/BonomatDialog", "Database"},
          QStringList{"settings", "get", "Kasse", "dbpassword"}}) {
        const Result r = runTool(args);
        EXPECT_EQ(r.exitCode, 0) << qPrintable(args.join(u' '));
        EXPECT_FALSE(r.out.contains("Geheim")) << r.out.constData();
        EXPECT_TRUE(r.out.contains("********")) << r.out.constData();
    }
    // The connection shows readable, all but the password.
    const Result shown =
        runTool({"settings", "get", "Orvan Bonomat/WinSettings/BonomatDialog", "Database"});
    EXPECT_TRUE(shown.out.contains("server=\"kasse\"")) << shown.out.constData();
    EXPECT_TRUE(shown.out.contains("password=\"********\"")) << shown.out.constData();

    // A secret given on the command line is refused with exit code 2 and a pointer to standard
    // input, and the file keeps its old value.
    Result r = runTool({"settings", "set", "Kasse", "DbPassword", "Neu3"});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_TRUE(r.err.contains("Standardeingabe")) << r.err.constData();
    EXPECT_TRUE(readFile(userFile()).contains("DbPassword=Geheim2"));
    r = runTool({"settings", "set", "Kasse", "DbPassword", "-"}, "Neu3\n");
    EXPECT_EQ(r.exitCode, 0) << r.err.constData();
    EXPECT_TRUE(readFile(userFile()).contains("DbPassword=Neu3"));
    // Writing the Database value from the command line is refused the same way.
    EXPECT_EQ(
        runTool({"settings", "set", "Orvan Bonomat/WinSettings/BonomatDialog", "Database", "x"})
            .exitCode,
        2);
}

TEST_F(OrvanSettings, ErrorsAndExitCodes)
{
    // Each case is a command line, its expected exit code and a text that its error output must
    // contain.
    struct Case
    {
        QStringList args;
        int exitCode;
        const char *message;
    };
    writeFile(userFile(), "[Kasse]\nA=1\n");
    // The machine's folder is a plain file here: nothing can be written there.
    writeFile(m_dir.filePath(QStringLiteral("system")), "kein Ordner");
    // Usage errors (no action, unknown action or option, wrong number of arguments) end with 2.
    // Missing sections or values and failed writes end with 1.
    const Case cases[] = {
        {{"settings"}, 2, "list, get, set oder delete"},
        {{"settings", "show", "Kasse"}, 2, "unbekannte Aktion 'show'"},
        {{"settings", "get", "Kasse"}, 2, "Aufruf: orvan settings get"},
        {{"settings", "set", "Kasse", "A"}, 2, "Aufruf: orvan settings set"},
        {{"settings", "list", "--global"}, 2, "unbekannte Option '--global'"},
        {{"settings", "delete"}, 2, "Aufruf: orvan settings delete"},
        {{"settings", "get", "Fehlt", "A"}, 1, "Schlüssel 'Fehlt' gibt es nicht"},
        {{"settings", "get", "Kasse", "B"}, 1, "Wert 'B' gibt es nicht unter 'Kasse'"},
        {{"settings", "delete", "Kasse", "B"}, 1, "Wert 'B' gibt es nicht"},
        {{"settings", "set", "--machine", "Kasse", "A", "2"}, 1, "kann nicht geschrieben werden"},
    };
    for (const Case &c : cases) {
        const Result r = runTool(c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << qPrintable(c.args.join(u' '));
        // The error output is decoded from the local 8-bit encoding before comparing, since
        // messages carry letters such as ü.
        EXPECT_TRUE(QString::fromLocal8Bit(r.err).contains(QString::fromUtf8(c.message)))
            << qPrintable(c.args.join(u' ')) << ": " << r.err.constData();
        EXPECT_TRUE(r.out.isEmpty()) << qPrintable(c.args.join(u' '));
    }
    // None of the failing cases changed the user file.
    EXPECT_EQ(readFile(userFile()), "[Kasse]\nA=1\n");

    const Result help = runTool({"settings", "--help"});
    EXPECT_EQ(help.exitCode, 0);
    // Help goes to standard output with exit code 0 and begins with the usage line of list.
    EXPECT_TRUE(help.out.startsWith("Aufruf: orvan settings list")) << help.out.constData();
    EXPECT_TRUE(runTool({"--help"}).out.contains("settings"));
}

} // namespace
