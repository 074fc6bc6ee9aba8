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
#include "qt_translations.h"
#include "sixbit.h"
#include "ui_test_support.h"

#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeView>
#include <QtTest/QTest>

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

// A new job table in the folder of settings, with the jobs queued as a
// station queues them; their iids (fewer when the database refused).
QList<qint32> queueJobs(const TDatabaseSettings &settings, const QList<TStationJob> &jobs)
{
    QList<qint32> iids;
    TOpenDatabase db = OpenDatabase(settings);
    if (!db.database->Connected() || !CreateJobTable(db.database.get()))
        return iids;
    for (const TStationJob &job : jobs) {
        const qint32 iid = QueueJob(db.database.get(), job, false);
        if (iid <= 0)
            break;
        iids << iid;
    }
    return iids;
}

// Stored settings as the window finds them: a six-bit XML text.
void storeConnectionText(const QString &xml)
{
    TOrvanRegistry store;
    store.SetRegRootKey(Current_User);
    store.SetRegSubKey(TOrvanWndProp::RegSubKey(QString::fromLatin1(BonomatTitle)));
    store.WriteSectionString(QStringLiteral("BonomatDialog"), QStringLiteral("Database"),
                             EncodeSixBitString(xml));
}

// Runs act on the modal window of type T as soon as the next modal loop runs.
template <typename T> void whenModal(std::function<void(T &)> act)
{
    QTimer::singleShot(0, [act = std::move(act)] {
        auto *window = qobject_cast<T *>(QApplication::activeModalWidget());
        ASSERT_NE(window, nullptr);
        act(*window);
    });
}

TStationJob stationJob(qint32 priority, const QDateTime &zeit, qint32 typ, qint32 copies = 0,
                       const QString &daten = QStringLiteral("<auftrag/>"),
                       const QString &layout = {})
{
    TStationJob job;
    job.Priority = priority;
    job.Zeit = zeit;
    job.Typ = typ;
    job.Copies = copies;
    job.Daten = daten;
    job.Layout = layout;
    return job;
}

