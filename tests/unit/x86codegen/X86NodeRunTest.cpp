// The x86 node classes generated through their shapes by both block drivers and run: string
// loop nodes with their result parts, locked nodes, the descriptor lookup with its table
// pointers, the time-stamp counter, and the divide that must never reach generation.
#include "../nodeGeneration/NodeRunSupport.h"
#include "EmitterRunSupport.h"

#include "irConstructor/common/UpperWordFacts.h"
#include "subjectMachineStateManager/common/RegisterID.h"

#include <cstring>

namespace {

using E = ExpressionType;

// Common ground for the node tests: it builds nodes by hand or through the builder, generates and
// runs them as one block, then compares register slots and subject memory. Mapping the image in
// SetUp is a precondition for every subject address used below.
class X86NodeRunTest : public NodeRunFixture {
protected:
    // The numbers double as slot numbers in the block. They follow x86 encoding order, which is
    // why 4 and 5 are missing between EBX and ESI.
    enum { EAX = 0, ECX = 1, EDX = 2, EBX = 3, ESI = 6, EDI = 7 };

    void SetUp() override
    {
        NodeRunFixture::SetUp();
        ASSERT_TRUE(image_.map());
        codeGenerationLittleEndian = 0;
        // The settings are global to the process, so they are saved and reset to defaults here and
        // put back in TearDown. A test can then switch an option on without changing what later
        // tests generate.
        saved_ = ::translationSettings;
        ::translationSettings = TranslationSettings();
    }
    void TearDown() override
    {
        ::translationSettings = saved_;
        image_.unmap();
        NodeRunFixture::TearDown();
    }

    Expression* cropped(uint32_t x86Register) { return b().makeCroppedAddress(reg(x86Register), 1); }

    // A multi-result node on the load/store list with `parts` result parts; part i is defined
    // into fields[i].
    Expression* multiResult(ExpressionType type, uint32_t size, std::initializer_list<Expression*> operands,
                            std::initializer_list<uint32_t> immediates, std::initializer_list<uint32_t> fields)
    {
        // The owner joins the load/store list before its parts exist, and each part points back to
        // it through operand 0. The order of `fields` is the contract: position i receives result
        // part i, so a list in the wrong order would put, say, the final count into a pointer
        // register.
        Expression* owner = node(type, size, kPlainBits, operands, immediates);
        context_->appendLoadStore(owner);
        uint32_t i = 0;
        for (uint32_t field : fields) {
            Expression* part = static_cast<Expression*>(context_->createNode(E::ResultProjection));
            part->operands[0] = owner;
            part->operandCount = 1;
            part->resultCount = 1;
            setResultPart(owner, i++, part);
            expressionBuilder.setRegDef(field, part);
        }
        return owner;
    }

