// The counted loops of REP LODS, STOS and MOVS: CTR holds the count and bdnz closes the loop;
// the direction flag is known at translation time and only signs the pointer steps.
#include "codeGenerator/Tppc/BackEnd.h"

#include "translationDataManager/common/GenControllerRecord.h"
#include "subjectMachineStateManager/common/StateManagerNeighbours.h"
#include "translationDataManager/common/TranslationSettings.h"
#include "codeGenerator/common/GenericRegisterManagement.h"
#include "subjectMachineStateManager/common/SwapMode.h"
#include "subjectMachineStateManager/exceptions/common/SubjectRectificationTable.h"
#include "translationDataManager/common/TranslationSettings.h"

namespace {
typedef PpcInstructions P;
const Gpr r0(0), r11(11);

enum Family { kLods, kStos, kMovs };

bool bigEndianCode() { return codeGenerationLittleEndian == 0; }

// A fault on the next instruction is mapped back to the x86 state of the loop.
void noteFaultSite(BackEnd& be)
{
    if (subjectRectificationTable)
        subjectRectificationTable->noteFaultingInstruction(be.getCurrentAddress());
}

void branchIf(BackEnd& be, uint16_t condition, Tlabel label)
{
    be.addConditionalBranchFixup(be.getCurrentAddress(), label);
    be.plantConditionWord(condition, 0);
}

bool windowed(TRegID base) { return base != ppcreg::kScratch0 && base != ppcreg::kSubjectMemoryBase; }

// One element: the subject value at B + pointer into EAXo (LODS), EAXi to memory (STOS), or the
// bytes copied unchanged (MOVS).
void plantElementAccess(BackEnd& be, Family f, uint32_t z, const TRegID* reg, TRegID b1, TRegID b2)
{
    const bool reverse = bigEndianCode();
    const RaOrZero ra1 = Gpr(b1), ra2 = Gpr(b2);
    if (f == kLods) {
        const Gpr eaxO(reg[2]), eaxI(reg[5]), esiO(reg[1]);
        noteFaultSite(be);
        if (z == 1) {
            be.emit(P::lbzx(eaxO, ra1, esiO));
            be.emit(P::rlwimi(eaxO, eaxI, 0, 0, 23)); // AL only: the upper 24 bits stay
        } else if (z == 2) {
            be.emit(reverse ? P::lhbrx(eaxO, ra1, esiO) : P::lhzx(eaxO, ra1, esiO));
            be.emit(P::rlwimi(eaxO, eaxI, 0, 0, 15));
        } else {
            be.emit(reverse ? P::lwbrx(eaxO, ra1, esiO) : P::lwzx(eaxO, ra1, esiO));
        }
        return;
    }
    if (f == kStos) {
        const Gpr ediO(reg[1]), eaxI(reg[4]);
        noteFaultSite(be);
        if (z == 1)
            be.emit(P::stbx(eaxI, ra1, ediO));
        else if (z == 2)
            be.emit(reverse ? P::sthbrx(eaxI, ra1, ediO) : P::sthx(eaxI, ra1, ediO));
        else
            be.emit(reverse ? P::stwbrx(eaxI, ra1, ediO) : P::stwx(eaxI, ra1, ediO));
        return;
    }
    const Gpr esiO(reg[1]), ediO(reg[2]);
    noteFaultSite(be);
    be.emit(z == 1 ? P::lbzx(r0, ra1, esiO) : z == 2 ? P::lhzx(r0, ra1, esiO) : P::lwzx(r0, ra1, esiO));
    noteFaultSite(be);
    be.emit(z == 1 ? P::stbx(r0, ra2, ediO) : z == 2 ? P::sthx(r0, ra2, ediO) : P::stwx(r0, ra2, ediO));
}

// reg: LODS {ECXo, ESIo, EAXo, ECXi, ESIi, EAXi}; STOS {ECXo, EDIo, ECXi, EDIi, EAXi};
// MOVS {ECXo, ESIo, EDIo, ECXi, ESIi, EDIi}.
void plantGeneralLoop(BackEnd& be, Family f, uint32_t z, const TRegID* reg, bool down)
{
    const TRegID ecxI = f == kStos ? reg[2] : reg[3];
    be.emit(P::mtctr(Gpr(ecxI)));
    if (f == kLods) {
        if (z == 1) {
            be.emit(P::ori(Gpr(reg[2]), Gpr(reg[5]), 0));
            be.emit(P::ori(Gpr(reg[1]), Gpr(reg[4]), 0));
        } else {
            be.emit(P::ori(Gpr(reg[1]), Gpr(reg[4]), 0));
            be.emit(P::ori(Gpr(reg[2]), Gpr(reg[5]), 0));
        }
    } else if (f == kStos) {
        be.emit(P::mr(Gpr(reg[1]), Gpr(reg[3])));
    } else {
        be.emit(P::mr(Gpr(reg[1]), Gpr(reg[4])));
        be.emit(P::mr(Gpr(reg[2]), Gpr(reg[5])));
    }
    const TRegID b1 = be.getStringScratchRegister();
    const TRegID b2 = f == kMovs ? be.getStringScratchRegister() : b1;
    const Tlabel end = be.newLabel(), loop = be.newLabel();
    be.emit(P::cmpwi(CrField(0), Gpr(ecxI), 0));
    branchIf(be, kBranchEqual, end); // a zero count leaves memory untouched
    be.plantAlignTo8();
    be.defineLabel(loop, 0);
    if (f == kLods)
        be.writeStringStateHome(reg[1], reg[2], 2);
    else if (f == kStos)
        be.writeStringStateHome(kNoRegister, reg[1], 1);
    else
        be.writeStringStateHome(reg[1], reg[2], 0);
    if (windowed(b1))
        be.plantElementBase(b1, reg[1]);
    if (f == kMovs && windowed(b2))
        be.plantElementBase(b2, reg[2]);
    plantElementAccess(be, f, z, reg, b1, b2);
    const int32_t step = down ? -int32_t(z) : int32_t(z);
    be.emit(P::addi(Gpr(reg[1]), Gpr(reg[1]), step));
    if (f == kMovs)
        be.emit(P::addi(Gpr(reg[2]), Gpr(reg[2]), step));
    be.addConditionalBranchFixup(be.getCurrentAddress(), loop);
    be.plantConditionWord(kBranchDecrementNotZero, 0);
    be.defineLabel(end, 0);
    be.emit(P::li(Gpr(reg[0]), 0));
    if (f == kMovs)
        be.releaseStringScratchRegister(b2);
    be.releaseStringScratchRegister(b1);
}

// Elements per pass of the doubleword loop.
constexpr uint32_t kDoublewordPass = 16;

// Upward REP STOSD and MOVSD whose pointers can be brought to a multiple of 8 together: one
// element lines them up, then doublewords move the elements pairwise. A doubleword at a multiple
// of 8 lies in one page, so it faults where its first element would, before either element is
// written, as x86 would; pointers 8 apart or more (the same value modulo 8) keep overlapping
// moves element-exact. Others go on to `words` with the count in `sc`; so do the leftovers.
void plantDoublewordPasses(BackEnd& be, Family f, const TRegID* reg, Gpr sc, Tlabel words, Tlabel done)
{
    const bool reverse = bigEndianCode();
    const Gpr edi(f == kStos ? reg[1] : reg[2]), esi(reg[1]);
    const Tlabel lined = be.newLabel(), pass = be.newLabel();
    if (f == kMovs) {
        be.emit(P::xor_(r0, esi, edi));
        be.emit(P::andiDot(r0, r0, 7));
        branchIf(be, kBranchNotEqual, words);
    }
    be.emit(P::andiDot(r0, edi, 3));
    branchIf(be, kBranchNotEqual, words);
    be.emit(P::andiDot(r0, edi, 4));
    branchIf(be, kBranchEqual, lined);
    noteFaultSite(be);
    if (f == kStos) {
        const Gpr eax(reg[4]);
        be.emit(reverse ? P::stwbrx(eax, RaOrZero::zero(), edi) : P::stwx(eax, RaOrZero::zero(), edi));
    } else {
        be.emit(P::lwz(r11, 0, esi));
        noteFaultSite(be);
        be.emit(P::stw(r11, 0, edi));
        be.emit(P::addi(esi, esi, 4));
    }
    be.emit(P::addi(edi, edi, 4));
    be.emit(P::addi(sc, sc, -1));
    be.emit(P::cmpwi(CrField(0), sc, 0)); // the word loops take no count of 0
    branchIf(be, kBranchEqual, done);
    be.defineLabel(lined, 0);
    be.emit(P::rlwinm(r0, sc, 32 - 4, 4, 31, true)); // passes of 16 elements
    branchIf(be, kBranchEqual, words);
    be.emit(P::mtctr(r0));
    if (f == kStos) {
        // The element's memory image twice: both halves of the doubleword.
        const Gpr eax(reg[4]);
        if (reverse) {
            be.emit(P::rlwinm(r11, eax, 8, 0, 31));
            be.emit(P::rlwimi(r11, eax, 24, 0, 7));
            be.emit(P::rlwimi(r11, eax, 24, 16, 23));
        } else {
            be.emit(P::clrldi(r11, eax, 32));
        }
        be.emit(P::rldimi(r11, r11, 32, 0));
    }
    be.plantAlignTo8();
    be.defineLabel(pass, 0);
    for (int k = 0; k < int(kDoublewordPass / 2); ++k) {
        if (f == kMovs) {
            noteFaultSite(be);
            be.emit(P::ld(r0, 8 * k, esi));
        }
        noteFaultSite(be);
        be.emit(P::std_(f == kMovs ? r0 : r11, 8 * k, edi));
    }
    if (f == kMovs)
        be.emit(P::addi(esi, esi, int32_t(4 * kDoublewordPass)));
    be.emit(P::addi(edi, edi, int32_t(4 * kDoublewordPass)));
    be.addConditionalBranchFixup(be.getCurrentAddress(), pass);
    be.plantConditionWord(kBranchDecrementNotZero, 0);
    be.emit(P::andiDot(sc, sc, kDoublewordPass - 1));
    branchIf(be, kBranchEqual, done);
}

// REP STOSD and MOVSD without exact string state: the count modulo 8 element by element, then
// eight elements per CTR pass (upward moves take doublewords first where they can). Every path
// ends on the li that clears ECX, also when its result register is the count's own: the
// remainder loop leaves the count there.
void plantFastLoop(BackEnd& be, Family f, const TRegID* reg, bool down)
{
    const bool reverse = bigEndianCode();
    const TRegID ecxI = f == kStos ? reg[2] : reg[3];
    const Gpr ecx(ecxI);
    const int32_t s = down ? -4 : 4;
    if (f == kStos) {
        if (reg[1] != reg[3])
            be.emit(P::mr(Gpr(reg[1]), Gpr(reg[3])));
    } else {
        be.emit(P::mr(Gpr(reg[1]), Gpr(reg[4])));
        be.emit(P::mr(Gpr(reg[2]), Gpr(reg[5])));
    }
    const TRegID scratch = genericRegisterManagement->allocateAbstractRegister(kFrontEndInteger32);
    const Gpr sc(scratch);
    const Tlabel done = be.newLabel(), bulk = be.newLabel(), rem = be.newLabel(), loop = be.newLabel();
    const Tlabel words = be.newLabel();
    be.emit(P::cmpwi(CrField(0), ecx, 0));
    branchIf(be, kBranchEqual, done);
    be.emit(P::mr(sc, ecx));
    if (!down)
        plantDoublewordPasses(be, f, reg, sc, words, done);
    be.defineLabel(words, 0);
    be.emit(P::andiDot(r0, sc, 7));
    branchIf(be, kBranchEqual, bulk);
    be.emit(P::mtctr(r0));
    be.defineLabel(rem, 0);
    if (f == kStos) {
        const Gpr edi(reg[1]), eax(reg[4]);
        be.emit(reverse ? P::stwbrx(eax, RaOrZero::zero(), edi) : P::stwx(eax, RaOrZero::zero(), edi));
        be.emit(P::addi(edi, edi, s));
    } else {
        const Gpr esi(reg[1]), edi(reg[2]);
        be.emit(P::lwz(r11, 0, esi));
        be.emit(P::addi(esi, esi, s));
        be.emit(P::stw(r11, 0, edi));
        be.emit(P::addi(edi, edi, s));
    }
    be.addConditionalBranchFixup(be.getCurrentAddress(), rem);
    be.plantConditionWord(kBranchDecrementNotZero, 0);
    be.emit(P::subf(sc, r0, sc, false, true));
    branchIf(be, kBranchEqual, done);
    be.defineLabel(bulk, 0);
    be.emit(P::srwi(sc, sc, 3)); // unroll factor 8
    be.emit(P::mtctr(sc));
    // STOS stores one value: reversed once here, it goes out by plain stores with displacements.
    Gpr value(reg[4]);
    if (f == kStos && reverse) {
        const Gpr eax(reg[4]);
        be.emit(P::rlwinm(sc, eax, 8, 0, 31));
        be.emit(P::rlwimi(sc, eax, 24, 0, 7));
        be.emit(P::rlwimi(sc, eax, 24, 16, 23));
        value = sc;
    }
    be.plantAlignTo8();
    be.defineLabel(loop, 0);
    if (f == kStos) {
        const Gpr edi(reg[1]);
        for (int k = 0; k < 8; ++k)
            be.emit(P::stw(value, k * s, edi));
        be.emit(P::addi(edi, edi, 8 * s));
    } else {
        const Gpr esi(reg[1]), edi(reg[2]);
        for (int k = 0; k < 8; ++k) {
            noteFaultSite(be);
            be.emit(P::lwz(r0, k * s, esi));
            noteFaultSite(be);
            be.emit(P::stw(r0, k * s, edi));
        }
        be.emit(P::addi(esi, esi, 8 * s));
        be.emit(P::addi(edi, edi, 8 * s));
    }
    be.addConditionalBranchFixup(be.getCurrentAddress(), loop);
    be.plantConditionWord(kBranchDecrementNotZero, 0);
    be.defineLabel(done, 0);
    be.emit(P::li(Gpr(reg[0]), 0));
    genericRegisterManagement->releaseAbstractRegister(genericRegisterManagement->getAbstractRegister(scratch));
}

uint32_t elementBytes(uint32_t sizeType) { return 1u << sizeType; }
} // namespace

