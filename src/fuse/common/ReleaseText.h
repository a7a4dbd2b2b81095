// The kernel release as a subject sees it: the host's text without its flavour suffix, cut the
// same way wherever a release is shown (uname, sysctl's osrelease, /proc/sys/kernel/osrelease,
// /proc/version).
#ifndef HELIART_FUSE_COMMON_RELEASETEXT_H
#define HELIART_FUSE_COMMON_RELEASETEXT_H

#include <stddef.h>

// How many bytes of the release `text` (`length` bytes, no terminator needed) stay: the run of
// digits, '.' and '-' it starts with, less the separators that end that run ("6.5.0+" keeps
// "6.5.0", "6.1.0-13-amd64" keeps "6.1.0-13"). A release that does not start with such a
// character, or that would lose everything, stays whole.
size_t keptReleaseLength(const char* text, size_t length);

#endif
