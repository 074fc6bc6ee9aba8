#pragma once

// The window of kickoff. Started with "/auto" (or "--auto") it shows the
// info page and runs the automatic mode: the countdowns, the updates, the
// programs, the end (TKickoffScheduler decides the course, one tick a
// second). Otherwise it edits the update list, the start list and the start
// delay; the lists are saved when the window closes.
//
// The entries live in two vectors beside the list views, row i of a view
// being entry i. One thread.

#include "kickoff_files.h"
#include "kickoff_scheduler.h"
#include "kickoff_start.h"

#include <QMainWindow>
#include <QTimer>

#include <functional>
#include <vector>

class QLabel;
class QPlainTextEdit;
class QStackedWidget;
class QTabWidget;

namespace orvan {

class TOrvanEdit;
class TOrvanListView;
class TOrvanTouchButton;
class Tfileprop;

// A warning box that wraps long paths instead of growing to their width.
void ShowWarning(QWidget *parent, const QString &message);

class TKickoffWindow : public QMainWindow
{
    Q_OBJECT
public:
    // arguments: the command line without the program; folder: where the
    // three files are.
    TKickoffWindow(const QStringList &arguments, const QString &folder, QWidget *parent = nullptr);

    bool AutoMode() const { return m_auto; }
    bool Modified() const { return m_modified; }
    const std::vector<TUpdateEntry> &UpdateEntries() const { return m_updates; }
    const std::vector<TStartEntry> &StartEntries() const { return m_starts; }
    const TKickoffScheduler &Scheduler() const { return m_scheduler; }
    TProgramStarter &Starter() { return m_starter; }

    // The caption for a command line: the title, then " - " and the last
    // parameter (unless it is the automatic switch), else " - " and the
    // folder of the lists.
    static QString Caption(const QStringList &arguments, const QString &folder);
    static bool IsAutoSwitch(const QString &argument);

    // The menu's actions; they act on the list of the current tab.
    void NeuerEintrag();
    void EintragBearbeiten();
    void EintragLoeschen();
    // "Speichern" on the tab "Einstellungen"
    void SaveStartDelay();
    void nowbtnClick();
    void maintimerTimer();

    // Shows a warning; a message box unless replaced (tests).
    std::function<void(const QString &)> Warn;
    // Called with every entry editor before it is shown (tests fill it).
    std::function<void(Tfileprop &)> OnEditor;

    QStackedWidget *note = nullptr;
    QWidget *infoPage = nullptr;
    QTabWidget *mainpage = nullptr;
    TOrvanListView *updatelist = nullptr;
    TOrvanListView *startlist = nullptr;
    TOrvanEdit *starttimeedit = nullptr;
    QLabel *restlabel = nullptr;
    QPlainTextEdit *errorlist = nullptr;
    TOrvanTouchButton *nowbtn = nullptr;
    QTimer maintimer;

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void buildSettingsPage();
    void buildInfoPage();
    void buildMenu();
    void LoadLists();
    void AddUpdateEntry(const TUpdateEntry &entry);
    void AddStartEntry(const TStartEntry &entry);
    void ShowCountdown();
    void RunUpdates();
    void StartPrograms();
    void ShowFailures(const QString &heading, const QStringList &lines);
    // 0 updates, 1 start list, -1 the settings tab
    int currentList() const;
    bool editEntry(int list, int row);
    QString filePath(const char *name) const;

    QString m_folder;
    bool m_auto = false;
    bool m_modified = false;
    std::vector<TUpdateEntry> m_updates;
    std::vector<TStartEntry> m_starts;
    TKickoffScheduler m_scheduler;
    TProgramStarter m_starter;
};

} // namespace orvan
