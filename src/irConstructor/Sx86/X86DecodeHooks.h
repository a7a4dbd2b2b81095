// What the decoder asks of the translation under way while it decodes.
#ifndef HELIART_IRCONSTRUCTOR_SX86_X86DECODEHOOKS_H
#define HELIART_IRCONSTRUCTOR_SX86_X86DECODEHOOKS_H

#include "irConstructor/Sx86/X86Instruction.h"

class X86DecodeHooks {
public:
    virtual ~X86DecodeHooks() = default;
    // x87 TOP, to turn ST(i) into a physical register.
    virtual unsigned x87StackTop() { return 0; }
    // A segment-override prefix was met (its segment is in the record). False stops decoding
    // at the prefix, leaving the prefix instruction.
    virtual bool acceptSegmentOverride(X86Instruction&) { return true; }
};

#endif
