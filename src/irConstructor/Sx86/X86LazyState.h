// The subject state as one block is built: registers through the expression builder, the
// lazy-flags word and mask word, x87 stack top, execution state and block ends.
#ifndef HELIART_IRCONSTRUCTOR_SX86_X86LAZYSTATE_H
#define HELIART_IRCONSTRUCTOR_SX86_X86LAZYSTATE_H

#include "irConstructor/Sx86/LazyFlagsEncodings.h"
#include "irConstructor/Sx86/X86DataManagement.h"
#include "irConstructor/Sx86/X86Instruction.h"
#include "irConstructor/common/IRNeighbours.h"

class X86FlagManagement;
class X86IRConstructorContext;
class BasicBlock;
class ThreadContext;

// Lazy-flags word fields of the first lazy operand (bits 21-23) and the pending-INC/DEC bits.
constexpr unsigned kWordFirstLazyShift = 21;
constexpr uint64_t kWordFirstLazyMask = 7ull << kWordFirstLazyShift;
constexpr uint64_t kWordStatusWordInAx = 1ull << 34;
constexpr uint64_t kWordEbpCopiesEsp = 1ull << 51;
constexpr unsigned kWordSecondLazyShift = 18;
constexpr uint64_t kWordSecondLazyMask = 7ull << kWordSecondLazyShift;
constexpr uint64_t kWordStoreC1 = 1ull << 6;
constexpr uint64_t kWordPendingCompare = 1ull << 35;
constexpr unsigned kWordPendingIncDecShift = 36;
constexpr unsigned kWordEncodingShift = 38;
constexpr uint64_t kWordHeaderFieldMask = 0x7Full << kWordPendingIncDecShift;
constexpr unsigned kWordDfLocationShift = 16; // 2: DF is read from its slot
// Bits a block does not depend on until it uses them. The code size is not among them: every
// instruction is decoded by it, so bytes decoded as 32-bit code never run as 16-bit code.
constexpr uint64_t kWordBlockStartMask =
    kWordStack16 | kWordSingleInstruction | (15ull << kWordSegmentBaseShift);

class X86LazyState : public X86DataManagement {
public:
    X86LazyState(X86IRConstructorContext* context, X86TranslationServices* services)
        : X86DataManagement(services), context_(context)
    {
    }

    // The recorded operation's header; its table is shared with the run-time rectifier.
    using FlagSettingOperationSize = ::FlagSettingOperationSize;
    static X86SizeType getSizeTypeFromHeader(const FlagSettingOperationSize& header)
    {
        return ::getSizeTypeFromHeader(header);
    }
    static int getHeaderFromSizeType(const X86SizeType& size)
    {
        return ::getHeaderFromSizeType(size);
    }

    void setFlagManager(X86FlagManagement* flags) { flags_ = flags; }
    // Takes the block's entry word; keepSingleInstruction says whether a single-instruction
    // start stays one (it does not after a string compare or scan).
    void startBlock(BasicBlock* block, bool keepSingleInstruction);

    Expression* loadRegister(uint32_t reg, unsigned extension);
    void storeRegister(uint32_t reg, Expression* value);
    Expression* popLoad(unsigned size, Expression* address, Expression** next);
    Expression* pushStore(Expression* value, unsigned size, Expression* address);

    // The lazy flag operands (slots lazy0 and lazy1), kept in the word where they can be.
    Expression* readLazyOperand(uint32_t reg);
    void setLazyOperand(uint32_t reg, Expression* value);
    void markLazyOperandIsAH(uint32_t reg);
    void markWritten(uint32_t reg);
    // A flag or lazy-operand slot that the word now makes unread: its old value is dead from
    // here, for the group's liveness as for the pending definition.
    void markSlotVoid(uint32_t reg);

    // The lazy-flags header of the current word, decoded on first use in a block.
    void decodeFlagHeader();
    void setDecodedHeader(FlagSettingOperationSize header, unsigned kind, unsigned size);
    FlagSettingOperationSize flagHeader = {0};
    uint8_t flagKind = 0;
    uint8_t flagSize = 0;
    bool headerDecoded = false;

    // x87 registers: ST(i) of physical register p is RegisterID 128 + 4p; bit 24 + p of the
    // word says it is valid, bit 8 + p that it was pushed and not yet written. In 80-bit mode a
    // value spans the register and the one two above it; reads and writes move both halves.
    Expression* readFloatRegister(uint32_t reg, bool* underflow);
    void writeFloatRegister(uint32_t reg, Expression* value, bool overflow, bool check);
    // Pushes a value (and its 64-bit integer image, when given); false on stack overflow.
    bool pushFloat(Expression* value, Expression* integerImage);

    void storeExecutionState(const X86Instruction& in);
    void finishBlock(const X86Instruction& in);
    void jump(X86Instruction& in, Expression* target);
    void conditionalJump(X86Instruction& in, Expression* condition, Expression* target,
                         Expression* fallThrough);
    // LOOP (kind 1), LOOPE (2), LOOPNE (3) on the count register.
    void loopJump(X86Instruction& in, uint32_t reg, Expression* target, Expression* fallThrough,
                  unsigned kind, bool decrement);
    void endBlockAtInstruction(Expression* exit);
    // Ends the block after the instruction with a call of a run-time substitute; its operands
    // are in temp1-temp3 and the instruction's restart mark says where a fault it raises lies.
    // With restartWithStartWord a restarting substitute also finds the word of the
    // instruction's start (the x87 rows, whose stack moves before the call).
    void callSubstitute(void (*function)(ThreadContext*, BasicBlock*), X86Instruction& in,
                        bool restartWithStartWord = false);

    unsigned x87StackTop() const { return unsigned(word >> kWordTopShift) & 7; }

    uint64_t fallbackWord = 0; // the word after the last completed instruction
    // The FNSTSW AX whose status word AX holds lazily (word bit 34): its exception flags.
    uint32_t statusWordAddress = 0;
    // With FE_OPT_REGS: bit (r - 8) for each partial register r (8-23) whose own slot holds a
    // newer value than its containing register.
    uint16_t partialMask = 0;
    bool modeChanged = false;
    bool noExtension = false;

private:
    uint32_t floatDestinationType() const;
    // Memory-consistency modes 3 and 4 mark values derived from the stack pointer.
    Expression* markStackDerived(uint32_t reg, Expression* value);
    void noteEbpWrite(uint32_t reg, Expression* value);
    static Expression* extend(Expression* value, unsigned size, unsigned extension);
    bool tracked(uint32_t reg) const { return (partialMask >> (reg - 8)) & 1; }
    void track(uint32_t reg) { partialMask = uint16_t(partialMask | (1u << (reg - 8))); }
    void untrack(uint32_t reg) { partialMask = uint16_t(partialMask & ~(1u << (reg - 8))); }
    // The 32-bit register with its tracked partial registers merged in.
    Expression* mergedRegister(uint32_t reg);
    Expression* mergedWord(uint32_t reg16);
    void storePartial(uint32_t reg, Expression* value);
    void mergePartialRegisters();

    X86IRConstructorContext* context_;
    X86FlagManagement* flags_ = nullptr;
    void (*substitute_)(ThreadContext*, BasicBlock*) = nullptr;
    X86Instruction substituteInstruction_ = {};
    bool substituteRestartsWithStartWord_ = false;
    BasicBlock* block_ = nullptr;
    // Answers the IR's pair queries for the block being built; installed at block start.
    X87RegisterPairs registerPairs_{false};
};

#endif
