// Generate operations of the subject memory nodes. Generated code either runs big-endian and
// reverses every subject access, or runs little-endian and uses the plain forms; 64-bit and
// floating values have no reversed form and are staged through the 8 bytes below r1.
#include "subjectMachineStateManager/common/SwapMode.h"
#include "codeGenerator/Tppc/SubjectMemoryNodes.h"

#include "translationDataManager/common/GenControllerRecord.h"
#include "translationDataManager/common/TranslationSettings.h"
#include "errorManager/tamber/ErrorCatalogue.h"
#include "subjectMachineStateManager/exceptions/common/SubjectRectificationTable.h"

using namespace nodeEmission;

namespace {

bool reversing() { return codeGenerationLittleEndian == 0; }

// The instruction emitted next touches subject memory: a fault there maps to the x86 state.
void noteMemoryAccess()
{
    if (subjectRectificationTable)
        subjectRectificationTable->noteFaultingInstruction(emitter().getCurrentAddress());
}

void noteAndEmit(uint32_t word)
{
    noteMemoryAccess();
    emit(word);
}

bool isDouble(const AbstractOperation* node) { return node->destinationType == kDoubleFloat; }


// The staging slots below the stack pointer.
constexpr int32_t kStage = -8, kStageHigh = -4;
constexpr stagingSeparation::StagedBytes kStagedDouble{1, kStage, 8}, kStagedSingle{1, kStageHigh, 4};

void reversedLoad64(Gpr d, RaOrZero ra, Gpr rb)
{
    if (ra.n != 0) {
        emit(P::add(d, rb, Gpr(ra.n)));
        noteAndEmit(P::ld(d, 0, d));
    } else {
        noteAndEmit(P::ld(d, 0, rb));
    }
    emit(P::std_(d, kStage, r1));
    emit(P::li(r0, kStage));
    emit(P::lwbrx(d, r1, r0)); // the subject's low word
    emit(P::li(r0, kStageHigh));
    emit(P::lwbrx(r11, r1, r0)); // its high word
    emit(P::rldimi(d, r11, 32, 0));
}

void reversedStore64(RaOrZero ra, Gpr rb, Gpr v)
{
    emit(P::li(r0, kStageHigh));
    emit(P::sradi(r11, v, 32));
    emit(P::stwbrx(r11, r1, r0));
    emit(P::li(r0, kStage));
    emit(P::stwbrx(v, r1, r0));
    emit(P::ld(r0, kStage, r1));
    if (ra.n != 0) {
        emit(P::add(r11, rb, Gpr(ra.n)));
        noteAndEmit(P::std_(r0, 0, r11));
    } else {
        noteAndEmit(P::std_(r0, 0, rb));
    }
}
} // namespace

namespace {
bool isSubjectStore(const AbstractOperation* node)
{
    using E = ExpressionType;
    return node->is(E::Store) || node->is(E::SharedStore) || node->is(E::StoreAid);
}

bool isSubjectLoad(const AbstractOperation* node)
{
    using E = ExpressionType;
    return node->is(E::Load) || node->is(E::SharedLoad) || node->is(E::LoadAid);
}
} // namespace

// A 32-bit load whose one use is the value of a 32-bit store (a memory-to-memory copy such as
// `push 16(%esp)`): the word goes through unreversed both ways, and each access may then take
// its address's displacement, which the reversed forms have not.
bool isUnreversedCopy(const AbstractOperation* load)
{
    if (!isSubjectLoad(load) || load->sizeType != kSize32 || load->useCount != 1)
        return false;
    const TraversalRecord* record = recordOf(load);
    if (record == nullptr || record->parents == nullptr)
        return false;
    for (NodeList::Cell* c = record->parents->head(); c; c = c->next) {
        const AbstractOperation* user = reinterpret_cast<const AbstractOperation*>(c->value);
        if (user->operandCount > 1 && user->operands[1] == load)
            return isSubjectStore(user) && user->sizeType == kSize32 && user->operands[0] != load;
    }
    return false;
}

