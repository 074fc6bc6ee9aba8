/*
 * Gives the long-running programs what they need from the process: a per-user lock file, stop
 * signals delivered as a Qt signal, checks and defaults for the runtime folder and the display,
 * and log patterns chosen by whether standard error is the journal's stream. The signal handler
 * and TStopSignals share the file-scope socket pair: the handler writes into end 0, and the
 * notifier watches end 1 in the event loop. Both logging set-ups leave a QT_MESSAGE_PATTERN from
 * the environment in charge.
 */
#include "process_tools.h"

#include <QDir>
#include <QFile>
#include <QSocketNotifier>
#include <QStandardPaths>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace orvan {

namespace {

// Both ends of the socket pair, shared by the handler and TStopSignals; -1 while no pair is open,
// and set back to -1 by the destructor.
int g_signalFds[2] = {-1, -1};

extern "C" void onStopSignal(int number)
{
    // write can change errno, so it is restored for the code the signal interrupted.
    const int saved = errno;
    // The signal number travels as one byte, which readSignal hands on as the stopRequested
    // argument.
    const unsigned char byte = static_cast<unsigned char>(number);
    // Nothing else is safe in a signal handler; a full pipe already holds a
    // stop request.
    [[maybe_unused]] const ssize_t n = ::write(g_signalFds[0], &byte, 1);
    errno = saved;
}

} // namespace

TSingleInstance::TSingleInstance(const QString &name) : m_name(name) {}

QString TSingleInstance::FileName() const
{
    // RuntimeLocation comes back empty when Qt finds no usable runtime folder. Example: the name
    // "viewer" gives <runtime>/viewer.lock, or <temp>/viewer.lock without one.
    QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (dir.isEmpty())
        dir = QDir::tempPath();
    return dir + u'/' + m_name + QStringLiteral(".lock");
}

bool TSingleInstance::TryLock()
{
    // Each call makes a new lock object for the same file name.
    m_lock = std::make_unique<QLockFile>(FileName());
    // Only a dead owner makes a lock stale, never its age: the programs run
    // for months.
    m_lock->setStaleLockTime(0);
    // A timeout of 0 makes tryLock answer at once instead of waiting for the other copy to end.
    return m_lock->tryLock(0);
}

TStopSignals::TStopSignals(QObject *parent) : QObject(parent)
{
    // Non-blocking ends keep the handler's write and readSignal's loop from blocking. On failure
    // m_notifier stays null, no handler is installed and Installed() reports false.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, g_signalFds) != 0)
        return;
    m_notifier = new QSocketNotifier(g_signalFds[1], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &TStopSignals::readSignal);
    struct sigaction action = {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART resumes system calls that the signal interrupted instead of letting them fail
    // with EINTR.
    action.sa_flags = SA_RESTART;
    for (int number : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(number, &action, nullptr);
}

TStopSignals::~TStopSignals()
{
    // The program is ending because of a stop: a further stop signal during
    // its last clean-up must not turn an orderly end into a kill.
    struct sigaction action = {};
    action.sa_handler = SIG_IGN;
    for (int number : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(number, &action, nullptr);
    // Resetting to -1 lets a later TStopSignals start from a closed pair.
    for (int &fd : g_signalFds) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
}

int TStopSignals::Descriptor() const
{
    // The notifier's socket is the read end, g_signalFds[1].
    return m_notifier ? int(m_notifier->socket()) : -1;
}

void TStopSignals::readSignal()
{
    unsigned char byte = 0;
    // Reads until the non-blocking socket is empty, so signals that arrived close together each
    // emit stopRequested once.
    while (::read(g_signalFds[1], &byte, 1) == 1)
        Q_EMIT stopRequested(byte);
}

void EnsureRuntimeDir()
{
    if (!qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR"))
        return;
    // Example: uid 1000 with the temp folder /tmp gives /tmp/runtime-1000.
    const QByteArray runtime =
        QFile::encodeName(QDir::tempPath()) + "/runtime-" + QByteArray::number(uint(::getuid()));
    // A folder that already exists is used as it is. Any other mkdir failure leaves the variable
    // unset.
    if (::mkdir(runtime.constData(), 0700) == 0 || errno == EEXIST)
        qputenv("XDG_RUNTIME_DIR", runtime);
}

bool DisplayAvailable()
{
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    // An explicit platform decides on its own, and DISPLAY and WAYLAND_DISPLAY are not consulted.
    // startsWith also matches a platform name followed by options.
    if (!platform.isEmpty())
        return !platform.startsWith("offscreen") && !platform.startsWith("minimal");
    return !qEnvironmentVariableIsEmpty("DISPLAY") ||
           !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

bool IsJournalStream(int fd)
{
    const QByteArray stream = qgetenv("JOURNAL_STREAM");
    const qsizetype colon = stream.indexOf(':');
    // The value has the form "<device>:<inode>" in decimal. A missing or leading colon means no
    // journal stream. Example: "8:1234" matches only a descriptor whose fstat gives device 8 and
    // inode 1234.
    if (colon <= 0)
        return false;
    bool devOk = false, inoOk = false;
    const qulonglong device = stream.left(colon).toULongLong(&devOk);
    const qulonglong inode = stream.mid(colon + 1).toULongLong(&inoOk);
    struct stat s
    {};
    return devOk && inoOk && ::fstat(fd, &s) == 0 && qulonglong(s.st_dev) == device &&
           qulonglong(s.st_ino) == inode;
}

namespace {

// The journal reads a syslog priority at the start of each line.
constexpr char JournalPriority[] = "%{if-debug}<7>%{endif}%{if-info}<6>%{endif}"
                                   "%{if-warning}<4>%{endif}%{if-critical}<3>%{endif}"
                                   "%{if-fatal}<2>%{endif}";
// Qt's own default pattern.
constexpr char QtDefaultPattern[] = "%{if-category}%{category}: %{endif}%{message}";

} // namespace

void SetUpJournalPriority()
{
    if (!qEnvironmentVariableIsEmpty("QT_MESSAGE_PATTERN") || !IsJournalStream(STDERR_FILENO))
        return;
    // A warning with a category then reads "<4>category: message".
    qSetMessagePattern(QString::fromLatin1(JournalPriority) + QLatin1String(QtDefaultPattern));
}

void SetUpProgramLogging()
{
    if (!qEnvironmentVariableIsEmpty("QT_MESSAGE_PATTERN"))
        return;
    const QString marked = QStringLiteral("%{if-warning}WARNUNG %{endif}%{if-critical}"
                                          "FEHLER %{endif}%{message}");
    // In the journal the priority prefix takes the place of the time stamp; elsewhere each line
    // starts with the local time to the millisecond.
    const QString head = IsJournalStream(STDERR_FILENO)
                             ? QString::fromLatin1(JournalPriority)
                             : QStringLiteral("%{time yyyy-MM-dd HH:mm:ss.zzz} ");
    qSetMessagePattern(head + marked);
}

} // namespace orvan
