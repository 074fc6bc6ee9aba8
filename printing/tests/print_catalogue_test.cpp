// The layout catalogue on a SQLite file and on the PostgreSQL test server:
// its tables, the document kinds, the take-over of the older two-table store
// with layout files on disk, and the ownership of a printed document.

#include "../../foundation/tests/db_test_support.h"

#include "orvandb.h"
#include "print_dbisam.h"
#include "print_dbisam_helper.h"
#include "print_engine.h"
#include "print_main.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace orvan;
using namespace orvan::testing;

inline void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}

inline void PrintTo(const QStringList &list, std::ostream *os)
{
    *os << "[\n  " << list.join(QStringLiteral("\n  ")).toStdString() << "\n]";
}

namespace orvan {
inline void PrintTo(const TListenTyp &kind, std::ostream *os)
{
    *os << kind.ID << ' ' << kind.Name.toStdString();
}
} // namespace orvan

namespace {

const auto *const g_qt = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

// Every row of the last statement, its fields joined by "|".
QStringList rows(TOrvanDatabase *db, const QString &sql)
{
    TOrvanQuery q(db);
    q.setSQL(sql);
    if (!q.Open())
        return {QStringLiteral("<error: ") + q.errorString() + QLatin1Char('>')};
    QStringList out;
    for (; !q.Eof(); q.Next()) {
        QStringList fields;
        for (int i = 0; i < q.FieldCount(); ++i)
            fields.append(q.Fields(i).AsString());
        out.append(fields.join(QLatin1Char('|')));
    }
    return out;
}

// The blob column of each row, as ReadBlob gives it back.
QList<QByteArray> blobs(TOrvanDatabase *db, const QString &sql, const QString &field)
{
    TOrvanQuery q(db);
    q.setSQL(sql);
    QList<QByteArray> out;
    if (!q.Open())
        return out;
    for (; !q.Eof(); q.Next()) {
        QBuffer buffer;
        out.append(ReadBlob(&q, field, buffer) ? buffer.data() : QByteArray("<unreadable>"));
    }
    return out;
}

QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

class CatalogueTest : public EngineTest
{
protected:
    std::unique_ptr<TDBISAMPrint> catalogue(TOrvanSession *session = nullptr)
    {
        return std::make_unique<TDBISAMPrint>(nullptr, db(), session ? session : m_session.get());
    }
};

TEST_P(CatalogueTest, AFreshDatabaseGetsEveryTableAndEachKindOnce)
{
    auto cat = catalogue();
    QStringList tables;
    ASSERT_TRUE(db()->GetTableNames(tables));
    for (const QString &table : TDBISAMPrint::CatalogueTables())
        EXPECT_TRUE(tables.contains(table, Qt::CaseInsensitive)) << table.toStdString();
    EXPECT_TRUE(cat->GetListTypes().empty());

    EXPECT_TRUE(cat->RegisterListType(28, QStringLiteral(u"Küchenbon")));
    EXPECT_TRUE(cat->RegisterListType(3, QStringLiteral("Tom's Bar")));
    // The driver registers every kind at every attach: the second time is a
    // quiet no.
    EXPECT_FALSE(cat->RegisterListType(3, QStringLiteral("Rechnung")));

    // A later attach: the tables are there, nothing changes.
    auto again = catalogue();
    EXPECT_TRUE(again->CreateTables());
    const TListenTypen expected{{3, QStringLiteral("Tom's Bar")},
                                {28, QStringLiteral(u"Küchenbon")}};
    EXPECT_EQ(again->GetListTypes(), expected);
}

TEST_P(CatalogueTest, TablesComeOnlyWithTheDatabasesOwnSession)
{
    auto stranger = CreateSession(false, {}, 0, {}, {}, {}, {});
    auto cat = catalogue(stranger.get());
    QStringList tables;
    ASSERT_TRUE(db()->GetTableNames(tables));
    EXPECT_FALSE(tables.contains(QStringLiteral("lllisttyp"), Qt::CaseInsensitive));

    cat->SetSession(m_session.get());
    ASSERT_TRUE(db()->GetTableNames(tables));
    EXPECT_TRUE(tables.contains(QStringLiteral("lllisttyp"), Qt::CaseInsensitive));

    // A session that goes away is forgotten, not left dangling.
    cat->SetSession(stranger.get());
    stranger.reset();
    EXPECT_EQ(cat->Session(), nullptr);
    EXPECT_FALSE(cat->CreateTables());
}

// An older store as a shop that ran the previous version has it: layout
// files in a folder (with an apostrophe in its name), "lllayout" without the
// standard destination column and "llfiles" without the file target column.
class TakeOverTest : public CatalogueTest
{
protected:
    void SetUp() override
    {
        CatalogueTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(m_files.isValid());
        m_dir = m_files.filePath(QStringLiteral("Tom's Layouts"));
        ASSERT_TRUE(QDir().mkpath(m_dir));
        const QString source = QStringLiteral(ORVAN_SOURCE_DIR "/printing/tests/data/catalogue/");
        for (const char *name : {"bon.lst", "bon.lsp", "bon-kopie.lst", "karte.lst"})
            ASSERT_TRUE(QFile::copy(source + QLatin1String(name), file(name))) << name;

        m_catalogue = catalogue();
        m_catalogue->SetGUID(QStringLiteral("{6f1c2a9e-0d4b-4c55-9a57-2f0e8d3b7a11}"));
        m_catalogue->OnGetImportData = [this](TOrvanPrint *, TImportLayoutDaten &list) {
            ReadOldLayouts(db(), list);
        };
        // A list definition made by hand before the take-over holds id 5.
        ASSERT_TRUE(
            execSql(db(), QStringLiteral("INSERT INTO lllistendef (iid, listtypid, name, "
                                         "typ, stddest) VALUES (5, 3, 'Vorhanden', 0, 0)")));

        ASSERT_TRUE(execSql(
            db(), QStringLiteral("CREATE TABLE lllayout (id INTEGER, appid INTEGER, "
                                 "layoutname VARCHAR(50), layouttyp INTEGER, std BOOLEAN, "
                                 "einlayout BOOLEAN, PRIMARY KEY(id));"
                                 "CREATE TABLE llfiles (id INTEGER, printfile VARCHAR(250), "
                                 "faxfile VARCHAR(250), emailfile VARCHAR(250), "
                                 "filefile VARCHAR(250), faxziel VARCHAR(250), "
                                 "emailziel VARCHAR(250), PRIMARY KEY(id))")));
        // Separate files, one missing file, one layout for all destinations,
        // the taken id 5, and a layout without any files row.
        addLayout(1, 3, QStringLiteral("Bon 80mm"), 2, true, false);
        addFiles(1, file("bon.lst"), file("fehlt.lst"), file("bon-kopie.lst"), {},
                 QStringLiteral("0711 4711"), QStringLiteral("kasse@example.org"));
        addLayout(2, 3, QStringLiteral("Tom's Bar"), 3, false, true);
        addFiles(2, file("karte.lst"), file("bon.lst"), {}, {}, QStringLiteral("Fax Tom's"), {});
        addLayout(5, 28, QStringLiteral(u"Küche"), 1, true, false);
        addFiles(5, file("bon-kopie.lst"), {}, {}, {}, {}, {});
        addLayout(7, 11, QStringLiteral("Ohne Dateien"), 2, false, false);
    }

