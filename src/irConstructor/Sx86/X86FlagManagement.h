// TEMPORARY: the lazy condition-flag manager as the decoder and block driver use it; the
// recording and rectification of flags come with their own owner.
#ifndef HELIART_IRCONSTRUCTOR_SX86_X86FLAGMANAGEMENT_H
#define HELIART_IRCONSTRUCTOR_SX86_X86FLAGMANAGEMENT_H

#include "irConstructor/Sx86/X86Instruction.h"

class Expression;

class X86FlagManagement {
public:
    virtual ~X86FlagManagement() = default;
    virtual void startBlock()
    {
        recordCount = 0;
        committed = false;
    }
    virtual void recordOperation(const X86Instruction&, uint8_t kind, uint8_t size)
    {
        ++recordCount;
        lastKind = kind;
        lastSize = size;
    }
    virtual void recordX87Compare(const X86Instruction& in)
    {
        ++recordCount;
        lastKind = in.flagsKind;
    }
    virtual void rectifyFlags() { committed = true; }
    virtual void rectifyX87Conditions() {}
    // The x87 status word (AX after FNSTSW) and ZF as values; the stand-in reads the slots.
    virtual Expression* buildX87StatusWord();
    virtual Expression* zeroFlag();

    unsigned recordCount = 0;
    bool committed = false;
    uint8_t lastKind = 0;
    uint8_t lastSize = 0;
};

class X86IRConstructor;
class X86LazyState;

class BrenmorFlagManagement : public X86FlagManagement {
public:
    BrenmorFlagManagement(X86IRConstructor* constructor, X86LazyState* state)
        : constructor_(constructor), state_(state)
    {
    }

private:
    X86IRConstructor* constructor_;
    X86LazyState* state_;
};

#endif
