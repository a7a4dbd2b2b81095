// The subject's alternate signal stack as the x86 kernel uses it: which stack pointers lie on
// it, the flags sigaltstack reports, a change of it, and the disarming of an SS_AUTODISARM
// stack while a handler runs on it.
#ifndef HELIART_FUSE_SLINUX_SX86_ALTERNATESIGNALSTACK_H
#define HELIART_FUSE_SLINUX_SX86_ALTERNATESIGNALSTACK_H

#include <stdint.h>

class SubjectSignalStack;
class ThreadContext;

namespace alternateSignalStack {

constexpr uint32_t kOnStack = 1;             // SS_ONSTACK
constexpr uint32_t kDisable = 2;             // SS_DISABLE
constexpr uint32_t kAutoDisarm = 1u << 31;  // SS_AUTODISARM

// The x86 stack_t: ss_sp, ss_flags, ss_size.
struct Record {
    uint32_t base;
    uint32_t flags;
    uint32_t size;
};

// Whether `sp` lies on the armed stack. An SS_AUTODISARM stack never holds it: while a handler
// runs there the stack is disarmed, so a program's own switch to it is not held against it.
bool holds(const SubjectSignalStack* stack, uint32_t sp);
// An SA_ONSTACK handler moves to the stack's top: the stack is set and `sp` is not on it.
bool switchesTo(const SubjectSignalStack* stack, uint32_t sp);
// The stack as sigaltstack reports it for a thread at `sp`: SS_DISABLE when there is none,
// SS_ONSTACK when `sp` is on it, and the SS_AUTODISARM bit kept.
Record reported(const SubjectSignalStack* stack, uint32_t sp);
// Sets the stack for a thread at `sp`; 0, or the errno of the refusal (EPERM while on it,
// EINVAL for an unknown mode, ENOMEM for a stack below the minimum size).
int change(ThreadContext* t, uint32_t sp, const Record& wanted);
// After a handler's frame was built: an SS_AUTODISARM stack is disarmed until the frame's
// saved stack is put back by rt_sigreturn.
void disarmForHandler(ThreadContext* t);

} // namespace alternateSignalStack

#endif
