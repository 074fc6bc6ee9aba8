// A nightly backup brought back the way a shop needs it: taken while the
// stations queue jobs, restored into the folder bonomat serves, and printed
// from there, with the built programs as the shop runs them.

#include "bonomat_process_support.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlRecord>

#include <atomic>
#include <thread>

using namespace orvan;
using namespace orvan::testing;

namespace {

// Every row of every table of a database file, in key order.
QMap<QString, QStringList> rowsOf(const QString &file)
{
    QMap<QString, QStringList> out;
    const QString name = QStringLiteral("dump-") + file;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(file);
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=60000"));
        EXPECT_TRUE(db.open()) << file.toStdString();
        for (const QString &table : db.tables()) {
            QSqlQuery q(db);
            EXPECT_TRUE(q.exec(QStringLiteral("SELECT * FROM \"%1\" ORDER BY 1").arg(table)));
            QStringList &rows = out[table];
            while (q.next()) {
                QStringList row;
                for (int i = 0; i < q.record().count(); ++i)
                    row << (q.value(i).isNull()
                                ? QStringLiteral("<null>")
                                : QString::fromLatin1(q.value(i).toByteArray().toHex()));
                rows << row.join(u'|');
            }
        }
    }
    QSqlDatabase::removeDatabase(name);
    return out;
}

class VaultixRestoreTest : public BonomatProcessTest
{
protected:
    QString shopLocation() const { return QStringLiteral("local:") + path(QStringLiteral("shop")); }

    RunResult vaultix(const QStringList &args) const
    {
        QProcessEnvironment e = env();
        e.insert(QStringLiteral("ORVAN_VAULTIX_TODAY"), QStringLiteral("2026-03-05T03:30:00"));
        // Stretches the snapshot so that the stations write while it is taken.
        e.insert(QStringLiteral("ORVAN_VAULTIX_TEST_TABLE_PAUSE_MS"), QStringLiteral("6000"));
        return run(QStringLiteral(VAULTIX_BINARY), args, e);
    }
    qint32 queueInto(const QString &location)
    {
        const RunResult r =
            orvan({QStringLiteral("station"), QStringLiteral("queue"), QStringLiteral("--database"),
                   location, QStringLiteral("--kind"), QStringLiteral("3"),
                   QStringLiteral("--data"), dataFile(), QStringLiteral("--layout"),
                   receiptLayout(), QStringLiteral("--printer"), printerFile()});
        return r.exitCode == 0 ? QString::fromUtf8(r.out).trimmed().split(u'\n').last().toInt() : 0;
    }
};

} // namespace

TEST_F(VaultixRestoreTest, ABackupTakenWhileStationsWriteComesBackAndPrints)
{
    QDir(m_tmp.path()).mkpath(QStringLiteral("shop"));
    QDir(m_tmp.path()).mkpath(QStringLiteral("backups"));
    const RunResult init = orvan({QStringLiteral("station"), QStringLiteral("init"),
                                  QStringLiteral("--database"), shopLocation()});
    ASSERT_EQ(init.exitCode, 0) << init.err.toStdString();
    for (int i = 0; i < 3; ++i)
        ASSERT_GT(queueInto(shopLocation()), 0);

    // Two stations queue for as long as the backup runs.
    std::atomic<bool> stop{false};
    std::atomic<int> queued{0};
    std::vector<std::thread> stations;
    for (int s = 0; s < 2; ++s) {
        stations.emplace_back([&] {
            while (!stop) {
                if (queueInto(shopLocation()) > 0)
                    ++queued;
            }
        });
    }
    while (queued < 2)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const int queuedBefore = queued;
    const RunResult backup =
        vaultix({path(QStringLiteral("shop")), path(QStringLiteral("backups"))});
    const int queuedDuring = queued - queuedBefore;
    stop = true;
    for (std::thread &t : stations)
        t.join();
    ASSERT_EQ(backup.exitCode, 0) << backup.out.toStdString();
    ASSERT_GT(queuedDuring, 0);

    const QString file = path(QStringLiteral("backups/shop - BackUp #5.tavosave"));
    const RunResult restore =
        vaultix({QStringLiteral("--restore"), file, path(QStringLiteral("db"))});
    ASSERT_EQ(restore.exitCode, 0) << restore.out.toStdString();
    const QString out = QString::fromUtf8(restore.out);
    EXPECT_TRUE(out.contains(QStringLiteral("Wiederhergestellt: "))) << out.toStdString();

    // Every table as the snapshot saw it: the stations only add jobs, so the
    // restored queue is the start of the shop's, every other table whole.
    const auto shop = rowsOf(path(QStringLiteral("shop/orvan.sqlite")));
    const auto restored = rowsOf(path(QStringLiteral("db/orvan.sqlite")));
    ASSERT_EQ(restored.keys(), shop.keys());
    for (auto it = restored.begin(); it != restored.end(); ++it) {
        SCOPED_TRACE(it.key().toStdString());
        if (it.key() == QLatin1String("tblbonomatdata")) {
            ASSERT_GE(it->size(), 5);
            EXPECT_LT(it->size(), shop[it.key()].size());
            EXPECT_EQ(*it, shop[it.key()].mid(0, it->size()));
        } else if (it.key() != QLatin1String("sqlite_sequence")) {
            EXPECT_EQ(*it, shop[it.key()]);
        }
    }
    // The counter as the snapshot left it, and what vaultix said of it.
    const QRegularExpression counter(
        QStringLiteral("tblbonomatdata: (\\d+) Zeilen, Zähler (\\d+)"));
    const auto said = counter.match(out);
    ASSERT_TRUE(said.hasMatch()) << out.toStdString();
    EXPECT_EQ(said.captured(1).toInt(), restored[QStringLiteral("tblbonomatdata")].size());
    const qint32 last = said.captured(2).toInt();

    // The next job gets a number no restored or printed job ever had, and the
    // print server prints everything from the restored database.
    const RunResult stored = bonomat({QStringLiteral("--database"), location()});
    ASSERT_EQ(stored.exitCode, 0) << stored.err.toStdString();
    const qint32 next = queueInto(location());
    EXPECT_EQ(next, last + 1);
    auto server = serve({QStringLiteral("--headless"), QStringLiteral("--until-empty")});
    ASSERT_EQ(server->finish(), 0) << server->log().toStdString();
    const QList<qint32> printed = printedIids(server->log());
    EXPECT_EQ(printed.size(), restored[QStringLiteral("tblbonomatdata")].size() + 1);
    EXPECT_TRUE(printed.contains(next));
    EXPECT_EQ(rows(), 0);
    EXPECT_EQ(pdfs().size(), printed.size());
}
