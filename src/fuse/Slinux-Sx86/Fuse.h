// The process-environment object: the x86 kernel's view of one subject process.
#ifndef HELIART_FUSE_SLINUX_SX86_FUSE_H
#define HELIART_FUSE_SLINUX_SX86_FUSE_H

#include "fuse/Slinux-Sx86/AuxvEntry.h"

#include "subjectMachineStateManager/common/ExceptionState.h"
#include "subjectMachineStateManager/common/HandleResponse.h"
#include "subjectMachineStateManager/common/SubjectExecutionState.h"

#include "fuse/common/ArgumentList.h"
#include "fuse/common/BaseFuse.h"
#include "utility/pools/MemoryPool.h"

#include <signal.h>
#include <ucontext.h>
#include <stddef.h>
#include <stdint.h>

class Partition;
struct SubjectSignalAction;
enum MemoryProtectError : uint32_t;
class SubjectConventions;
class ThreadContext;
class VellocServerChannel;

class Fuse : public BaseFuse {
public:
    explicit Fuse(const char* programPath);
    ~Fuse() override;

    // The start of the subject machine: jail, program and loader, stack, vector and
    // registers; the returned state is where the first thread's run loop begins.
    SubjectExecutionState initialiseSubjectMachineState(ThreadContext* t);
    // Fixes the subject world root and the current root.
    static void startJailing(bool check, const char* chrootRoot);
    // Whether the host working directory is visible from the subject world; rewrites `cwd` to
    // its host path under the root when it is visible only through the root.
    static bool checkCurrentVisibleWorkingDirectory(char* cwd, size_t size);

    // /proc paths go to the /proc redirection; other paths are copied unchanged.
    int translateSpecialPath(const char* path, char* out, size_t outSize, int* mode) override;
    void protectPartitionRange(Partition* partition, bool read, bool write,
                               bool execute) override;
    void protectAddressRange(uint32_t first, uint32_t last, bool read, bool write,
                             bool execute) override;
    void protectRegion(uint32_t start, size_t length, bool read, bool write,
                       bool execute) override;
    bool handleCodeWriteFault(ThreadContext* thread, uint32_t subjectAddress) override;
    int hostSigaction(int signo, const struct sigaction* act, struct sigaction* old) override;
    int subjectSignalFromTarget(int signo) override;
    virtual const char* getInterpreterFsRoot();

    // Takes an ELF classifier architecture code (ELFPeeker::getArchitecture); true for x86.
    bool isSubjectMachineType(uint32_t architecture) const;

    // The x86 core file's name for a fatal signal, inside the jail; null when none can be
    // formed (no core file is then written).
    char* getCoreFileName(char out[4096], ThreadContext* thread, const siginfo_t* info);

    // Address checks before a system call touches subject memory; both take the region lock.
    bool validateSubjectAddress(ThreadContext* thread, uint32_t address, bool needRead,
                                bool needWrite);
    bool isSubjectRangeMapped(ThreadContext* thread, uint32_t address, uint32_t length);
    // Generated code leaves a base-plus-small-offset address uncropped and lets the access past
    // either end of the 4 GB window fault; x86 wraps such an address to the window's other end.
    // True when that wrapped address holds no subject memory, so the fault is the subject's own
    // at the wrapped address (its low word); false when the access should have reached memory.
    bool wrappedAccessFaultsForSubject(ThreadContext* thread, uint64_t hostAddress);
    // validateSubjectAddress for every subject page of [address, address + length), the end
    // taken as a 64-bit sum: a record or buffer that runs into an unmapped or unpermitted page
    // is refused before any host call, instead of faulting inside the translator. A length of 0
    // tests the first byte alone, as validateSubjectAddress does.
    bool validateSubjectRange(ThreadContext* thread, uint32_t address, uint32_t length,
                              bool needRead, bool needWrite);
    // The bytes from `address` up to the first page the access may not use, at most `length`:
    // what Linux copies before it stops, for the calls that answer a partial count.
    uint32_t usableSubjectPrefix(ThreadContext* thread, uint32_t address, uint32_t length,
                                 bool needRead, bool needWrite);

    // mprotect with PROT_GROWSDOWN or PROT_GROWSUP inside the stack: the change reaches down to
    // the stack area's start (or up to its end), splitting the area at the other end; later
    // stack growth takes the new protection. Takes the region and code manager locks itself.
    void applyNewStackProtection(ThreadContext* thread, uint32_t start, uint32_t length,
                                 bool read, bool write, bool execute, bool growsDown,
                                 bool growsUp, MemoryProtectError& error);

