// Bit tests on memory (offsets above, below and inside the operand, locked and not), a shift
// with a memory destination, and the string instructions, which run here only when the
// instruction is run on its own or with interpretation only.
#include "MemoryFormTestSupport.h"

#include "interpreter/common/InterpreterSwitches.h"
#include "subjectMachineStateManager/common/InterpreterHooks.h"

#include <signal.h>
#include <string.h>

namespace {

// The bit tests use 40 bytes from here. The string tests use 16 bytes here as the source and 16
// bytes at 0x40 above as the destination, so the two do not overlap.
constexpr uint32_t kArea = kDataBase + 0x300;

// Builds the value byte by byte with the lowest address as the low byte, so the result does not
// depend on the host's byte order: 21 43 65 87 gives 0x87654321. The width must be at most 4,
// since a further byte would need a shift beyond the width of v.
uint32_t little(uint32_t address, unsigned bytes)
{
    const uint8_t* p = reinterpret_cast<const uint8_t*>(uintptr_t(address));
    uint32_t v = 0;
    for (unsigned i = 0; i < bytes; ++i)
        v |= uint32_t(p[i]) << (8 * i);
    return v;
}

class BitTestMemory : public MemoryForms {};

TEST_F(BitTestMemory, OffsetsReachTheUnitThatHoldsTheBit)
{
    struct Case {
        const char* name;
        uint32_t offset;     // ECX
        int unit;            // of the changed or tested unit, relative to the operand
        unsigned bytes, bit; // its width and the bit in it
        int change;          // 0 test, 1 set, 2 reset, 3 complement
    };
    // A register bit offset is signed and selects a unit as well as a bit: 33 is 32 + 1, so the
    // dword 4 bytes up and bit 1; 0xFFFFFFFF is -1, so the dword 4 bytes down and bit 31. With
    // 16-bit units 0xFFFFFFF1 is -15 = -16 + 1, hence unit -2 and bit 1. The immediate form does
    // not use ECX and stays inside the operand.
    const Case cases[] = {
        {"bt_mem", 33, 4, 4, 1, 0},           {"bt_mem", 0xFFFFFFFF, -4, 4, 31, 0},
        {"bt_mem", 35, 4, 4, 3, 0},           {"btr_mem", 35, 4, 4, 3, 2},
        {"btc_mem", 0xFFFFFFFF, -4, 4, 31, 3}, {"bts_mem16", 17, 2, 2, 1, 1},
        {"bt_mem_imm", 0, 0, 4, 1, 0},        {"lock_bts", 35, 4, 4, 3, 1},
        {"lock_btr", 0xFFFFFFFF, -4, 4, 31, 2}, {"lock_bts16", 17, 2, 2, 1, 1},
        {"lock_bts16", 0xFFFFFFF1, -2, 2, 1, 1},
    };
    // Sixteen bytes in, so that the units below and above the operand still lie within the 40
    // bytes compared.
    const uint32_t operand = kArea + 16;
    // The fills give the tested bit both old values: clear with 0x00 and set with 0xFF. 0x5A mixes
    // them, with bits 1 and 3 set and bit 31 clear.
    for (const Case& c : cases)
        for (uint8_t fillByte : {0x00, 0xFF, 0x5A}) {
            SCOPED_TRACE(::testing::Message() << c.name << " offset " << int32_t(c.offset)
                                              << " fill " << unsigned(fillByte));
            memset(data(kArea), fillByte, 40);
            uint8_t before[40];
            memcpy(before, data(kArea), 40);
            const uint32_t unit = uint32_t(int32_t(operand) + c.unit);
            // Read before the run, because CF has to report the bit as it was before the change.
            const uint32_t old = little(unit, c.bytes);
            set(REG_EBX, operand);
            set(REG_ECX, c.offset);
            set(REG_ZF, 1);
            ASSERT_TRUE(run(c.name));
            EXPECT_EQ(get(REG_CF), (old >> c.bit) & 1);
            EXPECT_EQ(get(REG_ZF), 1u) << "only CF changes";
            const uint32_t m = 1u << c.bit;
            const uint32_t expected = c.change == 1 ? old | m
                                      : c.change == 2 ? old & ~m
                                      : c.change == 3 ? old ^ m
                                                      : old;
            EXPECT_EQ(little(unit, c.bytes), expected);
            for (unsigned i = 0; i < 40; ++i)
                if (kArea + i < unit || kArea + i >= unit + c.bytes) {
                    EXPECT_EQ(data(kArea)[i], before[i]) << "byte " << i;
                }
        }
}

TEST_F(BitTestMemory, ShiftWritesAMemoryDestinationBack)
{
    // A left shift by 4 turns 0x87654321 into 0x76543210. The last bit shifted out is the lowest
    // of the top digit 8 (binary 1000), so CF is 0.
    const uint8_t bytes[4] = {0x21, 0x43, 0x65, 0x87};
    memcpy(data(kArea), bytes, 4);
    set(REG_EBX, kArea);
    ASSERT_TRUE(run("shl_mem"));
    EXPECT_EQ(little(kArea, 4), 0x76543210u);
    EXPECT_EQ(get(REG_CF), 0u) << "bit 28 of 0x87654321";
}

class StringInstructions : public MemoryForms {
protected:
    // The source holds 0x61 to 0x70 and the destination 0xEE, which does not occur in the source,
    // so an untouched destination byte can be told from a copied one.
    void SetUp() override
    {
        MemoryForms::SetUp();
        source = kArea;
        destination = kArea + 0x40;
        for (unsigned i = 0; i < 16; ++i) {
            data(source)[i] = uint8_t(0x61 + i);
            data(destination)[i] = 0xEE;
        }
        set(REG_ESI, source);
        set(REG_EDI, destination);
    }
    // Sets interpretNext first; in normal interpretation without it these instructions end with
    // INTERPRETER_CANNOT_INTERPRET.
    bool runAlone(const char* name)
    {
        in->interpretNext = 1;
        return run(name);
    }
    uint32_t source = 0, destination = 0;
};

TEST_F(StringInstructions, InNormalInterpretationTheyAreLeftToTranslatedCode)
{
    const uint64_t tagBefore = in->tag;
    for (const char* name : {"rep_movsb", "movsb", "rep_stosl", "repne_scasb", "cmpsb"}) {
        SCOPED_TRACE(name);
        set(REG_ECX, 3);
        // run returns true for a refusal too, so the status and the unchanged registers, memory
        // and tag are what show that nothing was carried out.
        ASSERT_TRUE(run(name));
        EXPECT_EQ(in->status, uint32_t(INTERPRETER_CANNOT_INTERPRET));
        EXPECT_EQ(get(REG_ECX), 3u);
        EXPECT_EQ(get(REG_ESI), source);
        EXPECT_EQ(get(REG_EDI), destination);
        EXPECT_EQ(data(destination)[0], 0xEE);
        EXPECT_EQ(in->tag, tagBefore);
    }
}

// With interpretation only there is no translated code to leave them to.
TEST_F(StringInstructions, WithInterpretationOnlyTheyAreCarriedOut)
{
    INTERPRET_ONLY = true;
    set(REG_ECX, 3);
    const bool ran = run("rep_movsb");
    // Reset before the assertion: a failing ASSERT_TRUE leaves the test at once and would leave
    // this global switch on.
    INTERPRET_ONLY = false;
    ASSERT_TRUE(ran);
    EXPECT_EQ(in->status, uint32_t(INTERPRETER_CONTINUE));
    EXPECT_EQ(get(REG_ECX), 0u);
    EXPECT_EQ(get(REG_ESI), source + 3);
    EXPECT_EQ(get(REG_EDI), destination + 3);
    EXPECT_EQ(data(destination)[2], 0x63);
    EXPECT_EQ(data(destination)[3], 0xEE);
}

TEST_F(StringInstructions, RepeatedMoveWithZeroCountDoesNothing)
{
    set(REG_ECX, 0);
    ASSERT_TRUE(runAlone("rep_movsb"));
    // The status tells a finished repetition of zero elements from a refused instruction, which
    // would leave the registers and memory just the same.
    EXPECT_EQ(in->status, uint32_t(INTERPRETER_CONTINUE));
    EXPECT_EQ(get(REG_ESI), source);
    EXPECT_EQ(get(REG_EDI), destination);
    EXPECT_EQ(data(destination)[0], 0xEE);
}

TEST_F(StringInstructions, MovesWithRepOrRepneOrTheContinuationMark)
{
    for (const char* name : {"rep_movsb", "f2_movsb", "movsb"}) {
        SCOPED_TRACE(name);
        // Refills both areas and resets ESI and EDI, so that a pass cannot succeed on bytes copied
        // by the one before.
        SetUp();
        set(REG_ECX, 3);
        if (strcmp(name, "movsb") == 0)
            in->tag |= kTagNotInterpreted5; // a continued repetition without its prefix
        ASSERT_TRUE(runAlone(name));
        EXPECT_EQ(memcmp(data(destination), data(source), 3), 0);
        EXPECT_EQ(data(destination)[3], 0xEE);
        EXPECT_EQ(get(REG_ECX), 0u);
        EXPECT_EQ(get(REG_ESI), source + 3);
        EXPECT_EQ(get(REG_EDI), destination + 3);
        // The continuation mark has to be gone once the count reaches zero, or a later plain MOVSB
        // would repeat as well.
        EXPECT_EQ(in->tag & kTagNotInterpreted5, 0u);
    }
}

TEST_F(StringInstructions, RepeatedStoreDownwards)
{
    set(REG_ECX, 3);
    set(REG_EAX, 0x44332211);
    in->tag |= kTagDirection;
    ASSERT_TRUE(runAlone("rep_stosl"));
    // The first store is at EDI itself and the next two are 4 and 8 bytes lower, which leaves EDI
    // one element below the last store.
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(little(destination - 4 * k, 4), 0x44332211u) << k;
    EXPECT_EQ(little(destination - 12, 4), 0xF4F4F4F4u) << "no fourth store";
    EXPECT_EQ(get(REG_EDI), destination - 12);
    EXPECT_EQ(get(REG_ECX), 0u);
}

TEST_F(StringInstructions, RepeatedCompareStopsAtTheDifference)
{
    // Only the third byte differs, so the difference and the end of the count coincide: ECX is 0
    // either way, and ZF tells that the last pair was unequal.
    const uint8_t other[3] = {0x61, 0x62, 0x64};
    memcpy(data(destination), other, 3);
    set(REG_ECX, 3);
    ASSERT_TRUE(runAlone("repe_cmpsb"));
    EXPECT_EQ(get(REG_ECX), 0u);
    EXPECT_EQ(get(REG_ZF), 0u);
    EXPECT_EQ(get(REG_CF), 1u) << "0x63 - 0x64 borrows";
    EXPECT_EQ(get(REG_ESI), source + 3);
    EXPECT_EQ(get(REG_EDI), destination + 3);
}

TEST_F(StringInstructions, RepeatedScanStopsAtTheMatch)
{
    const uint8_t bytes[4] = {0x10, 0x20, 0x30, 0x40};
    memcpy(data(destination), bytes, 4);
    set(REG_ECX, 10);
    set(REG_EAX, 0x20);
    ASSERT_TRUE(runAlone("repne_scasb"));
    EXPECT_EQ(get(REG_ZF), 1u);
    // 0x10 takes ECX from 10 to 9 and the matching 0x20 takes it to 8. The matching element is
    // counted too, so EDI ends one past it.
    EXPECT_EQ(get(REG_ECX), 8u);
    EXPECT_EQ(get(REG_EDI), destination + 2);
}

TEST_F(StringInstructions, RepeatedLoadKeepsTheLastElement)
{
    set(REG_ECX, 4);
    ASSERT_TRUE(runAlone("rep_lodsb"));
    // Each load overwrites AL, so only the fourth byte, 0x61 + 3, is left.
    EXPECT_EQ(get(REG_AL), 0x64u);
    EXPECT_EQ(get(REG_ESI), source + 4);
    EXPECT_EQ(get(REG_ECX), 0u);
}

// Single-stepping also runs the instruction here, then traps after it.
TEST_F(StringInstructions, CompareWithoutPrefixAdvancesBoth)
{
    data(destination)[0] = 0x62;
    set(REG_ECX, 7);
    in->tag |= kTagSingleStep;
    raisedSignal = RaisedSignal();
    // run is false because a signal was raised, although the comparison itself completed and the
    // status is INTERPRETER_CONTINUE.
    EXPECT_FALSE(run("cmpsb")) << "the single-step trap follows the instruction";
    EXPECT_EQ(raisedSignal.count, 1);
    EXPECT_EQ(raisedSignal.signo, SIGTRAP);
    EXPECT_EQ(in->status, uint32_t(INTERPRETER_CONTINUE));
    EXPECT_EQ(get(REG_CF), 1u) << "0x61 - 0x62";
    EXPECT_EQ(get(REG_SF), 1u);
    EXPECT_EQ(get(REG_ZF), 0u);
    // Without a repeat prefix ECX is not a count and must stay as it was.
    EXPECT_EQ(get(REG_ECX), 7u);
    EXPECT_EQ(get(REG_ESI), source + 1);
    EXPECT_EQ(get(REG_EDI), destination + 1);
}

} // namespace