    SubjectImage image_;
    TranslationSettings saved_;
};

TEST_F(X86NodeRunTest, RepMovsNodeMovesAndDefinesItsThreeResults)
{
    // `heavy` picks the block driver and `size` is the log2 of the element size: 0 moves bytes, 2
    // moves 4-byte elements. Thirteen elements therefore cover 13 or 52 bytes, both inside the
    // 64-byte pattern.
    for (bool heavy : {false, true})
        for (uint32_t size : {0u, 2u}) {
            freshBlock();
            // No pattern byte is zero, so the zeroed destination shows exactly where the copy
            // ended: one element too many would leave a nonzero byte just past the count.
            for (uint32_t k = 0; k < 64; ++k)
                SubjectImage::bytes(0x100)[k] = uint8_t(k + 1);
            std::memset(SubjectImage::bytes(0x200), 0, 64);
            block_.setSlot(ECX, 13);
            block_.setSlot(ESI, SubjectImage::address(0x100));
            block_.setSlot(EDI, SubjectImage::address(0x200));
            // The immediate is the direction, 0 for upwards. The operands are count, source and
            // destination, and the parts come back in that same order as their final values.
            multiResult(E::StringMove, size, {cropped(ECX), cropped(ESI), cropped(EDI)}, {0}, {ECX, ESI, EDI});
            generateAndRun(heavy);
            const uint32_t bytes = 13u << size;
            EXPECT_EQ(0, std::memcmp(SubjectImage::bytes(0x100), SubjectImage::bytes(0x200), bytes)) << heavy;
            EXPECT_EQ(0u, SubjectImage::bytes(0x200)[bytes]) << "nothing past the count";
            EXPECT_EQ(0u, block_.slot(ECX));
            EXPECT_EQ(SubjectImage::address(0x100 + bytes), block_.slot(ESI));
            EXPECT_EQ(SubjectImage::address(0x200 + bytes), block_.slot(EDI));
        }
}

TEST_F(X86NodeRunTest, RepStosAndLodsNodesKeepWhatTheirElementLeaves)
{
    for (bool heavy : {false, true}) {
        freshBlock();
        // The fill value leaves guard bytes on both sides of the six that get stored, so a store
        // starting too early or running too long is visible.
        std::memset(SubjectImage::bytes(0x300), 0xEE, 32);
        block_.setSlot(EAX, 0x11223344);
        block_.setSlot(ECX, 3);
        block_.setSlot(EDI, SubjectImage::address(0x302));
        // Size 1 stores the low 16 bits of EAX, three times. Only count and destination are
        // results, since a store leaves EAX alone.
        multiResult(E::StringStore, 1, {cropped(ECX), cropped(EDI), reg(EAX)}, {0}, {ECX, EDI});
        generateAndRun(heavy);
        // Two guard bytes, then 0x3344 three times in little-endian order at 0x302 to 0x307, then
        // a guard byte at 0x308, which is also where EDI must end.
        const uint8_t stored[] = {0xEE, 0xEE, 0x44, 0x33, 0x44, 0x33, 0x44, 0x33, 0xEE};
        EXPECT_EQ(0, std::memcmp(stored, SubjectImage::bytes(0x300), sizeof stored));
        EXPECT_EQ(SubjectImage::address(0x308), block_.slot(EDI));

        // This block builds on the one before: the bytes at 0x301 and 0x302 are those just
        // checked, and EAX is not set again, so the upper 24 bits expected below come from the
        // earlier 0x11223344.
        freshBlock();
        block_.setSlot(ECX, 2);
        block_.setSlot(ESI, SubjectImage::address(0x302));
        // LODSB downwards: 0x44 at 0x302, then 0xEE at 0x301; AL only changes.
        multiResult(E::StringLods, 0, {cropped(ECX), cropped(ESI), reg(EAX)}, {1}, {ECX, ESI, EAX});
        generateAndRun(heavy);
        // The last element loaded wins. The first load puts 0x44 over an equal AL, so only the
        // second, 0xEE, shows in the register.
        EXPECT_EQ(0x112233EEu, block_.slot(EAX));
        EXPECT_EQ(SubjectImage::address(0x300), block_.slot(ESI));
        EXPECT_EQ(0u, block_.slot(ECX));
    }
}

TEST_F(X86NodeRunTest, RepneScasbStopsAtTheThirdElement)
{
    for (bool heavy : {false, true}) {
        freshBlock();
        // The second 'c' at index 4 catches a scan that misses the first match: it would leave a
        // count of 5 instead of 7.
        const uint8_t text[] = {'a', 'b', 'c', 'd', 'c'};
        std::memcpy(SubjectImage::bytes(0x400), text, sizeof text);
        block_.setSlot(ECX, 10);
        block_.setSlot(EDI, SubjectImage::address(0x400));
        block_.setSlot(EAX, 0x12345663); // AL = 'c'
        Expression* al = node(E::AndImm, kSize32, kPlainBits, {reg(EAX)}, {0xFF});
        // The immediates are the direction (0, upwards) and the stop condition (1, stop on
        // equality). The third part is the last element read from memory, kept so that flags can
        // be worked out from it afterwards.
        multiResult(E::StringScan, 0, {cropped(ECX), cropped(EDI), al}, {0, 1}, {ECX, EDI, kResult});
        generateAndRun(heavy);
        // Three elements are consumed, the matching one included: 10 - 3 = 7, and EDI stands one
        // past the match at 0x403.
        EXPECT_EQ(7u, block_.slot(ECX));
        EXPECT_EQ(SubjectImage::address(0x403), block_.slot(EDI));
        EXPECT_EQ(uint32_t('c'), block_.slot(kResult));
    }
}

TEST_F(X86NodeRunTest, RepeCmpswDownStopsAfterTheFirstDifference)
{
    for (bool heavy : {false, true}) {
        freshBlock();
        writeLittleEndian(SubjectImage::bytes(0x500), 0x1234, 2);
        writeLittleEndian(SubjectImage::bytes(0x600), 0x1235, 2);
        block_.setSlot(ECX, 4);
        block_.setSlot(EDI, SubjectImage::address(0x500));
        block_.setSlot(ESI, SubjectImage::address(0x600));
        // With two pointers the node has five parts: count, EDI, the element read through EDI,
        // ESI, and the element read through ESI. Immediates {1, 0} mean downwards and go on while
        // equal.
        multiResult(E::StringScan, 1, {cropped(ECX), cropped(EDI), cropped(ESI)}, {1, 0},
                    {ECX, EDI, kResult, ESI, kResult + 1});
        generateAndRun(heavy);
        // The first pair already differs, yet it still counts: 4 - 1 = 3, and both pointers step
        // down by one 2-byte element, from 0x500 to 0x4FE and from 0x600 to 0x5FE.
        EXPECT_EQ(3u, block_.slot(ECX));
        EXPECT_EQ(SubjectImage::address(0x4FE), block_.slot(EDI));
        EXPECT_EQ(SubjectImage::address(0x5FE), block_.slot(ESI));
        EXPECT_EQ(0x1234u, block_.slot(kResult));
        EXPECT_EQ(0x1235u, block_.slot(kResult + 1));
    }
}

// The node clears the address's upper half before the access.
TEST_F(X86NodeRunTest, LockedNodesUseTheLow32BitsOfTheAddress)
{
    for (bool heavy : {false, true}) {
        freshBlock();
        writeLittleEndian(SubjectImage::bytes(0x700), 40, 4);
        // The junk in the upper word makes the full 64-bit value useless as an address, so the add
        // can reach the image only if that half is dropped.
        block_.setSlot64(kWide, 0xDEADBEEF00000000ull | SubjectImage::address(0x700));
        block_.setSlot(ECX, 2);
        expressionBuilder.setRegDef(kResult, node(E::AtomicAdd, kSize32, kPlainBits, {wide(kWide), reg(ECX)}));
        // The definition wraps the value it is given, so its operand 0 is the atomic node itself,
        // and that is what goes on the load/store list.
        context_->appendLoadStore(context_->definitions[kResult]->operands[0]);
        generateAndRun(heavy);
        // The result is the value before the addition, 40, while memory holds the sum, 42.
        EXPECT_EQ(40u, block_.slot(kResult));
        EXPECT_EQ(42u, readLittleEndian(SubjectImage::bytes(0x700), 4));
    }
}

// An address whose upper word is known clear (a general register, which every definition
// crops; a cropped sum) goes to the access as it is; a 64-bit field's value and a sum left to
// the page beyond the window are cropped first.
TEST_F(X86NodeRunTest, LockedNodesCropOnlyAnAddressWhoseUpperWordMayBeSet)
{
    ::translationSettings.irModifierBb = ::translationSettings.irModifierGb = 1;
    // Counts instructions in the emitted range that clear the upper 32 bits of a register in
    // place. A clear that copies from one register to another is not counted, so the test depends
    // on the crop using the same register as source and target.
    auto cropsIn = [](TargetAddress from, TargetAddress to) {
        uint32_t crops = 0;
        for (TargetAddress at = from; at < to; at += 4)
            for (uint32_t r = 0; r < 32; ++r)
                crops += *reinterpret_cast<const uint32_t*>(at) == P::clrldi(Gpr(r), Gpr(r), 32);
        return crops;
    };
    enum Kind { kRegister, kCroppedSum, kWideField, kRegisterPlus4 };
    // `clean` is the expected answer of upperWordKnownClear and at the same time decides the
    // expected number of crops, 0 or 1.
    struct Row {
        const char* what;
        Kind kind;
        bool clean;
    } rows[] = {{"a general register", kRegister, true},
                {"a cropped sum", kCroppedSum, true},
                {"a 64-bit field", kWideField, false},
                {"a general register plus 4", kRegisterPlus4, false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        freshBlock();
        writeLittleEndian(SubjectImage::bytes(0x740), 40, 4);
        const uint32_t at = SubjectImage::address(0x740);
        // For the two sums EBX starts 4 below the target, so that adding ESI or the immediate 4
        // lands on it. All four kinds thus reach the same word at 0x740 and share the checks at
        // the end.
        block_.setSlot(EBX, row.kind == kRegister ? at : at - 4);
        block_.setSlot(ESI, 4);
        block_.setSlot64(kWide, 0xDEADBEEF00000000ull | at);
        block_.setSlot(ECX, 2);
        Expression* address = nullptr;
        switch (row.kind) {
        case kRegister: address = reg(EBX); break;
        case kCroppedSum:
            address = b().makeCroppedAddress(b().makeAdd(2, reg(EBX), reg(ESI)), 0);
            break;
        case kWideField: address = wide(kWide); break;
        case kRegisterPlus4: address = b().makeAddImmediate(2, reg(EBX), 4); break;
        }
        // Checking the predicate first separates a wrong fact about the address from a generator
        // that ignores a right one.
        ASSERT_EQ(upperWordKnownClear(address, true), row.clean);
        Expression* add = node(E::AtomicAdd, kSize32, kPlainBits, {address, reg(ECX)});
        expressionBuilder.setRegDef(kResult, add);
        context_->appendLoadStore(add);
        // Taken before generation, so that the scan covers only the code emitted for this row.
        const TargetAddress from = backEnd_.getCurrentAddress();
        generateAndRun(false);
        EXPECT_EQ(cropsIn(from, backEnd_.getCurrentAddress()), row.clean ? 0u : 1u);
        EXPECT_EQ(40u, block_.slot(kResult));
        EXPECT_EQ(42u, readLittleEndian(SubjectImage::bytes(0x740), 4));
    }
}

// The builder's operand order: address, new value, comparand.
TEST_F(X86NodeRunTest, CompareExchangeFromTheBuilderStoresTheNewValueOnEquality)
{
    // The comparand in EAX is 7. Memory holding 7 matches and becomes 0x5151; memory holding 8
    // stays 8. Either way the result is the old memory value, which is how a caller tells the two
    // apart.
    for (uint32_t memory : {7u, 8u}) {
        freshBlock();
        writeLittleEndian(SubjectImage::bytes(0x720), memory, 2);
        block_.setSlot(EBX, SubjectImage::address(0x720));
        block_.setSlot(ECX, 0x5151);
        block_.setSlot(EAX, 7);
        expressionBuilder.setRegDef(kResult, b().makeAtomicCompareExchange(kPlainBits, reg(EBX), reg(ECX), reg(EAX), 1));
        generateAndRun(false);
        EXPECT_EQ(memory, block_.slot(kResult));
        EXPECT_EQ(memory == 7 ? 0x5151u : memory, readLittleEndian(SubjectImage::bytes(0x720), 2));
    }
}

// Runs the descriptor lookup against two tables owned by the fixture. A test fills records with
// setRecord, calls lookUp, and then reads the raise log and the three result slots.
class DescriptorLookupRunTest : public X86NodeRunTest {
protected:
    // Records of 16 bytes, little-endian: entry, base, limit, flags.
    static void setRecord(uint8_t* table, uint32_t index, uint32_t base, uint32_t limit, uint32_t flags)
    {
        // The index is not checked: the global table has room for 32 records and the local one for
        // 8.
        uint8_t* r = table + 16 * index;
        writeLittleEndian(r, index, 4);
        writeLittleEndian(r + 4, base, 4);
        writeLittleEndian(r + 8, limit, 4);
        writeLittleEndian(r + 12, flags, 4);
    }

    // gdtr in fields 81 and 82, ldtr in 83 and 84 (high word first), the selector in EAX,
    // loaded into segment register `into`.
    void lookUp(uint32_t selector, bool heavy, uint32_t into = REG_DS)
    {
        freshBlock();
        // The tables are host objects with 64-bit addresses, so each pointer is split over two
        // 32-bit fields.
        const uint64_t gdt = reinterpret_cast<uint64_t>(gdt_), ldt = reinterpret_cast<uint64_t>(ldt_);
        block_.setSlot(81, uint32_t(gdt >> 32));
        block_.setSlot(82, uint32_t(gdt));
        block_.setSlot(83, uint32_t(ldt >> 32));
        block_.setSlot(84, uint32_t(ldt));
        block_.setSlot(EAX, selector);
        Expression* g = node(E::GlobalDescriptorTable, kNotSized, kPlainBits, {reg(81), reg(82)});
        Expression* l = node(E::LocalDescriptorTable, kNotSized, kPlainBits, {reg(83), reg(84)});
        // The parts are the segment's base, its limit in bytes, and a value that is 1 for the
        // record with flag bit 0 set and 0 for the one with no flags.
        multiResult(E::X86ThreeResults, kNotSized, {g, l, reg(EAX)}, {into}, {kResult, kResult + 1, kResult + 2});
        // A marker that survives only if no base is written, which lets the fault tests show that
        // the raise came before the results. The log is cleared as well, so its count belongs to
        // this run alone.
        block_.setSlot(kResult, 0xAAAA);
        signalRaiseLog() = SignalRaiseLog();
        generateAndRun(heavy);
    }

    // Bit 31 lies apart from the descriptor's own flag bits in the low byte. A local record
    // without it is refused as never installed.
    static constexpr uint32_t kInstalled = 1u << 31, kNotPresent = 1u << 5;
    alignas(16) uint8_t gdt_[32 * 16] = {};
    alignas(16) uint8_t ldt_[8 * 16] = {};
};

TEST_F(DescriptorLookupRunTest, TheSelectorPicksTheTableAndTheRecord)
{
    setRecord(gdt_, 5, 0x11110000, 0x2345, 0x00);
    // Flag bit 4 in 0x51 makes the limit count 4 KiB pages: 0xFFFFF shifted left by 12 with the
    // low 12 bits set gives 0xFFFFFFFF.
    setRecord(ldt_, 1, 0x0804A000, 0xFFFFF, kInstalled | 0x51);
    for (bool heavy : {false, true}) {
        // A selector is index << 3, plus 4 for the local table, plus the privilege in the low two
        // bits: 0x0F = 1 << 3 | 4 | 3, and 0x2B = 5 << 3 | 3.
        lookUp(0x0F, heavy); // index 1 of the local table, privilege 3
        EXPECT_EQ(0u, signalRaiseLog().raises);
        EXPECT_EQ(0x0804A000u, block_.slot(kResult));
        EXPECT_EQ(0xFFFFFFFFu, block_.slot(kResult + 1)) << "a page-granular limit covers its last page whole";
        EXPECT_EQ(1u, block_.slot(kResult + 2));
        lookUp(0x2B, heavy); // index 5 of the global table
        EXPECT_EQ(0u, signalRaiseLog().raises);
        EXPECT_EQ(0x11110000u, block_.slot(kResult));
        EXPECT_EQ(0x2345u, block_.slot(kResult + 1));
        EXPECT_EQ(0u, block_.slot(kResult + 2));
    }
}

// Index 63 of the global table lies past its 32 records: #GP, and nothing is read.
TEST_F(DescriptorLookupRunTest, AGlobalIndexAbove31RaisesTheGeneralProtectionFault)
{
    lookUp(0x1FB, false);
    EXPECT_EQ(1u, signalRaiseLog().raises);
    EXPECT_EQ(13u << 24 | 11u, signalRaiseLog().record.signal);
    EXPECT_EQ(128u, signalRaiseLog().record.code);
    EXPECT_EQ(0xAAAAu, block_.slot(kResult));
}

// What the register cannot take raises the interpreter's fault before anything is loaded: the
// signal with the x86 vector above it (#GP SIGSEGV, #NP and #SS SIGBUS), si_code SI_KERNEL.
TEST_F(DescriptorLookupRunTest, ARefusedSelectorRaisesItsFaultBeforeAnythingIsLoaded)
{
    setRecord(ldt_, 1, 0, 0xFFFF, kInstalled | 0x01 | kNotPresent);     // data, not present
    setRecord(ldt_, 2, 0, 0xFFFF, kInstalled | 0x01 | 2 << 1 | 1 << 3); // execute-only code
    setRecord(ldt_, 3, 0, 0xFFFF, kInstalled | 0x01 | 1 << 3);          // read-only data
    setRecord(ldt_, 4, 0, 0xFFFF, 0x01);                                // never installed
    // On a mismatch the word shows both halves: np is vector 11 over signal 7, and ss is vector 12
    // over the same signal.
    const uint32_t gp = 13u << 24 | 11u, np = 11u << 24 | 7u, ss = 12u << 24 | 7u;
    // A `word` of 0 means the load is accepted. Outcomes depend on the target register: a null
    // selector (0x00, 0x03) is refused for SS but 0x03 is fine for FS, and the read-only record
    // behind 0x1F is refused for SS but fine for ES. Order matters too: 0x0C names the record that
    // is not present with privilege 0 and gives #GP, not #SS, so privilege is judged before
    // presence.
    const struct {
        uint32_t selector, into, word;
    } rows[] = {
        {0x03, REG_SS, gp},   {0x00, REG_SS, gp},  {0x03, REG_FS, 0},    {0x2B, REG_SS, 0},
        {0x23, REG_SS, gp},   {0x2B, REG_CS, gp},  {0x0F, REG_FS, np},   {0x0F, REG_SS, ss},
        {0x17, REG_DS, gp},   {0x1F, REG_SS, gp},  {0x1F, REG_ES, 0},    {0x27, REG_GS, gp},
        {0x3B, REG_FS, gp},   {0x0C, REG_SS, gp},  {0x1FB, REG_GS, gp},
    };
    for (const auto& row : rows)
        for (bool heavy : {false, true}) {
            lookUp(row.selector, heavy, row.into);
            const SignalRaiseLog& log = signalRaiseLog();
            EXPECT_EQ(row.word != 0 ? 1u : 0u, log.raises) << std::hex << row.selector << " into " << row.into;
            // Accepted rows check only that nothing was raised; the loaded values are covered by
            // the table and record test.
            if (row.word == 0)
                continue;
            EXPECT_EQ(row.word, log.record.signal) << std::hex << row.selector << " into " << row.into;
            EXPECT_EQ(128u, log.record.code);
            EXPECT_EQ(0xAAAAu, block_.slot(kResult)) << "nothing loaded";
        }
}

TEST_F(X86NodeRunTest, TheTimeStampNeverGoesBackwards)
{
    uint64_t last = 0;
    for (int round = 0; round < 3; ++round) {
        freshBlock();
        Expression* owner = node(E::X86TimeStamp, kNotSized, kPlainBits, {});
        context_->appendLoadStore(owner);
        for (uint32_t i = 0; i < 2; ++i) {
            Expression* part = static_cast<Expression*>(context_->createNode(E::ResultProjection));
            part->operands[0] = owner;
            part->operandCount = 1;
            setResultPart(owner, i, part);
            // Part 0 is the high word and goes to EDX, part 1 the low word and goes to EAX, as
            // RDTSC delivers them.
            expressionBuilder.setRegDef(i == 0 ? EDX : EAX, part);
        }
        generateAndRun(false);
        const uint64_t now = uint64_t(block_.slot(EDX)) << 32 | block_.slot(EAX);
        // Equality is allowed, as two readings may fall in the same tick. The nonzero check
        // matters in the first round, where `last` is 0 and even a zero reading would pass this
        // comparison.
        EXPECT_GE(now, last);
        EXPECT_NE(0u, now);
        last = now;
    }
}

using X86NodeDeathTest = X86NodeRunTest;

TEST_F(X86NodeDeathTest, GeneratingTheOneNodeDivideEndsTheProcess)
{
    Expression* divide = node(E::X86Divide, kSize32, kPlainBits, {reg(EDX), reg(EAX), reg(ECX)});
    // The statement runs in a child process, so the exit does not take the test runner with it.
    // Both the exit code and the message on stderr must match, which tells this stop from a crash
    // or some other failure.
    EXPECT_EXIT(divide->generate(), ::testing::ExitedWithCode(1), "Reached an unimplemented generate.");
}

} // namespace
