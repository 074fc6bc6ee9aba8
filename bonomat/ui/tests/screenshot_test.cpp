#include "bonomat_controller.h"
#include "bonomat_dialog.h"
#include "bonomat_settings.h"
#include "database_edit_dialog.h"
#include "ovgastro_print.h"
#include "ui_test_support.h"

#include <QDir>
#include <QPixmap>
#include <QSignalSpy>
#include <QtTest/QTest>

#include <gtest/gtest.h>

using namespace orvan;
using namespace orvan::uitest;

namespace {

// Not a check: the pictures of the windows for the documentation. Runs only
// when ORVAN_UI_SCREENSHOTS names a folder, on a real display:
//   QT_QPA_PLATFORM=xcb ORVAN_UI_SCREENSHOTS=docs/images xvfb-run -a
//       bonomat_ui_tests --gtest_filter='Screenshots.*'
// (in a sanitizer build with ASAN_OPTIONS=detect_leaks=0: libdbus, which the
// xcb platform loads, keeps a buffer until exit).
class Screenshots : public SettingsTest
{
protected:
    void SetUp() override
    {
        m_folder = qEnvironmentVariable("ORVAN_UI_SCREENSHOTS");
        if (m_folder.isEmpty())
            GTEST_SKIP() << "ORVAN_UI_SCREENSHOTS not set";
        SettingsTest::SetUp();
        ASSERT_TRUE(QDir().mkpath(m_folder));
    }

    void save(QWidget &window, const char *name)
    {
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        QTest::qWait(200); // let the style finish its first paint
        const QString file = QDir(m_folder).filePath(QString::fromLatin1(name));
        ASSERT_TRUE(window.grab().save(file, "PNG")) << qPrintable(file);
    }

    QString m_folder;
};

TEST_F(Screenshots, MainWindow)
{
    TBonomatController controller;
    TDatabaseSettings shop;
    shop.DataFolder = QStringLiteral("/srv/kasse");
    controller.Connect(shop);
    TBonomatDialog dialog(controller, FormatSettings::german());

    const QDateTime now(QDate(2026, 3, 14), QTime(19, 42));
    const auto job = [&](qint32 iid, qint32 priority, int minutesAgo, qint32 typ, qint32 state,
                         const char *status, qint32 progress) {
        return TBonomatJob{iid,
                           priority,
                           now.addSecs(-60 * minutesAgo),
                           typ,
                           TavoPrint().Kinds().KindName(typ),
                           state,
                           QString::fromLatin1(status),
                           progress};
    };
    dialog.JobModel()->AppendJobs({
        job(4711, 1, 2, 3, 1, "printing...", 60),
        job(4712, 1, 1, 28, 0, "waiting...", 0),
        job(4713, 5, 3, 11, 0, "waiting...", 0),
        job(4714, 1, 0, 3, 0, "waiting...", 0),
    });
    // One job that could not be printed, as the failure list keeps it.
    TBonomatJobResult failed;
    failed.Iid = 4709;
    failed.Typ = 28;
    failed.Outcome = TBonomatOutcome::Failed;
    failed.Reason = QStringLiteral("Der Drucker \"Kueche\" nimmt keine Aufträge an: angehalten "
                                   "seit 18:40 (Papier leer oder Deckel offen)");
    Q_EMIT controller.jobFinished(failed);
    save(dialog, "bonomat-main.png");
}

TEST_F(Screenshots, ConnectionDialog)
{
    // As after a "Laden" whose server gave a long reason in German.
    TDatabaseEditDialog dialog(
        nullptr, [](const TDatabaseSettings &server, QStringList &, QString &error) {
            error = DatabaseErrorText(
                server, QStringLiteral("Verbindung zum Server auf »kasse-server« (192.0.2.17), "
                                       "Port 5432 fehlgeschlagen: Kein Pfad zum Zielrechner. "
                                       "Läuft der Server auf diesem Rechner und nimmt er "
                                       "TCP/IP-Verbindungen an?"));
        });
    TBonomatSettings record;
    record.Database.Remote = true;
    record.Database.Server = QStringLiteral("kasse-server");
    record.Database.Port = 5432;
    record.Database.UserName = QStringLiteral("bonomat");
    record.Database.Password = QStringLiteral("geheim");
    record.Database.DatabaseName = QStringLiteral("restaurant");
    dialog.SetRecord(record);
    QSignalSpy loaded(&dialog, &TDatabaseEditDialog::loadingFinished);
    dialog.LoadDatabases();
    ASSERT_TRUE(loaded.wait(10000));
    save(dialog, "bonomat-connection.png");
}

} // namespace
