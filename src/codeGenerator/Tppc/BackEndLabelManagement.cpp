// Block-local labels: placeholders, fix-ups, and their resolution with far-branch trampolines.
#include "codeGenerator/Tppc/BackEnd.h"
#include "codeGenerator/Tppc/WordEffects.h"

#include "translationDataManager/common/GenControllerRecord.h"
#include "translationDataManager/common/TranslationSettings.h"
#include "errorManager/tamber/ErrorCatalogue.h"
#include "subjectMachineStateManager/common/SwapMode.h"

namespace {

typedef PpcInstructions P;

struct ConditionEncoding {
    uint32_t bo;
    uint32_t bitInField; // BI = 4 * crField + bitInField
};

// Indexed by BranchCondition.
constexpr ConditionEncoding kConditionEncodings[] = {
    {P::kBoTrue, P::kEq},  {P::kBoFalse, P::kEq}, {P::kBoTrue, P::kGt},
    {P::kBoFalse, P::kGt}, {P::kBoTrue, P::kLt},  {P::kBoFalse, P::kLt},
    {P::kBoTrue, P::kSo},  {P::kBoFalse, P::kSo},
};

} // namespace

Tlabel BackEnd::newLabel()
{
    // A wrapped counter would alias labels already bound in this block; fail the translation
    // so that it is retried smaller.
    if (labels_.labelsExhausted()) {
        recordLinkFailure(kLabelsExhausted);
        return 0;
    }
    return labels_.takeLabel();
}

void BackEnd::defineLabel(Tlabel label, TargetAddress address)
{
    orderedCompare_.end = 0; // code branching here brings its own cr0
    foldable_.end = 0; // a branch may come in between the add and its access
    tail_.end = 0;
    labels_.bindLabel(label, address ? address : getCurrentAddress());
}

void BackEnd::addFixup(TargetAddress site, Tlabel label, LabelFixupKind kind)
{
    labels_.addFixup(LabelFixup{kind, label, site});
}

void BackEnd::plantBranchPlaceholder(Tlabel label)
{
    addBranchFixup(getCurrentAddress(), label);
    plantNop();
    noteBranchPlaceholder();
}

void BackEnd::plantConditionWord(uint16_t condition, uint16_t crField)
{
    emit(uint32_t(crField) << 16 | condition);
    noteBranchPlaceholder();
}

void BackEnd::noteBranchPlaceholder()
{
    if (!currentBuffer_->ok()) {
        placeholderEnd_ = 0;
        return;
    }
    placeholderEnd_ = labelBuffer_->cursor();
    placeholderWord_ = loadBigEndianWord(placeholderEnd_ - 4);
}

bool BackEnd::branchFollowsLastStore(const stagingSeparation::StagedBytes* load) const
{
    // Far enough back for the words of a few nodes; further back the branch is planted anyway.
    constexpr uint32_t kMostWords = 32;
    if (!currentBuffer_->ok() || inBlock_ == 0)
        return false;
    const TargetAddress cursor = labelBuffer_->cursor();
    const TargetAddress floor = blockStart_ > currentBuffer_->start() ? blockStart_ : currentBuffer_->start();
    uint32_t looked = 0;
    for (TargetAddress at = cursor; at > floor && looked < kMostWords; at -= 4) {
        // A tail that the next node may take back and emit after the load (a shared NaN test,
        // which stores nothing) is passed over: its branches do not count, nor its length.
        if (tail_.end != 0 && at == tail_.end && tail_.start >= floor && tail_.start < at) {
            at = tail_.start + 4;
            continue;
        }
        ++looked;
        const uint32_t word = loadBigEndianWord(at - 4);
        // A placeholder still where it was planted becomes a branch when the block is linked.
        if (at == placeholderEnd_ && word == placeholderWord_)
            return true;
        if (load ? stagingSeparation::mayWrite(word, *load) : stagingSeparation::writesMemory(word))
            return false;
        if (stagingSeparation::isBranch(word))
            return true;
    }
    return false;
}

void BackEnd::noteOrderedCompare(TRegID a, TRegID b)
{
    orderedCompare_ = {currentBuffer_->ok() ? labelBuffer_->cursor() : 0, a, b};
}

bool BackEnd::orderedCompareInCr0(TRegID a, TRegID b, bool* swapped) const
{
    const OrderedCompare& c = orderedCompare_;
    const TargetAddress cursor = labelBuffer_->cursor();
    if (c.end == 0 || !currentBuffer_->ok() || cursor < c.end || c.end < currentBuffer_->start())
        return false;
    if (!((c.a == a && c.b == b) || (c.a == b && c.b == a)))
        return false;
    for (TargetAddress at = c.end; at < cursor; at += 4)
        if (!wordEffects::keepsCr0AndFloats(loadBigEndianWord(at), Fpr(c.a).n, Fpr(c.b).n))
            return false;
    *swapped = c.a != a || c.b != b;
    return true;
}

