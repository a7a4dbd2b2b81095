// The register state at a block boundary: which abstract register each target register holds.
#ifndef HELIART_CODEGENERATOR_COMMON_BLOCKREGISTERMAP_H
#define HELIART_CODEGENERATOR_COMMON_BLOCKREGISTERMAP_H

#include "codeGenerator/common/RegisterIds.h"

#include <stdint.h>

struct BlockRegisterMap {
    static constexpr uint32_t kTargetRegisters = 64;

    ARegID occupant[kTargetRegisters]; // 2046 none, 1983 reserved
    uint32_t dirtyMask[2];             // bit t of word t / 32: newer than the occupant's home

    bool isDirty(TRegID t) const { return (dirtyMask[t >> 5] >> (t & 31)) & 1; }
    void setDirty(TRegID t, bool dirty)
    {
        if (dirty)
            dirtyMask[t >> 5] |= 1u << (t & 31);
        else
            dirtyMask[t >> 5] &= ~(1u << (t & 31));
    }
    // Every register free and clean.
    void clear()
    {
        for (uint32_t t = 0; t < kTargetRegisters; ++t)
            occupant[t] = kNoRegister;
        dirtyMask[0] = dirtyMask[1] = 0;
    }
};

#endif
