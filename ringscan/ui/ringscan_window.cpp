/*
 * Main window of the tray program. It has a tab for the list of processed calls, a CAPI page, a
 * TAPI page, a settings page, and a tray icon with a show/hide and quit menu. The owner calls
 * StartTimer; the single-shot timer then runs StartMonitoring, which probes the monitors, shows
 * only the pages of the available ones and starts both. Controller signals append calls to the
 * list and refresh the error labels, the caption, the tray tooltip and the balloons. The save
 * buttons copy the controls into a copy of the controller's settings and hand it to ApplySettings,
 * then restart the monitor concerned. Closing a visible window only hides it while a tray exists.
 */
#include "ringscan_window.h"

#include "orvan_controls.h"
#include "orvan_listview.h"
#include "orvan_tapi_mon.h"
#include "ringscan_controller.h"
#include "ringscan_icon.h"
#include "ringscan_texts.h"

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace orvan {

namespace {

// Every caption comes from the UTF-8 constants in texts and passes through here.
QString text(const char *utf8)
{
    return QString::fromUtf8(utf8);
}

// Error texts of the monitors may carry "\r" between their two parts.
QString shown(QString message)
{
    // "\r\n" is replaced first, so the pair becomes one line break and not two. For example,
    // "A\r\nB" gives "A\nB", not "A\n\nB".
    return message.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(u'\r', u'\n');
}

QPushButton *button(const char *name, const char *caption, QWidget *parent)
{
    auto *b = new QPushButton(text(caption), parent);
    b->setObjectName(QString::fromLatin1(name));
    return b;
}

// Red and hidden; updateLabels shows it once it has text.
TOrvanLabel *errorLabel(const QString &name, QWidget *parent)
{
    auto *label = new TOrvanLabel(parent);
    label->setObjectName(name);
    label->setWordWrap(true);
    label->setStyleSheet(QStringLiteral("color: #b00000"));
    label->hide();
    return label;
}

} // namespace

TRingscanWindow::TRingscanWindow(TRingscanController &controller, QWidget *parent)
    : QMainWindow(parent), m_controller(controller)
{
    setObjectName(QStringLiteral("mainform"));
    setWindowTitle(text(texts::CaptionStarting));
    setWindowIcon(RingscanIcon());

    m_pager = new QTabWidget(this);
    m_pager->setObjectName(QStringLiteral("pager"));
    m_pager->setDocumentMode(true);
    setCentralWidget(m_pager);
    buildCallPage();
    buildCapiPage();
    buildTapiPage();
    buildSettingsPage();
    buildTray();
    // The call list is the page shown first.
    m_pager->setCurrentWidget(m_callpage);
    // Until they are probed, no monitor counts as available.
    showPage(m_tapitab, false);
    showPage(m_capitab, false);
    resize(410, 223);

    // Started by StartTimer with the controller's delay; it fires StartMonitoring once.
    m_starttimer = new QTimer(this);
    m_starttimer->setObjectName(QStringLiteral("starttimer"));
    m_starttimer->setSingleShot(true);
    connect(m_starttimer, &QTimer::timeout, this, &TRingscanWindow::StartMonitoring);

    connect(&m_controller, &TRingscanController::callProcessed, this,
            [this](const TCallerItem &item) {
                // The view shows the sort model, so the new last row of the source model (Count()
                // - 1) is mapped through it before scrolling.
                m_calls->Append(item);
                // The new call is what the user looks for, wherever the
                // sorting puts it.
                m_liste->scrollTo(
                    m_sorted->mapFromSource(m_calls->index(m_calls->Count() - 1, 0)));
            });
    // The line stays open while its device is away and is tried again: the
    // page says so for as long as it lasts, the balloon once when it begins.
    connect(&m_controller, &TRingscanController::lineProblemChanged, this,
            [this](const QString &problem) {
                updateLabels();
                if (!problem.isEmpty())
                    showBalloon(problem, QSystemTrayIcon::Warning);
            });
    // A CAPI server that goes away is shown as a router that does: the page
    // and the caption for as long as it lasts, the balloon once.
    connect(&m_controller, &TRingscanController::capiProblemChanged, this,
            [this](const QString &problem) {
                updateLabels();
                // The CAPI tab follows the controller's current availability.
                showPage(m_capitab, m_controller.CapiAvailable());
                if (!problem.isEmpty()) {
                    showBalloon(problem, QSystemTrayIcon::Critical);
                    setWindowTitle(text(texts::CaptionInactive));
                } else if (!(m_controller.Settings().UseTapi && m_controller.TapiAvailable() &&
                             !m_controller.TapiErrorText().isEmpty())) {
                    // Active again unless the line, too, failed to start.
                    setWindowTitle(text(texts::CaptionActive));
                }
                // The tooltip mirrors the caption. When neither branch changes the title, it keeps
                // the current one.
                m_cti->setToolTip(windowTitle());
            });
    // This must come last, since it writes into the edits and checks that the build steps above
    // create.
    loadControls();
}

TRingscanWindow::~TRingscanWindow()
{
    m_controller.Shutdown();
}

void TRingscanWindow::buildCallPage()
{
    m_callpage = new QWidget;
    m_callpage->setObjectName(QStringLiteral("callpage"));
    // The source model keeps calls in arrival order; the sort model sits between it and the view.
    m_calls = new TCallListModel(this);
    m_sorted = new TCallSortModel(this);
    m_sorted->setSourceModel(m_calls);
    m_liste = new TOrvanVirtualStringTree(m_callpage);
    m_liste->setObjectName(QStringLiteral("liste"));
    m_liste->setModel(m_sorted);
    m_liste->setRootIsDecorated(false);
    m_liste->setItemsExpandable(false);
    m_liste->setAllColumnsShowFocus(true);
    m_liste->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_liste->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // A two-line caller makes its row higher.
    m_liste->setUniformRowHeights(false);
    m_liste->setWordWrap(false);
    m_liste->setTextElideMode(Qt::ElideRight);
    m_liste->setSortingEnabled(true);
    // Newest calls first.
    m_liste->sortByColumn(TCallListModel::ColZeit, Qt::DescendingOrder);
    QHeaderView *header = m_liste->header();
    header->setStretchLastSection(false);
    header->resizeSection(TCallListModel::ColZeit, 50);
    header->resizeSection(TCallListModel::ColAnrufer, 150);
    header->resizeSection(TCallListModel::ColNst, 80);
    // 30 pixels hold "Nein" only in a small font.
    header->resizeSection(
        TCallListModel::ColG,
        std::max(30, m_liste->fontMetrics().horizontalAdvance(QString::fromLatin1(texts::NotSent)) +
                         14));
    header->resizeSection(TCallListModel::ColPort, 94);
    auto *layout = new QVBoxLayout(m_callpage);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_liste);
    m_pager->addTab(m_callpage, text(texts::PageCalls));
}

