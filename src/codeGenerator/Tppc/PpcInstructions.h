// PowerPC instruction words: one encoder per mnemonic built on the form builders.
#ifndef HELIART_CODEGENERATOR_TPPC_PPCINSTRUCTIONS_H
#define HELIART_CODEGENERATOR_TPPC_PPCINSTRUCTIONS_H

#include "codeGenerator/Tppc/PpcRegisters.h"

#include <stdint.h>

// Computes 32-bit PowerPC instruction words from their operands. It holds no state and plants
// nothing: the caller emits the returned word. A mnemonic method usually supplies the opcode
// numbers and hands its operands to a private form builder such as d, x or md, which masks and
// shifts them into their fields. Immediates and displacements are cut to the field's width without
// any report, so the caller must check the range first, for direct branches with fitsBranch or
// fitsConditionalBranch.
class PpcInstructions {
public:
    // Branch conditions as BO values.
    static constexpr uint32_t kBoTrue = 12;  // branch when the CR bit is set
    static constexpr uint32_t kBoFalse = 4;  // branch when the CR bit is clear
    // Decrements CTR first and ignores the CR bit: with CTR at 3, a branch closing a loop is taken
    // twice, so the body runs three times.
    static constexpr uint32_t kBoDecrementNotZero = 16;
    static constexpr uint32_t kBoAlways = 20;
    // CR bit positions within a field.
    static constexpr uint32_t kLt = 0, kGt = 1, kEq = 2, kSo = 3;

    // Integer arithmetic (D and XO forms).
    static constexpr uint32_t addi(Gpr rt, RaOrZero ra, int32_t si) { return d(14, rt.n, ra.n, si); }
    // The shifted immediate is sign-extended to 64 bits: lis with 0x8000 gives 0xFFFFFFFF80000000,
    // not 0x80000000.
    static constexpr uint32_t addis(Gpr rt, RaOrZero ra, int32_t si) { return d(15, rt.n, ra.n, si); }
    // A 0 in the RA slot of addi means the number zero, not r0. For r3 and -1 the word is
    // 0x3860FFFF.
    static constexpr uint32_t li(Gpr rt, int32_t si) { return addi(rt, RaOrZero::zero(), si); }
    static constexpr uint32_t lis(Gpr rt, int32_t si) { return addis(rt, RaOrZero::zero(), si); }
    // Here r0 is an ordinary source register, unlike in addi. CA is overwritten, so this must not
    // stand between a carrying instruction and the adde or subfe that reads its carry.
    static constexpr uint32_t addic(Gpr rt, Gpr ra, int32_t si) { return d(12, rt.n, ra.n, si); }
    static constexpr uint32_t addicDot(Gpr rt, Gpr ra, int32_t si) { return d(13, rt.n, ra.n, si); }
    // Computes si - ra, so an immediate of 0 negates ra. CA is written too.
    static constexpr uint32_t subfic(Gpr rt, Gpr ra, int32_t si) { return d(8, rt.n, ra.n, si); }
    static constexpr uint32_t mulli(Gpr rt, Gpr ra, int32_t si) { return d(7, rt.n, ra.n, si); }
    // oe records overflow in XER, where SO then stays set until it is cleared; rc compares the
    // result with zero into CR0.
    static constexpr uint32_t add(Gpr rt, Gpr ra, Gpr rb, bool oe = false, bool rc = false)
    {
        return xo(rt.n, ra.n, rb.n, oe, 266, rc);
    }
    // The operands run backwards: the result is rb - ra, so 10 - 3 needs the 3 in ra.
    static constexpr uint32_t subf(Gpr rt, Gpr ra, Gpr rb, bool oe = false, bool rc = false)
    {
        return xo(rt.n, ra.n, rb.n, oe, 40, rc);
    }
    static constexpr uint32_t neg(Gpr rt, Gpr ra, bool oe = false, bool rc = false)
    {
        return xo(rt.n, ra.n, 0, oe, 104, rc);
    }
    static constexpr uint32_t mullw(Gpr rt, Gpr ra, Gpr rb, bool oe = false, bool rc = false)
    {
        return xo(rt.n, ra.n, rb.n, oe, 235, rc);
    }
    // Only the low 32 bits of rt are defined afterwards; clear or extend the upper half before a
    // 64-bit use.
    static constexpr uint32_t mulhwu(Gpr rt, Gpr ra, Gpr rb) { return xo(rt.n, ra.n, rb.n, false, 11, false); }
    static constexpr uint32_t mulhw(Gpr rt, Gpr ra, Gpr rb) { return xo(rt.n, ra.n, rb.n, false, 75, false); }
    static constexpr uint32_t mulld(Gpr rt, Gpr ra, Gpr rb) { return xo(rt.n, ra.n, rb.n, false, 233, false); }
    // A zero divisor does not trap but leaves rt undefined, as does the most negative value
    // divided by -1, so generated code must test for these cases itself.
    static constexpr uint32_t divd(Gpr rt, Gpr ra, Gpr rb) { return xo(rt.n, ra.n, rb.n, false, 489, false); }
    static constexpr uint32_t divdu(Gpr rt, Gpr ra, Gpr rb) { return xo(rt.n, ra.n, rb.n, false, 457, false); }
    // Carrying forms: CA is the carry out of the 64-bit sum.
    static constexpr uint32_t subfc(Gpr rt, Gpr ra, Gpr rb) { return xo(rt.n, ra.n, rb.n, false, 8, false); }
    // Computes ~ra + rb + CA. After subfc, CA is 1 when there was no borrow: 5 - 3 leaves 1 and 3
    // - 5 leaves 0, which takes one off the next part.
    static constexpr uint32_t subfe(Gpr rt, Gpr ra, Gpr rb) { return xo(rt.n, ra.n, rb.n, false, 136, false); }
    static constexpr uint32_t adde(Gpr rt, Gpr ra, Gpr rb) { return xo(rt.n, ra.n, rb.n, false, 138, false); }
    static constexpr uint32_t subfze(Gpr rt, Gpr ra) { return xo(rt.n, ra.n, 0, false, 200, false); }
    static constexpr uint32_t addze(Gpr rt, Gpr ra) { return xo(rt.n, ra.n, 0, false, 202, false); }
    // Adds CA and then -1, so ra stays unchanged when CA is 1 and drops by one when it is 0.
    static constexpr uint32_t addme(Gpr rt, Gpr ra) { return xo(rt.n, ra.n, 0, false, 234, false); }
    static constexpr uint32_t divw(Gpr rt, Gpr ra, Gpr rb) { return xo(rt.n, ra.n, rb.n, false, 491, false); }
    static constexpr uint32_t divwu(Gpr rt, Gpr ra, Gpr rb) { return xo(rt.n, ra.n, rb.n, false, 459, false); }

