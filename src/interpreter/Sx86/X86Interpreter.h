// A thread's x86 interpreter: runs cold blocks instruction by instruction straight from subject
// memory, with eagerly computed flags, counting block entries until one is hot enough to be
// translated. The member operations are spread over the X86Interpreter*.cpp files by concern.
#ifndef HELIART_INTERPRETER_SX86_X86INTERPRETER_H
#define HELIART_INTERPRETER_SX86_X86INTERPRETER_H

#include "interpreter/Sx86/FastCodeLoads.h"
#include "interpreter/Sx86/X86AtomicOperations.h"
#include "interpreter/Sx86/X86FlagRules.h"
#include "interpreter/common/GenericSubjectInterpreter.h"
#include "irConstructor/Sx86/X86DecodeRecord.h"
#include "irConstructor/Sx86/X87ExceptionFlags.h"
#include "subjectMachineStateManager/common/RegisterID.h"
#include "subjectMachineStateManager/common/SwapMode.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "softfloat/softfloat.h"
#include "translationDataManager/common/SubjectAddress.h"

#include <array>
#include <signal.h>
#include <stdint.h>

class BasicBlock;
namespace x87sub {
struct ImageLayout;
}

enum X86OperandKind : uint32_t {
    OPERAND_REGISTER = 0,
    OPERAND_ADDRESS = 1,
    OPERAND_IMMEDIATE = 2,
    OPERAND_NONE = 3,
    OPERAND_STRING_DESTINATION = 4,
    OPERAND_STRING_SOURCE = 5
};

enum X86InterpreterStatus : uint32_t {
    INTERPRETER_CONTINUE = 0,
    INTERPRETER_THRESHOLD_REACHED = 1,
    INTERPRETER_CANNOT_INTERPRET = 2
};

struct X86InterpreterOperand {
    uint32_t value; // RegisterID, memory offset or immediate
    uint32_t kind;  // X86OperandKind
    uint8_t size;   // X86SizeType
};

// Bits of the block state word the interpreter reads and writes.
constexpr uint64_t kTagStack16 = 1ull << 0;
constexpr uint64_t kTagCode16 = 1ull << 1;
constexpr uint64_t kTagNotInterpreted2 = 1ull << 2;
constexpr uint64_t kTagDirection = 1ull << 4;
constexpr uint64_t kTagNotInterpreted5 = 1ull << 5;
constexpr uint64_t kTagStackFault = 1ull << 3;
constexpr uint64_t kTagExtendedPrecision = 1ull << 7;
constexpr unsigned kTagShadowShift = 8;
constexpr unsigned kTagValidShift = 24;
constexpr unsigned kTagTopShift = 43;
constexpr unsigned kTagSegmentShift = 46; // ES, CS, SS, DS non-standard: bits 46-49
constexpr uint64_t kTagSingleStep = 1ull << 50;
constexpr uint64_t kTagEbpFramePointer = 1ull << 51;
constexpr uint64_t kTagTrapFlag = 1ull << 56; // EFLAGS.TF (kWordTrapFlag)
constexpr uint64_t kTagStepStopsAtEntry = 1ull << 57; // kWordStepStopsAtEntry
// Checked accesses (stateword::kCheckedAccess): the thread stays in the interpreter, which
// checks alignment (AC) and the limits and rights of the ES, SS, DS, FS and GS segments.
constexpr uint64_t kTagCheckedAlignment = 1ull << 58;
constexpr uint64_t kTagCheckedFs = 1ull << 59;
constexpr uint64_t kTagCheckedGs = 1ull << 60;
constexpr uint64_t kTagCheckedEs = 1ull << 61;
constexpr uint64_t kTagCheckedSs = 1ull << 62;
constexpr uint64_t kTagCheckedDs = 1ull << 63;
constexpr uint64_t kTagCheckedAccess =
    kTagCheckedAlignment | kTagCheckedFs | kTagCheckedGs | kTagCheckedEs | kTagCheckedSs | kTagCheckedDs;
// CS holds a selector other than the flat one: generated code honours neither its base in
// every offset the program sees nor its limit, so the thread runs here.
constexpr uint64_t kTagCodeSegment = 1ull << (kTagSegmentShift + REG_CS - REG_ES);
// The thread runs here one instruction after another, never handing its blocks over.
constexpr uint64_t kTagStaysInterpreted = kTagTrapFlag | kTagCheckedAccess | kTagCodeSegment;

class X86Interpreter : public GenericSubjectInterpreter {
public:
    using DecodeHandler = void (X86Interpreter::*)(uint8_t code);
    using ExecutionHandler = void (X86Interpreter::*)(uint8_t subOperation);
    // A plain function: the member-function pointer's call costs a test of its virtual bit.
    using FastPathHandler = bool (*)(X86Interpreter& interpreter);

    explicit X86Interpreter(ThreadContext* owner);

    bool shouldInterpret() override;

    // --- Block loop (X86InterpreterLoop.cpp) ---
    BasicBlock* interpretBlock(uint32_t address, uint64_t* blockTag);
    void runOneInstruction();
    // The body of runOneInstruction, inlined into the block loop: the call, frame and return
    // around every instruction cost as much as a short instruction's work.
    __attribute__((always_inline)) inline void stepInstruction();
    // Between two instructions: takes a signal deferred while this thread interprets.
    void takeDeferredSignal();
    void countBlockEntry();
    void countPair(ExecutionCountPair* pair);
    __attribute__((noinline)) void countMissedBlockEntry(ExecutionCountPair* set);
    // Whether the fast path may run: the switch, memory-consistency mode 0 (subject addresses
    // are host addresses), and no checked accesses, code segment, TF or single step in the tag.
    // Refreshed where these may change: at block entry, after a deferred signal and after an
    // instruction of the general decode.
    void refreshFastPathAllowed();
    [[noreturn]] void restartInstruction();
    void makeFlagsExplicit();
    void switchToExtendedPrecision();
    void leaveExtendedPrecisionIfStackEmpty();

