// The process-wide memory-consistency state, the mode switches and the CPU binding of modes 1
// and 2. The rules deciding when to switch are MemoryConsistencyPolicy's; the token of mode 1
// is ExclusiveExecutionToken's.
#include "subjectMachineStateManager/common/MemoryConsistency.h"

#include "errorManager/tamber/ErrorReporterTamber.h"
#include "platform/HostSignals.h"
#include "subjectMachineStateManager/common/AccessIdentifierTable.h"
#include "subjectMachineStateManager/common/WrapGuard.h"
#include "subjectMachineStateManager/common/ExclusiveExecutionToken.h"
#include "subjectMachineStateManager/common/ForkLocking.h"
#include "subjectMachineStateManager/common/MemoryConsistencyPolicy.h"
#include "subjectMachineStateManager/common/RegisterID.h"
#include "subjectMachineStateManager/common/StateManagerNeighbours.h"
#include "subjectMachineStateManager/common/SubjectRegionLock.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "subjectMachineStateManager/common/ThreadLockAccess.h"
#include "subjectMachineStateManager/common/ThreadManager.h"
#include "subjectMachineStateManager/common/ThreadStop.h"
#include "subjectMachineStateManager/common/TranslationControlSwitchValues.h"
#include "subjectMachineStateManager/exceptions/common/PreciseExceptionLevel.h"
#include "utility/MemoryBarriers.h"
#include "utility/SpinLock.h"
#include "utility/Utility.h"

#include <sched.h>
#include <string.h>
#include <time.h>
#include <unistd.h>
#include <sys/syscall.h>

// Holds 0 to 4. switchMemoryConsistencyMode only ever raises it for good; a failed switch puts the
// previous value back, and leaveAffinityModeInChild returns modes 1 and 2 to 0.
uint32_t memoryConsistencyMode = 0;
// This word and memoryConsistencyActive are derived from the mode by settleAccessWords. Change the
// mode without calling it and they go stale.
uint8_t directSubjectAccess = 1;
uint8_t memoryConsistencyActive = 0;
// Entries may stay null: each use here tests the pointer first, so a missing hook skips its step.
MemoryConsistencyHooks memoryConsistencyHooks = {};

