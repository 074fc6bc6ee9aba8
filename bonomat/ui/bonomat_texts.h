/*
 * Collects the German texts that the windows show, as UTF-8 char arrays. Readers turn them into
 * QString with QString::fromUtf8, as the connection dialog does, so that umlauts such as the one
 * in "Priorität" survive. The marks %1, %2 and so on are places the callers fill, one value each,
 * in order. An ampersand marks the letter of a keyboard shortcut.
 */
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
inline constexpr char KindNumber[] = "Belegart %1";
inline constexpr char NoDatabaseYet[] =
    "Keine Datenbank eingestellt: Dokument › Datenbank... richtet sie ein";

// The failure list and what points to it
inline constexpr char FailureListTitle[] = "Nicht gedruckte Aufträge";
inline constexpr char ClearFailures[] = "Liste leeren";
inline constexpr char ColumnAuftrag[] = "Auftrag";
inline constexpr char ColumnGrund[] = "Grund";
inline constexpr char FailureNoReason[] = "Druck fehlgeschlagen";
// The One and Many forms differ only in the noun. The status line fills %1 with the count and %3
// with the job number of the newest failure, so both forms must keep all three places.
inline constexpr char FailureStatusOne[] = "%1 Auftrag nicht gedruckt, zuletzt %2: Auftrag %3";
inline constexpr char FailureStatusMany[] = "%1 Aufträge nicht gedruckt, zuletzt %2: Auftrag %3";
inline constexpr char FailureBalloon[] = "Auftrag %1 (%2) nicht gedruckt: %3";
// A printer that cannot print: its jobs wait for it.
inline constexpr char PrinterDownBalloon[] = "%1: %2 - die Aufträge für diesen Drucker warten";
inline constexpr char PrinterBackBalloon[] = "%1 wieder bereit";
// This form has four places, for printer, state, since when and how many jobs wait. The Many form
// below has only two: the count of printers and the count of waiting jobs.
inline constexpr char PrinterStatusOne[] = "%1: %2 seit %3, %4 wartend";
inline constexpr char PrinterStatusMany[] = "%1 Drucker nicht bereit, %2 Aufträge wartend";

// Closing the window where there is no tray
inline constexpr char AskQuit[] =
    "Bonomat beenden? Danach druckt niemand mehr die Aufträge der Kassen.";
inline constexpr char AskQuitQuit[] = "Beenden";
inline constexpr char AskQuitMinimise[] = "Minimieren";

// Connection dialog
inline constexpr char DatabaseDialogCaption[] = "Datenbankeinstellungen";
// The ampersand before R and before L marks the letter that picks that mode action from the
// keyboard.
inline constexpr char ModeRemote[] = "&Remote";
inline constexpr char ModeLocal[] = "&Local";
inline constexpr char LabelDataFolder[] = "Datenordner:";
inline constexpr char LabelServer[] = "Server:";
inline constexpr char LabelPort[] = "Port:";
inline constexpr char LabelUser[] = "Benutzer:";
inline constexpr char LabelPassword[] = "Passwort:";
inline constexpr char LabelDatabaseName[] = "DB-Name:";
inline constexpr char LoadDatabases[] = "Laden";
inline constexpr char StopLoading[] = "Stopp";
// LoadDatabases fills %1 with the server and %2 with the port.
inline constexpr char LoadingAsking[] = "Frage den Server %1:%2 nach seinen Datenbanken ...";
inline constexpr char LoadingStopped[] = "Laden abgebrochen.";
inline constexpr char LoadingNoDatabases[] = "Der Server bietet keine Datenbanken an.";
inline constexpr char ButtonOk[] = "OK";
inline constexpr char ButtonCancel[] = "Abbrechen";
inline constexpr char FolderDialogTitle[] = "Datenordner";

} // namespace orvan::texts
