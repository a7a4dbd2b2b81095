// Directory positions as a 32-bit process sees them. The ext2/3/4 family hands a 64-bit caller
// hash positions ((major hash >> 1) << 32 | minor hash, end 2^63 - 1) and a 32-bit caller only
// their high half (end 2^31 - 1); the translator reads as a 64-bit process, so it shows the high
// half and seeks to its 64-bit counterpart. Other directories show the host's values.
#ifndef HELIART_FUSE_SYSCALLS_SLINUX_DIRECTORYPOSITIONS_H
#define HELIART_FUSE_SYSCALLS_SLINUX_DIRECTORYPOSITIONS_H

#include <stdint.h>

// Kept in a descriptor entry's positionForm byte; Unknown (0) until first asked.
enum class DirectoryPositionForm : uint8_t { Unknown = 0, Exact = 1, HighHalf = 2 };

namespace directoryPositions {

constexpr uint64_t kHostEnd = 0x7fffffffffffffffull;
constexpr uint64_t kShownEnd = 0x7fffffff;

// The position the program sees for the host's.
uint64_t shown(DirectoryPositionForm form, uint64_t host);
// The host position a shown one (at most kShownEnd for HighHalf) stands for.
uint64_t host(DirectoryPositionForm form, uint64_t shown);
// For a HighHalf directory: the shown position a seek goes to from the shown `current`, as a
// 32-bit caller's seek on such a directory answers (EINVAL outside 0..kShownEnd or for an unknown
// whence, ENXIO for SEEK_DATA and SEEK_HOLE at or past the end). 0 or the errno.
int seekTarget(uint64_t current, int64_t offset, int whence, uint64_t* target);

} // namespace directoryPositions

#endif
