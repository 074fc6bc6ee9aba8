#pragma once

// Every text that bonomat's windows show, in one place.

namespace orvan::texts {

// Main window
inline constexpr char MenuDocument[] = "Dokument";
inline constexpr char MenuDatabase[] = "Datenbank...";
inline constexpr char MenuQuit[] = "Beenden";
inline constexpr char ColumnZeit[] = "Zeit";
inline constexpr char ColumnTyp[] = "Typ";
inline constexpr char ColumnPrioritaet[] = "Priorität";
inline constexpr char ColumnStatus[] = "Status";
inline constexpr char ColumnFortschritt[] = "Fortschritt";

// Connection dialog
inline constexpr char DatabaseDialogCaption[] = "Datenbankeinstellungen";
inline constexpr char ModeRemote[] = "&Remote";
inline constexpr char ModeLocal[] = "&Local";
inline constexpr char LabelDataFolder[] = "Datenordner:";
inline constexpr char LabelServer[] = "Server:";
inline constexpr char LabelPort[] = "Port:";
inline constexpr char LabelUser[] = "Benutzer:";
inline constexpr char LabelPassword[] = "Passwort:";
inline constexpr char LabelDatabaseName[] = "DB-Name:";
inline constexpr char LoadDatabases[] = "Laden";
inline constexpr char ButtonOk[] = "OK";
inline constexpr char ButtonCancel[] = "Abbrechen";
inline constexpr char FolderDialogTitle[] = "Datenordner";

} // namespace orvan::texts
