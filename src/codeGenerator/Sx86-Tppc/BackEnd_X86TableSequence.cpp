// The descriptor lookup of a segment-register load: the selector's record in the emulated
// global or local descriptor table (16 bytes each, little-endian) gives the segment's base, its
// limit (in bytes or 4 KB pages) and its 32-bit flag. Before it, the selector is checked as the
// interpreter checks it; a refused one raises its fault at the node's precise state, so the
// signal names the loading instruction and nothing it loads has been written.
#include "codeGenerator/Tppc/BackEnd.h"

#include "codeGenerator/Sx86-Tppc/LockedSequenceSupport.h"
#include "codeGenerator/Sx86-Tppc/SegmentLoadCallOut.h"

using namespace lockedSequence;

namespace {
const Gpr r11(kR11);
// The global table holds 32 records; a larger index is a general-protection fault (#GP), as
// the interpreter raises it: SIGSEGV (vector 13) with si_code SI_KERNEL and no address.
constexpr int32_t kGlobalRecords = 32;
constexpr uint32_t kGeneralProtectionWord = 13u << 24 | 11u, kSiKernel = 128;
} // namespace

void BackEnd::plantX86TableSequence(TRegID baseO, TRegID limitO, TRegID flagO, TRegID gdt, TRegID ldt,
                                    TRegID selector, uint32_t segmentRegister)
{
    ScratchSet s(7);
    const Gpr s1(s[0]), s2(s[1]), s3(s[2]), s4(s[3]), s5(s[4]), s6(s[5]), s7(s[6]), sel(selector);
    const bool reverse = !littleEndianCode();
    const Tlabel local = newLabel(), join = newLabel(), bytes = newLabel(), scale = newLabel();
    const Tlabel outside = newLabel(), done = newLabel(), check = newLabel(), lookup = newLabel();
    const Tlabel refused = newLabel();
    // The check runs first; it stands after the lookup, which it comes back to.
    plantBranchToLabel(check);
    defineLabel(lookup, 0);
    emit(P::srwi(s1, sel, 3)); // index
    emit(P::srwi(s2, sel, 2));
    emit(P::andiDot(s2, s2, 1)); // table indicator
    emit(P::cmplwi(CrField(0), s2, 1));
    branchIf(*this, kBranchEqual, local);
    emit(P::cmplwi(CrField(0), s1, kGlobalRecords - 1));
    branchIf(*this, kBranchGreater, outside); // past the global table: nothing is read
    emit(P::mr(s3, Gpr(gdt)));
    plantBranchToLabel(join);
    defineLabel(local, 0);
    emit(P::mr(s3, Gpr(ldt)));
    defineLabel(join, 0);
    emit(P::mulli(s1, s1, 16));
    emit(P::add(s3, s3, s1)); // the record
    if (reverse) {
        emit(P::li(r11, 12));
        emit(P::lwbrx(s6, r11, s3));
    } else {
        emit(P::lwz(s6, 12, s3));
    }
    emit(P::rlwinm(s7, s6, 28, 4, 31));
    emit(P::andiDot(s7, s7, 1)); // limit counted in pages?
    emit(P::cmplwi(CrField(0), s7, 0));
    branchIf(*this, kBranchEqual, bytes);
    plantLoadImmediate(s[6], 0x1000);
    plantBranchToLabel(scale);
    defineLabel(bytes, 0);
    plantLoadImmediate(s[6], 1);
    defineLabel(scale, 0);
    emit(P::addi(s3, s3, 4));
    emit(reverse ? P::lwbrx(s4, RaOrZero::zero(), s3) : P::lwzx(s4, RaOrZero::zero(), s3)); // base
    emit(P::addi(s3, s3, 4));
    emit(reverse ? P::lwbrx(s5, RaOrZero::zero(), s3) : P::lwzx(s5, RaOrZero::zero(), s3)); // limit
    // A descriptor holds 20 bits of limit; counted in pages, the last page counts whole, so the
    // byte limit is limit * 4096 + 4095 (limit * 1 + 0 in bytes), as LSL reports it.
    emit(P::rlwinm(s5, s5, 0, 12, 31));
    emit(P::mullw(s5, s5, s7));
    emit(P::addi(s7, s7, -1));
    emit(P::add(s5, s5, s7));
    emit(P::andiDot(s6, s6, 1)); // 32-bit segment
    emit(P::mr(Gpr(baseO), s4));
    emit(P::mr(Gpr(limitO), s5));
    emit(P::mr(Gpr(flagO), s6));
    plantBranchToLabel(done);
    defineLabel(outside, 0);
    plantLoadImmediate(s[0], kGeneralProtectionWord);
    plantBranchToLabel(refused);
    defineLabel(check, 0);
    plantCellCallOut(*this, reinterpret_cast<uint64_t>(&segmentLoadCallOut), s[0], [&](ParameterList& list) {
        list.addRegisterArgument(gdt);
        list.addRegisterArgument(ldt);
        list.addRegisterArgument(selector);
        list.addImmediateArgument(segmentRegister);
    });
    emit(P::cmplwi(CrField(0), s1, 0));
    branchIf(*this, kBranchEqual, lookup);
    defineLabel(refused, 0);
    plantSignalRaiseOfWord(s[0], 0, kSiKernel);
    defineLabel(done, 0);
}