bool storesUnreversedCopy(const AbstractOperation* store)
{
    return store->sizeType == kSize32 && store->operandCount > 1 && store->operands[1] &&
           isUnreversedCopy(store->operands[1]);
}

void generateIndexedLoad(Expression* node, TRegID dReg, TRegID x, TRegID y)
{
    const Gpr d(dReg), rb(x);
    const RaOrZero ra = Gpr(y);
    const bool extend = node->destinationType == kSigned;
    const bool reverse = reversing();
    switch (node->sizeType) {
    case kSize8:
        noteAndEmit(P::lbzx(d, ra, rb));
        if (extend)
            emit(P::extsb(d, d));
        return;
    case kSize16:
        if (!reverse) {
            noteAndEmit(extend ? P::lhax(d, ra, rb) : P::lhzx(d, ra, rb));
            return;
        }
        noteAndEmit(P::lhbrx(d, ra, rb));
        if (extend)
            emit(P::extsh(d, d));
        return;
    case kSize32:
        noteAndEmit(reverse && !isUnreversedCopy(node) ? P::lwbrx(d, ra, rb) : P::lwzx(d, ra, rb));
        return;
    case kSize64:
        if (reverse)
            reversedLoad64(d, ra, rb);
        else
            noteAndEmit(P::ldx(d, ra, rb));
        return;
    default:
        reportDefaultCaseReached(HELIART_REPORT_STATE());
    }
}

void generateIndexedStore(ResultDestination* node, TRegID x, TRegID y, TRegID vReg)
{
    const Gpr rb(x), v(vReg);
    const RaOrZero ra = Gpr(y);
    const bool reverse = reversing();
    switch (node->sizeType) {
    case kSize8:
        noteAndEmit(P::stbx(v, ra, rb));
        return;
    case kSize16:
        noteAndEmit(reverse ? P::sthbrx(v, ra, rb) : P::sthx(v, ra, rb));
        return;
    case kSize32:
        noteAndEmit(reverse && !storesUnreversedCopy(node) ? P::stwbrx(v, ra, rb) : P::stwx(v, ra, rb));
        return;
    case kSize64:
        if (reverse)
            reversedStore64(ra, rb, v);
        else
            noteAndEmit(P::stdx(v, ra, rb));
        return;
    default:
        reportDefaultCaseReached(HELIART_REPORT_STATE());
    }
}

void generateIndexedFloatLoad(Expression* node, TRegID dReg, TRegID x, TRegID y)
{
    const Fpr d(dReg);
    const Gpr rb(x);
    const RaOrZero ra = Gpr(y);
    if (!reversing()) {
        noteAndEmit(isDouble(node) ? P::lfdx(d, ra, rb) : P::lfsx(d, ra, rb));
        return;
    }
    noteAndEmit(P::lwbrx(r0, ra, rb));
    emit(P::stw(r0, kStageHigh, r1));
    if (isDouble(node)) {
        emit(P::addi(r11, rb, 4));
        noteAndEmit(P::lwbrx(r0, ra, r11));
        emit(P::stw(r0, kStage, r1));
    }
    // The branch separates the staging store from the load that reads it back.
    const stagingSeparation::StagedBytes bytes = isDouble(node) ? kStagedDouble : kStagedSingle;
    emitter().plantFixedBranchSite(&bytes);
    emit(isDouble(node) ? P::lfd(d, kStage, r1) : P::lfs(d, kStageHigh, r1));
}

