// The dispatch tables of one visitor class, built at compile time from the instruction list:
// a primary table of 64 entries and second-level tables for opcodes 19, 31 and 63 (1024 entries),
// 30 (16), 59 (32), 58 and 62 (4).
#ifndef HELIART_TARGETINTERPRETER_PPCDECODETABLES_H
#define HELIART_TARGETINTERPRETER_PPCDECODETABLES_H

#include "targetInterpreter/PPCInstructionSlots.h"
#include "targetInterpreter/PPCTargetInterpreterInstruction.h"

#include <stdint.h>

// Calls the instruction's operation or, when the visitor class has none, decodeUnimplemented.
namespace ppcDecodeDetail {
// The literal 0 in the enter function is an int, so the first overload is the better match
// whenever it exists. If the visitor has no usable decode operation of that name, the decltype
// fails to substitute, the overload drops out and the long one is taken. A misspelled or
// inaccessible operation therefore compiles without complaint and ends in decodeUnimplemented.
// Whatever the operation returns is discarded.
#define PPC_INSN(Name, mnemonic, primary, slot, fill)                                          \
    template <class V>                                                                         \
    auto call##Name(V* v, PPCTargetInterpreterInstruction i, int)->decltype(v->decode##Name(i)) \
    {                                                                                          \
        return v->decode##Name(i);                                                             \
    }                                                                                          \
    template <class V>                                                                         \
    void call##Name(V* v, PPCTargetInterpreterInstruction i, long)                             \
    {                                                                                          \
        v->decodeUnimplemented(i);                                                             \
    }                                                                                          \
    template <class V>                                                                         \
    uint32_t enter##Name(V* v, PPCTargetInterpreterInstruction i)                              \
    {                                                                                          \
        call##Name(v, i, 0);                                                                   \
        return 4;                                                                              \
    }
#include "targetInterpreter/PPCInstructionList.def"
#undef PPC_INSN

// Default for slots that no row claims. It has the same signature as the row entries, so a
// dispatcher can call through a slot without testing for null.
template <class V>
uint32_t enterUnassigned(V* v, PPCTargetInterpreterInstruction i)
{
    v->decodeUnimplemented(i);
    return 4;
}
} // namespace ppcDecodeDetail

template <class V>
using PPCDecodeEntry = uint32_t (*)(V*, PPCTargetInterpreterInstruction);

// Each size equals the range of the index that selects the entry: a mask of 0x3ff needs 1024
// entries, 0xf needs 16. Changing a size means changing the mask in its dispatcher too, as lookups
// have no bounds check.
template <class V>
struct PPCDecodeTables {
    PPCDecodeEntry<V> primary[64];
    PPCDecodeEntry<V> extended19[1024];
    PPCDecodeEntry<V> extended31[1024];
    PPCDecodeEntry<V> extended63[1024];
    PPCDecodeEntry<V> extended30[16];
    PPCDecodeEntry<V> extended59[32];
    PPCDecodeEntry<V> extended58[4];
    PPCDecodeEntry<V> extended62[4];
};