    QString file(const char *name) const { return m_dir + QLatin1Char('/') + QLatin1String(name); }

    void addLayout(int id, int kind, const QString &name, int typ, bool isDefault, bool one)
    {
        TOrvanQuery q(db());
        q.setSQL(QStringLiteral("INSERT INTO lllayout (id, appid, layoutname, layouttyp, std, "
                                "einlayout) VALUES (:id, :kind, :name, :typ, :std, :one)"));
        q.setParam(QStringLiteral("id"), id);
        q.setParam(QStringLiteral("kind"), kind);
        q.setParam(QStringLiteral("name"), name);
        q.setParam(QStringLiteral("typ"), typ);
        q.setParam(QStringLiteral("std"), isDefault);
        q.setParam(QStringLiteral("one"), one);
        ASSERT_TRUE(q.ExecSQL()) << q.errorString().toStdString();
    }

    void addFiles(int id, const QString &print, const QString &fax, const QString &mail,
                  const QString &exportFile, const QString &faxTarget, const QString &mailTarget)
    {
        TOrvanQuery q(db());
        q.setSQL(QStringLiteral("INSERT INTO llfiles (id, printfile, faxfile, emailfile, "
                                "filefile, faxziel, emailziel) VALUES (:id, :p, :f, :m, :x, "
                                ":fz, :mz)"));
        q.setParam(QStringLiteral("id"), id);
        q.setParam(QStringLiteral("p"), print);
        q.setParam(QStringLiteral("f"), fax);
        q.setParam(QStringLiteral("m"), mail);
        q.setParam(QStringLiteral("x"), exportFile);
        q.setParam(QStringLiteral("fz"), faxTarget);
        q.setParam(QStringLiteral("mz"), mailTarget);
        ASSERT_TRUE(q.ExecSQL()) << q.errorString().toStdString();
    }

