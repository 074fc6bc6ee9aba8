/*
 * Runs the built orvan tool as a separate process through runTool and checks its exit code,
 * standard output and standard error for the container, sixbit, help, sql and job show commands.
 * The tests hold it to one rule: exit 0 on success, 1 when the work fails (the reason on standard
 * error, nothing on standard output), and 2 for wrong usage. Reference data comes from directories
 * under ORVAN_SOURCE_DIR. Several tests feed the tool's own output back into it to check that
 * reading and writing agree.
 */
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "run_tool.h"

#include <gtest/gtest.h>

namespace {

// A failed open is recorded as a non-fatal failure, and the test goes on with whatever readAll
// returns, so the mismatch also shows at the later comparison.
QByteArray readFile(const QString &path)
{
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << qPrintable(path);
    return f.readAll();
}

// ORVAN_SOURCE_DIR must expand to a string literal, because it is joined to the path by literal
// concatenation.
const QString lzhufDir = QStringLiteral(ORVAN_SOURCE_DIR "/foundation/codecs/tests/data/lzhuf");

} // namespace

TEST(OrvanTool, ContainerReadsEveryReferenceFileAndRoundTrips)
{
    // Each *.hzl file pairs with a .bin file of the same base name, which holds the expected
    // unpacked bytes.
    const auto names = QDir(lzhufDir).entryList({QStringLiteral("*.hzl")});
    ASSERT_FALSE(names.isEmpty());
    for (const QString &name : names) {
        // The name is copied before replace because the loop variable is const.
        const QByteArray original =
            readFile(lzhufDir + u'/' + QString(name).replace(".hzl", ".bin"));
        const Result unpacked =
            runTool({"container", "decompress"}, readFile(lzhufDir + u'/' + name));
        ASSERT_EQ(unpacked.exitCode, 0) << qPrintable(name) << unpacked.err.constData();
        EXPECT_EQ(unpacked.out, original) << qPrintable(name);

        // Packing with either method and unpacking without --method checks that decompress finds
        // the codec from the stream's first four bytes alone.
        for (const char *method : {"lzh", "lzrw1"}) {
            const Result packed = runTool({"container", "compress", "--method", method}, original);
            ASSERT_EQ(packed.exitCode, 0) << method;
            // Comparing with a QByteArray compares content, not pointers: "lzh" must start with
            // "!HZL" and "lzrw1" with "WRZL".
            EXPECT_EQ(packed.out.left(4),
                      QByteArray(method == QByteArray("lzh") ? "!HZL" : "WRZL"));
            const Result back = runTool({"container", "decompress"}, packed.out);
            ASSERT_EQ(back.exitCode, 0) << method;
            EXPECT_EQ(back.out, original) << qPrintable(name) << " " << method;
        }
    }
}

TEST(OrvanTool, ContainerFailuresCarryTheCodecText)
{
    // The length 11 is given explicitly because the literal has embedded zero bytes, which a plain
    // const char * constructor would stop at.
    const Result bad = runTool({"container", "decompress"}, QByteArray("XXXX\x03\0\0\0abc", 11));
    EXPECT_EQ(bad.exitCode, 1);
    EXPECT_TRUE(bad.err.contains("Lzrw1 decompression : input stream contains no valid header !"))
        << bad.err.constData();
    EXPECT_TRUE(bad.out.isEmpty());

    // An unknown method is wrong usage, and so is --method on decompress, since decompress takes
    // the codec from the header.
    EXPECT_EQ(runTool({"container", "compress", "--method", "zip"}).exitCode, 2);
    EXPECT_EQ(runTool({"container", "decompress", "--method", "lzh"}).exitCode, 2);
}

TEST(OrvanTool, SixBit)
{
    Result r = runTool({"sixbit", "encode"}, "abc");
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "OM9Z\n");

    // Line breaks are ignored; they do not count as positions either.
    r = runTool({"sixbit", "decode"}, "OM\r\n9Z\n");
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "abc");

    // The '=' is reported at position 7 because the newline is not counted: "OM9Z" gives positions
    // 1 to 4, then "OM=" puts '=' at 4 + 3.
    r = runTool({"sixbit", "decode"}, "OM9Z\nOM=Z");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains("'=' an Position 7")) << r.err.constData();
    EXPECT_TRUE(r.out.isEmpty());
}

