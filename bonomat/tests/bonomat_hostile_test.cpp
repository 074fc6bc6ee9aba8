// Job rows written by a hostile or broken station: whatever a row says, the
// server writes only where the admin allows, prints a bounded amount, and
// goes on with the jobs after it.

#include "bonomat_process_support.h"

#include <QElapsedTimer>
#include <QProcess>

namespace orvan::testing {
namespace {

QByteArray pdfPrinterTo(const QString &target)
{
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                          "<printer version=\"1\" target=\"%1\"/>\n")
        .arg(target.toHtmlEscaped())
        .toUtf8();
}

class HostileJobs : public BonomatProcessTest
{
protected:
    qint32 queueTo(const QString &target)
    {
        const QString file = path(QStringLiteral("printer-%1.xml").arg(++m_printers));
        EXPECT_TRUE(writeFile(file, pdfPrinterTo(target)));
        return queue({QStringLiteral("--printer"), file});
    }
    int m_printers = 0;
};

TEST_F(HostileJobs, PrinterFilesCannotChooseAFileToDestroy)
{
    prepare();
    const QString database = path(QStringLiteral("db/orvan.sqlite"));
    const QByteArray databaseBefore = readFile(database);
    ASSERT_TRUE(databaseBefore.startsWith("SQLite format 3"));
    QDir(m_tmp.path()).mkpath(QStringLiteral("elsewhere"));
    ASSERT_TRUE(QFile::link(path(QStringLiteral("elsewhere")), path(QStringLiteral("out/link"))));
    QTemporaryDir outside;
    ASSERT_TRUE(writeFile(path(QStringLiteral("out/notiz.txt")), "nicht überschreiben"));

    struct Case
    {
        QString target;
        QString reason;
        qint32 iid = 0;
    };
    std::vector<Case> cases = {
        {database, QStringLiteral("keine frühere Ausgabe")},
        {path(QStringLiteral("out/notiz.txt")), QStringLiteral("keine frühere Ausgabe")},
        {path(QStringLiteral("out/link/")), QStringLiteral("symbolischen Link")},
        {path(QStringLiteral("out/link/bon.pdf")), QStringLiteral("symbolischen Link")},
        {QStringLiteral("../../../"), QStringLiteral("ist relativ")},
        {QStringLiteral("bons/"), QStringLiteral("ist relativ")},
        {path(QStringLiteral("out/../../")), QStringLiteral("außerhalb der Ausgabeordner")},
        {outside.path() + u"/", QStringLiteral("Einstellung \"Ausgabeordner\"")},
        {path(QStringLiteral("out/notiz.txt/")), QStringLiteral("ist kein Ordner")},
    };
    for (Case &c : cases)
        c.iid = queueTo(c.target);
    // A file target replaces its own earlier output.
    const QString sameFile = path(QStringLiteral("out/theke.pdf"));
    const qint32 first = queueTo(sameFile);
    const qint32 second = queueTo(sameFile);

    auto server = serve();
    ASSERT_TRUE(server->waitFor(QStringLiteral("^Auftrag %1 gedruckt").arg(second)))
        << server->log().toStdString();
    EXPECT_EQ(server->count(QStringLiteral("^Auftrag %1 gedruckt").arg(first)), 1);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.target.toStdString());
        EXPECT_EQ(server->count(QStringLiteral("^Auftrag %1 nicht gedruckt: .*%2")
                                    .arg(c.iid)
                                    .arg(QRegularExpression::escape(c.reason))),
                  1)
            << server->log().toStdString();
    }
    EXPECT_EQ(readFile(database).left(15), QByteArray("SQLite format 3"));
    EXPECT_EQ(readFile(path(QStringLiteral("out/notiz.txt"))), QByteArray("nicht überschreiben"));
    EXPECT_TRUE(QDir(path(QStringLiteral("elsewhere"))).isEmpty());
    EXPECT_TRUE(QDir(outside.path()).isEmpty());
    EXPECT_TRUE(readFile(sameFile).startsWith("%PDF-"));
    EXPECT_EQ(rows(), 0) << "refused jobs are the jobs' fault and leave the table";
    EXPECT_EQ(server->count(QStringLiteral("^Auftrag \\d+ gedruckt")), 2);
}

