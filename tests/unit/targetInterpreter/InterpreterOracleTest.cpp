// The host as oracle: every instruction row of OracleStub.S runs natively and stepped on the
// same registers (and memory) over tables of operands; the results must agree bit for bit.
#include "OracleHarness.h"

#include <gtest/gtest.h>

#include <string.h>
#include <sys/mman.h>

namespace {

constexpr uint64_t kIntegerValues[] = {
    0, 1, ~uint64_t(0), 0x7fffffffffffffffull, 0x8000000000000000ull, 0x7fffffff, 0x80000000,
    0xffffffff, 0xffffffff80000000ull, 0x123456789abcdef0ull, 40, 3, 63, 64,
};
// XER: CA and SO each clear and set.
constexpr uint64_t kXerValues[] = {0, 0x20000000, 0x80000000, 0xa0000000};
constexpr uint64_t kFloatValues[] = {
    0x0000000000000000ull, 0x8000000000000000ull, 0x3ff0000000000000ull,
    0x3fefffffffffffffull,  // the largest double below 1.0
    0x3ff8000000000000ull, 0xc004000000000000ull, 0x400d99999999999aull,  // 1.5, -2.5, 3.7
    0x7fe1ccf385ebc8a0ull, 0x0000000000000001ull, 0x7ff0000000000000ull, 0xfff0000000000000ull,
    0x7ff8000000000000ull, 0x7ff4000000000000ull,  // quiet and signalling NaN
    0x3fd5555555555555ull, 0x41e0000000000000ull, 0xc3e0000000000001ull,
};
// FPSCR: each rounding mode, and sticky flags already set.
constexpr uint64_t kFpscrValues[] = {0, 1, 2, 3, 0x82000000, 0x00000004};

bool isMtfsf(uint32_t word)
{
    return word >> 26 == 63 && ((word >> 1) & 0x3ff) == 711;
}

OracleRegisters baseRegisters()
{
    OracleRegisters r;
    memset(&r, 0, sizeof r);
    for (int n = 0; n < 32; ++n)
        r.gpr[n] = 0x1111111111111111ull * uint64_t(n % 16);
    r.gpr[8] = 0x0123456789abcdefull;
    r.cr = 0x2468ace1;
    return r;
}

// Only the parts the stub loads take part in the comparison.
void expectSame(const OracleRegisters& native, const OracleRegisters& stepped)
{
    for (int n : {0, 4, 5, 6, 7, 8, 9, 10, 11, 12, 28, 29, 30, 31})
        EXPECT_EQ(stepped.gpr[n], native.gpr[n]) << "r" << n;
    EXPECT_EQ(stepped.lr, native.lr) << "LR";
    EXPECT_EQ(stepped.ctr, native.ctr) << "CTR";
    EXPECT_EQ(uint32_t(stepped.cr), uint32_t(native.cr)) << "CR";
    EXPECT_EQ(uint32_t(stepped.xer), uint32_t(native.xer)) << "XER";
    for (int n = 0; n < 14; ++n)
        EXPECT_EQ(stepped.fpr[n], native.fpr[n]) << "f" << n;
    EXPECT_EQ(uint32_t(stepped.fpscr), uint32_t(native.fpscr)) << "FPSCR";
}

void compareOnce(OracleHarness& harness, uint32_t word, const OracleRegisters& start)
{
    OracleRegisters native = start;
    OracleRegisters stepped = start;
    harness.runNative(word, &native);
    EXPECT_EQ(harness.step(word, &stepped), 0u);
    EXPECT_EQ(harness.lastNipAdvance(), 4);
    expectSame(native, stepped);
}

// The rows are dealt out over a few slices, each its own test run, so that none runs long.
constexpr int kIntegerSlices = 4;
constexpr int kFloatSlices = 4;

class IntegerOracleTest : public ::testing::TestWithParam<int> {};
class FloatOracleTest : public ::testing::TestWithParam<int> {};

template <typename Rows>
std::vector<uint32_t> slice(const Rows& rows, int index, int slices)
{
    std::vector<uint32_t> mine;
    for (size_t k = size_t(index); k < rows.size(); k += size_t(slices))
        mine.push_back(rows[k]);
    return mine;
}

TEST_P(IntegerOracleTest, IntegerInstructionsAgreeWithTheProcessor)
{
    OracleHarness harness;
    for (uint32_t word : slice(integerRows(), GetParam(), kIntegerSlices)) {
        for (uint64_t a : kIntegerValues)
            for (uint64_t b : kIntegerValues)
                for (uint64_t xer : kXerValues) {
                    OracleRegisters start = baseRegisters();
                    start.gpr[5] = a;
                    start.gpr[6] = b;
                    start.gpr[7] = a ^ b;
                    start.xer = xer;
                    SCOPED_TRACE(testing::Message() << std::hex << "word 0x" << word << " a 0x"
                                                    << a << " b 0x" << b << " xer 0x" << xer);
                    compareOnce(harness, word, start);
                    if (HasFailure())
                        return;
                }
    }
}
INSTANTIATE_TEST_SUITE_P(Slices, IntegerOracleTest, ::testing::Range(0, kIntegerSlices));

TEST_P(FloatOracleTest, FloatInstructionsAgreeWithTheProcessorInEveryRoundingMode)
{
    OracleHarness harness;
    const size_t count = sizeof kFloatValues / sizeof kFloatValues[0];
    for (uint32_t word : slice(floatRows(), GetParam(), kFloatSlices)) {
        for (size_t x = 0; x < count; ++x)
            for (size_t y = 0; y < count; ++y)
                for (uint64_t fpscr : kFpscrValues) {
                    OracleRegisters start = baseRegisters();
                    start.fpr[1] = kFloatValues[x];
                    start.fpr[2] = kFloatValues[y];
                    // mtfsf takes the FPSCR from f2: never with enable bits, which would trap
                    // natively once an exception bit goes with them.
                    if (isMtfsf(word))
                        start.fpr[2] &= ~uint64_t(0xf8);
                    start.fpr[3] = kFloatValues[(x + y) % count];
                    start.fpscr = fpscr;
                    SCOPED_TRACE(testing::Message() << std::hex << "word 0x" << word << " a 0x"
                                                    << kFloatValues[x] << " b 0x"
                                                    << kFloatValues[y] << " fpscr 0x" << fpscr);
                    compareOnce(harness, word, start);
                    if (HasFailure())
                        return;
                }
    }
}

INSTANTIATE_TEST_SUITE_P(Slices, FloatOracleTest, ::testing::Range(0, kFloatSlices));

TEST(InterpreterOracleTest, SettingTheNonIeeeBitSetsOnlyThatBit)
{
    OracleHarness harness;
    for (uint64_t fpscr : kFpscrValues) {
        OracleRegisters regs = baseRegisters();
        regs.fpscr = fpscr;
        EXPECT_EQ(harness.step(setNonIeeeWord(), &regs), 0u);
        EXPECT_EQ(regs.fpscr, fpscr | 4) << fpscr;
    }
}

bool isBranchToCount(uint32_t word)
{
    return word >> 26 == 19 && ((word >> 1) & 0x3ff) == 528;
}

// Branches: taken natively when the fall-through marker did not count; stepped when NIP went 8
// on. LR (and CTR for the bcctr rows) are kept relative to the branch, which lies elsewhere when
// stepped than when run.
TEST(InterpreterOracleTest, BranchesAgreeWithTheProcessor)
{
    OracleHarness harness;
    const uint64_t crValues[] = {0, 0x20000000, 0x00200000, 0xffffffff, 0x0a0a0a0a};
    const uint64_t counts[] = {0, 1, 2};
    for (uint32_t word : branchRows())
        for (uint64_t cr : crValues)
            for (uint64_t count : counts) {
                const bool toCount = isBranchToCount(word);
                OracleRegisters start = baseRegisters();
                start.cr = cr;
                start.gpr[11] = 100;
                start.lr = 8;
                start.ctr = toCount ? 8 : count;
                SCOPED_TRACE(testing::Message() << std::hex << "word 0x" << word << " cr 0x" << cr
                                                << " ctr " << start.ctr);
                OracleRegisters native = start;
                OracleRegisters stepped = start;
                native.lr += harness.nativeAddress();
                stepped.lr += harness.steppedAddress();
                if (toCount) {
                    native.ctr += harness.nativeAddress();
                    stepped.ctr += harness.steppedAddress();
                }
                harness.runNative(word, &native, true);
                EXPECT_EQ(harness.step(word, &stepped), 0u);
                native.lr -= harness.nativeAddress();
                stepped.lr -= harness.steppedAddress();
                if (toCount) {
                    native.ctr -= harness.nativeAddress();
                    stepped.ctr -= harness.steppedAddress();
                }
                const bool taken = native.gpr[11] == start.gpr[11];
                EXPECT_EQ(harness.lastNipAdvance(), taken ? 8 : 4);
                stepped.gpr[11] = native.gpr[11];
                expectSame(native, stepped);
                if (HasFailure())
                    return;
            }
}

// Two pages of patterned memory well above the subject windows.
class MemoryOracle {
public:
    MemoryOracle()
    {
        void* at = mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        EXPECT_NE(at, MAP_FAILED);
        base_ = static_cast<uint8_t*>(at);
    }
    ~MemoryOracle() { munmap(base_, kSize); }
    void fill()
    {
        for (size_t k = 0; k < kSize; ++k)
            base_[k] = uint8_t(k * 37 + 11);
    }
    uint64_t at(uint64_t offset) const { return reinterpret_cast<uint64_t>(base_) + offset; }
    std::vector<uint8_t> snapshot() const { return std::vector<uint8_t>(base_, base_ + kSize); }

