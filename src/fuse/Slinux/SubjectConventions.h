// The i386 Linux ABI as far as registers go: the int 0x80 entry, system-call arguments and
// results with their restart rules, and the registers and segment state a program starts with.
#ifndef HELIART_FUSE_SLINUX_SUBJECTCONVENTIONS_H
#define HELIART_FUSE_SLINUX_SUBJECTCONVENTIONS_H

#include "subjectMachineStateManager/common/RegisterID.h"
#include "subjectMachineStateManager/common/SubjectExecutionState.h"
#include "translationDataManager/common/SubjectAddress.h"

#include <stdint.h>

class ThreadContext;
class Fuse;
struct X87RegisterImage;
struct X87Value;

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
    static constexpr uint32_t kRestartSyscall = 0;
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

    // --- Register images (ptrace formats, signal frames, core files) ---
    // A register as seen through state word `stateWord`: slots 0 to 23 and DF through the
    // lazily kept state, every other slot straight from the register file.
    uint32_t readStateRegister(ThreadContext* t, const uint64_t* stateWord, bool useWord,
                               RegisterID reg, unsigned extension);
    // The EFLAGS image of the i386 formats (IF and TF never set).
    uint32_t getEflagsImage(ThreadContext* t, uint64_t stateWord);
    // Who applies an EFLAGS image: x86 Linux's sigreturn keeps the thread's NT, a tracer sets it.
    enum class EflagsWriter { sigreturn, tracer };
    // Applies an EFLAGS image: the flag slots, and DF into bit 4 of *stateWord. ID stays.
    void putEflagsImage(ThreadContext* t, uint64_t* stateWord, uint32_t eflags,
                        EflagsWriter writer);
    // i386 user_regs_struct: EBX ECX EDX ESI EDI EBP EAX DS ES FS GS orig_eax EIP CS EFLAGS ESP SS.
    void getUserRegs(uint32_t out[17], ThreadContext* t, SubjectExecutionState state);
    // Segment words are not applied; the lazy flags are left rectified.
    void putUserRegs(const uint32_t image[17], ThreadContext* t, SubjectExecutionState* state);
    void getFPXRegs(struct X87RegisterImage* out, ThreadContext* t, SubjectExecutionState state);
    void putFPRegs(const struct X87RegisterImage* image, ThreadContext* t,
                   SubjectExecutionState* state);
    void readI387AreaFromSubject(SubjectAddress address, struct X87RegisterImage* out);
    void writeI387AreaToSubject(const struct X87RegisterImage* image, SubjectAddress address);
    uint16_t getX87StatusWord(ThreadContext* t, const uint64_t* stateWord);
    void setX87StatusWord(ThreadContext* t, SubjectExecutionState* state, uint16_t sw);
    // 0 valid, 1 zero, 2 special, for a register in use.
    uint32_t getX87TagWord(ThreadContext* t, uint64_t stateWord, uint64_t word1,
                           int physicalRegister);
    // Two bits per physical register, register 0 lowest; 3 for one not in use.
    uint16_t getFullX87TagWord(ThreadContext* t, uint64_t stateWord);
    void getX87Register(struct X87Value* out, ThreadContext* t, uint64_t stateWord,
                        uint64_t word1, int physicalRegister);
    void putX87Registers(ThreadContext* t, SubjectExecutionState* state, uint16_t tagWord,
                         int top, const struct X87Value image[8]);
    // sigreturn and rt_sigreturn: the registers, x87 state (and, with precise exceptions, the
    // mask) from the frame below ESP; the state to resume at.
    SubjectExecutionState restoreFromSigframe(ThreadContext* t);
    SubjectExecutionState restoreFromRtSigframe(ThreadContext* t);
    // Bit 7 of the state word after an x87 state is put back with `tagWord`.
    static void applyPrecisionBit(uint64_t* stateWord, uint16_t tagWord);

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
