#pragma once

// Loading the CAPI library at run time. It is never linked: a machine without
// ISDN need not have it, and its absence is a state that the caller-ID
// window shows, not a start failure.
//
// The loader state belongs to the whole process. Once the library is missing
// (2) or CAPI is not installed (3) no new attempt is made until UnloadCapi.

#include <QString>

#include <sys/time.h>

namespace orvan {

// The library's file name, as the loader texts show it.
inline constexpr char CapiLibraryFile[] = "libcapi20.so.3";

// The loader states.
enum : int {
    CapiStateLoaded = 0,       // library loaded and CAPI installed
    CapiStateNotLoaded = 1,    // at start and after UnloadCapi
    CapiStateNotFound = 2,     // the library file was not found
    CapiStateNotInstalled = 3, // CAPI is not installed (or an entry point is missing)
};

// The entry points, resolved by name. All return a CAPI Info value (0 =
// success) except the three that fill a caller's buffer and return it (or
// null on failure).
struct TCapiEntryPoints
{
    unsigned (*isinstalled)() = nullptr;
    unsigned (*registerApplication)(unsigned maxLogicalConnection, unsigned maxBDataBlocks,
                                    unsigned maxBDataLen, unsigned *applId) = nullptr;
    unsigned (*release)(unsigned applId) = nullptr;
    unsigned (*putMessage)(unsigned applId, unsigned char *message) = nullptr;
    unsigned (*getMessage)(unsigned applId, unsigned char **message) = nullptr;
    unsigned (*waitForMessage)(unsigned applId, struct timeval *timeout) = nullptr;
    unsigned (*getProfile)(unsigned controller, unsigned char *buffer) = nullptr; // 64 bytes
    unsigned char *(*getManufacturer)(unsigned controller, unsigned char *buffer) = nullptr; // 64
    unsigned char *(*getVersion)(unsigned controller, unsigned char *buffer) = nullptr;      // 16
    unsigned char *(*getSerialNumber)(unsigned controller, unsigned char *buffer) = nullptr; // 8
    // Optional (null when the library lacks it): the descriptor of an
    // application's connection.
    int (*fileNumber)(unsigned applId) = nullptr;
};

// Loads the library when the state is 1 and returns the state.
int LoadCapi();
// Frees the library; the state is 1 again.
void UnloadCapi();
int CapiState();
QString CapiStateText(int state);
// Valid while CapiState() is 0.
const TCapiEntryPoints &CapiEntryPoints();

// The file that LoadCapi opens (CapiLibraryFile unless set); takes effect at
// the next load.
void SetCapiLibraryName(const QString &fileName);
QString CapiLibraryName();

} // namespace orvan