    // --- Decoding (X86InterpreterDecode.cpp, X86InterpreterOperandDecode.cpp) ---
    uint8_t fetchByte();
    uint16_t fetchWord();
    uint32_t fetchDword();
    void decodeNextOpcode();
    void dispatchRecord(const X86DecodeRecord& record);
    void dispatchOperandEntry(const X86DecodeRecord* table, unsigned n);
    void dispatchX87RegisterForm(const X86DecodeRecord* list, unsigned count, uint8_t modrmByte);
    void fetchModRM();
    void decodeRegOperand(unsigned k);
    void decodeRMOperand(unsigned k);
    void decodeSRegOperand(unsigned k);
    uint32_t buildEffectiveAddress();
    uint32_t build16BitEffectiveAddress();
    void operandX(unsigned k, uint8_t size);
    void operandY(unsigned k, uint8_t size);
    void fetchImmediate8(unsigned k);
    void fetchSignExtendedImmediate8(unsigned k);
    void fetchImmediate16(unsigned k);
    void fetchImmediate32(unsigned k);
    void fetchDisplacement8();
    void fetchDisplacement16();
    void fetchDisplacement32();
    void fetchDirectAddress(unsigned k, uint8_t size);
    static RegisterID registerForSize(unsigned code, uint8_t size);
    void setRegisterOperand(unsigned k, unsigned code, uint8_t size);
    void setOperand(unsigned k, uint32_t value, uint32_t kind, uint8_t size);
    [[noreturn]] void illegalInstruction();

    // --- Operand access (X86InterpreterOperands.cpp, X86InterpreterSegments.cpp) ---
    // Inline for the 32-bit general registers, which nearly every instruction reads and writes.
    uint32_t readRegister(RegisterID id)
    {
        if (id <= REG_EDI)
            return loadRegisterSlot(owner->registerBlock, id);
        return readOtherRegister(id);
    }
    uint32_t readOtherRegister(RegisterID id);
    void writeRegister(RegisterID id, uint32_t value, bool fromStackPointer);
    void writeSlot(RegisterID slot, uint32_t value)
    {
        if (slot <= REG_EDI || slot > REG_DI)
            storeRegisterSlot(owner->registerBlock, slot, value);
        else
            writePartialRegister(slot, value);
    }
    void writePartialRegister(RegisterID slot, uint32_t value);
    uint32_t getOperand(unsigned k, unsigned signExtend);
    void writeResult(uint32_t value, unsigned k, bool fromStackPointer);
    uint32_t readFromAddress(unsigned signExtend, uint8_t size, uint32_t offset, uint32_t seg);
    void storeResult(uint32_t offset, uint32_t value, uint8_t size, uint32_t seg);
    void postUpdateRegister(RegisterID id, uint8_t size);
    RegisterID stringIndexRegister(bool destination) const;
    RegisterID countRegister() const;
    // Inline for ES, SS and DS holding the flat selectors with unchecked accesses: most
    // accesses, which add no base.
    uint32_t applySegmentBase(uint32_t offset, uint32_t seg)
    {
        if (seg >= REG_ES && seg <= REG_DS && seg != REG_CS &&
            !(tag & (kTagCheckedAccess | (1ull << (kTagSegmentShift + seg - REG_ES))))) {
            checkedSegment = 0;
            return offset;
        }
        return applyOtherSegmentBase(offset, seg);
    }
    uint32_t applyOtherSegmentBase(uint32_t offset, uint32_t seg);
    // --- Checked accesses (X86InterpreterCheckedAccess.cpp) ---
    // With a check bit in the tag or through a CS override: #GP for an access the segment
    // refuses (#SS through SS), then #AC for a misaligned one while AC is set. `address` is
    // linear; the segment and offset are those applySegmentBase last gave it.
    void checkAccess(uint32_t address, uint32_t size, bool write);
    bool accessChecked() const
    {
        return (tag & kTagCheckedAccess) != 0 || checkedSegment == REG_CS || watching;
    }
    void noteSegmentedAccess(uint32_t seg, uint32_t offset, uint32_t linear);
    // The tag's check bits after EFLAGS or a segment register changed.
    void refreshAlignmentCheck();
    void refreshSegmentChecks(RegisterID sreg, uint32_t selector);
    // --- Debug registers (X86InterpreterWatchpoints.cpp) ---
    // Whether the thread's tracer armed a breakpoint: the thread then stays here, its accesses
    // checked, and no instruction is left to translated code.
    // So does one whose x87 control word unmasks an exception: only the interpreter raises
    // them (translated code would need a check before every x87 instruction).
    bool staysInterpreted() const
    {
        return (tag & kTagStaysInterpreted) != 0 || watching || x87flags::exceptionsUnmasked(owner);
    }
    void refreshWatching();
    // An access's hits while watching; the trap waits for the end of the instruction.
    void checkAccessWatched(uint32_t address, uint32_t size, bool write);
    // Before an instruction: the trap of an execute breakpoint at it, unless RF is set.
    void checkExecuteBreakpoints();
    // After an instruction (or a string element): the trap of the data breakpoints it hit.
    void raiseWatchTrap(bool stepping);
    // DR6 after a single step's trap: BS alone.
    void noteStepTrap();
    void warnWatchingEnds(uint32_t address);
    uint32_t applyOperandSegment(unsigned k);
    uint32_t pushValue(uint32_t value, uint32_t esp);
    uint32_t popValue(uint32_t esp, uint32_t* newEsp);
    // Inline: with a constant condition (the fast conditional jumps) it folds to one or two
    // flag loads.
    bool conditionHolds(unsigned cc)
    {
        const uint32_t* block = owner->registerBlock;
        auto flag = [block](RegisterID f) { return (loadRegisterSlot(block, f) & 1) != 0; };
        bool holds;
        switch ((cc >> 1) & 7) {
        case 0: holds = flag(REG_OF); break;
        case 1: holds = flag(REG_CF); break;
        case 2: holds = flag(REG_ZF); break;
        case 3: holds = flag(REG_CF) || flag(REG_ZF); break;
        case 4: holds = flag(REG_SF); break;
        case 5: holds = flag(REG_PF); break;
        case 6: holds = flag(REG_SF) != flag(REG_OF); break;
        default: holds = flag(REG_ZF) || flag(REG_SF) != flag(REG_OF); break;
        }
        return (cc & 1) ? !holds : holds;
    }
    uint32_t packEflags();
    void unpackEflags(uint32_t eflags);
    // False when the selector names no descriptor: the caller then raises #GP.
    bool loadSegmentRegister(RegisterID sreg, uint32_t selector);
    uint64_t multiplyWithOverflowFlags(uint32_t a, uint32_t b);
    void compareExchangeResult(uint32_t accumulator, uint32_t current, uint32_t newValue);
    void exchangeOperands();
    void performUnsignedDivide();
    void performSignedDivide();
    void raiseFault(int signal, int trap, int code, uint32_t faultAddress);
    void reportAlarm(const char* format, uint32_t a, uint32_t b);

