#pragma once

#include <QFlags>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class QWidget;

namespace orvan {

// What a form keeps between runs. Only the first three are stored: no window
// of the suite asks for the control options, so they are accepted and ignored.
enum TWndProperties {
    wpSize = 0x001,
    wpPosition = 0x002,
    wpWndState = 0x004,
    wpControlSizes = 0x008,
    wpCoolBar = 0x010,
    wpGridSizes = 0x020,
    wpFonts = 0x040,
    wpColors = 0x080,
    wpHeaders = 0x100,
};
Q_DECLARE_FLAGS(TWndProperty, TWndProperties)
Q_DECLARE_OPERATORS_FOR_FLAGS(TWndProperty)

class TOrvanWndProp;

// The stored window state: 0 normal, 1 minimized, 2 maximized.
inline constexpr int WndStateNormal = 0;
inline constexpr int WndStateMinimized = 1;
inline constexpr int WndStateMaximized = 2;

// Called by Save before anything is written: may change the values and add
// own values with add(group, key, value), stored below Section\group.
using TAddWndPropEvent =
    std::function<void(const QString &group, const QString &key, const QString &value)>;
using TSaveWndPropsEvent =
    std::function<void(TOrvanWndProp *sender, int &state, int &left, int &top, int &width,
                       int &height, const TAddWndPropEvent &add)>;
using TWndPropsLoadedEvent = std::function<void(TOrvanWndProp *sender)>;
// Lists the groups of own values that Load reads back, by add(group).
using TGetOwnLoadWndPropsEvent =
    std::function<void(TOrvanWndProp *sender, const std::function<void(const QString &)> &add)>;
// Receives each own value that Load found (empty values are skipped).
using TOwnLoadWndPropsEvent = std::function<void(TOrvanWndProp *sender, const QString &group,
                                                 const QString &key, const QString &value)>;

// The memory of a window: its size, position and state in the user's
// settings (TOrvanRegistry, hive Current_User), below
//   \Software\Orvan Software\<AppKey>\WinSettings\<Section>
// as the integers "Left", "Top", "Width", "Height" and "State". The same
// section holds whatever the form keeps with WriteValue. Position and size
// are those of the client area (QWidget::geometry()), without the frame the
// window manager draws, so that what is saved is exactly what is restored.
//
// With AutoLoad the values are read back when the form is shown the first
// time, and written whenever it is hidden (closing and destroying a visible
// form hide it first), so the stored place is where the user last saw it.
// A position outside every screen, as when a monitor has gone, is brought
// onto the primary screen; a form without a stored position is centred on
// the screen of its parent window.
//
// Settings files that cannot be written are logged, never raised: a window
// that forgets its place must not stop a program.
class TOrvanWndProp : public QObject
{
    Q_OBJECT
public:
    // The form is the owner; the component lives as long as it does. Options
    // default to wpPosition, plus wpSize for a resizable form and wpWndState
    // for one with a minimize or maximize button.
    explicit TOrvanWndProp(QWidget *form);
    ~TOrvanWndProp() override;

    // The form's object name when not set; "Section1" without a form.
    QString Section() const;
    void SetSection(const QString &section) { m_section = section; }
    // The application's title (QGuiApplication::applicationDisplayName)
    // when not set; the executable's name when that is empty too.
    QString AppKey() const;
    void SetAppKey(const QString &appKey) { m_appKey = appKey; }
    TWndProperty Options() const { return m_options; }
    void SetOptions(TWndProperty options) { m_options = options; }
    bool AutoLoad() const { return m_autoLoad; }
    void SetAutoLoad(bool on);

    // "<AppKey>\WinSettings": the application key of the TOrvanRegistry that
    // holds the sections.
    QString RegSubKey() const;
    static QString RegSubKey(const QString &appKey);

    // A string value of the section; empty when missing.
    QString ReadValue(const QString &name) const;
    // False (and logged) when the settings file cannot be written.
    bool WriteValue(const QString &name, const QString &value);

    void Load();
    bool Save();
    // Whether Load has run (AutoLoad loads on the first show only).
    bool Loaded() const { return m_loaded; }

    TSaveWndPropsEvent OnSaveWndProps;
    TWndPropsLoadedEvent OnWndPropsLoaded;
    TGetOwnLoadWndPropsEvent OnGetOwnLoadWndProps;
    TOwnLoadWndPropsEvent OnOwnLoadWndProps;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QPointer<QWidget> m_form;
    QString m_section;
    QString m_appKey;
    TWndProperty m_options = wpPosition;
    bool m_autoLoad = true;
    bool m_loaded = false;
    // Shown since the last Save.
    bool m_unsaved = false;
};

} // namespace orvan