// Object names are derived from name by replacing "tab": "capitab" gives "capicheck" and
// "capierrlabel". The check and errorText arguments are references, so the caller's members are
// set here. The field is reparented onto the new page.
QWidget *TRingscanWindow::monitorPage(const char *name, const char *title, const char *useText,
                                      QCheckBox *&check, TOrvanLabel *&errorText,
                                      const char *fieldText, QWidget *field, const char *saveName,
                                      void (TRingscanWindow::*save)())
{
    // The two monitor pages alike: the switch, its error, the one field and
    // the save button.
    auto *page = new QWidget;
    page->setObjectName(QString::fromLatin1(name));
    check = new QCheckBox(text(useText), page);
    check->setObjectName(
        QString::fromLatin1(name).replace(QStringLiteral("tab"), QStringLiteral("check")));
    errorText = errorLabel(
        QString::fromLatin1(name).replace(QStringLiteral("tab"), QStringLiteral("errlabel")), page);
    field->setParent(page);
    QPushButton *saveButton = button(saveName, texts::Save, page);
    // The given member function becomes the page's save slot.
    connect(saveButton, &QPushButton::clicked, this, save);

    auto *layout = new QVBoxLayout(page);
    layout->addWidget(check);
    layout->addWidget(errorText);
    layout->addWidget(new TOrvanLabel(text(fieldText), page));
    layout->addWidget(field);
    layout->addStretch();
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(saveButton);
    layout->addLayout(buttons);
    m_pager->addTab(page, text(title));
    return page;
}

