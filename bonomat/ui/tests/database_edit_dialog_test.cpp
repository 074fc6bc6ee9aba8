/*
 * Drives the database settings dialog through its accessors and checks widget state. A record's
 * local or remote mode decides which fields are enabled and when OK is allowed. "Laden" runs a
 * list callback off the window's thread and reports its end through loadingFinished. WriteRecord
 * copies back only the chosen mode. Modal runs such as EditDatabaseSettings and BrowseFolder are
 * driven by zero-delay timers that fire once the modal loop is running and act on the active modal
 * widget.
 */
#include "bonomat_settings.h"
#include "database_edit_dialog.h"
#include "orvan_controls.h"
#include "ui_test_support.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QFileDialog>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace orvan;
using namespace orvan::uitest;

namespace {

// A remote record with every server field filled and a non-default port 5433, so a copied port can
// be told from a default one; DbId 7 and the name let the write-back tests see which fields
// survive.
TBonomatSettings serverRecord()
{
    TBonomatSettings s;
    s.DbId = 7;
    s.Name = QStringLiteral("Filiale");
    s.Database.Remote = true;
    s.Database.Server = QStringLiteral("kasse.local");
    s.Database.Port = 5433;
    s.Database.UserName = QStringLiteral("kellner");
    s.Database.Password = QStringLiteral("geheim");
    s.Database.DatabaseName = QStringLiteral("shop");
    return s;
}

// Only a data folder is set and Remote keeps its default, which the first test shows the dialog
// reads as local mode.
TBonomatSettings localRecord()
{
    TBonomatSettings s;
    s.Database.DataFolder = QStringLiteral("/srv/kasse");
    return s;
}

class DatabaseEditDialogTest : public SettingsTest
{};

TEST_F(DatabaseEditDialogTest, OpensAsTheRecordSays)
{
    // Built without a callback, so this dialog has no way to ask a server.
    TDatabaseEditDialog local(nullptr);
    local.SetRecord(localRecord());
    EXPECT_EQ(local.windowTitle(), QStringLiteral("Datenbankeinstellungen"));
    local.show();
    // Measured after show(); 393 by 192 is also the base size the long-reason test compares
    // against.
    EXPECT_EQ(local.geometry().size(), QSize(393, 192)); // the client area
    EXPECT_TRUE(local.LocalAction()->isChecked());
    EXPECT_FALSE(local.RemoteAction()->isChecked());
    EXPECT_TRUE(local.FolderEdit()->isEnabled());
    EXPECT_TRUE(local.FolderButton()->isEnabled());
    // In local mode every server field, the database box and the load button are disabled.
    for (QWidget *field : std::initializer_list<QWidget *>{local.ServerEdit(), local.PortEdit(),
                                                           local.UserEdit(), local.PasswordEdit(),
                                                           local.DatabaseBox(), local.LoadButton()})
        EXPECT_FALSE(field->isEnabled());
    EXPECT_TRUE(local.LoadButton()->isHidden()); // no callback, no "Laden"
    EXPECT_EQ(local.FolderEdit()->text(), QStringLiteral("/srv/kasse"));
    EXPECT_TRUE(local.OkButton()->isEnabled());

    // A callback that does nothing is enough to make "Laden" visible.
    TDatabaseEditDialog remote(nullptr, [](const TDatabaseSettings &, QStringList &, QString &) {});
    remote.SetRecord(serverRecord());
    EXPECT_TRUE(remote.RemoteAction()->isChecked());
    EXPECT_FALSE(remote.FolderEdit()->isEnabled());
    EXPECT_TRUE(remote.ServerEdit()->isEnabled());
    EXPECT_FALSE(remote.LoadButton()->isHidden());
    EXPECT_EQ(remote.PortEdit()->text(), QStringLiteral("5433"));
    // The mask drops the vertical alignment bits, so only the horizontal right alignment is
    // compared.
    EXPECT_EQ(remote.PortEdit()->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignRight);
    EXPECT_EQ(remote.PasswordEdit()->echoMode(), QLineEdit::Password);
    EXPECT_EQ(remote.DatabaseBox()->currentText(), QStringLiteral("shop"));
    EXPECT_TRUE(remote.OkButton()->isEnabled());
}

TEST_F(DatabaseEditDialogTest, OkOnlyForACompleteEntry)
{
    // ok is the expected OK state after filling the fields in the chosen mode; okInOtherMode is
    // the state after switching modes with the same text. For example, "no server" also fills the
    // folder "/srv", so switching to local makes OK true. "local without folder" fills every
    // server field, so remote passes.
    struct Case
    {
        const char *name;
        bool remote;
        const char *folder, *server, *port, *user, *password, *db;
        bool ok;
        bool okInOtherMode;
    };
    // The port cases pin the accepted range: 0, empty and 65536 keep OK disabled while 5432
    // enables it.
    const Case cases[] = {
        {"server complete", true, "", "kasse", "5432", "kellner", "pw", "shop", true, false},
        {"port 0", true, "", "kasse", "0", "kellner", "pw", "shop", false, false},
        {"port empty", true, "", "kasse", "", "kellner", "pw", "shop", false, false},
        {"port beyond TCP", true, "", "kasse", "65536", "kellner", "pw", "shop", false, false},
        {"no password", true, "", "kasse", "5432", "kellner", "", "shop", false, false},
        {"no database name", true, "", "kasse", "5432", "kellner", "pw", "", false, false},
        {"no server", true, "/srv", "", "5432", "kellner", "pw", "shop", false, true},
        {"local with folder", false, "/srv", "", "", "", "", "", true, false},
        {"local without folder", false, "", "kasse", "5432", "kellner", "pw", "shop", false, true},
    };
    // Each case gets a fresh dialog, so no text or mode carries over from the case before.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TDatabaseEditDialog dialog(nullptr);
        (c.remote ? dialog.RemoteAction() : dialog.LocalAction())->trigger();
        dialog.FolderEdit()->setText(QString::fromLatin1(c.folder));
        dialog.ServerEdit()->setText(QString::fromLatin1(c.server));
        dialog.PortEdit()->setText(QString::fromLatin1(c.port));
        dialog.UserEdit()->setText(QString::fromLatin1(c.user));
        dialog.PasswordEdit()->setText(QString::fromLatin1(c.password));
        // The name is typed as edit text, not picked from an item, since the list is empty.
        dialog.DatabaseBox()->setEditText(QString::fromLatin1(c.db));
        EXPECT_EQ(dialog.OkButton()->isEnabled(), c.ok);
        // A mode switch validates too: the other mode's answer is not kept.
        (c.remote ? dialog.LocalAction() : dialog.RemoteAction())->trigger();
        EXPECT_EQ(dialog.OkButton()->isEnabled(), c.okInOtherMode);
    }
}

