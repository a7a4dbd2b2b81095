// The 328-byte message between a tracer thread and a traced thread of another translator
// process: the fixed payload of a peer data request for handler 1, in host byte order (both
// ends run on this machine).
#ifndef HELIART_FUSE_PTRACE_SLINUX_PTRACEMESSAGE_H
#define HELIART_FUSE_PTRACE_SLINUX_PTRACEMESSAGE_H

#include <stddef.h>
#include <stdint.h>

enum PtraceMessageKind : uint32_t {
    PTRACE_MSG_CONT = 0,
    PTRACE_MSG_PEEKUSR = 1,
    PTRACE_MSG_POKEUSR = 2,
    PTRACE_MSG_PEEKDATA = 3,
    PTRACE_MSG_KILL = 4,
    PTRACE_MSG_SYSCALL = 5,
    PTRACE_MSG_ATTACH = 6,
    PTRACE_MSG_DETACH = 7,
    PTRACE_MSG_NEW_THREAD = 8,
    PTRACE_MSG_ATTACHED = 9,
    PTRACE_MSG_PREPARE_POKE = 10,
    PTRACE_MSG_SINGLESTEP = 11,
    PTRACE_MSG_SETOPTIONS = 12,
    PTRACE_MSG_GETEVENTMSG = 13,
    PTRACE_MSG_GETREGS = 14,
    PTRACE_MSG_SETREGS = 15,
    PTRACE_MSG_GETFPREGS = 16,
    PTRACE_MSG_SETFPREGS = 17,
    PTRACE_MSG_GET_THREAD_AREA = 18,
    PTRACE_MSG_STOP_REPORT = 19,
    PTRACE_MSG_CHILD_ANNOUNCEMENT = 20,
    PTRACE_MSG_EVENT_REPORT = 21,
    PTRACE_MSG_REPLY = 22,
    // Without host ptrace a data write is stored by the tracee's own listener.
    PTRACE_MSG_STORE_WORD = 23,
    // Without host ptrace a tracer that is not the tracee's parent sees its end only through
    // this report, and a parent learns from it the subject's death by a signal that the host
    // process cannot die of: arg0 the wait status, the sender's rusage; arg1
    // kPtraceEndAcknowledge asks for a reply once the end is noted (else no reply).
    PTRACE_MSG_EXIT_REPORT = 24,
    // The siginfo of the tracee's stop (host layout), read or replaced.
    PTRACE_MSG_GETSIGINFO = 25,
    PTRACE_MSG_SETSIGINFO = 26,
    // A TLS slot replaced: the 16-byte image, its first word the slot's number.
    PTRACE_MSG_SET_THREAD_AREA = 27,
};

constexpr uint32_t kPtraceEndAcknowledge = 1;

struct PtraceMessage {
    uint32_t kind;
    int32_t senderTid;
    int32_t targetTid;
    int32_t result;      // replies: 0 or an errno
    uint8_t errorFlag;   // replies: 1 when result is an errno
    uint8_t pad[7];
    // From offset 24: arg0 and arg1, or a register image, or the reply's data.
    union {
        struct {
            uint32_t arg0;
            uint32_t arg1;
        } args;
        uint32_t userRegs[17];
        uint8_t fpImage[160];
        uint8_t options[7];
        uint64_t replyValue;     // kinds 1, 3 and 13: the answer in its low half
        uint64_t hostAddresses[2];
        uint8_t tlsDescriptor[16];
        uint8_t signalInfo[128];
    } body;
    uint8_t rusage[144];
};
static_assert(offsetof(PtraceMessage, result) == 12, "message layout");
static_assert(offsetof(PtraceMessage, errorFlag) == 16, "message layout");
static_assert(offsetof(PtraceMessage, body) == 24, "message layout");
static_assert(offsetof(PtraceMessage, rusage) == 184, "message layout");
static_assert(sizeof(PtraceMessage) == 328, "message layout");

// arg1 of a detach that undoes an attach the tracer could not complete: the thread is let go
// although it is not stopped.
constexpr uint32_t kUndoAttach = 1;

// The handler number of ptrace messages among the peer data requests.
constexpr int32_t kPtraceMessageHandler = 1;

#endif
