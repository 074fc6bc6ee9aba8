#include "orvan_wndprop.h"

#include "orvan_registry.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QScreen>
#include <QStringList>
#include <QWidget>

#include <utility>
#include <vector>

namespace orvan {

Q_LOGGING_CATEGORY(lcWndProp, "orvan.widgets.wndprop")

namespace {

constexpr int kNoPosition = -999999;

const QString kLeft = QStringLiteral("Left");
const QString kTop = QStringLiteral("Top");
const QString kWidth = QStringLiteral("Width");
const QString kHeight = QStringLiteral("Height");
const QString kState = QStringLiteral("State");

// A fresh store for every access: it reads ORVAN_SETTINGS_DIR when made and
// sees what other programs wrote meanwhile.
std::unique_ptr<TOrvanRegistry> UserStore(const QString &subKey, bool readOnly)
{
    auto store = std::make_unique<TOrvanRegistry>();
    store->SetStorage(arRegistry);
    store->SetRegRootKey(Current_User);
    store->SetRegSubKey(subKey);
    store->SetRegReadOnly(readOnly);
    return store;
}

int StateOf(const QWidget *form)
{
    const Qt::WindowStates states = form->windowState();
    if (states & Qt::WindowMinimized)
        return WndStateMinimized;
    if (states & (Qt::WindowMaximized | Qt::WindowFullScreen))
        return WndStateMaximized;
    return WndStateNormal;
}

QScreen *ScreenOfParent(const QWidget *form)
{
    if (const QWidget *parent = form->parentWidget())
        if (QScreen *screen = parent->window()->screen())
            return screen;
    if (QScreen *screen = form->screen())
        return screen;
    return QGuiApplication::primaryScreen();
}

} // namespace

TOrvanWndProp::TOrvanWndProp(QWidget *form) : QObject(form), m_form(form)
{
    if (form) {
        const Qt::WindowFlags flags = form->windowFlags();
        const bool fixed = form->minimumSize() == form->maximumSize() ||
                           flags.testFlag(Qt::MSWindowsFixedSizeDialogHint);
        if (!fixed)
            m_options |= wpSize;
        if (flags & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint))
            m_options |= wpWndState;
    }
    SetAutoLoad(true);
}

TOrvanWndProp::~TOrvanWndProp()
{
    // A form destroyed while visible may not have sent its hide event to us
    // (no native window); its last place must still be kept.
    if (m_autoLoad && m_loaded && m_unsaved && m_form)
        Save();
}

QString TOrvanWndProp::Section() const
{
    if (!m_section.isEmpty())
        return m_section;
    if (m_form && !m_form->objectName().isEmpty())
        return m_form->objectName();
    return QStringLiteral("Section1");
}

QString TOrvanWndProp::AppKey() const
{
    if (!m_appKey.isEmpty())
        return m_appKey;
    // The title the user sees; Qt falls back to the application's name.
    const QString title = qobject_cast<QGuiApplication *>(QCoreApplication::instance())
                              ? QGuiApplication::applicationDisplayName()
                              : QCoreApplication::applicationName();
    if (!title.isEmpty())
        return title;
    return QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName();
}

void TOrvanWndProp::SetAutoLoad(bool on)
{
    m_autoLoad = on;
    if (!m_form)
        return;
    if (on)
        m_form->installEventFilter(this);
    else
        m_form->removeEventFilter(this);
}

QString TOrvanWndProp::RegSubKey() const
{
    return RegSubKey(AppKey());
}

QString TOrvanWndProp::RegSubKey(const QString &appKey)
{
    return QString(appKey + u"\\WinSettings");
}

QString TOrvanWndProp::ReadValue(const QString &name) const
{
    return UserStore(RegSubKey(), true)->ReadSectionString(Section(), name, false, {});
}

bool TOrvanWndProp::WriteValue(const QString &name, const QString &value)
{
    try {
        UserStore(RegSubKey(), false)->WriteSectionString(Section(), name, value);
        return true;
    } catch (const ERegistryException &e) {
        qCWarning(lcWndProp) << "cannot store" << name << "of" << Section() << ':' << e.what();
        return false;
    }
}

bool TOrvanWndProp::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_form && m_autoLoad) {
        switch (event->type()) {
        case QEvent::Show:
            // The first show only: a form shown again keeps where the user
            // has put it since.
            if (!m_loaded)
                Load();
            m_unsaved = true;
            break;
        case QEvent::Hide:
            if (m_loaded && m_unsaved)
                Save();
            break;
        default:
            break;
        }
    }
    return QObject::eventFilter(watched, event);
}