TEST_F(DatabaseEditDialogTest, LadenAsksTheServerOnlyWhenComplete)
{
    // The callback runs in a thread of its own; the test reads what it saw
    // only after the dialog reported the end of the question.
    QList<TDatabaseSettings> asked;
    // Captured by reference, so changing it between clicks changes what the next question returns.
    QStringList offered;
    TDatabaseEditDialog dialog(nullptr,
                               [&](const TDatabaseSettings &record, QStringList &list, QString &) {
                                   asked << record;
                                   list = offered;
                               });
    QSignalSpy finished(&dialog, &TDatabaseEditDialog::loadingFinished);
    TBonomatSettings record = serverRecord();
    // Port 0 makes the entry incomplete, so the first click must not reach the callback.
    record.Database.Port = 0;
    dialog.SetRecord(record);
    dialog.show();
    // A leftover item "alt" shows that an empty answer keeps the list, while a non-empty answer
    // replaces it: after two names are offered the box holds exactly two.
    dialog.DatabaseBox()->addItem(QStringLiteral("alt"));
    // Typed text "shop" checks that a load neither sends the typed name nor overwrites it.
    dialog.DatabaseBox()->setEditText(QStringLiteral("shop"));

    QTest::mouseClick(dialog.LoadButton(), Qt::LeftButton);
    EXPECT_TRUE(asked.isEmpty()); // port 0: nothing to ask

    dialog.PortEdit()->setText(QStringLiteral("5433"));
    QTest::mouseClick(dialog.LoadButton(), Qt::LeftButton); // the server offers nothing
    // QSignalSpy::wait waits for an emission after the call; ten seconds bounds a hang.
    ASSERT_TRUE(finished.wait(10000));
    ASSERT_EQ(asked.size(), 1);
    EXPECT_TRUE(asked[0].Remote);
    EXPECT_EQ(asked[0].Server, QStringLiteral("kasse.local"));
    EXPECT_EQ(asked[0].Port, 5433);
    EXPECT_EQ(asked[0].UserName, QStringLiteral("kellner"));
    EXPECT_EQ(asked[0].Password, QStringLiteral("geheim"));
    // The question goes out without a database name even though "shop" is typed.
    EXPECT_EQ(asked[0].DatabaseName, QString());
    EXPECT_EQ(dialog.DatabaseBox()->count(), 1);
    EXPECT_EQ(dialog.DatabaseBox()->itemText(0), QStringLiteral("alt"));
    EXPECT_EQ(dialog.MessageLabel()->text(),
              QStringLiteral("Der Server bietet keine Datenbanken an."));

    offered = {QStringLiteral("kasse"), QStringLiteral("lager")};
    QTest::mouseClick(dialog.LoadButton(), Qt::LeftButton);
    ASSERT_TRUE(finished.wait(10000));
    ASSERT_EQ(dialog.DatabaseBox()->count(), 2);
    EXPECT_EQ(dialog.DatabaseBox()->itemText(1), QStringLiteral("lager"));
    // The typed name stays while the list is filled in underneath it.
    EXPECT_EQ(dialog.DatabaseBox()->currentText(), QStringLiteral("shop"));
    EXPECT_TRUE(dialog.DatabaseBox()->view()->isVisible()); // dropped down
    // A successful load drops the list down; closing it keeps the popup from outliving the test.
    dialog.DatabaseBox()->hidePopup();
}

