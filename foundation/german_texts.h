#pragma once

#include <QString>

namespace orvan {

// Qt words the commonest system errors (a missing file, a denied right, a
// full disk, too many open files) in English whatever the machine's
// language, also where the C library would speak German. The reasons our
// programs show say them in German.
QString GermanErrorText(QString text);

} // namespace orvan