void TRingscanWindow::buildCapiPage()
{
    m_MSNEdit = new TOrvanEdit;
    m_MSNEdit->setObjectName(QStringLiteral("MSNEdit"));
    m_MSNEdit->SetEditType(etPositivNumeric);
    m_MSNEdit->setMaximumWidth(160);
    // m_capicheck and m_capierrlabel are assigned inside monitorPage.
    m_capitab = monitorPage("capitab", texts::PageCapi, texts::UseCapi, m_capicheck, m_capierrlabel,
                            texts::MsnLabel, m_MSNEdit, "capisavebtn", &TRingscanWindow::CapiSave);
}

void TRingscanWindow::buildTapiPage()
{
    m_tapicombo = new TOrvanCombobox;
    m_tapicombo->setObjectName(QStringLiteral("tapicombo"));
    m_tapitab =
        monitorPage("tapitab", texts::PageTapi, texts::UseTapi, m_tapicheck, m_tapierrlabel,
                    texts::DeviceLabel, m_tapicombo, "tapisavebtn", &TRingscanWindow::TapiSave);
}

void TRingscanWindow::buildSettingsPage()
{
    m_settingspage = new QWidget;
    m_settingspage->setObjectName(QStringLiteral("AdvOfficePage1"));
    QWidget *page = m_settingspage;

    m_portedit = new TOrvanEdit(page);
    m_portedit->setObjectName(QStringLiteral("portedit"));
    m_portedit->SetEditType(etPositivNumeric);
    m_portedit->setMaximumWidth(70);
    m_startint = new TOrvanEdit(page);
    m_startint->setObjectName(QStringLiteral("startint"));
    m_startint->SetEditType(etPositivNumeric);
    m_startint->setAlignment(Qt::AlignRight);
    // A default that loadControls overwrites from the settings.
    m_startint->setText(QStringLiteral("10"));
    m_startint->setMaximumWidth(50);
    m_localcheck = new QCheckBox(text(texts::LocalOnly), page);
    m_localcheck->setObjectName(QStringLiteral("localcheck"));

    m_vwlist = new TOrvanListView(page);
    m_vwlist->setObjectName(QStringLiteral("vwlist"));
    m_vwlist->setHeaderLabels({text(texts::ColumnVorwahl)});
    m_vwlist->setColumnWidth(0, 200);
    auto *down = new TOrvanSpeedButton(page);
    down->setObjectName(QStringLiteral("OrvanSpeedButton3"));
    down->setArrowType(Qt::DownArrow);
    auto *up = new TOrvanSpeedButton(page);
    up->setObjectName(QStringLiteral("OrvanSpeedButton2"));
    up->setArrowType(Qt::UpArrow);
    connect(up, &QToolButton::clicked, this, &TRingscanWindow::MovePrefixUp);
    connect(down, &QToolButton::clicked, this, &TRingscanWindow::MovePrefixDown);

    QPushButton *newbtn = button("newbtn", texts::Add, page);
    m_delbtn = button("delbtn", texts::Remove, page);
    // Disabled until a prefix is selected; the selection lambda below keeps it in step.
    m_delbtn->setEnabled(false);
    QPushButton *save = button("savesettingsbtn", texts::SaveSettings, page);
    QPushButton *test = button("testbtn", texts::Test, page);
    connect(newbtn, &QPushButton::clicked, this, &TRingscanWindow::NewPrefix);
    connect(m_delbtn, &QPushButton::clicked, this, &TRingscanWindow::DeletePrefix);
    connect(save, &QPushButton::clicked, this, &TRingscanWindow::SaveSettings);
    connect(test, &QPushButton::clicked, this, &TRingscanWindow::TestCall);
    connect(m_vwlist, &QTreeWidget::itemSelectionChanged, this,
            [this] { m_delbtn->setEnabled(m_vwlist->Selected() != nullptr); });

    auto *grid = new QGridLayout(page);
    grid->addWidget(new TOrvanLabel(text(texts::PortLabel), page), 0, 0);
    grid->addWidget(m_portedit, 0, 1);
    grid->addWidget(new TOrvanLabel(text(texts::StartDelayLabel), page), 1, 0);
    auto *delay = new QHBoxLayout;
    delay->addWidget(m_startint);
    delay->addWidget(new TOrvanLabel(text(texts::Seconds), page));
    delay->addStretch();
    grid->addLayout(delay, 1, 1);
    grid->addWidget(m_localcheck, 2, 0, 1, 2);
    // On two lines if need be: on one, the German text alone would widen the
    // window past its 410 pixels.
    auto *prefixLabel = new TOrvanLabel(text(texts::PrefixLabel), page);
    prefixLabel->setWordWrap(true);
    grid->addWidget(prefixLabel, 0, 2, 1, 2);
    grid->addWidget(m_vwlist, 1, 2, 3, 1);
    auto *arrows = new QVBoxLayout;
    arrows->addWidget(up);
    arrows->addWidget(down);
    arrows->addStretch();
    grid->addLayout(arrows, 1, 3, 3, 1);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(newbtn);
    buttons->addWidget(m_delbtn);
    buttons->addStretch();
    buttons->addWidget(save);
    buttons->addWidget(test);
    grid->addLayout(buttons, 4, 0, 1, 4);
    grid->setColumnStretch(2, 1);
    grid->setRowStretch(3, 1);
    m_pager->addTab(page, text(texts::PageSettings));
}