    // Logical (D form: RS in the RT slot, result in RA).
    static constexpr uint32_t ori(Gpr ra, Gpr rs, uint32_t ui) { return d(24, rs.n, ra.n, ui); }
    // The logical immediates are zero-extended, so an oris or lis half joined to an ori half needs
    // no correction for the sign of the low half.
    static constexpr uint32_t oris(Gpr ra, Gpr rs, uint32_t ui) { return d(25, rs.n, ra.n, ui); }
    static constexpr uint32_t xori(Gpr ra, Gpr rs, uint32_t ui) { return d(26, rs.n, ra.n, ui); }
    static constexpr uint32_t xoris(Gpr ra, Gpr rs, uint32_t ui) { return d(27, rs.n, ra.n, ui); }
    // There is no form that leaves CR0 alone, so a compare result still needed must not be held
    // there.
    static constexpr uint32_t andiDot(Gpr ra, Gpr rs, uint32_t ui) { return d(28, rs.n, ra.n, ui); }
    static constexpr uint32_t andisDot(Gpr ra, Gpr rs, uint32_t ui) { return d(29, rs.n, ra.n, ui); }
    // With the same register in both sources, each bit equals itself and the result is all ones.
    static constexpr uint32_t eqv(Gpr ra, Gpr rs, Gpr rb) { return x(31, rs.n, ra.n, rb.n, 284, false); }
    // Zero gives 32, so shifting the count right by 5 yields 1 for zero and 0 for other words.
    static constexpr uint32_t cntlzw(Gpr ra, Gpr rs) { return x(31, rs.n, ra.n, 0, 26, false); }
    static constexpr uint32_t cntlzd(Gpr ra, Gpr rs) { return x(31, rs.n, ra.n, 0, 58, false); }
    // Counts bits in each byte separately: 0x0F03 becomes 0x0402. A total needs the byte counts
    // added up afterwards.
    static constexpr uint32_t popcntb(Gpr ra, Gpr rs) { return x(31, rs.n, ra.n, 0, 122, false); }
    // The count is read from seven bits of rb: 64 to 127 gives zero rather than wrapping round.
    static constexpr uint32_t sld(Gpr ra, Gpr rs, Gpr rb) { return x(31, rs.n, ra.n, rb.n, 27, false); }
    static constexpr uint32_t srd(Gpr ra, Gpr rs, Gpr rb) { return x(31, rs.n, ra.n, rb.n, 539, false); }
    static constexpr uint32_t srad(Gpr ra, Gpr rs, Gpr rb) { return x(31, rs.n, ra.n, rb.n, 794, false); }
    // XS form: the shift's high bit sits next to Rc.
    static constexpr uint32_t sradi(Gpr ra, Gpr rs, uint32_t sh)
    {
        return op(31) | rs.n << 21 | ra.n << 16 | (sh & 31) << 11 | 413u << 2 | (sh & 32) >> 4;
    }
    static constexpr uint32_t nop() { return ori(Gpr(0), Gpr(0), 0); }
    static constexpr uint32_t and_(Gpr ra, Gpr rs, Gpr rb, bool rc = false) { return x(31, rs.n, ra.n, rb.n, 28, rc); }
    static constexpr uint32_t or_(Gpr ra, Gpr rs, Gpr rb, bool rc = false) { return x(31, rs.n, ra.n, rb.n, 444, rc); }
    static constexpr uint32_t xor_(Gpr ra, Gpr rs, Gpr rb, bool rc = false) { return x(31, rs.n, ra.n, rb.n, 316, rc); }
    static constexpr uint32_t nor(Gpr ra, Gpr rs, Gpr rb, bool rc = false) { return x(31, rs.n, ra.n, rb.n, 124, rc); }
    // Source and destination are swapped in the word: moving r4 to r3 puts 4 at bit 21 and 3 at
    // bit 16, giving 0x7C832378.
    static constexpr uint32_t mr(Gpr ra, Gpr rs) { return or_(ra, rs, rs); }
    static constexpr uint32_t extsw(Gpr ra, Gpr rs) { return x(31, rs.n, ra.n, 0, 986, false); }
    static constexpr uint32_t extsb(Gpr ra, Gpr rs) { return x(31, rs.n, ra.n, 0, 954, false); }
    static constexpr uint32_t extsh(Gpr ra, Gpr rs) { return x(31, rs.n, ra.n, 0, 922, false); }
    // Six bits of rb count, so 32 to 63 gives zero; a shift modulo 32 needs the count masked
    // first.
    static constexpr uint32_t slw(Gpr ra, Gpr rs, Gpr rb) { return x(31, rs.n, ra.n, rb.n, 24, false); }
    static constexpr uint32_t srw(Gpr ra, Gpr rs, Gpr rb) { return x(31, rs.n, ra.n, rb.n, 536, false); }
    static constexpr uint32_t sraw(Gpr ra, Gpr rs, Gpr rb) { return x(31, rs.n, ra.n, rb.n, 792, false); }
    // Rounds down and sets CA when a negative value loses one bits: -5 shifted by 1 gives -3 with
    // CA set, and a following addze makes it -2, the quotient rounded towards zero.
    static constexpr uint32_t srawi(Gpr ra, Gpr rs, uint32_t sh, bool rc = false) { return x(31, rs.n, ra.n, sh, 824, rc); }