namespace {

constexpr uint32_t kBindingModeFirst = 1;
constexpr uint32_t kBindingModeLast = 2;
constexpr uint32_t kSharedPagesMode = 3;
constexpr uint32_t kFinalMode = 4;
constexpr int kAllPreciseLevels = 63;
constexpr size_t kCpuMaskBytes = 128;
static_assert(sizeof(cpu_set_t) == kCpuMaskBytes, "the host CPU set is 128 bytes");

// The kernel's CPU set is an array of native longs: on a big-endian host CPU 0 is the lowest
// bit of the first long, in its last byte. Only CPU_SET places a CPU right.
struct CpuMask {
    // The system calls and memcmp use the bytes, while CPU_SET and CPU_ISSET use the set. Both
    // views cover the same 128 bytes, which is 1024 processors.
    union {
        uint8_t bytes[kCpuMaskBytes];
        cpu_set_t set;
    };
};

// The mask read just before binding, given back to the threads when a binding mode ends.
// currentMask is the one-processor mask that checkAffinityMask compares against.
CpuMask savedMask;
CpuMask currentMask;
// Both request bytes are set by the post functions and taken by the service functions with an
// atomic exchange, so repeated posts before a service fold into one.
uint8_t reviewRequested = 0;
uint8_t withdrawalRequested = 0;
uint32_t switchCount = 0;
uint32_t faultCount = 0;
uint32_t retranslationCount = 0;

bool bindsCpus(uint32_t mode) { return mode >= kBindingModeFirst && mode <= kBindingModeLast; }

long setAffinity(uint32_t tid, const CpuMask& mask)
{
    return syscall(SYS_sched_setaffinity, pid_t(tid), sizeof mask.bytes, mask.bytes);
}

// Lets the policy see the process and act on it: a review reads the thread counts and the mode
// here, and its decision comes back through switchMode into switchMemoryConsistencyMode.
class ProcessEnvironment : public ConsistencyEnvironment {
public:
    time_t now() override { return time(nullptr); }
    uint32_t threadCount() override
    {
        // Before the thread manager exists, only the calling thread is counted.
        return threadManager != nullptr ? threadManager->getThreadCount() : 1;
    }
    uint32_t blockedThreadCount() override
    {
        if (threadManager == nullptr)
            return 0;
        uint32_t blocked = 0;
        threadManager->forEachThread(
            [](ThreadContext* t, void* arg) {
                // A relaxed read is enough, since threads enter and leave translated code during
                // the walk and the count is only a snapshot.
                if (__atomic_load_n(&t->outsideTranslatedCode, __ATOMIC_RELAXED) != 0)
                    ++*static_cast<uint32_t*>(arg);
                return true;
            },
            &blocked);
        return blocked;
    }
    uint32_t currentMode() override { return __atomic_load_n(&memoryConsistencyMode, __ATOMIC_ACQUIRE); }
    int switchMode(ThreadContext* t, int mode) override { return switchMemoryConsistencyMode(t, mode); }
};

ProcessEnvironment processEnvironment;

void dropCachedPartition(ThreadContext* t)
{
    // The restart mark is set only if a partition was really dropped, so a thread that had none
    // cached is not asked to restart.
    if (t->cachedPartition != nullptr) {
        t->cachedPartition = nullptr;
        t->partitionRestart = 1;
    }
}

// Every thread on `mask`; a failure stops the walk unless the token keeps order anyway (mode 1).
bool bindEveryThread(const CpuMask& mask, bool failuresMatter)
{
    // With no manager there is no list to walk, so the caller's own host thread is the only one
    // bound.
    if (threadManager == nullptr)
        return setAffinity(uint32_t(Utility::getThreadId()), mask) == 0 || !failuresMatter;
    struct Walk {
        const CpuMask* mask;
        bool failuresMatter;
    } walk{&mask, failuresMatter};
    return threadManager->forEachThread(
               [](ThreadContext* t, void* arg) {
                   Walk* w = static_cast<Walk*>(arg);
                   return setAffinity(t->tid, *w->mask) == 0 || !w->failuresMatter;
               },
               &walk) == 1;
}

// The daemon's answer, when it is a processor of the saved mask; -1 otherwise (a binding to
// a processor outside it fails or leaves the mask the process was given).
int daemonCpuInSavedMask(ThreadContext* t)
{
    const int cpu = memoryConsistencyHooks.getCpuAndWatch != nullptr
                        ? memoryConsistencyHooks.getCpuAndWatch(t)
                        : -1;
    // The range test must precede CPU_ISSET, which needs an index inside the set: 1023 is the last
    // one accepted, and 1024 (128 * 8) gives -1.
    if (cpu < 0 || size_t(cpu) >= kCpuMaskBytes * 8 || !CPU_ISSET(size_t(cpu), &savedMask.set))
        return -1;
    return cpu;
}

// A processor of the saved mask: the one the caller runs on when it is there, else the first.
int ownCpuInSavedMask()
{
    // If the saved mask holds processors 2 and 5, a caller on 5 gets 5 and a caller on 7 gets 2.
    // If the mask is empty because reading it failed, the result is the caller's processor, or 0
    // when that is unknown too.
    const int here = sched_getcpu();
    if (here >= 0 && size_t(here) < kCpuMaskBytes * 8 && CPU_ISSET(size_t(here), &savedMask.set))
        return here;
    for (size_t cpu = 0; cpu < kCpuMaskBytes * 8; cpu++)
        if (CPU_ISSET(cpu, &savedMask.set))
            return int(cpu);
    return here >= 0 && size_t(here) < kCpuMaskBytes * 8 ? here : 0;
}

// Saves the process's mask and binds every thread to the daemon's CPU.
bool bindToDaemonCpu(ThreadContext* t, uint32_t mode)
{
    // Cleared first because the kernel may fill fewer than 128 bytes. The raw call returns the
    // number of bytes written, not 0, so only a negative result means failure.
    memset(&savedMask, 0, sizeof savedMask);
    if (syscall(SYS_sched_getaffinity, 0, sizeof savedMask.bytes, savedMask.bytes) < 0)
        return false;
    const int cpu = daemonCpuInSavedMask(t);
    if (cpu < 0)
        return false;
    memset(&currentMask, 0, sizeof currentMask);
    CPU_SET(size_t(cpu), &currentMask.set);
    // In mode 2 the binding alone keeps the threads in order, so one thread that cannot be bound
    // fails the switch. In mode 1 such failures are ignored.
    return bindEveryThread(currentMask, mode != 1);
}

// Every other thread is prodded out of generated code and the caller waits until none is left
// there (a thread in a blocking host call counts as out); they stay out until the switch ends,
// so memory may move under them.
void stopOtherThreadsOutsideGeneratedCode(ThreadContext* t)
{
    // The caller gives up its own cached partition before it waits for the others. The stopped
    // threads are let go by releaseStoppedThreads at the end of switchMemoryConsistencyMode.
    dropCachedPartition(t);
    stopAllOtherThreads(t);
}

void callHook(void (*hook)(ThreadContext*), ThreadContext* t)
{
    if (hook != nullptr)
        hook(t);
}

void callHook(void (*hook)())
{
    if (hook != nullptr)
        hook();
}

bool moveAllRegionsTo(uint32_t window)
{
    if (memoryConsistencyHooks.moveAllRegionsToWindow != nullptr)
        memoryConsistencyHooks.moveAllRegionsToWindow(window);
    return true;
}

// Step into mode 4. The mode word still holds the old value while this runs; the caller stores the
// new one afterwards. The other threads must be stopped before regions move back to window 0,
// because their generated code addresses that memory.
bool giveUpSharedPages(ThreadContext* t)
{
    stopOtherThreadsOutsideGeneratedCode(t);
    callHook(memoryConsistencyHooks.reprotectVolatilePartitions, t);
    moveAllRegionsTo(0);
    // Reviews must not run while identifiers are taken back, and none may run after.
    DYNAMIC_MEMORY_CONSISTENCY = true;
    if (threadManager != nullptr) {
        threadManager->forEachThread(
            [](ThreadContext* each, void*) {
                // The identifier goes back to the table before the thread's copy is overwritten,
                // as the copy is the only place it is read from here.
                accessIdentifierTable.release(each->aid);
                each->setAid(AccessIdentifierTable::kNone);
                return true;
            },
            nullptr);
    } else {
        t->setAid(AccessIdentifierTable::kNone);
    }
    DYNAMIC_MEMORY_CONSISTENCY = false;
    hwsync();
    callHook(memoryConsistencyHooks.destroyAllPartitions, t);
    return true;
}

// Returns false once the table has no free identifier, which ends the caller's walk. A thread
// without a register block gets an identifier but no region move, since its stack pointer is what
// locates the region. A region that cannot be moved is reported as fatal.
bool giveEachThreadItsWindow(ThreadContext* each)
{
    const uint8_t aid = accessIdentifierTable.takeLowestFree();
    if (aid == AccessIdentifierTable::kUnassigned)
        return false;
    each->setAid(aid);
    if (memoryConsistencyHooks.moveRegionToWindow != nullptr && each->registerBlock != nullptr &&
        !memoryConsistencyHooks.moveRegionToWindow(each->registerBlock[REG_ESP], aid))
        ErrorReporterTamber::reportError(SEVERITY_FATAL, ERROR_TYPE_GENERAL,
                                         "Unable to locate VMA for memory region translation");
    return true;
}

// Step into mode 3. The threads are stopped first, then the mode is published, so the hooks called
// below already find 3 in the mode word. If this returns false, switchMemoryConsistencyMode puts
// the previous mode back.
bool shareSubjectPages(ThreadContext* t)
{
    stopOtherThreadsOutsideGeneratedCode(t);
    raisePreciseExceptionLevel(kAllPreciseLevels);
    __atomic_store_n(&memoryConsistencyMode, kSharedPagesMode, __ATOMIC_RELEASE);
    callHook(memoryConsistencyHooks.reprotectVolatilePartitions, t);
    // Window 1 holds the shared pages now; the code that left sums to its guard is destroyed
    // below, before any thread runs again.
    WrapGuard::release();
    // All regions go to window 1 first; then giveEachThreadItsWindow moves each thread's stack
    // region to the window of its own identifier. In the other order this call would undo the
    // per-thread moves.
    moveAllRegionsTo(1);
    bool allGiven;
    if (threadManager != nullptr) {
        allGiven = threadManager->forEachThread(
                       [](ThreadContext* each, void*) { return giveEachThreadItsWindow(each); },
                       nullptr) == 1;
    } else {
        allGiven = giveEachThreadItsWindow(t);
    }
    if (!allGiven) {
        ErrorReporterTamber::reportError(
            SEVERITY_WARNING, ERROR_TYPE_GENERAL,
            "%d: Failed to switch to SYNC_SHARED_PAGES mode: could not allocate AIDs\n",
            int(t->tid));
        return false;
    }
    callHook(memoryConsistencyHooks.selectSharedPageCode);
    // Runs after the shared-page code has been selected and while the other threads are still
    // stopped, so none of them can be executing in a partition that goes away.
    callHook(memoryConsistencyHooks.destroyAllPartitions, t);
    return true;
}

// Mode 0 gives active 0 and direct 1, mode 3 gives active 1 and direct 0, and modes 1, 2 and 4
// give 1 for both.
void settleAccessWords()
{
    const uint32_t mode = __atomic_load_n(&memoryConsistencyMode, __ATOMIC_ACQUIRE);
    memoryConsistencyActive = mode > 0 ? 1 : 0;
    directSubjectAccess = mode != kSharedPagesMode ? 1 : 0;
}

} // namespace