    // --- Subject memory (X86InterpreterMemory.cpp) ---
    uint8_t readSubjectU8(uint32_t address);
    uint16_t readSubjectU16(uint32_t address);
    uint32_t readSubjectU32(uint32_t address);
    uint64_t readSubjectU64(uint32_t address);
    int16_t readSubjectS16(uint32_t address);
    int32_t readSubjectS32(uint32_t address);
    void writeSubjectU8(uint32_t address, uint8_t value);
    void writeSubjectU16(uint32_t address, uint16_t value);
    void writeSubjectU32(uint32_t address, uint32_t value);
    void writeSubjectU64(uint32_t address, uint64_t value);
    void readSubjectBytes10(uint32_t address, uint8_t out[10]);
    void writeSubjectBytes10(uint32_t address, const uint8_t in[10]);
    // The fast path's accesses (memory-consistency mode 0, unchecked): the record and the
    // access alone.
    uint8_t fastReadSubjectU8(uint32_t address);
    uint16_t fastReadSubjectU16(uint32_t address);
    uint32_t fastReadSubjectU32(uint32_t address);
    void fastWriteSubjectU8(uint32_t address, uint8_t value);
    void fastWriteSubjectU32(uint32_t address, uint32_t value);
    // Code reads: the same accesses at their own fault sites.
    uint8_t readCodeU8(uint32_t address);
    uint16_t readCodeU16(uint32_t address);
    uint32_t readCodeU32(uint32_t address);
    uint64_t readCodeU64(uint32_t address);
    // Barriers of memory-consistency mode 4 around the accesses above; nothing in other modes.
    void orderBeforeSubjectStore();
    void orderAfterSubjectLoad();

    // --- Atomic operations on subject memory (X86InterpreterAtomics.cpp,
    //     X86InterpreterAtomicExchange.cpp, X86InterpreterLockedFallback.cpp). The width of
    //     8- and 16-bit forms is the size of operand 0 of the current instruction. ---
    // The new value (0 for NOT); `old` receives the old operand value (not for NOT).
    uint32_t performAtomicOperation(X86AtomicOperation op, SubjectAddress addr, uint32_t* old,
                                    uint32_t value);
    uint32_t perform32BitAtomicOperation(X86AtomicOperation op, SubjectAddress addr,
                                         uint32_t* old, uint32_t value);
    uint32_t performDoublewordAtomicOperation(X86AtomicOperation op, SubjectAddress addr, uint32_t* old,
                                              uint32_t value);
    uint32_t perform16BitAtomicOperation(X86AtomicOperation op, SubjectAddress addr,
                                         uint32_t* old, uint32_t value);
    uint32_t perform8BitAtomicOperation(X86AtomicOperation op, SubjectAddress addr,
                                        uint32_t* old, uint32_t value);
    uint32_t performArithOperation(uint32_t a, uint32_t b, X86AtomicOperation op);
    uint32_t performLockedOperation(X86AtomicOperation op, SubjectAddress addr, uint32_t* old,
                                    uint32_t value);
    // The old value of the 16- or 32-bit unit at `wordAddress`; 0 for BT, which it leaves alone.
    uint32_t performAtomicBitTest(X86BitTestOperation op, SubjectAddress wordAddress,
                                  uint32_t mask);
    uint32_t perform32BitAtomicBitTestOperation(X86BitTestOperation op,
                                                SubjectAddress wordAddress, uint32_t mask);
    uint32_t perform16BitAtomicBitTestOperation(X86BitTestOperation op,
                                                SubjectAddress wordAddress, uint32_t mask);
    static uint32_t applyBitTestOperation(X86BitTestOperation op, uint32_t value, uint32_t mask);
    uint32_t atomicExchange(SubjectAddress addr, uint32_t value);
    // Compares with operand 0, writes operand 0 with the old value and sets ZF.
    uint32_t atomicCompareExchange(SubjectAddress addr, uint32_t source);
    uint32_t atomicCompareExchange64(SubjectAddress addr, uint64_t expected, uint64_t replacement,
                                     uint64_t* old);
    // Non-atomic: the caller holds the interpreter lock.
    uint32_t lockedCompareExchange64(SubjectAddress addr, uint64_t expected,
                                     uint64_t replacement, uint64_t* old);
    // The bracket of every non-atomic fallback of a locked instruction on `bytes` bytes at
    // `address`: defers signals, takes the interpreter lock and lets a pending signal in before
    // the operation; when the operand runs into the next page, tries that page for writing (a
    // fault there restarts the instruction before anything is written, as x86 writes nothing
    // when a locked access faults; the first page faults at the operation's own first access,
    // a read, or at its first store, which is whole within that page); then keeps asynchronous signals out until the operation is done
    // (taken between its accesses, one would restart it half written). Leaving restores the
    // mask in `saved` and releases the lock.
    void enterLockedFallback(SubjectAddress address, uint32_t bytes, sigset_t* saved);
    void leaveLockedFallback(const sigset_t& saved);
    // Inside the bracket, for an operand of `bytes` (2, 4 or 8) that runs past its doubleword:
    // its value read, and the new one stored only where the operand still holds what was read,
    // so that a plain store another thread made meanwhile is not overwritten (false then: read
    // again). `update` gives the new value for the value read.
    uint64_t readStraddlingOperand(SubjectAddress address, uint32_t bytes);
    bool storeStraddlingOperand(SubjectAddress address, uint32_t bytes, uint64_t was, uint64_t now);
    template <typename Update>
    uint64_t updateStraddlingOperand(SubjectAddress address, uint32_t bytes, Update update)
    {
        uint64_t was;
        do
            was = readStraddlingOperand(address, bytes);
        while (!storeStraddlingOperand(address, bytes, was, update(was)));
        return was;
    }

