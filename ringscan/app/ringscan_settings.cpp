/*
 * Loads and saves the ringscan settings in the per-user settings store through TOrvanRegistry.
 * Each call builds its own store object, points it at the ringscan key with openStore, and reads
 * or writes the named values. Loading fills a TRingscanSettings whose missing values keep their
 * defaults, and on the first run it applies and records the monitor rule. Saving writes the values
 * and then rebuilds the prefix section in a second, independent step. SplitSettingList breaks the
 * router and modem-port texts into items.
 */
#include "ringscan_settings.h"

#include "orvan_registry.h"

#include <QLoggingCategory>
#include <QRegularExpression>

// The category's default level is QtInfoMsg, so the warnings below are shown unless logging rules
// turn them off.
Q_LOGGING_CATEGORY(lcRingscanSettings, "orvan.ringscan.settings", QtInfoMsg)

namespace orvan {

namespace {

// The fallback for a missing or out-of-range ServerPortV2; it equals the struct's own default of
// 6716.
constexpr uint16_t DefaultPort = 6716;

// The value names, spelled as stations and older installations know them.
constexpr char ValTapiDeviceID[] = "TapiDeviceID";
constexpr char ValInCommingMSN[] = "InCommingMSN";
constexpr char ValStartInt[] = "StartInt";
constexpr char ValServerPort[] = "ServerPortV2";
constexpr char ValLocalBroadcast[] = "LocalBroadcast";
constexpr char ValUseCapi[] = "UseCapi";
constexpr char ValUseTapi[] = "UseTapi";
constexpr char ValIsNew[] = "isNew1";
constexpr char ValBroadcastAddress[] = "BroadcastAddress";
constexpr char ValRouters[] = "CallMonitorRouters";
constexpr char ValModemPorts[] = "ModemPorts";

// Turns the Latin-1 value-name constants into the QString keys the store expects.
QString name(const char *value)
{
    return QString::fromLatin1(value);
}

// Shared by load and save so that both reach the same storage, root and subkey.
void openStore(TOrvanRegistry &store)
{
    store.SetStorage(arRegistry);
    store.SetRegRootKey(Current_User);
    store.SetRegSubKey(QString::fromLatin1(RingscanSettingsKey));
}

} // namespace

QStringList SplitSettingList(const QString &text)
{
    // Built once and shared by every call. Runs of commas, semicolons and whitespace are one
    // separator, and SkipEmptyParts drops leading and trailing gaps. For example ", a;;b " gives
    // a, b, and an empty text gives an empty list.
    static const QRegularExpression separators(QStringLiteral("[,;\\s]+"));
    return text.split(separators, Qt::SkipEmptyParts);
}

TRingscanSettings LoadRingscanSettings(bool firstRun)
{
    TRingscanSettings s;
    TOrvanRegistry store;
    openStore(store);
    // The result decides below whether the first-run marker may be written.
    bool writable = store.OpenAppKey();
    if (!writable) {
        // A settings file that cannot be written is still read.
        store.SetRegReadOnly(true);
        // When even the read-only open fails, every field keeps its default, including the empty
        // prefix list.
        if (!store.OpenAppKey())
            return s;
    }
    s.InCommingMSN = store.ReadString(name(ValInCommingMSN), {}, false);
    s.StartInt = store.ReadInteger(name(ValStartInt), s.StartInt);
    const qint32 port = store.ReadInteger(name(ValServerPort), DefaultPort);
    // A stored 0 or 70000 fails this check, so ServerPort keeps the struct default 6716 and a
    // warning names the bad value.
    if (port >= 1 && port <= 65535) {
        s.ServerPort = uint16_t(port);
    } else {
        qCWarning(lcRingscanSettings).noquote()
            << QStringLiteral("%1=%2 ist kein UDP-Port; es gilt %3")
                   .arg(name(ValServerPort))
                   .arg(port)
                   .arg(DefaultPort);
    }
    s.LocalBroadcast = store.ReadBool(name(ValLocalBroadcast), false);
    // Only a stored 1 counts as on: a stored 2 turns CAPI off, and a missing value reads as 1, so
    // CAPI is on.
    s.UseCapi = store.ReadInteger(name(ValUseCapi), 1) == 1;
    s.UseTapi = store.ReadInteger(name(ValUseTapi), 0) == 1;
    // Stored through WriteInteger as a signed 32-bit value; the cast restores the unsigned value.
    s.TapiDeviceID = uint32_t(store.ReadInteger(name(ValTapiDeviceID), 0));
    s.BroadcastAddress =
        store.ReadString(name(ValBroadcastAddress), s.BroadcastAddress, true).trimmed();
    s.CallMonitorRouters = store.ReadString(name(ValRouters), {}, false);
    s.ModemPorts = store.ReadString(name(ValModemPorts), {}, false);
    // Trace: UseCapi 0 and UseTapi 0 give ticked, so UseTapi becomes true and 1 is stored. UseCapi
    // 1 and UseTapi 1 keep UseTapi true with nothing extra to store. UseCapi 1 and UseTapi 0 leave
    // TAPI off. Without a writable key the rule still applies in memory, but it is not recorded.
    if (firstRun && store.ReadInteger(name(ValIsNew), 0) == 0) {
        const bool ticked = !s.UseTapi && !s.UseCapi;
        s.UseTapi = s.UseTapi || !s.UseCapi;
        if (writable) {
            try {
                if (ticked)
                    store.WriteInteger(name(ValUseTapi), 1);
                store.WriteInteger(name(ValIsNew), 1);
            } catch (const ERegistryException &e) {
                // A failed write only logs; the settings already read are still returned.
                qCWarning(lcRingscanSettings) << "isNew1 nicht gespeichert:" << e.what();
            }
        }
    }
    store.CloseKey();
    // The prefix list is read after the value key is closed; the section's value names, in stored
    // order, become Prefixes.
    store.ReadSectionValueNames(QString::fromLatin1(RingscanPrefixSection), s.Prefixes);
    return s;
}

bool SaveRingscanSettings(const TRingscanSettings &s, QString *error)
{
    // Logs the reason, hands it to the caller when error is non-null, and yields false for the
    // final return.
    const auto failed = [&](const QString &why) {
        qCWarning(lcRingscanSettings).noquote() << "Einstellungen nicht gespeichert:" << why;
        if (error)
            *error = why;
        return false;
    };
    TOrvanRegistry store;
    openStore(store);
    // Named in every failure reason so the user can find the file that refused the write.
    const QString file = TOrvanRegistry::HiveFileName(Current_User);
    // Two steps, as the prefix list is a section of its own: the values
    // still count when the list cannot be written, and the other way round.
    bool ok = true;
    QString why;
    try {
        if (!store.OpenAppKey())
            throw ERegistryException("key cannot be opened");
        store.WriteString(name(ValInCommingMSN), s.InCommingMSN);
        store.WriteInteger(name(ValTapiDeviceID), qint32(s.TapiDeviceID));
        store.WriteInteger(name(ValStartInt), s.StartInt);
        // Under the name that is read at start, so that the port survives
        // a restart.
        store.WriteInteger(name(ValServerPort), s.ServerPort);
        store.WriteBool(name(ValLocalBroadcast), s.LocalBroadcast);
        store.WriteInteger(name(ValUseCapi), s.UseCapi ? 1 : 0);
        store.WriteInteger(name(ValUseTapi), s.UseTapi ? 1 : 0);
        store.WriteString(name(ValBroadcastAddress), s.BroadcastAddress);
        store.WriteString(name(ValRouters), s.CallMonitorRouters);
        store.WriteString(name(ValModemPorts), s.ModemPorts);
        // Relative to the open key.
        store.EraseSection(QString::fromLatin1(RingscanPrefixSection));
    } catch (const ERegistryException &e) {
        ok = false;
        // The first failure's reason is kept; the second block only fills why when it is still
        // empty.
        why = QStringLiteral("%1 (%2)").arg(file, QString::fromUtf8(e.what()));
    }
    store.CloseKey();
    try {
        if (!store.OpenSection(QString::fromLatin1(RingscanPrefixSection)))
            throw ERegistryException("section cannot be opened");
        // Each prefix is stored as a value name with an empty value, and empty entries are
        // skipped.
        for (const QString &prefix : s.Prefixes) {
            if (!prefix.isEmpty())
                store.WriteString(prefix, QString());
        }
        store.CloseKey();
    } catch (const ERegistryException &e) {
        ok = false;
        if (why.isEmpty())
            why = QStringLiteral("%1 (%2)").arg(file, QString::fromUtf8(e.what()));
    }
    store.CloseKey();
    // failed runs only when a step failed, so a full success returns true without logging.
    return ok || failed(why);
}

} // namespace orvan