// A TCP port on 127.0.0.1 that takes connections into its backlog and never
// says a word; close() makes it a port that refuses.
class SilentPort
{
public:
    // The zeroed address has port 0, so bind lets the kernel pick a free loopback port and
    // getsockname reads it back. On any failure m_port stays 0, which the tests assert against.
    SilentPort()
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        // listen with a backlog of 16 lets the kernel complete handshakes without accept(), so a
        // client connects and then waits for bytes that never come.
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr *>(&address), length) != 0 ||
            ::listen(m_fd, 16) != 0 ||
            ::getsockname(m_fd, reinterpret_cast<sockaddr *>(&address), &length) != 0)
            return;
        m_port = ntohs(address.sin_port);
    }
    ~SilentPort() { close(); }
    // Resetting m_fd to -1 makes a second close(), such as the destructor's after an explicit one,
    // do nothing.
    void close()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }
    quint16 port() const { return m_port; }

private:
    int m_fd = -1;
    quint16 m_port = 0;
};

// A reason of several lines: the dialog keeps its width and grows, every
// field keeps its height, the whole text stands above the buttons; a switch
// to the local folder takes the server's reason away.
TEST_F(DatabaseEditDialogTest, LongReasonIsReadWholeAndGoesWithTheMode)
{
    const QString reason = QStringLiteral(
        "Datenbank nicht erreichbar: Verbindung zum Server auf »kasse-server.filiale-nord.example« "
        "(192.0.2.17), Port 5432 fehlgeschlagen: Die Wartezeit für die Verbindung ist abgelaufen. "
        "Läuft der Server auf diesem Rechner, und nimmt er TCP/IP-Verbindungen an?");
    // The callback fills only the error and leaves the list empty, so the reason alone reaches the
    // message label.
    TDatabaseEditDialog dialog(nullptr, [&](const TDatabaseSettings &, QStringList &,
                                            QString &error) { error = reason; });
    dialog.SetRecord(serverRecord());
    dialog.show();
    QSignalSpy finished(&dialog, &TDatabaseEditDialog::loadingFinished);
    // Called directly, the load skips the button click.
    dialog.LoadDatabases();
    ASSERT_TRUE(finished.wait(10000));
    // Lets pending events, such as layout requests posted while the message was set, run before
    // any geometry is read.
    QCoreApplication::processEvents();

    QLabel *message = dialog.MessageLabel();
    ASSERT_EQ(message->text(), reason);
    EXPECT_EQ(dialog.width(), 393);
    EXPECT_GT(dialog.height(), 192);
    // heightForWidth gives the height the wrapped text needs at the label's current width, so the
    // label shows the whole text.
    EXPECT_GE(message->height(), message->heightForWidth(message->width()));
    EXPECT_LE(message->geometry().bottom(), dialog.OkButton()->geometry().top());
    for (QWidget *field : std::initializer_list<QWidget *>{
             dialog.ServerEdit(), dialog.UserEdit(), dialog.DatabaseBox(), dialog.FolderEdit()})
        EXPECT_GE(field->height(), field->sizeHint().height()) << field->metaObject()->className();

    // Switching to local clears the server's message, hides the label and shrinks the dialog back
    // to its base size.
    dialog.LocalAction()->trigger();
    EXPECT_TRUE(message->text().isEmpty());
    EXPECT_FALSE(message->isVisible());
    EXPECT_EQ(dialog.size(), QSize(393, 192));
}

