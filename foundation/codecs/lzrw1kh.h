#pragma once

#include "orvan_exception.h"

#include <QtGlobal>

namespace orvan {

class ELzrw1KHCompressor : public Exception
{
public:
    using Exception::Exception;
};

namespace lzrw1kh {

constexpr int PieceSize = 32768;
// A block of an incompressible piece: one flag byte and the piece.
constexpr int MaxBlockSize = PieceSize + 1;
constexpr quint8 FlagCompressed = 0x40;
constexpr quint8 FlagCopied = 0x80;

// Compresses one piece of `size` (at most PieceSize) bytes into `dst`, which
// must hold MaxBlockSize bytes. Returns the block length.
int CompressBlock(const quint8 *src, int size, quint8 *dst);

// Decompresses one block into `dst` (room for PieceSize bytes). Returns the
// number of bytes produced, or -1 when the block is corrupt (a copy before the
// start of the output, output beyond PieceSize, an item cut short).
int DecompressBlock(const quint8 *src, int size, quint8 *dst);

} // namespace lzrw1kh
} // namespace orvan
