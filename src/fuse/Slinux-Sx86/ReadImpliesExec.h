// The x86 process's READ_IMPLIES_EXEC personality bit: set by the loader for an i386 program
// without PT_GNU_STACK and by personality(); while it is set, readable mappings the program
// makes (mmap, mprotect, shmat, the break, the loaded segments) are executable too, as Linux
// makes them. Process-wide, and kept apart from the host's personality: the host's own mappings
// are the translator's, not the program's.
#ifndef HELIART_FUSE_SLINUX_SX86_READIMPLIESEXEC_H
#define HELIART_FUSE_SLINUX_SX86_READIMPLIESEXEC_H

#include <stdint.h>

namespace readImpliesExec {

constexpr uint32_t kPersonalityBit = 0x0400000;

bool isSet();
void set(bool on);
// Whether a mapping of this readability is executable: asked, or implied by reading.
inline bool executable(bool readable, bool execute)
{
    return execute || (readable && isSet());
}

// x86 pages have no execute-only form: memory the program may run it may read, and so may
// the translator, which reads the code from the host page.
inline bool readable(bool read, bool executable)
{
    return read || executable;
}

} // namespace readImpliesExec

#endif