    // --- Operand-decode handlers (X86InterpreterOperandDecode.cpp), by decode action ---
    void decodeNothing(uint8_t code);
    void decodeUnimplementedOpcode(uint8_t code);
    void lockPrefixDecode(uint8_t code);
    void repeatPrefixDecode(uint8_t code);
    void segmentPrefixDecode(uint8_t code);
    void operandSizePrefixDecode(uint8_t code);
    void addressSizePrefixDecode(uint8_t code);
    void decodeGroup(uint8_t code);
    void decodeTestImmediate(uint8_t code);
    void decodeGroupEbIb(uint8_t code);
    void decodeGroupEbCl(uint8_t code);
    void decodeGroupEvCl(uint8_t code);
    void decodeGroupEvIv(uint8_t code);
    void decodeGroupEvIb(uint8_t code);
    void decodeGroupEb(uint8_t code);
    void decodeGroupEv(uint8_t code);
    void decodeGroupEb1(uint8_t code);
    void decodeGroupEv1(uint8_t code);
    void decodeX87Escape(uint8_t code);
    void decodeTwoByteEscape(uint8_t code);
    void decodeEb(uint8_t code);
    void decodeEv(uint8_t code);
    void decodeEbGb(uint8_t code);
    void decodeEvGv(uint8_t code);
    void decodeGbEb(uint8_t code);
    void decodeGvEv(uint8_t code);
    void decodeFarLoad(uint8_t code);
    void decodeImulThree(uint8_t code);
    void decodeRegisterCode(uint8_t code);
    void decodeByteRegisterCode(uint8_t code);
    void decodeWordRegisterCode(uint8_t code);
    void decodeByteRegisterIb(uint8_t code);
    void decodeRegisterIb(uint8_t code);
    void decodeRegisterIv(uint8_t code);
    void decodeEwGw(uint8_t code);
    void decodeEb1(uint8_t code);
    void decodeEv1(uint8_t code);
    void decodeIb(uint8_t code);
    void decodeIv(uint8_t code);
    void decodeIw(uint8_t code);
    void decodeEwSw(uint8_t code);
    void decodeSwEw(uint8_t code);
    void decodeLea(uint8_t code);
    void decodeEw(uint8_t code);
    void decodeEnter(uint8_t code);
    void decodeOutAlIb(uint8_t code);
    void decodeAlOb(uint8_t code);
    void decodeEaxOv(uint8_t code);
    void decodeObAl(uint8_t code);
    void decodeAamAad(uint8_t code);
    void decodeOvEax(uint8_t code);
    void decodeRel8(uint8_t code);
    void decodeRelV(uint8_t code);
    void decodeFarPointer(uint8_t code);
    void decodeX87Memory(uint8_t code);
    void decodeGvEb(uint8_t code);
    void decodeGvEw(uint8_t code);
    void decodeCmpsByte(uint8_t code);
    void decodeCmps(uint8_t code);
    void decodeLods(uint8_t code);
    void decodeScasByte(uint8_t code);
    void decodeLodsByte(uint8_t code);
    void decodeStosByte(uint8_t code);
    void decodeStos(uint8_t code);
    void decodeXchgEax(uint8_t code);
    void decodeAccumulator(uint8_t code);
    void decodeScas(uint8_t code);
    void decodeMovsByte(uint8_t code);
    void decodeMovs(uint8_t code);
    void decodeIbSigned(uint8_t code);
    void decodeDoubleShiftIb(uint8_t code);
    void decodeDoubleShiftCl(uint8_t code);
    void decodeIncDecRegister(uint8_t code);
    void decodeCmpxchgByte(uint8_t code);
    void decodeCmpxchg(uint8_t code);
    void decodeX87St0St1(uint8_t code);
    void decodeX87St0St0(uint8_t code);
    void decodeX87St0Zero(uint8_t code);

