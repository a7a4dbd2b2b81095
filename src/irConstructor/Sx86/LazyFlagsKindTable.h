// For each lazily recorded flag-setting kind: the rule that builds each of the six flags, which
// flags need their previous value kept, and the operation that recomputes the kind's result.
#ifndef HELIART_IRCONSTRUCTOR_SX86_LAZYFLAGSKINDTABLE_H
#define HELIART_IRCONSTRUCTOR_SX86_LAZYFLAGSKINDTABLE_H

#include "irConstructor/Sx86/LazyFlagsEncodings.h"

#include <cstdint>

enum class FlagRule : uint8_t {
    Keep, Zero, One, S, Z, P,
    AddO, AddA, AddC, SubO, SubA, SubC,
    AdcA, AdcC, SbbO, SbbA, SbbC,
    ShS, ShZ, ShA, ShP, ShlO, ShrO, SarO, ShrdO, RorO, RcrO,
    ShlC, ShrC, SarC, RolC, RorC, RclC, RcrC,
    MulC, ImulC, BtC, BsZ, NegO, NegA, NegC,
    Sahf, Z8, B7, AdjustA, DaaC, DasC, Cmc,
    FcZ, FcP, FcC, ArplZ, Error
};

struct LazyFlagsKindRow {
    FlagRule rules[6];     // OF, SF, ZF, AF, PF, CF
    uint8_t needsPrevious; // bit i: flag i is materialised before this kind is committed
    uint8_t instructionId; // the operation that recomputes the result, with its sub-operation
    uint8_t subOperation;
};

extern const LazyFlagsKindRow lazyFlagsKindTable[LF_KIND_COUNT];
extern const char* const lazyFlagsKindNames[LF_KIND_COUNT];

#endif
