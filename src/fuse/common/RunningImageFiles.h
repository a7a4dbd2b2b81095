// The files the process runs from: its program and the program's interpreter. Linux refuses to
// open them for writing or to truncate them while they run (ETXTBSY): a subject that could
// would cut the pages its own code and data are read from.
#ifndef HELIART_FUSE_COMMON_RUNNINGIMAGEFILES_H
#define HELIART_FUSE_COMMON_RUNNINGIMAGEFILES_H

#include <sys/stat.h>

namespace runningImageFiles {

// Records the file of an image being loaded (at the start, before any thread runs).
void add(const struct stat& file);

bool contains(const struct stat& file);

// ETXTBSY when the host file at `path` (relative to `dirfd`, the link at its end followed
// unless `follow` is false) is one of them; 0 otherwise, also when it does not exist.
int busyError(int dirfd, const char* path, bool follow);

// The same for a host open of those flags, which only writes or truncates can refuse.
int busyErrorForOpen(int dirfd, const char* path, int hostFlags);

// The same for a new open, with those flags, of the file that descriptor `fd` holds.
int busyErrorForReopen(int fd, int hostFlags);

} // namespace runningImageFiles

#endif