TEST(OrvanTool, HelpAndUsage)
{
    const Result help = runTool({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_TRUE(help.out.contains("sixbit"));
    EXPECT_TRUE(help.out.contains("container"));
    for (const char *cmd : {"sixbit", "container"}) {
        const Result r = runTool({cmd, "--help"});
        EXPECT_EQ(r.exitCode, 0) << cmd;
        // The help of each subcommand goes to standard output with exit 0, not to standard error.
        EXPECT_TRUE(r.out.startsWith("Aufruf: orvan")) << cmd;
    }
    // No command, an unknown command and an unknown sixbit action are all usage errors.
    EXPECT_EQ(runTool({}).exitCode, 2);
    EXPECT_EQ(runTool({"nosuch"}).exitCode, 2);
    EXPECT_EQ(runTool({"sixbit", "rot13"}).exitCode, 2);
}

TEST(OrvanTool, SqlRunsStatementsAndPrintsRows)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // A local database is named by "local:" followed by a directory path.
    const QString db = QStringLiteral("local:") + dir.path();
    // The ';' inside the literal must not split the statement, and the dialect
    // translation (AUTOINC, MEMO) applies as in the programs.
    Result r = runTool({"sql", "--database", db},
                       "CREATE TABLE t (iid AUTOINC, txt MEMO, PRIMARY KEY (iid));"
                       "INSERT INTO t (txt) VALUES ('Tom''s Bar; Tisch 4');"
                       "INSERT INTO t (txt) VALUES ('Zeile\tzwei');");
    ASSERT_EQ(r.exitCode, 0) << r.err.constData();
    EXPECT_TRUE(r.out.isEmpty());

    // With --header the column names come first; columns are tab-separated, so a tab inside a
    // value is printed as backslash-t and every line still splits cleanly.
    r = runTool({"sql", "--database", db, "--header", "SELECT iid, txt FROM t ORDER BY iid"});
    ASSERT_EQ(r.exitCode, 0) << r.err.constData();
    EXPECT_EQ(r.out, "iid\ttxt\n1\tTom's Bar; Tisch 4\n2\tZeile\\tzwei\n");

    // The statements run in order: the first one's row is already printed before the second fails,
    // and the error names the failing statement by its number and text.
    r = runTool({"sql", "--database", db, "SELECT 1; SELECT nosuch FROM t"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "1\n");
    EXPECT_TRUE(r.err.contains("Anweisung 2 (SELECT nosuch FROM t)")) << r.err.constData();
    EXPECT_TRUE(r.err.contains("nosuch")) << r.err.constData();

    r = runTool({"sql", "--database", "local:" + dir.filePath("fehlt"), "SELECT 1"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains("nicht erreichbar")) << r.err.constData();
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("fehlt")));

    // A missing --database and a malformed server address are usage errors, not connection
    // failures.
    EXPECT_EQ(runTool({"sql", "SELECT 1"}).exitCode, 2);
    EXPECT_EQ(runTool({"sql", "--database", "server:nohost", "SELECT 1"}).exitCode, 2);
}

// Standard error goes to the journal under systemd: a password written with
// `orvan sql` must not reach it, neither through the statement nor through
// the server's message (PostgreSQL repeats the key in its DETAIL line).
TEST(OrvanTool, SqlShowsNoValuesOfAFailedStatement)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QStringList databases = {QStringLiteral("local:") + dir.path()};
    // The PostgreSQL case runs only when ORVAN_TEST_PG_HOST is set; its password reaches the tool
    // through ORVAN_DB_PASSWORD, and setting ORVAN_REQUIRE_PG=1 makes a missing host a failure
    // instead of a silent skip.
    const QString host = qEnvironmentVariable("ORVAN_TEST_PG_HOST");
    if (!host.isEmpty()) {
        databases.append(QStringLiteral("server:%1:%2/postgres")
                             .arg(host, qEnvironmentVariable("ORVAN_TEST_PG_PORT")));
        qputenv("ORVAN_DB_PASSWORD", qgetenv("ORVAN_TEST_PG_PASSWORD"));
    } else if (qEnvironmentVariableIntValue("ORVAN_REQUIRE_PG") == 1) {
        ADD_FAILURE() << "ORVAN_TEST_PG_HOST not set, but ORVAN_REQUIRE_PG=1";
    }
    for (const QString &db : std::as_const(databases)) {
        SCOPED_TRACE(db.toStdString());
        // The third INSERT repeats the primary key, so it fails; the message must show that
        // statement with each literal replaced by '?'.
        const Result r =
            runTool({"sql", "--database", db, "--user", qEnvironmentVariable("ORVAN_TEST_PG_USER")},
                    "CREATE TEMP TABLE cfg (name VARCHAR(40), pw VARCHAR(40), PRIMARY KEY (name));"
                    "INSERT INTO cfg VALUES ('Kennwort', 'Geheim-1');"
                    "INSERT INTO cfg VALUES ('Kennwort', 'Geheim-2');");
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_TRUE(r.err.contains("Anweisung 3 (INSERT INTO cfg VALUES ('?', '?'))"))
            << r.err.constData();
        EXPECT_FALSE(r.err.contains("Geheim")) << r.err.constData();
        EXPECT_FALSE(r.err.contains("Kennwort")) << r.err.constData();
    }
}