    static constexpr size_t kSize = 0x2000;

private:
    uint8_t* base_;
};

TEST(InterpreterOracleTest, LoadsAndStoresAgreeIncludingPageSplitsAndUpdates)
{
    OracleHarness harness;
    MemoryOracle memory;
    // Aligned, a word split at 0xffe, a doubleword split at 0xffc, a halfword split at 0xfff.
    const uint64_t offsets[] = {0x100, 0xffe, 0xffc, 0xfff, 0xff8};
    const uint64_t indexes[] = {0, 8, 0x10};
    for (uint32_t word : memoryRows())
        for (uint64_t offset : offsets)
            for (uint64_t index : indexes)
                for (uint64_t fpscr : {0ull, 1ull, 2ull, 3ull}) {
                    OracleRegisters start = baseRegisters();
                    start.gpr[5] = memory.at(offset - index);
                    start.gpr[6] = index;
                    start.gpr[7] = 0x8899aabbccddeeffull;
                    start.fpr[1] = 0x3fd5555555555555ull;  // 1/3: rounds in every mode
                    start.fpscr = fpscr;
                    SCOPED_TRACE(testing::Message() << std::hex << "word 0x" << word
                                                    << " offset 0x" << offset << " index 0x"
                                                    << index << " fpscr " << fpscr);
                    OracleRegisters native = start;
                    memory.fill();
                    harness.runNative(word, &native);
                    const std::vector<uint8_t> nativeMemory = memory.snapshot();
                    OracleRegisters stepped = start;
                    memory.fill();
                    EXPECT_EQ(harness.step(word, &stepped), 0u);
                    expectSame(native, stepped);
                    EXPECT_TRUE(memory.snapshot() == nativeMemory);
                    if (HasFailure())
                        return;
                }
}

// Little-endian contexts: the word is fetched byte-reversed and every loaded value is the
// byte-reversed value of the big-endian load (the byte-reversed loads the other way round).
TEST(InterpreterOracleTest, LittleEndianStepsReverseWholeValues)
{
    OracleHarness harness;
    MemoryOracle memory;
    memory.fill();
    struct Row {
        uint32_t row;  // index in the memory rows
        uint32_t size;
    };
    const Row rows[] = {{4, 2}, {12, 4}, {20, 8}, {25, 2}, {26, 4}};
    const std::vector<uint32_t> words = memoryRows();
    for (const Row& row : rows) {
        OracleRegisters start = baseRegisters();
        start.gpr[5] = memory.at(0x100);
        start.gpr[6] = 0;
        OracleRegisters big = start, little = start;
        harness.runNative(words[row.row], &big);
        EXPECT_EQ(harness.step(words[row.row], &little, true), 0u);
        const uint64_t expected = row.size == 2   ? __builtin_bswap16(uint16_t(big.gpr[8]))
                                  : row.size == 4 ? __builtin_bswap32(uint32_t(big.gpr[8]))
                                                  : __builtin_bswap64(big.gpr[8]);
        EXPECT_EQ(little.gpr[8], expected) << "row " << row.row;
    }
}

// Stores in a little-endian context leave the bytes of the big-endian store reversed as a
// whole value (a byte as it is; the byte-reversed stores the other way round), split across a
// page or not.
TEST(InterpreterOracleTest, LittleEndianStoresReverseWholeValues)
{
    OracleHarness harness;
    MemoryOracle memory;
    struct Row {
        uint32_t row;  // index in the memory rows
        uint32_t size;
        uint32_t at;   // offset of the stored value (the rows store at 0(r5) or r5+r6, r6 = 0)
    };
    const Row rows[] = {{27, 1, 1}, {31, 2, 0}, {35, 4, 0}, {40, 8, 0}, {44, 2, 0}, {45, 4, 0}};
    const std::vector<uint32_t> words = memoryRows();
    for (const Row& row : rows)
        for (uint64_t offset : {0x100ull, 0xffeull, 0xffcull}) {
            SCOPED_TRACE(testing::Message() << "row " << row.row << " offset 0x" << std::hex
                                            << offset);
            OracleRegisters start = baseRegisters();
            start.gpr[5] = memory.at(offset - row.at);
            start.gpr[6] = 0;
            start.gpr[7] = 0x8899aabbccddeeffull;
            OracleRegisters big = start, little = start;
            memory.fill();
            harness.runNative(words[row.row], &big);
            const std::vector<uint8_t> bigMemory = memory.snapshot();
            memory.fill();
            EXPECT_EQ(harness.step(words[row.row], &little, true), 0u);
            std::vector<uint8_t> expected = bigMemory;
            for (uint32_t k = 0; k < row.size; ++k)
                expected[offset + k] = bigMemory[offset + row.size - 1 - k];
            EXPECT_TRUE(memory.snapshot() == expected);
        }
}

} // namespace
