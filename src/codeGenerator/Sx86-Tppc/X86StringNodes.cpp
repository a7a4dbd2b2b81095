// Generate operations of the string nodes. While a loop runs, the rectification table knows
// which target register holds ECX (CTR in the back-end loops), ESI, EDI and EAX, so that a fault
// inside it rebuilds the exact x86 state.
#include "codeGenerator/Sx86-Tppc/X86StringNodes.h"

#include "codeGenerator/Sx86-Tppc/LockedSequenceSupport.h"
#include "codeGenerator/common/GenericRegisterManagement.h"
#include "errorManager/tamber/ErrorCatalogue.h"
#include "subjectMachineStateManager/exceptions/common/SubjectRectificationTable.h"
#include "translationDataManager/common/TranslationSettings.h"

using namespace lockedSequence;

namespace {
// Emits the PowerPC loops for repeated x86 string instructions. The load, store and move nodes
// record which registers hold the x86 state, pass their operand and result registers to a back-end
// loop chosen by element size, then drop the records. The scan node builds its own loop for SCAS
// and CMPS: it copies the inputs to the result registers, loads one or two elements per pass, and
// lets closeCompareLoop step and decide whether to repeat. The records live in the global
// rectification table and must cover exactly the code of the loop.
const Gpr r11(kR11);
// Both forms take three operands; the scan has three results and the compare five, as generate()
// reads them.
const MultiResultForm kScanForm = {3, 3, true};
const MultiResultForm kCompareForm = {3, 5, true};

BackEnd& be() { return *genericRegisterManagement->backEnd(); }

// Does nothing when there is no rectification table.
void noteHome(RegisterID reg, TRegID target)
{
    if (subjectRectificationTable)
        subjectRectificationTable->noteRegisterInTarget(reg, target);
}

void endHomes()
{
    if (subjectRectificationTable)
        subjectRectificationTable->clearRegisterNotes();
}

// Nonzero means the addresses descend, as with the x86 direction flag set.
bool down(const AbstractOperation* node) { return node->immediates[0] != 0; }

// Exact registers asked for without homes recorded: the loop copies its state into the homes.
bool copiesStateIntoHomes()
{
    return ::translationSettings.preciseStringOps && !::translationSettings.recordRectification;
}

// Emits one zero-extending load. x86 data is little-endian, so big-endian code needs the
// byte-reversed forms, except for single bytes. Any sizeType other than 0 or 1 loads 32 bits.
void loadElement(uint32_t sizeType, TRegID e, TRegID base, TRegID address)
{
    const bool reverse = !littleEndianCode();
    const Gpr d(e), a(address);
    const RaOrZero b = Gpr(base);
    noteFaultSite(be());
    if (sizeType == 0)
        be().emit(P::lbzx(d, b, a));
    else if (sizeType == 1)
        be().emit(reverse ? P::lhbrx(d, b, a) : P::lhzx(d, b, a));
    else
        be().emit(reverse ? P::lwbrx(d, b, a) : P::lwzx(d, b, a));
}

// True when the base depends on the element's address and must be planted anew before each load;
// the two excluded registers serve unchanged for the whole loop.
bool windowed(TRegID base) { return base != ppcreg::kScratch0 && base != ppcreg::kSubjectMemoryBase; }

void copyIfDifferent(TRegID d, TRegID s)
{
    if (d != s)
        be().emit(P::mr(Gpr(d), Gpr(s)));
}

// The loop's end: count down, step the pointers, and go on while ECX is not zero and the
// comparison asks for another element (REPE while equal, REPNE while not equal).
void closeCompareLoop(AbstractOperation* node, TRegID c, const TRegID* pointers, uint32_t pointerCount,
                      TRegID e, TRegID against, Tlabel loop)
{
    // For example, sizeType 2 gives 4 going up and -4 going down.
    const int32_t step = down(node) ? -int32_t(1u << node->sizeType) : int32_t(1u << node->sizeType);
    // The count is tested only after an element is done, so the loop must be entered with a
    // nonzero ECX; zero would wrap round to 0xFFFFFFFF.
    be().emit(P::addi(Gpr(c), Gpr(c), -1));
    for (uint32_t i = 0; i < pointerCount; ++i)
        be().emit(P::addi(Gpr(pointers[i]), Gpr(pointers[i]), step));
    be().emit(P::cmpwi(CrField(0), Gpr(c), 0));
    // Compares 32 bits, while the loads zero-extend, so a narrow accumulator must arrive
    // zero-extended too.
    be().emit(P::cmpw(CrField(1), Gpr(e), Gpr(against)));
    // Each condition field has four bits, hence the 4 for field 1. eq0 says the count ran out, eq1
    // that the elements match.
    const uint32_t eq0 = P::kEq, eq1 = 4 + P::kEq;
    // With count left and equal elements (eq0 = 0, eq1 = 1), crnor gives 0 and REPNE stops, while
    // crandc gives 1 and REPE goes on.
    if (node->immediates[1] != 0)
        be().emit(P::crnor(eq0, eq1, eq0));
    else
        be().emit(P::crandc(eq0, eq1, eq0));
    branchIf(be(), kBranchEqual, loop);
}

} // namespace

Expression* resultPartOf(AbstractOperation* node, uint32_t i)
{
    // An index above 4 or an unset link is reported as an invalid code path.
    AbstractOperation* parts[5] = {node->link, node->link2, node->link3, node->link4, node->link5};
    if (i < 5 && parts[i])
        return static_cast<Expression*>(parts[i]);
    reportInvalidCodePath(HELIART_REPORT_STATE());
    return nullptr;
}

