#pragma once

// Starting the programs of the start list, one after the other in list
// order. A program file is started directly, in its own folder, with the
// parameters split as a shell would split them (quotes keep blanks) but
// never through a shell, so a parameter line cannot run anything else. Any
// other file (a document, a web link on the desktop) goes to the desktop's
// default handler. Whether a start fails is logged; the next one follows.
//
// The window state of an entry cannot be handed to a program on Linux (there
// is no start-up show command); it is kept in the list and ignored here.

#include "kickoff_files.h"

#include <QUrl>

#include <functional>
#include <vector>

namespace orvan {

class TProgramStarter
{
public:
    // How a program is started and a file opened; tests replace them.
    using Launch = std::function<bool(const QString &program, const QStringList &arguments,
                                      const QString &workingFolder)>;
    using Open = std::function<bool(const QUrl &url)>;

    TProgramStarter();

    void SetLaunch(Launch launch) { m_launch = std::move(launch); }
    void SetOpen(Open open) { m_open = std::move(open); }

    // False with the reason (German) in error.
    bool Start(const TStartEntry &entry, QString *error);
    // All entries in order; answers how many started.
    int StartAll(const std::vector<TStartEntry> &entries);

private:
    Launch m_launch;
    Open m_open;
};

} // namespace orvan
