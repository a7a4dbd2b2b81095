// Every instruction encoder against the cross assembler: each row's word comes from `as`.
#include "codeGenerator/Tppc/PpcInstructions.h"

#include <gtest/gtest.h>

namespace {

// Compares the word each encoder returns with the word the assembler produces for the equivalent
// text. One list of (call, text) pairs is expanded twice: once into a C++ table that runs the
// encoders, and once into a block of assembly placed in read-only data. Both expansions keep the
// list's order, so index i names the same instruction on both sides, and the main test walks them
// together after checking that their lengths agree. A new encoder is covered by adding a single
// row to the list. The last test checks the branch range predicates separately.
typedef PpcInstructions P;
// Register fields are five bits wide, so 0 clears every bit of a field and 31 sets every bit.
// Using both in different slots exposes a field that is shifted wrongly, too narrow or swapped
// with its neighbour: add(r0, r31, r3) only matches "add 0,31,3" if all three land in their own
// places.
constexpr Gpr r0(0), r1(1), r3(3), r4(4), r10(10), r11(11), r12(12), r22(22), r23(23), r31(31);
// Floating-point registers use the same five-bit fields but have their own type, so f31 and r31
// both encode as 31.
constexpr Fpr f0(0), f1(1), f31(31);
// A condition register field number takes three bits, so cr0 and cr7 are its two extremes.
constexpr CrField cr0(0), cr7(7);
// In the base slot of addi and of indexed loads and stores, the number 0 means the constant zero
// instead of the contents of r0. This value requests that form explicitly: addi(r0, zero, -32768)
// must equal "li 0,-32768", and lbzx(r31, zero, r31) must equal "lbzx 31,0,31".
constexpr RaOrZero zero = RaOrZero::zero();

// (encoder call, assembly text): r0 and r31 in every slot, immediates at their edges.
#define PPC_ENCODING_CASES(X)                                                        \
    X(P::addi(r3, r4, -1), "addi 3,4,-1")                                            \
    X(P::addi(r31, r31, 32767), "addi 31,31,32767")                                  \
    X(P::addi(r0, zero, -32768), "li 0,-32768")                                      \
    X(P::addis(r31, r0, 0x7fff), "addis 31,0,0x7fff")                                \
    X(P::li(r3, 5), "li 3,5")                                                        \
    X(P::lis(r3, -32768), "lis 3,-32768")                                            \
    X(P::addic(r0, r31, 0), "addic 0,31,0")                                          \
    X(P::addicDot(r0, r0, -1), "addic. 0,0,-1")                                      \
    X(P::subfic(r31, r0, 32767), "subfic 31,0,32767")                                \
    X(P::mulli(r3, r31, -32768), "mulli 3,31,-32768")                                \
    X(P::add(r0, r31, r3), "add 0,31,3")                                             \
    X(P::add(r31, r0, r31, true, true), "addo. 31,0,31")                             \
    X(P::subf(r3, r4, r31, false, true), "subf. 3,4,31")                             \
    X(P::subf(r31, r0, r0, true, false), "subfo 31,0,0")                             \
    X(P::neg(r31, r0), "neg 31,0")                                                   \
    X(P::mullw(r0, r31, r3), "mullw 0,31,3")                                         \
    X(P::mulhwu(r31, r0, r4), "mulhwu 31,0,4")                                       \
    X(P::divw(r3, r31, r0), "divw 3,31,0")                                           \
    X(P::divwu(r0, r3, r31), "divwu 0,3,31")                                         \
    X(P::ori(r31, r0, 0xffff), "ori 31,0,0xffff")                                    \
    X(P::ori(r0, r31, 0), "ori 0,31,0")                                              \
    X(P::oris(r3, r31, 0x8000), "oris 3,31,0x8000")                                  \
    X(P::xori(r0, r31, 1), "xori 0,31,1")                                            \
    X(P::andiDot(r31, r0, 0xffff), "andi. 31,0,0xffff")                              \
    X(P::nop(), "nop")                                                               \
    X(P::and_(r31, r0, r3), "and 31,0,3")                                            \
    X(P::and_(r0, r31, r31, true), "and. 0,31,31")                                   \
    X(P::or_(r3, r0, r31), "or 3,0,31")                                              \
    X(P::xor_(r31, r31, r0), "xor 31,31,0")                                          \
    X(P::nor(r0, r3, r31, true), "nor. 0,3,31")                                      \
    X(P::mr(r31, r0), "mr 31,0")                                                     \
    X(P::extsw(r0, r31), "extsw 0,31")                                               \
    X(P::extsb(r31, r0), "extsb 31,0")                                               \
    X(P::extsh(r3, r4), "extsh 3,4")                                                 \
    X(P::slw(r0, r31, r3), "slw 0,31,3")                                             \
    X(P::srw(r31, r0, r4), "srw 31,0,4")                                             \
    X(P::sraw(r3, r31, r0), "sraw 3,31,0")                                           \
    X(P::srawi(r31, r0, 31), "srawi 31,0,31")                                        \
    X(P::rlwinm(r3, r3, 0, 0, 31), "rlwinm 3,3,0,0,31")                              \
    X(P::rlwinm(r0, r31, 31, 31, 0, true), "rlwinm. 0,31,31,31,0")                   \
    X(P::rlwnm(r31, r0, r3, 16, 31), "rlwnm 31,0,3,16,31")                           \
    X(P::rlwimi(r0, r31, 8, 0, 23), "rlwimi 0,31,8,0,23")                            \
    X(P::srwi(r0, r31, 12), "srwi 0,31,12")                                          \
    X(P::srwi(r3, r4, 31), "srwi 3,4,31")                                            \
    X(P::slwi(r31, r0, 1), "slwi 31,0,1")                                            \
    X(P::clrlwi(r3, r31, 16), "clrlwi 3,31,16")                                      \
    X(P::rldicl(r31, r0, 63, 63), "rldicl 31,0,63,63")                               \
    X(P::rldicl(r0, r31, 0, 0, true), "rldicl. 0,31,0,0")                            \
    X(P::rldicr(r3, r31, 32, 31), "rldicr 3,31,32,31")                               \
    X(P::rldic(r31, r31, 32, 25), "rldic 31,31,32,25")                               \
    X(P::rldic(r0, r3, 1, 62), "rldic 0,3,1,62")                                     \
    X(P::rldimi(r3, r10, 32, 0), "rldimi 3,10,32,0")                                 \
    X(P::rldimi(r0, r31, 63, 32), "rldimi 0,31,63,32")                               \
    X(P::clrldi(r31, r0, 32), "clrldi 31,0,32")                                      \
    X(P::sldi(r3, r4, 32), "sldi 3,4,32")                                            \
    X(P::cmpw(cr7, r0, r31), "cmpw 7,0,31")                                          \
    X(P::cmplw(cr0, r31, r0), "cmplw 0,31,0")                                        \
    X(P::cmpd(cr7, r31, r3), "cmpd 7,31,3")                                          \
    X(P::cmpwi(cr7, r31, -32768), "cmpwi 7,31,-32768")                               \
    X(P::cmpdi(cr0, r3, 0), "cmpdi 0,3,0")                                           \
    X(P::cmpdi(cr7, r31, -32768), "cmpdi 7,31,-32768")                               \
    X(P::cmplwi(cr0, r0, 0xffff), "cmplwi 0,0,0xffff")                               \
    X(P::lbz(r31, -1, r0), "lbz 31,-1(0)")                                           \
    X(P::lhz(r0, 32767, r31), "lhz 0,32767(31)")                                     \
    X(P::lwz(r0, 0, r3), "lwz 0,0(3)")                                               \
    X(P::lwz(r31, -32768, r12), "lwz 31,-32768(12)")                                 \
    X(P::stb(r0, 1, r31), "stb 0,1(31)")                                             \
    X(P::sth(r31, -2, r0), "sth 31,-2(0)")                                           \
    X(P::stw(r0, 0, r3), "stw 0,0(3)")                                               \
    X(P::stw(r31, 32764, r12), "stw 31,32764(12)")                                   \
    X(P::ld(r31, -8, r1), "ld 31,-8(1)")                                             \
    X(P::ld(r0, 32760, r31), "ld 0,32760(31)")                                       \
    X(P::std_(r22, -16, r1), "std 22,-16(1)")                                        \
    X(P::std_(r0, -32768, r31), "std 0,-32768(31)")                                  \
    X(P::lfd(f31, -8, r1), "lfd 31,-8(1)")                                           \
    X(P::stfd(f0, 32760, r31), "stfd 0,32760(31)")                                   \
    X(P::lbzx(r0, r22, r0), "lbzx 0,22,0")                                           \
    X(P::lbzx(r31, zero, r31), "lbzx 31,0,31")                                       \
    X(P::lhzx(r3, r31, r0), "lhzx 3,31,0")                                           \
    X(P::lwzx(r31, r0, r3), "lwzx 31,0,3")                                           \
    X(P::stwx(r0, r31, r3), "stwx 0,31,3")                                           \
    X(P::lwbrx(r31, r23, r0), "lwbrx 31,23,0")                                       \
    X(P::stwbrx(r0, r31, r31), "stwbrx 0,31,31")                                     \
    X(P::lhbrx(r3, r0, r31), "lhbrx 3,0,31")                                         \
    X(P::sthbrx(r31, r3, r0), "sthbrx 31,3,0")                                       \
    X(P::lwarx(r31, r0, r3), "lwarx 31,0,3")                                         \
    X(P::stwcxDot(r0, r31, r3), "stwcx. 0,31,3")                                     \
    X(P::b(0), "b .")                                                                \
    X(P::b(0x1fffffc), "b .+0x1fffffc")                                              \
    X(P::b(-0x2000000), "b .-0x2000000")                                             \
    X(P::bl(-4), "bl .-4")                                                           \
    X(P::bc(12, 2, 0x7ffc), "bc 12,2,.+0x7ffc")                                      \
    X(P::bc(4, 31, -0x8000), "bc 4,31,.-0x8000")                                     \
    X(P::bc(16, 0, 8), "bdnz .+8")                                                   \
    X(P::bclr(4, 30), "bclr 4,30")                                                   \
    X(P::bcctr(12, 1, true), "bcctrl 12,1")                                          \
    X(P::blr(), "blr")                                                               \
    X(P::bctr(), "bctr")                                                             \
    X(P::bctrl(), "bctrl")                                                           \
    X(P::beqlr(), "beqlr")                                                           \
    X(P::beqlr(cr7), "beqlr 7")                                                      \
    X(P::mtctr(r11), "mtctr 11")                                                     \
    X(P::mtctr(r0), "mtctr 0")                                                       \
    X(P::mfctr(r31), "mfctr 31")                                                     \
    X(P::mtlr(r31), "mtlr 31")                                                       \
    X(P::mflr(r0), "mflr 0")                                                         \
    X(P::mfcr(r31), "mfcr 31")                                                       \
    X(P::sync(), "sync")                                                             \
    X(P::lwsync(), "lwsync")                                                         \
    X(P::isync(), "isync")                                                           \
    X(P::dcbf(r0, r31), "dcbf 0,31")                                                 \
    X(P::dcbf(r31, r3), "dcbf 31,3")                                                 \
    X(P::dcbst(zero, r3), "dcbst 0,3")                                               \
    X(P::icbi(r31, r0), "icbi 31,0")                                                 \
    X(P::fmr(f31, f0), "fmr 31,0")                                                   \
    X(P::fadd(f0, f31, f1), "fadd 0,31,1")                                           \
    X(P::mtfsb1(21), "mtfsb1 21")                                                    \
    X(P::mtfsb1(0), "mtfsb1 0")                                                      \
    X(P::mtfsb1(31), "mtfsb1 31")                                                    \
    X(P::fcmpu(cr7, f31, f0), "fcmpu 7,31,0")                                        \
    X(P::fcmpo(cr0, f1, f31), "fcmpo 0,1,31")                                        \
    X(P::fcmpo(cr7, f31, f0), "fcmpo 7,31,0")                                        \
    X(P::mulhw(r31, r0, r3), "mulhw 31,0,3")                                         \
    X(P::mulld(r0, r31, r4), "mulld 0,31,4")                                         \
    X(P::divd(r31, r0, r31), "divd 31,0,31")                                         \
    X(P::divdu(r0, r31, r0), "divdu 0,31,0")                                         \
    X(P::subfc(r31, r0, r3), "subfc 31,0,3")                                         \
    X(P::subfe(r0, r31, r31), "subfe 0,31,31")                                       \
    X(P::adde(r3, r0, r31), "adde 3,0,31")                                           \
    X(P::subfze(r31, r0), "subfze 31,0")                                             \
    X(P::addze(r0, r31), "addze 0,31")                                               \
    X(P::addme(r31, r11), "addme 31,11")                                             \
    X(P::xoris(r31, r0, 0xffff), "xoris 31,0,0xffff")                                \
    X(P::andisDot(r0, r31, 0x8000), "andis. 0,31,0x8000")                            \
    X(P::eqv(r31, r0, r3), "eqv 31,0,3")                                             \
    X(P::cntlzw(r0, r31), "cntlzw 0,31")                                             \
    X(P::popcntb(r31, r0), "popcntb 31,0")                                           \
    X(P::sld(r0, r31, r3), "sld 0,31,3")                                             \
    X(P::srd(r31, r0, r31), "srd 31,0,31")                                           \
    X(P::srad(r3, r31, r0), "srad 3,31,0")                                           \
    X(P::sradi(r11, r31, 32), "sradi 11,31,32")                                      \
    X(P::sradi(r0, r3, 63), "sradi 0,3,63")                                          \
    X(P::sradi(r31, r0, 1), "sradi 31,0,1")                                          \
    X(P::srawi(r0, r31, 0, true), "srawi. 0,31,0")                                   \
    X(P::lfs(f31, -4, r1), "lfs 31,-4(1)")                                           \
    X(P::stfs(f0, 32764, r31), "stfs 0,32764(31)")                                   \
    X(P::lhax(r31, r0, r3), "lhax 31,0,3")                                           \
    X(P::ldx(r0, r31, r31), "ldx 0,31,31")                                           \
    X(P::stbx(r31, zero, r0), "stbx 31,0,0")                                         \
    X(P::sthx(r0, r31, r3), "sthx 0,31,3")                                           \
    X(P::stdx(r31, r23, r0), "stdx 31,23,0")                                         \
    X(P::lfsx(f31, r0, r31), "lfsx 31,0,31")                                         \
    X(P::lfdx(f0, r31, r0), "lfdx 0,31,0")                                           \
    X(P::stfsx(f1, r23, r31), "stfsx 1,23,31")                                       \
    X(P::stfdx(f31, zero, r3), "stfdx 31,0,3")                                       \
    X(P::cror(2, 2, 0), "cror 2,2,0")                                                \
    X(P::cror(31, 0, 31), "cror 31,0,31")

// One row of the C++ side of the comparison. The expected word is not stored here; it is found at
// the same index in ppcEncodingOracle.
struct EncodingCase {
    // Source text of the encoder call, used only to identify the row in a failure message.
    const char* call;
    // The same literal that is handed to the assembler, kept so that a failure can show which
    // instruction was meant.
    const char* assembly;
    // Result of actually evaluating the call. For "li 3,5" it should be 0x38600005: opcode 14 in
    // the top six bits, 3 in the target field, 0 in the base field and 5 in the low half.
    uint32_t word;
};

// Uses the call twice, as text through # and as an expression. X(P::li(r3, 5), "li 3,5") becomes
// {"P::li(r3, 5)", "li 3,5", P::li(r3, 5)}, with a trailing comma to separate the rows. The commas
// inside the call do not split the macro argument because its own parentheses enclose them.
#define AS_ROW(call, text) {#call, text, call},
// The rows aim at places where a field can go wrong. Immediates sit at -32768, 32767 and 0xffff to
// catch lost or spilled sign bits. Six-bit shift counts are stored in two pieces, so sradi by 1
// sets only the low piece, by 32 only the separate high bit, and by 63 both. The backward branch
// b(-0x2000000) must be cut to its field and give 0x4A000000, without its sign bits reaching the
// opcode.
const EncodingCase kCases[] = {PPC_ENCODING_CASES(AS_ROW)};

} // namespace

