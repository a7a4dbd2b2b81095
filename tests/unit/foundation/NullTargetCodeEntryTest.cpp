// The fatal entries behind null target-code pointers.
#include "FoundationTestSupport.h"
#include "configuration/SubjectDebugManager.h"
#include "errorManager/tamber/NullTargetCodeEntries.h"
#include "errorManager/tamber/ReportOutputHandlers.h"

#include <gtest/gtest.h>

#include <stdio.h>

// The instructions of the little-endian part, assembled big-endian here; the entry must hold
// exactly these words with their bytes reversed.
__asm__(".section .rodata\n"
        ".balign 4\n"
        "expectedLittleEndianPart:\n"
        "mflr 0\n"
        "std 0,16(1)\n"
        "stw 24,0(12)\n"
        "stw 25,4(12)\n"
        "stw 26,8(12)\n"
        "stw 27,12(12)\n"
        "stw 28,16(12)\n"
        "stw 29,20(12)\n"
        "stw 30,24(12)\n"
        "stw 31,28(12)\n"
        "stdu 1,-112(1)\n"
        "mr 15,3\n"
        "mr 16,4\n"
        "mr 17,12\n"
        "li 0,171\n"
        "li 3,20\n"
        "li 4,0\n"
        "sc\n"
        "expectedBigEndianJoin:\n"
        "mr 3,15\n"
        "mr 4,16\n"
        "mr 12,17\n"
        ".previous\n");

// The array has no bound because its length is set by the assembly above: 18 instructions, so
// words 0 to 17. The assembler emits them in normal big-endian order, which is why the test
// reverses the entry's words before comparing.
extern "C" const uint32_t expectedLittleEndianPart[];
// These three moves undo the "mr 15,3", "mr 16,4" and "mr 17,12" of the part above. That part
// loads new values into r3 and r4 for the system call, so the caller's values wait in r15 to r17
// until the join.
extern "C" const uint32_t expectedBigEndianJoin[];

namespace {

struct EntryPair {
    const char* name;
    const void* bigEndian;
    const void* littleEndian;
    // Text as it follows the "]:" of the log line; the test adds that prefix and the newline when
    // it searches.
    const char* message;
};

const EntryPair kEntries[] = {
    {"block", NullTargetCodeEntries::errorEntry(), NullTargetCodeEntries::errorEntryLE(),
     "execNullTargetCodeError:Error"},
    {"border guard", NullTargetCodeEntries::borderGuardErrorEntry(),
     NullTargetCodeEntries::borderGuardErrorEntryLE(),
     "execNullTargetCodeBorderGuardEntryBlockError:Error"},
};

// The report hook takes no arguments, so the block's address reaches it through this global. It
// must be set before the entry is entered.
uint32_t* registerBlockSeen;

// Stands for the crash report: shows what the entry stored into the register block.
void dumpRegisterBlock()
{
    // Slot i is the word at byte offset 4 * i and should hold register r(24 + i). For example,
    // slot 3 is at offset 12 and shows r27.
    for (int i = 0; i < 8; ++i)
        logFileHandler.printf("slot%d=%08x\n", i, registerBlockSeen[i]);
}

// Enters target code the way generated code does: x86 registers in r24-r31, the register
// block in r12, the context in r4, the block in r3.
[[noreturn]] void enterAsGeneratedCode(const void* entry, uint32_t* registerBlock, void* context,
                                       const uint32_t* values)
{
    // The "b" constraint keeps r0 out of the operands, since r0 as the base of a load means the
    // value zero. The clobber list also keeps the operands out of the registers written here, so
    // no load can destroy a base that a later line still needs.
    __asm__ __volatile__("lwz 24,0(%2)\n"
                         "lwz 25,4(%2)\n"
                         "lwz 26,8(%2)\n"
                         "lwz 27,12(%2)\n"
                         "lwz 28,16(%2)\n"
                         "lwz 29,20(%2)\n"
                         "lwz 30,24(%2)\n"
                         "lwz 31,28(%2)\n"
                         "mr 12,%1\n"
                         "mr 4,%3\n"
                         "li 3,0\n"
                         "mtctr %0\n"
                         "bctrl\n"
                         :
                         : "b"(entry), "b"(registerBlock), "b"(values), "b"(context)
                         : "r3", "r4", "r12", "r24", "r25", "r26", "r27", "r28", "r29", "r30",
                           "r31", "ctr", "lr", "memory");
    // The entry is expected to end the process, so control must not come back here. If an entry
    // did return, the behaviour would be undefined.
    __builtin_unreachable();
}

} // namespace

