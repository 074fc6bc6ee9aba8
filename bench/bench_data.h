#pragma once

#include <QByteArray>

namespace orvan::bench {

// Receipts as stations print them: table, receipt number, article lines with
// German names, prices with a decimal comma, sums and rules. Deterministic.
QByteArray receiptText(qsizetype size);

// What else travels through the codecs: receipt text, job XML, a bitmap with
// runs and gradients, zero padding and incompressible bytes, interleaved in
// blocks of a few KiB. Deterministic.
QByteArray mixedData(qsizetype size);

} // namespace orvan::bench
