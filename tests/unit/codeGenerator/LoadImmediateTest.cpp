// 64-bit constants: the chosen sequences against the assembler, and their values when run.
#include "BackEndTestSupport.h"

#include "codeGenerator/Tppc/BackEndSwitches.h"

#include <random>

// Checks the code that plantLoadImmediate emits for 64-bit constants, first by its words and then
// by its effect. The oracle lines give assembly that one test compares word for word with the
// planted sequence, and another test bounds the length. The run fixture plants small functions,
// calls them and compares what they return. All of this depends on the global
// GENERATE_FULL_IMMEDIATES, which must be set before planting and is cleared in TearDown.
ASSEMBLER_ORACLE(loadImm5, "li 3,5");
ASSEMBLER_ORACLE(loadImm5Full, "lis 3,0\n ori 3,3,5");
ASSEMBLER_ORACLE(loadImmMinus1, "li 3,-1");
ASSEMBLER_ORACLE(loadImmMinus1Full, "lis 3,-1\n ori 3,3,0xffff");
// A single li sign-extends its 16 bits, so 0x8000 would load as 0xFFFFFFFFFFFF8000; lis 0 followed
// by ori keeps the upper bits zero.
ASSEMBLER_ORACLE(loadImm8000, "lis 31,0\n ori 31,31,0x8000");
// lis alone leaves 0xFFFFFFFF80000000, as the next oracle relies on. The rlwinm with mask 0 to 31
// keeps the low word and clears the upper 32 bits.
ASSEMBLER_ORACLE(loadImm80000000, "lis 3,0x8000\n rlwinm 3,3,0,0,31");
ASSEMBLER_ORACLE(loadImmSignExtended80000000, "lis 3,0x8000");
// rldimi by 32 copies the low word of r10 into the upper half of r3 and leaves the lower half
// alone, so the low half must already be in place.
ASSEMBLER_ORACLE(loadImm100000000, "lis 3,0\n li 10,1\n rldimi 3,10,32,0");
ASSEMBLER_ORACLE(loadImmFull64, "lis 0,0x9abc\n ori 0,0,0xdef0\n lis 10,0x1234\n ori 10,10,0x5678\n rldimi 0,10,32,0");
ASSEMBLER_ORACLE(loadImmHighNoLow16, "lis 3,0x1234\n ori 3,3,0x5678\n lis 10,0x8765\n rldimi 3,10,32,0");
ASSEMBLER_ORACLE(loadImmHighAllOnesLowPositive, "lis 3,0\n ori 3,3,0x1234\n lis 10,-1\n ori 10,10,0xffff\n rldimi 3,10,32,0");

