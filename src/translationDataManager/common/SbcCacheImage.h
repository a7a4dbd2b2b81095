// A stored cache as memory: checking a header against its file, mapping the file's chunks back
// where they lay, and writing a pool's chunks into a file.
#ifndef HELIART_TRANSLATIONDATAMANAGER_COMMON_SBCCACHEIMAGE_H
#define HELIART_TRANSLATIONDATAMANAGER_COMMON_SBCCACHEIMAGE_H

#include "daemonProtocol/SbcHeader.h"

#include <stdint.h>

class TaggedMemoryPool;

namespace SbcCacheImage {

constexpr uint64_t kWindowStart = 0x9000000000ull;
constexpr uint64_t kWindowEnd = kWindowStart + (8ull << 30);

// True when the header's chunks, sizes and pool offset agree with each other, with the cache
// window and with a file of `fileSize` bytes: only then can mapping it not fault later.
bool headerFitsFile(const SbcHeader& header, uint64_t fileSize);

// Maps every chunk of the file at the address it lay at; the rest of each chunk is mapped too,
// or only held when chunks are mapped on demand. Nothing stays mapped when any part lands
// elsewhere.
bool mapChunks(const SbcHeader& header, int fd, bool restOfChunks);

// Copies each chunk's first dataSize bytes into the file, one after the other. False when a
// part of the file cannot be written.
bool writeChunks(const SbcHeader& header, int fd);

} // namespace SbcCacheImage

#endif
