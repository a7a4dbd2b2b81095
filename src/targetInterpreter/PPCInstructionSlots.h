// Where each instruction of the list sits in the dispatch tables, independent of any visitor.
#ifndef HELIART_TARGETINTERPRETER_PPCINSTRUCTIONSLOTS_H
#define HELIART_TARGETINTERPRETER_PPCINSTRUCTIONSLOTS_H

#include <stdint.h>

enum PPCSlotFill : uint8_t {
    PPC_FILL_PRIMARY,    // the primary table entry itself
    PPC_FILL_SINGLE,     // one second-level slot
    PPC_FILL_OE_PAIR,    // slot and slot + 512: the OE bit (bit 21) lies inside the index
    PPC_FILL_SH_PAIR,    // slot and slot + 1: the sh5 bit (bit 30) lies inside the index
    PPC_FILL_FRC_SPREAD, // slot + 32k: the FRC field (bits 21-25) lies inside the index
};

struct PPCInstructionSlot {
    const char* mnemonic;
    uint32_t primary;
    uint32_t slot;
    PPCSlotFill fill;
};

constexpr PPCInstructionSlot kPPCInstructionSlots[] = {
#define PPC_INSN(Name, mnemonic, primary, slot, fill) {mnemonic, primary, slot, fill},
#include "targetInterpreter/PPCInstructionList.def"
#undef PPC_INSN
};

constexpr unsigned kPPCInstructionCount =
    sizeof kPPCInstructionSlots / sizeof kPPCInstructionSlots[0];

constexpr unsigned ppcFilledSlotCount(PPCSlotFill fill)
{
    return fill == PPC_FILL_FRC_SPREAD                            ? 32
           : fill == PPC_FILL_OE_PAIR || fill == PPC_FILL_SH_PAIR ? 2
                                                                  : 1;
}

constexpr uint32_t ppcFilledSlot(const PPCInstructionSlot& s, unsigned k)
{
    return s.fill == PPC_FILL_FRC_SPREAD ? s.slot + 32 * k
           : s.fill == PPC_FILL_OE_PAIR  ? s.slot + 512 * k
                                         : s.slot + k;
}

// The number of entries of the second-level table of a primary opcode (0: none).
constexpr uint32_t ppcSecondLevelSize(uint32_t primary)
{
    return primary == 19 || primary == 31 || primary == 63 ? 1024
           : primary == 30                                 ? 16
           : primary == 59                                 ? 32
           : primary == 58 || primary == 62                ? 4
                                                           : 0;
}

// Every row lands inside its table, and no two rows claim one entry.
constexpr bool ppcInstructionListIsConsistent()
{
    bool primaryTaken[64] = {};
    bool secondTaken[64][1024] = {};
    for (const PPCInstructionSlot& s : kPPCInstructionSlots) {
        if (s.primary >= 64)
            return false;
        uint32_t size = ppcSecondLevelSize(s.primary);
        if (s.fill == PPC_FILL_PRIMARY) {
            if (size != 0 || primaryTaken[s.primary])
                return false;
            primaryTaken[s.primary] = true;
            continue;
        }
        for (unsigned k = 0; k < ppcFilledSlotCount(s.fill); ++k) {
            uint32_t slot = ppcFilledSlot(s, k);
            if (slot >= size || secondTaken[s.primary][slot])
                return false;
            secondTaken[s.primary][slot] = true;
        }
    }
    return true;
}

static_assert(kPPCInstructionCount == 233, "the decoder recognises 233 instructions");
static_assert(ppcInstructionListIsConsistent(), "an instruction row overlaps or leaves its table");

#endif