namespace {

class LoadImmediateTest : public WordBufferFixture {
protected:
    void TearDown() override
    {
        // The switch is global, so a value left true would change the sequences planted by later
        // tests.
        GENERATE_FULL_IMMEDIATES = false;
        WordBufferFixture::TearDown();
    }
    std::vector<uint32_t> sequenceFor(TRegID reg, uint64_t value)
    {
        TargetAddress from = backEnd_.getCurrentAddress();
        backEnd_.plantLoadImmediate(reg, value);
        return emittedSince(from);
    }
};

TEST_F(LoadImmediateTest, SequencesMatchTheAssembler)
{
    struct Case {
        TRegID reg;
        uint64_t value;
        bool full;
        std::vector<uint32_t> expected;
    } cases[] = {
        {3, 5, false, ORACLE_WORDS(loadImm5)},
        {3, 5, true, ORACLE_WORDS(loadImm5Full)},
        {3, ~0ull, false, ORACLE_WORDS(loadImmMinus1)},
        {3, ~0ull, true, ORACLE_WORDS(loadImmMinus1Full)},
        {31, 0x8000, false, ORACLE_WORDS(loadImm8000)},
        {3, 0x80000000ull, false, ORACLE_WORDS(loadImm80000000)},
        {3, 0xFFFFFFFF80000000ull, false, ORACLE_WORDS(loadImmSignExtended80000000)},
        {3, 0x0000000100000000ull, false, ORACLE_WORDS(loadImm100000000)},
        {0, 0x123456789ABCDEF0ull, false, ORACLE_WORDS(loadImmFull64)},
        {3, 0x8765000012345678ull, false, ORACLE_WORDS(loadImmHighNoLow16)},
        {3, 0xFFFFFFFF00001234ull, false, ORACLE_WORDS(loadImmHighAllOnesLowPositive)},
    };
    for (const Case& c : cases) {
        GENERATE_FULL_IMMEDIATES = c.full;
        EXPECT_EQ(c.expected, sequenceFor(c.reg, c.value))
            << "r" << c.reg << " 0x" << std::hex << c.value << (c.full ? " full" : "");
    }
}

TEST_F(LoadImmediateTest, NeverLongerThanFiveWords)
{
    for (bool full : {false, true}) {
        GENERATE_FULL_IMMEDIATES = full;
        // The longest oracles take five words: two for each half and one rldimi to join them.
        for (uint64_t v : {0ull, ~0ull, 0xFFFFFFFFFFFF8000ull, 0x7FFFFFFFFFFFFFFFull,
                           0x8000000000000000ull, 0x0001000100010001ull})
            EXPECT_LE(sequenceFor(3, v).size(), size_t(BackEnd::kMaxLoadImmediateWords));
    }
}

class LoadImmediateRunTest : public GeneratedCodeFixture {
protected:
    void TearDown() override
    {
        GENERATE_FULL_IMMEDIATES = false;
        GeneratedCodeFixture::TearDown();
    }
};

// Values from a fixed-seed sweep plus the edges of every sequence choice, each loaded into r3
// by a generated function that then returns it.
TEST_F(LoadImmediateRunTest, GeneratedSequencesLoadTheValue)
{
    std::vector<uint64_t> values = {0, 1, 5, 0x7FFF, 0x8000, 0xFFFF, 0x10000, 0x7FFFFFFF,
                                    0x80000000ull, 0xFFFFFFFFull, 0x100000000ull,
                                    0xFFFFFFFF80000000ull, 0xFFFFFFFF7FFFFFFFull,
                                    0xFFFFFFFFFFFF8000ull, 0xFFFFFFFFFFFF7FFFull, ~0ull,
                                    0x7FFFFFFFFFFFFFFFull, 0x8000000000000000ull,
                                    0x00007FFF00000000ull, 0x0000800000000000ull,
                                    0x123456789ABCDEF0ull, 0xFFFF0000FFFF0000ull};
    std::mt19937_64 random(20261214);
    for (int i = 0; i < 200; ++i) {
        uint64_t v = random();
        values.push_back(v);
        // Shift counts run from 0 to 63. The logical shift yields values with leading zeros, the
        // signed one below yields leading ones when the top bit is set.
        values.push_back(v >> (random() % 64));
        values.push_back(uint64_t(int64_t(v) >> (random() % 64)));
    }
    std::vector<TargetAddress> entries;
    for (bool full : {false, true}) {
        GENERATE_FULL_IMMEDIATES = full;
        for (uint64_t v : values) {
            entries.push_back(backEnd_.getCurrentAddress());
            backEnd_.plantLoadImmediate(3, v);
            backEnd_.emit(PpcInstructions::blr());
        }
    }
    // An ASSERT, so the test ends here before any generated code is called.
    ASSERT_TRUE(buffer_.ok());
    finish(codeBase());
    for (size_t i = 0; i < entries.size(); ++i) {
        // A function pointer in this ABI addresses a descriptor, not the code, so the call goes
        // through &d.
        FunctionDescriptor d = ExecutableMemory::descriptorFor(reinterpret_cast<void*>(entries[i]));
        // Entries hold the whole list twice, short forms first: with 622 values, entry 622 is
        // values[0] in full form.
        uint64_t expected = values[i % values.size()];
        EXPECT_EQ(expected, callableFrom<uint64_t (*)()>(&d)())
            << std::hex << "0x" << expected << (i >= values.size() ? " full" : "");
    }
}

} // namespace
