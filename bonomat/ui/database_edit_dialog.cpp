/*
 * Builds and runs the connection dialog, which takes either a local data folder or a server with
 * port, user, password and database name; two exclusive tool bar actions switch between the modes.
 * SetRecord fills the fields, every edit re-runs validate to enable OK, and WriteRecord copies
 * back only the fields of the current mode. "Laden" hands copies of the server fields to the
 * callback on a QThread. Its single finished connection frees the thread, and it hands the answer
 * over only while the dialog still exists and still waits for that same thread. Threads that have
 * not ended sit in a process-wide list, which WaitForLoaders empties at program end.
 */
#include "database_edit_dialog.h"

#include "bonomat_texts.h"
#include "gui_tools.h"
#include "orvan_controls.h"
#include "orvan_wndprop.h"

#include <QAbstractItemView>
#include <QActionGroup>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QStyle>
#include <QThread>
#include <QToolBar>
#include <QVBoxLayout>

#include <memory>
#include <utility>

namespace orvan {

namespace {

// The record's strings held at most 255 characters; so do ours.
constexpr int kMaxText = 255;
// serverGiven accepts a port only from 1 up to this value; a typed 70000 leaves OK disabled.
constexpr int kMaxPort = 65535;

// The tags of the two mode actions.
constexpr int kTagRemote = 0;
// These tags are stored as action data, so one handler on the action group can tell the two modes
// apart.
constexpr int kTagLocal = 1;

// The client area the dialog always had.
constexpr QSize kClientSize(393, 192);

// The server questions of this process that have not ended, main thread
// only. A question outlives its dialog; the program waits for them at its end.
QList<QThread *> &Loaders()
{
    // A function-local static, so the list is built on first use; it is touched only from the main
    // thread, through LoadDatabases, the finished handler and WaitForLoaders.
    static QList<QThread *> loaders;
    return loaders;
}

// Every plain text field gets the same limit of 255 characters, which WriteRecord enforces again
// with left().
TOrvanEdit *MakeEdit(QWidget *parent)
{
    auto *edit = new TOrvanEdit(parent);
    edit->setMaxLength(kMaxText);
    return edit;
}

} // namespace

TDatabaseEditDialog::TDatabaseEditDialog(QWidget *owner, TListDatabasesEvent onListDatabases)
    : QDialog(owner), m_onListDatabases(std::move(onListDatabases))
{
    setObjectName(QStringLiteral("DatabaseEditDialog"));
    setWindowTitle(QString::fromUtf8(texts::DatabaseDialogCaption));
    // A fixed dialog border: a title and a close button, nothing to resize.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);

    auto *toolBar = new QToolBar(this);
    toolBar->setToolButtonStyle(Qt::ToolButtonTextOnly);
    auto *modes = new QActionGroup(this);
    modes->setExclusive(true);
    m_remoteAction = toolBar->addAction(QString::fromUtf8(texts::ModeRemote));
    m_remoteAction->setData(kTagRemote);
    m_localAction = toolBar->addAction(QString::fromUtf8(texts::ModeLocal));
    m_localAction->setData(kTagLocal);
    for (QAction *action : {m_remoteAction, m_localAction}) {
        action->setCheckable(true);
        modes->addAction(action);
    }
    // A click on an already checked action in an exclusive group still triggers, but SwitchMode
    // returns at once when the mode does not change.
    connect(modes, &QActionGroup::triggered, this,
            [this](QAction *action) { SwitchMode(action->data().toInt() == kTagRemote); });

    auto *grid = new QGridLayout;
    const auto label = [this](const char *text) {
        return new TOrvanLabel(QString::fromUtf8(text), this);
    };

    m_folderLabel = label(texts::LabelDataFolder);
    m_folder = MakeEdit(this);
    m_folderButton = new TOrvanSpeedButton(this);
    m_folderButton->SetFlat(true);
    m_folderButton->setIcon(style()->standardIcon(QStyle::SP_DirOpenIcon));
    m_folderButton->setToolTip(QString::fromUtf8(texts::FolderDialogTitle));
    connect(m_folderButton, &QToolButton::clicked, this, &TDatabaseEditDialog::BrowseFolder);
    grid->addWidget(m_folderLabel, 0, 0);
    grid->addWidget(m_folder, 0, 1, 1, 3);
    grid->addWidget(m_folderButton, 0, 4);

    TOrvanLabel *serverLabel = label(texts::LabelServer);
    m_server = MakeEdit(this);
    TOrvanLabel *portLabel = label(texts::LabelPort);
    m_port = MakeEdit(this);
    m_port->SetEditType(etPositivNumeric);
    m_port->SetDecimals(0);
    m_port->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // Five digits cover ports up to 65535; a larger five-digit number is still refused by
    // serverGiven.
    m_port->setMaxLength(5);
    grid->addWidget(serverLabel, 1, 0);
    grid->addWidget(m_server, 1, 1);
    grid->addWidget(portLabel, 1, 2);
    grid->addWidget(m_port, 1, 3);

    TOrvanLabel *userLabel = label(texts::LabelUser);
    m_user = MakeEdit(this);
    TOrvanLabel *passwordLabel = label(texts::LabelPassword);
    m_password = MakeEdit(this);
    m_password->setEchoMode(QLineEdit::Password);
    // One star per character, whatever the style's own mask is.
    m_password->setStyleSheet(QStringLiteral("lineedit-password-character: 42"));
    grid->addWidget(userLabel, 2, 0);
    grid->addWidget(m_user, 2, 1);
    grid->addWidget(passwordLabel, 2, 2);
    grid->addWidget(m_password, 2, 3);

    TOrvanLabel *dbLabel = label(texts::LabelDatabaseName);
    m_dbName = new TOrvanCombobox(this);
    m_dbName->setEditable(true);
    m_dbName->setInsertPolicy(QComboBox::NoInsert);
    m_dbName->lineEdit()->setMaxLength(kMaxText);
    m_load = new TOrvanSpeedButton(this);
    m_load->SetFlat(true);
    m_load->setText(QString::fromUtf8(texts::LoadDatabases));
    connect(m_load, &QToolButton::clicked, this, &TDatabaseEditDialog::LoadDatabases);
    grid->addWidget(dbLabel, 3, 0);
    grid->addWidget(m_dbName, 3, 1, 1, 3);
    grid->addWidget(m_load, 3, 4);
    // Column 1 holds server, user and the wide fields, and it grows three times as fast as column
    // 3, which holds port and password.
    grid->setColumnStretch(1, 3);
    grid->setColumnStretch(3, 1);
    // SwitchMode enables and disables these labels together with the server fields.
    m_serverLabels = {serverLabel, portLabel, userLabel, passwordLabel, dbLabel};

    m_message = new QLabel(this);
    m_message->setObjectName(QStringLiteral("message"));
    m_message->setWordWrap(true);
    m_message->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_message->hide();
    m_busy = new QProgressBar(this);
    m_busy->setRange(0, 0); // no steps to count: only that it works
    m_busy->setTextVisible(false);
    // The bar only shows that work is going on, so it is kept to about half a text line in height.
    m_busy->setMaximumHeight(m_busy->fontMetrics().height() / 2 + 2);
    m_busy->hide();

    m_ok = new QPushButton(QString::fromUtf8(texts::ButtonOk), this);
    m_ok->setDefault(true);
    connect(m_ok, &QPushButton::clicked, this, &QDialog::accept);
    m_cancel = new QPushButton(QString::fromUtf8(texts::ButtonCancel), this);
    // With autoDefault off, Return inside the dialog goes to OK, which is the default button, and
    // never to Cancel.
    m_cancel->setAutoDefault(false);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_ok);
    buttons->addWidget(m_cancel);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 4, 8, 8);
    layout->setSpacing(4);
    grid->setVerticalSpacing(4);
    layout->setMenuBar(toolBar);
    layout->addLayout(grid);
    layout->addWidget(m_busy);
    layout->addWidget(m_message);
    layout->addStretch(1);
    layout->addLayout(buttons);

    // Escape cancels from every control, also one that would take the key.
    auto *escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(escape, &QShortcut::activated, this, &QDialog::reject);

    // Every field that validate reads re-runs it on each change, so OK always reflects the current
    // texts.
    for (TOrvanEdit *edit : {m_folder, m_server, m_port, m_user, m_password})
        connect(edit, &QLineEdit::textChanged, this, &TDatabaseEditDialog::validate);
    connect(m_dbName, &QComboBox::editTextChanged, this, &TDatabaseEditDialog::validate);

    // SwitchMode does nothing when the mode is unchanged, so m_remote is set false first to make
    // the call to true really enable the server fields, disable the folder fields and check the
    // Remote action.
    m_remote = false;
    SwitchMode(true);
    // Without a callback there is nothing to ask, so the "Laden" button is hidden, although it is
    // still enabled and disabled with the server fields.
    m_load->setVisible(bool(m_onListDatabases));

    // The width the dialog always had; the height grows with a long message
    // so that fields and buttons keep their room and every line is read.
    fitToMessage();

    // Only the dialog's position is stored under the program's key; its size is fixed by
    // fitToMessage.
    m_wndProp = new TOrvanWndProp(this);
    m_wndProp->SetAppKey(QString::fromLatin1(BonomatTitle));
    m_wndProp->SetOptions(wpPosition);
}

