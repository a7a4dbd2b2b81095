// ptrace (i386 call 26), tracer side: most requests become one message to the translator
// process that hosts the traced thread; the answers are stored into subject memory here.
// Without host ptrace (qemu user mode answers ENOSYS) the relationship runs on messages alone:
// an attach stops the thread with the tracer-stop signal, and a data write is a store request
// that the tracee's listener carries out.
#include "fuse/syscalls-Slinux/SyscallHandler.h"

#include "daemonProtocol/PeerErrno.h"
#include "errorManager/tamber/ErrorReporterTamber.h"
#include "fuse/Slinux-Sx86/Fuse.h"
#include "fuse/Slinux/SubjectConventions.h"
#include "fuse/Slinux/SubjectMemoryAccessors.h"
#include "fuse/Slinux/X87RegisterImage.h"
#include "fuse/ptrace-Slinux/HostTracing.h"
#include "fuse/ptrace-Slinux/PtraceMessenger.h"
#include "fuse/ptrace-Slinux/PtraceStops.h"
#include "fuse/ptrace-Slinux/ThreadGroups.h"
#include "fuse/ptrace-Slinux/TracerEvents.h"
#include "fuse/syscalls-Slinux/ProcessSyscalls.h"
#include "irConstructor/Sx86/X86DescriptorImages.h"
#include "fuse/common/UnservedRequest.h"
#include "platform/TracerStopSignal.h"
#include "subjectMachineStateManager/common/PtraceStatus.h"
#include "subjectMachineStateManager/common/SignalManager.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "subjectMachineStateManager/exceptions/common/PreciseExceptionLevel.h"
#include "utility/Utility.h"

#include <errno.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