    // Rotates (M and MD forms).
    static constexpr uint32_t rlwinm(Gpr ra, Gpr rs, uint32_t sh, uint32_t mb, uint32_t me, bool rc = false)
    {
        return m(21, rs.n, ra.n, sh, mb, me, rc);
    }
    // The m builder's shift slot carries the number of the register that holds the rotate count.
    static constexpr uint32_t rlwnm(Gpr ra, Gpr rs, Gpr rb, uint32_t mb, uint32_t me, bool rc = false)
    {
        return m(23, rs.n, ra.n, rb.n, mb, me, rc);
    }
    // ra is also an input: its bits outside the mask survive, so it must hold the target value
    // beforehand.
    static constexpr uint32_t rlwimi(Gpr ra, Gpr rs, uint32_t sh, uint32_t mb, uint32_t me, bool rc = false)
    {
        return m(20, rs.n, ra.n, sh, mb, me, rc);
    }
    // A right shift is a left rotate by 32 - n with the top n bits masked off: n = 8 rotates by 24
    // and keeps bits 8 to 31. The & 31 turns n = 0 into a rotate by 0.
    static constexpr uint32_t srwi(Gpr ra, Gpr rs, uint32_t n) { return rlwinm(ra, rs, (32 - n) & 31, n, 31); }
    // n must be 0 to 31. For 32 both fields wrap, to shift 0 and mask end 31, and the word would
    // come out unshifted.
    static constexpr uint32_t slwi(Gpr ra, Gpr rs, uint32_t n) { return rlwinm(ra, rs, n, 0, 31 - n); }
    static constexpr uint32_t clrlwi(Gpr ra, Gpr rs, uint32_t n) { return rlwinm(ra, rs, 0, n, 31); }
    static constexpr uint32_t rldicl(Gpr ra, Gpr rs, uint32_t sh, uint32_t mb, bool rc = false) { return md(rs.n, ra.n, sh, mb, 0, rc); }
    // The mask end goes where rldicl has its mask begin; the final 1 selects this reading of the
    // field.
    static constexpr uint32_t rldicr(Gpr ra, Gpr rs, uint32_t sh, uint32_t me, bool rc = false) { return md(rs.n, ra.n, sh, me, 1, rc); }
    static constexpr uint32_t rldic(Gpr ra, Gpr rs, uint32_t sh, uint32_t mb, bool rc = false) { return md(rs.n, ra.n, sh, mb, 2, rc); }
    // Replaces bits mb to 63 - sh of ra and keeps the rest: sh = 32 with mb = 0 puts the low word
    // of rs in the upper half of ra.
    static constexpr uint32_t rldimi(Gpr ra, Gpr rs, uint32_t sh, uint32_t mb, bool rc = false) { return md(rs.n, ra.n, sh, mb, 3, rc); }
    // n = 32 zero-extends the low word to 64 bits.
    static constexpr uint32_t clrldi(Gpr ra, Gpr rs, uint32_t n) { return rldicl(ra, rs, 0, n); }
    // Keeps bits 0 to 63 - n after the rotate, so n = 40 gives a mask end of 23. n must be 0 to
    // 63.
    static constexpr uint32_t sldi(Gpr ra, Gpr rs, uint32_t n) { return rldicr(ra, rs, n, 63 - n); }