void TRingscanWindow::buildTray()
{
    m_mainpop = new TOrvanPopUpMenu(this);
    m_mainpop->setObjectName(QStringLiteral("mainpop"));
    m_showmenu = m_mainpop->addAction(text(texts::MenuShow), this, &TRingscanWindow::ToggleVisible);
    m_showmenu->setObjectName(QStringLiteral("showmenu"));
    // The show/hide action is the menu's default action.
    m_mainpop->setDefaultAction(m_showmenu);
    m_mainpop->addSeparator();
    QAction *quit = m_mainpop->addAction(text(texts::MenuQuit), this, &TRingscanWindow::Quit);
    quit->setObjectName(QStringLiteral("Beenden1"));
    // The show/hide text is set each time just before the menu opens.
    connect(m_mainpop, &QMenu::aboutToShow, this, &TRingscanWindow::updatePopup);

    m_cti = new QSystemTrayIcon(RingscanIcon(), this);
    m_cti->setObjectName(QStringLiteral("cti"));
    m_cti->setToolTip(text(texts::CaptionStarting));
    m_cti->setContextMenu(m_mainpop);
    connect(m_cti, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                // Only a plain activation toggles the window; the context menu covers the rest.
                if (reason == QSystemTrayIcon::Trigger)
                    ToggleVisible();
            });
}

void TRingscanWindow::loadControls()
{
    const TRingscanSettings &s = m_controller.Settings();
    m_MSNEdit->setText(s.InCommingMSN);
    m_startint->SetAsInteger(s.StartInt);
    m_portedit->SetAsInteger(s.ServerPort);
    m_localcheck->setChecked(s.LocalBroadcast);
    m_capicheck->setChecked(s.UseCapi);
    m_tapicheck->setChecked(s.UseTapi);
    // Cleared first, so loading again does not duplicate the prefixes.
    m_vwlist->clear();
    for (const QString &prefix : s.Prefixes)
        m_vwlist->AddItem(prefix);
}

void TRingscanWindow::SetTrayAvailable(bool available)
{
    m_trayAvailable = available;
    // The flag also decides whether balloons are shown and whether closing only hides the window.
    m_cti->setVisible(available);
}

void TRingscanWindow::StartTimer()
{
    m_starttimer->start(m_controller.StartDelayMs());
}