namespace {

const QString stationDir = QStringLiteral(ORVAN_SOURCE_DIR "/printing/tests/data");

} // namespace

TEST(OrvanTool, JobShowExplainsStationTexts)
{
    // file is resolved relative to stationDir; each entry of lines must occur somewhere in the
    // text output.
    struct Row
    {
        const char *file;
        std::vector<const char *> lines;
    };
    const Row rows[] = {
        {"order-delivery.xml",
         {"Belegart 3 (Rechnung), Klasse TOwnAuftragPrintDaten",
          "  ReNr             1877  (Rechnung Nr. 1877)", "  UmsatzNetto      34,38", "Artikel: 4",
          "    ArtName          extra scharf", "    KomplettPreis    0\n", "Bilder: 0",
          "Steuerdaten: 2", "Kostenstelle: keine", "Firmendaten",
          "  Name             Pizzeria Da Marco"}},
        {"../../../layouts/examples/rechnung-tse.xml",
         {"\nTSE\n", "  Transaktion      48213", "  QRCode           (leer)",
          "  QR-Text (aus den Feldern gebaut)\n    V0;LINDE-KASSE-01;Kassenbeleg-V1;Beleg^30.30_",
          "Firmendaten"}},
        {"kitchen-ticket.xml",
         {"Belegart 28 (Kücheninformation)", "Meldungen: 3",
          "    InfoText         Gast Platz 2: keine Nüsse!", "Firmendaten: keine im Text"}},
        {"waiter-revenue.xml",
         {"Belegart 11 (Kellnerumsatz)", "  AnzahlGäste      74", "Werte: 4",
          "    Betrag2          4,4"}},
    };
    for (const Row &r : rows) {
        const QString path = stationDir + u'/' + QLatin1String(r.file);
        // The de_DE locale is needed because the station texts write decimal commas, as in
        // "34,38".
        const Result shown = runTool({"job", "show", "--locale", "de_DE", path});
        ASSERT_EQ(shown.exitCode, 0) << r.file << shown.err.constData();
        for (const char *line : r.lines)
            EXPECT_TRUE(shown.out.contains(line)) << r.file << ": " << line;

        // Written back, the text reads the same and writes itself again.
        const Result xml = runTool({"job", "show", "--locale", "de_DE", "--xml", path});
        ASSERT_EQ(xml.exitCode, 0) << r.file << xml.err.constData();
        // "-" makes the tool read the XML from standard input.
        const Result again = runTool({"job", "show", "--locale", "de_DE", "--xml", "-"}, xml.out);
        EXPECT_EQ(again.out, xml.out) << r.file;
        // The text view of the rewritten XML must equal the view of the original file.
        EXPECT_EQ(runTool({"job", "show", "--locale", "de_DE", "-"}, xml.out).out, shown.out)
            << r.file;
    }
}