    // Compares.
    static constexpr uint32_t cmpw(CrField bf, Gpr ra, Gpr rb) { return x(31, bf.n << 2, ra.n, rb.n, 0, false); }
    static constexpr uint32_t cmplw(CrField bf, Gpr ra, Gpr rb) { return x(31, bf.n << 2, ra.n, rb.n, 32, false); }
    // The CR field fills the top three bits of the RT slot and the 1 selects a 64-bit compare: CR7
    // gives 29 here and 28 in cmpw.
    static constexpr uint32_t cmpd(CrField bf, Gpr ra, Gpr rb) { return x(31, bf.n << 2 | 1, ra.n, rb.n, 0, false); }
    static constexpr uint32_t cmpld(CrField bf, Gpr ra, Gpr rb) { return x(31, bf.n << 2 | 1, ra.n, rb.n, 32, false); }
    static constexpr uint32_t cmpwi(CrField bf, Gpr ra, int32_t si) { return d(11, bf.n << 2, ra.n, si); }
    static constexpr uint32_t cmpdi(CrField bf, Gpr ra, int32_t si) { return d(11, bf.n << 2 | 1, ra.n, si); }
    static constexpr uint32_t cmpldi(CrField bf, Gpr ra, uint32_t ui) { return d(10, bf.n << 2 | 1, ra.n, ui); }
    // The immediate is zero-extended, so 0xFFFF compares as 65535, whereas cmpwi would take the
    // same bits as -1.
    static constexpr uint32_t cmplwi(CrField bf, Gpr ra, uint32_t ui) { return d(10, bf.n << 2, ra.n, ui); }

