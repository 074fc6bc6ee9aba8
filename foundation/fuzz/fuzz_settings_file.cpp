/*
 * Fuzz target that stores each input as a settings file, writes one text value, rereads the file,
 * removes the value and rereads again. Values flattens a file into a map keyed by the full
 * "group/key" path, and Same compares two values field by field. Together they check that nothing
 * but the touched path changed.
 */
#include "settings_file.h"

#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>

using orvan::TSettingsFile;

namespace {

std::map<QString, TSettingsFile::Value> Values(const TSettingsFile &file)
{
    std::map<QString, TSettingsFile::Value> values;
    // Recursive: a top-level key keeps its bare name, and one in group "A/B" becomes "A/B/key".
    const std::function<void(const QString &)> walk = [&](const QString &group) {
        const QString prefix = group.isEmpty() ? group : group + u'/';
        for (const QString &key : file.childKeys(group))
            if (const auto value = file.value(prefix + key))
                values[prefix + key] = *value;
        for (const QString &child : file.childGroups(group))
            walk(prefix + child);
    };
    walk({});
    return values;
}

bool Same(const TSettingsFile::Value &a, const TSettingsFile::Value &b)
{
    return a.kind == b.kind && a.text == b.text && a.bytes == b.bytes;
}

} // namespace

// Reads arbitrary bytes as a settings file that an administrator wrote. A
// program's write of one value must read back exactly and leave every other
// value as it was; so must removing it again.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // One temporary directory serves all runs; the file is truncated and rewritten each time.
    static QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("fuzz.conf"));
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            std::abort();
        f.write(reinterpret_cast<const char *>(data), qint64(size));
    }
    TSettingsFile file(path);
    const QString key = QStringLiteral("Fuzz Gruppe/Wert");
    // Removing a path removes the group of that name too.
    std::map<QString, TSettingsFile::Value> others = Values(file);
    // These paths are meant to change, so only the remaining values are compared later.
    std::erase_if(others, [&](const auto &entry) {
        return entry.first == key || entry.first.startsWith(key + u'/');
    });
    const auto unchanged = [&others](const TSettingsFile &f) {
        auto now = Values(f);
        // Extra values in the reread file pass this test; only the recorded ones must still be
        // there unchanged.
        return std::all_of(others.begin(), others.end(), [&now](const auto &entry) {
            return now.count(entry.first) && Same(now.at(entry.first), entry.second);
        });
    };
    // Up to 40 input bytes, decoded as UTF-8, become the written text.
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data),
                                           qsizetype(std::min<size_t>(size, 40)));

    file.setText(key, text);
    file.sync();
    TSettingsFile written(path);
    const auto back = written.value(key);
    if (!back || back->kind != TSettingsFile::Value::Kind::Text || back->text != text ||
        !unchanged(written))
        std::abort();
    written.remove(key);
    written.sync();
    TSettingsFile removed(path);
    // Comparing counts also catches values that appear after the removal, which unchanged alone
    // would allow.
    if (removed.value(key) || !unchanged(removed) || Values(removed).size() != others.size())
        std::abort();
    return 0;
}
