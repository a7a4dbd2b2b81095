// The clones that make threads: POSIX threads of this process for the x86 threads library's
// flag set, and host clones on a mapped stack of their own for threads that are processes of
// their own. The creator takes the thread-creation lock in the child's name and waits on it;
// the child releases it once it is registered and has written its id.
#include "fuse/syscalls-Slinux/ProcessSyscalls.h"

#include "errorManager/tamber/ErrorReporterTamber.h"
#include "fuse/Slinux-Sx86/Fuse.h"
#include "fuse/Slinux-Sx86/SubjectRegionQueries.h"
#include "fuse/Slinux/SubjectConventions.h"
#include "fuse/Slinux/SubjectMemoryAccessors.h"
#include "fuse/Slinux/ThreadStart.h"
#include "fuse/ptrace-Slinux/PtraceStops.h"
#include "fuse/common/UnservedRequest.h"
#include "irConstructor/Sx86/X86DataManagement.h"
#include "irConstructor/Sx86/X86DescriptorImages.h"
#include "subjectMachineStateManager/common/PtraceStatus.h"
#include "subjectMachineStateManager/common/ProcessEndingSignals.h"
#include "subjectMachineStateManager/common/SignalManager.h"
#include "subjectMachineStateManager/common/StateManagerNeighbours.h"
#include "subjectMachineStateManager/common/SwapMode.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "subjectMachineStateManager/common/ThreadManager.h"
#include "translationDataManager/common/ManagerNeighbours.h"
#include "translationDataManager/common/MultiRangePosixMemoryMapper.h"

#include <errno.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <string.h>
#include <sys/mman.h>