    // Loads and stores.
    static constexpr uint32_t lbz(Gpr rt, int32_t disp, RaOrZero ra) { return d(34, rt.n, ra.n, disp); }
    static constexpr uint32_t lhz(Gpr rt, int32_t disp, RaOrZero ra) { return d(40, rt.n, ra.n, disp); }
    // Clears the upper 32 bits of rt; a signed word needs extsw before 64-bit use.
    static constexpr uint32_t lwz(Gpr rt, int32_t disp, RaOrZero ra) { return d(32, rt.n, ra.n, disp); }
    static constexpr uint32_t stb(Gpr rs, int32_t disp, RaOrZero ra) { return d(38, rs.n, ra.n, disp); }
    static constexpr uint32_t sth(Gpr rs, int32_t disp, RaOrZero ra) { return d(44, rs.n, ra.n, disp); }
    static constexpr uint32_t stw(Gpr rs, int32_t disp, RaOrZero ra) { return d(36, rs.n, ra.n, disp); }
    // disp must be a multiple of 4, because ds drops its two low bits.
    static constexpr uint32_t ld(Gpr rt, int32_t disp, RaOrZero ra) { return ds(58, rt.n, ra.n, disp, 0); }
    static constexpr uint32_t std_(Gpr rs, int32_t disp, RaOrZero ra) { return ds(62, rs.n, ra.n, disp, 0); }
    // Also writes the computed address back to ra, so the base must be a real register other than
    // r0.
    static constexpr uint32_t stdu(Gpr rs, int32_t disp, Gpr ra) { return ds(62, rs.n, ra.n, disp, 1); }
    static constexpr uint32_t lfd(Fpr ft, int32_t disp, RaOrZero ra) { return d(50, ft.n, ra.n, disp); }
    // Converts the single in memory to double format in the register; stfs converts back.
    static constexpr uint32_t lfs(Fpr ft, int32_t disp, RaOrZero ra) { return d(48, ft.n, ra.n, disp); }
    static constexpr uint32_t stfs(Fpr fs, int32_t disp, RaOrZero ra) { return d(52, fs.n, ra.n, disp); }
    static constexpr uint32_t stfd(Fpr fs, int32_t disp, RaOrZero ra) { return d(54, fs.n, ra.n, disp); }
    static constexpr uint32_t lbzx(Gpr rt, RaOrZero ra, Gpr rb) { return x(31, rt.n, ra.n, rb.n, 87, false); }
    static constexpr uint32_t lhzx(Gpr rt, RaOrZero ra, Gpr rb) { return x(31, rt.n, ra.n, rb.n, 279, false); }
    static constexpr uint32_t lwzx(Gpr rt, RaOrZero ra, Gpr rb) { return x(31, rt.n, ra.n, rb.n, 23, false); }
    static constexpr uint32_t stwx(Gpr rs, RaOrZero ra, Gpr rb) { return x(31, rs.n, ra.n, rb.n, 151, false); }
    static constexpr uint32_t lhax(Gpr rt, RaOrZero ra, Gpr rb) { return x(31, rt.n, ra.n, rb.n, 343, false); }
    static constexpr uint32_t ldx(Gpr rt, RaOrZero ra, Gpr rb) { return x(31, rt.n, ra.n, rb.n, 21, false); }
    static constexpr uint32_t stbx(Gpr rs, RaOrZero ra, Gpr rb) { return x(31, rs.n, ra.n, rb.n, 215, false); }
    static constexpr uint32_t sthx(Gpr rs, RaOrZero ra, Gpr rb) { return x(31, rs.n, ra.n, rb.n, 407, false); }
    static constexpr uint32_t stdx(Gpr rs, RaOrZero ra, Gpr rb) { return x(31, rs.n, ra.n, rb.n, 149, false); }
    static constexpr uint32_t lfsx(Fpr ft, RaOrZero ra, Gpr rb) { return x(31, ft.n, ra.n, rb.n, 535, false); }
    static constexpr uint32_t lfdx(Fpr ft, RaOrZero ra, Gpr rb) { return x(31, ft.n, ra.n, rb.n, 599, false); }
    static constexpr uint32_t stfsx(Fpr fs, RaOrZero ra, Gpr rb) { return x(31, fs.n, ra.n, rb.n, 663, false); }
    static constexpr uint32_t stfdx(Fpr fs, RaOrZero ra, Gpr rb) { return x(31, fs.n, ra.n, rb.n, 727, false); }
    // Reverses the bytes: where lwz would load 0x78563412, this loads 0x12345678.
    static constexpr uint32_t lwbrx(Gpr rt, RaOrZero ra, Gpr rb) { return x(31, rt.n, ra.n, rb.n, 534, false); }
    static constexpr uint32_t stwbrx(Gpr rs, RaOrZero ra, Gpr rb) { return x(31, rs.n, ra.n, rb.n, 662, false); }
    static constexpr uint32_t lhbrx(Gpr rt, RaOrZero ra, Gpr rb) { return x(31, rt.n, ra.n, rb.n, 790, false); }
    static constexpr uint32_t sthbrx(Gpr rs, RaOrZero ra, Gpr rb) { return x(31, rs.n, ra.n, rb.n, 918, false); }
    static constexpr uint32_t lwarx(Gpr rt, RaOrZero ra, Gpr rb) { return x(31, rt.n, ra.n, rb.n, 20, false); }
    // The record bit is part of the instruction: EQ in CR0 tells whether the store happened. It
    // fails once the reservation taken by lwarx is lost, so the pair normally sits in a retry
    // loop.
    static constexpr uint32_t stwcxDot(Gpr rs, RaOrZero ra, Gpr rb) { return x(31, rs.n, ra.n, rb.n, 150, true); }