namespace {

// i386 request numbers (asm/ptrace-abi.h, linux/ptrace.h).
enum : uint32_t {
    REQ_TRACEME = 0,
    REQ_PEEKTEXT = 1,
    REQ_PEEKDATA = 2,
    REQ_PEEKUSR = 3,
    REQ_POKETEXT = 4,
    REQ_POKEDATA = 5,
    REQ_POKEUSR = 6,
    REQ_CONT = 7,
    REQ_KILL = 8,
    REQ_SINGLESTEP = 9,
    REQ_GETREGS = 12,
    REQ_SETREGS = 13,
    REQ_GETFPREGS = 14,
    REQ_SETFPREGS = 15,
    REQ_ATTACH = 16,
    REQ_DETACH = 17,
    REQ_GETFPXREGS = 18,
    REQ_SETFPXREGS = 19,
    REQ_OLDSETOPTIONS = 21,
    REQ_SYSCALL = 24,
    REQ_GET_THREAD_AREA = 25,
    REQ_SETOPTIONS = 0x4200,
    REQ_GETEVENTMSG = 0x4201,
    REQ_GETSIGINFO = 0x4202,
    REQ_SETSIGINFO = 0x4203,
    REQ_GETREGSET = 0x4204,
    REQ_SETREGSET = 0x4205,
};

constexpr uint32_t kHighestSignal = 64;
constexpr uint32_t kUserRegsBytes = 68;
constexpr uint32_t kI387Bytes = 108;
constexpr uint32_t kSiginfoBytes = 128;
// PTRACE_O_TRACESYSGOOD to PTRACE_O_TRACESECCOMP, EXITKILL and SUSPEND_SECCOMP.
constexpr uint32_t kKnownOptions = 0xff | 0x100000 | 0x200000;
// TRACESECCOMP, EXITKILL and SUSPEND_SECCOMP: no stop or action behind them here.
constexpr uint32_t kUnservedOptions = 0x80 | 0x100000 | 0x200000;
constexpr uint32_t kTracedThreadReason = 63;

struct Call {
    ThreadContext* t;
    uint32_t request;
    int32_t pid;
    uint32_t addr;
    uint32_t data;
    bool* isError;
};

SyscallReturn fail(Call& call, int error)
{
    *call.isError = true;
    return error;
}

bool writable(Call& call, uint32_t length)
{
    return theFuse != nullptr &&
           theFuse->validateSubjectRange(call.t, call.data, length, false, true);
}

// The register images a tracer sets are only read: a read-only buffer serves.
bool readable(Call& call, uint32_t length)
{
    return theFuse != nullptr &&
           theFuse->validateSubjectRange(call.t, call.data, length, true, false);
}

PtraceMessage messageFor(Call& call, uint32_t kind, uint32_t arg0 = 0, uint32_t arg1 = 0)
{
    PtraceMessage message;
    memset(&message, 0, sizeof message);
    message.kind = kind;
    message.senderTid = Utility::getThreadId();
    message.targetTid = call.pid;
    message.body.args.arg0 = arg0;
    message.body.args.arg1 = arg1;
    return message;
}

// Sends to the process hosting a thread this thread traces; 0 with the reply, or the errno.
int exchange(Call& call, const PtraceMessage& message, PtraceMessage* reply)
{
    PtraceStatus* status = call.t->ptraceStatus;
    if (status == nullptr || call.pid <= 0)
        return ESRCH;
    pthread_mutex_lock(&status->mutex);
    const int32_t process = status->tracedChildProcess(call.pid);
    pthread_mutex_unlock(&status->mutex);
    if (process == -1)
        return ESRCH;
    // Host stops of traced threads are continued while this thread waits for its answer.
    TracerEvents::pollTracedChildren(status, call.t);
    if (!ptraceMessenger()->exchange(call.t, process, message, reply, false))
        return ESRCH;
    if (reply->errorFlag != 0)
        return reply->result != 0 ? peerErrno(reply->result) : ESRCH;
    return 0;
}

SyscallReturn sendSimple(Call& call, uint32_t kind, uint32_t arg0, uint32_t arg1 = 0)
{
    PtraceMessage reply;
    const int error = exchange(call, messageFor(call, kind, arg0, arg1), &reply);
    return error != 0 ? fail(call, error) : 0;
}

SyscallReturn peek(Call& call, uint32_t kind)
{
    if (!writable(call, 4))
        return fail(call, EFAULT);
    PtraceMessage reply;
    const int error = exchange(call, messageFor(call, kind, call.addr), &reply);
    if (error != 0)
        return fail(call, error);
    storeSubjectU32(call.data, uint32_t(reply.body.replyValue));
    return 0;
}

SyscallReturn getRegs(Call& call)
{
    if (!writable(call, kUserRegsBytes))
        return fail(call, EFAULT);
    PtraceMessage reply;
    const int error = exchange(call, messageFor(call, PTRACE_MSG_GETREGS), &reply);
    if (error != 0)
        return fail(call, error);
    for (uint32_t i = 0; i < kUserRegsBytes / 4; ++i)
        storeSubjectU32(call.data + 4 * i, reply.body.userRegs[i]);
    return 0;
}

SyscallReturn setRegs(Call& call)
{
    if (!readable(call, kUserRegsBytes))
        return fail(call, EFAULT);
    PtraceMessage message = messageFor(call, PTRACE_MSG_SETREGS);
    for (uint32_t i = 0; i < kUserRegsBytes / 4; ++i)
        message.body.userRegs[i] = loadSubjectU32(call.data + 4 * i);
    PtraceMessage reply;
    const int error = exchange(call, message, &reply);
    return error != 0 ? fail(call, error) : 0;
}

SyscallReturn getFPRegs(Call& call)
{
    if (!writable(call, kI387Bytes))
        return fail(call, EFAULT);
    PtraceMessage reply;
    const int error = exchange(call, messageFor(call, PTRACE_MSG_GETFPREGS), &reply);
    if (error != 0)
        return fail(call, error);
    X87RegisterImage image;
    memcpy(&image, reply.body.fpImage, sizeof image);
    subjectConventions->writeI387AreaToSubject(&image, call.data);
    return 0;
}

SyscallReturn setFPRegs(Call& call)
{
    if (!readable(call, kI387Bytes))
        return fail(call, EFAULT);
    X87RegisterImage image;
    subjectConventions->readI387AreaFromSubject(call.data, &image);
    PtraceMessage message = messageFor(call, PTRACE_MSG_SETFPREGS);
    memcpy(message.body.fpImage, &image, sizeof image);
    PtraceMessage reply;
    const int error = exchange(call, message, &reply);
    return error != 0 ? fail(call, error) : 0;
}

SyscallReturn getThreadArea(Call& call)
{
    if (!writable(call, 16))
        return fail(call, EFAULT);
    PtraceMessage reply;
    const int error =
        exchange(call, messageFor(call, PTRACE_MSG_GET_THREAD_AREA, call.addr), &reply);
    if (error != 0)
        return fail(call, error);
    // The descriptor is kept in subject byte order: its bytes go over unchanged.
    for (uint32_t i = 0; i < 16; ++i)
        storeSubjectU8(call.data + i, reply.body.tlsDescriptor[i]);
    return 0;
}

// The register sets by note type (GETREGSET, SETREGSET): the unit a length must be a multiple
// of and the whole set's size, as Linux's i386 view has them.
enum : uint32_t {
    NOTE_PRSTATUS = 1,
    NOTE_PRFPREG = 2,
    NOTE_386_TLS = 0x200,
    NOTE_386_IOPERM = 0x201,
    NOTE_X86_XSTATE = 0x202,
    NOTE_PRXFPREG = 0x46e62b7f,
};

struct RegisterSet {
    uint32_t type;
    uint32_t unit;
    uint32_t bytes;
};

// The FXSAVE and XSAVE sets exist, but the processor the program sees has neither: Linux
// answers ENODEV for them, and gives the XSAVE set no size.
constexpr RegisterSet kRegisterSets[] = {
    {NOTE_PRSTATUS, 4, kUserRegsBytes}, {NOTE_PRFPREG, 4, kI387Bytes},
    {NOTE_PRXFPREG, 4, 512},            {NOTE_X86_XSTATE, 8, 0},
    {NOTE_386_TLS, 16, 48},             {NOTE_386_IOPERM, 4, 8192},
};

const RegisterSet* registerSet(uint32_t type)
{
    for (const RegisterSet& set : kRegisterSets)
        if (set.type == type)
            return &set;
    return nullptr;
}

// The x87 area in subject byte order: seven words, then ST(0) to ST(7) in ten bytes each.
void putLittle(uint8_t* out, uint64_t value, unsigned bytes)
{
    for (unsigned i = 0; i < bytes; ++i)
        out[i] = uint8_t(value >> (8 * i));
}

uint64_t getLittle(const uint8_t* in, unsigned bytes)
{
    uint64_t value = 0;
    for (unsigned i = 0; i < bytes; ++i)
        value |= uint64_t(in[i]) << (8 * i);
    return value;
}

void i387AreaBytes(const X87RegisterImage& image, uint8_t out[kI387Bytes])
{
    const uint32_t* words = &image.cwd;
    for (unsigned i = 0; i < 7; ++i)
        putLittle(out + 4 * i, words[i], 4);
    for (unsigned i = 0; i < 8; ++i) {
        putLittle(out + 28 + 10 * i, image.st[i].significand, 8);
        putLittle(out + 36 + 10 * i, image.st[i].signExponent, 2);
    }
}

void i387AreaFromBytes(const uint8_t in[kI387Bytes], X87RegisterImage* image)
{
    uint32_t* words = &image->cwd;
    for (unsigned i = 0; i < 7; ++i)
        words[i] = uint32_t(getLittle(in + 4 * i, 4));
    for (unsigned i = 0; i < 8; ++i) {
        image->st[i].significand = getLittle(in + 28 + 10 * i, 8);
        image->st[i].signExponent = uint16_t(getLittle(in + 36 + 10 * i, 2));
    }
}

// The set's bytes in subject order (at most 108: the sets served here), or the errno.
int readRegisterSet(Call& call, uint32_t type, uint8_t* out)
{
    PtraceMessage reply;
    if (type == NOTE_PRSTATUS) {
        const int error = exchange(call, messageFor(call, PTRACE_MSG_GETREGS), &reply);
        for (uint32_t i = 0; error == 0 && i < kUserRegsBytes / 4; ++i)
            putLittle(out + 4 * i, reply.body.userRegs[i], 4);
        return error;
    }
    const int error = exchange(call, messageFor(call, PTRACE_MSG_GETFPREGS), &reply);
    if (error == 0) {
        X87RegisterImage image;
        memcpy(&image, reply.body.fpImage, sizeof image);
        i387AreaBytes(image, out);
    }
    return error;
}

int writeRegisterSet(Call& call, uint32_t type, const uint8_t* bytes)
{
    PtraceMessage reply;
    if (type == NOTE_PRSTATUS) {
        PtraceMessage message = messageFor(call, PTRACE_MSG_SETREGS);
        for (uint32_t i = 0; i < kUserRegsBytes / 4; ++i)
            message.body.userRegs[i] = uint32_t(getLittle(bytes + 4 * i, 4));
        return exchange(call, message, &reply);
    }
    X87RegisterImage image;
    memset(&image, 0, sizeof image);
    i387AreaFromBytes(bytes, &image);
    PtraceMessage message = messageFor(call, PTRACE_MSG_SETFPREGS);
    memcpy(message.body.fpImage, &image, sizeof image);
    return exchange(call, message, &reply);
}

// The TLS set: the three descriptors GET_THREAD_AREA gives, in order.
int readTlsSet(Call& call, uint8_t out[48])
{
    for (uint32_t i = 0; i < 3; ++i) {
        PtraceMessage reply;
        const int error = exchange(
            call, messageFor(call, PTRACE_MSG_GET_THREAD_AREA, SubjectConventions::kFirstTlsEntry + i),
            &reply);
        if (error != 0)
            return error;
        memcpy(out + 16 * i, reply.body.tlsDescriptor, 16);
    }
    return 0;
}

// As Linux's writer of the TLS set: every record is judged before any slot changes; the slot is
// the record's place in the set (its entry number is not read), and a record that clears the
// slot leaves it in the empty form.
int writeTlsSet(Call& call, const uint8_t* bytes, uint32_t records)
{
    for (uint32_t i = 0; i < records; ++i) {
        const uint8_t* record = bytes + 16 * i;
        if (!userDescAllowedInTls(uint32_t(getLittle(record + 4, 4)),
                                  uint32_t(getLittle(record + 8, 4)),
                                  uint32_t(getLittle(record + 12, 4))))
            return EINVAL;
    }
    for (uint32_t i = 0; i < records; ++i) {
        const uint8_t* record = bytes + 16 * i;
        PtraceMessage message = messageFor(call, PTRACE_MSG_SET_THREAD_AREA);
        uint8_t* image = message.body.tlsDescriptor;
        putLittle(image, SubjectConventions::kFirstTlsEntry + i, 4);
        memcpy(image + 4, record + 4, 12);
        if (userDescClearsEntry(uint32_t(getLittle(record + 4, 4)),
                                uint32_t(getLittle(record + 8, 4)),
                                uint32_t(getLittle(record + 12, 4)), true)) {
            putLittle(image + 4, 0, 8);
            putLittle(image + 12, SubjectConventions::kTlsFlagsEmpty, 4);
        }
        PtraceMessage reply;
        if (const int error = exchange(call, message, &reply))
            return error;
    }
    return 0;
}

// The iovec gives the buffer and its length; a read gives back the length it filled. A
// partial write changes the leading part of the set only.
SyscallReturn registerSetCall(Call& call, bool get)
{
    if (theFuse == nullptr || !theFuse->validateSubjectRange(call.t, call.data, 8, true, get))
        return fail(call, EFAULT);
    const uint32_t base = loadSubjectU32(call.data);
    uint32_t length = loadSubjectU32(call.data + 4);
    const RegisterSet* set = registerSet(call.addr);
    if (set == nullptr || length % set->unit != 0)
        return fail(call, EINVAL);
    if (length > set->bytes)
        length = set->bytes;
    if (set->type == NOTE_PRXFPREG || set->type == NOTE_X86_XSTATE)
        return fail(call, ENODEV);
    // No I/O permission bitmap is ever set up; the set has no writer.
    if (set->type == NOTE_386_IOPERM)
        return fail(call, get ? ENXIO : EOPNOTSUPP);
    if (!theFuse->validateSubjectRange(call.t, base, length, !get, get))
        return fail(call, EFAULT);
    if (set->type == NOTE_386_TLS && !get) {
        uint8_t records[48];
        for (uint32_t i = 0; i < length; ++i)
            records[i] = loadSubjectU8(base + i);
        const int written = writeTlsSet(call, records, length / 16);
        return written != 0 ? fail(call, written) : 0;
    }
    uint8_t bytes[kI387Bytes];
    const int error = set->type == NOTE_386_TLS ? readTlsSet(call, bytes)
                                                : readRegisterSet(call, set->type, bytes);
    if (error != 0)
        return fail(call, error);
    if (get) {
        for (uint32_t i = 0; i < length; ++i)
            storeSubjectU8(base + i, bytes[i]);
        storeSubjectU32(call.data + 4, length);
        return 0;
    }
    for (uint32_t i = 0; i < length; ++i)
        bytes[i] = loadSubjectU8(base + i);
    const int written = writeRegisterSet(call, set->type, bytes);
    return written != 0 ? fail(call, written) : 0;
}

SyscallReturn getSigInfo(Call& call)
{
    if (!writable(call, kSiginfoBytes))
        return fail(call, EFAULT);
    PtraceMessage reply;
    const int error = exchange(call, messageFor(call, PTRACE_MSG_GETSIGINFO), &reply);
    if (error != 0)
        return fail(call, error);
    siginfo_t info;
    memcpy(&info, reply.body.signalInfo, sizeof info);
    Fuse::putSiginfo(call.data, &info);
    // A system-call stop's record (SIGTRAP, code SIGTRAP) reads as a sent signal's: the
    // stopped thread, then its user.
    if (info.si_signo == SIGTRAP && info.si_code == SIGTRAP) {
        storeSubjectU32(call.data + 12, uint32_t(info.si_pid));
        storeSubjectU32(call.data + 16, uint32_t(info.si_uid));
    }
    return 0;
}

SyscallReturn setSigInfo(Call& call)
{
    if (!readable(call, kSiginfoBytes))
        return fail(call, EFAULT);
    siginfo_t info;
    memset(&info, 0, sizeof info);
    Fuse::getSiginfo(&info, call.data);
    PtraceMessage message = messageFor(call, PTRACE_MSG_SETSIGINFO);
    memcpy(message.body.signalInfo, &info, sizeof info);
    PtraceMessage reply;
    const int error = exchange(call, message, &reply);
    return error != 0 ? fail(call, error) : 0;
}

SyscallReturn setOptions(Call& call)
{
    // Bits Linux does not know are refused, as Linux refuses them; so are the seccomp options,
    // which have nothing behind them here.
    if (call.data & ~kKnownOptions)
        return fail(call, EINVAL);
    if (call.data & kUnservedOptions)
        return fail(call, refuseUnserved(EINVAL, "ptrace options 0x%x", call.data & kUnservedOptions));
    PtraceMessage message = messageFor(call, PTRACE_MSG_SETOPTIONS);
    // PTRACE_O_TRACESYSGOOD 1, FORK 2, VFORK 4, CLONE 8, EXEC 0x10, VFORKDONE 0x20, EXIT 0x40;
    // the message orders them sysgood, fork, clone, exec, vfork, vfork-done, exit.
    const uint32_t bits[7] = {0x1, 0x2, 0x8, 0x10, 0x4, 0x20, 0x40};
    for (int i = 0; i < 7; ++i)
        message.body.options[i] = (call.data & bits[i]) != 0 ? 1 : 0;
    PtraceMessage reply;
    const int error = exchange(call, message, &reply);
    return error != 0 ? fail(call, error) : 0;
}

// A data write: with host tracing the tracee's listener holds its translations back while this
// process writes the word with the host's ptrace; without, the listener stores it itself.
SyscallReturn poke(Call& call)
{
    HostTracing* host = hostTracing();
    if (!host->available())
        return sendSimple(call, PTRACE_MSG_STORE_WORD, call.addr, call.data);
    PtraceMessage reply;
    const int error = exchange(call, messageFor(call, PTRACE_MSG_PREPARE_POKE, call.addr), &reply);
    if (error != 0)
        return fail(call, error);
    sigset_t saved;
    SignalManager::blockAllSignals(&saved);
    const int written = host->pokeWord(call.pid, reply.body.hostAddresses[0],
                                       reply.body.hostAddresses[1], call.data);
    SignalManager::restoreAllSignals(&saved);
    return written != 0 ? fail(call, written) : 0;
}

SyscallReturn traceMe(Call& call)
{
    PtraceStatus* status = call.t->ptraceStatus;
    if (status == nullptr || status->tracerPid != -1)
        return fail(call, EPERM);
    raisePreciseExceptionLevel(kTracedThreadReason);
    // A vfork child is traced by its parent's process at host level: the parent's wait takes
    // its first host trap. Without host ptrace it announces itself as a forked child does.
    if (call.t->cloneKind == CLONE_KIND_VFORK_CHILD && hostTracing()->available()) {
        const int error = hostTracing()->traceMe();
        if (error != 0)
            return fail(call, error);
        PtraceStops::setTracer(status, getppid(), getppid());
        PtraceStops::becomePtraced(status, call.t);
        return 0;
    }
    PtraceStops::setTracer(status, getppid(), getppid());
    PtraceStops::becomePtraced(status, call.t);
    PtraceStops::notifyParentOfTracedChild(status, call.t, getpid(), Utility::getThreadId());
    SubjectExecutionState state = subjectConventions->getExecutionState(call.t);
    siginfo_t signal;
    bool hasSignal = false;
    bool changed = false;
    PtraceStops::waitForRestart(status, call.t, PtraceStatus::kEventSilent, &state, SIGSTOP,
                                &signal, &hasSignal, &changed);
    if (changed)
        call.t->partitionRestart = 1;
    return 0;
}

SyscallReturn attach(Call& call)
{
    if (call.pid == 1)
        return fail(call, EPERM);
    if (kill(call.pid, 0) != 0) {
        return fail(call, errno == EPERM ? EPERM : ESRCH);
    }
    const int32_t process = hostThreadGroupOf(call.pid);
    if (process == -1)
        return fail(call, ESRCH);
    if (process == int32_t(getpid()))
        return fail(call, EPERM);
    PtraceStatus* status = call.t->ptraceStatus;
    if (status == nullptr)
        return fail(call, EPERM);
    pthread_mutex_lock(&status->mutex);
    status->addTracedChild(call.pid, process);
    pthread_mutex_unlock(&status->mutex);
    PtraceMessage reply;
    int error = exchange(call, messageFor(call, PTRACE_MSG_ATTACH), &reply);
    if (error == 0) {
        // The host restart signal, or the tracer-stop signal where the host has no ptrace,
        // makes the thread report a SIGSTOP stop.
        HostTracing* host = hostTracing();
        if (host->available()) {
            sigset_t saved;
            SignalManager::blockAllSignals(&saved);
            error = host->attach(call.pid, true);
            SignalManager::restoreAllSignals(&saved);
            if (error != 0) {
                ErrorReporterTamber::reportError(
                    SEVERITY_WARNING, ERROR_TYPE_GENERAL,
                    "Sent attach message to process %d but couldn't attach! (res %ld).\n",
                    int(call.pid), long(error));
                // The tracee took this thread as its tracer: let it go again, or it would
                // stop at its next signal for a tracer that never answers.
                PtraceMessage undoReply;
                exchange(call, messageFor(call, PTRACE_MSG_DETACH, 0, kUndoAttach), &undoReply);
            }
        } else {
            error = TracerStopSignal::send(process, call.pid);
        }
    }
    if (error != 0) {
        pthread_mutex_lock(&status->mutex);
        status->removeTracedChild(call.pid);
        pthread_mutex_unlock(&status->mutex);
        return fail(call, error);
    }
    return 0;
}

SyscallReturn detach(Call& call)
{
    sigset_t saved;
    SignalManager::blockAllSignals(&saved);
    PtraceMessage reply;
    const int error = exchange(call, messageFor(call, PTRACE_MSG_DETACH, call.data), &reply);
    if (error != 0) {
        SignalManager::restoreAllSignals(&saved);
        return fail(call, error);
    }
    // The tracee's listener stopped the thread at host level for the host detach.
    HostTracing* host = hostTracing();
    if (host->available()) {
        host->waitForStop(call.pid);
        const int detached = host->detach(call.pid);
        // The host let go of the thread already (it ended): the detach is done all the same.
        if (detached != 0)
            refuseUnserved(0, "host detach of %d: %d", int(call.pid), detached);
    }
    SignalManager::restoreAllSignals(&saved);
    PtraceStatus* status = call.t->ptraceStatus;
    pthread_mutex_lock(&status->mutex);
    status->removeTracedChild(call.pid);
    pthread_mutex_unlock(&status->mutex);
    return 0;
}

} // namespace

