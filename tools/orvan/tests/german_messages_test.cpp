// Every program of the suite, started the wrong way on a German machine: what
// it says must be German through and through, the words of the C library, the
// XML parser and the database drivers included.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

struct Call
{
    // The path of the program to start.
    const char *program;
    QStringList args;
};

struct Said
{
    // -1 stands for a process that did not exit normally, such as one killed after the time limit.
    int exitCode = -1;
    QString text;
};

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    // True only when the file opens and every byte is written.
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// English words that no German sentence of ours uses. Quoted names, paths
// and option names are left out first: they are the user's, not ours.
QStringList englishWords(QString text)
{
    // Text quoted on one line in double quotes, single quotes or »…« is removed first, so an
    // English word in a quoted name is not counted.
    text.remove(QRegularExpression(QStringLiteral(R"("[^"\n]*"|'[^'\n]*'|»[^«\n]*«)")));
    // Any run of non-space characters that contains a slash is taken as a path and removed.
    text.remove(QRegularExpression(QStringLiteral(R"(\S*/\S*)")));
    // Option names such as --bogus or -x are removed before the English words are searched.
    text.remove(QRegularExpression(QStringLiteral(R"(--?[\w-]+)")));
    // Whole words only, in any case: "File" matches, but "Filename" does not.
    static const QRegularExpression english(
        QStringLiteral(R"(\b(the|is|are|not|no|such|does|exist|exists|cannot|could|unable|)"
                       R"(failed|invalid|unexpected|mismatch|missing|denied|permission|found|)"
                       R"(file|directory|error|unknown|expected|with|without|of|to|from)\b)"),
        QRegularExpression::CaseInsensitiveOption);
    QStringList found;
    // Each match is added, so a word that occurs twice appears twice in the failure message.
    for (const QRegularExpressionMatch &m : english.globalMatch(text))
        found << m.captured(1);
    return found;
}

class GermanMessages : public ::testing::Test
{
protected:
    QTemporaryDir dir;

    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("home")));
        ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("settings")));
        ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("runtime")));
        ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("kickoff")));
        // Qt expects a runtime directory that only its owner can use and prints a warning
        // otherwise, which would land in the checked output.
        QFile::setPermissions(dir.filePath(QStringLiteral("runtime")),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                  QFileDevice::ExeOwner);
    }

    Said run(const Call &c)
    {
        const QString program = QString::fromUtf8(c.program);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("LC_ALL"), QStringLiteral("de_DE.UTF-8"));
        env.insert(QStringLiteral("LANG"), QStringLiteral("de_DE.UTF-8"));
        // GNU gettext prefers LANGUAGE over LC_ALL and LANG for message catalogues, so a leftover
        // value could bring English texts back.
        env.remove(QStringLiteral("LANGUAGE"));
        // Home, configuration, runtime, settings and kickoff paths all point into the temporary
        // directory, so no program reads the user's own files.
        env.insert(QStringLiteral("HOME"), dir.filePath(QStringLiteral("home")));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("home")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.filePath(QStringLiteral("runtime")));
        env.insert(QStringLiteral("ORVAN_SETTINGS_DIR"), dir.filePath(QStringLiteral("settings")));
        env.insert(QStringLiteral("ORVAN_KICKOFF_DIR"), dir.filePath(QStringLiteral("kickoff")));
        // The offscreen platform and the removed display variables let GUI programs start without
        // a display server.
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        QProcess p;
        p.setProcessEnvironment(env);
        p.setWorkingDirectory(dir.path());
        p.start(program, c.args);
        // Closing standard input makes a program that waits for input see end of file at once.
        p.closeWriteChannel();
        // Waits up to two minutes; a killed process then does not count as a normal exit, so its
        // code becomes -1.
        if (!p.waitForFinished(120000)) {
            p.kill();
            p.waitForFinished();
        }
        return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
                QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError())};
    }
};