TEST(OrvanTool, JobShowGivesPictureSizes)
{
    // The signature and header chunk of a 64 x 32 PNG are all the tool reads.
    static const char header[] = "\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x40\0\0\0\x20\x08\x06\0\0\0";
    const QByteArray png(header, sizeof header - 1);
    const Result six = runTool({"sixbit", "encode"}, png);
    ASSERT_EQ(six.exitCode, 0);
    const QByteArray text = "<Druckdaten Typ=\"Kitcheninfo\"><Kitcheninfos/><Bilder>"
                            "<Bild ID=\"7\" Thumb=\"" +
                            six.out.trimmed() +
                            "\" CThumb=\"\" Full=\"AB=\"/></Bilder></Druckdaten>";
    const Result r = runTool({"job", "show", "-"}, text);
    ASSERT_EQ(r.exitCode, 0) << r.err.constData();
    // Pictures are numbered from 1 in the order they appear, separately from their ID attribute.
    EXPECT_TRUE(r.out.contains("Bild 1: ID 7")) << r.out.constData();
    EXPECT_TRUE(r.out.contains("Thumb   29 Bytes (PNG, 64 x 32 Pixel)")) << r.out.constData();
    EXPECT_TRUE(r.out.contains("CThumb  fehlt"));
    // A damaged part is missing, and standard error says why.
    EXPECT_TRUE(r.out.contains("Full    fehlt"));
    EXPECT_TRUE(r.err.contains("\"Full\" ist kein Sechs-Bit-Text")) << r.err.constData();
}

TEST(OrvanTool, JobShowRejectsWithTheReason)
{
    const QString order = stationDir + QStringLiteral("/order-delivery.xml");
    // exitCode 1 means the input was read but rejected, 2 means the arguments were wrong; reason
    // must appear on standard error in either case.
    struct Row
    {
        QStringList args;
        QByteArray input;
        int exitCode;
        const char *reason;
    };
    // The rows that read "-" with empty input fail on --kind or --locale before any input is
    // parsed.
    const Row rows[] = {
        {{"show", "--kind", "28", order},
         {},
         1,
         "Druckdaten vom Typ \"Rechnung\", erwartet \"Kitcheninfo\""},
        {{"show", "--kind", "5", "-"}, {}, 1, "Belegart 5 (Artikel) hat keine Druckdaten"},
        {{"show", "--kind", "99", "-"}, {}, 1, "Belegart 99 gibt es nicht"},
        {{"show", "-"},
         "<Druckdaten Typ=\"Rechnung\">\n<Rechnung>\n</Druckdaten>",
         1,
         "kein wohlgeformtes XML: Zeile 3, Spalte"},
        {{"show", "-"}, "<Druckdaten Typ=\"Quittung\"/>", 1, "unbekannter Typ \"Quittung\""},
        {{"show", "-"},
         "<Druckdaten Typ=\"Kellnerumsatz\"><Werte><Wert Kellner=\"L\"/></Werte></Druckdaten>",
         1,
         "Element \"Wert\" (Nr. 1 in \"Werte\"), Zeile 1, Spalte 40: Attribut \"KellnerID\" "
         "fehlt"},
        // Read under other regional settings than the station wrote with.
        {{"show", "--locale", "en_US", order}, {}, 1, "\"ReDatum\" hat den ungültigen Wert"},
        {{"show", "--kind", "drei", "-"}, {}, 2, "--kind erwartet eine Belegart"},
        {{"show", "--locale", "xx_YY", "-"}, {}, 2, "unbekannte Regionaleinstellung"},
        {{"show"}, {}, 2, "erwartet 'show'"},
        {{"list", "-"}, {}, 2, "erwartet 'show'"},
    };
    for (const Row &r : rows) {
        // Each row's arguments follow "job", so rows list only the action and what comes after it.
        const Result res = runTool(QStringList{"job"} + r.args, r.input);
        EXPECT_EQ(res.exitCode, r.exitCode) << r.reason;
        EXPECT_TRUE(res.err.contains(r.reason)) << res.err.constData();
        EXPECT_TRUE(res.out.isEmpty()) << r.reason;
    }
}