TEST_F(HostileJobs, CopiesAreBoundedAndNeverPrintedTwiceAcrossStopsAndKills)
{
    prepare();
    const qint32 huge = queue({QStringLiteral("--copies"), QStringLiteral("2000000000")});
    const qint32 tooMany = queue({QStringLiteral("--copies"), QStringLiteral("1000")});
    const qint32 five = queue({QStringLiteral("--copies"), QStringLiteral("5")});
    // Text where a number belongs reads as 0 and must not pass for "no
    // copies, skipped by design".
    const qint32 wordCopies = queue();
    const qint32 wordKind = queue();
    for (const auto &[iid, column] :
         {std::pair{wordCopies, "copies"}, std::pair{wordKind, "typ"}}) {
        const RunResult r = orvan({QStringLiteral("sql"), QStringLiteral("--database"), location(),
                                   QStringLiteral("UPDATE tblbonomatdata SET %1 = 'zwei' WHERE "
                                                  "iid = %2")
                                       .arg(QLatin1String(column))
                                       .arg(iid)});
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    }
    const auto copiesLeft = [&] {
        const RunResult r =
            orvan({QStringLiteral("sql"), QStringLiteral("--database"), location(),
                   QStringLiteral("SELECT copies FROM tblbonomatdata WHERE iid = %1").arg(five)});
        bool ok = false;
        const int n = QString::fromUtf8(r.out).trimmed().toInt(&ok);
        return r.exitCode == 0 && ok ? n : -1;
    };
    const QProcessEnvironment slow =
        vars({{"ORVAN_BONOMAT_TEST_PRINT_DELAY_MS", QStringLiteral("4000")}});

    // SIGTERM between two copies ends the server there; the row keeps the
    // copies still owed.
    {
        auto server = serve({QStringLiteral("--headless")}, slow);
        ASSERT_TRUE(waitUntil(
            [&] {
                const int n = copiesLeft();
                return n > 0 && n <= 4;
            },
            120000))
            << server->log().toStdString();
        server->signal(SIGTERM);
        EXPECT_EQ(server->finish(60000), 0) << server->log().toStdString();
        EXPECT_EQ(server->count(QStringLiteral("Auftrag %1 angehalten").arg(five)), 1)
            << server->log().toStdString();
        for (const qint32 iid : {huge, tooMany})
            EXPECT_EQ(server->count(QStringLiteral("^Auftrag %1 nicht gedruckt: .*Kopienzahl \\d+ "
                                                   "zu groß \\(höchstens 999\\)")
                                        .arg(iid)),
                      1)
                << server->log().toStdString();
    }
    const int left = copiesLeft();
    ASSERT_GT(left, 0);
    EXPECT_EQ(pdfs().size() + left, 5);

    // kill -9 in the middle: the copies counted before it are not repeated.
    {
        auto server = serve({QStringLiteral("--headless")}, slow);
        ASSERT_TRUE(waitUntil(
            [&] {
                const int n = copiesLeft();
                return n >= 0 && n < left;
            },
            120000))
            << server->log().toStdString();
        server->signal(SIGKILL);
        server->finish();
    }
    auto server = serve();
    ASSERT_TRUE(server->waitFor(QStringLiteral("^Auftrag %1 gedruckt").arg(five)))
        << server->log().toStdString();
    EXPECT_EQ(pdfs().size(), 5) << server->log().toStdString();
    ASSERT_TRUE(server->waitFor(QStringLiteral("^Auftrag %1 (nicht )?gedruckt").arg(wordKind)))
        << server->log().toStdString();
    EXPECT_EQ(server->count(QStringLiteral("^Auftrag %1 nicht gedruckt: .*Kopienzahl 'zwei' "
                                           "ist keine Zahl")
                                .arg(wordCopies)),
              1)
        << server->log().toStdString();
    EXPECT_EQ(
        server->count(QStringLiteral("^Auftrag %1 nicht gedruckt: .*Belegart 'zwei' ist keine Zahl")
                          .arg(wordKind)),
        1)
        << server->log().toStdString();
    EXPECT_EQ(rows(), 0);
}

TEST_F(HostileJobs, OversizedPrintDataIsRefusedUnreadAndTheServerStaysSmall)
{
    prepare();
    const qint32 first = queue();
    auto server = serve();
    ASSERT_TRUE(server->waitFor(QStringLiteral("^Auftrag %1 gedruckt").arg(first)))
        << server->log().toStdString();
    const qint64 before = server->memoryKb("VmHWM");
    ASSERT_GT(before, 0);

    // 30 MB of text in one row, then a good job behind it.
    QByteArray big = receiptData();
    const qsizetype end = big.indexOf("?>") + 2;
    big.insert(end, "\n<!--" + QByteArray(30 * 1024 * 1024, 'x') + "-->");
    const QString bigFile = path(QStringLiteral("gross.xml"));
    ASSERT_TRUE(writeFile(bigFile, big));
    const qint32 huge = queue({QStringLiteral("--data"), bigFile});
    const qint32 next = queue();
    ASSERT_TRUE(server->waitFor(QStringLiteral("^Auftrag %1 gedruckt").arg(next)))
        << server->log().toStdString();
    EXPECT_EQ(server->count(QStringLiteral("^Auftrag %1 nicht gedruckt: .*Druckdaten zu groß "
                                           "\\(\\d+ Zeichen, höchstens 4194304; Einstellung "
                                           "\"Auftragsgrenze\"")
                                .arg(huge)),
              1)
        << server->log().toStdString();
    // The refused text was never parsed: the peak grows by what the
    // database needs to measure the row at most (parsing it took 1.4 GB).
    const qint64 after = server->memoryKb("VmHWM");
    std::printf("bonomat peak RSS: %lld kB before, %lld kB after the 30 MB row\n",
                static_cast<long long>(before), static_cast<long long>(after));
    EXPECT_LT(after - before, 128 * 1024);
    EXPECT_EQ(rows(), 0);
}