// "Laden" against real sockets on loopback, through the real question
// bonomat asks: a port that accepts and never answers must neither freeze
// the window nor end without a word, and a wait can be stopped.
class DatabaseEditDialogLoadingTest : public DatabaseEditDialogTest
{
protected:
    // Waits for any background question to end before the base fixture's own teardown runs.
    void TearDown() override
    {
        TDatabaseEditDialog::WaitForLoaders();
        DatabaseEditDialogTest::TearDown();
    }

    // Uses the real ListRemoteDatabases against loopback on the given port. The unique_ptr lets a
    // test destroy the dialog while its question still runs.
    static std::unique_ptr<TDatabaseEditDialog> dialogFor(quint16 port)
    {
        auto dialog = std::make_unique<TDatabaseEditDialog>(
            nullptr, [](const TDatabaseSettings &server, QStringList &list, QString &error) {
                list = ListRemoteDatabases(server, &error);
            });
        TBonomatSettings record = serverRecord();
        record.Database.Server = QStringLiteral("127.0.0.1");
        record.Database.Port = port;
        dialog->SetRecord(record);
        dialog->show();
        return dialog;
    }
};

TEST_F(DatabaseEditDialogLoadingTest, SilentServerKeepsTheWindowAliveAndIsNamed)
{
    SilentPort silent;
    ASSERT_NE(silent.port(), 0);
    auto dialog = dialogFor(silent.port());
    QSignalSpy finished(dialog.get(), &TDatabaseEditDialog::loadingFinished);

    QTest::mouseClick(dialog->LoadButton(), Qt::LeftButton);
    // The loading state shows as soon as the click returns: busy bar, "Stopp" label and a message
    // naming the host.
    EXPECT_TRUE(dialog->Loading());
    EXPECT_TRUE(dialog->BusyBar()->isVisible());
    EXPECT_EQ(dialog->LoadButton()->text(), QStringLiteral("Stopp"));
    EXPECT_TRUE(dialog->MessageLabel()->text().contains(QStringLiteral("127.0.0.1")));
    // The window's thread goes on while the server keeps silent.
    int ticks = 0;
    // Each 50 ms tick needs a turn of the window's event loop, so more than one tick during the
    // wait shows the loop was not blocked.
    QTimer ticker;
    ticker.callOnTimeout([&] { ++ticks; });
    ticker.start(50);
    // Sixty seconds leaves room for the connection time-out inside ListRemoteDatabases.
    ASSERT_TRUE(finished.wait(60000)); // the connection time-out ends it
    EXPECT_GT(ticks, 1);
    EXPECT_FALSE(dialog->Loading());
    EXPECT_FALSE(dialog->BusyBar()->isVisible());
    EXPECT_EQ(dialog->LoadButton()->text(), QStringLiteral("Laden"));
    EXPECT_EQ(dialog->MessageLabel()->text(),
              QStringLiteral("Der Server 127.0.0.1:%1 antwortet nicht (Zeit abgelaufen).")
                  .arg(silent.port()));
    // A time-out leaves the database list empty.
    EXPECT_EQ(dialog->DatabaseBox()->count(), 0);

    // Stopped at once; the late answer changes nothing.
    QTest::mouseClick(dialog->LoadButton(), Qt::LeftButton);
    // The second click lands while the new question is running, and so stops it.
    ASSERT_TRUE(dialog->Loading());
    QTest::mouseClick(dialog->LoadButton(), Qt::LeftButton);
    EXPECT_FALSE(dialog->Loading());
    // Stopping emits loadingFinished once, so the count is two. The late answer, after
    // WaitForLoaders and processEvents, must neither emit again nor replace the cancel message.
    EXPECT_EQ(finished.size(), 2);
    EXPECT_EQ(dialog->LoadButton()->text(), QStringLiteral("Laden"));
    EXPECT_EQ(dialog->MessageLabel()->text(), QStringLiteral("Laden abgebrochen."));
    TDatabaseEditDialog::WaitForLoaders();
    QCoreApplication::processEvents();
    EXPECT_EQ(dialog->MessageLabel()->text(), QStringLiteral("Laden abgebrochen."));
    EXPECT_EQ(finished.size(), 2);
}

