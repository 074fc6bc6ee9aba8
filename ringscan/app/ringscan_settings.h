#pragma once

// What ringscan keeps between runs: the values of the user's settings key
// "Ringscan for Rapidix" (below "\Software\Orvan Software\") and its section
// "VWCutter", whose value names are the prefixes to cut, in list order.

#include <QString>
#include <QStringList>

#include <cstdint>

namespace orvan {

inline constexpr char RingscanSettingsKey[] = "Ringscan for Rapidix";
inline constexpr char RingscanPrefixSection[] = "VWCutter";

// The ModemPorts value of a machine whose serial ports have no modem on
// them: without it, a built-in port such as ttyS0 would be listed as one.
inline constexpr char NoModemPorts[] = "keine";

struct TRingscanSettings
{
    uint32_t TapiDeviceID = 0;
    // Only CAPI calls to this number are sent; empty sends all.
    QString InCommingMSN;
    // Seconds between program start and the start of monitoring.
    int StartInt = 30;
    uint16_t ServerPort = 6716;
    bool LocalBroadcast = false;
    bool UseCapi = true;
    bool UseTapi = false;
    QStringList Prefixes;
    // Where the datagrams go unless LocalBroadcast is set.
    QString BroadcastAddress = QStringLiteral("255.255.255.255");
    // The line monitor's devices: routers as "host[:port]", and the serial
    // ports of caller-ID modems (empty: every port; NoModemPorts: none);
    // commas or blanks separate them.
    QString CallMonitorRouters;
    QString ModemPorts;
};

// "a, b  c" -> a, b, c.
QStringList SplitSettingList(const QString &text);

// Reads the settings; missing values take their defaults. On the first run
// (no "isNew1" yet) the marker is written at once, and the TAPI monitor is
// switched on when it is on or the CAPI monitor is off, so that a machine
// set up without CAPI starts with the line monitor. What the rule switched
// on is stored with the marker: a box without a window never saves, and its
// next start must listen as the first one did. firstRun false reads only
// (the test call, which must not use up the first run).
TRingscanSettings LoadRingscanSettings(bool firstRun = true);

// Writes every value and the prefix list. False with a reason (the file that
// could not be written) when any of it did not reach the settings file.
bool SaveRingscanSettings(const TRingscanSettings &settings, QString *error = nullptr);

} // namespace orvan
