// The host signals the subject can never block: the translator needs them for itself.
#ifndef HELIART_FUSE_SLINUX_SX86_RESERVEDSIGNALS_H
#define HELIART_FUSE_SLINUX_SX86_RESERVEDSIGNALS_H

#include <signal.h>

// For SIG_BLOCK and SIG_SETMASK: takes the translator's interrupt signal, SIGBUS and SIGSEGV out
// of `set`. SIG_UNBLOCK (and any other `how`) leaves it unchanged.
void removeReservedSignalsFromMask(sigset_t* set, int how);

#endif
