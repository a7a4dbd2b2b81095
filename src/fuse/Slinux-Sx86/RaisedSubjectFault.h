// Faults the translator raises for x86 itself (an instruction fetch from a page x86 may not
// execute, a general-protection fault) carry their x86 trap number in the upper byte of
// si_signo, which a host fault never has. Such a fault is the subject's own: it is never a
// store into write-protected translated code, and restarting it would only raise it again.
#ifndef HELIART_FUSE_SLINUX_SX86_RAISEDSUBJECTFAULT_H
#define HELIART_FUSE_SLINUX_SX86_RAISEDSUBJECTFAULT_H

#include <signal.h>
#include <stdint.h>

inline bool isRaisedSubjectFault(const siginfo_t* info)
{
    return (uint32_t(info->si_signo) >> 24) != 0;
}

#endif