// A real queue on SQLite: the jobs are in the table before the first poll,
// so the poll brings them all at once and the list must sort them; each is
// then skipped (no copies) and its row must go.
TEST_F(BonomatDialogTest, ListShowsSortsAndRemovesTheQueuedJobs)
{
    QTemporaryDir data;
    TDatabaseSettings settings;
    settings.DataFolder = data.path();
    const QDateTime now = QDateTime::currentDateTime();
    const QList<qint32> iids = queueJobs(settings, {
                                                       stationJob(5, now.addSecs(-3600), 3),
                                                       stationJob(1, now, 3),
                                                       // a code no kind has
                                                       stationJob(5, now.addSecs(-7200), 999),
                                                       stationJob(1, now.addSecs(-600), 3),
                                                   });
    ASSERT_EQ(iids.size(), 4);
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
    dialog.setGeometry(QRect(QPoint(33, 44), dialog.size()));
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
    storeConnectionText(QStringLiteral("<Database dbid="));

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

// Jobs that cannot be printed leave the queue, and their reason stays in
// the window: in the failure list (newest first), the status line and the
// tray's tool tip. A job that is skipped by design is no failure. The
// reasons are German, also where they come from Qt's XML parser.
// A kitchen printer that is switched off: the ticket waits in the list with
// the reason, the status line and the tray say so, nothing is a failure.
TEST_F(BonomatDialogTest, AJobForAPrinterThatIsOffWaitsVisibly)
{
    QTemporaryDir data;
    TDatabaseSettings settings;
    settings.DataFolder = data.path();
    const quint16 port = orvan::testing::closedLoopbackPort();
    ASSERT_NE(port, 0);
    const QString layout = BuildLayoutText(
        0, QStringLiteral("kueche-80mm"),
        orvan::testing::readFile(
            orvan::testing::sourcePath(QStringLiteral("layouts/kueche-80mm.lst"))),
        QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?><printer version=\"1\" "
                       "output=\"escpos\" target=\"127.0.0.1:%1\" timeout=\"0.5\"/>")
            .arg(port)
            .toUtf8());
    const QString kitchen =
        QStringLiteral("<Druckdaten Typ=\"Kitcheninfo\"><Kitcheninfos/></Druckdaten>");
    const QList<qint32> iids =
        queueJobs(settings, {stationJob(1, QDateTime::currentDateTime(), 28, 1, kitchen, layout)});
    ASSERT_EQ(iids.size(), 1);

    TBonomatController controller;
    TBonomatDialog dialog(controller, FormatSettings::german());
    QSignalSpy waiting(&controller, &TBonomatController::jobWaiting);
    QSignalSpy printers(&controller, &TBonomatController::printerStateChanged);
    ASSERT_TRUE(controller.Start());
    controller.Connect(settings);
    ASSERT_TRUE(waitUntil([&] { return waiting.size() >= 1 && printers.size() >= 1; }));

    const QString printer = QStringLiteral("Bondrucker 127.0.0.1:%1").arg(port);
    EXPECT_EQ(printers.at(0).at(0).toString(), printer);
    EXPECT_TRUE(printers.at(0).at(1).toBool());
    EXPECT_EQ(printers.at(0).at(2).toString(), QStringLiteral("Drucker aus"));
    ASSERT_EQ(dialog.JobModel()->rowCount(), 1);
    const std::optional<TBonomatJob> job = controller.FindJob(iids[0]);
    ASSERT_TRUE(job);
    EXPECT_EQ(job->StatusText, QStringLiteral("wartet: Drucker aus"));
    const QLabel *state = dialog.findChild<QLabel *>(QStringLiteral("printerState"));
    ASSERT_TRUE(state);
    EXPECT_TRUE(state->text().startsWith(printer + u": Drucker aus seit "))
        << qPrintable(state->text());
    EXPECT_TRUE(state->text().endsWith(u", 1 wartend")) << qPrintable(state->text());
    EXPECT_EQ(dialog.FailureModel()->rowCount(), 0);
    controller.Stop();

    // At the window's own size every line of the status and every reason
    // of the failure list is read whole, a printer off and a failure beside
    // the connection included.
    TBonomatJobResult failed;
    failed.Iid = 4709;
    failed.Typ = 28;
    failed.Outcome = TBonomatOutcome::Failed;
    failed.Reason = QStringLiteral(
        "Der Drucker \"Kueche\" nimmt keine Aufträge an: angehalten seit 18:40 (Papier leer "
        "oder Deckel offen), die Aufträge warten, bis er wieder bereit ist");
    Q_EMIT controller.jobFinished(failed);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    QTest::qWait(100);
    EXPECT_EQ(dialog.size(), QSize(765, 322));
    for (const QLabel *line : {static_cast<const QLabel *>(dialog.ConnectionLabel()), state,
                               static_cast<const QLabel *>(dialog.FailureLabel())}) {
        SCOPED_TRACE(line->objectName().toStdString());
        ASSERT_TRUE(line->isVisible());
        EXPECT_GE(line->height(), line->heightForWidth(line->width()));
        EXPECT_LE(line->mapTo(&dialog, QPoint(line->width(), 0)).x(), dialog.width());
    }
    const QTreeView *list = dialog.FailureList();
    const QModelIndex reason = list->model()->index(0, TBonomatFailureModel::ColGrund);
    const QRect cell = list->visualRect(reason);
    const QRect needed = list->fontMetrics().boundingRect(
        QRect(0, 0, cell.width() - 8, 10000), Qt::TextWordWrap, failed.Reason);
    EXPECT_GE(cell.height(), needed.height()) << cell.width();
    EXPECT_LE(cell.right(), list->viewport()->width());
}