TDatabaseEditDialog::~TDatabaseEditDialog() = default;

// Switching the mode first also cancels any running question and clears its message. The closing
// validate covers the case where setting the texts changed nothing.
void TDatabaseEditDialog::SetRecord(const TBonomatSettings &settings)
{
    const TDatabaseSettings &db = settings.Database;
    SwitchMode(db.Remote);
    m_folder->setText(db.DataFolder);
    m_server->setText(db.Server);
    m_port->SetAsInteger(db.Port);
    m_user->setText(db.UserName);
    m_password->setText(db.Password);
    m_dbName->setEditText(db.DatabaseName);
    validate();
}

// Texts are cut to kMaxText, so a 300-character server name is stored as its first 255 characters.
// The fields of the other mode are emptied, and Name is cleared in both modes.
void TDatabaseEditDialog::WriteRecord(TBonomatSettings &settings) const
{
    TDatabaseSettings &db = settings.Database;
    settings.Name.clear();
    db.Remote = m_remote;
    if (m_remote) {
        db.DataFolder.clear();
        db.Server = m_server->text().left(kMaxText);
        db.Port = m_port->AsInteger();
        db.UserName = m_user->text().left(kMaxText);
        db.Password = m_password->text().left(kMaxText);
        db.DatabaseName = m_dbName->currentText().left(kMaxText);
    } else {
        db.DataFolder = m_folder->text().left(kMaxText);
        db.Server.clear();
        db.Port = 0;
        db.UserName.clear();
        db.Password.clear();
        db.DatabaseName.clear();
    }
}