// Drops the call and keeps the text as one line of assembly. Adjacent literals are joined into a
// single string, so without the newline one instruction would run into the next. The text has to
// remain a string literal for this joining to work.
#define AS_ASSEMBLY(call, text) " " text "\n"
// C linkage keeps the names unmangled so that they match the labels defined in the assembly below.
// The second array stands for the address just past the last word and has no elements of its own
// to read.
extern "C" const uint32_t ppcEncodingOracle[], ppcEncodingOracleEnd[];
// The words are assembled as data and are never executed. pushsection and popsection return the
// assembler to the section it was in, so the surrounding compiled code is not moved into .rodata.
// The alignment suits reads as uint32_t. Branch rows are written relative to ".", the address of
// the instruction itself, so "b .+0x1fffffc" encodes the same displacement wherever its row falls
// in the list.
__asm__(".pushsection .rodata\n"
        ".balign 4\n"
        ".globl ppcEncodingOracle\nppcEncodingOracle:\n" PPC_ENCODING_CASES(AS_ASSEMBLY)
        ".globl ppcEncodingOracleEnd\nppcEncodingOracleEnd:\n"
        ".popsection\n");

TEST(PpcInstructions, EveryEncoderMatchesTheAssembler)
{
    const size_t count = sizeof(kCases) / sizeof(kCases[0]);
    // The labels are subtracted as uint32_t pointers, giving a count of words. If some text
    // assembled to more than one word, every later row would be compared with the wrong
    // instruction, so a mismatch has to stop the test before the loop.
    ASSERT_EQ(count, size_t(ppcEncodingOracleEnd - ppcEncodingOracle));
    // EXPECT lets the loop go on after a mismatch, so one run reports all the wrong rows.
    for (size_t i = 0; i < count; ++i)
        EXPECT_EQ(ppcEncodingOracle[i], kCases[i].word)
            << kCases[i].call << " vs \"" << kCases[i].assembly << "\"" << std::hex << " expected 0x"
            << ppcEncodingOracle[i] << " got 0x" << kCases[i].word;
}

// Displacements are stored without their two low zero bits: 24 bits for b and bl, 14 for bc. That
// gives signed ranges of 26 and 16 bits, whose upper limit is one instruction short of the power
// of two.
TEST(PpcInstructions, BranchRangesStopAtTheFieldEdges)
{
    EXPECT_TRUE(P::fitsBranch(0x1FFFFFC));
    // One instruction further than the limit sets the field's sign bit, and the processor would
    // read it as -0x2000000, a backward branch.
    EXPECT_FALSE(P::fitsBranch(0x2000000));
    EXPECT_TRUE(P::fitsBranch(-0x2000000));
    // Cut to 26 bits, -0x2000004 becomes 0x1FFFFFC, the farthest forward branch.
    EXPECT_FALSE(P::fitsBranch(-0x2000004));
    EXPECT_TRUE(P::fitsConditionalBranch(0x7FFC));
    // In the 16-bit form 0x8000 would likewise read as -0x8000.
    EXPECT_FALSE(P::fitsConditionalBranch(0x8000));
    EXPECT_TRUE(P::fitsConditionalBranch(-0x8000));
    // Cut to 16 bits, -0x8004 would turn into +0x7FFC.
    EXPECT_FALSE(P::fitsConditionalBranch(-0x8004));
}