// Keeps the address of processEnvironment, which is defined earlier in this source and so is
// constructed first.
MemoryConsistencyPolicy memoryConsistencyPolicy(&processEnvironment);

// The numbers behind these names are fixed: 1 is exclusive, 2 is affinity, 3 is shared pages.
void disallowExclusiveMode() { memoryConsistencyPolicy.disallow(1); }
void disallowAffinityMode() { memoryConsistencyPolicy.disallow(2); }
void disallowSyncSharedPagesMode() { memoryConsistencyPolicy.disallow(3); }
bool exclusiveModeAllowed() { return memoryConsistencyPolicy.allowed(1); }
bool affinityModeAllowed() { return memoryConsistencyPolicy.allowed(2); }
bool syncSharedPagesModeAllowed() { return memoryConsistencyPolicy.allowed(3); }

bool isMemoryConsistencyModeUnsuitable(uint32_t mode) { return memoryConsistencyPolicy.isUnsuitable(mode); }
bool tooManyActiveThreads() { return memoryConsistencyPolicy.tooManyActiveThreads(); }
bool faultRateExceedsLimit()
{
    // Each call counts as one fault, so ask once per fault; a second question would inflate
    // generatedCodeFaultCount.
    __atomic_add_fetch(&faultCount, 1, __ATOMIC_RELAXED);
    return memoryConsistencyPolicy.faultRateExceedsLimit();
}