namespace {

int cloneThroughTheCLibrary(int (*function)(void*), void* stack, int flags, void* argument)
{
    return ::clone(function, stack, flags, argument);
}

constexpr int kThreadsReason = 8;
constexpr uint64_t kThreadStackSize = 0x200000;
constexpr uint32_t kTlsRecordSize = SubjectConventions::kDescriptorImageSize;

SyscallReturn fail(bool* isError, int error)
{
    *isError = true;
    return error;
}

bool isWritableWord(ThreadContext* t, uint32_t address)
{
    return address != 0 && theFuse->validateSubjectRange(t, address, 4, false, true);
}

// The gdtr slots hold the host address of the thread's own descriptor table, as the other
// 64-bit host addresses of the register block: fully byte-reversed in swap mode 2.
void pointAtOwnDescriptorTable(ThreadContext* t)
{
    uint64_t address = reinterpret_cast<uint64_t>(SubjectConventions::tlsTable(t));
    if (swapModeReversesBytes())
        address = reverseBytes(address);
    memcpy(&t->registerBlock[REG_GDTR], &address, sizeof address);
}

// The new thread's context: the caller's registers with EAX 0 and the new stack, resuming
// after the int 0x80.
ThreadContext* prepareChild(ThreadContext* t, SubjectConventions* conventions, uint32_t newStack)
{
    ThreadContext* child = new ThreadContext(true);
    child->setAid(ThreadContext::kAidUnassigned);
    child->inheritFrom(t);
    child->tid = kTidPlaceholder;
    // A new task has no robust list until it sets one, as on Linux.
    child->robustListHead = 0;
    // The creator's own host stack, if it has one, is not the child's.
    child->targetStackBase = 0;
    child->targetStackSize = 0;
    conventions->setSyscallReturn(child, 0, false);
    pointAtOwnDescriptorTable(child);
    const SubjectExecutionState state = conventions->getExecutionState(t);
    child->setResumePoint(state.subjectAddress(), &state.stateWord);
    conventions->setStackPointer(child, newStack);
    return child;
}

// All host signals stay blocked until the child runs, but those that end the process with no
// handler run; the child restores the saved mask. The creator may wait for the creation lock
// here, for another creator's child, as it waits in awaitChild for its own: with its signals
// blocked no prod takes it out, so it names no partition from here on and counts as stopped
// (it restarts once the call is over).
void blockSignalsForCreation(ThreadContext* t, ThreadContext* child)
{
    processEndingSignals::blockAllButThem(&t->subjectSignalMask, &child->forkSavedMask, "clone");
    t->forkSavedMask = child->forkSavedMask;
    dropCachedPartition(t);
    threadManager->lockThreadCreation(child);
}

bool tracesClones(ThreadContext* t)
{
    return tracerPidOf(t) != -1 && t->ptraceStatus->traceClone != 0;
}

int32_t tracerForChild(ThreadContext* t, bool traceChild)
{
    return traceChild || tracesClones(t) ? tracerPidOf(t) : -1;
}

// Under PTRACE_O_TRACECLONE the creator stops with the clone event, the new thread's id as its
// event message.
void stopCloningParent(ThreadContext* t, int32_t child)
{
    if (child == -1 || !tracesClones(t))
        return;
    PtraceStatus* status = t->ptraceStatus;
    pthread_mutex_lock(&status->mutex);
    status->eventMessage = child;
    pthread_mutex_unlock(&status->mutex);
    SubjectExecutionState state = subjectConventions->getExecutionState(t);
    siginfo_t signal;
    bool hasSignal = false;
    bool changed = false;
    PtraceStops::waitForRestart(status, t, PtraceStatus::kEventCloneParent, &state, SIGTRAP,
                                &signal, &hasSignal, &changed);
    if (hasSignal)
        PtraceStops::addPendingSignal(status, t, signal);
    if (changed)
        t->partitionRestart = 1;
}

// Waits until the child has registered (it releases the creation lock then) and returns its id.
SyscallReturn awaitChild(ThreadContext* t, const ThreadStartRecord& record)
{
    threadManager->lockThreadCreation(t);
    threadManager->unlockThreadCreation(t);
    const int32_t tid = __atomic_load_n(&record.threadId, __ATOMIC_ACQUIRE);
    if (tid == -1)
        ErrorReporterTamber::reportError(SEVERITY_ERROR, ERROR_TYPE_GENERAL,
                                         "clone: child tid has not been updated by the child!.");
    SignalManager::restoreAllSignals(&t->forkSavedMask);
    return tid;
}

void abandonChild(ThreadContext* t, ThreadContext* child)
{
    threadManager->unlockThreadCreation(child);
    SignalManager::restoreAllSignals(&t->forkSavedMask);
    delete child;
}

// The subject's TLS descriptor for the new thread: one of the three TLS entries, and not the
// empty descriptor. 0 or the errno.
int readTlsDescriptor(ThreadContext* t, uint32_t address, SubjectConventions::TlsEntry* out)
{
    if (!theFuse->validateSubjectRange(t, address, kTlsRecordSize, true, false))
        return EFAULT;
    const uint32_t entry = loadSubjectU32(address);
    const uint32_t base = loadSubjectU32(address + 4);
    const uint32_t limit = loadSubjectU32(address + 8);
    const uint32_t flags = loadSubjectU32(address + 12);
    if (entry < SubjectConventions::kFirstTlsEntry || entry > SubjectConventions::kLastTlsEntry)
        return EINVAL;
    if (base == 0 && limit == 0 && flags == SubjectConventions::kTlsFlagsEmpty)
        return EINVAL;
    out->entryNumber = entry;
    out->baseAddress = base;
    // The register keeps the byte limit, as a segment load leaves it.
    out->limit = descriptorFromUserDesc(base, limit, flags).limit();
    return 0;
}

void installTls(ThreadContext* child, uint32_t address, const SubjectConventions::TlsEntry& tls)
{
    // The table keeps descriptors in subject byte order, as set_thread_area writes them.
    copySubjectToTarget(address, &SubjectConventions::tlsTable(child)[tls.entryNumber],
                        kTlsRecordSize);
    X86DataManagement::setRegister(child, REG_GS_BASE, tls.baseAddress);
    X86DataManagement::setRegister(child, REG_GS_LIMIT, tls.limit);
}

// Threads change what exceptions must be precise and which memory-consistency modes fit.
void announceNewThread(ThreadContext* t)
{
    neighbours::raisePreciseExceptionLevel(kThreadsReason);
    reviewMemoryConsistencyMode(t);
}

} // namespace

HostCloneFunction hostCloneFunction = cloneThroughTheCLibrary;

