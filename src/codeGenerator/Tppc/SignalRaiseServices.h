// What the signal-raising call of generated code needs from the exception machinery: the
// fault-site map, the rectified subject state, and the signal mechanism. Start-up (or a test)
// fills the hooks; before that, the defaults record nothing and leave the state as the block's
// entry state.
#ifndef HELIART_CODEGENERATOR_TPPC_SIGNALRAISESERVICES_H
#define HELIART_CODEGENERATOR_TPPC_SIGNALRAISESERVICES_H

#include "subjectMachineStateManager/common/SubjectExecutionState.h"

#include <stdint.h>

class ThreadContext;
typedef uint64_t TargetAddress;

// The three words generated code stores before the call: signal, errno and code.
struct SignalRaiseRecord {
    uint32_t signal;
    uint32_t errorNumber;
    uint32_t code;
    uint32_t faultAddress; // set for SIGILL and SIGFPE from the rectified state
};

// The 640-byte register image of the raising call, doubleword indices.
struct TargetRegisterImage {
    static constexpr uint32_t kCallSite = 32, kCtr = 35, kLr = 36, kXer = 37, kCr = 38;
    static constexpr uint32_t kFirstFloating = 47, kFpscr = 79, kWords = 80;
    uint64_t words[kWords];
};
static_assert(sizeof(TargetRegisterImage) == 640, "the image generated code writes");

struct SignalRaiseServices {
    // Translation time: the site after the planted bl, with its errno and code.
    void (*recordFaultSite)(TargetAddress site, uint32_t errorNumber, uint32_t code);
    // Run time: the subject registers held in target registers copied into the thread, then
    // the subject state at the call site, whose lazily kept registers are rebuilt in the
    // thread's register block.
    void (*copyTargetRegistersToSubjectState)(ThreadContext* thread, const TargetRegisterImage* image);
    void (*rebuildSubjectState)(ThreadContext* thread, const TargetRegisterImage* image,
                                SubjectExecutionState* state);
    void (*raiseSubjectSignal)(ThreadContext* thread, SignalRaiseRecord* record,
                               const SubjectExecutionState* state);
    // Never returns: the run loop goes on at the rectified state.
    [[noreturn]] void (*resumeRunLoop)(ThreadContext* thread, const SubjectExecutionState* state);
};
extern SignalRaiseServices signalRaiseServices;

// The default of recordFaultSite: the call-out is a precise point of the installed
// rectification table, so that a handler of the raised signal sees the faulting instruction.
void noteSignalRaiseInRectificationTable(TargetAddress site, uint32_t errorNumber, uint32_t code);

#endif
