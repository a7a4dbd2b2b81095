// The host signals the subject can never block.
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
