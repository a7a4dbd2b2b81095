// Compile-time builder of the decode table: rows are placed once each, and a second row for
// one slot is caught by a static_assert where the table is built.
#ifndef HELIART_IRCONSTRUCTOR_SX86_X86DECODETABLEBUILDER_H
#define HELIART_IRCONSTRUCTOR_SX86_X86DECODETABLEBUILDER_H

#include "irConstructor/Sx86/X86DecodeIds.h"
#include "irConstructor/Sx86/X86DecodeRecord.h"

#include <array>

constexpr X86DecodeRecord x86Row(uint8_t action, uint8_t id, uint8_t code = 0, uint8_t sub = 0,
                                 uint8_t flags = kX86NoFlags)
{
    return {action, id, code, sub, flags};
}

// An x87 register-form row, stored in its own byte order.
constexpr X86DecodeRecord x87Row(uint8_t key, uint8_t id, uint8_t sub = 0,
                                 uint8_t flags = kX86NoFlags, uint8_t action = X86A_NONE)
{
    return {key, action, id, sub, flags};
}

constexpr X86DecodeRecord kX86IllegalRow = {X86A_INVALID, X86I_ILLEGAL, 0, 0, kX86NoFlags};

struct X86DecodeTableBuilder {
    std::array<X86DecodeRecord, kX86DecodeRecordCount> records{};
    std::array<bool, kX86DecodeRecordCount> placed{};
    bool duplicate = false;

    constexpr void put(int index, X86DecodeRecord row)
    {
        if (placed[index])
            duplicate = true;
        placed[index] = true;
        records[index] = row;
    }
    // Rows of a run that differ only in operand code or sub-operation (register or condition).
    constexpr void putRun(int first, int count, X86DecodeRecord row, bool codeSteps, bool subSteps)
    {
        for (int i = 0; i < count; ++i) {
            X86DecodeRecord r = row;
            if (codeSteps)
                r.operandCode = uint8_t(row.operandCode + i);
            if (subSteps)
                r.subOperation = uint8_t(row.subOperation + i);
            put(first + i, r);
        }
    }
    // Fills every slot of [first, first + count) that has no row yet.
    constexpr void fillUnplaced(int first, int count, X86DecodeRecord row)
    {
        for (int i = first; i < first + count; ++i)
            if (!placed[i])
                put(i, row);
    }
    constexpr bool complete() const
    {
        for (bool p : placed)
            if (!p)
                return false;
        return true;
    }
};

#endif
