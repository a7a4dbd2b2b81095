// The lazy condition-flag manager: records the last flag-setting operations of a block and
// builds a flag only where something reads it; keeps x87 condition codes lazily too.
#ifndef HELIART_IRCONSTRUCTOR_SX86_BRENMORFLAGMANAGEMENT_H
#define HELIART_IRCONSTRUCTOR_SX86_BRENMORFLAGMANAGEMENT_H

#include "irConstructor/Sx86/X86FlagManagement.h"

#include <cstdint>

class X86IRConstructor;
struct X86OperationTable;

class BrenmorFlagManagement : public X86FlagManagement {
public:
    static constexpr unsigned kRecordCapacity = 16;

    BrenmorFlagManagement(X86IRConstructor* constructor, X86LazyState* state,
                          X86OperationTable* host);

    Expression* getFlag(unsigned flag) override;
    Expression* getX87ConditionBit(unsigned i) override;
    Expression* buildCondition(unsigned cc) override;
    void rectifyFlags() override;
    Expression* buildFlagsImage(unsigned nBits) override;
    void setFlagsFromImage(Expression* image, unsigned nBits) override;
    void setX87C1(Expression* value) override;
    Expression* buildX87StatusWord() override;
    void setX87StatusWord(Expression* value) override;
    void rectifyX87Conditions() override;
    void materialiseLazyStatusWord() override;
    Expression* lazyStatusWord() override;
    void recordOperation(const X86Instruction& in, unsigned kind, unsigned sizeBits) override;
    void recordX87Compare(const X86Instruction& in, unsigned code) override;
    void startBlock() override;

    Expression* evaluateFlag(unsigned flag);
    void commitRecords();

    struct Record {
        uint32_t states[3];       // 1: the operand is AH standing for the lazy x87 status word
        Expression* operands[3];
        uint8_t size;
        uint8_t kind;
    };

    uint8_t committed = 0;
    Record records[kRecordCapacity];
    uint32_t count = 0;
    uint8_t alwaysRectify = 0;

private:
    void commitRecord(const Record& record);
    void storeLazyOperands(const Record& record);
    void setHeader(unsigned kind, unsigned size);
    // The kind and size the flags come from, a pending 32-bit INC or DEC included.
    void currentKind(unsigned* kind, unsigned* size, bool* pendingIncDec);
    // The operation's result rebuilt on the lazy operands.
    Expression* recomputeResult(unsigned kind, unsigned size);
    Expression* fastCondition(unsigned cc, unsigned kind, unsigned size, bool pending);
    Expression* genericCondition(unsigned cc);
    Expression* x87CompareCode();

    X86IRConstructor* constructor_;
    X86LazyState* state_;
    X86OperationTable* host_;
};

#endif
