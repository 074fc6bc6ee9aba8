#pragma once

#include <QString>

namespace orvan {

// The German hyphenation points of a text as soft hyphens (U+00AD), from the
// hyphenation dictionary of Debian's hyphen-de. Only words of letters long
// enough to be worth breaking get them; words with digits or signs (amounts,
// numbers, codes) stay whole. Without the dictionary the text comes back as
// it was, and that is logged once.
QString WithSoftHyphens(const QString &text);

// Whether the dictionary could be read.
bool HyphenationAvailable();

// The spaces between a number and the unit after it ("0,5 l", "250 g",
// "19 %", "12,50 €") as no-break spaces: a line must not end between them.
QString WithUnitsBound(const QString &text);

} // namespace orvan
