// The crash report: what killed the translator, where, the state of the host and of the
// subject, and for a fatal host signal an x86 core file of the subject. Two ways in: the
// driver after a fatal report, and the signal path for a host signal fatal to the translator.
#ifndef HELIART_INTERACTIVETOOLS_CRASHCATCH_CRASHCATCH_H
#define HELIART_INTERACTIVETOOLS_CRASHCATCH_CRASHCATCH_H

#include "subjectMachineStateManager/common/ExceptionState.h"

#include <signal.h>
#include <stdint.h>

class ThreadContext;

class CrashCatch {
public:
    // The driver: returns to its caller, which ends the process.
    static void reportCrash();
    // The signal path: never returns.
    [[noreturn]] static void catchSignals(int hostSignal, siginfo_t* info, ExceptionState* state);

    // Sections, each written only while the report-output flag is set.
    static void dumpCustomSettings();
    static void dumpMachineInformation();
    static void dumpArgumentsAndEnvironment();
    static ThreadContext* dumpThreads();
    static void dumpLastSyscalls(ThreadContext* thread);
    static void dumpVMAs();
    static void dumpIntegerARB(ThreadContext* thread);
    static void dumpSubjectFrameStack(ThreadContext* thread, ExceptionState* state);
    static void symboliseSubjectAddress(const char* fileName, uint32_t address);
    static void dumpTargetCode(uint64_t ip);
    static void dumpBlockAtIp(ThreadContext* thread, ExceptionState* state);
    static void dumpSubjectMemoryMaps();

    // One 32-bit word of host memory, or ok false when reading it faults.
    static uint32_t readWordSafely(bool* ok, uint64_t address);

    // The start of both entries: the time, the product, settings, machine, arguments and
    // environment.
    static void writeReportHeader();
    // The x86 core file of the signal path; nothing when the core limit is 0.
    static void writeCoreFile(ThreadContext* thread, siginfo_t* info);
    // Makes the two entries the ones the lower floors reach.
    static void install();
};

// While set (1 at load) the sections write; the signal path sets it to the success of its
// first log write.
extern uint8_t crashReportOutput;

// Formats into the log while the report-output flag is set; the result of the write.
bool crashPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The PowerPC registers of a host signal context and the stack words around its r1.
void dumpTargetRegisters(ExceptionState* state);

#endif