    QStringList definitions() const
    {
        return rows(db(), QStringLiteral("SELECT iid, listtypid, name, typ, stddest "
                                         "FROM lllistendef ORDER BY iid"));
    }
    QStringList destinations() const
    {
        return rows(db(),
                    QStringLiteral("SELECT listendefid, printid, faxid, mailid, fileid, faxdest, "
                                   "maildest, filedest FROM lllistendest ORDER BY listendefid"));
    }

    QTemporaryDir m_files;
    QString m_dir;
    std::unique_ptr<TDBISAMPrint> m_catalogue;
};

TEST_P(TakeOverTest, LayoutsComeOverOnceAndTheOldStoreGoes)
{
    ASSERT_TRUE(TakeOverOldStore(*m_catalogue));
    EXPECT_FALSE(OldLayoutTablesExist(db()));

    // bon.lst and its copy are one layout; karte.lst the other.
    EXPECT_EQ(rows(db(), QStringLiteral("SELECT iid, listtypid, name, vorlage, typ FROM lllisten "
                                        "ORDER BY iid")),
              (QStringList{QStringLiteral("1|3|Bon 80mm|False|0"),
                           QStringLiteral("2|3|Tom's Bar|False|2")}));
    EXPECT_EQ(blobs(db(), QStringLiteral("SELECT contents FROM lllistendata ORDER BY listenid"),
                    QStringLiteral("contents")),
              (QList<QByteArray>{fileBytes(file("bon.lst")), fileBytes(file("karte.lst"))}));
    // Only bon.lst has a printer file beside it.
    EXPECT_EQ(rows(db(), QStringLiteral("SELECT listenid, guid FROM llprintdef")),
              QStringList{QStringLiteral("1|") + m_catalogue->GUID()});
    EXPECT_EQ(
        blobs(db(), QStringLiteral("SELECT contents FROM llprintdef"), QStringLiteral("contents")),
        QList<QByteArray>{fileBytes(file("bon.lsp"))});

    // Id 5 was taken, so "Küche" got the next automatic id after 7. The
    // standard destination column came with the upgrade, as 0.
    const QStringList expectedDefinitions{
        QStringLiteral("1|3|Bon 80mm|0|0"), QStringLiteral("2|3|Tom's Bar|2|0"),
        QStringLiteral("5|3|Vorhanden|0|0"), QStringLiteral("7|11|Ohne Dateien|0|0"),
        QStringLiteral(u"8|28|Küche|1|0")};
    EXPECT_EQ(definitions(), expectedDefinitions);
    EXPECT_EQ(rows(db(), QStringLiteral("SELECT listtypid, listendefid FROM lllisttypdefault "
                                        "ORDER BY listtypid")),
              (QStringList{QStringLiteral("3|1"), QStringLiteral("28|8")}));
    // The missing fax file leaves its slot (and target) empty; one layout for
    // all destinations refers to the printer slot (-1).
    const QStringList expectedDestinations{
        QStringLiteral("1|1|0|1|0||kasse@example.org|"),
        QStringLiteral("2|2|-1|-1|-1|Fax Tom's||"),
        QStringLiteral("7|0|0|0|0|||"),
        QStringLiteral("8|1|0|0|0|||"),
    };
    EXPECT_EQ(destinations(), expectedDestinations);

    // The next attach finds nothing to take over.
    EXPECT_FALSE(TakeOverOldStore(*m_catalogue));
    EXPECT_EQ(definitions(), expectedDefinitions);
    EXPECT_EQ(destinations(), expectedDestinations);
    EXPECT_EQ(rows(db(), QStringLiteral("SELECT COUNT(*) FROM lllisten")),
              QStringList{QStringLiteral("2")});
}

TEST_P(TakeOverTest, AnEntryThatFailsKeepsTheOldStore)
{
    // A destination row left behind for id 7 makes that entry fail; the
    // others still come over, but the old tables must stay for a person to
    // look at.
    ASSERT_TRUE(execSql(db(), QStringLiteral("INSERT INTO lllistendest (listendefid, printid) "
                                             "VALUES (7, 0)")));
    EXPECT_FALSE(TakeOverOldStore(*m_catalogue));
    EXPECT_TRUE(OldLayoutTablesExist(db()));
    // Which new id "Küche" gets differs: PostgreSQL's counter had moved past
    // the 7 that was rolled back, SQLite's had not.
    EXPECT_EQ(rows(db(), QStringLiteral("SELECT listtypid, name FROM lllistendef "
                                        "ORDER BY listtypid, name")),
              (QStringList{QStringLiteral("3|Bon 80mm"), QStringLiteral("3|Tom's Bar"),
                           QStringLiteral("3|Vorhanden"), QStringLiteral(u"28|Küche")}));
    EXPECT_EQ(column(db(), QStringLiteral("SELECT COUNT(*) FROM lllistendef WHERE iid = 7")),
              QStringList{QStringLiteral("0")});
}

TEST_P(TakeOverTest, AKindRegisteredMeansTheTakeOverHappenedBefore)
{
    ASSERT_TRUE(m_catalogue->RegisterListType(3, QStringLiteral("Rechnung")));
    EXPECT_FALSE(TakeOverOldStore(*m_catalogue));
    EXPECT_TRUE(OldLayoutTablesExist(db()));
    EXPECT_EQ(definitions(), QStringList{QStringLiteral("5|3|Vorhanden|0|0")});
}

INSTANTIATE_TEST_SUITE_P(Engines, CatalogueTest,
                         ::testing::Values(TSqlEngine::SQLite, TSqlEngine::PostgreSQL), engineName);
INSTANTIATE_TEST_SUITE_P(Engines, TakeOverTest,
                         ::testing::Values(TSqlEngine::SQLite, TSqlEngine::PostgreSQL), engineName);

// ---------------------------------------------------------------------------
// Printing: the catalogue owns the document it is given.

class CountedDaten : public TPrintDaten
{
public:
    CountedDaten() { ++live; }
    ~CountedDaten() override { --live; }
    void Assign(const TPrintDaten &) override {}
    std::unique_ptr<TPrintDaten> Clone() const override { return std::make_unique<CountedDaten>(); }
    QByteArray SaveToXML(const FormatSettings &) const override { return {}; }
    bool LoadFromXML(QByteArrayView, const FormatSettings &, QString *) override { return true; }