TEST_F(DatabaseEditDialogLoadingTest, RefusingPortIsNamedAndAClosedDialogIsNoHarm)
{
    SilentPort probe; // a port that was free a moment ago
    const quint16 port = probe.port();
    ASSERT_NE(port, 0);
    probe.close();
    // The closed probe leaves a port that is expected to refuse at once.
    auto dialog = dialogFor(port);
    QSignalSpy finished(dialog.get(), &TDatabaseEditDialog::loadingFinished);
    QTest::mouseClick(dialog->LoadButton(), Qt::LeftButton);
    ASSERT_TRUE(finished.wait(60000));
    EXPECT_EQ(dialog->MessageLabel()->text(),
              QStringLiteral("Der Server 127.0.0.1:%1 nimmt keine Verbindung an: läuft er, und "
                             "stimmt der Port?")
                  .arg(port));

    // The dialog may go while its question still runs.
    QTest::mouseClick(dialog->LoadButton(), Qt::LeftButton);
    // Destroying the dialog mid-question and then letting the loader end and queued events run
    // checks that the late answer has no dialog to reach; the test fails only by crashing.
    dialog.reset();
    TDatabaseEditDialog::WaitForLoaders();
    QCoreApplication::processEvents();
}

// An answer that comes at once must arrive too: the thread that asked is
// freed as its answer is handed over, and freeing it once swallowed the
// answer now and then.
TEST_F(DatabaseEditDialogLoadingTest, InstantAnswersAreNeverLost)
{
    // The callback returns at once, which makes the handover as tight as it gets.
    TDatabaseEditDialog dialog(nullptr, [](const TDatabaseSettings &, QStringList &list,
                                           QString &) { list = {QStringLiteral("kasse")}; });
    dialog.SetRecord(serverRecord());
    QSignalSpy finished(&dialog, &TDatabaseEditDialog::loadingFinished);
    // Two hundred rounds make a rare lost answer likely to show at least once.
    for (int round = 1; round <= 200; ++round) {
        dialog.LoadDatabases();
        // The size check comes first because the signal may already have arrived, and wait() would
        // then sit waiting for a later emission.
        ASSERT_TRUE(finished.size() == round || finished.wait(10000)) << "round " << round;
        // The count staying at 1 every round shows each load replaces the list rather than
        // appending to it.
        ASSERT_EQ(dialog.DatabaseBox()->count(), 1);
        // Each successful load drops the list down; it is closed again before the next round.
        dialog.DatabaseBox()->hidePopup();
    }
}

