// The condition-flag manager as operation handlers and the block driver reach it: x86 flags and
// x87 condition codes built as IR only where something reads them.
#ifndef HELIART_IRCONSTRUCTOR_SX86_X86FLAGMANAGEMENT_H
#define HELIART_IRCONSTRUCTOR_SX86_X86FLAGMANAGEMENT_H

#include "irConstructor/Sx86/X86Instruction.h"

class Expression;
class X86LazyState;

// Flag indexes: the flag's slot is REG_OF + index.
enum X86FlagIndex : unsigned {
    X86_FLAG_OF = 0,
    X86_FLAG_SF = 1,
    X86_FLAG_ZF = 2,
    X86_FLAG_AF = 3,
    X86_FLAG_PF = 4,
    X86_FLAG_CF = 5
};

class X86FlagManagement {
public:
    virtual ~X86FlagManagement() = default;
    virtual Expression* getFlag(unsigned flag) = 0;
    virtual Expression* getX87ConditionBit(unsigned i) = 0;
    // The 0/1 value of x86 condition code cc (0 O .. 15 G).
    virtual Expression* buildCondition(unsigned cc) = 0;
    virtual void rectifyFlags() = 0;
    virtual Expression* buildFlagsImage(unsigned nBits) = 0;
    virtual void setFlagsFromImage(Expression* image, unsigned nBits) = 0;
    virtual void setX87C1(Expression* value) = 0;
    virtual Expression* buildX87StatusWord() = 0;
    virtual void setX87StatusWord(Expression* value) = 0;
    virtual void rectifyX87Conditions() = 0;
    virtual void materialiseLazyStatusWord() = 0;
    // The status word AX holds lazily, with the exception flags of its FNSTSW.
    virtual Expression* lazyStatusWord() = 0;
    virtual void recordOperation(const X86Instruction& in, unsigned kind, unsigned sizeBits) = 0;
    virtual void recordX87Compare(const X86Instruction& in, unsigned code) = 0;
    // A new block: nothing recorded, nothing committed.
    virtual void startBlock() {}
};

// Used while an operation is rebuilt on the lazy operands to recompute its result: flags
// come from their slots and nothing is recorded.
class NullFlagManagement : public X86FlagManagement {
public:
    explicit NullFlagManagement(X86LazyState* state) : state_(state) {}
    Expression* getFlag(unsigned flag) override;
    Expression* getX87ConditionBit(unsigned) override { return nullptr; }
    Expression* buildCondition(unsigned) override { return nullptr; }
    void rectifyFlags() override {}
    Expression* buildFlagsImage(unsigned) override { return nullptr; }
    void setFlagsFromImage(Expression*, unsigned) override {}
    void setX87C1(Expression*) override {}
    Expression* buildX87StatusWord() override { return nullptr; }
    void setX87StatusWord(Expression*) override {}
    void rectifyX87Conditions() override {}
    void materialiseLazyStatusWord() override {}
    Expression* lazyStatusWord() override { return nullptr; }
    void recordOperation(const X86Instruction&, unsigned, unsigned) override {}
    void recordX87Compare(const X86Instruction&, unsigned) override {}

private:
    X86LazyState* state_;
};

#endif