void BackEnd::writeStringStateHome(TRegID first, TRegID second, uint32_t mode)
{
    if (!::translationSettings.preciseStringOps || ::translationSettings.peCodeReduction)
        return;
    typedef GenericRegisterManagement M;
    emit(P::mfctr(Gpr(M::subjectRegisterHome(1))));
    if (mode == 0) {
        emit(P::ori(Gpr(M::subjectRegisterHome(6)), Gpr(first), 0));
        emit(P::ori(Gpr(M::subjectRegisterHome(7)), Gpr(second), 0));
    } else if (mode == 2) {
        emit(P::ori(Gpr(M::subjectRegisterHome(6)), Gpr(first), 0));
        emit(P::ori(Gpr(M::subjectRegisterHome(0)), Gpr(second), 0));
    } else {
        emit(P::ori(Gpr(M::subjectRegisterHome(7)), Gpr(second), 0));
    }
}

#define HELIART_LODS(name, sizeType)                                                              \
    void BackEnd::name(TRegID ecxO, TRegID esiO, TRegID eaxO, TRegID ecxI, TRegID esiI, TRegID eaxI, \
                       bool down)                                                                 \
    {                                                                                             \
        const TRegID reg[6] = {ecxO, esiO, eaxO, ecxI, esiI, eaxI};                               \
        plantGeneralLoop(*this, kLods, elementBytes(sizeType), reg, down);                         \
    }
