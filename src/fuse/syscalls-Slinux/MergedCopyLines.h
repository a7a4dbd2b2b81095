// What a merged file's world copy keeps of a text the program wrote: its own lines, never the
// ones the host's file contributed to the merged view (the host's password hashes among them).
#ifndef HELIART_FUSE_SYSCALLS_SLINUX_MERGEDCOPYLINES_H
#define HELIART_FUSE_SYSCALLS_SLINUX_MERGEDCOPYLINES_H

#include <stddef.h>

#include <string>

// The lines of `written` in order, less the host's: a line the copy already holds stays (it is
// the world's own, even where the host has the same line); any other line equal to a line of
// `host`, each host line matched once, goes. Lines compare without their newline.
std::string programLinesOf(const char* written, size_t writtenSize, const char* copy,
                           size_t copySize, const char* host, size_t hostSize);

#endif
