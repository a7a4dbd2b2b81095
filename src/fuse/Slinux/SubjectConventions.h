// The i386 Linux ABI as far as registers go: the int 0x80 entry, system-call arguments and
// results with their restart rules, and the registers and segment state a program starts with.
#ifndef HELIART_FUSE_SLINUX_SUBJECTCONVENTIONS_H
#define HELIART_FUSE_SLINUX_SUBJECTCONVENTIONS_H

#include "subjectMachineStateManager/common/RegisterID.h"
#include "subjectMachineStateManager/common/SubjectExecutionState.h"

#include <stdint.h>

class ThreadContext;
class Fuse;

// Set by a system-call handler whose call changed what translated code relies on: the entry then
// resumes through the run loop instead of returning into the calling code.
extern uint8_t resumeAfterSyscall;

// The process-wide LDT of the modify_ldt emulation, kLdtEntries images of 16 bytes in subject
// byte order (the ldtr slots point at it).
extern uint8_t* subjectLdtTable;

class SubjectConventions {
public:
    static constexpr uint32_t kSyscallInt80Length = 2;
    static constexpr int32_t kEnosys = 38;
    static constexpr int32_t kEintr = 4;
    static constexpr uint32_t kFutex = 240;
    static constexpr int kTranslatorSignal = 63;
    static constexpr uint32_t kTracerStopCode = 0xff110000u;
    static constexpr uint32_t kCodeSelector = 0x23;
    static constexpr uint32_t kDataSelector = 0x2b;
    static constexpr uint32_t kInitialFpcw = 0x37f;
    static constexpr uint32_t kTlsFlagsEmpty = 0x28; // read_exec_only | seg_not_present
    static constexpr uint32_t kPlatformHwcap = 0x83f1ff;
    static constexpr uint32_t kLdtEntries = 8192;
    static constexpr uint32_t kDescriptorImageSize = 16;  // an x86 user_desc
    static constexpr uint32_t kTlsEntries = 32;
    static constexpr uint32_t kFirstTlsEntry = 6;
    static constexpr uint32_t kLastTlsEntry = 8;

    SubjectConventions() {}

    // The entry of every subject int 0x80. EIP and slot temp1 hold the address after it.
    void interruptHandler(ThreadContext* t);

    uint32_t getSyscallNumber(ThreadContext* t);
    // 1 EBX, 2 ECX, 3 EDX, 4 ESI, 5 EDI, 6 EBP; any other index 0.
    uint32_t getSyscallArg(ThreadContext* t, unsigned index);
    void setSyscallReturn(ThreadContext* t, long value, bool isError);
    uint32_t getStackPointer(ThreadContext* t);
    void setStackPointer(ThreadContext* t, uint32_t value);
    uint32_t getProgramCounter(ThreadContext* t);
    SubjectExecutionState getExecutionState(ThreadContext* t);
    uint64_t getExecutionStateWord(ThreadContext* t);
    void clearSyscallNumber(ThreadContext* t);
    void prepareDeferredRestart(ThreadContext* t, uint32_t number);

    void setInitialRegisters(ThreadContext* t, uint32_t stackPointer);
    void initialiseSegmentState(ThreadContext* t);
    bool isSubjectMachineType(int machine) const { return machine == 8; }
    // AT_PLATFORM with the text "i686" (its address is fixed when the stack is built), then
    // AT_HWCAP, at the end of the process object's list.
    void addPlatformAuxvEntries(ThreadContext* t, Fuse* fuse);

    // Declared for completeness; nothing calls them, and each ends the process.
    void inheritTLSRegister(ThreadContext* t);
    uint32_t getStackRoot();
    RegisterID getReturnAddressRegister();
    uint32_t getInitialRegisterValue(RegisterID reg);

    // One TLS descriptor of the thread's table (x86 user_desc, subject byte order).
    struct TlsEntry {
        uint32_t entryNumber;
        uint32_t baseAddress;
        uint32_t limit;
        uint32_t flags;
    };
    static TlsEntry* tlsTable(ThreadContext* t);

private:
    uint32_t read(ThreadContext* t, RegisterID reg);
    void write(ThreadContext* t, RegisterID reg, uint32_t value);
    // The restart-system-call byte and the temporary-mask byte, as most EINTR rules leave them.
    void askForRestart(ThreadContext* t);
};

// The one object (null before start-up creates it).
extern SubjectConventions* subjectConventions;

#endif
