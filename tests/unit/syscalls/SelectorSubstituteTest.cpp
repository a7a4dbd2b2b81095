// LAR, LSL, VERR and VERW as translated code carries them out, answering from the descriptors
// x86 Linux gives the process (flat code and data, and the images the thread-area and LDT calls
// wrote), in both byte orders of the register file.
#include "fuse/syscalls-Slinux/SyscallHandler.h"

#include "SubjectPages.h"
#include "SyscallTestSupport.h"

#include "fuse/Slinux/SubjectConventions.h"
#include "irConstructor/Sx86/X86SegmentSubstitutes.h"
#include "subjectMachineStateManager/common/SwapMode.h"

#include <gtest/gtest.h>

#include <string.h>

namespace {

// user_desc flags word.
constexpr uint32_t kSeg32Bit = 1u << 0;
constexpr uint32_t kCode = 2u << 1;
constexpr uint32_t kReadExecOnly = 1u << 3;
constexpr uint32_t kLimitInPages = 1u << 4;
constexpr uint32_t kNotPresent = 1u << 5;
constexpr uint32_t kUseable = 1u << 6;
// Linux sets the accessed bit of every descriptor it writes.
constexpr uint32_t kAccessed = 0x100;

constexpr uint32_t kLdtBit = 4;
constexpr uint32_t kRpl3 = 3;
constexpr uint32_t selector(uint32_t index, bool local) { return index << 3 | (local ? kLdtBit : 0) | kRpl3; }

class SelectorSubstitutes : public ::testing::TestWithParam<uint32_t> {
protected:
    static constexpr SubjectAddress kImage = SubjectPages::kBase + 0x100;

    void SetUp() override
    {
        swapMode = GetParam();
        pages_.map(0, 1);
        t_.conventions.initialiseSegmentState(&t_.thread);
        memset(subjectLdtTable, 0, SubjectConventions::kLdtEntries * 16);
    }
    void TearDown() override { swapMode = SWAP_MODE_HOST_ORDER; }

    // Writes a user_desc at kImage, little-endian as an x86 program lays it out, and passes
    // it to the call.
    void install(SyscallHandlerFunction handler, uint32_t function, uint32_t entry, uint32_t flags,
                 uint32_t base = 0x12340000, uint32_t limit = 0xFFFFF)
    {
        const uint32_t fields[4] = {entry, base, limit, flags};
        for (int i = 0; i < 16; ++i)
            *pages_.at(kImage + i) = uint8_t(fields[i / 4] >> (8 * (i % 4)));
        bool isError = false;
        if (handler == SyscallHandler::modify_ldt)
            t_.setCall(0, {function, kImage, 16, 0, 0, 0});
        else
            t_.setCall(0, {kImage, 0, 0, 0, 0, 0});
        ASSERT_EQ(handler(&t_.thread, &isError), 0);
        ASSERT_FALSE(isError);
    }
    void setThreadArea(uint32_t entry, uint32_t flags) { install(SyscallHandler::set_thread_area, 0, entry, flags); }
    void setLdtEntry(uint32_t entry, uint32_t flags) { install(SyscallHandler::modify_ldt, 0x11, entry, flags); }

    void set(RegisterID reg, uint32_t value) { X86DataManagement::setRegister(&t_.thread, reg, value); }

    // LAR into `destination` of the given size, which holds `before`; ZF starts opposite to
    // what is expected, so an unwritten ZF shows.
    uint32_t lar(uint32_t sel, RegisterID destination, uint32_t size, bool expectZf, uint32_t before = 0xABCD1234)
    {
        set(REG_EAX, before);
        set(REG_ZF, expectZf ? 0 : 1);
        set(REG_TEMP1, destination);
        set(REG_TEMP2, sel);
        set(REG_TEMP3, size);
        subst_LAR(&t_.thread, nullptr);
        EXPECT_EQ(t_.reg(REG_ZF), expectZf ? 1u : 0u) << std::hex << "LAR of " << sel;
        return t_.reg(REG_EAX);
    }
    uint32_t lsl(uint32_t sel, RegisterID destination, bool expectZf, uint32_t before = 0xABCD1234)
    {
        set(REG_EAX, before);
        set(REG_ZF, expectZf ? 0 : 1);
        set(REG_TEMP1, destination);
        set(REG_TEMP2, sel);
        subst_LSL(&t_.thread, nullptr);
        EXPECT_EQ(t_.reg(REG_ZF), expectZf ? 1u : 0u) << std::hex << "LSL of " << sel;
        return t_.reg(REG_EAX);
    }
    uint32_t verify(SubstituteRoutine substitute, uint32_t sel, uint32_t zfBefore)
    {
        set(REG_ZF, zfBefore);
        set(REG_TEMP1, sel);
        substitute(&t_.thread, nullptr);
        return t_.reg(REG_ZF);
    }

