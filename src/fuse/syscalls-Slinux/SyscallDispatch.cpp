// The dispatcher and its table: one handler per i386 call number, fixed at compile time.
#include "fuse/syscalls-Slinux/PSyscalls.h"
#include "fuse/syscalls-Slinux/SyscallHandler.h"

#include "errorManager/tamber/ErrorReporterTamber.h"
#include "fuse/common/UnservedRequest.h"
#include "fuse/syscalls-Slinux/DescriptorArgumentGuard.h"
#include "fuse/Slinux/SubjectConventions.h"
#include "translationDataManager/common/SyscallCopyFaults.h"

#include <errno.h>

namespace {

constexpr long kEfault = EFAULT;

constexpr SyscallHandlerFunction kTable[] = {
#define SYSCALL_HANDLER(number, name, handler) &SyscallHandler::handler,
#define SYSCALL_MEMORY(number, name, handler) &PSyscalls::handler,
#define SYSCALL_SHARED(number, name, handler) &SyscallHandler::handler,
#define SYSCALL_SILENT(number, name) &SyscallHandler::unimplementedSilent,
#define SYSCALL_UNSERVED(number, name) &SyscallHandler::unserved,
#include "fuse/syscalls-Slinux/SyscallTable.def"
#undef SYSCALL_HANDLER
#undef SYSCALL_MEMORY
#undef SYSCALL_SHARED
#undef SYSCALL_SILENT
#undef SYSCALL_UNSERVED
};
static_assert(sizeof kTable / sizeof kTable[0] == SyscallHandler::kTableSize,
              "one table row per i386 call 0 to 317");

// The row numbers of the list must count up from 0 with no gap, so that a row cannot slip.
constexpr uint32_t kRowNumbers[] = {
#define SYSCALL_HANDLER(number, name, handler) number,
#define SYSCALL_MEMORY(number, name, handler) number,
#define SYSCALL_SHARED(number, name, handler) number,
#define SYSCALL_SILENT(number, name) number,
#define SYSCALL_UNSERVED(number, name) number,
#include "fuse/syscalls-Slinux/SyscallTable.def"
#undef SYSCALL_HANDLER
#undef SYSCALL_MEMORY
#undef SYSCALL_SHARED
#undef SYSCALL_SILENT
#undef SYSCALL_UNSERVED
};

constexpr bool rowsCountUp()
{
    for (uint32_t i = 0; i < sizeof kRowNumbers / sizeof kRowNumbers[0]; ++i) {
        if (kRowNumbers[i] != i)
            return false;
    }
    return true;
}
static_assert(rowsCountUp(), "table rows come in number order without gaps");

struct BeyondTableRow {
    uint32_t number;
    SyscallHandlerFunction handler;
};

constexpr BeyondTableRow kBeyondTable[] = {
#define SYSCALL_BEYOND(number, name, handler) {number, &SyscallHandler::handler},
#include "fuse/syscalls-Slinux/SyscallBeyondTable.def"
#undef SYSCALL_BEYOND
};

} // namespace

SyscallHandlerFunction SyscallHandler::tableRow(uint32_t number)
{
    return number < kTableSize ? kTable[number] : nullptr;
}

SyscallHandlerFunction SyscallHandler::handlerFor(uint32_t number)
{
    if (number <= kLastReachableRow)
        return kTable[number];
    for (const BeyondTableRow& row : kBeyondTable) {
        if (row.number == number)
            return row.handler;
    }
    return nullptr;
}

void SyscallHandler::dispatchSyscall(ThreadContext* thread)
{
    // Unsigned: a negative EAX is a number above 310 like any other.
    const uint32_t number = subjectConventions->getSyscallNumber(thread);
    const SyscallHandlerFunction handler = handlerFor(number);
    if (handler == nullptr) {
        subjectConventions->setSyscallReturn(thread, refuseUnserved(kEnosys, "system call %u", number),
                                             true);
        return;
    }
    if (int error = checkDescriptorArguments(thread, number)) {
        subjectConventions->setSyscallReturn(thread, error, true);
        return;
    }
    completeSyscall(thread, handler);
}

void SyscallHandler::completeSyscall(ThreadContext* thread, SyscallHandlerFunction handler)
{
    bool isError = false;
    // Subject memory the call cannot reach while it runs (unmapped or protected by another
    // thread meanwhile) is the call's EFAULT, as in Linux, never the translator's end.
    SyscallCopyFaults::arm();
    long result = handler(thread, &isError);  // widened with its sign
    if (SyscallCopyFaults::disarm()) {
        result = kEfault;
        isError = true;
    }
    subjectConventions->setSyscallReturn(thread, result, isError);
}

SyscallReturn SyscallHandler::unimplementedSilent(ThreadContext*, bool* isError)
{
    *isError = true;
    return kEnosys;
}

SyscallReturn SyscallHandler::unserved(ThreadContext* thread, bool* isError)
{
    *isError = true;
    return refuseUnserved(kEnosys, "system call %u",
                          unsigned(subjectConventions->getSyscallNumber(thread)));
}