    // Branches.
    static constexpr uint32_t b(int32_t displacement) { return i(displacement, false, false); }
    // Overwrites LR with the address of the next instruction, so a return address still needed
    // must be saved first.
    static constexpr uint32_t bl(int32_t displacement) { return i(displacement, false, true); }
    static constexpr uint32_t bc(uint32_t bo, uint32_t bi, int32_t displacement) { return bForm(bo, bi, displacement, false); }
    static constexpr uint32_t bclr(uint32_t bo, uint32_t bi, bool lk = false) { return xl(bo, bi, 16, lk); }
    // kBoDecrementNotZero is not allowed here, since CTR holds the branch target.
    static constexpr uint32_t bcctr(uint32_t bo, uint32_t bi, bool lk = false) { return xl(bo, bi, 528, lk); }
    static constexpr uint32_t blr() { return bclr(kBoAlways, 0); }
    static constexpr uint32_t bctr() { return bcctr(kBoAlways, 0); }
    static constexpr uint32_t bctrl() { return bcctr(kBoAlways, 0, true); }
    static constexpr uint32_t blrl() { return bclr(kBoAlways, 0, true); }
    static constexpr uint32_t sc() { return op(17) | 2; }
    // The BI operand counts bits across the whole register: EQ of CR1 is 1 * 4 + 2 = 6.
    static constexpr uint32_t beqlr(CrField cr = CrField(0)) { return bclr(kBoTrue, cr.n * 4 + kEq); }

    // Condition-register logic: bit numbers 0-31 (4 * field + bit).
    static constexpr uint32_t cror(uint32_t bt, uint32_t ba, uint32_t bb) { return xl(bt, ba, 449, false) | (bb & 31) << 11; }
    static constexpr uint32_t crnor(uint32_t bt, uint32_t ba, uint32_t bb) { return xl(bt, ba, 33, false) | (bb & 31) << 11; }
    static constexpr uint32_t crandc(uint32_t bt, uint32_t ba, uint32_t bb) { return xl(bt, ba, 129, false) | (bb & 31) << 11; }
    static constexpr uint32_t crand(uint32_t bt, uint32_t ba, uint32_t bb) { return xl(bt, ba, 257, false) | (bb & 31) << 11; }
    // Naming the same bit three times clears it.
    static constexpr uint32_t crxor(uint32_t bt, uint32_t ba, uint32_t bb) { return xl(bt, ba, 193, false) | (bb & 31) << 11; }

    // Special registers.
    static constexpr uint32_t mtctr(Gpr rs) { return xfx(rs.n, 9, 467); }
    static constexpr uint32_t mfctr(Gpr rt) { return xfx(rt.n, 9, 339); }
    static constexpr uint32_t mtlr(Gpr rs) { return xfx(rs.n, 8, 467); }
    static constexpr uint32_t mflr(Gpr rt) { return xfx(rt.n, 8, 339); }
    // Field 0 lands in the top four bits of the low word, so EQ of CR0 reads as 0x20000000.
    static constexpr uint32_t mfcr(Gpr rt) { return x(31, rt.n, 0, 0, 19, false); }
    // One field of the condition register: its four bits land where mfcr puts them.
    static constexpr uint32_t mfocrf(Gpr rt, CrField cr)
    {
        return x(31, rt.n, 0, 0, 19, false) | 1u << 20 | (0x80u >> (cr.n & 7)) << 12;
    }
    static constexpr uint32_t mfxer(Gpr rt) { return xfx(rt.n, 1, 339); }
    static constexpr uint32_t mtxer(Gpr rs) { return xfx(rs.n, 1, 467); }
    // 268 splits into halves 8 and 12, which xfx swaps to 12 << 5 | 8 = 392.
    static constexpr uint32_t mftb(Gpr rt) { return xfx(rt.n, 268, 371); }

    // Storage control.
    static constexpr uint32_t sync() { return x(31, 0, 0, 0, 598, false); }
    // Differs from sync only by the 1 in the RT slot. It does not order an earlier store before a
    // later load; that takes sync.
    static constexpr uint32_t lwsync() { return x(31, 1, 0, 0, 598, false); }
    static constexpr uint32_t isync() { return xl(0, 0, 150, false); }
    static constexpr uint32_t dcbf(RaOrZero ra, Gpr rb) { return x(31, 0, ra.n, rb.n, 86, false); }
    static constexpr uint32_t dcbst(RaOrZero ra, Gpr rb) { return x(31, 0, ra.n, rb.n, 54, false); }
    // New code needs its data written back with dcbst and a sync before this, then another sync
    // and an isync, or stale instructions may still run.
    static constexpr uint32_t icbi(RaOrZero ra, Gpr rb) { return x(31, 0, ra.n, rb.n, 982, false); }