SyscallReturn SyscallHandler::Linux_ptrace(ThreadContext* t, bool* isError)
{
    Call call{t,
              subjectConventions->getSyscallArg(t, 1),
              int32_t(subjectConventions->getSyscallArg(t, 2)),
              subjectConventions->getSyscallArg(t, 3),
              subjectConventions->getSyscallArg(t, 4),
              isError};
    switch (call.request) {
    case REQ_TRACEME:
        return traceMe(call);
    case REQ_PEEKTEXT:
    case REQ_PEEKDATA:
        return peek(call, PTRACE_MSG_PEEKDATA);
    case REQ_PEEKUSR:
        return peek(call, PTRACE_MSG_PEEKUSR);
    case REQ_POKEUSR:
        return sendSimple(call, PTRACE_MSG_POKEUSR, call.addr, call.data);
    case REQ_POKETEXT:
    case REQ_POKEDATA:
        return poke(call);
    case REQ_CONT:
    case REQ_SINGLESTEP:
    case REQ_SYSCALL:
        if (call.data > kHighestSignal)
            return fail(call, EIO);
        return sendSimple(call,
                          call.request == REQ_CONT      ? PTRACE_MSG_CONT
                          : call.request == REQ_SYSCALL ? PTRACE_MSG_SYSCALL
                                                        : PTRACE_MSG_SINGLESTEP,
                          call.data);
    case REQ_KILL:
        return sendSimple(call, PTRACE_MSG_KILL, 0);
    case REQ_GETREGS:
        return getRegs(call);
    case REQ_SETREGS:
        return setRegs(call);
    case REQ_GETFPREGS:
        return getFPRegs(call);
    case REQ_SETFPREGS:
        return setFPRegs(call);
    case REQ_ATTACH:
        return attach(call);
    case REQ_DETACH:
        return detach(call);
    case REQ_GETFPXREGS:
    case REQ_SETFPXREGS:
        return fail(call, EIO);
    case REQ_OLDSETOPTIONS:
    case REQ_SETOPTIONS:
        return setOptions(call);
    case REQ_GET_THREAD_AREA:
        return getThreadArea(call);
    case REQ_GETEVENTMSG:
        return peek(call, PTRACE_MSG_GETEVENTMSG);
    case REQ_GETREGSET:
        return registerSetCall(call, true);
    case REQ_SETREGSET:
        return registerSetCall(call, false);
    case REQ_GETSIGINFO:
        return getSigInfo(call);
    case REQ_SETSIGINFO:
        return setSigInfo(call);
    default: {
        // As the kernel: a pid that is no tracee of this thread is ESRCH before the request is
        // looked at; a request no layer knows is EIO.
        PtraceStatus* status = call.t->ptraceStatus;
        if (status == nullptr || call.pid <= 0 || status->tracedChildProcess(call.pid) == -1)
            return fail(call, ESRCH);
        return fail(call, refuseUnserved(EIO, "ptrace request 0x%x", call.request));
    }
    }
}
