// STAND-IN: the x86 siginfo record as far as waitid fills it (signal, errno, code, and the
// child's pid, uid and status); the rest of the 128 bytes is zero.
#include "fuse/Slinux-Sx86/Fuse.h"

#include "fuse/Slinux/SubjectMemoryAccessors.h"

void Fuse::putSiginfo(uint32_t address, const siginfo_t* info)
{
    static const uint8_t kZero[128] = {};
    copyTargetToSubject(kZero, address, sizeof kZero);
    const uint32_t words[] = {uint32_t(info->si_signo), uint32_t(info->si_errno),
                              uint32_t(info->si_code),  uint32_t(info->si_pid),
                              uint32_t(info->si_uid),   uint32_t(info->si_status)};
    for (uint32_t i = 0; i < sizeof words / sizeof words[0]; ++i)
        storeSubjectU32(address + 4 * i, words[i]);
}