uint32_t memoryConsistencySwitchCount() { return __atomic_load_n(&switchCount, __ATOMIC_RELAXED); }
uint32_t generatedCodeFaultCount() { return __atomic_load_n(&faultCount, __ATOMIC_RELAXED); }
uint32_t memoryConsistentRetranslationCount()
{
    return __atomic_load_n(&retranslationCount, __ATOMIC_RELAXED);
}
void noteMemoryConsistentRetranslation() { __atomic_add_fetch(&retranslationCount, 1, __ATOMIC_RELAXED); }
void reviewMemoryConsistencyMode(ThreadContext* t)
{
    memoryConsistencyPolicy.review(t);
}

// Sets the starting mode directly, without the locks and thread stop of
// switchMemoryConsistencyMode, so it belongs to start-up, before other threads run translated
// code.
void initialiseMemoryConsistency(ThreadContext* t, uint32_t mode)
{
    memoryConsistencyMode = mode;
    // Modes 1 and 2 are alternatives: exactly one of them is ruled out here, before any review can
    // choose between them.
    if (ALLOW_EXCLUSIVE_MODE)
        disallowAffinityMode();
    else
        disallowExclusiveMode();
    settleAccessWords();
    callHook(memoryConsistencyHooks.refreshMemoryConsistentCode);
    if (mode > 0)
        setPreciseExceptionLevel(kAllPreciseLevels);
    if (mode == kSharedPagesMode) {
        WrapGuard::release();
        const uint8_t aid = accessIdentifierTable.takeLowestFree();
        // A full table is not an error at start-up: the thread gets kNone, and the regions then
        // move to the window of that value.
        t->setAid(aid == AccessIdentifierTable::kUnassigned ? AccessIdentifierTable::kNone : aid);
        callHook(memoryConsistencyHooks.reprotectVolatilePartitions, t);
        moveAllRegionsTo(t->aid);
    }
    if (!bindsCpus(mode))
        return;
    if (mode == 1)
        exclusiveExecutionToken.reset();
    memset(&savedMask, 0, sizeof savedMask);
    // The result needs no test. A failed read leaves the mask zeroed, daemonCpuInSavedMask then
    // answers -1, and ownCpuInSavedMask falls back to the processor in use.
    syscall(SYS_sched_getaffinity, 0, sizeof savedMask.bytes, savedMask.bytes);
    const int cpu = daemonCpuInSavedMask(t);
    memset(&currentMask, 0, sizeof currentMask);
    if (cpu >= 0) {
        CPU_SET(size_t(cpu), &currentMask.set);
    } else {
        // Without the daemon's CPU the mode still needs every thread on one processor: the one
        // start-up runs on.
        const int chosen = ownCpuInSavedMask();
        CPU_SET(size_t(chosen), &currentMask.set);
        ErrorReporterTamber::reportError(SEVERITY_WARNING, ERROR_TYPE_GENERAL,
                                         "No CPU from the daemon: mode %u binds every thread to "
                                         "CPU %d\n",
                                         mode, chosen);
    }
    bindEveryThread(currentMask, false);
}