TEST_F(DatabaseEditDialogTest, WriteBackEmptiesTheOtherMode)
{
    TDatabaseEditDialog dialog(nullptr);
    dialog.SetRecord(serverRecord());
    // Folder text typed while in remote mode, to check that a remote write-back ignores it.
    dialog.FolderEdit()->setText(QStringLiteral("/stale"));

    TBonomatSettings remote = localRecord();
    // The target starts as a local record, so an empty DataFolder afterwards shows the folder was
    // actively cleared.
    dialog.WriteRecord(remote);
    EXPECT_TRUE(remote.Database.Remote);
    EXPECT_EQ(remote.Database.DataFolder, QString());
    EXPECT_EQ(remote.Database.Port, 5433);
    EXPECT_EQ(remote.Database.DatabaseName, QStringLiteral("shop"));

    dialog.LocalAction()->trigger();
    // The server's fields stay on screen ...
    EXPECT_EQ(dialog.ServerEdit()->text(), QStringLiteral("kasse.local"));
    TBonomatSettings local = serverRecord();
    dialog.WriteRecord(local);
    // ... but the record gets none of them, and no name.
    EXPECT_FALSE(local.Database.Remote);
    EXPECT_EQ(local.Database.DataFolder, QStringLiteral("/stale"));
    EXPECT_EQ(local.Database.Server, QString());
    EXPECT_EQ(local.Database.Port, 0);
    EXPECT_EQ(local.Database.UserName, QString());
    EXPECT_EQ(local.Database.Password, QString());
    EXPECT_EQ(local.Database.DatabaseName, QString());
    // A local write-back empties the name but keeps DbId 7.
    EXPECT_EQ(local.Name, QString());
    EXPECT_EQ(local.DbId, 7);

    // 300 characters are cut to 255 on write-back.
    dialog.FolderEdit()->setText(QString(300, u'x'));
    dialog.WriteRecord(local);
    EXPECT_EQ(local.Database.DataFolder.size(), 255);
}

TEST_F(DatabaseEditDialogTest, EditDatabaseSettingsWritesBackOnlyOnOk)
{
    TBonomatSettings record = serverRecord();
    // The single shot fires only after EditDatabaseSettings has entered the dialog's modal loop,
    // so the active modal widget is the dialog.
    QTimer::singleShot(0, [] {
        auto *dialog = qobject_cast<TDatabaseEditDialog *>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        // The move is what the stored "Left" value checks, even though the dialog is cancelled.
        dialog->setGeometry(QRect(QPoint(21, 34), dialog->size()));
        dialog->DatabaseBox()->setEditText(QStringLiteral("lager"));
        // Escape from the drop-down list, which has a key handling of its own.
        QTest::keyClick(dialog->DatabaseBox(), Qt::Key_Escape);
    });
    // Escape cancels, so the call returns false and the record equals a fresh serverRecord().
    EXPECT_FALSE(EditDatabaseSettings(nullptr, record));
    EXPECT_EQ(record, serverRecord());
    // The dialog keeps its place.
    EXPECT_EQ(storedInteger(QStringLiteral("DatabaseEditDialog"), QStringLiteral("Left")), 21);

    QTimer::singleShot(0, [] {
        auto *dialog = qobject_cast<TDatabaseEditDialog *>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        // The second run opens at the place saved by the cancelled first run.
        EXPECT_EQ(dialog->geometry().topLeft(), QPoint(21, 34));
        dialog->DatabaseBox()->setEditText(QStringLiteral("lager"));
        // Return in a line edit presses the default button, OK, which writes back the typed name
        // and empties Name.
        QTest::keyClick(dialog->UserEdit(), Qt::Key_Return); // the default button
    });
    EXPECT_TRUE(EditDatabaseSettings(nullptr, record));
    EXPECT_EQ(record.Database.DatabaseName, QStringLiteral("lager"));
    EXPECT_EQ(record.Name, QString());
}

TEST_F(DatabaseEditDialogTest, FolderButtonTakesTheChosenFolder)
{
    QTemporaryDir chosen;
    TDatabaseEditDialog dialog(nullptr);
    dialog.SetRecord(localRecord());
    QString title;
    // Runs inside the file dialog's modal loop started by BrowseFolder.
    QTimer::singleShot(0, [&] {
        auto *files = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        ASSERT_NE(files, nullptr);
        title = files->windowTitle();
        // With the directory set, accept() is taken as choosing it, as the folder text afterwards
        // shows.
        files->setDirectory(chosen.path());
        static_cast<QDialog *>(files)->accept(); // QFileDialog hides its accept()
    });
    dialog.BrowseFolder();
    EXPECT_EQ(title, QStringLiteral("Datenordner"));
    EXPECT_EQ(dialog.FolderEdit()->text(), chosen.path());

    QTimer::singleShot(0, [] {
        // The guard keeps the test from crashing if no file dialog is active when the timer fires.
        if (auto *files = qobject_cast<QFileDialog *>(QApplication::activeModalWidget()))
            files->reject();
    });
    dialog.BrowseFolder();
    EXPECT_EQ(dialog.FolderEdit()->text(), chosen.path()); // cancelled: unchanged
}

} // namespace
