// The signal hooks' bodies before the process environment fills them.
#include "subjectMachineStateManager/common/SignalDeliveryHooks.h"

#include "subjectMachineStateManager/common/HandleResponse.h"
#include "subjectMachineStateManager/common/SharedRecords.h"
#include "subjectMachineStateManager/common/ThreadContext.h"

#include <errno.h>

namespace {

// Supplies the hooks' first bodies and the global table that holds them, so signal code can call
// through it before the process environment puts in its own.
int librarySigaction(int signo, const struct sigaction* action, struct sigaction* old)
{
    return sigaction(signo, action, old) == 0 ? 0 : -errno;
}

int lowSignalBits(int hostSignal)
{
    // For example 0x0E00000B gives 0x00000B, signal 11.
    return hostSignal & 0xffffff;
}

int enterHandlerWithoutFrame(ThreadContext* t, int signo, SubjectExecutionState,
                             ExceptionState*, siginfo_t*)
{
    const uint32_t handler = t->signalActions->handlerOf(signo, t);
    // Words 0 and 1 mean default and ignore and are no code addresses, so there is nothing to
    // enter.
    if (handler <= SubjectSignalActionTable::kHandlerIgnore)
        return HANDLE_RETURN;
    // The caller restarts from pendingState, and so at the handler.
    t->pendingState.setSubjectAddress(handler);
    return HANDLE_RESTART;
}

} // namespace

SignalDeliveryHooks signalDeliveryHooks = {librarySigaction, lowSignalBits,
                                           enterHandlerWithoutFrame};
