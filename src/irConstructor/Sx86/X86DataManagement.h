// Subject memory access at translation time: loads and stores with segment bases, and the
// lazy-flags and mask words they read and change.
#ifndef HELIART_IRCONSTRUCTOR_SX86_X86DATAMANAGEMENT_H
#define HELIART_IRCONSTRUCTOR_SX86_X86DATAMANAGEMENT_H

#include "subjectMachineStateManager/common/RegisterID.h"

#include <cstdint>

class BasicBlock;
class Expression;
class SubjectExecutionState;
class ThreadContext;
class X86TranslationServices;

// Bits of the lazy-flags word used here.
constexpr uint64_t kWordStack16 = 1ull << 0;
constexpr uint64_t kWordSize16 = 1ull << 1;
constexpr uint64_t kWordOverridePending = 1ull << 2;
constexpr uint64_t kWordStackFault = 1ull << 3;
constexpr uint64_t kWordDirectionFlag = 1ull << 4;
constexpr uint64_t kWordSingleInstruction = 1ull << 5;
constexpr uint64_t kWordX87Extended = 1ull << 7;
constexpr unsigned kWordTopShift = 43;
constexpr unsigned kWordSegmentBaseShift = 46; // ES, CS, SS, DS: bits 46-49
constexpr uint64_t kWordCsBase = 1ull << 47;
constexpr uint64_t kWordUnimplementedFunction = 1ull << 50;
// With kWordSingleInstruction after a repeated compare or scan: the instruction's prefix bytes
// less one (up to 13, for the 15-byte limit), so that its block can decode it from its start.
constexpr unsigned kWordPrefixCountShift = 52;
constexpr uint64_t kWordPrefixCountMask = 15ull << kWordPrefixCountShift;
// EFLAGS.TF: the thread runs in the interpreter one instruction at a time, with a debug trap
// after each. No translated block is made or entered with it set.
constexpr uint64_t kWordTrapFlag = 1ull << 56;
// A tracer's single step entered a signal handler: the thread stops for its tracer (SIGTRAP)
// before the handler's first instruction, as Linux stops it.
constexpr uint64_t kWordStepStopsAtEntry = 1ull << 57;

// The block descriptor's flag for an exit through a computed branch, which a mode change
// also takes: the next block cannot be linked directly.
constexpr uint8_t kBlockComputedExit = 0x04;

class X86DataManagement {
public:
    explicit X86DataManagement(X86TranslationServices* services) : services_(services) {}
    virtual ~X86DataManagement() = default;

    // size in bits (8, 16, 32, 64); extension 1 sign-extends 8- and 16-bit loads.
    Expression* load(Expression* address, uint32_t segment, unsigned size, unsigned extension);
    void store(Expression* address, uint32_t segment, Expression* value, unsigned size);
    // Floating loads and stores of the integer (16, 32, 64), single (23) and double (52) size
    // types; x87 values are doubles, or 80-bit values when the word's bit 7 says so.
    // An arithmetic operand's single or double keeps a signalling NaN and marks a denormal
    // (makeArithmeticOperandFormat); a load's raises the flags itself.
    Expression* loadFP(Expression* address, uint32_t segment, unsigned sizeType,
                       bool arithmeticOperand = false);
    void storeFP(Expression* address, uint32_t segment, Expression* value, unsigned sizeType);
    // An 80-bit operation raises its x87 exception flags in software even when nothing reads
    // its result (a value popped, overwritten, or stored where a later store writes): it is
    // held in the block's memory order, so it cannot go as dead code. Doubles are left alone.
    Expression* holdForExceptionFlags(Expression* node);
    // FS and GS always have a base; ES, CS, SS and DS only when the word says so.
    Expression* addSegmentBase(Expression* address, uint32_t segment);

    // The instruction-start state, handed to the rectification table at the first access.
    void startInstruction(uint32_t eip, uint64_t word)
    {
        startEip_ = eip;
        startWord_ = word;
        stateRecorded_ = false;
    }

    // --- The subject state record of a thread, as ordinary code reads and writes it ---
    // (X86SubjectState.cpp). Values are plain; the swap mode's byte reversal is applied here.
    // Extension: 0 none, 1 sign, 2 zero.
    static uint32_t getRegisterFromFlagsWord(ThreadContext* t, const uint64_t* word, bool useWord,
                                             RegisterID reg, unsigned extension);
    static uint32_t getRegister(ThreadContext* t, const BasicBlock* block, RegisterID reg,
                                unsigned extension);
    static void setRegister(ThreadContext* t, RegisterID reg, uint32_t value);
    static void getFlagsWord(uint64_t* out, ThreadContext* t);
    static void getSubjectExecutionState(SubjectExecutionState* out, ThreadContext* t);
    static double getDoubleSlot(ThreadContext* t, RegisterID slot);
    static float getFloatSlot(ThreadContext* t, RegisterID slot);
    // The two forms below are the inverse of the readers, for the run-time substitutes and tests.
    static void setDoubleSlot(ThreadContext* t, RegisterID slot, double value);
    static void setFlagsWord(ThreadContext* t, uint64_t word);

    // Subject memory, little-endian; accesses that cross a page are split.
    static uint32_t readMemory32(ThreadContext* t, uint32_t address);
    static uint64_t readMemory64(ThreadContext* t, uint32_t address);
    static int32_t readMemory16Signed(ThreadContext* t, uint32_t address);
    // 80-bit: significand at the address, sign and exponent at address + 8.
    static void readMemoryExtended(ThreadContext* t, uint64_t* significand, uint16_t* signExponent,
                                   uint32_t address);
    static void readMemory10Bytes(ThreadContext* t, uint8_t out[10], uint32_t address);
    static void writeMemory8(uint8_t value, uint32_t address);
    static void writeMemory16(uint16_t value, uint32_t address);
    static void writeMemory32(uint32_t value, uint32_t address);
    static void writeMemory64(uint64_t value, uint32_t address);
    static void writeMemoryExtended(uint64_t significand, uint16_t signExponent, uint32_t address);
    static void writeMemory10Bytes(const uint8_t in[10], uint32_t address);
    // The byte at `address` read, and its aligned word stored back unchanged, indivisibly: a page
    // the subject may not read or write faults here before anything is written.
    static void tryWritingAt(uint32_t address);

    uint64_t word = 0;     // current lazy-flags word
    uint64_t maskWord = 0; // entry-word bits the block depends on are clear

    // Registers the instruction with the rectification table before its first memory access.
    void noteMemoryAccess();

protected:

    X86TranslationServices* services_;
    uint64_t startWord_ = 0;
    uint32_t startEip_ = 0;
    bool stateRecorded_ = false;
};

#endif
