// The name of an x86 core file: the host's core-file settings, expanded for the subject and
// mapped into the jail.
#ifndef HELIART_FUSE_SLINUX_SX86_COREFILENAME_H
#define HELIART_FUSE_SLINUX_SX86_COREFILENAME_H

#include <signal.h>
#include <stddef.h>

class ThreadContext;

// The expansion of a core pattern into `out` (size bytes), mapped into the jail. False when the
// pid setting cannot be read or the jail mapping fails.
bool expandCorePattern(const char* pattern, char* out, size_t size, ThreadContext* thread,
                       const siginfo_t* info);

// The expansion alone, before the jail mapping: at most limit - 1 characters.
bool expandCorePatternText(const char* pattern, char* text, size_t limit,
                           ThreadContext* thread, const siginfo_t* info);

// True when the pattern pipes cores to a helper program ("|" first): no x86 core file is made
// for it, and Fuse::getCoreFileName gives no name.
bool isPipedCorePattern(const char* pattern);

// Where the two host settings are read from (tests point them at their own files).
void setCoreSettingsPaths(const char* patternPath, const char* usesPidPath);

#endif
