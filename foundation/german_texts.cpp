/*
 * Replaces a few common English system-error phrases in a message with German wording, leaving the
 * rest of the text as it is.
 */
#include "german_texts.h"

#include <utility>

namespace orvan {

QString GermanErrorText(QString text)
{
    static const std::pair<const char *, const char *> words[] = {
        {"No such file or directory", "Datei oder Verzeichnis nicht gefunden"},
        {"Permission denied", "Keine Berechtigung"},
        {"No space left on device", "Auf dem Gerät ist kein Speicherplatz mehr verfügbar"},
        {"Too many open files", "Zu viele offene Dateien"},
    };
    // Every occurrence of each phrase is replaced.
    for (const auto &[english, german] : words)
        text.replace(QLatin1String(english), QString::fromUtf8(german));
    return text;
}

} // namespace orvan
