// The per-translation companions of the block driver: lazy state, operand values, flag
// manager and the instruction being decoded; runs each instruction's operation.
#ifndef HELIART_IRCONSTRUCTOR_SX86_X86IRCONSTRUCTOR_H
#define HELIART_IRCONSTRUCTOR_SX86_X86IRCONSTRUCTOR_H

#include "irConstructor/Sx86/X86DecodeHooks.h"
#include "irConstructor/Sx86/X86Decoder.h"
#include "irConstructor/Sx86/X86FlagManagement.h"
#include "irConstructor/Sx86/X86Instruction.h"
#include "irConstructor/Sx86/X86LazyState.h"
#include "irConstructor/Sx86/X86OperandValues.h"

class IRContext;
class X86IRConstructor;
class X86IRConstructorContext;
class X86TranslationServices;
class BasicBlock;

// An operation routine: builds the IR of one decoded instruction.
using X86Operation = void (*)(X86IRConstructor& constructor, X86Instruction& in,
                              X86FlagManagement* flags);

// The instruction-id table: 256 slots, indexed by the record's instruction id.
struct X86OperationTable {
    X86OperationTable();
    X86Operation slots[256];
};

// Faults an instruction raises where x86 would.
enum X86RunTimeFault : uint8_t {
    X86R_NONE = 0,
    X86R_ILLEGAL_INSTRUCTION = 1, // SIGILL
    X86R_GENERAL_PROTECTION = 2,  // SIGSEGV, no address
    X86R_PAGE_FAULT = 3           // SIGSEGV at the unreadable code address
};

class X86IRConstructor : public X86DecodeHooks {
public:
    X86IRConstructor(X86IRConstructorContext* context, X86OperationTable* host,
                     X86TranslationServices* services, SubjectCodeReader* reader);
    ~X86IRConstructor() override;
    X86IRConstructor(const X86IRConstructor&) = delete;
    X86IRConstructor& operator=(const X86IRConstructor&) = delete;

    void startBlock(BasicBlock* block);
    // Starts the record at address and decodes it; raw bytes are kept.
    void decodeInstruction(uint32_t address);
    // Runs the operation of the decoded instruction (or the fault it raises).
    void runOperation();
    void finishInstruction(uint32_t address);
    void justConstructed();

    // Plants a run-time fault for the current instruction and ends the block there.
    void plantFault(X86RunTimeFault fault, uint32_t faultAddress);
    // Ends the block before the current instruction, which begins the next block (nothing of
    // it is built); only when the block already holds instructions.
    void endBeforeInstruction();
    // Reports the current instruction's opcode bytes and ends the process.
    void reportUnimplementedOpcode();

    // Expression builders of the shift, rotate and bit-scan operations. Values narrower than
    // 32 bits are zero-extended by the caller; results may carry bits above the size.
    Expression* buildShiftLeftDouble(Expression* destination, Expression* source, Expression* count,
                                     unsigned size);
    Expression* buildShiftRightDouble(Expression* destination, Expression* source, Expression* count,
                                      unsigned size);
    Expression* buildRotateLeft(Expression* value, Expression* count, unsigned size);
    Expression* buildRotateRight(Expression* value, Expression* count, unsigned size);
    Expression* buildRotateCarryLeft(Expression* value, Expression* count, Expression* carry, unsigned size);
    Expression* buildRotateCarryRight(Expression* value, Expression* count, Expression* carry, unsigned size);
    Expression* buildBitScanReverse(Expression* value, Expression* whenZero);
    Expression* buildBitScanForward(Expression* value, Expression* whenZero);

    // Decode hooks.
    unsigned x87StackTop() override { return lazyState.x87StackTop(); }
    bool acceptSegmentOverride(X86Instruction& in) override;

    X86LazyState lazyState;
    X86OperandValues operandValues;
    X86FlagManagement* flagManager;
    X86IRConstructorContext* context;
    X86OperationTable* host;
    X86TranslationServices* services;
    uint32_t instructionCount = 0;
    uint8_t lookAhead = 0;
    // A status word read inline in this block, its host flags read where the block ends: the
    // next x87 instruction starts a new block.
    uint8_t statusWordRead = 0;
    uint8_t hybridPrecision = 0;
    IRContext* irContext = nullptr;
    X86Instruction instruction;
    uint32_t instructionLimit;

    // The last fault planted (for the run loop's owner to raise).
    X86RunTimeFault plantedFault = X86R_NONE;
    uint32_t plantedFaultAddress = 0;

private:
    SubjectCodeReader* reader_;
    X86Decoder decoder_;
};

#endif