    static inline int live = 0;
};

TEST(CataloguePrintTest, WithoutEngineNothingPrintsAndTheDocumentIsFreed)
{
    TOrvanPrint cat;
    EXPECT_FALSE(cat.PrintData(std::make_unique<CountedDaten>(), 1, 3, 42));
    EXPECT_EQ(CountedDaten::live, 0);
}

TEST(CataloguePrintTest, TheEngineGetsItsPrintDataFromTheListDataHandler)
{
    TDBISAMPrint cat(nullptr, nullptr, nullptr);
    TOrvanPrintEngine engine(&cat);
    qint32 askedFor = 0;
    int liveWhileAsked = 0;
    cat.OnGetListData = [&](TOrvanPrint *sender, qint32 listId) -> std::unique_ptr<TPrintData> {
        EXPECT_EQ(sender, &cat);
        EXPECT_NE(cat.Document(), nullptr);
        askedFor = listId;
        liveWhileAsked = CountedDaten::live;
        return nullptr;
    };
    cat.SetPrintEngine(&engine);
    // True once the engine was asked, whatever it made of the missing layout.
    EXPECT_TRUE(cat.PrintData(std::make_unique<CountedDaten>(), 2, 3, 42));
    EXPECT_EQ(askedFor, 42);
    EXPECT_EQ(liveWhileAsked, 2); // the document and the engine's clone
    EXPECT_EQ(CountedDaten::live, 0);
    EXPECT_EQ(cat.Document(), nullptr);

    cat.SetPrintEngine(nullptr);
    EXPECT_FALSE(engine.PrintDataCallback());
}

} // namespace