TEST(NullTargetCodeEntryTest, BigEndianEntryStoresTheX86RegistersAndReports)
{
    resetLog(LOG_TO_STDERR, true);
    for (const EntryPair& entry : kEntries) {
        // Entering an entry ends the process, so each one runs in a child of its own and is judged
        // by the child's status and error output.
        ChildResult child = runInChild([&entry] {
            // Static storage starts zeroed, so a store the entry leaves out shows up as
            // slotN=00000000 instead of a leftover stack value.
            static uint32_t block[182];
            static const uint32_t values[8] = {0x11111111, 0x22222222, 0x33333333, 0x44444444,
                                               0x55555555, 0x66666666, 0x77777777, 0x88888888};
            registerBlockSeen = block;
            subjectDebugManager = new SubjectDebugManager();
            // The hook and the block pointer have to be in place before the jump, because no
            // statement after it runs.
            crashReportDriver = dumpRegisterBlock;
            int context = 0;
            enterAsGeneratedCode(entry.bigEndian, block, &context, values);
        });
        EXPECT_EQ(child.status, 1) << entry.name;
        EXPECT_NE(child.err.find(std::string("]:") + entry.message + "\n"), std::string::npos)
            << child.err;
        // The eight values all differ, so a swapped or misplaced store changes this text.
        EXPECT_NE(child.err.find("slot0=11111111\nslot1=22222222\nslot2=33333333\n"
                                 "slot3=44444444\nslot4=55555555\nslot5=66666666\n"
                                 "slot6=77777777\nslot7=88888888\n"),
                  std::string::npos)
            << child.err;
        EXPECT_NE(child.err.find("[Error: 0013]"), std::string::npos);
    }
}

// Example: "mflr 0" is 0x7C0802A6 and reads as 0xA602087C in the little-endian part.
static uint32_t byteReversed(uint32_t word) { return __builtin_bswap32(word); }

TEST(NullTargetCodeEntryTest, LittleEndianEntryIsTheByteReversedPartThenTheJoin)
{
    constexpr unsigned kWords = NullTargetCodeEntries::kLittleEndianPartBytes / 4;
    // The loop below indexes the 18 expected instructions with this count, so a change of size has
    // to stop the test here.
    ASSERT_EQ(kWords, 18u);
    for (const EntryPair& entry : kEntries) {
        const uint32_t* words = static_cast<const uint32_t*>(entry.littleEndian);
        for (unsigned i = 0; i < kWords; ++i)
            EXPECT_EQ(byteReversed(words[i]), expectedLittleEndianPart[i])
                << entry.name << " word " << i;
        // The join is compared without reversal: from here on the entry's words are ordinary
        // big-endian instructions.
        for (unsigned i = 0; i < 3; ++i)
            EXPECT_EQ(words[kWords + i], expectedBigEndianJoin[i]) << entry.name;

        // Then an unconditional branch (b) into the big-endian entry, after its stores.
        uint32_t branch = words[kWords + 3];
        ASSERT_EQ(branch >> 26, 18u) << entry.name;
        ASSERT_EQ(branch & 3, 0u) << "neither absolute nor linking";
        // Shifting left by 6 drops the opcode, and the signed shift back extends the sign of the
        // 26-bit offset. Example: 0x4BFFFFF0 becomes 0xFFFFFC00, then -16.
        int32_t offset = (int32_t)(branch << 6) >> 6 & ~3;
        // The offset is in bytes and relative to the branch itself, hence the byte pointer to word
        // kWords + 3.
        const uint8_t* target = reinterpret_cast<const uint8_t*>(&words[kWords + 3]) + offset;
        const uint32_t* bigEndian = static_cast<const uint32_t*>(entry.bigEndian);
        // The big-endian entry: mflr, std, stdu, eight stores; the join lands right after them.
        EXPECT_EQ(target, reinterpret_cast<const uint8_t*>(bigEndian + 11)) << entry.name;
        // The stores start at word 3 here but at word 2 in the little-endian part, because this
        // entry creates its stack frame before the stores and the other one after them.
        for (unsigned i = 0; i < 8; ++i)
            EXPECT_EQ(bigEndian[3 + i], expectedLittleEndianPart[2 + i]) << "store " << i;
    }
}
