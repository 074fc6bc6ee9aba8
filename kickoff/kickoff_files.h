#pragma once

// The three files of kickoff, byte for byte as other installations write
// them, all in one folder (KickoffFolder):
//
// - "updates.info": update entries of 512 bytes, no header, in list order;
// - "autostart.info": start entries of 514 bytes likewise;
// - "kickoff.settings": one 455-byte record in the compressed container
//   (LZHUF); only the start delay at offset 200 is used.
//
// Text fields are a length byte followed by that many bytes, the rest of the
// field zero. Fields are written in Windows-1252, as other installations
// write them; a character that it cannot hold is refused with its name.
// Fields written as UTF-8 by earlier versions of kickoff are still read as
// such (text that is valid UTF-8), any other as Windows-1252. A field that
// does not fit is refused, never cut.
//
// An entry read from a file keeps its record, so that saving the list writes
// it back exactly as read (unused bytes included); an entry built from the
// editor gets a new zeroed record. Every file is written through QSaveFile:
// after a power cut the old list or the new one is there, never half of one.

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

namespace orvan {

namespace kickoff {
constexpr qsizetype UpdateRecordSize = 512;
constexpr qsizetype StartRecordSize = 514;
constexpr qsizetype SettingsRecordSize = 455;
constexpr qsizetype SettingsDelayOffset = 200;
// Longest texts the length bytes allow, in bytes.
constexpr int MaxInstalledFile = 254;
constexpr int MaxUpdateFolder = 255;
constexpr int MaxProgram = 255;
constexpr int MaxParameters = 255;

constexpr int MinStartDelay = 10;
constexpr int MaxStartDelay = 120;

inline const char UpdatesFileName[] = "updates.info";
inline const char AutostartFileName[] = "autostart.info";
inline const char SettingsFileName[] = "kickoff.settings";
} // namespace kickoff

enum class TWindowState : quint16 { Normal = 0, Minimized = 1, Maximized = 2 };

struct TUpdateEntry
{
    QString InstalledFile;
    bool ViaInternet = false;
    QString UpdateFolder;
    QByteArray Record; // the 512 bytes as stored

    // A new entry with a zeroed record; none (and the reason in error) when a
    // field is too long.
    static std::optional<TUpdateEntry> Make(const QString &installedFile, bool viaInternet,
                                            const QString &updateFolder, QString *error);
    static TUpdateEntry FromRecord(const QByteArray &record);
};

struct TStartEntry
{
    QString Program;
    QString Parameters;
    quint16 WindowState = 0; // as stored; 0, 1 and 2 have a meaning
    QByteArray Record;       // the 514 bytes as stored

    static std::optional<TStartEntry> Make(const QString &program, const QString &parameters,
                                           quint16 windowState, QString *error);
    static TStartEntry FromRecord(const QByteArray &record);
};

// "normal", "minimiert", "maximiert"; empty for other values.
QString WindowStateText(quint16 state);

// Field text as stored: UTF-8 when it is valid UTF-8, else Windows-1252.
QString DecodeFieldText(QByteArrayView bytes);

// The folder of the three files: ORVAN_KICKOFF_DIR when set, else
// "kickoff" in the suite's configuration folder
// (~/.config/Orvan Software/kickoff, $XDG_CONFIG_HOME moves it).
QString KickoffFolder();

// Missing or unreadable files give empty lists; a short rest after the last
// whole record is ignored.
std::vector<TUpdateEntry> LoadUpdateList(const QString &fileName);
std::vector<TStartEntry> LoadStartList(const QString &fileName);

// Write the list anew (its folder is made when missing); false with the
// reason (German) in error.
bool SaveUpdateList(const QString &fileName, const std::vector<TUpdateEntry> &entries,
                    QString *error);
bool SaveStartList(const QString &fileName, const std::vector<TStartEntry> &entries,
                   QString *error);

// The stored start delay: from 10 to 120 as stored, any other stored value
// gives 10; none when the file is missing, damaged or too short (the window
// then shows no delay, which counts as 0 seconds).
std::optional<int> LoadStartDelay(const QString &fileName);
// The record with the delay at offset 200, compressed; false with the
// reason in error.
bool SaveStartDelay(const QString &fileName, qint32 seconds, QString *error);

} // namespace orvan
