// Opening the file a descriptor holds when its recorded path does not reach that file in the
// world: a file outside the world that the program was started with (a standard stream
// redirected to a host file), or one removed or replaced since it was opened.
#ifndef HELIART_FUSE_PROC_SLINUX_HELDFILEREOPENING_H
#define HELIART_FUSE_PROC_SLINUX_HELDFILEREOPENING_H

#include <stdint.h>

namespace heldFileReopening {

// For the own process's fd/<fd> whose recorded host path is `recorded`: true when the call was
// answered here (*result the new descriptor, or the errno with *failed set); false when the
// recorded path is the way to the file (it reaches the held file, or the descriptor holds a
// directory, pipe or socket).
bool reopen(int fd, const char* recorded, int flags, int mode, uint64_t* result, bool* failed);

} // namespace heldFileReopening

#endif
