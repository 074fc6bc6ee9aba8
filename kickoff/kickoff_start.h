#pragma once

// Starting the programs of the start list, one after the other in list
// order, each the way the desktop would open it:
//
// - a program file is started directly, in its own folder;
// - a bare name ("firefox") is looked up on the PATH and started in the
//   home folder;
// - an address with a scheme ("https://...", "mailto:...") and any other
//   file (a document) go to the desktop's opener, a document in its own
//   folder.
//
// Parameters are split as a shell would split them (quotes keep blanks) but
// never handed to a shell, so a parameter line cannot run anything else. An
// address or a document takes no parameters: they are reported, not
// dropped silently. Every failure is logged and returned; the next entry
// follows.
//
// The window state of an entry cannot be handed to a program on Linux (there
// is no start-up show command); it is kept in the list and ignored here.

#include "kickoff_files.h"

#include <QStringList>
#include <QUrl>

#include <functional>
#include <vector>

namespace orvan {

class TProgramStarter
{
public:
    // How a program is started and an address or document opened; tests
    // replace them.
    using Launch = std::function<bool(const QString &program, const QStringList &arguments,
                                      const QString &workingFolder)>;
    using Open = std::function<bool(const QUrl &url, const QString &workingFolder)>;

    TProgramStarter();

    void SetLaunch(Launch launch) { m_launch = std::move(launch); }
    void SetOpen(Open open) { m_open = std::move(open); }

    enum class Kind { Program, PathProgram, Address, Document, Missing };
    struct Target
    {
        Kind kind = Kind::Missing;
        QString file;   // the program or document to run or open
        QUrl url;       // for addresses and documents
        QString folder; // working folder
    };
    // "https://...", "mailto:..."; not a path, not a drive letter.
    static bool IsAddress(const QString &text);
    // What an entry names, without starting anything (also for --check).
    static Target Resolve(const TStartEntry &entry);

    // False with the reason (German) in error; a started entry whose
    // parameters could not be passed gives true and that in warning.
    bool Start(const TStartEntry &entry, QString *error, QString *warning = nullptr);
    // All entries in order; answers the failures and warnings, and how many
    // started.
    QStringList StartAll(const std::vector<TStartEntry> &entries, int *started = nullptr);

private:
    Launch m_launch;
    Open m_open;
};

} // namespace orvan