TEST_F(GermanMessages, ErrorsOfEveryProgramAreGerman)
{
    // The locale is part of what is tested: without it the C library speaks
    // English and the test would prove nothing.
    QProcess locales;
    // locale -a lists installed locales in the form "de_DE.utf8", hence the case-insensitive
    // search for that spelling.
    locales.start(QStringLiteral("locale"), {QStringLiteral("-a")});
    locales.waitForFinished();
    ASSERT_TRUE(QString::fromUtf8(locales.readAllStandardOutput())
                    .contains(QStringLiteral("de_DE.utf8"), Qt::CaseInsensitive))
        << "die Locale de_DE.UTF-8 fehlt (./run test erzeugt sie)";

    // This path is never created, so every call that uses it fails for a missing file or folder.
    const QString missing = dir.filePath(QStringLiteral("fehlt"));
    const QString broken = dir.filePath(QStringLiteral("kaputt.lst"));
    const QString brokenPrinter = dir.filePath(QStringLiteral("drucker.xml"));
    const QString brokenData = dir.filePath(QStringLiteral("daten.xml"));
    const QString garbage = dir.filePath(QStringLiteral("muell"));
    // Each broken XML file leaves an element unclosed, so the parser rejects it.
    ASSERT_TRUE(writeFile(broken, "<layout version=\"1\" kind=\"list\"><table></layout>"));
    ASSERT_TRUE(writeFile(brokenPrinter, "<printer><paper></printer>"));
    ASSERT_TRUE(writeFile(brokenData, "<Druckdaten Typ=\"Rechnung\"><Rechnung></Druckdaten>"));
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("muell")));
    // A folder whose orvan.sqlite holds 4096 'x' bytes, used where a database or backup is
    // expected.
    ASSERT_TRUE(writeFile(garbage + QStringLiteral("/orvan.sqlite"), QByteArray(4096, 'x')));
    const QString data = QStringLiteral(ORVAN_SOURCE_DIR "/printing/tests/data/order-delivery.xml");
    const QString layout = QStringLiteral(ORVAN_SOURCE_DIR "/layouts/rechnung-80mm.lst");
    const QString out = dir.filePath(QStringLiteral("beleg.pdf"));

    // Every call should fail: an unknown command or option, a missing file, broken XML, a file
    // that is no database, or an option lacking its value.
    const Call calls[] = {
        {ORVAN_TOOL, {"frobnicate"}},
        {ORVAN_TOOL, {"render", "--kind", "3", "--data", missing, "--out", out}},
        {ORVAN_TOOL, {"render", "--kind", "3", "--data", brokenData, "--out", out}},
        {ORVAN_TOOL, {"render", "--kind", "3", "--data", data, "--layout", broken, "--out", out}},
        {ORVAN_TOOL, {"render", "--kind", "3", "--data", data, "--layout", missing, "--out", out}},
        {ORVAN_TOOL,
         {"render", "--kind", "3", "--data", data, "--layout", layout, "--printer", brokenPrinter,
          "--out", out}},
        {ORVAN_TOOL,
         {"render", "--kind", "3", "--data", data, "--out", missing + QStringLiteral("/x.pdf")}},
        {ORVAN_TOOL, {"job", "show", missing}},
        {ORVAN_TOOL,
         {"preview", "--layout", missing, "--kind", "3", "--data", data, "--snapshot",
          dir.filePath(QStringLiteral("v.png"))}},
        {ORVAN_TOOL, {"sql", "--database", "local:" + missing, "SELECT 1"}},
        {ORVAN_TOOL, {"sql", "--database", "local:" + garbage, "SELECT 1"}},
        {ORVAN_TOOL, {"wake", "--bogus"}},
        {VAULTIX, {missing, dir.path()}},
        {VAULTIX, {garbage, dir.path()}},
        {VAULTIX, {"--list", missing}},
        {VAULTIX, {"--list", garbage + QStringLiteral("/orvan.sqlite")}},
        {VAULTIX, {"--restore", garbage + QStringLiteral("/orvan.sqlite"), missing}},
        {BONOMAT, {"--bogus"}},
        {BONOMAT, {"--database"}},
        {RINGSCAN, {"--bogus"}},
        {KICKOFF, {"--bogus"}},
    };
    // EXPECT keeps the loop running, so one run reports every program whose exit code, silence or
    // English words break the rules.
    for (const Call &c : calls) {
        const Said said = run(c);
        const QString name = QFileInfo(QString::fromUtf8(c.program)).fileName();
        // The program's file name with its arguments marks each failure message.
        const std::string call = QString(name + u' ' + c.args.join(u' ')).toStdString();
        EXPECT_NE(said.exitCode, 0) << call << "\n" << said.text.toStdString();
        EXPECT_FALSE(said.text.trimmed().isEmpty()) << call << ": kein Wort zum Fehler";
        const QStringList english = englishWords(said.text);
        EXPECT_TRUE(english.isEmpty()) << call << ": " << english.join(u", ").toStdString()
                                       << "\n" << said.text.toStdString();
    }
}

} // namespace