void TRingscanWindow::StartMonitoring()
{
    // Stopped in case this slot is called directly while the timer is still pending, so monitoring
    // does not start a second time.
    m_starttimer->stop();
    // The monitors are probed first, because fillDevices and both showPage calls read the
    // availability this sets. StartMonitors returns an empty message on success.
    m_controller.InitMonitors();
    fillDevices();
    showPage(m_tapitab, m_controller.TapiAvailable());
    showPage(m_capitab, m_controller.CapiAvailable());
    showStart(m_controller.StartMonitors(true, true));
}

void TRingscanWindow::fillDevices()
{
    m_tapicombo->clear();
    const TOrvanTapiMon *tapi = m_controller.TapiMonitor();
    // With no TAPI monitor, or one that is not available, the device list stays empty.
    if (!tapi || !m_controller.TapiAvailable())
        return;
    for (int i = 0; i < tapi->DeviceCount(); ++i)
        m_tapicombo->AddItemValue(tapi->DeviceName(i), QString::number(tapi->DeviceID(i)));
    // When the saved id is not among the devices, the last device is selected. For example, a
    // saved id of 7 with devices 0, 1 and 2 selects 2.
    if (m_tapicombo->SelectValue(QString::number(m_controller.Settings().TapiDeviceID)) < 0)
        m_tapicombo->setCurrentIndex(m_tapicombo->count() - 1);
}

void TRingscanWindow::showPage(QWidget *page, bool visible)
{
    m_pager->setTabVisible(m_pager->indexOf(page), visible);
}

void TRingscanWindow::updateLabels()
{
    // A line that did not open says why; an open one what keeps it from
    // hearing calls.
    const QString tapiError = m_controller.TapiErrorText();
    // A failure to open the line takes precedence over a problem on an open line.
    m_tapierrlabel->setText(
        shown(tapiError.isEmpty() ? m_controller.LineProblemText() : tapiError));
    m_capierrlabel->setText(shown(m_controller.CapiErrorText()));
    // An empty label takes no line of the page.
    m_tapierrlabel->setVisible(!m_tapierrlabel->text().isEmpty());
    m_capierrlabel->setVisible(!m_capierrlabel->text().isEmpty());
}

void TRingscanWindow::showStart(const QString &message)
{
    updateLabels();
    if (message.isEmpty()) {
        setWindowTitle(text(texts::CaptionActive));
    } else {
        showBalloon(message, QSystemTrayIcon::Critical);
        setWindowTitle(text(texts::CaptionInactive));
    }
    m_cti->setToolTip(windowTitle());
}

void TRingscanWindow::showBalloon(const QString &message, QSystemTrayIcon::MessageIcon icon)
{
    // Every message is kept in m_balloons, even without a tray; the icon shows it for 10 seconds
    // only when a tray exists.
    m_balloons << text(texts::BalloonTitle) + u'\n' + shown(message);
    if (m_trayAvailable)
        m_cti->showMessage(text(texts::BalloonTitle), shown(message), icon, 10000);
}

