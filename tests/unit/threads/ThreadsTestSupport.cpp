// Process-wide objects and helpers shared by the thread and signal tests.
#include "ThreadsTestSupport.h"

#include "subjectMachineStateManager/common/MemoryConsistencyPolicy.h"
#include "subjectMachineStateManager/common/SignalManager.h"
#include "subjectMachineStateManager/common/StateManagerNeighbours.h"
#include "subjectMachineStateManager/common/ThreadManager.h"
#include "subjectMachineStateManager/exceptions/common/ClassicExceptionMechanism.h"
#include "utility/Utility.h"

#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>
#include <sys/syscall.h>

// Gives each test its own set of process-wide managers. A ProcessObjects puts the current global
// pointers aside, installs new objects and, when destroyed, deletes those and puts the old
// pointers back. The saved pointers sit in single file-level slots, so two ProcessObjects must not
// be alive at once: the second would overwrite what the first saved.
int switchToMode4Calls = 0;

namespace {

// Mode switches are counted and take effect at once, without touching other threads.
class CountingEnvironment : public ConsistencyEnvironment {
public:
    time_t now() override { return 0; }
    uint32_t threadCount() override { return 1; }
    uint32_t blockedThreadCount() override { return 0; }
    uint32_t currentMode() override { return memoryConsistencyMode; }
    int switchMode(ThreadContext*, int mode) override {
        // Counts each request for mode 4, even if that mode is already set. ProcessObjects does
        // not clear the counter, so it carries over between tests.
        if (mode == 4) {
            ++switchToMode4Calls;
        }
        memoryConsistencyMode = uint32_t(mode);
        return 1;
    }
};

CountingEnvironment countingEnvironment;
ConsistencyEnvironment* savedEnvironment;
ThreadManager* savedThreadManager;
SignalManager* savedSignalManager;
ExceptionMechanism* savedMechanism;
}  // namespace

ProcessObjects::ProcessObjects() {
    savedThreadManager = threadManager;
    savedSignalManager = signalManager;
    savedMechanism = exceptionMechanism;
    threadManager = new ThreadManager();
    signalManager = new SignalManager();
    exceptionMechanism = new ClassicExceptionMechanism();
    memoryConsistencyMode = 0;
    savedEnvironment = memoryConsistencyPolicy.environment();
    memoryConsistencyPolicy.reset();
    memoryConsistencyPolicy.setEnvironment(&countingEnvironment);
}

ProcessObjects::~ProcessObjects() {
    memoryConsistencyPolicy.setEnvironment(savedEnvironment);
    memoryConsistencyPolicy.reset();
    // Deletes whatever the globals point to now, so a test that swaps one of them must put it back
    // first.
    delete exceptionMechanism;
    delete signalManager;
    delete threadManager;
    exceptionMechanism = savedMechanism;
    signalManager = savedSignalManager;
    threadManager = savedThreadManager;
    memoryConsistencyMode = 0;
}

uint32_t currentTid() { return uint32_t(Utility::getThreadId()); }

namespace {
struct ThreadStart {
    void (*fn)(void*);
    void* arg;
};

void* threadEntry(void* raw) {
    ThreadStart* start = static_cast<ThreadStart*>(raw);
    start->fn(start->arg);
    return nullptr;
}
}  // namespace

void runOnThread(void (*fn)(void*), void* arg) {
    // Lives on this stack frame; the join below keeps it valid until the new thread has finished
    // with it. If creation fails, fn never runs.
    ThreadStart start{fn, arg};
    pthread_t thread;
    if (pthread_create(&thread, nullptr, threadEntry, &start) == 0) {
        pthread_join(thread, nullptr);
    }
}

bool isInaccessiblePage(const void* address) {
    uint64_t target = reinterpret_cast<uint64_t>(address);
    FILE* maps = fopen("/proc/self/maps", "r");
    if (maps == nullptr) {
        return false;
    }
    char line[512];
    bool inaccessible = false;
    while (fgets(line, sizeof line, maps) != nullptr) {
        unsigned long long start;
        unsigned long long end;
        char perms[8];
        // The end is exclusive: in a range 1000-2000, address 1fff matches and 2000 does not.
        if (sscanf(line, "%llx-%llx %7s", &start, &end, perms) == 3 && target >= start &&
            target < end) {
            // The fourth character tells private from shared, so it is left out. An address in no
            // mapping yields false, like a readable one.
            inaccessible = strncmp(perms, "---", 3) == 0;
            break;
        }
    }
    fclose(maps);
    return inaccessible;
}

Mask maskOf(uint32_t tid)
{
    Mask mask;
    // The kernel may fill only part of the buffer, or nothing if the call fails; the rest must
    // read as no CPUs.
    memset(&mask, 0, sizeof mask);
    syscall(SYS_sched_getaffinity, pid_t(tid), sizeof mask.bytes, mask.bytes);
    return mask;
}

int cpusIn(const Mask& mask)
{
    int count = 0;
    // Bytes 0x0f and 0x01 give 4 + 1 = 5.
    for (unsigned char byte : mask.bytes)
        count += __builtin_popcount(byte);
    return count;
}
