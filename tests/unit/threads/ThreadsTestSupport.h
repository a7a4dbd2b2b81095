// Process-wide objects and helpers shared by the thread and signal tests.
#ifndef HELIART_TESTS_UNIT_THREADS_THREADSTESTSUPPORT_H
#define HELIART_TESTS_UNIT_THREADS_THREADSTESTSUPPORT_H

#include "subjectMachineStateManager/common/ThreadContext.h"

#include <signal.h>
#include <stdint.h>

// Installs a fresh thread manager, signal manager and classic mechanism for one test, and
// puts back what was there afterwards.
class ProcessObjects {
public:
    ProcessObjects();
    ~ProcessObjects();
};

// The host thread id of the caller.
uint32_t currentTid();

// Runs fn on a new host thread and waits for it.
void runOnThread(void (*fn)(void*), void* arg);

// Whether the page holding `address` is mapped without any access, from /proc/self/maps.
bool isInaccessiblePage(const void* address);

// Mode switches asked of the memory-consistency policy's environment, which ProcessObjects
// replaces with one that only counts them.
extern int switchToMode4Calls;

// A host thread's affinity mask as the kernel gives it, and the CPUs in it.
struct Mask {
    unsigned char bytes[128];
};
Mask maskOf(uint32_t tid);
int cpusIn(const Mask& mask);

#endif
