// Shape and contents of the decode tables against the records the decoder relies on.
#include "irConstructor/Sx86/X86DecodeIds.h"
#include "irConstructor/Sx86/X86DecodeTables.h"

#include <gtest/gtest.h>

#include <set>

namespace {

// Checks the decode tables as plain data, without running the decoder. One array holds every
// record: 0 to 255 for one-byte opcodes, 256 to 511 for opcodes after 0F, 512 to 655 for the
// groups, 656 to 719 for x87 memory forms and 720 to 792 for x87 register forms. The group and x87
// tables are pointers into that array, and indexOf turns such a pointer into its record number by
// subtraction, so it must be given a pointer into the same array. The tests pin the layout first,
// then sample records, then rules that hold over whole ranges.
int indexOf(const X86DecodeRecord* r) { return int(r - &oneByteOpcodeTable[0]); }

TEST(X86DecodeTables, GroupsAreStoredOneTwoEighteenThenThreeToSeventeen)
{
    // Indexed by group number less one, so the last entry, 528, is group 18. Each group takes
    // eight records, one for each value of the ModRM reg field: group 3 starts at 536 and group 17
    // at 536 + 14 * 8 = 648, which ends at 656 where the x87 memory forms begin.
    const int expected[18] = {512, 520, 536, 544, 552, 560, 568, 576, 584,
                              592, 600, 608, 616, 624, 632, 640, 648, 528};
    for (int g = 1; g <= 18; ++g)
        EXPECT_EQ(indexOf(x86GroupTable[g - 1]), expected[g - 1]) << "group " << g;
}

TEST(X86DecodeTables, X87ListsHaveTheirCountsAndFillTheTable)
{
    // Indexed by escape byte less D8. Unlike the groups, these lists have uneven lengths, so each
    // start is the one before plus its count: 720 + 8 = 728, then 728 + 30 = 758.
    const uint8_t counts[8] = {8, 30, 5, 8, 6, 5, 7, 4};
    const int starts[8] = {720, 728, 758, 763, 771, 777, 782, 789};
    for (int e = 0; e < 8; ++e) {
        EXPECT_EQ(x87RegisterCountTable[e], counts[e]);
        EXPECT_EQ(indexOf(x87RegisterTable[e]), starts[e]);
        // Memory forms need no count, as the reg field always picks one of eight records: DF
        // starts at 656 + 56 = 712 and ends at 720.
        EXPECT_EQ(indexOf(x87MemoryTable[e]), 656 + 8 * e);
    }
    EXPECT_EQ(starts[7] + counts[7], 793);
}

struct RecordCase {
    int index;
    X86DecodeRecord expected;
};

TEST(X86DecodeTables, SampleRecordsHoldTheirDecodeFields)
{
    // An index is written as table start plus position: 256 + 0xAF is opcode 0F AF, 528 + 4 is
    // group 18 /4, and 656 + 8 + 6 is D9 /6 with a memory operand.
    const RecordCase cases[] = {
        {0x00, {24, 3, 0, 0, 1}},           {0x04, {32, 3, 8, 0, 1}},
        {0x3D, {34, 1, 0, 2, 0}},           {0x0F, {20, 1, 0, 0, 0x7F}},
        {0x65, {5, 97, 38, 0, 0x7F}},       {0x4F, {80, 3, 7, 6, 8}},
        {0x69, {28, 47, 2, 0, 19}},         {0x6B, {28, 47, 1, 1, 19}},
        {0x6D, {0, 44, 18, 0, 0x7F}},       {0x7F, {56, 13, 0, 15, 0x7F}},
        {0x97, {71, 31, 7, 0, 0x7F}},       {0x9E, {30, 1, 12, 4, 35}},
        {0xA3, {55, 40, 0, 0, 0x7F}},       {0xA6, {64, 69, 0, 0x6C, 0}},
        {0xAF, {73, 69, 0, 0x6F, 0}},       {0xBF, {34, 40, 7, 0, 0x7F}},
        {0xC5, {86, 102, 0, 36, 0x7F}},     {0xCA, {41, 101, 0, 1, 0x7F}},
        {0xD0, {17, 0, 18, 0, 0x7F}},       {0xD5, {54, 80, 0, 0, 38}},
        {0xE0, {56, 15, 0, 3, 0x7F}},       {0xE7, {50, 44, 0, 9, 0x7F}},
        {0xF3, {4, 1, 1, 0, 0x7F}},         {0xFD, {0, 74, 0, 1, 0x7F}},
        {256 + 0x02, {63, 163, 0, 0, 32}},  {256 + 0x19, {8, 1, 17, 0, 0x7F}},
        {256 + 0x4E, {27, 28, 0, 14, 0x7F}}, {256 + 0x6B, {88, 115, 0, 0, 0x7F}},
        {256 + 0x7E, {87, 113, 1, 1, 0x7F}}, {256 + 0x7F, {88, 114, 1, 1, 0x7F}},
        {256 + 0x9F, {21, 29, 0, 15, 0x7F}}, {256 + 0xA9, {29, 103, 38, 0, 0x7F}},
        {256 + 0xAF, {27, 46, 0, 1, 19}},   {256 + 0xB1, {82, 6, 0, 0, 0}},
        {256 + 0xBA, {14, 1, 8, 0, 0x7F}},  {256 + 0xBB, {77, 10, 0, 1, 20}},
        {256 + 0xCB, {29, 8, 3, 0, 0x7F}},  {256 + 0xFE, {88, 119, 0, 0, 0x7F}},
        {512 + 2, {0, 4, 0, 0, 5}},         {528 + 4, {0, 18, 0, 0, 21}},
        {520 + 4, {0, 18, 0, 0, 9}},        {528 + 6, {1, 161, 0, 0, 0x7F}},
        {536 + 0, {9, 1, 0, 1, 2}},         {536 + 1, {1, 161, 0, 0, 0x7F}},
        {536 + 5, {72, 45, 0, 0, 19}},      {552 + 3, {46, 100, 0, 0, 0x7F}},
        {568 + 0, {23, 178, 0, 0, 0x7F}},      {568 + 7, {22, 44, 0, 0, 0x7F}},
        {584 + 1, {23, 7, 0, 0, 32}},       {624 + 6, {0, 138, 0, 1, 0x7F}},
        {648 + 7, {46, 1, 0, 3, 0x7F}},
        {656 + 3, {59, 85, 23, 0x80, 0x81}}, {656 + 8 + 6, {59, 59, 16, 0x1E, 0x80}},
        {656 + 16 + 7, {60, 72, 32, 0x43, 0x7F}}, {656 + 24 + 7, {59, 58, 63, 0x92, 0x7F}},
        {656 + 40 + 7, {59, 86, 16, 0x1F, 0x7F}}, {656 + 56 + 3, {60, 58, 16, 0xB0, 0x7F}},
        {656 + 56 + 7, {60, 94, 64, 0, 0x7F}},
        // x87 register forms: key, action, id, sub, flags.
        {720, {0x02, 0, 72, 0, 0x7F}},      {728, {0x02, 0, 50, 0, 0x7F}},
        {728 + 2, {0x40, 0, 1, 0, 0x7F}},   {728 + 5, {0x90, 85, 85, 0x45, 0x81}},
        {758 + 4, {0xA4, 83, 85, 0xC8, 0x81}}, {771 + 5, {0xE3, 0, 72, 3, 0x7F}},
        {782 + 2, {0x64, 83, 85, 0xC0, 0x81}}, {792, {0xC2, 0, 85, 0x97, 45}},
    };
    for (const RecordCase& c : cases) {
        const X86DecodeRecord& r = oneByteOpcodeTable[c.index];
        // The x87 register forms are compared through these ordinary field names too, so a
        // mismatch there is reported under a name of the ordinary layout, not as key, action or
        // id.
        EXPECT_EQ(r.action, c.expected.action) << "record " << c.index;
        EXPECT_EQ(r.instructionId, c.expected.instructionId) << "record " << c.index;
        EXPECT_EQ(r.operandCode, c.expected.operandCode) << "record " << c.index;
        EXPECT_EQ(r.subOperation, c.expected.subOperation) << "record " << c.index;
        EXPECT_EQ(r.flagsKind, c.expected.flagsKind) << "record " << c.index;
    }
}

TEST(X86DecodeTables, InvalidTwoByteOpcodesAreExactlyThoseWithoutAnInstruction)
{
    std::set<int> invalid = {0x04, 0x05, 0x07, 0x24, 0x25, 0x26, 0x6C, 0x6D, 0x70, 0xA6, 0xA7, 0xAA, 0xB8,
                             0xD0, 0xD4, 0xD6, 0xD7, 0xDA, 0xDE, 0xE0, 0xE3, 0xE4, 0xE6, 0xE7,
                             0xEA, 0xEE, 0xF0, 0xF4, 0xF6, 0xF7, 0xFB, 0xFF};
    // Both ends of a range belong to it.
    auto addRange = [&](int lo, int hi) {
        for (int b = lo; b <= hi; ++b)
            invalid.insert(b);
    };
    addRange(0x0A, 0x0F);
    addRange(0x10, 0x17);
    addRange(0x27, 0x2F);
    addRange(0x36, 0x3F);
    addRange(0x50, 0x5F);
    addRange(0x78, 0x7D);
    addRange(0xC2, 0xC6);
    for (int b = 0; b < 256; ++b) {
        const X86DecodeRecord& r = oneByteOpcodeTable[256 + b];
        bool isInvalid = r.action == X86A_INVALID;
        // Checked in both directions, so an opcode that gains or loses a record fails here. 0F AE
        // is not in the set although the decoder rejects 0F AE F0: that happens only after its
        // ModRM byte is read.
        EXPECT_EQ(isInvalid, invalid.count(b) == 1) << "0F " << std::hex << b;
        if (isInvalid) {
            EXPECT_EQ(r.instructionId, X86I_ILLEGAL);
        }
    }
}

TEST(X86DecodeTables, EveryRecordIndexesTheActionAndIdTablesInRange)
{
    // The loops split at 720 because the records from there on have another field layout and must
    // go through asX87RegisterForm before their action and id can be read.
    for (int i = 0; i < 720; ++i) {
        EXPECT_LT(oneByteOpcodeTable[i].action, X86A_COUNT) << i;
        EXPECT_LE(oneByteOpcodeTable[i].instructionId, X86I_LAST_USED) << i;
        EXPECT_NE(oneByteOpcodeTable[i].action, X86A_UNUSED) << i;
    }
    for (int i = 720; i < 793; ++i) {
        X87RegisterFormRecord r = asX87RegisterForm(oneByteOpcodeTable[i]);
        EXPECT_LT(r.action, X86A_COUNT) << i;
        EXPECT_LE(r.instructionId, X86I_LAST_USED) << i;
    }
}

TEST(X86DecodeTables, OnlySevenX87MemoryFormsAreWithoutMeaning)
{
    std::set<int> invalid;
    for (int i = 656; i < 720; ++i)
        if (oneByteOpcodeTable[i].action == X86A_INVALID) {
            // These records carry X86I_FLAG_ONLY, not X86I_ILLEGAL as the two-byte opcodes do, so
            // the action is what marks them.
            EXPECT_EQ(oneByteOpcodeTable[i].instructionId, X86I_FLAG_ONLY);
            invalid.insert(i - 656);
        }
    // D9 /1, DB /1 /4 /6, DD /1 /5, DF /1.
    EXPECT_EQ(invalid, (std::set<int>{8 + 1, 24 + 1, 24 + 4, 24 + 6, 40 + 1, 40 + 5, 56 + 1}));
}

TEST(X86DecodeTables, RegisterFormListsCoverTheExpectedModRMBytes)
{
    // How many of the 64 register-form ModRM bytes, C0 to FF, have a record. The D9 list covers 44
    // bytes with 30 records, so a record may match more than one byte; the other 20, such as D1,
    // have none.
    const int covered[8] = {64, 44, 33, 50, 48, 40, 49, 25};
    for (int e = 0; e < 8; ++e) {
        int matched = 0;
        for (int m = 0xC0; m <= 0xFF; ++m) {
            int matches = 0;
            for (int k = 0; k < x87RegisterCountTable[e]; ++k)
                matches += asX87RegisterForm(x87RegisterTable[e][k]).matches(uint8_t(m)) ? 1 : 0;
            // No byte may match two records, so the order of records within a list cannot change
            // what a search finds.
            EXPECT_LE(matches, 1) << "escape " << e << " modrm " << m;
            matched += matches;
        }
        EXPECT_EQ(matched, covered[e]) << "escape " << std::hex << 0xD8 + e;
    }
}

} // namespace