    // --- Execution handlers of exchanges, shifts, bit tests and strings
    //     (X86InterpreterExchange.cpp, X86InterpreterShifts.cpp, X86InterpreterBitTest.cpp,
    //     X86InterpreterStrings.cpp) ---
    void decodeExchange(uint8_t subOperation);
    void decodeExchangeAdd(uint8_t subOperation);
    void decodeCompareExchange(uint8_t subOperation);
    void decodeCompareExchange8Bytes(uint8_t subOperation);
    void decodeConditionalMove(uint8_t subOperation);
    // The shift group's ModRM register field, for the shifts and rotates of one operand.
    static constexpr unsigned kRotateLeft = 0, kRotateRight = 1, kShiftLeft = 4, kShiftRight = 5,
                              kShiftArithmeticRight = 7;
    static uint32_t shiftResult(unsigned kind, uint32_t v, unsigned c, unsigned size);
    void setShiftFlags(unsigned kind, uint32_t v, unsigned c, unsigned size, uint32_t r);
    void shiftOperand0(unsigned kind);
    void decodeShiftLeft(uint8_t subOperation);
    void decodeShiftRight(uint8_t subOperation);
    void decodeShiftArithmeticRight(uint8_t subOperation);
    void decodeRotateLeft(uint8_t subOperation);
    void decodeRotateRight(uint8_t subOperation);
    void decodeRotateCarryLeft(uint8_t subOperation);
    void decodeRotateCarryRight(uint8_t subOperation);
    void decodeDoubleShiftLeft(uint8_t subOperation);
    void decodeDoubleShiftRight(uint8_t subOperation);
    void decodeBitTest(uint8_t subOperation);
    void decodeStringOp(uint8_t subOperation);

    // --- Execution handlers of data movement and system instructions
    //     (X86InterpreterDataMovement.cpp, X86InterpreterSystem.cpp) ---
    void decodeCannotInterpret(uint8_t subOperation);
    void decodeByteSwap(uint8_t subOperation);
    void decodeBitScan(uint8_t subOperation);
    void decodeLoadEffectiveAddress(uint8_t subOperation);
    void decodeSetByteOnCondition(uint8_t subOperation);
    void decodeMove(uint8_t subOperation);
    void decodeConvertWordToDouble(uint8_t subOperation);
    void decodeConvertByteToWord(uint8_t subOperation);
    void decodeMultiply(uint8_t subOperation);
    void decodeMultiplyImmediate(uint8_t subOperation);
    void decodeSetDirectionFlag(uint8_t subOperation);
    void decodeReadTimeStamp(uint8_t subOperation);
    void decodeCpuid(uint8_t subOperation);
    void decodeMovToSReg(uint8_t subOperation);
    void decodePopSegment(uint8_t subOperation);
    void decodeLoadFarPointer(uint8_t subOperation);
    void decodeLoadAccessRights(uint8_t subOperation);
    void decodeVerifyRead(uint8_t subOperation);
    void decodeVerifyWrite(uint8_t subOperation);

    // --- Execution handlers of arithmetic and flags (X86InterpreterArithmetic.cpp,
    //     X86InterpreterFlagOnly.cpp, X86InterpreterMultiplyDivide.cpp) ---
    void decodeTwoOpArithmetic(uint8_t subOperation);
    void decodeCarryArithmetic(uint8_t subOperation);
    void decodeNOP(uint8_t subOperation);
    void decodeOneOpArithmetic(uint8_t subOperation);
    void decodeGroup3Multiply(uint8_t subOperation);
    void decodeDivides(uint8_t subOperation);
    void decodeSetALFromCarry(uint8_t subOperation);
    void decodeAsciiAdjust(uint8_t subOperation);
    void decodeAsciiAdjustMultiply(uint8_t subOperation);
    void decodeAsciiAdjustDivide(uint8_t subOperation);
    void decodeDecimalAdjust(uint8_t subOperation);
    void decodeTableLookup(uint8_t subOperation);
    void decodeFlagsToAh(uint8_t subOperation);
    void decodePushAll(uint8_t subOperation);
    void decodeEnterFrame(uint8_t subOperation);
    void decodePopAll(uint8_t subOperation);
    void decodeLoop(uint8_t subOperation);
    void decodePrivileged(uint8_t subOperation);
    void readTimeBase(uint32_t* low, uint32_t* high);
    void storeFlags(const X86FlagValues& f)
    {
        uint32_t* block = owner->registerBlock;
        storeRegisterSlot(block, REG_OF, f.of);
        storeRegisterSlot(block, REG_SF, f.sf);
        storeRegisterSlot(block, REG_ZF, f.zf);
        storeRegisterSlot(block, REG_AF, f.af);
        storeRegisterSlot(block, REG_PF, f.pf);
        storeRegisterSlot(block, REG_CF, f.cf);
    }
    uint32_t carryFlag();
    bool lockedMemoryDestination() const;
    // The locked read-modify-write of memory operand 0: the new value, the old one in *old.
    uint32_t atomicOnOperand0(X86AtomicOperation operation, uint32_t value, uint32_t* old);
    bool quotientFits(bool isSigned, uint32_t divisor);

