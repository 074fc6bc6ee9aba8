/*
 * Loads the CAPI library with dlopen at run time and resolves its entry points by name into one
 * process-wide table. A single loader record holds the handle, the file name, the state and the
 * table. LoadCapi does its work only from the not-loaded state and otherwise returns the stored
 * state, so a failed load is not retried until UnloadCapi resets it. CapiStateText turns a state
 * into the text the user sees.
 */
#include "cp_dll.h"

#include "cp_const.h"

#include <QFile>

#include <dlfcn.h>
#include <signal.h>
#include <unistd.h>

#include <mutex>

namespace orvan {

namespace {

// The public functions other than CapiEntryPoints take this record's mutex before touching its
// other fields.
struct TLoader
{
    std::mutex mutex;
    int state = CapiStateNotLoaded;
    void *handle = nullptr;
    QString fileName = QString::fromLatin1(CapiLibraryFile);
    TCapiEntryPoints entries;
};

TLoader &loader()
{
    // A function-local static is constructed on first use, so the default file name is in place
    // before any caller reads or changes it.
    static TLoader instance;
    return instance;
}

// Casts the dlsym result to the function-pointer type of `into`. A missing symbol leaves it null
// and is logged, and the returned bool lets the caller collect failures.
template <typename F> bool resolve(void *handle, const char *name, F &into)
{
    into = reinterpret_cast<F>(::dlsym(handle, name));
    if (!into)
        qCWarning(lcRingscanCapi, "%s fehlt in der CAPI-Bibliothek", name);
    return into != nullptr;
}

} // namespace

int LoadCapi()
{
    TLoader &l = loader();
    std::lock_guard lock(l.mutex);
    if (l.state != CapiStateNotLoaded)
        return l.state;
    // Every failure below overwrites this state, so only a run that reaches the end leaves the
    // state at loaded.
    l.state = CapiStateLoaded;
    l.entries = {};

    // The library ends the whole process (exit(1)) when it cannot create its
    // shared memory, before dlopen even returns; without /dev/shm we treat
    // CAPI as not installed rather than lose the program.
    if (::access("/dev/shm", W_OK) != 0) {
        qCWarning(lcRingscanCapi,
                  "/dev/shm ist nicht beschreibbar; die CAPI-Bibliothek kann so nicht laufen");
        l.state = CapiStateNotInstalled;
        return l.state;
    }

    // The network back-end writes to its socket with write(): a CAPI server
    // that went away would end the program by SIGPIPE instead of giving an
    // error value. Only the default action is replaced.
    struct sigaction pipeAction = {};
    if (::sigaction(SIGPIPE, nullptr, &pipeAction) == 0 && pipeAction.sa_handler == SIG_DFL)
        ::signal(SIGPIPE, SIG_IGN);

    // RTLD_NOW binds all of the library's symbols now, so a library with unresolved references
    // fails here rather than at a later call. RTLD_LOCAL keeps its symbols out of the global
    // namespace.
    l.handle = ::dlopen(QFile::encodeName(l.fileName).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!l.handle) {
        qCInfo(lcRingscanCapi, "CAPI-Bibliothek nicht geladen: %s", ::dlerror());
        l.state = CapiStateNotFound;
        return l.state;
    }
    TCapiEntryPoints e;
    if (!resolve(l.handle, "capi20_isinstalled", e.isinstalled)) {
        l.state = CapiStateNotInstalled;
        return l.state;
    }
    // The installation check runs before the other symbols are looked up. A nonzero Info value is
    // logged through CapiInfoText, e.g. 0x1009.
    if (const unsigned info = e.isinstalled(); info != 0) {
        qCInfo(lcRingscanCapi, "CAPI ist nicht eingerichtet (%s)", qPrintable(CapiInfoText(info)));
        l.state = CapiStateNotInstalled;
        return l.state;
    }
    // The non-short-circuit &= calls resolve for all nine names, so the log lists every missing
    // symbol rather than only the first.
    bool all = true;
    all &= resolve(l.handle, "capi20_register", e.registerApplication);
    all &= resolve(l.handle, "capi20_release", e.release);
    all &= resolve(l.handle, "capi20_put_message", e.putMessage);
    all &= resolve(l.handle, "capi20_get_message", e.getMessage);
    all &= resolve(l.handle, "capi20_waitformessage", e.waitForMessage);
    all &= resolve(l.handle, "capi20_get_profile", e.getProfile);
    all &= resolve(l.handle, "capi20_get_manufacturer", e.getManufacturer);
    all &= resolve(l.handle, "capi20_get_version", e.getVersion);
    all &= resolve(l.handle, "capi20_get_serial_number", e.getSerialNumber);
    if (!all) {
        l.state = CapiStateNotInstalled;
        return l.state;
    }
    // This symbol is optional and not part of the check above; when it is absent, fileNumber stays
    // null.
    e.fileNumber = reinterpret_cast<int (*)(unsigned)>(::dlsym(l.handle, "capi20_fileno"));
    // The table is published only here. Each failure path returns with the table still cleared.
    l.entries = e;
    return l.state;
}

void UnloadCapi()
{
    TLoader &l = loader();
    std::lock_guard lock(l.mutex);
    if (l.handle)
        ::dlclose(l.handle);
    l.handle = nullptr;
    l.entries = {};
    // Back in the not-loaded state, the next LoadCapi tries again, possibly with a file name set
    // in between.
    l.state = CapiStateNotLoaded;
}

int CapiState()
{
    TLoader &l = loader();
    std::lock_guard lock(l.mutex);
    return l.state;
}

QString CapiStateText(int state)
{
    switch (state) {
    case CapiStateLoaded:
        return QStringLiteral("CAPI 2.0 (32 Bit) installed");
    case CapiStateNotLoaded:
        return CapiLibraryName() + QStringLiteral(" not loaded.");
    case CapiStateNotFound:
        return QStringLiteral("File \"") + CapiLibraryName() + QStringLiteral("\" not found.");
    case CapiStateNotInstalled:
        return QStringLiteral("CAPI 2.0 (32 Bit) not installed.");
    default:
        return {};
    }
}

const TCapiEntryPoints &CapiEntryPoints()
{
    return loader().entries;
}

void SetCapiLibraryName(const QString &fileName)
{
    TLoader &l = loader();
    std::lock_guard lock(l.mutex);
    l.fileName = fileName;
}

QString CapiLibraryName()
{
    TLoader &l = loader();
    std::lock_guard lock(l.mutex);
    return l.fileName;
}

} // namespace orvan
