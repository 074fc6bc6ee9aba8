#include "bonomat_controller.h"
#include "bonomat_dialog.h"
#include "bonomat_settings.h"
#include "bonomat_station.h"
#include "database_edit_dialog.h"
#include "db_settings.h"
#include "orvan_controls.h"
#include "orvan_wndprop.h"
#include "orvandb.h"
#include "ovgastro_print.h"
#include "sixbit.h"
#include "ui_test_support.h"

#include <QApplication>
#include <QHeaderView>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

using namespace orvan;
using namespace orvan::uitest;

namespace {

// The iids of the list from the top, as the user sees them.
QList<qint32> shownIids(const TBonomatDialog &dialog)
{
    QList<qint32> iids;
    const QAbstractItemModel *model = dialog.JobList()->model();
    for (int row = 0; row < model->rowCount(); ++row)
        iids << model->index(row, 0).data(TBonomatJobModel::IidRole).toInt();
    return iids;
}

QStringList shownRow(const TBonomatDialog &dialog, int row)
{
    QStringList texts;
    const QAbstractItemModel *model = dialog.JobList()->model();
    for (int column = 0; column < model->columnCount(); ++column)
        texts << model->index(row, column).data().toString();
    return texts;
}

class BonomatDialogTest : public SettingsTest
{};

// A real queue on SQLite: the jobs are in the table before the first poll,
// so the poll brings them all at once and the list must sort them; each is
// then skipped (no copies) and its row must go.
TEST_F(BonomatDialogTest, ListShowsSortsAndRemovesTheQueuedJobs)
{
    QTemporaryDir data;
    TDatabaseSettings settings;
    settings.DataFolder = data.path();
    const QDateTime now = QDateTime::currentDateTime();
    struct Queued
    {
        qint32 priority;
        QDateTime zeit;
        qint32 typ;
    };
    const Queued queued[] = {
        {5, now.addSecs(-3600), 3},
        {1, now, 3},
        {5, now.addSecs(-7200), 999}, // a code no kind has
        {1, now.addSecs(-600), 3},
    };
    QList<qint32> iids;
    {
        TOpenDatabase db = OpenDatabase(settings);
        ASSERT_TRUE(db.database->Connected()) << qPrintable(db.database->errorString());
        ASSERT_TRUE(CreateJobTable(db.database.get()));
        for (const Queued &q : queued) {
            TStationJob job;
            job.Priority = q.priority;
            job.Zeit = q.zeit;
            job.Typ = q.typ;
            job.Copies = 0;
            job.Daten = QStringLiteral("<auftrag/>");
            iids << QueueJob(db.database.get(), job, false);
            ASSERT_GT(iids.last(), 0);
        }
    }
    // Priority first, then the older job.
    const QList<qint32> sorted = {iids[3], iids[1], iids[2], iids[0]};

    TBonomatController controller;
    TBonomatDialog dialog(controller, FormatSettings::german());
    QList<QList<qint32>> shownAfterPoll;
    QList<QStringList> firstTable; // every row as the first poll showed it
    QList<qint32> done;
    QList<QList<qint32>> shownAfterDone;
    // Connected after the window, so these see the list as the window left it.
    QObject::connect(&controller, &TBonomatController::jobsAdded, [&] {
        if (dialog.JobModel()->rowCount() == 0)
            return;
        if (shownAfterPoll.isEmpty())
            for (int row = 0; row < dialog.JobModel()->rowCount(); ++row)
                firstTable << shownRow(dialog, row);
        shownAfterPoll << shownIids(dialog);
    });
    QObject::connect(&controller, &TBonomatController::jobDone, [&](qint32 iid) {
        done << iid;
        shownAfterDone << shownIids(dialog);
    });

    ASSERT_TRUE(controller.Start());
    controller.Connect(settings);
    ASSERT_TRUE(waitUntil([&] { return done.size() == 4; }))
        << "done " << done.size() << " polls " << shownAfterPoll.size() << " rows "
        << dialog.JobModel()->rowCount() << " list " << controller.JobCount();
    controller.Stop();

    ASSERT_FALSE(shownAfterPoll.isEmpty());
    EXPECT_EQ(shownAfterPoll.first(), sorted);
    const auto zeitText = [](const QDateTime &zeit) {
        return zeit.toString(QStringLiteral("dd.MM.yyyy HH:mm"));
    };
    const QString receipt = TavoPrint().Kinds().KindName(3);
    ASSERT_EQ(firstTable.size(), 4);
    // The top job may already be in print when the list first shows it.
    EXPECT_EQ(firstTable[0].mid(0, 3),
              QStringList({zeitText(now.addSecs(-600)), receipt, QStringLiteral("1")}));
    EXPECT_EQ(firstTable[2],
              QStringList({zeitText(now.addSecs(-7200)), QString(), QStringLiteral("5"),
                           QStringLiteral("waiting..."), QString()}));
    EXPECT_EQ(firstTable[3],
              QStringList({zeitText(now.addSecs(-3600)), receipt, QStringLiteral("5"),
                           QStringLiteral("waiting..."), QString()}));
    EXPECT_EQ(done, sorted);
    EXPECT_EQ(shownAfterDone,
              QList<QList<qint32>>({sorted.mid(1), sorted.mid(2), sorted.mid(3), {}}));
    EXPECT_EQ(dialog.JobModel()->rowCount(), 0);
}

TEST(BonomatJobModel, ColumnsAndOrder)
{
    TBonomatJobModel model(FormatSettings::german());
    TBonomatSortModel sorted;
    sorted.setSourceModel(&model);
    sorted.setDynamicSortFilter(true);
    sorted.sort(3); // the clicked column must not matter

    const QDateTime zeit(QDate(2026, 3, 14), QTime(18, 42, 10));
    TBonomatJob printing{
        7, 2, zeit, 3, QStringLiteral("Rechnung"), 1, QStringLiteral("printing..."), 40};
    TBonomatJob waiting{8, 2, zeit, 0, QString(), 0, QStringLiteral("waiting..."), 0};
    TBonomatJob urgent{
        9, 0, zeit.addDays(1), 3, QStringLiteral("Rechnung"), 0, QStringLiteral("waiting..."), 0};
    model.AppendJobs({printing, waiting});
    model.AppendJobs({urgent, printing}); // a job shown already is not added twice
    ASSERT_EQ(model.rowCount(), 3);

    const auto row = [&](int r) {
        QStringList texts;
        for (int c = 0; c < TBonomatJobModel::ColumnCount; ++c)
            texts << sorted.index(r, c).data().toString();
        return texts;
    };
    EXPECT_EQ(row(0)[2], QStringLiteral("0"));
    // Same priority and time: the list's order.
    EXPECT_EQ(row(1), QStringList({QStringLiteral("14.03.2026 18:42"), QStringLiteral("Rechnung"),
                                   QStringLiteral("2"), QStringLiteral("printing..."),
                                   QStringLiteral("40%")}));
    EXPECT_EQ(row(2)[4], QString()); // progress only for the job in print

    QStringList captions;
    for (int c = 0; c < TBonomatJobModel::ColumnCount; ++c)
        captions << model.headerData(c, Qt::Horizontal).toString();
    EXPECT_EQ(captions, QStringList({QStringLiteral("Zeit"), QStringLiteral("Typ"),
                                     QStringLiteral("Priorität"), QStringLiteral("Status"),
                                     QStringLiteral("Fortschritt")}));

    waiting.Priority = 0;
    waiting.Zeit = zeit.addDays(-1);
    ASSERT_TRUE(model.UpdateJob(waiting));
    EXPECT_EQ(sorted.index(0, 0).data(TBonomatJobModel::IidRole).toInt(), 8);
    ASSERT_TRUE(model.RemoveRow(1)); // the list's second entry: iid 8
    EXPECT_EQ(sorted.index(0, 0).data(TBonomatJobModel::IidRole).toInt(), 9);
    EXPECT_FALSE(model.UpdateJob(waiting));
}

TEST_F(BonomatDialogTest, WindowLayout)
{
    TBonomatController controller;
    TBonomatDialog dialog(controller);
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Orvan Bonomat"));
    EXPECT_EQ(dialog.size(), QSize(765, 322));
    EXPECT_FALSE(dialog.isVisible()); // starts in the tray

    const QHeaderView *header = dialog.JobList()->header();
    EXPECT_EQ(header->sectionSize(0), 150);
    EXPECT_EQ(header->sectionSize(1), 200);
    EXPECT_EQ(header->sectionSize(4), 100);
    EXPECT_TRUE(header->sectionsMovable());
    EXPECT_EQ(header->sectionResizeMode(3), QHeaderView::Stretch);

    const QList<QAction *> menus = dialog.menuBar()->actions();
    ASSERT_EQ(menus.size(), 1);
    EXPECT_EQ(menus[0]->text(), QStringLiteral("Dokument"));
    QStringList items;
    for (const QAction *action : menus[0]->menu()->actions())
        items << (action->isSeparator() ? QStringLiteral("-") : action->text());
    EXPECT_EQ(items, QStringList({QStringLiteral("Datenbank..."), QStringLiteral("-"),
                                  QStringLiteral("Beenden")}));
    EXPECT_EQ(dialog.WndProp()->Options(), wpSize | wpPosition | wpWndState);
    EXPECT_EQ(dialog.WndProp()->Section(), QStringLiteral("BonomatDialog"));
}

TEST_F(BonomatDialogTest, ClosingHidesAndTheTrayToggles)
{
    TBonomatController controller;
    TBonomatDialog dialog(controller);
    const auto doubleClick = [&] {
        Q_EMIT dialog.TrayIcon()->activated(QSystemTrayIcon::DoubleClick);
    };

    doubleClick();
    EXPECT_TRUE(dialog.isVisible());
    // A single click is no toggle.
    Q_EMIT dialog.TrayIcon()->activated(QSystemTrayIcon::Trigger);
    EXPECT_TRUE(dialog.isVisible());
    doubleClick();
    EXPECT_FALSE(dialog.isVisible());

    doubleClick();
    EXPECT_FALSE(dialog.close());     // refused ...
    EXPECT_FALSE(dialog.isVisible()); // ... and hidden
    EXPECT_FALSE(dialog.QuitRequested());

    // Minimising sends the window to the tray; it comes back normal.
    doubleClick();
    dialog.showMinimized();
    ASSERT_TRUE(waitUntil([&] { return !dialog.isVisible(); }));
    doubleClick();
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_FALSE(dialog.isMinimized());
}

TEST_F(BonomatDialogTest, BeendenEndsTheEventLoop)
{
    TBonomatController controller;
    TBonomatDialog dialog(controller);
    dialog.ToggleVisible();
    dialog.move(33, 44);
    QTimer::singleShot(0, dialog.QuitAction(), &QAction::trigger);
    // Only a watchdog: a loop that "Beenden" does not end returns 99.
    QTimer watchdog;
    watchdog.callOnTimeout([] { QCoreApplication::exit(99); });
    watchdog.start(60000);
    EXPECT_EQ(QApplication::exec(), 0);
    EXPECT_TRUE(dialog.QuitRequested());
    EXPECT_FALSE(dialog.isVisible());
    // Its place is kept for the next start.
    EXPECT_EQ(storedInteger(QStringLiteral("BonomatDialog"), QStringLiteral("Left")), 33);
}

TEST_F(BonomatDialogTest, SessionEndClosesForGood)
{
    TBonomatController controller;
    TBonomatDialog dialog(controller);
    dialog.ToggleVisible();
    dialog.SessionEnding();
    EXPECT_TRUE(dialog.close());
}

TEST_F(BonomatDialogTest, DatenbankStoresTheEditedRecordAndConnects)
{
    QTemporaryDir data;
    TBonomatController controller;
    TBonomatDialog dialog(controller);
    bool edited = false;
    QTimer::singleShot(0, [&] {
        auto *editor = qobject_cast<TDatabaseEditDialog *>(QApplication::activeModalWidget());
        ASSERT_NE(editor, nullptr);
        editor->LocalAction()->trigger();
        editor->FolderEdit()->setText(data.path());
        editor->OkButton()->click();
        edited = true;
    });
    dialog.DatabaseAction()->trigger();
    ASSERT_TRUE(edited);

    const std::optional<TBonomatSettings> stored = LoadSettings();
    ASSERT_TRUE(stored);
    EXPECT_FALSE(stored->Database.Remote);
    EXPECT_EQ(stored->Database.DataFolder, data.path());
    ASSERT_TRUE(controller.Connection());
    EXPECT_EQ(controller.Connection()->DataFolder, data.path());
}

TEST_F(BonomatDialogTest, UnreadableStoredSettingsAreShown)
{
    TOrvanRegistry store;
    store.SetRegRootKey(Current_User);
    store.SetRegSubKey(TOrvanWndProp::RegSubKey(QString::fromLatin1(BonomatTitle)));
    store.WriteSectionString(QStringLiteral("BonomatDialog"), QStringLiteral("Database"),
                             EncodeSixBitString(QStringLiteral("<Database dbid=")));

    TBonomatController controller;
    TBonomatDialog dialog(controller);
    QString shown;
    QTimer::singleShot(0, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        shown = box->text();
        box->accept();
    });
    dialog.ConnectStored();
    EXPECT_FALSE(shown.isEmpty());
    EXPECT_FALSE(controller.Connection()); // stays unconnected
}

} // namespace
