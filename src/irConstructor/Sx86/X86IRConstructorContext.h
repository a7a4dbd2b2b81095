// The block context: the block driver, its decoding marks, and how the block ends.
#ifndef HELIART_IRCONSTRUCTOR_SX86_X86IRCONSTRUCTORCONTEXT_H
#define HELIART_IRCONSTRUCTOR_SX86_X86IRCONSTRUCTORCONTEXT_H

#include "irConstructor/common/BlockExitBuilder.h"

#include <cstdint>

class Expression;
class IRContext;
class ThreadContext;
class X86CodeRecorder;
class X86IRConstructor;
class BasicBlock;

// How a block ends.
enum X86BlockEndKind : uint32_t {
    X86E_FALL_THROUGH = 0,
    X86E_JUMP = 1,
    X86E_COMPUTED = 2,
    X86E_CONDITIONAL = 3,
    X86E_SIDE_EFFECT_FALL_THROUGH = 4,
    X86E_SIDE_EFFECT_COMPUTED = 5,
    X86E_RUN_LOOP = 6,
    // Falls through, or where the exit expression holds enters the interpreter there.
    X86E_FALL_THROUGH_OR_INTERPRETER = 7
};

class BlockContext {
public:
    virtual void startBlock(uint32_t start, BasicBlock* block, ThreadContext* thread) = 0;
    virtual bool wantToExtend() = 0;
    virtual uint64_t* getModeWord() { return &lazyFlagsWord; }
    virtual uint32_t getNextAddress() { return nextAddress; }
    virtual ~BlockContext() = default;

    BasicBlock* block = nullptr;
    uint32_t nextAddress = 0;
    uint64_t lazyFlagsWord = 0;
};

class X86IRConstructorContext : public BlockContext {
public:
    void startBlock(uint32_t start, BasicBlock* block, ThreadContext* thread) override;
    bool wantToExtend() override;
    uint32_t getNextAddress() override { return nextAddress; }

    void buildBlock(ThreadContext* thread, BasicBlock* block, uint32_t start, IRContext* context,
                    X86CodeRecorder* secondRecorder);

    // Block-end setters of the jump operations and operation handlers.
    void setComputedExit(BasicBlock* block, Expression* exit, uint64_t word);
    void setConditionalExit(BasicBlock* block, Expression* condition, uint32_t target,
                            uint32_t fallThrough, uint64_t word);
    void setPreExitFallThrough(Expression* expression);
    bool hasPreExitExpression() const { return preExitExpression != nullptr; }
    // A jump to a known address that ends the block.
    void setDirectJumpExit(uint32_t target);
    // Back to the run loop, which finds the state the block stored.
    void setRunLoopExit();
    // The fall-through exit, which goes to the interpreter instead where `condition` holds.
    void setFallThroughOrInterpreterExit(Expression* condition);

    uint8_t decoding = 0;
    uint8_t extendable = 0;
    uint32_t endKind = X86E_FALL_THROUGH;
    uint32_t addressAtEnd = 0;
    Expression* exitExpression = nullptr;
    uint32_t targetAddress = 0;
    uint32_t fallThroughAddress = 0;
    Expression* preExitExpression = nullptr;
    IRContext* irContext = nullptr;
    ThreadContext* thread = nullptr;
    uint8_t stop = 0;
    X86IRConstructor* constructor = nullptr;
    // The subject range (inclusive) of the code partition being translated in.
    uint32_t partitionLow = 0;
    uint32_t partitionHigh = 0xFFFFFFFFu;

private:
    void takePartitionBounds(ThreadContext* thread);
    void plantExit();
    BlockExitBuilder exits_;
};

#endif
