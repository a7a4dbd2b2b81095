// x86 signal sets against host sets.
#include "fuse/syscalls-Slinux/SubjectSignalSets.h"

#include "fuse/Slinux/SubjectMemoryAccessors.h"

#include <string.h>

// Moves signal masks between 32-bit words in subject memory and the host's sigset_t through 64-bit
// words copied with memcpy, so a signal keeps its bit position and those above 64 load as clear.
static_assert(sizeof(sigset_t) == 128, "host signal set of 1024 signals");

uint64_t hostSetWord(const sigset_t& set, unsigned index)
{
    uint64_t word;
    memcpy(&word, reinterpret_cast<const uint8_t*>(&set) + 8 * index, sizeof word);
    return word;
}

void setHostSetWord(sigset_t* set, unsigned index, uint64_t value)
{
    memcpy(reinterpret_cast<uint8_t*>(set) + 8 * index, &value, sizeof value);
}

void loadSubjectSigset(uint32_t address, uint32_t bytes, sigset_t* out)
{
    memset(out, 0, sizeof *out);
    uint64_t word = 0;
    // Four bytes fill signals 1 to 32 only, eight fill all 64: signal 33 is bit 0 of the second
    // word and lands at bit 32.
    for (uint32_t i = 0; i < bytes / 4 && i < 2; ++i)
        word |= uint64_t(loadSubjectU32(address + 4 * i)) << (32 * i);
    setHostSetWord(out, 0, word);
}

void storeSubjectSigset(uint32_t address, uint32_t bytes, const sigset_t& set)
{
    const uint64_t word = hostSetWord(set, 0);
    for (uint32_t i = 0; i < bytes / 4 && i < 2; ++i)
        storeSubjectU32(address + 4 * i, uint32_t(word >> (32 * i)));
}

void dropUnblockableSignals(sigset_t* set)
{
    sigdelset(set, SIGKILL);
    sigdelset(set, SIGSTOP);
}
