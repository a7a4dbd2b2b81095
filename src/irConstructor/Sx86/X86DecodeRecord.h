// The 5-byte x86 decode record and the layout of the one table that holds all of them.
#ifndef HELIART_IRCONSTRUCTOR_SX86_X86DECODERECORD_H
#define HELIART_IRCONSTRUCTOR_SX86_X86DECODERECORD_H

#include <cstdint>

// One decoding step: which action fetches the operands, which operation runs, with which
// variant, and which condition flags it leaves.
struct X86DecodeRecord {
    uint8_t action;        // X86DecodeAction, 0-90
    uint8_t instructionId; // X86InstructionId
    uint8_t operandCode;   // implicit register, group number, x87 size type, ...
    uint8_t subOperation;
    uint8_t flagsKind;     // LazyFlagsOperation; kX86NoFlags when no flags are set
};
static_assert(sizeof(X86DecodeRecord) == 5, "decode records are five bytes");

// x87 register-form records share the table but order their bytes differently.
struct X87RegisterFormRecord {
    uint8_t key; // bits 7-2: ModRM & 0x3F; bit 1: matches all ST(i); bit 0: ST(i) first
    uint8_t action;
    uint8_t instructionId;
    uint8_t subOperation;
    uint8_t flagsKind;

    constexpr bool coversRange() const { return (key & 2) != 0; }
    constexpr bool reversed() const { return (key & 1) != 0; }
    constexpr bool matches(uint8_t modrm) const
    {
        unsigned k = modrm & 0x3F;
        if (coversRange())
            k &= ~7u;
        return k == unsigned(key >> 2);
    }
};

constexpr X87RegisterFormRecord asX87RegisterForm(const X86DecodeRecord& r)
{
    return {r.action, r.instructionId, r.operandCode, r.subOperation, r.flagsKind};
}

constexpr uint8_t kX86NoFlags = 0x7F;
constexpr uint8_t kX86FlagsX87Bit = 0x80; // the instruction reads or writes C0-C3

// Where each part of the table starts.
constexpr int kX86TwoByteBase = 256;
constexpr int kX86GroupBase = 512;
constexpr int kX86GroupCount = 18;
constexpr int kX87MemoryBase = 656;
constexpr int kX87RegisterBase = 720;
constexpr int kX86DecodeRecordCount = 793;

// Groups are stored 1, 2, 18, 3, 4, ... 17: the shift-by-one group 18 follows group 2.
constexpr int x86GroupBlock(int group)
{
    return group == 1 ? 0 : group == 2 ? 1 : group == 18 ? 2 : group;
}
constexpr int x86GroupFirstRecord(int group) { return kX86GroupBase + 8 * x86GroupBlock(group); }

// Register-form list lengths per escape byte D8..DF, and where each list starts.
constexpr uint8_t kX87RegisterFormCounts[8] = {8, 30, 5, 8, 6, 5, 7, 4};
constexpr int x87RegisterListStart(int escapeIndex)
{
    int start = kX87RegisterBase;
    for (int i = 0; i < escapeIndex; ++i)
        start += kX87RegisterFormCounts[i];
    return start;
}
static_assert(x87RegisterListStart(8) == kX86DecodeRecordCount, "x87 lists fill the table");

#endif
