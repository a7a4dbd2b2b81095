// The translator's own threads, told from the subject's.
#include "fuse/syscalls-Slinux/TranslatorOwnThreads.h"

#include "platform/HostSyscall.h"
#include "subjectMachineStateManager/common/ThreadManager.h"

#include <sys/syscall.h>
#include <unistd.h>

// Takes a thread for the translator's own when the thread manager does not hold its id but tgkill
// with signal 0, which delivers nothing, finds it in this process.
bool isTranslatorOwnThread(int32_t tid)
{
    if (tid <= 0 || threadManager == nullptr || threadManager->containsThread(uint32_t(tid)))
        return false;
    bool failed = false;
    rawHostSyscall(&failed, SYS_tgkill, uint64_t(::getpid()), uint64_t(tid), 0);
    return !failed;
}

bool namesTranslatorOwnThread(int32_t owner)
{
    // INT32_MIN is ruled out first because negating it overflows.
    return owner != INT32_MIN && isTranslatorOwnThread(owner < 0 ? -owner : owner);
}