// A folder whose disk takes a small file but not the job's output: the job
// waits as "Speicher voll", and the printer is tried at the back-off, not at
// every look at the folder's free room (which finds room every time).
TEST_F(HostileJobs, AFolderWithoutRoomForTheJobWaitsAsFullAndBacksOff)
{
    // A small disk of its own needs a mount namespace.
    if (QProcess::execute(QStringLiteral("unshare"),
                          {QStringLiteral("-Urm"), QStringLiteral("true")}) != 0)
        GTEST_SKIP() << "unshare -Urm is not allowed here";
    prepare();
    const QString full = path(QStringLiteral("voll"));
    ASSERT_TRUE(QDir().mkpath(full));
    const QString pngFile = path(QStringLiteral("png.xml"));
    // 1200 dpi: a receipt's PNG takes far more than the 400 kB left.
    ASSERT_TRUE(writeFile(pngFile, QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                                  "<printer version=\"1\" output=\"png\" "
                                                  "dpi=\"1200\" target=\"%1/\"/>\n")
                                       .arg(full)
                                       .toUtf8()));
    queue({QStringLiteral("--printer"), pngFile});
    const QString script =
        QStringLiteral("mount -t tmpfs -o size=1m none '%1' && head -c 600000 /dev/zero > "
                       "'%1/fueller' && exec '%2' --headless")
            .arg(full, QStringLiteral(BONOMAT_PROGRAM));
    Server server(env(),
                  {QStringLiteral("-Urm"), QStringLiteral("sh"), QStringLiteral("-c"), script},
                  QStringLiteral("unshare"));
    ASSERT_TRUE(server.waitFor(QStringLiteral("nicht bereit \\(Speicher voll\\)")))
        << server.log().toStdString();
    QElapsedTimer clock;
    clock.start();
    // The tries after the first: after 3 s, then 6 s more.
    ASSERT_TRUE(waitUntil([&] { return server.count(QStringLiteral("libpng error")) >= 3; }))
        << server.log().toStdString();
    EXPECT_GE(clock.elapsed(), 7000) << server.log().toStdString();
    EXPECT_EQ(server.count(QStringLiteral("Unbekannter Fehler|Ordner nicht beschreibbar")), 0)
        << server.log().toStdString();
    EXPECT_EQ(rows(), 1) << "the job waits for room";
    // Qt's PNG writer leaks on a failed write: no clean end to check here.
    server.signal(SIGKILL);
    server.finish();
}

// A service's sandbox shows every folder that it does not open for writing
// as a read-only mount: the job waits, and the reason says so instead of
// blaming a missing folder or the rights of the owner.
TEST_F(HostileJobs, AFolderOnAReadOnlyMountWaitsAsWriteProtected)
{
    if (QProcess::execute(QStringLiteral("unshare"),
                          {QStringLiteral("-Urm"), QStringLiteral("true")}) != 0)
        GTEST_SKIP() << "unshare -Urm is not allowed here";
    prepare();
    const QString locked = path(QStringLiteral("out/gesperrt"));
    ASSERT_TRUE(QDir().mkpath(locked));
    queueTo(locked + QStringLiteral("/"));
    const QString script = QStringLiteral("mount --bind '%1' '%1' && mount -o remount,bind,ro '%1' "
                                          "&& exec '%2' --headless")
                               .arg(locked, QStringLiteral(BONOMAT_PROGRAM));
    Server server(env(),
                  {QStringLiteral("-Urm"), QStringLiteral("sh"), QStringLiteral("-c"), script},
                  QStringLiteral("unshare"));
    ASSERT_TRUE(server.waitFor(QStringLiteral("nicht bereit \\(schreibgeschützt\\)")))
        << server.log().toStdString();
    EXPECT_EQ(server.count(QStringLiteral("Ordner fehlt|keine Schreibberechtigung")), 0)
        << server.log().toStdString();
    EXPECT_EQ(rows(), 1) << "the job waits for a folder it may write";
    server.signal(SIGTERM);
    server.finish();
}

} // namespace
} // namespace orvan::testing
