// Where the translator's own host descriptors live: the top kTranslatorDescriptorRoom numbers
// below the host's open-file limit, above every number of the program's descriptor table. The
// program's limit (RLIMIT_NOFILE as it sees it) is the host's less that room, so none of its
// calls can name, replace or close them.
#ifndef HELIART_FUSE_SLINUX_TRANSLATORDESCRIPTORS_H
#define HELIART_FUSE_SLINUX_TRANSLATORDESCRIPTORS_H

#include <stdint.h>

// Room for the log, the daemon channel's socket, the block caches' files while they are read,
// and the path walks' descriptors of a few threads at once (see fuse/common/PrivateDescriptors).
constexpr uint64_t kTranslatorDescriptorRoom = 32;

// The program's open-file limit for a host limit (0 and unlimited stay as they are).
uint64_t programFileLimit(uint64_t hostLimit);
// The host's limit that gives the program `programLimit`; false when none does (unlimited, or
// no room above it).
bool hostFileLimitFor(uint64_t programLimit, uint64_t* hostLimit);

// Moves the translator's descriptors (the log, the daemon channel's socket) that lie below
// `capacity`, the program's new limit, up among the highest free numbers.
void keepTranslatorDescriptorsAbove(uint32_t capacity);

#endif