TEST_F(BonomatDialogTest, FailedJobsStayInTheFailureList)
{
    ASSERT_TRUE(InstallQtTranslations());
    QTemporaryDir data;
    TDatabaseSettings settings;
    settings.DataFolder = data.path();
    // A kitchen ticket without infos: print data that any regional settings read.
    const QString kitchen =
        QStringLiteral("<Druckdaten Typ=\"Kitcheninfo\"><Kitcheninfos/></Druckdaten>");
    const QDateTime now = QDateTime::currentDateTime();
    const QList<qint32> iids = queueJobs(
        settings,
        {
            stationJob(1, now, 28, 1, QStringLiteral("<Druckdaten Typ=\"Kitcheninfo\"")),
            stationJob(1, now, 28, 0, kitchen), // no copies: skipped, no failure
            stationJob(1, now, 28, 1, kitchen, QStringLiteral("kaputt")), // layout text no XML
        });
    ASSERT_EQ(iids.size(), 3);

    TBonomatController controller;
    TBonomatDialog dialog(controller, FormatSettings::german());
    QSignalSpy done(&controller, &TBonomatController::jobDone);
    ASSERT_TRUE(controller.Start());
    controller.Connect(settings);
    ASSERT_TRUE(waitUntil([&] { return done.size() == 3; }));
    controller.Stop();

    EXPECT_EQ(dialog.JobModel()->rowCount(), 0);
    const TBonomatFailureModel *failures = dialog.FailureModel();
    ASSERT_EQ(failures->rowCount(), 2);
    // Newest first.
    const TBonomatFailure &layout = failures->FailureAt(0);
    const TBonomatFailure &daten = failures->FailureAt(1);
    EXPECT_EQ(layout.Iid, iids[2]);
    EXPECT_EQ(daten.Iid, iids[0]);
    EXPECT_TRUE(daten.Reason.startsWith(QStringLiteral("Druckdaten unlesbar: ")))
        << qPrintable(daten.Reason);
    EXPECT_EQ(layout.Reason, QStringLiteral("Layout unbrauchbar: Layouttext ist kein XML: "
                                            "Öffnendes Element erwartet."))
        << qPrintable(layout.Reason);
    const QAbstractItemModel *shown = dialog.FailureList()->model();
    EXPECT_EQ(shown->index(0, TBonomatFailureModel::ColAuftrag).data().toString(),
              QString::number(iids[2]));
    EXPECT_EQ(shown->index(0, TBonomatFailureModel::ColTyp).data().toString(),
              TavoPrint().Kinds().KindName(28));
    EXPECT_EQ(shown->index(0, TBonomatFailureModel::ColGrund).data().toString(), layout.Reason);
    EXPECT_FALSE(dialog.FailurePanel()->isHidden());
    const QString status = dialog.FailureLabel()->text();
    EXPECT_TRUE(status.startsWith(QStringLiteral("2 Aufträge nicht gedruckt, zuletzt ")))
        << qPrintable(status);
    EXPECT_TRUE(status.endsWith(QStringLiteral(": Auftrag %1").arg(iids[2])));
    EXPECT_TRUE(dialog.TrayIcon()->toolTip().contains(status));

    dialog.ClearFailuresAction()->trigger();
    EXPECT_EQ(failures->rowCount(), 0);
    EXPECT_TRUE(dialog.FailurePanel()->isHidden());
    EXPECT_EQ(dialog.FailureLabel()->text(), QString());
    EXPECT_EQ(dialog.TrayIcon()->toolTip(), QStringLiteral("Orvan Bonomat"));
}

// A row whose zeit cannot be read waits behind the jobs found before it
// (an invalid time sorted before every other and jumped the queue), and
// shows "?" instead of a time it does not have.
TEST_F(BonomatDialogTest, UnreadableZeitWaitsItsTurn)
{
    QTemporaryDir data;
    TDatabaseSettings settings;
    settings.DataFolder = data.path();
    const QDateTime now = QDateTime::currentDateTime();
    const QList<qint32> iids = queueJobs(
        settings, {stationJob(1, now.addSecs(-600), 3), stationJob(1, now.addSecs(-300), 3)});
    ASSERT_EQ(iids.size(), 2);
    {
        TOpenDatabase db = OpenDatabase(settings);
        TOrvanQuery spoil(db.database.get());
        spoil.setSQL(QStringLiteral("UPDATE tblbonomatdata SET zeit = 'gestern' WHERE iid = :iid"));
        spoil.setParam(QStringLiteral("iid"), iids[1]);
        ASSERT_TRUE(spoil.ExecSQL()) << qPrintable(spoil.errorString());
    }

    TBonomatController controller;
    TBonomatDialog dialog(controller, FormatSettings::german());
    QList<qint32> done;
    QString shownZeit;
    QObject::connect(&controller, &TBonomatController::jobsAdded, [&] {
        for (int row = 0; row < dialog.JobModel()->rowCount(); ++row)
            if (dialog.JobModel()->JobAt(row).Iid == iids[1])
                shownZeit =
                    dialog.JobModel()->index(row, TBonomatJobModel::ColZeit).data().toString();
    });
    QObject::connect(&controller, &TBonomatController::jobDone, [&](qint32 iid) { done << iid; });
    ASSERT_TRUE(controller.Start());
    controller.Connect(settings);
    ASSERT_TRUE(waitUntil([&] { return done.size() == 2; }));
    controller.Stop();
    EXPECT_EQ(done, iids);
    EXPECT_EQ(shownZeit, QStringLiteral("?"));
}