void TRingscanWindow::showWarning(const QString &message)
{
    auto *box = new QMessageBox(QMessageBox::Warning, text(texts::ApplicationTitle), message,
                                QMessageBox::Ok, this);
    box->setObjectName(QStringLiteral("warning"));
    // The box deletes itself when closed. open() does not block, so callers return at once.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

bool TRingscanWindow::SaveSettings()
{
    // No device id is passed, so the stored TAPI device is kept.
    return saveSettings(std::nullopt);
}

bool TRingscanWindow::saveSettings(std::optional<uint32_t> deviceId)
{
    // A copy of the current settings, so values not edited on this window are kept.
    TRingscanSettings s = m_controller.Settings();
    if (deviceId)
        s.TapiDeviceID = *deviceId;
    const int port = m_portedit->AsInteger();
    // Checked before anything is copied, so a bad port applies nothing.
    if (port < 1 || port > 65535) {
        showWarning(text(texts::BadPort));
        return false;
    }
    s.InCommingMSN = m_MSNEdit->text();
    s.StartInt = m_startint->AsInteger();
    s.ServerPort = uint16_t(port);
    s.LocalBroadcast = m_localcheck->isChecked();
    s.UseCapi = m_capicheck->isChecked();
    s.UseTapi = m_tapicheck->isChecked();
    // Rebuilt in list order, which is the order the user set with the arrows.
    s.Prefixes.clear();
    for (int i = 0; i < m_vwlist->topLevelItemCount(); ++i)
        s.Prefixes << m_vwlist->topLevelItem(i)->text(0);
    QString why;
    // ApplySettings may refuse; its reason fills the %1 of the NotSaved text.
    if (!m_controller.ApplySettings(s, &why)) {
        showWarning(text(texts::NotSaved).arg(why));
        return false;
    }
    return true;
}

void TRingscanWindow::CapiSave()
{
    SaveSettings();
    // Restarts only the CAPI monitor. The first flag of StopMonitors and StartMonitors selects
    // CAPI and the second TAPI, as in TapiSave.
    m_controller.StopMonitors(true, false);
    showStart(m_controller.StartMonitors(true, false));
}

void TRingscanWindow::TapiSave()
{
    std::optional<uint32_t> deviceId;
    // With no device in the list, the index is -1, deviceId stays empty and the stored device is
    // kept.
    if (m_tapicombo->currentIndex() >= 0)
        deviceId = m_tapicombo->ItemValue(m_tapicombo->currentIndex()).toUInt();
    saveSettings(deviceId);
    m_controller.StopMonitors(false, true);
    showStart(m_controller.StartMonitors(false, true));
}

void TRingscanWindow::TestCall()
{
    m_controller.TestCall();
}

void TRingscanWindow::NewPrefix()
{
    // A new item with placeholder text, selected and opened for editing at once.
    QTreeWidgetItem *item = m_vwlist->AddItem(text(texts::NewPrefix));
    m_vwlist->setCurrentItem(item);
    m_vwlist->editItem(item, 0);
}

void TRingscanWindow::DeletePrefix()
{
    // Deleting a QTreeWidgetItem takes it out of the tree; with no selection, nullptr is deleted,
    // which does nothing.
    delete m_vwlist->Selected();
    // The button state is refreshed after the item goes.
    m_delbtn->setEnabled(m_vwlist->Selected() != nullptr);
}

void TRingscanWindow::MovePrefixUp()
{
    if (QTreeWidgetItem *item = m_vwlist->Selected()) {
        const int index = m_vwlist->indexOfTopLevelItem(item);
        m_vwlist->MoveItem(index, index - 1);
    }
}

void TRingscanWindow::MovePrefixDown()
{
    if (QTreeWidgetItem *item = m_vwlist->Selected()) {
        const int index = m_vwlist->indexOfTopLevelItem(item);
        m_vwlist->MoveItem(index, index + 1);
    }
}

void TRingscanWindow::ToggleVisible()
{
    if (isHidden()) {
        // A window hidden while minimized comes back at its normal size.
        if (isMinimized())
            showNormal();
        else
            show();
        // Brought to the front so a click on the tray icon makes it usable at once.
        raise();
        activateWindow();
    } else {
        hide();
    }
}

void TRingscanWindow::updatePopup()
{
    // The text reflects visibility at the moment the menu opens.
    m_showmenu->setText(text(isVisible() ? texts::MenuHide : texts::MenuShow));
}

void TRingscanWindow::Quit()
{
    // This goes through closeEvent. While the window is shown and a tray exists, the menu's quit
    // only hides the window; from a hidden window it ends the program.
    close();
}

void TRingscanWindow::closeEvent(QCloseEvent *event)
{
    // A visible window only hides; the hidden one (the tray menu's
    // "Beenden" then) ends the program. Without a tray the window cannot
    // hide anywhere, so closing it ends the program at once.
    if (isVisible() && m_trayAvailable && !m_quit) {
        event->ignore();
        hide();
        return;
    }
    // Set so that any later close event is accepted as well.
    m_quit = true;
    event->accept();
    // Ends the event loop; RunTrayProgram then shuts the controller down.
    QCoreApplication::quit();
}

} // namespace orvan