namespace ppcDecodeDetail {
// Declared ahead because of a cycle: buildTables stores the addresses of these dispatchers, while
// their bodies read kTables, which buildTables produces.
template <class V>
uint32_t dispatch19(V* v, PPCTargetInterpreterInstruction i);
template <class V>
uint32_t dispatch31(V* v, PPCTargetInterpreterInstruction i);
template <class V>
uint32_t dispatch63(V* v, PPCTargetInterpreterInstruction i);
template <class V>
uint32_t dispatch30(V* v, PPCTargetInterpreterInstruction i);
template <class V>
uint32_t dispatch59(V* v, PPCTargetInterpreterInstruction i);
template <class V>
uint32_t dispatch58(V* v, PPCTargetInterpreterInstruction i);
template <class V>
uint32_t dispatch62(V* v, PPCTargetInterpreterInstruction i);

// The entry of every row, in list order (the same order as kPPCInstructionSlots).
template <class V>
constexpr PPCDecodeEntry<V> kRowEntries[] = {
#define PPC_INSN(Name, mnemonic, primary, slot, fill) &enter##Name<V>,
#include "targetInterpreter/PPCInstructionList.def"
#undef PPC_INSN
};

template <class V, unsigned N>
constexpr void fillAll(PPCDecodeEntry<V> (&table)[N], PPCDecodeEntry<V> entry)
{
    for (unsigned k = 0; k < N; ++k)
        table[k] = entry;
}

// Null means the primary opcode has no second-level table. The caller does not test for it, but a
// write through null is not a constant expression, so a list row that needs such a table stops the
// build.
template <class V>
constexpr PPCDecodeEntry<V>* secondLevel(PPCDecodeTables<V>& t, uint32_t primary)
{
    switch (primary) {
    case 19: return t.extended19;
    case 31: return t.extended31;
    case 63: return t.extended63;
    case 30: return t.extended30;
    case 59: return t.extended59;
    case 58: return t.extended58;
    case 62: return t.extended62;
    default: return nullptr;
    }
}

// The order matters: defaults first, then the dispatchers, then the rows, each step overwriting
// slots of the one before. If two rows claim the same slot, the later one wins.
template <class V>
constexpr PPCDecodeTables<V> buildTables()
{
    PPCDecodeTables<V> t{};
    fillAll<V>(t.primary, &enterUnassigned<V>);
    fillAll<V>(t.extended19, &enterUnassigned<V>);
    fillAll<V>(t.extended31, &enterUnassigned<V>);
    fillAll<V>(t.extended63, &enterUnassigned<V>);
    fillAll<V>(t.extended30, &enterUnassigned<V>);
    fillAll<V>(t.extended59, &enterUnassigned<V>);
    fillAll<V>(t.extended58, &enterUnassigned<V>);
    fillAll<V>(t.extended62, &enterUnassigned<V>);
    t.primary[19] = &dispatch19<V>;
    t.primary[31] = &dispatch31<V>;
    t.primary[63] = &dispatch63<V>;
    t.primary[30] = &dispatch30<V>;
    t.primary[59] = &dispatch59<V>;
    t.primary[58] = &dispatch58<V>;
    t.primary[62] = &dispatch62<V>;
    // The row number pairs a slot description with its entry function, so both arrays must come
    // from the list in the same order.
    for (unsigned row = 0; row < kPPCInstructionCount; ++row) {
        const PPCInstructionSlot& s = kPPCInstructionSlots[row];
        PPCDecodeEntry<V> entry = kRowEntries<V>[row];
        if (s.fill == PPC_FILL_PRIMARY) {
            t.primary[s.primary] = entry;
            continue;
        }
        PPCDecodeEntry<V>* table = secondLevel(t, s.primary);
        // One row may own several slots, because index bits can also carry operands. Under opcode
        // 63, for instance, the multiply forms keep a register number in the upper five index
        // bits, so all 32 values must lead to the same entry.
        for (unsigned k = 0; k < ppcFilledSlotCount(s.fill); ++k)
            table[ppcFilledSlot(s, k)] = entry;
    }
    return t;
}

// Being constexpr, the tables exist before any code runs and need no guard on first use.
template <class V>
constexpr PPCDecodeTables<V> kTables = buildTables<V>();

// Second-level indices: bits 21-30, 27-30, 26-30 and 30-31 of the word.
template <class V>
uint32_t dispatch19(V* v, PPCTargetInterpreterInstruction i)
{
    // The shift drops the lowest bit, so both link variants share an entry and the operation must
    // test that bit itself. For example, 0x4E800020 and 0x4E800021 both give index 16.
    return kTables<V>.extended19[(i.word >> 1) & 0x3ff](v, i);
}
template <class V>
uint32_t dispatch31(V* v, PPCTargetInterpreterInstruction i)
{
    return kTables<V>.extended31[(i.word >> 1) & 0x3ff](v, i);
}
template <class V>
uint32_t dispatch63(V* v, PPCTargetInterpreterInstruction i)
{
    return kTables<V>.extended63[(i.word >> 1) & 0x3ff](v, i);
}
template <class V>
uint32_t dispatch30(V* v, PPCTargetInterpreterInstruction i)
{
    // In the immediate rotates the lowest index bit is the top bit of the shift amount, so such an
    // instruction needs two neighbouring slots.
    return kTables<V>.extended30[(i.word >> 1) & 0xf](v, i);
}
template <class V>
uint32_t dispatch59(V* v, PPCTargetInterpreterInstruction i)
{
    return kTables<V>.extended59[(i.word >> 1) & 0x1f](v, i);
}
template <class V>
uint32_t dispatch58(V* v, PPCTargetInterpreterInstruction i)
{
    // No shift here: the low two bits are the opcode extension, not part of the displacement.
    // 0xE8640008 selects entry 0 and 0xE8640009 entry 1.
    return kTables<V>.extended58[i.word & 3](v, i);
}
template <class V>
uint32_t dispatch62(V* v, PPCTargetInterpreterInstruction i)
{
    return kTables<V>.extended62[i.word & 3](v, i);
}
} // namespace ppcDecodeDetail

#endif