    // The INT 0x80 of translated code: the conventions object's system-call entry.
    static void handleSyscallInterrupt(ThreadContext* thread);

    // Auxiliary vector.
    void addAuxvEntry(uint32_t type, uint64_t value);
    AuxvEntry* getAuxvHead() const { return auxvHead; }
    void setPlatformStringAddress(uint32_t address) { platformStringAddress = address; }

    // Layout values (process-wide).
    void initialiseSubjectLayout();
    static void setSubjectStackRoot(uint32_t address);
    static void setLowestStackAddress(uint32_t address);
    static void setPreferredLoadBase(uint32_t address);
    static uint32_t getSubjectStackRoot();
    static uint32_t getLowestStackAddress();
    static uint32_t getPreferredLoadBase();

    const char* getProgramPath() const { return programPath; }
    ArgumentList& getArguments() { return arguments; }
    VellocServerChannel* getDaemonChannel() const { return daemonChannel; }
    // A child process never shares its parent's channel socket or listener: a forked child
    // makes its own; a vfork child runs on a new one while the parent's is kept aside, and
    // gives it back when it is done; a failed execve starts a new one.
    void reinitialiseDaemonChannelAfterFork(ThreadContext* t);
    // The parent's listener thread is stopped across a host fork or vfork and started again
    // in the parent after it: a child must not inherit a listener caught inside a message, and
    // qemu-user cannot create a thread in a forked child while the parent had another thread.
    void stopDaemonListenerForFork();
    void restartDaemonListenerAfterFork();
    void beginVforkDaemonChannel(ThreadContext* t, int pollTimeoutMs);
    void endVforkDaemonChannel();
    void recreateDaemonChannel(ThreadContext* t, int pollTimeoutMs);
    // The x86 siginfo record (128 bytes) of a host one at a checked subject address; only the
    // fields of the record's form are written.
    static void putSiginfo(uint32_t address, const siginfo_t* info);
    // The host record of an x86 one (subject input): the fields of its form over `out`.
    static void getSiginfo(siginfo_t* out, uint32_t address);
    // The x86 trap number and error code of a host signal for a sigcontext; without a host
    // context a fault leaves both as they were.
    static void getSubjectTrapCodeFromTarget(const siginfo_t* info, const ucontext_t* context,
                                             uint32_t* trapno, uint32_t* err);
    void setDaemonChannel(VellocServerChannel* channel) { daemonChannel = channel; }

    // --- i386 signal frames (the caller holds the subject region lock) ---
    static constexpr uint32_t kSigframeBytes = 732;
    static constexpr uint32_t kRtSigframeBytes = 892;
    // Where a frame of `size` bytes goes for the action: 8-aligned, on the alternate stack when
    // the action asks for it, wholly in readable and writable memory; 0 when it cannot be.
    static uint32_t allocateFrame(ThreadContext* t, SubjectExecutionState state,
                                  const SubjectSignalAction* action, uint32_t size);
    // Both write the frame for the interrupted state, point ESP at it and set EAX, EDX and ECX
    // as the handler expects; the frame's address, or 0 when none could be placed. `blocked`
    // is the 64-bit mask that the return restores.
    static uint32_t buildSigframe(ThreadContext* t, SubjectExecutionState state,
                                  const siginfo_t* info, const SubjectSignalAction* action,
                                  const uint64_t* blocked, uint32_t trapno, uint32_t err);
    static uint32_t buildRtSigframe(ThreadContext* t, SubjectExecutionState state,
                                    const siginfo_t* info, const SubjectSignalAction* action,
                                    const uint64_t* blocked, uint32_t trapno, uint32_t err);
    static void saveSigcontextToFrame(ThreadContext* t, SubjectExecutionState state,
                                      uint32_t context, uint32_t fpstate, uint32_t oldmask,
                                      const siginfo_t* info);
    static void saveFPStateToFrame(ThreadContext* t, SubjectExecutionState state,
                                   uint32_t fpstate);
    static void restoreSigcontextFromFrame(ThreadContext* t, SubjectExecutionState* out,
                                           uint32_t context);
    static void restoreFPStateFromFrame(ThreadContext* t, SubjectExecutionState* out,
                                        uint32_t fpstate);