void GeneratedStringLodsExpr::generate()
{
    const TRegID* in = targetRegisters;
    // The count is noted in the counter register, not in result 0, because the back-end loop
    // counts there.
    noteHome(REG_ECX, GenericRegisterManagement::getCounterRegister());
    noteHome(REG_ESI, resultTarget(this, 1));
    noteHome(REG_EAX, resultTarget(this, 2));
    const TRegID o0 = resultTarget(this, 0), o1 = resultTarget(this, 1), o2 = resultTarget(this, 2);
    switch (sizeType) {
    case 0: be().lods8(o0, o1, o2, in[0], in[1], in[2], down(this)); break;
    case 1: be().lods16(o0, o1, o2, in[0], in[1], in[2], down(this)); break;
    case 2: be().lods32(o0, o1, o2, in[0], in[1], in[2], down(this)); break;
    default: reportUnimplementedGenerateCase(HELIART_REPORT_STATE()); return;
    }
    endHomes();
}

void GeneratedStringStoreExpr::generate()
{
    const TRegID* in = targetRegisters;
    // STOS changes only the count and EDI, so EAX gets no note.
    noteHome(REG_ECX, GenericRegisterManagement::getCounterRegister());
    noteHome(REG_EDI, resultTarget(this, 1));
    const TRegID o0 = resultTarget(this, 0), o1 = resultTarget(this, 1);
    switch (sizeType) {
    case 0: be().stos8(o0, o1, in[0], in[1], in[2], down(this)); break;
    case 1: be().stos16(o0, o1, in[0], in[1], in[2], down(this)); break;
    case 2: be().stos32(o0, o1, in[0], in[1], in[2], down(this)); break;
    default: reportUnimplementedGenerateCase(HELIART_REPORT_STATE()); return;
    }
    endHomes();
}

void GeneratedStringMoveExpr::generate()
{
    const TRegID* in = targetRegisters;
    noteHome(REG_ECX, GenericRegisterManagement::getCounterRegister());
    noteHome(REG_ESI, resultTarget(this, 1));
    noteHome(REG_EDI, resultTarget(this, 2));
    const TRegID o0 = resultTarget(this, 0), o1 = resultTarget(this, 1), o2 = resultTarget(this, 2);
    switch (sizeType) {
    case 0: be().movs8(o0, o1, o2, in[0], in[1], in[2], down(this)); break;
    case 1: be().movs16(o0, o1, o2, in[0], in[1], in[2], down(this)); break;
    case 2: be().movs32(o0, o1, o2, in[0], in[1], in[2], down(this)); break;
    default: reportUnimplementedGenerateCase(HELIART_REPORT_STATE()); return;
    }
    endHomes();
}

// Both variants choose the form by link4, so the result parts must be linked before either runs.
ARegID GeneratedStringScanExpr::generateLite()
{
    return generateMultiResult(this, isCompare() ? kCompareForm : kScanForm, false);
}

ARegID GeneratedStringScanExpr::generateHeavy()
{
    return generateMultiResult(this, isCompare() ? kCompareForm : kScanForm, true);
}

void GeneratedStringScanExpr::generate()
{
    typedef GenericRegisterManagement M;
    const TRegID* in = targetRegisters;
    const TRegID c = resultTarget(this, 0), d = resultTarget(this, 1), e = resultTarget(this, 2);
    const bool compare = isCompare();
    const TRegID i = compare ? resultTarget(this, 3) : kNoRegister;
    const TRegID f = compare ? resultTarget(this, 4) : kNoRegister;
    TRegID against = compare ? f : in[2];
    if (compare && subjectRectificationTable)
        subjectRectificationTable->setNodeStateFrom(this);
    // Copying the count into c further down would destroy the accumulator, which every pass still
    // compares against.
    if (!compare && c == in[2]) {
        be().emit(P::mr(r11, Gpr(in[2]))); // the count's register was the accumulator's
        against = kR11;
    }
    // The pointers are copied before the count because c may share a register with in[1] or in[2].
    // The order relies on d not being in[2] or in[0], and on i not being in[0].
    be().emit(P::mr(Gpr(d), Gpr(in[1])));
    if (compare)
        be().emit(P::mr(Gpr(i), Gpr(in[2])));
    copyIfDifferent(c, in[0]);
    const TRegID base = be().getStringScratchRegister();
    // Noted only now that the copies are made. Both loads come before any stepping, so a fault in
    // either, even the second load of CMPS, finds ECX and the pointers as they were when the
    // element began.
    noteHome(REG_ECX, c);
    noteHome(REG_EDI, d);
    if (compare)
        noteHome(REG_ESI, i);
    const bool copies = copiesStateIntoHomes();
    if (copies) // a node is generated once: one warning per node
        reportUnsafeStringOperation(HELIART_REPORT_STATE());
    const Tlabel loop = be().newLabel();
    // Aligned before the label is defined, so that padding is not run on each pass.
    be().plantAlignTo8();
    be().defineLabel(loop, 0);
    // d moves with every pass, so the base is worked out inside the loop.
    if (windowed(base))
        be().plantElementBase(base, d);
    loadElement(sizeType, e, base, d);
    if (compare) {
        // Each element through the window of its own page.
        if (windowed(base))
            be().plantElementBase(base, i);
        loadElement(sizeType, f, base, i);
    }
    if (copies) {
        copyIfDifferent(M::subjectRegisterHome(REG_ECX), c);
        copyIfDifferent(M::subjectRegisterHome(REG_EDI), d);
        if (compare)
            copyIfDifferent(M::subjectRegisterHome(REG_ESI), i);
    }
    const TRegID pointers[2] = {d, i};
    // A scan passes one pointer, so the kNoRegister in the second place is not touched.
    closeCompareLoop(this, c, pointers, compare ? 2 : 1, e, against, loop);
    endHomes();
    be().releaseStringScratchRegister(base);
}
