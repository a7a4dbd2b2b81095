// The fault inspector on synthetic signal contexts: decoding, effective addresses and the page
// tests.
#include "FaultTestSupport.h"
#include "PpcSampleWords.h"

#include "platform/HostFaultInfo.h"
#include "targetInterpreter/FaultAccessDecoder.h"

#include <gtest/gtest.h>

#include <set>
#include <string.h>
#include <string>

namespace {

// Records decodeUnimplemented instead of ending the process.
class ProbeInspector : public FaultInspector {
public:
    // The probe survives a refused decode, so a single test can feed it the whole sample list and
    // read afterwards whether the word was refused.
    explicit ProbeInspector(ExceptionState* context) : FaultInspector(context) {}
    void decodeUnimplemented(PPCTargetInterpreterInstruction) override { unimplemented = true; }
    bool unimplemented = false;
};

// Access sizes by the PowerPC naming rule: b byte, h halfword, w and s word, d doubleword.
unsigned sizeFromMnemonic(const std::string& m)
{
    // Float loads are settled before the general rule because their second letter is 'f' rather
    // than a unit. "lfsx" has 's' at index 2 and gives 4, while "lfdu" gives 8.
    if (m[0] == 'l' && m[1] == 'f')
        return m[2] == 's' ? 4 : 8;
    // Without this test "stfs" would reach the general rule with 'f' as its unit and come out as 8
    // instead of 4.
    if (m.compare(0, 3, "stf") == 0)
        return m[3] == 'd' ? 8 : 4; // stfd*, stfs* and stfiwx
    // The unit letter follows "l" in a load and "st" in a store: "lhax" gives 'h' and 2 bytes,
    // "stwux" gives 'w' and 4.
    char unit = m[0] == 'l' ? m[1] : m[2];
    if (unit == 'b')
        return 1;
    if (unit == 'h')
        return 2;
    if (unit == 'w')
        return 4;
    return 8;
}

TEST(FaultAccessDecoderTest, AcceptsExactlyTheLoadsAndStoresWithTheirSizeKindAndAddress)
{
    // The row list is expanded with a macro that keeps just the quoted name. The set drops
    // duplicates, so the size check below fails for a repeated row as well as for a missing one.
    std::set<std::string> accepted = {
#define FAULT_ACCESS(Name, size, kind, form) #Name,
#include "targetInterpreter/FaultAccessRows.def"
#undef FAULT_ACCESS
    };
    ASSERT_EQ(accepted.size(), 64u);

    // Registers not set here stay zero. r4 and r5 get values whose sums with the operands differ,
    // so an address computed from the wrong form shows up.
    ExceptionState context = {};
    context.uc_mcontext.gp_regs[4] = 0x1000;
    context.uc_mcontext.gp_regs[5] = 0x20;
    unsigned acceptedSamples = 0;
    for (unsigned k = 0; k < ppcSampleCount; ++k) {
        std::string operation = ppcSamples[k].operation;
        if (operation == "Lmw" || operation == "Stmw")
            continue; // they end the process; see the hook's tests
        // A new inspector for each sample keeps the flag of one refused word from carrying over to
        // the next.
        ProbeInspector inspector(&context);
        inspector.decodeAccess({ppcSampleWords[k]});
        const bool isAccess = accepted.count(operation) != 0;
        // Both directions count: a load or store that is refused fails here, and so does another
        // instruction that is accepted.
        EXPECT_EQ(!inspector.unimplemented, isAccess) << ppcSamples[k].text;
        if (!isAccess)
            continue;
        ++acceptedSamples;
        std::string text = ppcSamples[k].text;
        std::string mnemonic = text.substr(0, text.find(' '));
        // The platform's own store test and the inspector agree on every load and store.
        EXPECT_EQ(inspector.accessKind() == FaultInspector::kWrite,
                  isHostStoreInstruction(ppcSampleWords[k]))
            << text;
        // The mnemonic serves as a second witness, independent of the platform's store test: the
        // accepted samples starting with 's' have to be the writes.
        EXPECT_EQ(inspector.accessKind() == FaultInspector::kWrite, mnemonic[0] == 's') << text;
        EXPECT_EQ(inspector.accessSize(), sizeFromMnemonic(mnemonic)) << text;
        // "8(4)" is r4 + 8, "4,5" is r4 + r5.
        uint64_t expected = text.find('(') != std::string::npos ? 0x1008 : 0x1020;
        EXPECT_EQ(inspector.effectiveAddress(), expected) << text;
    }
    // The loop skips samples outside the table silently, so this count guards against a sample
    // list that has lost loads or stores.
    EXPECT_EQ(acceptedSamples, 64u);
    // lmw and stmw: the platform sees only stmw as a store.
    EXPECT_FALSE(isHostStoreInstruction(ppcSampleWord("lmw 20,8(4)")));
    EXPECT_TRUE(isHostStoreInstruction(ppcSampleWord("stmw 20,8(4)")));
}

TEST(FaultAccessDecoderTest, RegisterZeroReadsAsZeroOnlyWhereTheFormSaysSo)
{
    ExceptionState context = {};
    // GPR 0 holds a nonzero value so that the two readings of RA = 0 differ: for a displacement of
    // 8 the address is 8 if RA reads as zero and 0x5008 if the register is used.
    context.uc_mcontext.gp_regs[0] = 0x5000;
    context.uc_mcontext.gp_regs[4] = 0x1000;
    context.uc_mcontext.gp_regs[5] = 0x20;
    // RA is the five-bit field that starts 16 bits above the low end of the word. Clearing it
    // turns r4 into r0 and leaves the rest of the sample alone.
    const uint32_t raField = 31u << 16;
    // The last two rows test sign extension. In the lwz row, 8 | 0xfff8 is 0xfff8, or -8, and
    // 0x1000 - 8 = 0xff8. The ld row has to clear the low half first, since 8 | 0xfff4 would be
    // 0xfffc and give -4 instead of -12.
    struct Case {
        uint32_t word;
        uint64_t address;
    } cases[] = {
        {ppcSampleWord("lwz 3,8(4)") & ~raField, 8},            // (RA|0) + d
        {ppcSampleWord("lwzu 3,8(4)") & ~raField, 0x5008},      // GPR 0 + d
        {ppcSampleWord("stwu 3,8(4)") & ~raField, 8},           // (RA|0) + d
        {ppcSampleWord("lwzx 3,4,5") & ~raField, 0x20},         // (RA|0) + RB
        {ppcSampleWord("lwzux 3,4,5") & ~raField, 0x5020},      // GPR 0 + RB
        {ppcSampleWord("ldu 3,8(4)") & ~raField, 0x5008},       // GPR 0 + ds
        {ppcSampleWord("std 3,8(4)") & ~raField, 8},            // (RA|0) + ds
        {ppcSampleWord("lwz 3,8(4)") | 0xfff8, 0xff8},          // d = -8
        {(ppcSampleWord("ld 3,8(4)") & ~0xffffu) | 0xfff4, 0xff4}, // ds = -12; low bits 0 select ld
    };
    for (const Case& c : cases) {
        FaultInspector inspector(&context);
        inspector.decodeAccess({c.word});
        EXPECT_EQ(inspector.effectiveAddress(), c.address) << std::hex << c.word;
    }
    // The sums wrap at 64 bits.
    context.uc_mcontext.gp_regs[4] = ~uint64_t(0);
    FaultInspector wrapping(&context);
    wrapping.decodeAccess({ppcSampleWord("lwzx 3,4,5")});
    EXPECT_EQ(wrapping.effectiveAddress(), 0x1fu);
}

class InspectionTest : public ::testing::Test {
protected:
    // Tests also call this in the middle of a loop to restore the signal data between cases. It
    // leaves the page mappings alone, and the context has to be zeroed before setInstruction
    // stores the instruction address in it.
    void SetUp() override
    {
        memset(&info_, 0, sizeof info_);
        info_.si_signo = SIGSEGV;
        info_.si_code = 99; // neither code the inspector writes
        info_.si_addr = reinterpret_cast<void*>(0x1234);
        memset(&context_, 0, sizeof context_);
        setInstruction("lwz 3,8(4)");
    }
    void TearDown() override { pages_.clear(); }

