// The host signals the subject can never block.
// STAND-IN until the signal-delivery change brings this file: the same body, kept in one place.
#include "fuse/Slinux-Sx86/ReservedSignals.h"

#include "platform/HostSignals.h"

void removeReservedSignalsFromMask(sigset_t* set, int how)
{
    if (how != SIG_BLOCK && how != SIG_SETMASK)
        return;
    sigdelset(set, INTERP_ONLY_SIGNAL);
    sigdelset(set, SIGBUS);
    sigdelset(set, SIGSEGV);
}