    // --- Execution handlers of control transfer, the stack and traps
    //     (X86InterpreterControlTransfer.cpp, X86InterpreterStack.cpp, X86InterpreterTraps.cpp) ---
    void decodeConditionalJump(uint8_t subOperation);
    void decodeJump(uint8_t subOperation);
    void decodeJumpIfECXZero(uint8_t subOperation);
    void decodeCall(uint8_t subOperation);
    void decodeReturn(uint8_t subOperation);
    void decodeReturnImm(uint8_t subOperation);
    void decodeLeave(uint8_t subOperation);
    void decodeFarJump(uint8_t sub);
    void decodeFarCall(uint8_t subOperation);
    void decodeFarReturn(uint8_t subOperation);
    void decodeInterruptReturn(uint8_t subOperation);
    void decodePush(uint8_t subOperation);
    void decodePop(uint8_t subOperation);
    void decodePushFlags(uint8_t subOperation);
    void decodePopFlags(uint8_t subOperation);
    void decodeIntN(uint8_t subOperation);
    void decodeIntO(uint8_t subOperation);
    void decodeBound(uint8_t subOperation);
    void decodeLoadSegmentLimit(uint8_t subOperation);
    void decodeStoreTableRegister(uint8_t table);
    void decodeStoreSystemWord(uint8_t which);
    void decodeTrap(uint8_t subOperation);
    // An opcode x86 leaves undefined (UD2 among them).
    void decodeInvalidOpcode(uint8_t code);
    RegisterID stackRegister() const;
    uint32_t codeSegmentBase();
    uint32_t relativeTarget(uint32_t displacement);
    // #GP unless `offset` lies within the limit of the code segment `selector` names.
    bool checkCodeOffset(uint32_t selector, uint32_t offset);
    void pushOnStack(uint32_t value);
    // False after raising #GP for a selector that cannot be loaded into CS.
    bool checkCodeSelector(uint32_t selector);
    bool checkSegmentLoad(RegisterID sreg, uint32_t selector);
    bool loadCheckedSegment(RegisterID sreg, uint32_t selector);
    void enterCodeSegment(uint32_t selector, uint32_t offset);
    // A subject signal whose state names `stateAddress` (the trapping or the next instruction).
    void raiseSignalAt(int signal, int trap, int code, uint32_t faultAddress,
                       uint32_t stateAddress);

    // --- x87 register stack and value access (X86InterpreterX87Stack.cpp,
    //     X86InterpreterX87Values.cpp) ---
    unsigned x87Top() const;
    void setX87Top(unsigned top);
    RegisterID x87StackSlot(unsigned i) const;
    bool x87RegisterValid(unsigned physical) const;
    void setX87RegisterValid(unsigned physical, bool valid);
    bool x87Extended() const { return (tag & kTagExtendedPrecision) != 0; }
    double readDoubleSlot(RegisterID slot);
    void writeDoubleSlot(RegisterID slot, double value);
    floatx80 readExtendedSlot(RegisterID slot);
    void writeExtendedSlot(RegisterID slot, floatx80 value);
    uint64_t readIntegerShadow(RegisterID slot);
    double readTopDouble();
    void writeTopDouble(double value);
    floatx80 readTopExtended();
    void writeTopExtended(floatx80 value);
    bool pushDouble(double value);
    bool pushExtended(floatx80 value);
    bool pushInteger64(int64_t value);
    double popDouble(bool read);
    floatx80 popExtended(bool read);
    template <typename FloatType> FloatType getOperandFP(int k);
    // Operand k of FADD, FSUB, FSUBR, FMUL, FDIV or FDIVR at 80 bits: a single or double in
    // memory keeps a signalling NaN and raises nothing at the read; *denormal tells whether it
    // was a denormal, for the operation to judge.
    floatx80 getArithmeticOperand(int k, bool* denormal);
    void writeResultFPToOp(double value, unsigned k);
    void writeResultFPToOp(floatx80 value, unsigned k);
    void storeResultFP(uint32_t offset, double value, uint8_t size, uint32_t seg);
    void storeExtended(uint32_t offset, floatx80 value, uint32_t seg);
    double readFromAddressD(unsigned ignored, uint8_t size, uint32_t offset, uint32_t seg);
    static int64_t doubleToInt64(double value, unsigned roundingControl);
    static int64_t extendedToInt64(floatx80 value, unsigned roundingControl);
    double x87RoundD(double value);
    void compareDoublesToEflags(double a, double b);
    void compareExtendedToEflags(floatx80 a, floatx80 b);
    uint16_t x87StatusWord();
    // Before the instruction just decoded: the #MF of an unmasked x87 exception still flagged,
    // when the instruction waits for the x87. True when the signal was raised.
    bool raisePendingX87Exception();
    bool x87WaitingInstruction() const;
    void setX87ConditionCodes(uint32_t c3, uint32_t c2, uint32_t c1, uint32_t c0);
    unsigned roundingControl();
    // The precision-control field of the control word (80-bit arithmetic rounds to it).
    unsigned precisionControl();
    // Re-runs the current instruction in 80-bit precision (64BIT_PLUS); false when no switch.
    bool switchPrecisionAndRestart();

    // --- x87 control, environment and status (X86InterpreterX87Control.cpp) ---
    void setFpuRM(unsigned rm);
    void decode_fninit(uint8_t subOperation);
    void decode_fnclex(uint8_t subOperation);
    void decode_fldcw(uint8_t subOperation);
    void decode_fldenv(uint8_t subOperation);
    void decode_fstsw_select(uint8_t subOperation);
    void decode_fdecstp(uint8_t subOperation);
    void decode_fincstp(uint8_t subOperation);
    void decode_fnstcw(uint8_t subOperation);
    void decodeFreeX87Register(uint8_t subOperation);
    void loadStatusWord(uint32_t word);
    void loadTagWord(uint32_t word);

