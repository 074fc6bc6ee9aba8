#pragma once

// Where the output of a queued job may land. A job row carries its own
// printer file, and whoever can write a row could otherwise name any file the
// server may write: the shop's database, a program, a system file. So a file
// target must lie below a folder the admin allows, reach it without a
// symbolic link, and may only replace a file that is an earlier output of the
// same kind; anything else is the job's fault.

#include "printer_settings.h"

#include <QString>
#include <QStringList>

namespace orvan {

// The section and value of bonomat's user settings that extend the list.
inline constexpr char OutputFoldersSection[] = "Drucker";
inline constexpr char OutputFoldersValue[] = "Ausgabeordner";

// The service's spool folder, the user's documents folder and the suite's
// default output folder.
QStringList DefaultOutputFolders();

// The folders of the setting's text (separated by ':'); an empty text gives
// the defaults. Relative entries are dropped: they would depend on where the
// server happened to start.
QStringList ParseOutputFolders(const QString &setting);

// Whether the job's printer settings (as the job carries them, a relative
// target not yet resolved) may write where they point. False with a German
// reason that names the setting to extend when the folder is not allowed.
// Printers that are not files always pass. An empty list means the defaults.
bool OutputTargetAllowed(const PrinterSettings &settings, const QStringList &allowed, QString *why);

} // namespace orvan