    // Floating point.
    static constexpr uint32_t mffs(Fpr ft) { return x(63, ft.n, 0, 0, 583, false); }
    // Copies FPSCR field bfa into CR field bf and clears the exception bits it copied.
    static constexpr uint32_t mcrfs(CrField bf, uint32_t bfa) { return x(63, bf.n << 2, (bfa & 7) << 2, 0, 64, false); }
    static constexpr uint32_t fmr(Fpr ft, Fpr fb) { return x(63, ft.n, 0, fb.n, 72, false); }
    static constexpr uint32_t fadd(Fpr ft, Fpr fa, Fpr fb) { return a(63, ft.n, fa.n, fb.n, 0, 21); }
    // If either operand is a NaN, the field's fourth bit (kSo) is set and the other three are
    // clear, so a branch on "not less" is also taken for NaN.
    static constexpr uint32_t fcmpu(CrField bf, Fpr fa, Fpr fb) { return x(63, bf.n << 2, fa.n, fb.n, 0, false); }
    // The ordered compare: a NaN operand also sets VXVC, an invalid-operation flag.
    static constexpr uint32_t fcmpo(CrField bf, Fpr fa, Fpr fb) { return x(63, bf.n << 2, fa.n, fb.n, 32, false); }
    // A-form arithmetic: primary 63 double, 59 single; the multiply's second source is in C.
    static constexpr uint32_t fsub(Fpr ft, Fpr fa, Fpr fb) { return a(63, ft.n, fa.n, fb.n, 0, 20); }
    static constexpr uint32_t fmul(Fpr ft, Fpr fa, Fpr fc) { return a(63, ft.n, fa.n, 0, fc.n, 25); }
    static constexpr uint32_t fdiv(Fpr ft, Fpr fa, Fpr fb) { return a(63, ft.n, fa.n, fb.n, 0, 18); }
    static constexpr uint32_t fsqrt(Fpr ft, Fpr fb) { return a(63, ft.n, 0, fb.n, 0, 22); }
    static constexpr uint32_t fadds(Fpr ft, Fpr fa, Fpr fb) { return a(59, ft.n, fa.n, fb.n, 0, 21); }
    static constexpr uint32_t fsubs(Fpr ft, Fpr fa, Fpr fb) { return a(59, ft.n, fa.n, fb.n, 0, 20); }
    static constexpr uint32_t fmuls(Fpr ft, Fpr fa, Fpr fc) { return a(59, ft.n, fa.n, 0, fc.n, 25); }
    static constexpr uint32_t fdivs(Fpr ft, Fpr fa, Fpr fb) { return a(59, ft.n, fa.n, fb.n, 0, 18); }
    static constexpr uint32_t fsqrts(Fpr ft, Fpr fb) { return a(59, ft.n, 0, fb.n, 0, 22); }
    // Like fneg and fnabs, changes just the sign bit, without rounding or raising exceptions, even
    // for NaN.
    static constexpr uint32_t fabs(Fpr ft, Fpr fb) { return x(63, ft.n, 0, fb.n, 264, false); }
    static constexpr uint32_t fneg(Fpr ft, Fpr fb) { return x(63, ft.n, 0, fb.n, 40, false); }
    static constexpr uint32_t fnabs(Fpr ft, Fpr fb) { return x(63, ft.n, 0, fb.n, 136, false); }
    static constexpr uint32_t frsp(Fpr ft, Fpr fb) { return x(63, ft.n, 0, fb.n, 12, false); }
    // Rounds by the current FPSCR mode and leaves the integer's bits in an FPR, from where stfd
    // can store them; fcfid expects its input in that same form.
    static constexpr uint32_t fctid(Fpr ft, Fpr fb) { return x(63, ft.n, 0, fb.n, 814, false); }
    static constexpr uint32_t fcfid(Fpr ft, Fpr fb) { return x(63, ft.n, 0, fb.n, 846, false); }
    // Sets FPSCR bit bt (0 the most significant).
    static constexpr uint32_t mtfsb1(uint32_t bt) { return op(63) | (bt & 31) << 21 | 38u << 1; }
    // Copies the FPSCR fields whose bits are set in fields (bit 0 = field 7) from fb.
    static constexpr uint32_t mtfsf(uint32_t fields, Fpr fb) { return op(63) | (fields & 0xFF) << 17 | (fb.n & 31) << 11 | 711u << 1; }

