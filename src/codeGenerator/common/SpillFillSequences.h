// The fixed sequences that move values between target registers and the subject register block.
#ifndef HELIART_CODEGENERATOR_COMMON_SPILLFILLSEQUENCES_H
#define HELIART_CODEGENERATOR_COMMON_SPILLFILLSEQUENCES_H

#include "codeGenerator/common/RegisterIds.h"

#include <stdint.h>

class BackEnd;

// Every home is 4 x ARegID bytes from r12; widths are in bits.
class SpillFillSequences {
public:
    static void K_spillGeneric(BackEnd& backEnd, TRegID t, ARegID a, uint16_t width);
    static void K_spillConstant(BackEnd& backEnd, uint32_t value, ARegID a, uint16_t width);
    static void K_fillGeneric(BackEnd& backEnd, TRegID t, ARegID a, uint16_t width);
    // mr (or fmr) of source into destination; nothing when they are the same register.
    static void plantMove(BackEnd& backEnd, TRegID destination, TRegID source);
};

#endif