    // --- x87 execution (X86InterpreterX87Data.cpp, X86InterpreterX87Arithmetic.cpp,
    //     X86InterpreterX87Functions.cpp, X86InterpreterX87Extended.cpp) ---
    void decode_fld(uint8_t subOperation);
    void decode_fild64(uint8_t subOperation);
    void decode_fst(uint8_t subOperation);
    void decode_fistp64(uint8_t subOperation);
    void decode_fst_st(uint8_t subOperation);
    void decode_fxch(uint8_t subOperation);
    void decode_fchs(uint8_t subOperation);
    // FCHS and FABS of an empty ST(0): the stack underflow's indefinite is the result.
    void decodeSignOfEmpty();
    void decode_fabs(uint8_t subOperation);
    void decode_fldconst(uint8_t subOperation);
    void decode_fcmov(uint8_t subOperation);
    template <typename FloatType> void decodeTwoOpX87Arithmetic(uint8_t subOperation);
    void decodeX87Arithmetic(uint8_t subOperation);
    void decode_fcom(uint8_t subOperation);
    void setCompareCodesDouble(double a, double b);
    void setCompareCodesExtended(floatx80 a, floatx80 b);
    void x87PopAfterCompare(uint8_t subOperation);
    void decode_fsqrt(uint8_t subOperation);
    void decode_frndint(uint8_t subOperation);
    void decode_fxam(uint8_t subOperation);
    void decode_fxtract(uint8_t subOperation);
    void decode_fscale(uint8_t subOperation);
    void decode_fprem(uint8_t subOperation);
    void decode_fprem1(uint8_t subOperation);
    void x87Remainder(bool isFprem1);
    floatx80 interpreterFprem(floatx80 st0, floatx80 st1, bool isFprem1);
    void decode_f2xm1(uint8_t subOperation);
    void decode_fyl2x(uint8_t subOperation);
    void decode_fyl2xp1(uint8_t subOperation);
    void decode_fpatan(uint8_t subOperation);
    void decode_fsin(uint8_t subOperation);
    void decode_fcos(uint8_t subOperation);
    void decode_fptan(uint8_t subOperation);
    void decode_fsincos(uint8_t subOperation);
    void x87Trigonometric(unsigned which);
    // Operands 0 and 1 become ST(0) and ST(1), for the forms whose records decode none.
    void useTopOperands();
    // FPTAN, FSINCOS and FXTRACT onto a full stack: true when it answered the overflow.
    bool answerSecondResultOverflow();
    void x87Logarithm(bool plusOne);

    // --- x87 state images and packed decimal (X86InterpreterX87Images.cpp) ---
    void decode_fnstenv(uint8_t subOperation);
    void decode_fnsave(uint8_t subOperation);
    void decode_frstor(uint8_t subOperation);
    void decode_fbld(uint8_t subOperation);
    void decode_fbstp(uint8_t subOperation);
    void storeEnvironment(uint32_t offset);
    // The environment image's layout: 16-bit under an operand-size prefix.
    x87sub::ImageLayout x87ImageLayout() const;
    uint32_t x87TagWord();
    void loadEnvironment(uint32_t address, bool setTagSlot);

    // --- MMX (X86InterpreterMmx.cpp) ---
    bool mmxOpcodePrefixed() const;
    void setMmxRegOperand(unsigned k);
    void setMmxRmOperand(unsigned k);
    void decodeMovd(uint8_t code);
    void decodeMmx(uint8_t code);
    void decodeMmxGroup(uint8_t code);
    uint64_t readMmxOperand(unsigned k);
    void writeMmxOperand(unsigned k, uint64_t value);
    void decodeEmptyMmxState(uint8_t subOperation);
    void decodeMoveQuadword(uint8_t subOperation);
    void decodeMoveDoubleword(uint8_t subOperation);
    void decodePackedBitwise(uint8_t subOperation);
    void decodePackedOperation(uint8_t subOperation);

    // --- Fast path (X86InterpreterFastPath.cpp, X86InterpreterFastForms.cpp) ---
    // A ModRM operand as the fast path finds it: a register number, or a linear address.
    struct FastRm {
        bool memory;
        uint32_t place;
    };
    template <unsigned CC> bool fastConditionalJump();
    bool fastTest();
    bool fastStore();
    bool fastLoad();
    bool fastCall();
    bool fastPush();
    bool fastPop();
    bool fastMoveImmediateToRegister();
    bool fastMoveImmediate();
    bool fastLoadAddress();
    bool fastArithmetic();
    bool fastJump();
    bool fastReturn();
    bool fastPushImmediate();
    bool fastNop();
    bool fastExchange();
    bool fastGsLoad();
    bool fastMoveZeroExtended(bool word);
    bool fastTwoByte();
    bool fastArithmeticImmediate();
    bool fastByteArithmetic();
    bool fastAccumulatorImmediate();
    bool fastByteArithmeticImmediate();
    bool fastByteTest();
    bool fastTestAccumulator();
    bool fastTestImmediate();
    bool fastByteMove();
    bool fastByteMoveImmediate();
    bool fastShift();
    bool fastIncrementRegister();
    bool fastGroup5();
    bool fastConditionalMove(uint8_t second);
    bool fastSetOnCondition(uint8_t second);
    bool fastMoveSignExtended(bool word);
    void fastIncrement(const FastRm& operand, bool decrement);
    FastRm fastRm(uint8_t modrm);
    // Sizes 8 (AL to BH, bytes) and 32.
    uint32_t fastRead(const FastRm& operand, unsigned size);
    void fastWrite(const FastRm& operand, unsigned size, uint32_t value);
    void fastSetRegisterOfSize(unsigned n, unsigned size, uint32_t value);
    uint32_t fastByteRegister(unsigned n);
    uint32_t fastStackPointer();
    void fastSetStackPointer(uint32_t value);
    uint32_t fastLoadStack(uint32_t offset);
    void fastStoreStack(uint32_t offset, uint32_t value);
    void fastFinishArithmetic(unsigned op, uint32_t a, uint32_t b, const FastRm& destination,
                              unsigned size);
    void fastFinishCarryArithmetic(unsigned op, uint32_t a, uint32_t b, const FastRm& destination);
    uint32_t fastEffectiveAddress(uint8_t modrm, bool* stack);
    bool fastJumpOnCondition(unsigned cc);
    uint32_t fastMemoryAddress(uint8_t modrm);
    uint32_t fastRegister(unsigned n);
    void fastSetRegister(unsigned n, uint32_t value);
    // Instruction bytes lie on the page of the first one, which x86 may fetch from, and every
    // subject address is its host address on the fast path (memory-consistency mode 0): a
    // plain load at a fetch site reads them. The access is recorded for the fault hook.
    uint64_t fastCodeAddress(uint32_t offset, uint32_t size)
    {
        const uint32_t address = pc + offset;
        lastAccessAddress = address;
        lastAccessSize = size;
        return address;
    }
    uint8_t fastCodeByteAt(uint32_t offset) { return fastCodeLoad8(fastCodeAddress(offset, 1)); }
    uint8_t fastCodeByte();
    uint32_t fastCodeDword();
    // Counts the block at the continuation and leaves pc so that the loop's step reaches it.
    void fastCountAt(uint32_t continuation);
    uint32_t fastStackTop(unsigned bytes);