// Where no tray runs, the window is the program's only face: minimising
// keeps it in the task bar, and closing it asks, "Minimieren" first.
TEST_F(BonomatDialogTest, WithoutATrayClosingAsks)
{
    TBonomatController controller;
    TBonomatDialog dialog(controller);
    dialog.SetTrayAvailable(false);
    EXPECT_FALSE(dialog.TrayIcon()->isVisible());
    dialog.show();

    const auto answer = [](const char *button, QString *question = nullptr) {
        whenModal<QMessageBox>([button, question](QMessageBox &box) {
            if (question)
                *question = box.text();
            EXPECT_EQ(box.defaultButton()->text(), QStringLiteral("Minimieren"));
            for (QAbstractButton *b : box.buttons())
                if (b->text() == QString::fromUtf8(button))
                    b->click();
        });
    };
    QString question;
    answer("Minimieren", &question);
    EXPECT_FALSE(dialog.close());
    EXPECT_TRUE(question.contains(QStringLiteral("Bonomat beenden?")));
    ASSERT_TRUE(waitUntil([&] { return dialog.isMinimized(); }));
    QCoreApplication::processEvents();
    EXPECT_TRUE(dialog.isVisible()); // in the task bar, not hidden away

    dialog.showNormal();
    answer("Abbrechen");
    EXPECT_FALSE(dialog.close());
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_FALSE(dialog.QuitRequested());

    answer("Beenden");
    EXPECT_TRUE(dialog.close());
    EXPECT_TRUE(dialog.QuitRequested());
}

// The first start, nothing stored: the window comes up with the connection
// dialog, and the status line says where the database is set.
TEST_F(BonomatDialogTest, FirstStartOpensTheConnectionDialog)
{
    TBonomatController controller;
    TBonomatDialog dialog(controller);
    bool offered = false;
    whenModal<TDatabaseEditDialog>([&](TDatabaseEditDialog &editor) {
        offered = true;
        editor.reject();
    });
    ASSERT_TRUE(controller.Start());
    dialog.ConnectStored();
    EXPECT_TRUE(offered);
    EXPECT_TRUE(dialog.isVisible());
    // Also once the queue has found that the empty folder cannot be opened.
    ASSERT_TRUE(
        waitUntil([&] { return controller.ConnectionState() == TBonomatConnectionState::Failed; }));
    EXPECT_TRUE(
        dialog.ConnectionLabel()->text().startsWith(QStringLiteral("Keine Datenbank eingestellt")))
        << qPrintable(dialog.ConnectionLabel()->text());
    controller.Stop();
}

// A stored value that breaks after its element: the dialog starts from the
// element's values (it showed the default port 5432 and nothing else).
TEST_F(BonomatDialogTest, UnreadableSettingsOpenWithWhatCouldBeRead)
{
    storeConnectionText(QStringLiteral(
        "<Database dbid=\"0\" name=\"\" remote=\"true\" server=\"kasse\" port=\"5433\" "
        "username=\"kellner\" dbname=\"shop\"><kaputt"));
    TBonomatController controller;
    TBonomatDialog dialog(controller);
    QString port, server, db;
    whenModal<TDatabaseEditDialog>([&](TDatabaseEditDialog &editor) {
        port = editor.PortEdit()->text();
        server = editor.ServerEdit()->text();
        db = editor.DatabaseBox()->currentText();
        editor.reject();
    });
    dialog.EditDatabase();
    EXPECT_EQ(port, QStringLiteral("5433"));
    EXPECT_EQ(server, QStringLiteral("kasse"));
    EXPECT_EQ(db, QStringLiteral("shop"));
}

// The status line speaks German also where the database layer does not.
TEST_F(BonomatDialogTest, ConnectionFailureIsShownInGerman)
{
    QTemporaryDir parent;
    TDatabaseSettings missing;
    missing.DataFolder = parent.filePath(QStringLiteral("fehlt"));
    TBonomatController controller;
    TBonomatDialog dialog(controller);
    ASSERT_TRUE(controller.Start());
    controller.Connect(missing);
    ASSERT_TRUE(
        waitUntil([&] { return controller.ConnectionState() == TBonomatConnectionState::Failed; }));
    EXPECT_EQ(dialog.ConnectionLabel()->text(),
              QStringLiteral("Den Datenordner %1 gibt es nicht.").arg(missing.DataFolder));
    controller.Stop();
}

} // namespace