    SubjectPages pages_;
    SyscallThread t_;
};

TEST_P(SelectorSubstitutes, EntriesNeverSetClearZfAndKeepTheDestination)
{
    for (uint32_t sel : {0x0u, 0x73u, selector(0, true)}) {
        EXPECT_EQ(lar(sel, REG_EAX, 32, false), 0xABCD1234u) << std::hex << sel;
        EXPECT_EQ(verify(subst_VERR, sel, 1), 0u) << std::hex << sel;
        EXPECT_EQ(verify(subst_VERW, sel, 1), 0u) << std::hex << sel;
    }
}

// Entries 6 to 8 start empty, as Linux's zeroed GDT slots: no descriptor at all.
TEST_P(SelectorSubstitutes, AnEmptyThreadAreaEntryHoldsNoDescriptor)
{
    EXPECT_EQ(lar(0x33, REG_EAX, 32, false), 0xABCD1234u);
    EXPECT_EQ(lsl(0x33, REG_EAX, false), 0xABCD1234u);
    EXPECT_EQ(verify(subst_VERR, 0x33, 1), 0u);
    EXPECT_EQ(verify(subst_VERW, 0x33, 1), 0u);
}

// A record of zeros clears a thread-area slot again.
TEST_P(SelectorSubstitutes, AThreadAreaRecordOfZerosClearsTheSlot)
{
    setThreadArea(6, kSeg32Bit);
    EXPECT_EQ(verify(subst_VERR, 0x33, 0), 1u);
    install(SyscallHandler::set_thread_area, 0, 6, 0, 0, 0);
    EXPECT_EQ(verify(subst_VERR, 0x33, 1), 0u);
}

// Present, writable, accessed, S, DPL 3; for a 32-bit destination also D/B, G and the available
// bit.
TEST_P(SelectorSubstitutes, AThreadAreaDataSegmentGivesItsAccessRights)
{
    setThreadArea(6, kSeg32Bit | kLimitInPages | kUseable);
    EXPECT_EQ(lar(0x33, REG_EAX, 32, true), 0xC0F300u | 0x100000u);
    EXPECT_EQ(lar(0x33, REG_AX, 16, true, 0xABCD1234), 0xABCDF300u) << "only AX is written";
    setThreadArea(7, kSeg32Bit | kLimitInPages);
    EXPECT_EQ(lar(0x3B, REG_EAX, 32, true), 0xC0F300u);
    EXPECT_EQ(verify(subst_VERW, 0x3B, 0), 1u);
}

// The flat code and data selectors every process starts with.
TEST_P(SelectorSubstitutes, TheFlatCodeAndDataSelectorsAreFound)
{
    EXPECT_EQ(lar(0x23, REG_EAX, 32, true), 0xC0FB00u);
    EXPECT_EQ(lar(0x2B, REG_EAX, 32, true), 0xC0F300u);
    EXPECT_EQ(lsl(0x23, REG_EAX, true), 0xFFFFFFFFu);
    EXPECT_EQ(lsl(0x2B, REG_AX, true), 0xABCDFFFFu) << "only AX is written";
    EXPECT_EQ(verify(subst_VERR, 0x23, 0), 1u);
    EXPECT_EQ(verify(subst_VERW, 0x23, 1), 0u);
    EXPECT_EQ(verify(subst_VERW, 0x2B, 0), 1u);
}

// The limit in bytes, or in pages scaled up to their last byte.
TEST_P(SelectorSubstitutes, SegmentLimitsComeFromTheRecord)
{
    install(SyscallHandler::modify_ldt, 0x11, 1, kSeg32Bit, 0x10000, 0x12345);
    install(SyscallHandler::modify_ldt, 0x11, 2, kSeg32Bit | kLimitInPages, 0x10000, 0x12);
    EXPECT_EQ(lsl(selector(1, true), REG_EAX, true), 0x12345u);
    EXPECT_EQ(lsl(selector(2, true), REG_EAX, true), 0x12FFFu);
    EXPECT_EQ(lsl(selector(2, true), REG_AX, true, 0x55550000), 0x55552FFFu);
}

// The old form of modify_ldt drops the available bit, and a record of base and limit 0 clears
// the entry; a not-present segment is still found.
TEST_P(SelectorSubstitutes, TheOldLdtFormDropsTheAvailableBitAndClearsEmptyRecords)
{
    install(SyscallHandler::modify_ldt, 1, 1, kSeg32Bit | kUseable);
    EXPECT_EQ(lar(selector(1, true), REG_EAX, 32, true), 0x40F300u);
    install(SyscallHandler::modify_ldt, 0x11, 2, kSeg32Bit | kUseable);
    EXPECT_EQ(lar(selector(2, true), REG_EAX, 32, true), 0x50F300u);
    install(SyscallHandler::modify_ldt, 1, 2, kSeg32Bit, 0, 0);
    EXPECT_EQ(verify(subst_VERR, selector(2, true), 1), 0u);
    install(SyscallHandler::modify_ldt, 0x11, 3, kSeg32Bit | kNotPresent);
    EXPECT_EQ(lar(selector(3, true), REG_EAX, 32, true), 0x407300u);
}

TEST_P(SelectorSubstitutes, GlobalIndicesPastTheTableFailForAllThree)
{
    for (uint32_t index : {32u, 33u, 8191u}) {
        const uint32_t sel = selector(index, false);
        EXPECT_EQ(lar(sel, REG_EAX, 32, false), 0xABCD1234u) << index;
        EXPECT_EQ(verify(subst_VERR, sel, 1), 0u) << index;
        EXPECT_EQ(verify(subst_VERW, sel, 1), 0u) << index;
    }
}

// VERR refuses only execute-only code; VERW passes only writable data.
TEST_P(SelectorSubstitutes, ReadAndWriteChecksFollowTheDescriptorType)
{
    const struct {
        const char* what;
        uint32_t flags;
        uint32_t rights16;
        bool readable, writable;
    } rows[] = {
        {"writable data", kSeg32Bit, 0xF200 | kAccessed, true, true},
        {"read-only data", kSeg32Bit | kReadExecOnly, 0xF000 | kAccessed, true, false},
        {"expand-down data", kSeg32Bit | (1u << 1), 0xF600 | kAccessed, true, true},
        {"readable code", kSeg32Bit | kCode, 0xFA00 | kAccessed, true, false},
        {"execute-only code", kSeg32Bit | kCode | kReadExecOnly, 0xF800 | kAccessed, false, false},
        {"conforming code, not present", kSeg32Bit | (3u << 1) | kNotPresent, 0x7E00 | kAccessed,
         true, false},
    };
    uint32_t entry = 1;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        setLdtEntry(entry, row.flags);
        const uint32_t sel = selector(entry++, true);
        EXPECT_EQ(lar(sel, REG_AX, 16, true, 0), row.rights16);
        EXPECT_EQ(lar(sel, REG_EAX, 32, true), row.rights16 | 0x400000u);
        EXPECT_EQ(verify(subst_VERR, sel, row.readable ? 0 : 1), row.readable ? 1u : 0u);
        EXPECT_EQ(verify(subst_VERW, sel, row.writable ? 0 : 1), row.writable ? 1u : 0u);
    }
}

// Only the low 16 bits of the value name the selector, and the last LDT entry is in reach.
TEST_P(SelectorSubstitutes, OnlyTheSelectorsSixteenBitsCount)
{
    setLdtEntry(8191, kSeg32Bit);
    EXPECT_EQ(lar(0xFFFF0000u | selector(8191, true), REG_EAX, 32, true), 0x40F300u);
    EXPECT_EQ(lsl(0x10000u | selector(8191, true), REG_EAX, true), 0xFFFFFu);
}

INSTANTIATE_TEST_SUITE_P(SwapModes, SelectorSubstitutes,
                         ::testing::Values(uint32_t(SWAP_MODE_HOST_ORDER), uint32_t(SWAP_MODE_BYTE_REVERSED)));

} // namespace
