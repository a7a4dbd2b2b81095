// The subject's alternate signal stack as the x86 kernel uses it.
#include "fuse/Slinux-Sx86/AlternateSignalStack.h"

#include "subjectMachineStateManager/common/SharedRecords.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "utility/SpinLock.h"

#include <errno.h>

namespace alternateSignalStack {

namespace {

constexpr uint32_t kMinimumSize = 2048;  // MINSIGSTKSZ

// Both change and disarmForHandler write through here, so base, flags and size are replaced
// together under the stack's lock.
void store(ThreadContext* t, SubjectSignalStack* stack, const Record& record)
{
    ManagerSpinLock::lock(&stack->lockWord, t);
    stack->base = record.base;
    stack->flags = record.flags;
    stack->size = record.size;
    ManagerSpinLock::unlock(&stack->lockWord, t);
}

} // namespace

bool holds(const SubjectSignalStack* stack, uint32_t sp)
{
    // With base 0x1000 and size 0x2000, 0x1001 to 0x3000 lie on the stack, and 0x1000 does not.
    if (stack == nullptr || (stack->flags & kAutoDisarm) != 0)
        return false;
    // The stack grows down: its base itself is below it, its top is the first push's start.
    return sp > stack->base && uint64_t(sp) - stack->base <= stack->size;
}

// A handler that starts while `sp` is already on the stack stays where it is, so it does not
// overwrite the frames in use there.
bool switchesTo(const SubjectSignalStack* stack, uint32_t sp)
{
    return stack != nullptr && stack->size != 0 && !holds(stack, sp);
}

Record reported(const SubjectSignalStack* stack, uint32_t sp)
{
    if (stack == nullptr)
        return Record{0, kDisable, 0};
    // Size 0 marks a disabled stack, whatever its stored flags say.
    uint32_t flags = stack->size == 0 ? kDisable : holds(stack, sp) ? kOnStack : 0;
    flags |= stack->flags & kAutoDisarm;
    return Record{stack->base, flags, stack->size};
}

int change(ThreadContext* t, uint32_t sp, const Record& wanted)
{
    SubjectSignalStack* stack = t->subjectSignalStack;
    if (stack == nullptr)
        return EINVAL;
    // Tested before the mode, so even disabling is refused while the thread runs on the stack.
    if (holds(stack, sp))
        return EPERM;
    const uint32_t mode = wanted.flags & ~kAutoDisarm;
    if (mode != 0 && mode != kOnStack && mode != kDisable)
        return EINVAL;
    // Disabling ignores the wanted base and size, hence its place before the size check; an
    // SS_AUTODISARM bit is kept.
    if (mode == kDisable) {
        store(t, stack, Record{0, wanted.flags, 0});
        return 0;
    }
    if (wanted.size < kMinimumSize)
        return ENOMEM;
    store(t, stack, wanted);
    return 0;
}

void disarmForHandler(ThreadContext* t)
{
    SubjectSignalStack* stack = t->subjectSignalStack;
    // The stored flags lose SS_AUTODISARM too, so a second call changes nothing.
    if (stack != nullptr && (stack->flags & kAutoDisarm) != 0)
        store(t, stack, Record{0, kDisable, 0});
}

} // namespace alternateSignalStack