void BackEnd::plantFixedBranchSite(const stagingSeparation::StagedBytes* load)
{
    if (branchFollowsLastStore(load))
        return;
    // The label of a planted branch would keep a replaceable tail for good anyway: kept now,
    // a branch of its own separates the load.
    if (tail_.end != 0) {
        tail_.end = 0;
        if (branchFollowsLastStore(load))
            return;
    }
    Tlabel label = newLabel();
    plantBranchPlaceholder(label);
    defineLabel(label, 0);
}

void BackEnd::plantLabelAddressLoad(TRegID reg, Tlabel label)
{
    TargetAddress site = getCurrentAddress();
    addFixup(site, label, kAddressLoadFixup);
    for (uint32_t i = 0; i < kMaxLoadImmediateWords; ++i)
        plantNop();
    labelBuffer_->patch(site, reg);
}

void BackEnd::recordLinkFailure(uint32_t type)
{
    if (genControllerRecord && genControllerRecord->failureCode == 0) {
        genControllerRecord->failureCode = makeFailureCode(kBackEndLinkerFailureCategory, type);
        genControllerRecord->failingMemberIndex = -1;
    }
}

bool BackEnd::plantTrampoline(TargetAddress target, TargetAddress* end)
{
    labelBuffer_->restoreCursor(*end);
    plantLoadImmediate(11, target);
    emit(P::mtctr(Gpr(11)));
    emit(P::bctr());
    *end = getCurrentAddress();
    return labelBuffer_->ok();
}

void BackEnd::resolveFixup(const LabelFixup& fixup, TargetAddress* end)
{
    const LabelBinding* binding = labels_.findBinding(fixup.label);
    const TargetAddress target = binding ? binding->address : 0;
    const TargetAddress site = fixup.site;
    const int64_t direct = int64_t(target - site);

    switch (fixup.kind) {
    case kBranchFixup:
        if (P::fitsBranch(direct)) {
            labelBuffer_->patch(site, P::b(int32_t(direct)));
        } else if (P::fitsBranch(int64_t(*end - site))) {
            const TargetAddress trampoline = *end;
            if (plantTrampoline(target, end))
                labelBuffer_->patch(site, P::b(int32_t(trampoline - site)));
        } else {
            recordLinkFailure(kTrampolineOutOfReach);
        }
        break;
    case kConditionalBranchFixup: {
        const uint32_t placeholder = loadBigEndianWord(site);
        const uint32_t condition = placeholder & 0xFFFF;
        const uint32_t crField = placeholder >> 16;
        uint32_t bo = P::kBoDecrementNotZero;
        uint32_t bi = 0;
        if (condition < kBranchDecrementNotZero) {
            bo = kConditionEncodings[condition].bo;
            bi = 4 * crField + kConditionEncodings[condition].bitInField;
        } else if (condition != kBranchDecrementNotZero) {
            reportDefaultCaseReached(HELIART_REPORT_STATE());
            return;
        }
        if (P::fitsConditionalBranch(direct)) {
            labelBuffer_->patch(site, P::bc(bo, bi, int32_t(direct)));
        } else if (P::fitsConditionalBranch(int64_t(*end - site))) {
            const TargetAddress trampoline = *end;
            if (plantTrampoline(target, end))
                labelBuffer_->patch(site, P::bc(bo, bi, int32_t(trampoline - site)));
        } else {
            recordLinkFailure(kTrampolineOutOfReach);
        }
        break;
    }
    case kAddressStoreFixup:
        if (site >= labelBuffer_->start() && site < labelBuffer_->end()) {
            labelBuffer_->patch(site, uint32_t(target >> 32));
            labelBuffer_->patch(site + 4, uint32_t(target));
        } else {
            // A cell outside the code (a short-cut cell of a block): generated code loads it
            // with ld in its own byte order.
            *reinterpret_cast<uint64_t*>(site) = swapModeReversesBytes() ? reverseBytes(target) : target;
        }
        break;
    case kAddressLoadFixup: {
        const TRegID reg = loadBigEndianWord(site);
        labelBuffer_->restoreCursor(site);
        plantLoadImmediate(reg, target); // at most 5 words: the rest stay nops
        break;
    }
    default:
        break;
    }
}

void BackEnd::S_link()
{
    if (labelBuffer_ && labelBuffer_->ok()) {
        TargetAddress end = getCurrentAddress();
        for (LabelFixup* fixup = labels_.firstFixup(); fixup; fixup = labels_.nextFixup()) {
            resolveFixup(*fixup, &end);
            labelBuffer_->restoreCursor(end);
        }
    }
    labels_.reset();
}
