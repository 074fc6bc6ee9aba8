#pragma once

// ringscan's one window: the calls since the start, the CAPI and line
// monitor pages (shown only where the monitor is available) and the
// settings. It starts hidden; the tray icon shows and hides it. The window
// holds no logic of the calls: it is a view over TRingscanController.

#include "ringscan_calls.h"

#include <QMainWindow>
#include <QStringList>
#include <QSystemTrayIcon>

#include <optional>

class QAction;
class QCheckBox;
class QPushButton;
class QTabWidget;
class QTimer;

namespace orvan {

class TOrvanCombobox;
class TOrvanEdit;
class TOrvanLabel;
class TOrvanListView;
class TOrvanPopUpMenu;
class TOrvanSpeedButton;
class TOrvanVirtualStringTree;
class TRingscanController;

class TRingscanWindow : public QMainWindow
{
    Q_OBJECT
public:
    explicit TRingscanWindow(TRingscanController &controller, QWidget *parent = nullptr);
    ~TRingscanWindow() override;

    // Without a tray there is nowhere to hide to: the window is shown, and
    // closing it ends the program.
    void SetTrayAvailable(bool available);
    bool TrayAvailable() const { return m_trayAvailable; }
    // Starts the wait before monitoring begins.
    void StartTimer();

    // The handlers, for the buttons and for tests.
    void StartMonitoring();
    bool SaveSettings();
    void CapiSave();
    void TapiSave();
    void TestCall();
    void NewPrefix();
    void DeletePrefix();
    void MovePrefixUp();
    void MovePrefixDown();
    void ToggleVisible();
    void Quit();

    TCallListModel *Calls() const { return m_calls; }
    TCallSortModel *SortedCalls() const { return m_sorted; }
    TOrvanVirtualStringTree *CallList() const { return m_liste; }
    QTabWidget *Pager() const { return m_pager; }
    QSystemTrayIcon *TrayIcon() const { return m_cti; }
    TOrvanPopUpMenu *TrayMenu() const { return m_mainpop; }
    QTimer *StartTimerObject() const { return m_starttimer; }
    // The balloons shown at the tray icon ("title\ntext"), oldest first,
    // for tests.
    QString LastBalloon() const { return m_balloons.isEmpty() ? QString() : m_balloons.last(); }
    QStringList Balloons() const { return m_balloons; }

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void buildCallPage();
    QWidget *monitorPage(const char *name, const char *title, const char *useText,
                         QCheckBox *&check, TOrvanLabel *&errorText, const char *fieldText,
                         QWidget *field, const char *saveName, void (TRingscanWindow::*save)());
    void buildCapiPage();
    void buildTapiPage();
    void buildSettingsPage();
    void buildTray();
    void loadControls();
    void fillDevices();
    void showStart(const QString &message);
    void showPage(QWidget *page, bool visible);
    void updateLabels();
    void updatePopup();
    void showWarning(const QString &text);
    void showBalloon(const QString &message, QSystemTrayIcon::MessageIcon icon);
    bool saveSettings(std::optional<uint32_t> deviceId);

    TRingscanController &m_controller;
    TCallListModel *m_calls = nullptr;
    TCallSortModel *m_sorted = nullptr;
    QTabWidget *m_pager = nullptr;
    QWidget *m_callpage = nullptr;
    QWidget *m_capitab = nullptr;
    QWidget *m_tapitab = nullptr;
    QWidget *m_settingspage = nullptr;
    TOrvanVirtualStringTree *m_liste = nullptr;
    QCheckBox *m_capicheck = nullptr;
    TOrvanLabel *m_capierrlabel = nullptr;
    TOrvanEdit *m_MSNEdit = nullptr;
    QCheckBox *m_tapicheck = nullptr;
    TOrvanLabel *m_tapierrlabel = nullptr;
    TOrvanCombobox *m_tapicombo = nullptr;
    TOrvanEdit *m_portedit = nullptr;
    TOrvanEdit *m_startint = nullptr;
    QCheckBox *m_localcheck = nullptr;
    TOrvanListView *m_vwlist = nullptr;
    QPushButton *m_delbtn = nullptr;
    QTimer *m_starttimer = nullptr;
    QSystemTrayIcon *m_cti = nullptr;
    TOrvanPopUpMenu *m_mainpop = nullptr;
    QAction *m_showmenu = nullptr;
    bool m_trayAvailable = true;
    bool m_quit = false;
    QStringList m_balloons;
};

} // namespace orvan