SyscallReturn doPthreadClone(ThreadContext* t, bool* isError, SubjectConventions* conventions,
                             uint32_t flags, uint32_t newStack, uint32_t parentTidAddress,
                             uint32_t tlsAddress, uint32_t childTidAddress, bool traceChild)
{
    SubjectConventions::TlsEntry tls = {};
    if ((flags & CLONE_FLAG_SETTLS) != 0) {
        const int error = readTlsDescriptor(t, tlsAddress, &tls);
        if (error != 0)
            return fail(isError, error);
    }
    announceNewThread(t);
    ThreadContext* child = prepareChild(t, conventions, newStack);
    if ((flags & CLONE_FLAG_SETTLS) != 0)
        installTls(child, tlsAddress, tls);
    blockSignalsForCreation(t, child);
    child->cloneKind = CLONE_KIND_THREAD;
    const bool setsParent = (flags & CLONE_FLAG_PARENT_SETTID) != 0;
    const bool clears = (flags & CLONE_FLAG_CHILD_CLEARTID) != 0;
    const bool setsChild = clears || (flags & CLONE_FLAG_CHILD_SETTID) != 0;
    ThreadStartRecord record = {child,
                                setsParent ? parentTidAddress : 0,
                                setsChild && isWritableWord(t, childTidAddress) ? childTidAddress
                                                                                : 0,
                                clears ? childTidAddress : 0,
                                -1,
                                tracerForChild(t, traceChild)};
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_attr_setstacksize(&attributes, kThreadStackSize);
    pthread_t thread;
    const int error = pthread_create(&thread, &attributes, threadStartFunc, &record);
    pthread_attr_destroy(&attributes);
    if (error != 0) {
        abandonChild(t, child);
        return fail(isError, error);
    }
    const SyscallReturn tid = awaitChild(t, record);
    stopCloningParent(t, int32_t(tid));
    return tid;
}

SyscallReturn doMiscClone(ThreadContext* t, bool* isError, SubjectConventions* conventions,
                          uint32_t flags, uint32_t newStack, uint32_t parentTidAddress,
                          uint32_t, uint32_t childTidAddress, bool traceChild)
{
    // The one other form served: a thread of its own process sharing memory, files, file
    // system and handlers. Any other combination is refused as a kernel without it would.
    const uint32_t required = CLONE_FLAG_VM | CLONE_FLAG_FS | CLONE_FLAG_FILES | CLONE_FLAG_SIGHAND;
    const uint32_t refused = CLONE_FLAG_THREAD | CLONE_FLAG_SYSVSEM | CLONE_FLAG_SETTLS |
                             CLONE_FLAG_PARENT_SETTID | CLONE_FLAG_CHILD_CLEARTID |
                             CLONE_FLAG_VFORK | CLONE_FLAG_PTRACE;
    if ((flags & required) != required || (flags & refused) != 0)
        return fail(isError, refuseUnserved(EINVAL, "clone flags 0x%x", flags));
    theFuse->threadsCreated = 1;
    announceNewThread(t);
    ThreadContext* child = prepareChild(t, conventions, newStack);
    blockSignalsForCreation(t, child);
    child->cloneKind = CLONE_KIND_OWN_PROCESS;
    const bool setsChild = (flags & CLONE_FLAG_CHILD_SETTID) != 0;
    ThreadStartRecord record = {
        child, (flags & CLONE_FLAG_PARENT_SETTID) != 0 ? parentTidAddress : 0,
        setsChild && isWritableWord(t, childTidAddress) ? childTidAddress : 0,
        (flags & CLONE_FLAG_CHILD_CLEARTID) != 0 ? childTidAddress : 0, -1,
        tracerForChild(t, traceChild)};

    void* stack = mmap(nullptr, kThreadStackSize, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (stack == MAP_FAILED) {
        const int error = errno;
        threadManager->unlockThreadCreation(child);
        ErrorReporterTamber::reportError(SEVERITY_ERROR, ERROR_TYPE_GENERAL,
                                         "Unable to map target stack, errno %d", error);
    }
    child->targetStackBase = reinterpret_cast<uint64_t>(stack);
    child->targetStackSize = kThreadStackSize;
    // The new thread writes its id itself; the host would write through a child-tid address
    // that is never passed.
    const int hostFlags = int(flags & ~uint32_t(CLONE_FLAG_CHILD_SETTID));
    char* top = static_cast<char*>(stack) + kThreadStackSize -
                MultiRangePosixMemoryMapper::hostPageSize();
    const int result = hostCloneFunction(threadStartFromClone, top, hostFlags, &record);
    if (result < 1) {
        const int error = result < 0 ? errno : EINVAL;
        munmap(stack, kThreadStackSize);
        abandonChild(t, child);
        return fail(isError, error);
    }
    const SyscallReturn tid = awaitChild(t, record);
    stopCloningParent(t, int32_t(tid));
    return tid;
}