void TDatabaseEditDialog::SwitchMode(bool remote)
{
    if (remote == m_remote)
        return;
    m_remote = remote;
    m_folderLabel->setEnabled(!remote);
    m_folder->setEnabled(!remote);
    m_folderButton->setEnabled(!remote);
    for (TOrvanLabel *label : std::as_const(m_serverLabels))
        label->setEnabled(remote);
    for (QWidget *field :
         std::initializer_list<QWidget *>{m_server, m_port, m_user, m_password, m_dbName, m_load})
        field->setEnabled(remote);
    (remote ? m_remoteAction : m_localAction)->setChecked(true);
    // What the server said (or that it is being asked) is no news about a
    // local folder, nor about a server after a local folder.
    if (Loading())
        CancelLoading();
    showMessage({}, false);
    validate();
}

// AsInteger reads the port field as a number; together with the bounds check this rejects 0 and
// anything above 65535, as well as empty server, user or password.
bool TDatabaseEditDialog::serverGiven() const
{
    const int port = m_port->AsInteger();
    return !m_server->text().isEmpty() && !m_user->text().isEmpty() &&
           !m_password->text().isEmpty() && port > 0 && port <= kMaxPort;
}

void TDatabaseEditDialog::validate()
{
    // In remote mode a database name is needed on top of the server fields; in local mode only the
    // folder counts.
    const bool complete = m_remote ? serverGiven() && !m_dbName->currentText().isEmpty()
                                   : !m_folder->text().isEmpty();
    m_ok->setEnabled(complete);
}

struct TDatabaseEditDialog::LoadOutcome
{
    QStringList names;
    QString error;
};

void TDatabaseEditDialog::LoadDatabases()
{
    // While a question runs the button stops it.
    if (Loading()) {
        CancelLoading();
        return;
    }
    // The button is disabled outside remote mode, but an incomplete server entry can still reach
    // this point, so it is checked again here.
    if (!m_onListDatabases || !serverGiven())
        return;
    TDatabaseSettings record;
    record.Remote = true;
    record.Server = m_server->text();
    record.Port = m_port->AsInteger();
    record.UserName = m_user->text();
    record.Password = m_password->text();

    // The worker gets copies only: the dialog may be gone before it ends.
    auto outcome = std::make_shared<LoadOutcome>();
    // The lambda captures the callback, the record and the shared outcome by value. The thread
    // then depends on nothing the dialog owns, and the outcome lives as long as either side still
    // holds it.
    QThread *thread = QThread::create([callback = m_onListDatabases, record, outcome] {
        callback(record, outcome->names, outcome->error);
    });
    thread->setObjectName(QStringLiteral("Laden"));
    // The thread joins the process-wide list before it starts, so WaitForLoaders can still find it
    // if the dialog closes first.
    Loaders().append(thread);
    // One queued call into this thread (the thread object lives here) both
    // frees the thread and hands its answer over: with a second connection
    // for the answer, the thread object could be deleted, and with it that
    // connection, while the ending thread was still posting its calls.
    QPointer<TDatabaseEditDialog> self(this);
    // The thread object is the context, so this handler runs in the main thread after the worker
    // has ended. There it removes the thread from the list before it is deleted.
    connect(thread, &QThread::finished, thread, [self, thread, outcome] {
        Loaders().removeOne(thread);
        thread->deleteLater();
        // The QPointer turns null once the dialog is destroyed. A thread that CancelLoading or a
        // newer "Laden" has replaced no longer matches m_loader, so its answer is dropped.
        if (!self || thread != self->m_loader)
            return; // the dialog is gone, or it stopped waiting
        self->m_loader = nullptr;
        self->setLoading(false);
        self->loaded(*outcome);
        Q_EMIT self->loadingFinished();
    });
    m_loader = thread;
    setLoading(true);
    showMessage(QString::fromUtf8(texts::LoadingAsking).arg(record.Server).arg(record.Port), false);
    thread->start();
}

