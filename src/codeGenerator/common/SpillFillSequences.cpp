// Spill, constant-spill, fill and move sequences of the register manager and the definitions.
#include "codeGenerator/common/SpillFillSequences.h"

#include "codeGenerator/Tppc/BackEnd.h"
#include "errorManager/tamber/ErrorCatalogue.h"

namespace {
// Emits the PowerPC stores, loads and moves that carry values between target registers and their
// homes in the register block. The target register's number picks the general or floating form,
// and the width in bits picks the word or doubleword form of a general one. A combination with no
// matching form is reported through defaultCase and emits nothing.
typedef PpcInstructions P;
const RaOrZero kBlockBase = Gpr(ppcreg::kRegisterBlock);
const char kBackEndSource[] = "src/codeGenerator/Tppc/BackEnd";

bool isGeneral(TRegID t) { return t < 32; }
// Floating registers are numbered from 32, so callers subtract 32: 35 is f3. CTR, 96, is neither
// general nor floating.
bool isFloating(TRegID t) { return t >= 32 && t < 64; }
// Homes are one word apart: abstract register 10 lies at byte 40.
int32_t homeOffset(ARegID a) { return int32_t(4 * a); }

void defaultCase(const char* signature, uint32_t line)
{
    reportDefaultCaseReached(ReportState{kBackEndSource, signature, line});
}
} // namespace

void SpillFillSequences::K_spillGeneric(BackEnd& backEnd, TRegID t, ARegID a, uint16_t width)
{
    // The width is not consulted for a floating register: stfd writes 8 bytes, covering the homes
    // of both a and a + 1.
    if (isFloating(t)) {
        backEnd.emit(P::stfd(Fpr(t - 32), homeOffset(a), kBlockBase));
    } else if (isGeneral(t) && width <= 32) {
        backEnd.emit(P::stw(Gpr(t), homeOffset(a), kBlockBase));
    } else if (isGeneral(t) && width == 64) {
        backEnd.emit(P::std_(Gpr(t), homeOffset(a), kBlockBase));
    } else {
        defaultCase("void BackEnd::K_spillGeneric(TRegID, ARegID, u16int, Expression*)", __LINE__);
    }
}

void SpillFillSequences::K_spillConstant(BackEnd& backEnd, uint32_t value, ARegID a, uint16_t width)
{
    // Tested before anything is emitted, so a width such as 48 leaves no stray load of the
    // constant behind.
    if (width > 32 && width != 64) {
        defaultCase("void BackEnd::K_spillConstant(u32int, u32int, u16int)", __LINE__);
        return;
    }
    // The constant passes through the scratch register, whose earlier content is lost.
    backEnd.plantLoadImmediate(ppcreg::kScratch0, value);
    // The spill word masks the offset to a word multiple in both forms.
    const int32_t offset = homeOffset(a) & 0xFFFC;
    if (width <= 32)
        backEnd.emit(P::stw(Gpr(0), offset, kBlockBase));
    else
        backEnd.emit(P::std_(Gpr(0), offset, kBlockBase));
}

void SpillFillSequences::K_fillGeneric(BackEnd& backEnd, TRegID t, ARegID a, uint16_t width)
{
    if (isFloating(t)) {
        backEnd.emit(P::lfd(Fpr(t - 32), homeOffset(a), kBlockBase));
    } else if (isGeneral(t) && width <= 32) {
        backEnd.emit(P::lwz(Gpr(t), homeOffset(a), kBlockBase));
    } else if (isGeneral(t) && width == 64) {
        backEnd.emit(P::ld(Gpr(t), homeOffset(a), kBlockBase));
    } else {
        defaultCase("void BackEnd::K_fillGeneric(TRegID, ARegID, u16int)", __LINE__);
    }
}

void SpillFillSequences::plantMove(BackEnd& backEnd, TRegID destination, TRegID source)
{
    // Compared before the register kinds, so equal numbers never reach the report, not even CTR to
    // CTR.
    if (destination == source)
        return;
    if (isFloating(destination) && isFloating(source))
        backEnd.emit(P::fmr(Fpr(destination - 32), Fpr(source - 32)));
    else if (isGeneral(destination) && isGeneral(source))
        backEnd.emit(P::mr(Gpr(destination), Gpr(source)));
    else
        defaultCase("void GenericRegisterManagement::copyRegister(ARegID, ARegID)", __LINE__);
}
