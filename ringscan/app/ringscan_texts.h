/*
 * Collects the user-visible German texts of ringscan as Latin-1-free UTF-8 char arrays that
 * callers turn into strings. Column, page and port texts are compared verbatim by the tests; "%1"
 * marks the place a caller fills in.
 */
#pragma once

// Every text that ringscan shows or logs for its user, in one place.

namespace orvan::texts {

inline constexpr char ApplicationTitle[] = "ISDN-Überwachung";
// The lock of the single instance carries this name.
inline constexpr char InstanceLockName[] = "{6E4ECE15-32D0-4C55-A9A8-3AEF2F0B8477}";

// Window captions
inline constexpr char CaptionStarting[] = "Orvan Rufnummernübermittlung";
inline constexpr char CaptionActive[] = "Rufnummernübermittlung aktiv";
inline constexpr char CaptionInactive[] = "Rufnummernübermittlung inaktiv";

// Monitor errors
inline constexpr char TapiNotAvailable[] = "Tapi kann nicht initialisiert werden";
// The tests expect the filled message to start with the text up to "(" and end with ")".
inline constexpr char CapiStartFailed[] = "CAPI 2.0 konnte nicht initialisiert werden. (%1)";
inline constexpr char BalloonTitle[] = "Fehler";

// Pages
inline constexpr char PageCalls[] = "Anrufe";
inline constexpr char PageCapi[] = "ISDN (CAPI)";
inline constexpr char PageTapi[] = "TAPI";
inline constexpr char PageSettings[] = "Einstellungen";

// The call list
inline constexpr char ColumnZeit[] = "Zeit";
// Also the horizontal header of column 1 in the call list.
inline constexpr char ColumnAnrufer[] = "Anrufer";
inline constexpr char ColumnNst[] = "Nst.";
inline constexpr char ColumnG[] = "G";
inline constexpr char ColumnPort[] = "Port";
// Sent and NotSent fill the G column, for a sent and an unsent call.
inline constexpr char Sent[] = "Ja";
inline constexpr char NotSent[] = "Nein";
// A port cell is built from these: for example "CAPI->" + "6716" + "L" gives "CAPI->6716L" for a
// local-only CAPI call, while a test call shows the port alone.
inline constexpr char PortCapi[] = "CAPI->";
inline constexpr char PortTapi[] = "TAPI->";
inline constexpr char PortLocal[] = "L";

// CAPI page
inline constexpr char UseCapi[] = "CAPI benutzen";
inline constexpr char MsnLabel[] = "nur folgende MSN übermitteln:";
inline constexpr char Save[] = "Speichern";

// TAPI page
inline constexpr char UseTapi[] = "TAPI benutzen";
inline constexpr char DeviceLabel[] = "Gerät wählen";

// Settings page
inline constexpr char PortLabel[] = "Server Port:";
inline constexpr char StartDelayLabel[] = "Startverzögerung:";
inline constexpr char Seconds[] = "Sekunden";
inline constexpr char LocalOnly[] = "nur lokal übermitteln";
inline constexpr char PrefixLabel[] = "folgende Vorwahlen vor Übertragung abscheiden";
inline constexpr char ColumnVorwahl[] = "Vorwahl";
// Used here only as a fixed text, with no lookup behind it.
inline constexpr char NewPrefix[] = "089";
inline constexpr char Add[] = "hinzufügen";
inline constexpr char Remove[] = "entfernen";
inline constexpr char SaveSettings[] = "speichern";
inline constexpr char Test[] = "testen";
// Matches the range LoadRingscanSettings accepts for ServerPortV2.
inline constexpr char BadPort[] = "Der Server-Port muss eine Zahl von 1 bis 65535 sein.";
inline constexpr char NotSaved[] = "Die Einstellungen konnten nicht gespeichert werden: %1";

// Tray menu
inline constexpr char MenuShow[] = "&anzeigen";
inline constexpr char MenuHide[] = "&verstecken";
inline constexpr char MenuQuit[] = "&Beenden";

} // namespace orvan::texts