// Returns 1 on success and also when nothing had to be done, 0 on failure. The region lock is
// taken before the code manager's lock and released after it; other code taking both must keep
// that order or risk deadlock. Waiting drops the caller's cached partition.
int switchMemoryConsistencyMode(ThreadContext* t, int mode)
{
    dropCachedPartition(t);
    lockDroppingCachedPartition(&subjectRegionLock, t);
    subjectRegionLockOwner = t;
    uint32_t* managerLock = subjectCodeManagerLock();
    if (managerLock != nullptr)
        lockDroppingCachedPartition(managerLock, t);
    const uint32_t previous = memoryConsistencyMode;
    bool switched = true;
    // Only upward moves do work. From mode 2, a request for 4 goes ahead, while 1 or 2 is skipped
    // and still returns 1. A negative mode enters as well, reaches the default case and is
    // reported as failed.
    if (mode < 0 || previous < uint32_t(mode)) {
        // Threads that later obtain the token in checkExclusiveExecution see this request, hand
        // the token back and ask for a review instead of running on under mode 1.
        if (previous == 1)
            exclusiveExecutionToken.requestFairness();
        switch (mode) {
        case 4:
            switched = giveUpSharedPages(t);
            break;
        case 3:
            switched = shareSubjectPages(t);
            break;
        case 2:
            switched = bindToDaemonCpu(t, 2);
            break;
        case 1:
            // The token is reset before the mode word says 1, so no thread can compete for it in a
            // state left from earlier use.
            exclusiveExecutionToken.reset();
            switched = bindToDaemonCpu(t, 1);
            break;
        default:
            switched = false;
            break;
        }
        if (switched) {
            // Stored only once the mode's own work has succeeded. The release order lets a thread
            // that reads the new mode with acquire also see that work.
            __atomic_store_n(&memoryConsistencyMode, uint32_t(mode), __ATOMIC_RELEASE);
            __atomic_add_fetch(&switchCount, 1, __ATOMIC_RELAXED);
            hwsync();
            // The processors are given back only after the new mode is in place; until then the
            // old binding still keeps order. Failures are ignored, as order no longer depends on
            // the mask.
            if (bindsCpus(previous)) {
                bindEveryThread(savedMask, false);
                callHook(memoryConsistencyHooks.endCpuLoadWatch);
            }
        } else {
            // Needed because shareSubjectPages stores mode 3 before it knows whether every thread
            // will get an identifier.
            __atomic_store_n(&memoryConsistencyMode, previous, __ATOMIC_RELEASE);
            ErrorReporterTamber::reportError(SEVERITY_WARNING, ERROR_TYPE_GENERAL,
                                             "%d: Failed to switch to mode %d\n", int(t->tid), mode);
        }
        callHook(memoryConsistencyHooks.refreshMemoryConsistentCode);
        callHook(memoryConsistencyHooks.clearInterpreterModeState);
    }
    // The access words must match the mode before the stopped threads are released, or those
    // threads could run on with the old access path. The release is also called when the chosen
    // path stopped no one.
    settleAccessWords();
    releaseStoppedThreads();
    if (managerLock != nullptr)
        SpinLock::unlock(managerLock, t);
    // Cleared while the lock is still held; done after the unlock, it could wipe out the name of
    // the next owner.
    subjectRegionLockOwner = nullptr;
    SpinLock::unlock(&subjectRegionLock, t);
    return switched ? 1 : 0;
}