void TOrvanWndProp::Load()
{
    m_loaded = true;
    const auto store = UserStore(RegSubKey(), true);
    const QString section = Section();

    if (m_form) {
        QWidget *form = m_form;
        if (m_options & wpSize) {
            const int width = store->ReadSectionInteger(section, kWidth, form->width());
            const int height = store->ReadSectionInteger(section, kHeight, form->height());
            if (width > 0 && height > 0)
                form->resize(width, height);
        }

        if (m_options & wpPosition) {
            int left = store->ReadSectionInteger(section, kLeft, kNoPosition);
            int top = store->ReadSectionInteger(section, kTop, kNoPosition);
            if (left == kNoPosition || top == kNoPosition) {
                // The frame is centred; where its client area lies inside it
                // is known only once a window manager has framed the window
                // (before that the offset is 0 and the client area is centred).
                const QRect monitor = ScreenOfParent(form)->geometry();
                const QRect frame = form->frameGeometry();
                const QPoint inset = form->geometry().topLeft() - frame.topLeft();
                left = monitor.left() + monitor.width() / 2 - frame.width() / 2 + inset.x();
                top = monitor.top() + monitor.height() / 2 - frame.height() / 2 + inset.y();
            } else {
                QScreen *screen = QGuiApplication::screenAt(QPoint(left, top));
                if (!screen)
                    screen = QGuiApplication::primaryScreen();
                // Brought back, the frame (title bar and all) starts at the
                // edge, as far as its size is known yet.
                const QRect monitor = screen->geometry();
                const QPoint inset = form->geometry().topLeft() - form->frameGeometry().topLeft();
                if (left < monitor.left() || left >= monitor.left() + monitor.width())
                    left = monitor.left() + inset.x();
                if (top < monitor.top() || top >= monitor.top() + monitor.height())
                    top = monitor.top() + inset.y();
            }
            // The client area, as Save stores it. move() would take the point
            // for the frame, whose size an X11 window manager tells only after
            // the window is mapped: the window would then come up one title
            // bar higher than it was, at every start.
            form->setGeometry(QRect(QPoint(left, top), form->size()));
        }

        if (m_options & wpWndState) {
            const int state = store->ReadSectionInteger(section, kState, StateOf(form));
            Qt::WindowStates states =
                form->windowState() & ~(Qt::WindowMinimized | Qt::WindowMaximized);
            if (state == WndStateMinimized)
                states |= Qt::WindowMinimized;
            else if (state == WndStateMaximized)
                states |= Qt::WindowMaximized;
            form->setWindowState(states);
        }
    }

    if (OnGetOwnLoadWndProps && OnOwnLoadWndProps) {
        QStringList groups;
        OnGetOwnLoadWndProps(this, [&groups](const QString &group) { groups.append(group); });
        for (const QString &group : std::as_const(groups)) {
            const QString groupSection = QString(section + u'\\' + group);
            QStringList names;
            store->ReadSectionValueNames(groupSection, names);
            names.sort(Qt::CaseInsensitive);
            for (const QString &name : std::as_const(names)) {
                const QString value = store->ReadSectionString(groupSection, name, false, {});
                if (!value.isEmpty())
                    OnOwnLoadWndProps(this, group, name, value);
            }
        }
    }

    if (OnWndPropsLoaded)
        OnWndPropsLoaded(this);
}

bool TOrvanWndProp::Save()
{
    m_unsaved = false;
    if (!m_form)
        return false;
    QWidget *form = m_form;

    int state = StateOf(form);
    // The client area, the rectangle Load restores (not the frame).
    QRect bounds = form->geometry();
    // A maximized window's own geometry is the screen; its normal size must
    // survive for when it is restored, so only the place is written.
    if (state == WndStateMaximized && form->screen())
        bounds = form->screen()->geometry();
    int left = bounds.left();
    int top = bounds.top();
    int width = bounds.width();
    int height = bounds.height();

    std::vector<std::pair<QString, std::pair<QString, QString>>> own;
    if (OnSaveWndProps)
        OnSaveWndProps(this, state, left, top, width, height,
                       [&own](const QString &group, const QString &key, const QString &value) {
                           own.push_back({group, {key, value}});
                       });

    const QString section = Section();
    try {
        const auto store = UserStore(RegSubKey(), false);
        if (m_options & wpWndState)
            store->WriteSectionInteger(section, kState, state);
        if (m_options & wpPosition) {
            store->WriteSectionInteger(section, kLeft, left);
            store->WriteSectionInteger(section, kTop, top);
        }
        if ((m_options & wpSize) && state == WndStateNormal) {
            store->WriteSectionInteger(section, kWidth, width);
            store->WriteSectionInteger(section, kHeight, height);
        }
        for (const auto &[group, value] : own)
            store->WriteSectionString(QString(section + u'\\' + group), value.first, value.second);
        return true;
    } catch (const ERegistryException &e) {
        qCWarning(lcWndProp) << "cannot store the window properties of" << section << ':'
                             << e.what();
        return false;
    }
}

} // namespace orvan