    // --- Delivery to the subject ---
    // Grows the subject stack down to the 64 KiB boundary below `address`; false when the stack
    // limit forbids it. The caller holds the subject region lock.
    static bool tryToAllocateMoreSubjectStack(ThreadContext* t, uint32_t address);
    // A fault at `address` below the stack grows the stack as Linux does; true when it grew
    // (the access then runs again). Takes the region lock.
    static bool growStackForFault(ThreadContext* t, uint32_t address);
    // The host data address of a SIGSEGV, from the host context where there is one.
    static uint64_t hostFaultDataAddress(const siginfo_t* info, const ExceptionState* context);
    // Whether a SIGSEGV with si_code `code` lies in the page beyond either end of the 4 GB
    // window, which only generated code's uncropped addresses reach.
    static bool faultsPastAnEndOfTheWindow(uint64_t address, int code);
    // Ends the translator when such a fault is no subject fault: a cropped address overflowed.
    static void endOnAddressCropFailure(ThreadContext* t, uint64_t address, int code, const char* who);
    // Runs the subject's handler for the signal of `info`: the frame is built and the thread's
    // pending state points at the handler. A HandleResponse.
    int setupSignalFrame(ThreadContext* t, int hostSignal, SubjectExecutionState interrupted,
                         ExceptionState* state, siginfo_t* info);
    // The host handlers and their chains at start-up; fills the signal layer's hooks first.
    static void registerDefaultHandlers(ThreadContext* t);
    static void installSignalDeliveryHooks();
    // Chain handlers (HandleResponse answers).
    static HandleResponse sigHandlerStackExtend(siginfo_t* info, ExceptionState* state,
                                                ThreadContext* t);
    static HandleResponse crashCatchPrefilter(siginfo_t* info, ExceptionState* state,
                                              ThreadContext* t);
    static HandleResponse crashCatchSubjectHandler(siginfo_t* info, ExceptionState* state,
                                                   ThreadContext* t);
    static HandleResponse alignmentFaultHandler(siginfo_t* info, ExceptionState* state,
                                                ThreadContext* t);
    static HandleResponse sigHandlerSMC(siginfo_t* info, ExceptionState* state, ThreadContext* t);
    static HandleResponse ptraceStopSegvPrefilter(siginfo_t* info, ExceptionState* state,
                                                  ThreadContext* t);
    static HandleResponse ptraceRestartHandler(siginfo_t* info, ExceptionState* state,
                                               ThreadContext* t);
    static HandleResponse tracedChildStopPrefilter(siginfo_t* info, ExceptionState* state,
                                                   ThreadContext* t);
    static HandleResponse wakeupSignalPrefilter(siginfo_t* info, ExceptionState* state,
                                                ThreadContext* t);
    // The x86 kernel's default action for a signal the subject leaves at SIG_DFL (SIGSEGV and
    // SIGBUS pass on to their chains), and what SIG_IGN still does (SIGCHLD reaps the child).
    static HandleResponse sigHandlerDFL(siginfo_t* info, ExceptionState* state, ThreadContext* t);
    static HandleResponse sigHandlerIGN(siginfo_t* info, ExceptionState* state, ThreadContext* t);
    // For the fully precise mechanism, once the precise state of a host fault is known: resumes
    // the run loop (no return) when the fault is settled here, false otherwise.
    static bool filterPreciseSignal(ThreadContext* t, int hostSignal, SubjectExecutionState state,
                                    ExceptionState* context, siginfo_t* info);
    // The bodies of sigreturn and rt_sigreturn: the state to resume at.
    SubjectExecutionState performSigreturn(ThreadContext* t);
    SubjectExecutionState performRtSigreturn(ThreadContext* t);
    void checkReturnFrame(ThreadContext* t, uint32_t below, uint32_t size);

    char* programPath;
    uint64_t programHintKey;
    MemoryPool auxvPool;
    AuxvEntry* auxvHead;
    AuxvEntry* auxvTail;
    AuxvEntry* auxvCursor;
    uint32_t platformStringAddress;
    uint32_t breakStart;
    uint32_t initialInstructionPointer;
    uint32_t currentBreak;
    uint32_t hostProcessorCount;
    ArgumentList arguments;  // keeps its own text length, nodes and pool
    VellocServerChannel* savedDaemonChannel;
    uint8_t threadsCreated;
    uint32_t effectiveUserId;
    uint32_t effectiveGroupId;
    VellocServerChannel* daemonChannel;
    SubjectConventions* conventions;
};

// The one process object; null until start-up creates it.
extern Fuse* theFuse;

// The auxiliary vector as little-endian {type, value} pairs of 32-bit words, in a new array the
// caller frees; AT_PLATFORM carries the platform string address.
uint8_t* getSubjectAuxvImage(Fuse* fuse, uint32_t* byteCount);

#endif