void acquireExclusiveExecution(ThreadContext* t) { exclusiveExecutionToken.acquire(t); }

void releaseExclusiveExecution(ThreadContext* t, bool forced)
{
    if (t != nullptr)
        exclusiveExecutionToken.release(t, forced);
}

void forceReleaseExclusiveExecution(ThreadContext* t) { releaseExclusiveExecution(t, true); }

// Called for a thread about to go back into translated code. In mode 1 it must own the token
// first, so this may wait. If fairness was requested, the token is returned before the review,
// which may itself switch modes and must not run with the other threads shut out.
void checkExclusiveExecution(ThreadContext* t, SubjectExecutionState state)
{
    if (t == nullptr)
        return;
    if (memoryConsistencyMode == 1 && !exclusiveExecutionToken.isOwner(t)) {
        exclusiveExecutionToken.acquire(t);
        if (exclusiveExecutionToken.fairnessRequested()) {
            exclusiveExecutionToken.release(t, false);
            disallowExclusiveMode();
            reviewMemoryConsistencyMode(t);
        }
        // Cleared before the restart test as well as at the end, so the thread already counts as
        // inside translated code when restartIfInterrupted runs.
        t->outsideTranslatedCode = 0;
        t->restartIfInterrupted(state.subjectAddress(), &state.stateWord);
    }
    t->outsideTranslatedCode = 0;
}

void checkAffinityMask(ThreadContext* t)
{
    // Mode 1 is left out because its token keeps order even when a thread's mask differs.
    if (memoryConsistencyMode != 2 || t == nullptr)
        return;
    CpuMask mask;
    memset(&mask, 0, sizeof mask);
    const long read = syscall(SYS_sched_getaffinity, pid_t(t->tid), sizeof mask.bytes, mask.bytes);
    // The call returns the size of the kernel's mask in bytes, or -1. This test comes first
    // because -1 turned into a size would make memcmp run far past the masks. If the kernel
    // returns 8, only the first 8 bytes are compared.
    if (read < 1)
        ErrorReporterTamber::reportError(SEVERITY_FATAL, ERROR_TYPE_GENERAL,
                                         "Failed to read current affinity mask: No cpus allocated.\n");
    if (memcmp(mask.bytes, currentMask.bytes, size_t(read)) != 0)
        ErrorReporterTamber::reportError(SEVERITY_FATAL, ERROR_TYPE_GENERAL,
                                         "Affinity mask changed unexpectedly.\n");
}

// A forked child inherits the one-processor mask, so the saved mask is put back. The token is
// reset because its owner may be a thread that exists only in the parent. Modes 3 and 4 are left
// as they are.
void leaveAffinityModeInChild()
{
    if (!bindsCpus(memoryConsistencyMode))
        return;
    bindEveryThread(savedMask, false);
    exclusiveExecutionToken.reset();
    memoryConsistencyMode = 0;
    settleAccessWords();
}