    // Slot 32 is the saved NIP. It points at word_ itself, so a test can overwrite word_
    // afterwards and the inspector reads the new value without another call.
    void setInstruction(const char* text)
    {
        word_ = ppcSampleWord(text);
        context_.uc_mcontext.gp_regs[32] = reinterpret_cast<uint64_t>(&word_);
    }
    // Places the access so that its first byte is at `address`.
    void accessAt(uint64_t address) { context_.uc_mcontext.gp_regs[4] = address - 8; }

    bool inspect()
    {
        bool legitimate = false;
        FaultInspector::inspect(&info_, &context_, &legitimate);
        return legitimate;
    }
    // SetUp planted these two values, so finding them again shows that the inspector wrote neither
    // field.
    void expectUnchanged()
    {
        EXPECT_EQ(info_.si_code, 99);
        EXPECT_EQ(info_.si_addr, reinterpret_cast<void*>(0x1234));
    }

    SubjectPageTables pages_;
    siginfo_t info_;
    ExceptionState context_;
    uint32_t word_ = 0;
};

TEST_F(InspectionTest, OnlyDataStorageFaultsAreInspected)
{
    pages_.map(0, kTestWindow, kPageRead | kPageWrite);
    accessAt(pages_.hostAddress(0));
    // A fetch fault (si_addr at NIP), SIGBUS and SIGILL pass untouched.
    info_.si_addr = reinterpret_cast<void*>(&word_);
    EXPECT_FALSE(inspect());
    EXPECT_EQ(info_.si_code, 99);
    for (int signo : {SIGBUS, SIGILL, SIGFPE}) {
        SetUp();
        pages_.map(0, kTestWindow, kPageRead | kPageWrite);
        accessAt(pages_.hostAddress(0));
        info_.si_signo = signo;
        EXPECT_FALSE(inspect()) << signo;
        expectUnchanged();
    }
}

TEST_F(InspectionTest, PageTestsGiveTheCodeAndAddress)
{
    const uint64_t page = pages_.hostPageSize();
    // The access is judged page by page, and the reported address is the first byte that fails. An
    // 8-byte store at page - 4 has four bytes in each page: if the second page is at fault the
    // address is page, and if the first one is, it is page - 4.
    struct Case {
        const char* instruction;
        uint8_t firstProtection; // 0: unmapped
        uint8_t secondProtection;
        uint64_t offset;         // of the access from the first page's start
        bool legitimate;
        // 1 is SEGV_MAPERR (nothing mapped) and 2 is SEGV_ACCERR (mapped, but without the needed
        // permission). In the legitimate rows the code and fault offset are placeholders that are
        // not compared.
        int code;
        uint64_t faultOffset;
    } cases[] = {
        {"lwz 3,8(4)", kPageRead, 0, 16, true, 0, 0},
        {"stw 3,8(4)", kPageRead, 0, 16, false, 2, 16},
        {"stw 3,8(4)", 0, 0, 16, false, 1, 16},
        {"lwz 3,8(4)", kPageWrite, 0, 16, false, 2, 16},
        // An 8-byte store that runs into the second page.
        {"std 3,8(4)", kPageRead | kPageWrite, 0, page - 4, false, 1, page},
        {"std 3,8(4)", kPageRead | kPageWrite, kPageRead | kPageWrite, page - 4, true, 0, 0},
        {"std 3,8(4)", kPageRead | kPageWrite, kPageRead, page - 4, false, 2, page},
        {"std 3,8(4)", kPageRead, kPageRead | kPageWrite, page - 4, false, 2, page - 4},
        // A fitting access never looks at the next page.
        {"std 3,8(4)", kPageRead | kPageWrite, 0, page - 8, true, 0, 0},
    };
    for (const Case& c : cases) {
        SetUp();
        // Mappings from the previous row would otherwise remain and make a page that this row
        // calls unmapped look mapped.
        pages_.clear();
        if (c.firstProtection)
            pages_.map(0, kTestWindow, c.firstProtection);
        if (c.secondProtection)
            pages_.map(1, kTestWindow, c.secondProtection);
        setInstruction(c.instruction);
        accessAt(pages_.hostAddress(0) + c.offset);
        EXPECT_EQ(inspect(), c.legitimate) << c.instruction << " +" << c.offset;
        if (c.legitimate) {
            expectUnchanged();
            continue;
        }
        EXPECT_EQ(info_.si_code, c.code) << c.instruction << " +" << c.offset;
        EXPECT_EQ(reinterpret_cast<uint64_t>(info_.si_addr), pages_.hostAddress(0) + c.faultOffset);
    }
}

TEST_F(InspectionTest, ThePageMustBeMappedInTheAddressWindow)
{
    // The page has full permissions but belongs to the neighbouring window, so the inspector has
    // to report it as unmapped (1) and not as a permission failure (2).
    pages_.map(0, kTestWindow + 1, kPageRead | kPageWrite);
    accessAt(pages_.hostAddress(0));
    EXPECT_FALSE(inspect());
    EXPECT_EQ(info_.si_code, 1);
    // The translator's own data lies above every window.
    static uint64_t translatorWord;
    setInstruction("stw 3,8(4)");
    accessAt(reinterpret_cast<uint64_t>(&translatorWord));
    EXPECT_FALSE(inspect());
    EXPECT_EQ(info_.si_code, 1);
    EXPECT_EQ(info_.si_addr, static_cast<void*>(&translatorWord));
}

TEST_F(InspectionTest, LittleEndianCodeIsReadByteReversed)
{
    pages_.map(0, kTestWindow, kPageRead);
    accessAt(pages_.hostAddress(0));
    word_ = __builtin_bswap32(ppcSampleWord("stw 3,8(4)"));
    context_.uc_mcontext.gp_regs[33] = 1; // MSR[LE]
    // A load would be legitimate on this read-only page. Code 2 therefore shows that the swapped
    // word was turned back and decoded as a store.
    EXPECT_FALSE(inspect());
    EXPECT_EQ(info_.si_code, 2);
}

TEST_F(InspectionTest, UndecodableInstructionsEndTheProcess)
{
    pages_.map(0, kTestWindow, kPageRead);
    accessAt(pages_.hostAddress(0));
    const uint32_t dcbz = ppcSampleWord("dcbz 4,5");
    word_ = __builtin_bswap32(dcbz);
    context_.uc_mcontext.gp_regs[33] = 1;
    char expected[160];
    // The text is used as a regular expression, hence the escaped parentheses. It expects the
    // instruction in its normal byte order, not the reversed word that lies in memory.
    snprintf(expected, sizeof expected,
             "virtual void FaultInspector::decodeUnimplemented\\(PPCTargetInterpreterInstruction\\): "
             "Failed to decode instruction at 0x%lx, instruction 0x%x",
             static_cast<unsigned long>(context_.uc_mcontext.gp_regs[32]), dcbz);
    // The statement runs in a child process, so the exit does not end the test program. The
    // message is matched against the child's standard error, which is why error reporting is
    // switched there first.
    EXPECT_EXIT(
        {
            reportErrorsOnStandardError();
            inspect();
        },
        ::testing::ExitedWithCode(1), expected);
}

} // namespace
