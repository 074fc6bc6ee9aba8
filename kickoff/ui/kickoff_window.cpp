/*
 * Builds and drives the kickoff main window. The constructor puts two pages into a stacked widget,
 * the tabbed settings page and the info page, loads the start delay and both lists from the
 * folder, and then picks a mode. With the automatic switch as first argument it shows the info
 * page and runs a timer whose ticks ask TKickoffScheduler what to do next: run the updates, start
 * the programs or quit. Otherwise it stays on the settings page, where the menu and double-clicks
 * edit the lists. m_updates and m_starts mirror the rows of updatelist and startlist index for
 * index, edits set m_modified, and closeEvent writes both lists back only when it is set.
 */
#include "kickoff_window.h"

#include "fileprop_dialog.h"
#include "kickoff_log.h"
#include "kickoff_texts.h"
#include "kickoff_update.h"
#include "orvan_controls.h"
#include "orvan_listview.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QScreen>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTextCursor>
#include <QVBoxLayout>

namespace orvan {

using namespace kickofftexts;

namespace {

// Every kickofftexts string contains or may contain non-ASCII letters, so all of them pass through
// here as UTF-8.
QString text(const char *utf8)
{
    return QString::fromUtf8(utf8);
}

// Paths have no blanks to wrap at; a warning that names one would grow as
// wide as the path. A zero-width space after each separator, and within
// long runs, lets the label wrap there.
QString wrappable(const QString &message)
{
    QString out;
    // Only a capacity hint: one extra eighth for inserted breaks; the output simply grows past it
    // if more are needed.
    out.reserve(message.size() + message.size() / 8);
    int run = 0;
    for (const QChar c : message) {
        out += c;
        // A blank resets the run, so only unbroken stretches are counted. For "/opt/" followed by
        // 120 'k', the slash inserts a break and resets, then the k's get breaks after the 40th,
        // 80th and 120th letter.
        run = c.isSpace() ? 0 : run + 1;
        if (c == u'/' || c == u'\\' || run >= 40) {
            out += QChar(0x200B);
            run = 0;
        }
    }
    return out;
}

// How long the window stays after something failed, so that the lines on
// the info page can be read before it closes.
constexpr int FailureHoldSeconds = 60;

// Only a positive value from the environment overrides the interval; zero, a negative number or an
// unparsable value keeps 1000 ms.
int tickMilliseconds()
{
#ifdef ORVAN_KICKOFF_TEST_HOOKS
    // The boot-sequence test runs the countdowns quickly.
    if (const int ms = qEnvironmentVariableIntValue("ORVAN_KICKOFF_TEST_TICK_MS"); ms > 0)
        return ms;
#endif
    return 1000;
}

} // namespace

// exec blocks until the box is dismissed; the message goes through wrappable so a long path breaks
// across lines.
void ShowWarning(QWidget *parent, const QString &message)
{
    QMessageBox box(QMessageBox::Warning, text(Title), wrappable(message), QMessageBox::Ok, parent);
    box.exec();
}

// The comparison is exact and case-sensitive, so "/AUTO" is not the switch.
bool TKickoffWindow::IsAutoSwitch(const QString &argument)
{
    // "/auto" exactly, as the tills' start entries have it; "--auto" for
    // those who write Linux command lines.
    return argument == u"/auto" || argument == u"--auto";
}

QString TKickoffWindow::Caption(const QStringList &arguments, const QString &folder)
{
    // Example: ({"/auto"}, "/etc/kickoff") gives "/etc/kickoff/" here; the last argument is the
    // switch, so the folder stays and the result is "Orvan Autostart - /etc/kickoff/".
    QString extension = QDir::toNativeSeparators(folder);
    if (!extension.endsWith(QDir::separator()))
        extension += QDir::separator();
    // With ({"/auto", "Kasse 1"}, "/x") the last argument replaces the folder, giving "Orvan
    // Autostart - Kasse 1".
    if (!arguments.isEmpty() && !IsAutoSwitch(arguments.constLast()))
        extension = arguments.constLast();
    return text(Title) + QStringLiteral(" - ") + extension;
}

TKickoffWindow::TKickoffWindow(const QStringList &arguments, const QString &folder, QWidget *parent)
    : QMainWindow(parent), m_folder(folder)
{
    setObjectName(QStringLiteral("mainform"));
    Warn = [this](const QString &message) { ShowWarning(this, message); };
    // Only the first argument selects the mode, while Caption looks at the last; so {"/auto",
    // "Kasse 1"} runs automatically and is captioned "Kasse 1".
    m_auto = !arguments.isEmpty() && IsAutoSwitch(arguments.constFirst());

    // The settings tabs are added first and the info page second, so index 0 of note is the
    // settings page, which the inactive branch relies on.
    note = new QStackedWidget(this);
    setCentralWidget(note);
    buildSettingsPage();
    buildInfoPage();
    buildMenu();
    resize(529, 201);

    // Must come after the page builders, because it fills starttimeedit and the two list views
    // they create, and before the scheduler starts, which needs the loaded delay and whether each
    // list is empty.
    LoadLists();
    QString caption = Caption(arguments, folder);
    if (m_auto) {
        menuBar()->hide();
        note->setCurrentWidget(infoPage);
        caption += text(Active);
        // The scheduler learns whether there is anything to update or start and the delay in
        // seconds; ShowCountdown right after fills the info page before the first tick.
        m_scheduler.Start(!m_updates.empty(), !m_starts.empty(), starttimeedit->AsInteger());
        ShowCountdown();
        maintimer.setInterval(tickMilliseconds());
        connect(&maintimer, &QTimer::timeout, this, &TKickoffWindow::maintimerTimer);
        maintimer.start();
    } else {
        caption += text(Inactive);
        note->setCurrentIndex(0);
        mainpage->setCurrentIndex(0);
    }
    setWindowTitle(caption);
    m_modified = false;
}

void TKickoffWindow::buildSettingsPage()
{
    mainpage = new QTabWidget;
    mainpage->setObjectName(QStringLiteral("mainpage"));

    updatelist = new TOrvanListView;
    updatelist->setObjectName(QStringLiteral("updatelist"));
    updatelist->SetColumns({{text(ColumnInstalled), 200}, {text(ColumnUpdateFolder), 200}});
    mainpage->addTab(updatelist, text(TabUpdates));

    auto *settings = new QWidget;
    auto *column = new QVBoxLayout(settings);
    auto *row = new QHBoxLayout;
    column->addLayout(row);
    row->addWidget(new TOrvanLabel(text(StartDelay)));
    starttimeedit = new TOrvanEdit;
    starttimeedit->setObjectName(QStringLiteral("starttimeedit"));
    starttimeedit->SetEditType(etPositivNumeric);
    starttimeedit->setMaximumWidth(60);
    row->addWidget(starttimeedit);
    auto *save = new TOrvanSpeedButton;
    save->setObjectName(QStringLiteral("OrvanSpeedButton1"));
    save->setText(text(Save));
    // This button writes only the start delay, at once; the two lists are written when the window
    // closes.
    connect(save, &QToolButton::clicked, this, &TKickoffWindow::SaveStartDelay);
    row->addWidget(save);
    row->addStretch();
    column->addStretch();
    mainpage->addTab(settings, text(TabSettings));

    startlist = new TOrvanListView;
    startlist->setObjectName(QStringLiteral("startlist"));
    startlist->SetColumns(
        {{text(ColumnProgram), 250}, {text(ColumnParameters), 150}, {text(ColumnShow), 100}});
    mainpage->addTab(startlist, text(TabAutostart));

    // A double-click goes through EintragBearbeiten, which acts on the current tab's list and its
    // current item; the lambda drops the signal's arguments.
    for (TOrvanListView *list : {updatelist, startlist})
        connect(list, &QTreeWidget::itemDoubleClicked, this, [this] { EintragBearbeiten(); });
    note->addWidget(mainpage);
}

void TKickoffWindow::buildInfoPage()
{
    infoPage = new QWidget;
    infoPage->setObjectName(QStringLiteral("info"));
    auto *layout = new QVBoxLayout(infoPage);
    auto *wait = new QLabel(text(PleaseWait));
    QFont bold = wait->font();
    bold.setBold(true);
    wait->setFont(bold);
    layout->addWidget(wait);
    auto *info = new QLabel(text(InfoText));
    info->setWordWrap(true);
    layout->addWidget(info);
    restlabel = new QLabel;
    restlabel->setObjectName(QStringLiteral("restlabel"));
    layout->addWidget(restlabel);
    // Every failure must be readable, however many there are: a list that
    // scrolls, not a label that the window cuts off.
    errorlist = new QPlainTextEdit;
    errorlist->setObjectName(QStringLiteral("errorlist"));
    errorlist->setReadOnly(true);
    errorlist->setStyleSheet(QStringLiteral("color: #a00000"));
    errorlist->hide();
    // Stretch factor 1 lets the error list take the spare height once it is shown; while it is
    // hidden the trailing stretch keeps the button at the bottom.
    layout->addWidget(errorlist, 1);
    layout->addStretch();
    // This first text is replaced by the scheduler's button text in ShowCountdown.
    nowbtn = new TOrvanTouchButton(text("sofort starten"));
    nowbtn->setObjectName(QStringLiteral("nowbtn"));
    connect(nowbtn, &QPushButton::clicked, this, &TKickoffWindow::nowbtnClick);
    layout->addWidget(nowbtn, 0, Qt::AlignRight);
    note->addWidget(infoPage);
}

void TKickoffWindow::buildMenu()
{
    QMenu *menu = menuBar()->addMenu(text(Menu));
    menu->addAction(text(MenuNew), this, &TKickoffWindow::NeuerEintrag);
    menu->addAction(text(MenuEdit), this, &TKickoffWindow::EintragBearbeiten);
    menu->addAction(text(MenuDelete), this, &TKickoffWindow::EintragLoeschen);
    menu->addSeparator();
    // Quitting goes through close(), so closeEvent saves pending edits just as the window's own
    // close button does.
    menu->addAction(text(MenuQuit), this, &QWidget::close);
}

// The names are Latin-1 constants from the file layer; QDir joins them to m_folder whether or not
// it ends in a separator.
QString TKickoffWindow::filePath(const char *name) const
{
    return QDir(m_folder).filePath(QString::fromLatin1(name));
}

void TKickoffWindow::LoadLists()
{
    // Without a readable delay starttimeedit stays empty, as the test without a settings file
    // shows.
    if (const auto delay = LoadStartDelay(filePath(kickoff::SettingsFileName)))
        starttimeedit->SetAsInteger(*delay);
    for (const TUpdateEntry &e : LoadUpdateList(filePath(kickoff::UpdatesFileName)))
        AddUpdateEntry(e);
    for (const TStartEntry &e : LoadStartList(filePath(kickoff::AutostartFileName)))
        AddStartEntry(e);
}

void TKickoffWindow::AddUpdateEntry(const TUpdateEntry &entry)
{
    // Vector and view are appended together so that row i stays entry i; every insertion must go
    // through these two methods.
    m_updates.push_back(entry);
    updatelist->addTopLevelItem(new QTreeWidgetItem({entry.InstalledFile, entry.UpdateFolder}));
}

void TKickoffWindow::AddStartEntry(const TStartEntry &entry)
{
    m_starts.push_back(entry);
    // The third column shows the window state as text; state 2 is shown as "maximiert".
    startlist->addTopLevelItem(
        new QTreeWidgetItem({entry.Program, entry.Parameters, WindowStateText(entry.WindowState)}));
}

// Decided by which widget is the current tab, not by tab index; the settings tab yields -1, which
// makes the three menu actions do nothing there.
int TKickoffWindow::currentList() const
{
    if (mainpage->currentWidget() == updatelist)
        return 0;
    if (mainpage->currentWidget() == startlist)
        return 1;
    return -1;
}

void TKickoffWindow::NeuerEintrag()
{
    if (const int list = currentList(); list >= 0)
        editEntry(list, -1);
}

void TKickoffWindow::EintragBearbeiten()
{
    const int list = currentList();
    if (list < 0)
        return;
    const TOrvanListView *view = list == 0 ? updatelist : startlist;
    QTreeWidgetItem *item = view->currentItem();
    // A list can have a current item that is not selected; then nothing is edited.
    if (!item || !item->isSelected())
        return;
    editEntry(list, view->indexOfTopLevelItem(item));
}

// row -1 means a new entry for list 0 (updates) or 1 (starts). Returns true only when the editor
// was accepted and Check left an entry in update or start; then the row is replaced and m_modified
// is set.
bool TKickoffWindow::editEntry(int list, int row)
{
    Tfileprop dialog(list == 0 ? Tfileprop::Kind::Update : Tfileprop::Kind::Start, this);
    dialog.Warn = [&dialog](const QString &message) { ShowWarning(&dialog, message); };
    if (row >= 0 && list == 0) {
        // The "via Internet" flag is not offered again; it is 0 afterwards.
        dialog.inetcheck->setChecked(false);
        dialog.inetcheck->hide();
        // row comes from indexOfTopLevelItem on the same list, so by the row alignment it indexes
        // a valid vector element.
        dialog.fileedit->setText(m_updates[size_t(row)].InstalledFile);
        dialog.diredit->setText(m_updates[size_t(row)].UpdateFolder);
    } else if (row >= 0) {
        const TStartEntry &e = m_starts[size_t(row)];
        dialog.fileedit->setText(e.Program);
        dialog.diredit->setText(e.Parameters);
        // Only stored states 0 to 2 are put into the combo; any other value opens as index 0.
        dialog.showstate->setCurrentIndex(e.WindowState <= 2 ? e.WindowState : 0);
    }
    std::optional<TUpdateEntry> update;
    std::optional<TStartEntry> start;
    // Captures list, row, dialog, update and start by reference, so it is only valid during this
    // call; each run overwrites the optional, so the last check wins. For edited update entries
    // the row < 0 test forces "via Internet" to false whatever the hidden checkbox holds.
    dialog.Check = [&]() {
        QString error;
        if (list == 0)
            update = TUpdateEntry::Make(dialog.fileedit->text(),
                                        row < 0 && dialog.inetcheck->isChecked(),
                                        dialog.diredit->text(), &error);
        else
            start = TStartEntry::Make(dialog.fileedit->text(), dialog.diredit->text(),
                                      quint16(dialog.showstate->currentIndex()), &error);
        return error;
    };
    // OnEditor may accept the dialog itself; then result() is already Accepted and exec is
    // skipped, which is how the tests answer the editor without a modal loop.
    if (OnEditor)
        OnEditor(dialog);
    if (dialog.result() != QDialog::Accepted && dialog.exec() != QDialog::Accepted)
        return false;
    // If the dialog was accepted but the optional is empty, the last branch returns false and
    // nothing changes.
    if (list == 0 && update) {
        // An edited entry goes to the end of its list, and so changes the order.
        if (row >= 0) {
            // Erase and re-add: editing /opt/a in a, b, c gives b, c, a.
            m_updates.erase(m_updates.begin() + row);
            delete updatelist->takeTopLevelItem(row);
        }
        AddUpdateEntry(*update);
    } else if (list == 1 && start) {
        if (row >= 0) {
            m_starts.erase(m_starts.begin() + row);
            delete startlist->takeTopLevelItem(row);
        }
        AddStartEntry(*start);
    } else {
        return false;
    }
    m_modified = true;
    return true;
}

void TKickoffWindow::EintragLoeschen()
{
    const int list = currentList();
    if (list < 0)
        return;
    TOrvanListView *view = list == 0 ? updatelist : startlist;
    QTreeWidgetItem *item = view->currentItem();
    if (!item || !item->isSelected())
        return;
    // The same index removes the vector element and the view row, keeping them aligned;
    // takeTopLevelItem hands the item over, hence the delete.
    const int row = view->indexOfTopLevelItem(item);
    if (list == 0)
        m_updates.erase(m_updates.begin() + row);
    else
        m_starts.erase(m_starts.begin() + row);
    delete view->takeTopLevelItem(row);
    m_modified = true;
}

void TKickoffWindow::SaveStartDelay()
{
    QString error;
    // Independent of m_modified: the delay is written at once, and a failure only warns.
    if (!orvan::SaveStartDelay(filePath(kickoff::SettingsFileName), starttimeedit->AsInteger(),
                               &error))
        Warn(text(SaveDelayFailed) + error);
}

// Without edits the window closes without writing anything.
void TKickoffWindow::closeEvent(QCloseEvent *event)
{
    if (!m_modified) {
        event->accept();
        return;
    }
    // Cleared whatever happens: a second close ends the program without
    // trying again.
    m_modified = false;
    bool saved = true;
    QString error;
    // Both lists are tried even when the first fails, so each failure gets its own warning;
    // ignoring the event keeps the window open for that close.
    if (!SaveUpdateList(filePath(kickoff::UpdatesFileName), m_updates, &error)) {
        Warn(text(SaveUpdatesFailed) + error);
        saved = false;
    }
    if (!SaveStartList(filePath(kickoff::AutostartFileName), m_starts, &error)) {
        Warn(text(SaveAutostartFailed) + error);
        saved = false;
    }
    if (saved)
        event->accept();
    else
        event->ignore();
}

void TKickoffWindow::ShowCountdown()
{
    // All three come from the scheduler, so this must run after every change of its state.
    restlabel->setText(m_scheduler.Text());
    nowbtn->setText(m_scheduler.ButtonText());
    nowbtn->setVisible(m_scheduler.ButtonVisible());
}

void TKickoffWindow::nowbtnClick()
{
    // Now() skips the rest of the countdown; the work itself runs on the next tick, as the test
    // shows with "Programme werden gestartet ...".
    m_scheduler.Now();
    ShowCountdown();
}

void TKickoffWindow::maintimerTimer()
{
    const TKickoffScheduler::Action action = m_scheduler.Tick();
    ShowCountdown();
    if (action == TKickoffScheduler::Action::None)
        return;
    // The timer is stopped while the work runs, so the processEvents calls inside it cannot
    // deliver another timeout into this method; Done then reports the finished action and the
    // timer restarts. Quit returns without restarting.
    maintimer.stop();
    switch (action) {
    case TKickoffScheduler::Action::RunUpdates:
        RunUpdates();
        break;
    case TKickoffScheduler::Action::StartPrograms:
        StartPrograms();
        break;
    case TKickoffScheduler::Action::Quit:
        close();
        return;
    case TKickoffScheduler::Action::None:
        break;
    }
    m_scheduler.Done(action);
    ShowCountdown();
    maintimer.start();
}

void TKickoffWindow::RunUpdates()
{
    // The countdown line says what is being done before the work blocks.
    restlabel->repaint();
    // Lets the repaint and pending events through before WaitForUpdateFolders may block.
    QCoreApplication::processEvents();
    const QStringList missing =
        WaitForUpdateFolders(m_updates, ShareWaitSeconds(), [this](const QStringList &folders) {
            // Of the folders still missing, only the first is named.
            restlabel->setText(QStringLiteral("Warte auf %1 ...")
                                   .arg(QDir::toNativeSeparators(folders.constFirst())));
            QCoreApplication::processEvents();
        });
    Q_UNUSED(missing); // reported by the run with the other failures
    ShowCountdown();

    QProgressDialog progress(this);
    progress.setWindowTitle(text(ProgressTitle));
    // No cancel button, shown at once, and window-modal so the main window takes no input while
    // files are copied.
    progress.setCancelButton(nullptr);
    progress.setMinimumDuration(0);
    progress.setWindowModality(Qt::WindowModal);
    const TUpdateReport report =
        orvan::RunUpdates(m_updates, QDate::currentDate(), QDateTime::currentDateTimeUtc(),
                          [&](int done, int total, const QString &to) {
                              // The maximum is set on every call since only RunUpdates knows the
                              // total; an empty target keeps the previous label.
                              progress.setMaximum(total);
                              if (!to.isEmpty())
                                  progress.setLabelText(QDir::toNativeSeparators(to));
                              progress.setValue(done);
                              // also while one large file is copied
                              QCoreApplication::processEvents();
                              return true;
                          });
    qCInfo(lcKickoff, "Updates: %lld Dateien geschrieben, %lld Fehler",
           qlonglong(report.Copied.size()), qlonglong(report.Failures.size()));
    ShowFailures(text(UpdatesFailed), report.Failures);
}

void TKickoffWindow::StartPrograms()
{
    int started = 0;
    // started counts successes; the returned messages are the failure lines.
    const QStringList messages = m_starter.StartAll(m_starts, &started);
    qCInfo(lcKickoff, "%d von %zu Programmen gestartet", started, m_starts.size());
    ShowFailures(text(StartsFailed), messages);
}

void TKickoffWindow::ShowFailures(const QString &heading, const QStringList &lines)
{
    if (lines.isEmpty())
        return;
    // Appended, so update failures and start failures collect under their own headings in one run.
    errorlist->appendPlainText(heading);
    for (const QString &line : lines)
        errorlist->appendPlainText(u"  " + line);
    errorlist->show();
    // Read from the top, with room for a few lines more.
    errorlist->moveCursor(QTextCursor::Start);
    errorlist->ensureCursorVisible();
    // Grows the window only when it is shorter than 360 pixels, never shrinks it.
    if (height() < 360)
        resize(width(), 360);
    // Keeps the window up at the end; the test then reads "noch 60 Sekunden bis das Programm
    // beendet wird ...".
    m_scheduler.HoldAtEnd(FailureHoldSeconds);
}

} // namespace orvan