HELIART_LODS(lods8, 0)
HELIART_LODS(lods16, 1)
HELIART_LODS(lods32, 2)
#undef HELIART_LODS

void BackEnd::stos8(TRegID ecxO, TRegID ediO, TRegID ecxI, TRegID ediI, TRegID eaxI, bool down)
{
    const TRegID reg[5] = {ecxO, ediO, ecxI, ediI, eaxI};
    plantGeneralLoop(*this, kStos, 1, reg, down);
}

void BackEnd::stos16(TRegID ecxO, TRegID ediO, TRegID ecxI, TRegID ediI, TRegID eaxI, bool down)
{
    const TRegID reg[5] = {ecxO, ediO, ecxI, ediI, eaxI};
    plantGeneralLoop(*this, kStos, 2, reg, down);
}

void BackEnd::movs8(TRegID ecxO, TRegID esiO, TRegID ediO, TRegID ecxI, TRegID esiI, TRegID ediI, bool down)
{
    const TRegID reg[6] = {ecxO, esiO, ediO, ecxI, esiI, ediI};
    plantGeneralLoop(*this, kMovs, 1, reg, down);
}

void BackEnd::movs16(TRegID ecxO, TRegID esiO, TRegID ediO, TRegID ecxI, TRegID esiI, TRegID ediI, bool down)
{
    const TRegID reg[6] = {ecxO, esiO, ediO, ecxI, esiI, ediI};
    plantGeneralLoop(*this, kMovs, 2, reg, down);
}

// The fast loops address memory without a base register, so blocks that need one (mode 3 or
// per-page windows) and exact string state take the general loop.
void BackEnd::stos32(TRegID ecxO, TRegID ediO, TRegID ecxI, TRegID ediI, TRegID eaxI, bool down)
{
    const TRegID reg[5] = {ecxO, ediO, ecxI, ediI, eaxI};
    if (!::translationSettings.preciseStringOps && memoryConsistencyMode != 3 &&
        !translationUsesPageWindows())
        plantFastLoop(*this, kStos, reg, down);
    else
        plantGeneralLoop(*this, kStos, 4, reg, down);
}

void BackEnd::movs32(TRegID ecxO, TRegID esiO, TRegID ediO, TRegID ecxI, TRegID esiI, TRegID ediI, bool down)
{
    const TRegID reg[6] = {ecxO, esiO, ediO, ecxI, esiI, ediI};
    if (!::translationSettings.preciseStringOps && memoryConsistencyMode != 3 &&
        !translationUsesPageWindows())
        plantFastLoop(*this, kMovs, reg, down);
    else
        plantGeneralLoop(*this, kMovs, 4, reg, down);
}
