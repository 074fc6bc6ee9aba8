/*
 * Holds the window's fixed German user interface strings as UTF-8 char arrays, grouped by where
 * they appear: the caption and its mode suffix, the settings tabs and list columns, the info page,
 * the menu, the save error prefixes and the entry editor. The window turns each one into a QString
 * with QString::fromUtf8, so letters such as ö and ä must stay UTF-8 encoded in this source.
 */
#pragma once

// The texts of kickoff's windows, in one place.

namespace orvan::kickofftexts {

// The caption is built as Title, then " - " and a folder or the last argument, and then Active or
// Inactive, which carry their own leading blank.
inline constexpr char Title[] = "Orvan Autostart";
inline constexpr char Active[] = " (aktiv)";
inline constexpr char Inactive[] = " (inaktiv)";

inline constexpr char PageSettings[] = "Vorgabe";
inline constexpr char PageInfo[] = "info";
inline constexpr char TabUpdates[] = "Updates";
inline constexpr char TabSettings[] = "Einstellungen";
inline constexpr char TabAutostart[] = "Autostart";
inline constexpr char ColumnInstalled[] = "aktuelle Datei";
inline constexpr char ColumnUpdateFolder[] = "Verzeichnis mit neuer Datei";
inline constexpr char ColumnProgram[] = "Programm";
inline constexpr char ColumnParameters[] = "Parameter";
inline constexpr char ColumnShow[] = "Anzeige";
inline constexpr char StartDelay[] = "Startverzögerung:";
inline constexpr char Save[] = "Speichern";

inline constexpr char PleaseWait[] = "Bitte warten ...";
inline constexpr char InfoText[] =
    "Die Orvan Programme werden für den Start vorbereitet. Dieser Vorgang verläuft "
    "zeitverzögert, damit alle Treiber des Betriebssystems geladen und gestartet werden "
    "können.";
inline constexpr char UpdatesFailed[] = "Nicht aktualisiert:";
inline constexpr char StartsFailed[] = "Nicht gestartet:";

// In each menu text the ampersand marks the following letter as the Qt keyboard mnemonic, so it is
// not displayed.
inline constexpr char Menu[] = "&Einstellungen";
inline constexpr char MenuNew[] = "&Neuer Eintrag...";
inline constexpr char MenuEdit[] = "Eintrag &bearbeiten...";
inline constexpr char MenuDelete[] = "Eintrag &löschen";
inline constexpr char MenuQuit[] = "B&eenden";

inline constexpr char ProgressTitle[] = "Updates werden ausgeführt";
// The three save prefixes end in a blank because the window appends the error text from the file
// layer directly after them.
inline constexpr char SaveUpdatesFailed[] =
    "Folgender Fehler ist beim Speichern der Update-Liste aufgetreten: ";
inline constexpr char SaveAutostartFailed[] =
    "Folgender Fehler ist beim Speichern der Autostart-Liste aufgetreten: ";
inline constexpr char SaveDelayFailed[] =
    "Folgender Fehler ist beim Speichern der Startverzögerung aufgetreten: ";

// the entry editor
inline constexpr char EditorTitle[] = "Eigenschaften";
inline constexpr char FileName[] = "Dateiname";
inline constexpr char ChooseFile[] = "Datei wählen";
inline constexpr char ViaInternet[] = "Aktualisierung via Internet";
inline constexpr char UpdateFolder[] = "Update Verzeichnis";
inline constexpr char Parameters[] = "Parameter";
inline constexpr char ChooseFolder[] = "Verzeichnis wählen";
inline constexpr char Show[] = "Anzeige";
inline constexpr char FileDialogTitle[] = "Datei auswählen";
inline constexpr char FileDialogFilter[] = "Alle Dateien (*)";

} // namespace orvan::kickofftexts