void generateIndexedFloatStore(ResultDestination* node, TRegID x, TRegID y, TRegID vReg)
{
    const Fpr v(vReg);
    const Gpr rb(x);
    const RaOrZero ra = Gpr(y);
    if (!reversing()) {
        noteAndEmit(isDouble(node) ? P::stfdx(v, ra, rb) : P::stfsx(v, ra, rb));
        return;
    }
    if (!isDouble(node)) {
        emit(P::stfs(v, kStageHigh, r1));
        emitter().plantFixedBranchSite(&kStagedSingle);
        emit(P::lwz(r0, kStageHigh, r1));
        noteAndEmit(P::stwbrx(r0, ra, rb));
        return;
    }
    emit(P::stfd(v, kStage, r1));
    emit(P::addi(r11, rb, 4));
    emitter().plantFixedBranchSite(&kStagedDouble);
    emit(P::ld(r0, kStage, r1));
    noteAndEmit(P::stwbrx(r0, ra, rb)); // the value's low word at the address
    emit(P::rldicl(r0, r0, 32, 0));
    noteAndEmit(P::stwbrx(r0, ra, r11)); // its high word at address + 4
}

namespace {
TRegID a(const AbstractOperation* n) { return n->targetRegisters[0]; }
TRegID b(const AbstractOperation* n) { return n->targetRegisters[1]; }
TRegID c(const AbstractOperation* n) { return n->targetRegisters[2]; }
constexpr TRegID kNoBase = ppcreg::kScratch0;
TRegID base() { return BackEnd::subjectMemoryBase(); }
// The base of an access at its operand plus a held displacement is the held register.
TRegID baseOf(const AbstractOperation* n)
{
    return n->hasFlag(NodeFlag::HeldDisplacement) ? BackEnd::heldDisplacementRegister(n) : base();
}

// An address without a base register that the add emitted just before computed, used by
// nothing after this access: the access takes the add's operands as base and index, so that
// add t,a,b; lwbrx d,0,t becomes lwbrx d,a,b. Returns the base, the index in `x`.
TRegID foldAddressAdd(const AbstractOperation* node, TRegID base, TRegID* x)
{
    if (base != kNoBase || !operandDiesHere(*node, 0))
        return base;
    TRegID addBase, index;
    if (!emitter().takeAddressableAdd(*x, &addBase, &index))
        return base;
    *x = index;
    return addBase;
}

// An access at its operand plus a held displacement: that register is the other term of the
// indexed form (lwbrx d,21,a for a + 8), the sum an addi would make, in all 64 bits.
TRegID foldAddress(const AbstractOperation* node, TRegID base, TRegID* x)
{
    if (node->hasFlag(NodeFlag::HeldDisplacement))
        return BackEnd::heldDisplacementRegister(node);
    return foldAddressAdd(node, base, x);
}

// The addi emitted just before, whose sum only this unreversed access uses: the access takes
// its register and displacement (addi t,a,k; lwzx d,0,t becomes lwz d,k(a)).
bool takeDisplacement(const AbstractOperation* node, TRegID base, TRegID x, TRegID* address,
                      int32_t* k)
{
    return base == kNoBase && !node->hasFlag(NodeFlag::HeldDisplacement) &&
           operandDiesHere(*node, 0) && emitter().takeAddressableAddImmediate(x, address, k);
}

void loadFolded(ShapedExpression* node, TRegID base)
{
    TRegID x = a(node);
    TRegID address;
    int32_t k;
    if (isUnreversedCopy(node) && takeDisplacement(node, base, x, &address, &k)) {
        noteAndEmit(P::lwz(Gpr(node->ownTarget), k, Gpr(address)));
        return;
    }
    base = foldAddress(node, base, &x);
    generateIndexedLoad(node, node->ownTarget, x, base);
}

void floatLoadFolded(ShapedExpression* node, TRegID base)
{
    TRegID x = a(node);
    base = foldAddress(node, base, &x);
    generateIndexedFloatLoad(node, node->ownTarget, x, base);
}

void storeFolded(ResultDestination* node, TRegID base)
{
    TRegID x = a(node);
    TRegID address;
    int32_t k;
    if (storesUnreversedCopy(node) && takeDisplacement(node, base, x, &address, &k)) {
        noteAndEmit(P::stw(Gpr(b(node)), k, Gpr(address)));
        return;
    }
    base = foldAddress(node, base, &x);
    generateIndexedStore(node, x, base, b(node));
}

void floatStoreFolded(ResultDestination* node, TRegID base)
{
    TRegID x = a(node);
    base = foldAddress(node, base, &x);
    generateIndexedFloatStore(node, x, base, b(node));
}
} // namespace