void TDatabaseEditDialog::CancelLoading()
{
    if (!Loading())
        return;
    // The thread keeps running. Clearing m_loader is what makes its finished handler ignore the
    // answer, and the thread itself stays in Loaders until it ends.
    m_loader = nullptr;
    setLoading(false);
    showMessage(QString::fromUtf8(texts::LoadingStopped), false);
    Q_EMIT loadingFinished();
}

void TDatabaseEditDialog::loaded(const LoadOutcome &outcome)
{
    // An error from the callback wins even if it also returned names. An empty list without an
    // error is reported as a server with no databases, and the list keeps its old items.
    if (!outcome.error.isEmpty()) {
        showMessage(outcome.error, true);
        return;
    }
    if (outcome.names.isEmpty()) {
        showMessage(QString::fromUtf8(texts::LoadingNoDatabases), true);
        return;
    }
    showMessage({}, false);
    // New items must not wipe the name the user has typed.
    const QString typed = m_dbName->currentText();
    // clear() empties the edit text of an editable combo box too, so the typed name is saved first
    // and put back after the new items are added.
    m_dbName->clear();
    m_dbName->addItems(outcome.names);
    m_dbName->setEditText(typed);
    m_dbName->showPopup();
}

void TDatabaseEditDialog::setLoading(bool loading)
{
    // Called with true when a question starts and with false when it ends, whether answered or
    // stopped, so the busy bar and the Laden/Stopp text always change together.
    m_busy->setVisible(loading);
    m_load->setText(QString::fromUtf8(loading ? texts::StopLoading : texts::LoadDatabases));
}

void TDatabaseEditDialog::showMessage(const QString &text, bool error)
{
    m_message->setText(text);
    m_message->setToolTip(text);
    // An empty style sheet restores the normal text colour after an earlier error.
    m_message->setStyleSheet(error ? QStringLiteral("color: #b00000") : QString());
    m_message->setVisible(!text.isEmpty());
    fitToMessage();
}

// The width stays at 393. The height is the larger of 192 and what the layout needs at that width,
// so a wrapped message three lines long makes the dialog taller rather than squeezing the fields.
void TDatabaseEditDialog::fitToMessage()
{
    QLayout *all = layout();
    // activate() brings the layout up to date with labels that were just shown, hidden or refilled
    // before it is measured.
    all->activate();
    const int height = all->hasHeightForWidth() ? all->totalHeightForWidth(kClientSize.width())
                                                : all->totalSizeHint().height();
    setFixedSize(kClientSize.width(), std::max(kClientSize.height(), height));
}

void TDatabaseEditDialog::WaitForLoaders()
{
    // The list is swapped out for an empty one first, so it is no longer the live list while the
    // loop runs.
    const QList<QThread *> loaders = std::exchange(Loaders(), {});
    for (QThread *thread : loaders) {
        // This blocks until each question returns, at worst after the connection time-out; the
        // threads were created without a parent, so they are deleted here.
        thread->wait();
        delete thread;
    }
}

void TDatabaseEditDialog::BrowseFolder()
{
    const QString folder =
        orvan::BrowseForFolder(QString::fromUtf8(texts::FolderDialogTitle), m_folder->text());
    // An empty result means the folder dialog was cancelled, and the current text stays.
    if (!folder.isEmpty())
        m_folder->setText(folder);
}

bool EditDatabaseSettings(QWidget *owner, TBonomatSettings &settings,
                          const TListDatabasesEvent &onListDatabases)
{
    TDatabaseEditDialog dialog(owner, onListDatabases);
    dialog.SetRecord(settings);
    // Anything other than Accepted, such as Cancel, Escape or the close button, leaves the
    // settings untouched.
    if (dialog.exec() != QDialog::Accepted)
        return false;
    dialog.WriteRecord(settings);
    return true;
}

} // namespace orvan
