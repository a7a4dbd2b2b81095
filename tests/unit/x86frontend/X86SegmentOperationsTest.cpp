// Segment-register loads, far transfers and the selector instructions over assembled x86
// cases: descriptor tables in the evaluator's memory, records as x86 Linux keeps them.
#include "RectifierTestSupport.h"
#include "X86OperationRows.h"

#include "translationDataManager/common/SubjectStateWord.h"

#include "irConstructor/Sx86/FrontEndSwitches.h"
#include "irConstructor/Sx86/X86SegmentSubstitutes.h"
#include "irConstructor/Sx86/X86SubstituteFunctions.h"

namespace {

// The tables lie 0x1000 bytes apart in the evaluator's memory, so at 16 bytes a record the global
// table has room for 256 entries before it would run into the local one.
constexpr uint32_t kGlobalTable = 0x9000;
constexpr uint32_t kLocalTable = 0xA000;
// These are bits of the 64-bit state word a block is built under. The tests pass them to buildCase
// as the entry state and look for them again in lazyFlagsWord, which holds the state at the exit.
constexpr uint64_t kStack16 = 1ull << 0;
constexpr uint64_t kCode16 = 1ull << 1;
constexpr uint64_t kDsMark = 1ull << 49;
constexpr uint64_t kCsMark = 1ull << 47;
constexpr uint64_t kSsMark = 1ull << 48;
// A two-bit field, not a flag. The exit words checked here hold both bits, asking refreshStateWord
// to settle the state at the exit, and the successor's word has the field back at 0.
constexpr uint64_t kRefreshKind = 3ull << 16;
// A block the interpreter refuses (bit 2: an override pending) keeps its far transfers: their
// generated form. Elsewhere one that may leave the flat code segment goes to the interpreter.
constexpr uint64_t kGenerated = 1ull << 2;

// A record is four 32-bit words: entry number, base, limit, flags. The index is the selector
// without its low three bits, so selector 0x33 (0x33 >> 3 = 6) finds its record at table + 0x60.
void writeRecord(X86BlockHarness& h, uint32_t table, uint32_t index, uint32_t base, uint32_t limit, uint32_t flags)
{
    uint32_t record = table + index * 16;
    h.eval.writeMemory(record, index, 4);
    h.eval.writeMemory(record + 4, base, 4);
    h.eval.writeMemory(record + 8, limit, 4);
    h.eval.writeMemory(record + 12, flags, 4);
}

// Gives the evaluator the inputs the cases share: both tables, the stack, the exit address in EDX
// and the data pointer in ECX. The tests call it after buildCase and before they read a result,
// because the block's definitions are evaluated on these values. A test that needs other register
// values or records sets them afterwards.
void setTables(X86BlockHarness& h)
{
    h.eval.registers[REG_GDTR] = 0;
    h.eval.registers[REG_GDTR_ERROR] = kGlobalTable;
    h.eval.registers[REG_LDTR] = 0;
    h.eval.registers[REG_LDTR_ERROR] = kLocalTable;
    h.eval.registers[REG_ESP] = kStack;
    h.eval.registers[REG_EDX] = kExit;
    h.eval.registers[REG_ECX] = kData;
    // Selector 0x33 is entry 6 of the global table with privilege level 3. The tests recognise
    // this record by its base, 0x12345000.
    writeRecord(h, kGlobalTable, 6, 0x12345000, 0xFFFFF, 0x51); // 32-bit, limit in pages
    // Selector 0x0F has bit 2 set, which picks the local table, and 0x0F >> 3 = 1 picks this
    // entry.
    writeRecord(h, kLocalTable, 1, 0x00400000, 0x1234, 0x00);  // 16-bit, limit in bytes
}

// True as soon as one of the registers has a definition pending in the block. It asks whether a
// write exists at all, which evaluating the register could not tell, since an unwritten one simply
// yields its entry value.
bool definesAny(X86BlockHarness& h, std::initializer_list<uint32_t> regs)
{
    for (uint32_t reg : regs)
        if (h.ir->getPendingDefinitionValue(reg))
            return true;
    return false;
}

TEST(X86SegmentOperations, MoveToASegmentRegisterReadsItsDescriptor)
{
    // The limits come out in bytes. A limit of 0xFFFFF pages becomes 0xFFFFF << 12 | 0xFFF =
    // 0xFFFFFFFF, while 0x1234 is already in bytes and stays. In the second row AX is 0 and the
    // selector still reads 0x0F, so the case supplies its selector itself.
    const struct {
        const char* name;
        uint32_t ax;
        uint32_t segment;
        uint32_t selector, base, limit;
    } rows[] = {
        {"mov_gs_ax", 0x33, REG_GS, 0x33, 0x12345000, 0xFFFFFFFF},
        {"mov_fs_ldt", 0, REG_FS, 0x0F, 0x00400000, 0x1234},
    };
    for (const auto& row : rows) {
        X86BlockHarness h;
        ASSERT_TRUE(buildCase(h, row.name));
        setTables(h);
        h.eval.registers[REG_EAX] = row.ax;
        EXPECT_EQ(h.countNodes(ExpressionType::X86ThreeResults), 1u) << row.name;
        // The lookup names the register it checks the selector against.
        for (uint32_t i = 0; i < h.ir->loadStores.count; ++i) {
            const AbstractOperation* node = h.ir->loadStores.items[i];
            if (node && node->expressionType == ExpressionType::X86ThreeResults) {
                EXPECT_EQ(node->immediates[0], row.segment) << row.name;
            }
        }
        EXPECT_EQ(h.reg(row.segment), row.selector) << row.name;
        // The base and limit registers follow the same order as the segment registers, so a
        // segment's distance from ES finds both.
        EXPECT_EQ(h.reg(REG_ES_BASE + row.segment - REG_ES), row.base) << row.name;
        EXPECT_EQ(h.reg(REG_ES_LIMIT + row.segment - REG_ES), row.limit) << row.name;
        EXPECT_EQ(h.reg(REG_TEMP1), row.segment) << row.name;
        // Both rows expect 1, though the local record is a 16-bit one. For these data segments
        // temp2 is therefore not the record's 32-bit flag, as it is for the code segment in the
        // far jumps below.
        EXPECT_EQ(h.reg(REG_TEMP2), 1u) << row.name;
        // The block ends after the move, whose substitute sends the thread on in the
        // interpreter when the segment's accesses need checks; the exit settles FS's or GS's
        // check bit.
        EXPECT_EQ(h.ir->pendingBlockHelper, &subst_SegmentChecksLoaded) << row.name;
        EXPECT_TRUE(h.constructor->lazyState.modeChanged) << row.name;
    }
}

TEST(X86SegmentOperations, ConstantDataSelectorsSettleTheBaseMarks)
{
    // Each row enters with the opposite of what it expects: the flat selectors start with their
    // mark set and must lose it, the other one starts without and must gain it. A flat SS also
    // drops the 16-bit stack bit. A 0 in set or clear leaves that check with nothing to ask.
    const struct {
        const char* name;
        uint64_t word;
        uint64_t set, clear;
    } rows[] = {
        {"mov_ds_flat", kDsMark, 0, kDsMark},
        {"mov_ds_other", 0, kDsMark, 0},
        {"mov_ss_flat", kSsMark | kStack16, 0, kSsMark | kStack16},
    };
    for (const auto& row : rows) {
        X86BlockHarness h;
        ASSERT_TRUE(buildCase(h, row.name, row.word));
        uint64_t word = h.context->lazyFlagsWord;
        EXPECT_EQ(word & row.set, row.set) << row.name;
        EXPECT_EQ(word & row.clear, 0u) << row.name;
        // Whether the segment's accesses are checked depends on its descriptor, which the
        // program may change: the exit settles it, and the substitute sends a checked thread on
        // in the interpreter.
        EXPECT_EQ(word & kRefreshKind, kRefreshKind) << row.name;
        EXPECT_EQ(h.ir->pendingBlockHelper, &subst_SegmentChecksLoaded) << row.name;
    }
    // A selector known only at run time leaves the mode to the exit.
    X86BlockHarness h;
    ASSERT_TRUE(buildCase(h, "mov_ds_ax"));
    setTables(h);
    h.eval.registers[REG_EAX] = 0x33;
    EXPECT_TRUE(h.constructor->lazyState.modeChanged);
    EXPECT_EQ(h.context->lazyFlagsWord & kRefreshKind, kRefreshKind);
    // The address after the two-byte move is known, yet the block ends in a computed exit, as the
    // state that goes with that address is settled only at run time.
    EXPECT_EQ(h.context->endKind, uint32_t(X86E_COMPUTED));
    EXPECT_EQ(h.exitValue(), kCaseStart + 2);
    EXPECT_EQ(h.reg(REG_TEMP1), uint32_t(REG_DS));
    EXPECT_EQ(h.reg(REG_DS), 0x33u);
}

// The successor's word is derived at the exit from the register that temp1 names, its selector
// and temp2: a DS that is not the flat selector gets its base mark, the flat one loses it.
TEST(X86SegmentOperations, ARunTimeSelectorSettlesTheMarkAtTheExit)
{
    // The entry word is again the opposite of the expected result, so a refresh that merely passed
    // the old mark on would fail for both selectors.
    for (uint32_t selector : {0x33u, 0x2Bu}) {
        X86BlockHarness h;
        ASSERT_TRUE(buildCase(h, "mov_ds_ax", selector == 0x2B ? kDsMark : 0));
        setTables(h);
        h.eval.registers[REG_EAX] = selector;
        RectifierThread thread(swapMode);
        // The refresh reads a thread, not the evaluator, so the values the block leaves in these
        // registers are carried over first.
        for (uint32_t reg : {REG_DS, REG_TEMP1, REG_TEMP2})
            thread.set(RegisterID(reg), h.reg(reg));
        uint64_t exitWord = h.context->lazyFlagsWord;
        uint64_t successor = 0;
        refreshStateWord(&successor, &exitWord, &thread.thread);
        EXPECT_EQ((successor & kDsMark) != 0, selector != 0x2B) << std::hex << selector;
        // The request is used up by the refresh. Left in the successor's word, it would ask for
        // another one.
        EXPECT_EQ(successor & kRefreshKind, 0u);
    }
}

// After IRET the successor's direction comes from the loaded image, whatever the word held.
TEST(X86SegmentOperations, IretHandsTheImagesDirectionToTheSuccessor)
{
    constexpr uint64_t kDirection = 1ull << 4;
    for (uint32_t image : {0x2u, 0x402u}) {
        X86BlockHarness h;
        // Bit 10 of the flags image, 0x400, is the direction flag. The block is built with the
        // direction opposite to the image's, so 0x402 starts from a clear bit and 0x2 from a set
        // one.
        ASSERT_TRUE(buildCase(h, "iret", (image & 0x400 ? 0 : kDirection) | kGenerated));
        setTables(h);
        // The frame IRET pops, from the stack pointer upwards: return offset, code selector, flags
        // image, each in a 4-byte slot.
        h.eval.writeMemory(kStack, 0x400, 4);
        h.eval.writeMemory(kStack + 4, 0x23, 4);
        h.eval.writeMemory(kStack + 8, image, 4);
        h.exitValue();
        RectifierThread thread(SWAP_MODE_HOST_ORDER);
        for (uint32_t reg : {REG_CS, REG_DF, REG_TEMP1, REG_TEMP2})
            thread.set(RegisterID(reg), h.reg(reg));
        uint64_t exitWord = h.context->lazyFlagsWord;
        uint64_t successor = 0;
        refreshStateWord(&successor, &exitWord, &thread.thread);
        EXPECT_EQ((successor & kDirection) != 0, (image & 0x400) != 0) << std::hex << image;
        EXPECT_EQ(successor & kRefreshKind, 0u);
    }
}

// Both refusals are decided while the block is built: no table is set up, no lookup node may
// appear, and the block ends in the substitute that raises the fault. EIP must be that of the
// refused instruction itself, which in the second case follows 5 bytes of other code.
TEST(X86SegmentOperations, RefusedSelectorsWriteNoSlot)
{
    const struct {
        const char* name;
        void (*substitute)(ThreadContext*, BasicBlock*);
        uint32_t faultOffset;
    } rows[] = {
        {"mov_cs", subst_IllegalInst, 0},
        {"mov_gs_beyond_table", subst_CPLViolation, 5},
    };
    for (const auto& row : rows) {
        X86BlockHarness h;
        ASSERT_TRUE(buildCase(h, row.name));
        EXPECT_EQ(h.ir->pendingBlockHelper, row.substitute) << row.name;
        EXPECT_EQ(h.reg(REG_EIP), kCaseStart + row.faultOffset) << row.name;
        EXPECT_FALSE(definesAny(h, {REG_CS, REG_GS, REG_GS_BASE, REG_GS_LIMIT, REG_CS_BASE, REG_CS_LIMIT}))
            << row.name;
        EXPECT_EQ(h.countNodes(ExpressionType::X86ThreeResults), 0u) << row.name;
    }
}

TEST(X86SegmentOperations, PopsOfSegmentRegisters)
{
    X86BlockHarness gs;
    ASSERT_TRUE(buildCase(gs, "pop_gs"));
    setTables(gs);
    // This POP takes a 16-bit operand: two bytes are read and ESP moves by 2, against 4 for the
    // POP DS below.
    gs.eval.writeMemory(kStack, 0x33, 2);
    EXPECT_EQ(gs.constructor->instructionCount, 1u) << "POP GS ends the block, to settle GS's checks";
    EXPECT_EQ(gs.ir->pendingBlockHelper, &subst_SegmentChecksLoaded);
    EXPECT_EQ(gs.reg(REG_GS), 0x33u);
    EXPECT_EQ(gs.reg(REG_GS_BASE), 0x12345000u);
    EXPECT_EQ(gs.reg(REG_ESP), kStack + 2);

    X86BlockHarness ds;
    ASSERT_TRUE(buildCase(ds, "pop_ds"));
    setTables(ds);
    // The upper half of the 4-byte slot is filled with ones to show that only the low word becomes
    // the selector.
    ds.eval.writeMemory(kStack, 0xFFFF0033, 4);
    EXPECT_EQ(ds.constructor->instructionCount, 1u);
    EXPECT_EQ(ds.context->lazyFlagsWord & kRefreshKind, kRefreshKind);
    EXPECT_EQ(ds.reg(REG_DS), 0x33u);
    EXPECT_EQ(ds.reg(REG_DS_BASE), 0x12345000u);
    EXPECT_EQ(ds.reg(REG_ESP), kStack + 4);
}

TEST(X86SegmentOperations, LdsLoadsTheOffsetAndTheSelectorAfterIt)
{
    X86BlockHarness h;
    ASSERT_TRUE(buildCase(h, "lds"));
    setTables(h);
    // ECX points here. The far pointer takes six bytes, the 32-bit offset first and the selector
    // in the two after it.
    h.eval.writeMemory(kData, 0xCAFEF00D, 4);
    h.eval.writeMemory(kData + 4, 0x33, 2);
    EXPECT_EQ(h.reg(REG_EAX), 0xCAFEF00Du);
    EXPECT_EQ(h.reg(REG_DS), 0x33u);
    EXPECT_EQ(h.reg(REG_DS_BASE), 0x12345000u);
    EXPECT_TRUE(h.constructor->lazyState.modeChanged);
    EXPECT_EQ(h.constructor->instructionCount, 1u);
}

TEST(X86SegmentOperations, FarJumps)
{
    // Without block extension, so that the block ends at the jump.
    const struct {
        const char* name;
        uint64_t word;
        uint32_t target;
    } flatRows[] = {{"ljmp_flat", kCsMark, 0x08049100}, {"ljmp_flat16", kCsMark | kCode16, 0x100}};
    for (const auto& row : flatRows) {
        X86BlockHarness flat;
        FE_EXTENDED_BLOCK = false;
        ASSERT_TRUE(buildCase(flat, row.name, row.word));
        FE_EXTENDED_BLOCK = true;
        EXPECT_EQ(flat.context->targetAddress, row.target) << row.name;
        EXPECT_EQ(flat.countNodes(ExpressionType::X86ThreeResults), 0u) << "the flat code segment reads no descriptor";
        EXPECT_EQ(flat.reg(REG_CS), 0x23u) << row.name;
        EXPECT_EQ(flat.reg(REG_CS_BASE), 0u) << row.name;
        EXPECT_FALSE(flat.constructor->lazyState.modeChanged) << row.name;
        EXPECT_EQ(flat.context->lazyFlagsWord & (kCsMark | kCode16), 0u) << row.name << ": 32-bit flat code follows";
    }

    X86BlockHarness other;
    ASSERT_TRUE(buildCase(other, "ljmp_other", kGenerated));
    setTables(other);
    EXPECT_EQ(other.countNodes(ExpressionType::X86ThreeResults), 1u);
    // The new base comes from the descriptor, so the target exists only at run time: 0x12345000 +
    // 0x100.
    ASSERT_EQ(other.context->endKind, uint32_t(X86E_COMPUTED));
    EXPECT_EQ(other.exitValue(), 0x12345100u) << "offset plus the new code-segment base";
    EXPECT_EQ(other.reg(REG_TEMP2), 1u) << "the 32-bit flag of the code segment";
    EXPECT_TRUE(other.context->lazyFlagsWord & kCsMark);

    X86BlockHarness memory;
    ASSERT_TRUE(buildCase(memory, "ljmp_memory", kGenerated));
    setTables(memory);
    memory.eval.writeMemory(kData, 0x200, 4);
    memory.eval.writeMemory(kData + 4, 0x33, 2);
    EXPECT_EQ(memory.exitValue(), 0x12345200u);
    EXPECT_EQ(memory.reg(REG_CS), 0x33u);
}

TEST(X86SegmentOperations, FarCalls)
{
    X86BlockHarness null;
    ASSERT_TRUE(buildCase(null, "lcall_null", kGenerated));
    setTables(null);
    EXPECT_EQ(null.ir->pendingBlockHelper, &subst_CPLViolation);
    EXPECT_EQ(null.reg(REG_EIP), kCaseStart);
    EXPECT_EQ(null.reg(REG_ESP), kStack) << "the stack pointer is not written";
    EXPECT_EQ(null.countNodes(ExpressionType::Store), 0u)
        << "nothing is pushed before the selector is found refused";

    X86BlockHarness flat;
    ASSERT_TRUE(buildCase(flat, "lcall_flat"));
    setTables(flat);
    flat.eval.registers[REG_CS] = 0x23;
    // Selector 0x23 is entry 4, which setTables leaves unwritten. With base 0 the target is the
    // plain offset.
    writeRecord(flat, kGlobalTable, 4, 0, 0xFFFFF, 0x51);
    EXPECT_EQ(flat.reg(REG_ESP), kStack - 8);
    // The old CS is pushed first and so lies above the return offset, which is the address after
    // the 7-byte call.
    EXPECT_EQ(flat.eval.readMemory(kStack - 4, 4), 0x23u);
    EXPECT_EQ(flat.eval.readMemory(kStack - 8, 4), kCaseStart + 7);
    EXPECT_EQ(flat.exitValue(), 0x08049100u);
    EXPECT_EQ(flat.context->lazyFlagsWord & kCsMark, 0u);
}

// These blocks are built without kGenerated. A transfer stays in generated code only if its
// selector is a constant and the flat one; a selector from memory or the stack is unknown at this
// point, and a constant one that is null or not flat is handed over too.
TEST(X86SegmentOperations, FarTransfersThatMayLeaveTheFlatCodeSegmentGoToTheInterpreter)
{
    const struct {
        const char* name;
        bool handedOver;
    } rows[] = {{"ljmp_other", true}, {"ljmp_memory", true}, {"lcall_null", true}, {"lret", true},
                {"iret", true},        {"lcall_flat", false}, {"ljmp_flat", false}};
    for (const auto& row : rows) {
        X86BlockHarness h;
        ASSERT_TRUE(buildCase(h, row.name));
        EXPECT_EQ(h.ir->pendingBlockHelper == &subst_InterpretInstruction, row.handedOver) << row.name;
        if (row.handedOver) {
            EXPECT_EQ(h.reg(REG_EIP), kCaseStart) << row.name << ": the interpreter starts at it";
            EXPECT_EQ(h.countNodes(ExpressionType::X86ThreeResults), 0u) << row.name;
        }
    }
}

TEST(X86SegmentOperations, FarReturnsAndIret)
{
    X86BlockHarness ret;
    ASSERT_TRUE(buildCase(ret, "lret", kGenerated));
    setTables(ret);
    ret.eval.writeMemory(kStack, 0x300, 4);
    ret.eval.writeMemory(kStack + 4, 0x33, 4);
    EXPECT_EQ(ret.exitValue(), 0x12345300u);
    // Two 4-byte slots are popped, offset and selector. IRET below pops a third for the flags and
    // moves ESP by 12.
    EXPECT_EQ(ret.reg(REG_ESP), kStack + 8);
    EXPECT_EQ(ret.reg(REG_CS), 0x33u);
    EXPECT_TRUE(ret.constructor->lazyState.modeChanged);

    X86BlockHarness iret;
    ASSERT_TRUE(buildCase(iret, "iret", kGenerated));
    setTables(iret);
    iret.eval.writeMemory(kStack, 0x400, 4);
    iret.eval.writeMemory(kStack + 4, 0x33, 4);
    iret.eval.writeMemory(kStack + 8, 0x8C1, 4); // OF, SF, ZF... and CF
    EXPECT_EQ(iret.exitValue(), 0x12345400u);
    EXPECT_EQ(iret.reg(REG_ESP), kStack + 12);
    EXPECT_EQ(iret.reg(REG_CS), 0x33u);
    EXPECT_EQ(iret.reg(REG_CF), 1u);
    EXPECT_EQ(iret.reg(REG_ZF), 1u);
    // The exit refreshes the direction flag from the image with the code segment's state.
    EXPECT_EQ(iret.reg(REG_TEMP1), REG_CS | stateword::kRefreshDirectionToo);

    X86BlockHarness late;
    ASSERT_TRUE(buildCase(late, "add_then_iret", kGenerated));
    // The ADD takes two bytes and the block stops before IRET, so nothing of the transfer, neither
    // lookup nor mode change, may show in it.
    EXPECT_EQ(late.context->nextAddress, kCaseStart + 2) << "IRET begins a block of its own";
    EXPECT_EQ(late.countNodes(ExpressionType::X86ThreeResults), 0u);
    EXPECT_FALSE(late.constructor->lazyState.modeChanged);
}

TEST(X86SegmentOperations, ArplRaisesTheRequestedLevel)
{
    // The requested level is the low two bits of the selector. ARPL raises them to those of the
    // source if they are lower: 0x1230 with 3 gives 0x1233, and the upper half 0xABCD stays. In
    // the second row level 3 is already above 1.
    const Row rows[] = {
        {"arpl", "ARPL raises RPL 0 to 3", {{REG_EAX, 0xABCD1230}, {REG_EBX, 3}}, {}, {{REG_EAX, 0xABCD1233}}, {}, 0},
        {"arpl", "ARPL keeps a higher RPL", {{REG_EAX, 0x1233}, {REG_EBX, 1}}, {}, {{REG_EAX, 0x1233}}, {}, 0},
    };
    for (const Row& row : rows)
        check(row);
    X86BlockHarness h;
    ASSERT_TRUE(buildCase(h, "arpl"));
    EXPECT_EQ(h.constructor->instructionCount, 2u) << "ARPL does not end the block";
}

TEST(X86SegmentOperations, SelectorInstructionsCallTheirSubstitutes)
{
    // LAR and LSL write a register, so temp1 carries the destination's number and temp2 the
    // selector. VERR and VERW have no destination register, and temp1 is the selector itself.
    const struct {
        const char* name;
        void (*substitute)(ThreadContext*, BasicBlock*);
        uint32_t temp1;
    } rows[] = {
        {"lar", subst_LAR, REG_EAX},
        {"lsl", subst_LSL, REG_EAX},
        {"verr", subst_VERR, 0x2B},
        {"verw", subst_VERW, 0x2B},
    };
    for (const auto& row : rows) {
        X86BlockHarness h;
        ASSERT_TRUE(buildCase(h, row.name));
        // The upper halves are filled to tell the cases apart: VERR and VERW must hand over
        // exactly 0x2B, whereas for LAR and LSL only the low word of temp2 is compared.
        h.eval.registers[REG_EAX] = 0x1234002B;
        h.eval.registers[REG_EBX] = 0x5678002B;
        EXPECT_EQ(h.ir->pendingBlockHelper, row.substitute) << row.name;
        EXPECT_EQ(h.constructor->instructionCount, 1u) << row.name;
        EXPECT_EQ(h.reg(REG_TEMP1), row.temp1) << row.name;
        if (row.substitute == subst_LAR || row.substitute == subst_LSL) {
            EXPECT_EQ(h.reg(REG_TEMP2) & 0xFFFF, 0x2Bu) << row.name;
        }
    }
}

} // namespace