// Loads: operand 0 the address, operand 1 (indexed forms) its base.
void LoadFromIndexedAddressExpr::generate() { generateIndexedLoad(this, ownTarget, a(this), b(this)); }
void LoadFromRegisterAddressExpr::generate() { loadFolded(this, kNoBase); }
void LoadFromSubjectAddressExpr::generate() { loadFolded(this, base()); }
void LoadFloatFromIndexedAddressExpr::generate() { generateIndexedFloatLoad(this, ownTarget, a(this), b(this)); }
void LoadFloatFromRegisterAddressExpr::generate() { floatLoadFolded(this, kNoBase); }
void LoadFloatFromSubjectAddressExpr::generate() { floatLoadFolded(this, base()); }

// Stores: operand 0 the address, operand 1 the value, operand 2 (indexed forms) the base.
void StoreToIndexedAddressExpr::generate() { generateIndexedStore(this, a(this), c(this), b(this)); }
void StoreToRegisterAddressExpr::generate() { storeFolded(this, kNoBase); }
void StoreToSubjectAddressExpr::generate() { storeFolded(this, base()); }
void StoreFloatToIndexedAddressExpr::generate() { generateIndexedFloatStore(this, a(this), c(this), b(this)); }
void StoreFloatToRegisterAddressExpr::generate() { floatStoreFolded(this, kNoBase); }
void StoreFloatToSubjectAddressExpr::generate() { floatStoreFolded(this, base()); }

// Host byte order at the subject address, whatever the byte-order mode: the bits go through a
// floating register unchanged (lfs and stfs convert a single exactly both ways).
void LoadDoubleFromHostAddressExpr::generate()
{
    const Fpr d(ownTarget);
    const RaOrZero ra = Gpr(baseOf(this));
    const Gpr rb(a(this));
    noteAndEmit(isDouble(this) ? P::lfdx(d, ra, rb) : P::lfsx(d, ra, rb));
}

// Slot S lies at 8S - 256 from the register block. Slot 32 would be the block's first word, a
// live subject register, so that slot means the floating register: the reversed bytes reach it
// through the staging word, as a whole floating load does.
void LoadToStateSlotExpr::generate()
{
    const uint32_t slot = targetSelector;
    if (slot == kFloatRegisterSlot) {
        generateIndexedFloatLoad(this, ownTarget, a(this), baseOf(this));
        return;
    }
    const RaOrZero ra = Gpr(baseOf(this));
    const Gpr rb(a(this));
    const int32_t offset = int32_t(8 * slot) - 256;
    noteAndEmit(P::lwbrx(r0, ra, rb));
    if (!isDouble(this)) {
        emit(P::stw(r0, offset, Gpr(ppcreg::kRegisterBlock)));
        return;
    }
    emit(P::addi(r11, rb, 4));
    noteAndEmit(P::lwbrx(r11, ra, r11));
    emit(P::rldimi(r0, r11, 32, 0));
    emit(P::std_(r0, offset, Gpr(ppcreg::kRegisterBlock)));
}

void StoreDoubleToHostAddressExpr::generate()
{
    const Fpr v(b(this));
    const RaOrZero ra = Gpr(baseOf(this));
    const Gpr rb(a(this));
    noteAndEmit(isDouble(this) ? P::stfdx(v, ra, rb) : P::stfsx(v, ra, rb));
}

void SubjectWindowAddressExpr::emit(ShapedExpression& n)
{
    nodeEmission::emit(P::or_(D(n), A(n), Gpr(ppcreg::kSubjectMemoryBase)));
}

void PageBaseSelectExpr::emit(ShapedExpression& n)
{
    emitter().plantPageBaseSelect(n.ownTarget, n.targetRegisters[0]);
}
