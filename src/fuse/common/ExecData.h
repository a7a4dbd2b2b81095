// The record of the exec hand-over file: state that survives the host execve.
#ifndef HELIART_FUSE_COMMON_EXECDATA_H
#define HELIART_FUSE_COMMON_EXECDATA_H

#include <signal.h>
#include <stddef.h>
#include <stdint.h>

class BaseFuse;

// Host byte order throughout; writer and reader are the same build on the same host.
struct ExecData {
    uint64_t firstCheckNumber;
    int32_t trailingLength; // characters of the current root behind the record; 0 = no chroot
    uint8_t outsideParent;
    char commandName[16];
    uint8_t padding0[3];
    uint64_t clientIdentitySeconds;
    uint64_t clientIdentityNanoseconds;
    int32_t tracerPid; // -1 when the thread is not traced
    uint8_t traceSysGood;
    uint8_t traceFork;
    uint8_t traceClone;
    uint8_t traceExec;
    uint8_t traceVfork;
    uint8_t traceVforkDone;
    uint8_t traceExit;
    uint8_t readImpliesExec; // the x86 personality's READ_IMPLIES_EXEC, kept across exec
    uint32_t resumeMode; // 1 run to the next system call, 2 single step
    int32_t logDescriptor; // the log kept open across the execve, -1 when none
    int32_t formerTid; // the thread that called execve (a traced exec's event message)
    // The limits kept for the subject (address space, data, stack, file size): current and
    // maximum each.
    uint64_t heldLimits[8];
    // Linux keeps the blocked mask, ignored actions and pending signals across execve: the
    // subject's sets (bit n-1 for signal n), and the signals the translator kept for it that the
    // host could not hold, as records behind the current root (the thread's first).
    uint64_t blockedSignals;
    uint64_t ignoredSignals;
    int32_t keptSignalCount;
    int32_t threadKeptSignalCount;
    uint64_t secondCheckNumber;

    // Build constants: a file from another build of the translator is refused.
    static constexpr uint64_t kFirstCheckNumber = 0x48454c4941525431ull;
    static constexpr uint64_t kSecondCheckNumber = 0x9e3779b97f4a7c15ull;
    static constexpr int kMaxKeptSignals = 16;

    void setCheckNumbers()
    {
        firstCheckNumber = kFirstCheckNumber;
        secondCheckNumber = kSecondCheckNumber;
    }
    bool validate() const
    {
        return firstCheckNumber == kFirstCheckNumber && secondCheckNumber == kSecondCheckNumber;
    }
};

static_assert(sizeof(ExecData) == 168, "hand-over record size");
static_assert(offsetof(ExecData, trailingLength) == 8, "layout");
static_assert(offsetof(ExecData, outsideParent) == 12, "layout");
static_assert(offsetof(ExecData, commandName) == 13, "layout");
static_assert(offsetof(ExecData, clientIdentitySeconds) == 32, "layout");
static_assert(offsetof(ExecData, clientIdentityNanoseconds) == 40, "layout");
static_assert(offsetof(ExecData, tracerPid) == 48, "layout");
static_assert(offsetof(ExecData, traceSysGood) == 52, "layout");
static_assert(offsetof(ExecData, traceVfork) == 56, "layout");
static_assert(offsetof(ExecData, traceExit) == 58, "layout");
static_assert(offsetof(ExecData, readImpliesExec) == 59, "layout");
static_assert(offsetof(ExecData, resumeMode) == 60, "layout");
static_assert(offsetof(ExecData, logDescriptor) == 64, "layout");
static_assert(offsetof(ExecData, formerTid) == 68, "layout");
static_assert(offsetof(ExecData, heldLimits) == 72, "layout");
static_assert(offsetof(ExecData, blockedSignals) == 136, "layout");
static_assert(offsetof(ExecData, keptSignalCount) == 152, "layout");
static_assert(offsetof(ExecData, secondCheckNumber) == 160, "layout");

// What a new translator process takes over from the hand-over file.
struct ExecHandOver {
    ExecData record;
    char currentRoot[4096]; // empty when no chroot was in effect
    siginfo_t keptSignals[ExecData::kMaxKeptSignals];
};

// Reads and validates the record and the current root text from the file found by
// BaseFuse::findExecDataFile, then closes it. In a secure (set-ID) start neither the ptrace
// state nor the current root is taken: the caller of a set-ID program must not make it traced
// (tracer pid -1) nor give it a root of its choosing.
void takeOverExecData(BaseFuse* fuse, ExecHandOver* out);

// Writes the whole file for an execve: create, record, current root text, the record's
// keptSignalCount records of `keptSignals`, finish.
void writeExecDataFile(BaseFuse* fuse, const ExecData& record, const char* currentRoot,
                       const siginfo_t* keptSignals = nullptr);

// In a secure start a daemon socket passed with "-f" is closed and forgotten, so that the
// channel is opened afresh instead of trusting the caller's socket.
void refuseCallerDaemonSocketIfSecure(int32_t* daemonSocketDescriptor);

#endif
