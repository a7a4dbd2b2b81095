// The x86 futex call on the host kernel's futexes. Subject threads are host threads, so a host
// futex on the word's host address waits and wakes exactly the threads the subject means. The
// host reads the little-endian subject word as a big-endian one, so every value compared with
// the word is byte-reversed; counts, bitset masks and the op's flags pass unchanged. The commands
// that change the word are made on the subject word itself (FutexWordOperations). futex_time64
// is the same call with a 64-bit timespec.
#include "fuse/syscalls-Slinux/SyscallHandler.h"

#include "fuse/Slinux-Sx86/Fuse.h"
#include "fuse/Slinux-Sx86/RangeMemoryManager.h"
#include "fuse/Slinux/SubjectConventions.h"
#include "fuse/Slinux/SubjectMemoryAccessors.h"
#include "fuse/syscalls-Slinux/FutexDescriptorRecord.h"
#include "fuse/syscalls-Slinux/FutexWordOperations.h"
#include "fuse/syscalls-Slinux/InterruptibleHostSyscalls.h"
#include "fuse/syscalls-Slinux/SubjectTimeRecords.h"
#include "platform/HostSyscall.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "translationDataManager/common/MultiRangePosixMemoryMapper.h"
#include "translationDataManager/common/TargetMemoryLayout.h"

#include <errno.h>
#include <time.h>

namespace {

typedef MultiRangePosixMemoryMapper Mapper;

enum FutexCommand : uint32_t {
    FUTEX_CMD_WAIT = 0,
    FUTEX_CMD_WAKE = 1,
    FUTEX_CMD_FD = 2,
    FUTEX_CMD_REQUEUE = 3,
    FUTEX_CMD_CMP_REQUEUE = 4,
    FUTEX_CMD_WAKE_OP = 5,
    FUTEX_CMD_WAIT_BITSET = 9,
    FUTEX_CMD_WAKE_BITSET = 10,
    FUTEX_CMD_WAIT_REQUEUE_PI = 11,
    FUTEX_CMD_CMP_REQUEUE_PI = 12,
};

// The two flags the host kernel takes on any command; the host decides which it accepts.
constexpr uint32_t kPrivateFlag = 128;
constexpr uint32_t kClockRealtimeFlag = 256;
constexpr uint32_t kMemoryModeSharedPages = 3;

SyscallReturn fail(bool* isError, int error)
{
    *isError = true;
    return error;
}

bool usesSecondWord(uint32_t command)
{
    return command == FUTEX_CMD_REQUEUE || command == FUTEX_CMD_CMP_REQUEUE ||
           command == FUTEX_CMD_WAKE_OP || command == FUTEX_CMD_WAIT_REQUEUE_PI ||
           command == FUTEX_CMD_CMP_REQUEUE_PI;
}

bool isMapped(SubjectAddress address)
{
    return Mapper::getPageRange(address) != Mapper::kUnmappedRange;
}

// Every thread must find the word at one host address: in mode 3 its page comes to window 0,
// and in every mode the page is kept a run of its own so no later region change moves it.
void fixPage(SubjectAddress address)
{
    if (memoryConsistencyMode == kMemoryModeSharedPages && isMapped(address))
        Mapper::movePageToRange(address, 0);
    Mapper::markPageSeparate(address);
}

// An unmapped page has no window: its subject address goes to the host, which answers EFAULT.
uint64_t hostAddressOf(SubjectAddress address)
{
    if (!isMapped(address))
        return address;
    return Mapper::hostAddressIn(Mapper::getPageRange(address), address);
}

SyscallReturn hostFutex(bool* isError, uint64_t word, uint32_t op, uint64_t a3, uint64_t a4,
                        uint64_t a5, uint64_t a6)
{
    return SyscallReturn(rawHostSyscall(isError, HOST_NR_futex, word, op, a3, a4, a5, a6));
}

SyscallReturn futexInWidth(ThreadContext* thread, bool* isError, TimeWidth width)
{
    const SubjectAddress word = subjectConventions->getSyscallArg(thread, 1);
    const uint32_t op = subjectConventions->getSyscallArg(thread, 2);
    const uint32_t value = subjectConventions->getSyscallArg(thread, 3);
    const uint32_t timeoutOrCount = subjectConventions->getSyscallArg(thread, 4);
    const SubjectAddress secondWord = subjectConventions->getSyscallArg(thread, 5);
    const uint32_t value3 = subjectConventions->getSyscallArg(thread, 6);
    const uint32_t command = op & ~(kPrivateFlag | kClockRealtimeFlag);

    lockSubjectRegions(thread);
    fixPage(word);
    if (usesSecondWord(command))
        fixPage(secondWord);
    unlockSubjectRegions(thread);

    const uint64_t host = hostAddressOf(word);
    switch (command) {
    case FUTEX_CMD_WAIT:
    case FUTEX_CMD_WAIT_BITSET: {
        // FUTEX_WAIT's time is relative, FUTEX_WAIT_BITSET's absolute: the host reads both.
        struct timespec timeout;
        uint64_t timeoutAddress = 0;
        if (timeoutOrCount != 0) {
            if (int error = readSubjectTimespec(thread, timeoutOrCount, width, &timeout))
                return fail(isError, error);
            timeoutAddress = reinterpret_cast<uint64_t>(&timeout);
        }
        uint64_t result = 0;
        interruptibleHostSyscall6(&result, isError, thread, HOST_NR_futex, host, op,
                                  __builtin_bswap32(value), timeoutAddress, 0, value3);
        return SyscallReturn(result);
    }
    case FUTEX_CMD_WAKE:
    case FUTEX_CMD_WAKE_BITSET:
        return hostFutex(isError, host, op, value, 0, 0, value3);
    case FUTEX_CMD_FD: {
        SyscallReturn result = hostFutex(isError, host, op, value, 0, 0, 0);
        if (*isError)
            return result;
        const int error = recordFutexDescriptor(thread, result);
        return error == 0 ? result : fail(isError, error);
    }
    case FUTEX_CMD_REQUEUE:
        return hostFutex(isError, host, op, value, timeoutOrCount, hostAddressOf(secondWord), 0);
    case FUTEX_CMD_CMP_REQUEUE:
        return hostFutex(isError, host, op, value, timeoutOrCount, hostAddressOf(secondWord),
                         __builtin_bswap32(value3));
    default:
        if (isFutexWordCommand(command)) {
            const FutexWordRequest request{thread, op, word, host, value, timeoutOrCount,
                                           secondWord, hostAddressOf(secondWord), value3, width};
            return futexWordOperation(request, isError);
        }
        return fail(isError, ENOSYS);
    }
}

} // namespace

SyscallReturn SyscallHandler::futex(ThreadContext* thread, bool* isError)
{
    return futexInWidth(thread, isError, TimeWidth::kOld);
}

SyscallReturn SyscallHandler::futex_time64(ThreadContext* thread, bool* isError)
{
    return futexInWidth(thread, isError, TimeWidth::kTime64);
}