    static const std::array<DecodeHandler, 256> operandDecodeTable;
    static const std::array<ExecutionHandler, 256> executionTable;
    static const std::array<FastPathHandler, 256> fastPathTable;

    uint32_t lastAccessSize = 0;
    // The segment register of the access under way while its segment is checked (a CS override
    // always is: code segments are never writable), else 0.
    uint32_t checkedSegment = 0;
    uint32_t checkedOffset = 0;
    uint32_t checkedLinear = 0;
    uint32_t lastAccessAddress = 0;
    uint32_t origPC = 0;
    uint8_t ebpIsFramePointer = 0;
    uint8_t segmentOverride = 0;
    uint8_t lockPrefix = 0;
    uint8_t repeatPrefix = 0;
    uint8_t operandSizePrefix = 0;
    uint8_t addressSizePrefix = 0;
    uint8_t interpretNext = 0;
    // Set by INT 0x80 for the instruction in progress: no single-step trap after it.
    uint8_t gateEntered = 0;
    uint32_t repeatKind = 0;
    uint8_t operandSize = 32;
    uint8_t addressSize = 32;
    uint32_t segment = REG_DS;
    X86InterpreterOperand operands[3] = {};
    uint64_t entryTag = 0;
    uint64_t tag = 0;
    uint8_t emptyOperandRead = 0;
    uint8_t modrmDone = 0;
    uint8_t sibDone = 0;
    uint8_t hasDisplacement = 0;
    uint8_t instructionId = 0;
    uint8_t subOperation = 0;
    uint8_t flagsKind = 0;
    uint8_t opcode = 0;
    uint8_t secondOpcode = 0;
    uint8_t groupSelector = 0;
    uint8_t mod = 0, reg = 0, rm = 0, modrm = 0;
    uint8_t scale = 0, index = 0, base = 0, sib = 0;
    uint32_t displacement = 0;
    uint64_t codeWords[3] = {};
    uint32_t codeWordCount = 0;
    // The fast path has found the current instruction's first byte on a page x86 may fetch from.
    uint8_t firstWordFetchable = 0;
    uint32_t codeBase = 0;
    // The code segment's base and limit for this instruction's fetch (flat: 0 and 4 GB).
    uint32_t fetchBase = 0;
    uint32_t fetchLimit = 0xFFFFFFFFu;
    uint8_t stIndex[2] = {};
    uint8_t fastPathLength = 0;
    uint8_t fastPathAllowed = 0;
    uint8_t watching = 0;
    // The data breakpoints the current instruction's accesses hit (bit n for DRn).
    uint32_t watchHits = 0;

private:
    void resetDecodeState();
    uint8_t codeByteAt(uint32_t address);
    // Caches every code word up to the one holding `last`; false (status 2) past three words,
    // or when the word lies on a page x86 may not fetch from (the fault is raised).
    bool ensureCodeWords(uint32_t last);
    // False, with SIGSEGV (SEGV_ACCERR) raised at the address, when it lies on a mapped page
    // without read or execute permission. Unmapped pages fault at the fetch itself.
    bool mayFetchFrom(uint32_t address);
    __attribute__((always_inline)) inline bool fastPathMayFetch(uint32_t address);
    void groupDispatch(uint8_t group);
    uint8_t operandBytes(unsigned k) const;
    // The x87 register-file slot of ST(i).
    RegisterID stackRegisterSlot(unsigned i) const;
    void setStackOperand(unsigned k, unsigned i);
    // The translated block to run at `address`; null when no code is there to translate (the
    // interpreter then runs it, and raises the program's fault).
    BasicBlock* blockForTranslation(uint32_t address);
    // One block interpreted: the next block to run, or null with untranslatableAddress set.
    BasicBlock* interpretOneBlock(uint32_t address, uint64_t blockTag);
    uint32_t untranslatableAddress = 0;
    uint32_t checkInitialPrecision();
    // The exchange of an operand that no one word holds, under the interpreter lock.
    uint32_t lockedExchange(SubjectAddress addr, uint32_t value);
    void moveStrings(bool repeat);
    void compareStrings(bool repeat);
    void advanceStringOperand(unsigned k);
    bool stepsEachElement();
    // The host address of the reserved unit (a word or doubleword), recorded as the access
    // that a fault there belongs to.
    uint64_t reservationAddress(SubjectAddress unit, uint32_t size);
};

// The decode-table ids for which the interpreter has an execution handler.
bool x86InterpreterExecutes(uint8_t instructionId);

#endif
