// Children that end while the subject ignores SIGCHLD or set SA_NOCLDWAIT on it: the x86 kernel
// reaps them at once, so that no zombie is left for a wait, ps or /proc to find. A host that was
// not told so (qemu user mode keeps no SA_NOCLDWAIT) leaves them; the translator reaps them as
// their SIGCHLD comes.
#ifndef HELIART_SUBJECTMACHINESTATEMANAGER_COMMON_REAPEDCHILDREN_H
#define HELIART_SUBJECTMACHINESTATEMANAGER_COMMON_REAPEDCHILDREN_H

#include <signal.h>

class ThreadContext;

namespace reapedChildren {

// Reaps every ended child when the subject's SIGCHLD action asks for it. Nothing while the
// thread traces a process: a host wait would take a tracee's stop report from the tracer.
void reapEnded(ThreadContext* t);

// Takes SIGCHLD out of a host mask while the subject's action reaps children: the kernel reaps
// them as they end whatever the mask, so the translator must hear of each end at once.
void openChildSignal(ThreadContext* t, sigset_t* hostMask);

// SIGCHLD came while the subject blocks it: the ended children are reaped, and the signal is
// pending (kept for the process) unless the subject ignores it. True when it was settled here.
bool settleBlocked(ThreadContext* t, const siginfo_t* info, const sigset_t* subjectMask);

} // namespace reapedChildren

#endif