// Gives one thread the process's original mask without leaving the mode; reapplyCurrentAffinity is
// its counterpart. Outside modes 1 and 2 both do nothing, as the masks mean nothing there.
void restoreOriginalAffinity(ThreadContext* t)
{
    if (t == nullptr || !bindsCpus(memoryConsistencyMode))
        return;
    if (setAffinity(t->tid, savedMask) != 0)
        ErrorReporterTamber::reportError(SEVERITY_WARNING, ERROR_TYPE_GENERAL,
                                         "Cannot set original affinity mask\n");
}

void reapplyCurrentAffinity(ThreadContext* t)
{
    if (t == nullptr || !bindsCpus(memoryConsistencyMode))
        return;
    // The failure weighs more in mode 2, where the binding is all that keeps order; in mode 1 the
    // token still does.
    if (setAffinity(t->tid, currentMask) != 0)
        ErrorReporterTamber::reportError(memoryConsistencyMode == 2 ? SEVERITY_ERROR
                                                                    : SEVERITY_WARNING,
                                         ERROR_TYPE_GENERAL,
                                         "Cannot re-enable current affinity mask \n");
}

uint32_t getMemoryConsistencyHint() { return 0; }

namespace {

void prodMainThread()
{
    // An id of 0 means there is no main thread to signal; the request byte stays set until it is
    // next serviced.
    if (mainThreadId != 0)
        HostSignals::sendInterruptProd(int32_t(mainThreadId));
}

} // namespace

void postConsistencyReviewRequest()
{
    // giveUpSharedPages clears this flag, so once mode 4 is reached further requests are dropped
    // here.
    if (!DYNAMIC_MEMORY_CONSISTENCY)
        return;
    // The byte is set before the signal is sent; the other way round, the main thread could wake,
    // find no request and go back to waiting.
    __atomic_store_n(&reviewRequested, 1, __ATOMIC_RELEASE);
    prodMainThread();
}

void postAffinityWithdrawalRequest()
{
    // With no processor bound there is nothing to give up, and the asker waits for our answer:
    // it is given here, since the main thread may be blocked in a call for as long as the asker
    // lives (a parent waiting for the child that asks about it).
    if (!bindsCpus(__atomic_load_n(&memoryConsistencyMode, __ATOMIC_ACQUIRE))) {
        disallowAffinityMode();
        callHook(memoryConsistencyHooks.endCpuLoadWatch);
        // A switch that bound processors meanwhile is undone by the main thread as before.
        if (!bindsCpus(__atomic_load_n(&memoryConsistencyMode, __ATOMIC_ACQUIRE)))
            return;
    }
    __atomic_store_n(&withdrawalRequested, 1, __ATOMIC_RELEASE);
    prodMainThread();
}

bool consistencyReviewRequested() { return __atomic_load_n(&reviewRequested, __ATOMIC_ACQUIRE) != 0; }
bool affinityWithdrawalRequested() { return __atomic_load_n(&withdrawalRequested, __ATOMIC_ACQUIRE) != 0; }

void serviceConsistencyReviewRequest(ThreadContext* t)
{
    // The exchange reads and clears in one step, so a request posted during the review below is
    // kept for the next call.
    if (__atomic_exchange_n(&reviewRequested, 0, __ATOMIC_ACQ_REL) == 0)
        return;
    if (bindsCpus(memoryConsistencyMode))
        reviewMemoryConsistencyMode(t);
}

void serviceAffinityWithdrawalRequest(ThreadContext* t)
{
    if (__atomic_exchange_n(&withdrawalRequested, 0, __ATOMIC_ACQ_REL) == 0)
        return;
    // Mode 2 is ruled out before the review so that the review cannot settle on it. A waiting
    // review request is cleared because the review made here covers it.
    disallowAffinityMode();
    __atomic_store_n(&reviewRequested, 0, __ATOMIC_RELEASE);
    if (bindsCpus(memoryConsistencyMode))
        reviewMemoryConsistencyMode(t);
    // Comes last because the asker waits for this answer: by then the review has had its chance to
    // switch modes and give the processors back.
    callHook(memoryConsistencyHooks.endCpuLoadWatch);
}
