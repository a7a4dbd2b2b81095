// Path prefix and equality tests in which a run of '/' counts as one '/'.
#ifndef HELIART_FUSE_COMMON_PATHCOMPARISON_H
#define HELIART_FUSE_COMMON_PATHCOMPARISON_H

#include <stddef.h>

// Matches `prefix` (normal form: no "//") at the start of `path`, where a run of '/' in `path`
// counts as one. Returns the position in `path` just behind the match, or null.
const char* matchPathPrefix(const char* path, const char* prefix, size_t prefixLength);

// True when `path` begins with `prefix` and the match ends at a component boundary (NUL or '/'
// follows). An empty prefix contains every path. "/i386abc" does not lie under "/i386".
bool pathHasComponentPrefix(const char* path, const char* prefix, size_t prefixLength);

// The same test, answering the rest of `path` behind the prefix: "" for the prefix itself,
// "/..." below it (or the whole path for an empty prefix); null when `path` does not lie there.
// A run of '/' in `path` counts as one, as the kernel resolves it, so "/w//x" lies under "/w"
// and "//w/x" leaves "/x".
const char* pathBelowPrefix(const char* path, const char* prefix, size_t prefixLength);

// True when both strings are equal, a run of '/' in either counting as one.
bool pathsEqualCollapsingSlashes(const char* a, const char* b);

// Collapses every run of '/' into one, in place; returns the new length.
size_t collapseSlashRuns(char* path);

#endif