    // Displacement ranges of direct branches.
    static constexpr bool fitsBranch(int64_t d) { return d >= -0x2000000 && d <= 0x1FFFFFF; }
    // The bc field reaches about 32 KB either way, against 32 MB for b: 0x7FFC fits and 0x8000
    // does not.
    static constexpr bool fitsConditionalBranch(int64_t d) { return d >= -0x8000 && d <= 0x7FFF; }

private:
    static constexpr uint32_t op(uint32_t primary) { return primary << 26; }
    // The 64-bit parameter takes signed and unsigned immediates alike before the cut to 16 bits.
    // 40000 is stored as 0x9C40, which addi reads as -25536 but ori as 40000.
    static constexpr uint32_t d(uint32_t primary, uint32_t rt, uint32_t ra, int64_t imm)
    {
        return op(primary) | (rt & 31) << 21 | (ra & 31) << 16 | (uint32_t(imm) & 0xFFFF);
    }
    // The two low bits of the field hold the extended opcode that tells std from stdu, so a
    // displacement of 10 would be encoded as 8.
    static constexpr uint32_t ds(uint32_t primary, uint32_t rt, uint32_t ra, int32_t disp, uint32_t xop)
    {
        return op(primary) | (rt & 31) << 21 | (ra & 31) << 16 | (uint32_t(disp) & 0xFFFC) | (xop & 3);
    }
    // Masking keeps a register number inside its field: 33 is encoded as 1. Logical instructions
    // pass rs as rt because their source sits in that slot.
    static constexpr uint32_t x(uint32_t primary, uint32_t rt, uint32_t ra, uint32_t rb, uint32_t xop, bool rc)
    {
        return op(primary) | (rt & 31) << 21 | (ra & 31) << 16 | (rb & 31) << 11 | (xop & 1023) << 1 | uint32_t(rc);
    }
    // The extended opcode has one bit fewer than in the X form; that place is taken by oe.
    static constexpr uint32_t xo(uint32_t rt, uint32_t ra, uint32_t rb, bool oe, uint32_t xop, bool rc)
    {
        return op(31) | (rt & 31) << 21 | (ra & 31) << 16 | (rb & 31) << 11 | uint32_t(oe) << 10 | (xop & 511) << 1 | uint32_t(rc);
    }
    static constexpr uint32_t a(uint32_t primary, uint32_t ft, uint32_t fa, uint32_t fb, uint32_t fc, uint32_t xop)
    {
        return op(primary) | (ft & 31) << 21 | (fa & 31) << 16 | (fb & 31) << 11 | (fc & 31) << 6 | (xop & 31) << 1;
    }
    // mb and me are counted from the most significant bit, and mb greater than me wraps: 24 and 7
    // keep the lowest and the highest byte.
    static constexpr uint32_t m(uint32_t primary, uint32_t rs, uint32_t ra, uint32_t sh, uint32_t mb, uint32_t me, bool rc)
    {
        return op(primary) | (rs & 31) << 21 | (ra & 31) << 16 | (sh & 31) << 11 | (mb & 31) << 6 | (me & 31) << 1 | uint32_t(rc);
    }
    // MD form: the 6-bit shift and mask fields are split, their high bit moved to the end.
    static constexpr uint32_t md(uint32_t rs, uint32_t ra, uint32_t sh, uint32_t mb, uint32_t xop, bool rc)
    {
        return op(30) | (rs & 31) << 21 | (ra & 31) << 16 | (sh & 31) << 11 | (mb & 31) << 6 | (mb & 32) |
               (xop & 7) << 2 | (sh & 32) >> 4 | uint32_t(rc);
    }
    // Displacements are in bytes from the branch itself. Their two low bits give way to aa and lk,
    // so -4 without either gives 0x4BFFFFFC.
    static constexpr uint32_t i(int32_t displacement, bool aa, bool lk)
    {
        return op(18) | (uint32_t(displacement) & 0x03FFFFFC) | uint32_t(aa) << 1 | uint32_t(lk);
    }
    static constexpr uint32_t bForm(uint32_t bo, uint32_t bi, int32_t displacement, bool lk)
    {
        return op(16) | (bo & 31) << 21 | (bi & 31) << 16 | (uint32_t(displacement) & 0xFFFC) | uint32_t(lk);
    }
    // The slot at bit 11 stays zero; the condition-register operations add their second source
    // there themselves.
    static constexpr uint32_t xl(uint32_t bo, uint32_t bi, uint32_t xop, bool lk)
    {
        return op(19) | (bo & 31) << 21 | (bi & 31) << 16 | (xop & 1023) << 1 | uint32_t(lk);
    }
    // XFX form: the SPR number's two 5-bit halves are swapped in the field.
    static constexpr uint32_t xfx(uint32_t rt, uint32_t spr, uint32_t xop)
    {
        return op(31) | (rt & 31) << 21 | ((spr & 31) << 5 | (spr >> 5 & 31)) << 11 | (xop & 1023) << 1;
    }
};

#endif
