// The back end object: construction, emission helpers, 64-bit constants, block begin and end.
#include "codeGenerator/Tppc/BackEnd.h"

#include "codeGenerator/Tppc/BackEndNeighbours.h"
#include "codeGenerator/Tppc/BackEndSwitches.h"
#include "translationDataManager/common/GenControllerRecord.h"
#include "translationDataManager/common/TranslationSettings.h"
#include "codeGenerator/Tppc/RegisterPressureCounter.h"
#include "codeGenerator/common/OperationLatencyTable.h"
#include "errorManager/tamber/ErrorCatalogue.h"
#include "irConstructor/common/GenericExpressionInterface.h"

namespace {
// Emits PowerPC words into the installed buffer and keeps short-lived notes on the last words, so
// that a later node can take them back and emit a better form. A note records the buffer cursor
// just after its word and counts only while the cursor still fits it; end 0 means no note. A
// buffer must be installed before anything is emitted. A block then runs from beginBlock, which
// fixes its start, to endBlock, which links its labels and returns its size.
typedef PpcInstructions P;
const Gpr r0(0), r3(3), r10(10);

// Any program with a back end lets the code stores reach it from the start: the stores sit on
// a lower floor and call through their commit hooks.
const bool commitHooksInstalled = (installBackEndCommitHooks(), true);
} // namespace

BackEnd::BackEnd()
    : currentBuffer_(nullptr),
      floatingPointUsed_(0),
      self_(this),
      parameterList_(this),
      inBlock_(0),
      labelBuffer_(nullptr),
      pressureCounter_(nullptr),
      queuedCallPending_(0),
      queuedCallHelper_(0),
      queuedCallArgument_(0),
      blockStart_(0),
      placeholderEnd_(0),
      placeholderWord_(0),
      orderedCompare_{0, 0, 0},
      foldable_{0, kFoldableAdd, 0, 0, 0, 0},
      tail_{0, 0},
      regionPool_(sizeof(UnreversedRegion), 7),
      firstRegion_(nullptr),
      lastRegion_(nullptr)
{
    parameterList_.reset();
    resetOperationLatencyTable();
    pressureCounter_ = new RegisterPressureCounter();
}

BackEnd::~BackEnd()
{
    delete pressureCounter_;
    discardRegions();
}

// Notes and regions hold addresses in the previous buffer, so they are dropped with it. Both
// pointers must change together: words go through one, while cursor checks and rewinds use the
// other.
void BackEnd::installCodeBuffer(TargetCodeBuffer* buffer)
{
    currentBuffer_ = buffer;
    labelBuffer_ = buffer;
    foldable_.end = 0;
    tail_.end = 0;
    orderedCompare_.end = 0;
    discardRegions();
}

void BackEnd::noteAddressableAdd(TRegID sum, TRegID a, TRegID b)
{
    // The cursor is read directly because getCurrentAddress would clear the notes. A buffer that
    // is not ok gives 0, hence no note.
    foldable_ = {currentBuffer_->ok() ? labelBuffer_->cursor() : 0, kFoldableAdd, sum, a, b, 0};
}

void BackEnd::noteAddressableAddImmediate(TRegID sum, TRegID a, int32_t k)
{
    // The displacement travels in the mask field: -8 is kept as 0xFFFFFFF8 and comes back as -8.
    foldable_ = {currentBuffer_->ok() ? labelBuffer_->cursor() : 0, kFoldableAddImmediate, sum, a, 0,
                 uint32_t(k)};
}

bool BackEnd::takeAddressableAddImmediate(TRegID sum, TRegID* base, int32_t* k)
{
    // Test and copy come before the note is cleared. The note is spent even on refusal; the addi
    // then stays in the code and sum remains usable.
    const bool last = lastWordIs(kFoldableAddImmediate, sum);
    const FoldableWord add = foldable_;
    foldable_.end = 0;
    // r0 as a base reads as 0.
    if (!last || add.a == ppcreg::kScratch0)
        return false;
    dropFoldedWord();
    *base = add.a;
    *k = int32_t(add.mask);
    return true;
}

void BackEnd::noteMaskedValue(TRegID result, TRegID source, uint32_t mask)
{
    foldable_ = {currentBuffer_->ok() ? labelBuffer_->cursor() : 0, kFoldableMask, result, source, 0, mask};
}

bool BackEnd::lastWordIs(FoldableKind kind, TRegID result) const
{
    const TargetAddress cursor = labelBuffer_->cursor();
    // An end equal to the cursor proves that nothing was emitted since; the last test keeps the
    // word inside the current buffer.
    return foldable_.end != 0 && foldable_.end == cursor && foldable_.kind == kind &&
           foldable_.result == result && cursor - 4 >= currentBuffer_->start();
}

void BackEnd::dropFoldedWord()
{
    const TargetAddress cursor = labelBuffer_->cursor();
    foldable_.end = 0;
    labelBuffer_->setCursor(cursor - 4);
    // Must follow the rewind: a placeholder or compare ending past the new cursor no longer
    // exists.
    forgetPlaceholderPast(labelBuffer_->cursor());
}

void BackEnd::beginReplaceableTail()
{
    tail_ = {currentBuffer_->ok() ? labelBuffer_->cursor() : 0, 0};
}

void BackEnd::endReplaceableTail()
{
    tail_.end = tail_.start != 0 && currentBuffer_->ok() ? labelBuffer_->cursor() : 0;
}

// Leaves the tail in place, so the caller can inspect the words before taking them back. With the
// tail ending at 0x1010 and the cursor at 0x1018 it returns 2, or -1 if most is 1; 0 means nothing
// followed.
int32_t BackEnd::wordsAfterReplaceableTail(uint32_t* words, uint32_t most) const
{
    const TargetAddress cursor = labelBuffer_->cursor();
    if (tail_.end == 0 || cursor < tail_.end || tail_.start < currentBuffer_->start() || !currentBuffer_->ok())
        return -1;
    const uint32_t count = uint32_t((cursor - tail_.end) / 4);
    if (count > most)
        return -1;
    for (uint32_t i = 0; i < count; ++i)
        words[i] = loadBigEndianWord(tail_.end + 4 * i);
    return int32_t(count);
}

bool BackEnd::takeReplaceableTailAndAfter()
{
    return takeTail(true);
}

bool BackEnd::takeReplaceableTail()
{
    return takeTail(false);
}

bool BackEnd::takeTail(bool withWordsAfter)
{
    const TargetAddress cursor = labelBuffer_->cursor();
    const bool reachable = withWordsAfter ? cursor >= tail_.end : cursor == tail_.end;
    const bool valid = tail_.end != 0 && reachable && tail_.start >= currentBuffer_->start() &&
                       currentBuffer_->ok();
    const TargetAddress start = tail_.start;
    // One attempt only: a refused tail cannot be taken later.
    tail_.end = 0;
    if (!valid)
        return false;
    // A word that a later node might fold moves with the words taken back.
    foldable_.end = 0;
    labelBuffer_->setCursor(start);
    forgetPlaceholderPast(labelBuffer_->cursor());
    return true;
}

bool BackEnd::takeAddressableAdd(TRegID sum, TRegID* base, TRegID* index)
{
    const bool last = lastWordIs(kFoldableAdd, sum);
    const FoldableWord add = foldable_;
    foldable_.end = 0;
    if (!last)
        return false;
    // r0 as the base reads as 0: it may only be the index.
    if (add.a != ppcreg::kScratch0) {
        *base = add.a;
        *index = add.b;
    } else if (add.b != ppcreg::kScratch0) {
        *base = add.b;
        *index = add.a;
    } else {
        // Both operands are r0, so no base is possible; the add stays and the caller must use sum.
        return false;
    }
    labelBuffer_->setCursor(labelBuffer_->cursor() - 4);
    forgetPlaceholderPast(labelBuffer_->cursor());
    return true;
}

// Only reads the note. A caller that absorbs the mask removes its word with dropFoldedWord.
bool BackEnd::maskedValueOf(TRegID result, TRegID* source, uint32_t* mask) const
{
    if (!lastWordIs(kFoldableMask, result))
        return false;
    *source = foldable_.a;
    *mask = foldable_.mask;
    return true;
}

void BackEnd::plantAlignTo8()
{
    // Asking for the address ends pending folds and tails even when no nop is needed.
    if (getCurrentAddress() & 7)
        plantNop();
}

// Builds the low word in reg, then corrects or inserts the upper one, in at most five
// instructions. When an upper word must be inserted, r10 is overwritten, so reg must not be r10
// and r10 must hold nothing live.
void BackEnd::plantLoadImmediate(TRegID reg, uint64_t value)
{
    const Gpr d(reg);
    const bool full = GENERATE_FULL_IMMEDIATES;
    const int64_t signedValue = int64_t(value);
    const uint32_t lo16 = uint32_t(value) & 0xFFFF;

    // Low word, sign-extended into the upper one by li/lis.
    if (signedValue >= -32768 && signedValue <= 32767 && !full) {
        emit(P::li(d, int32_t(lo16)));
    } else {
        emit(P::lis(d, int32_t(value >> 16) & 0xFFFF));
        if (lo16 != 0 || full)
            emit(P::ori(d, d, lo16));
    }

    // Upper word.
    const uint32_t h = uint32_t(value >> 32);
    const bool bit31 = (value & 0x80000000u) != 0;
    if (h == 0) {
        // For 0x80000000, lis leaves 0xFFFFFFFF80000000; this mask keeps only the low 32 bits.
        if (bit31)
            emit(P::rlwinm(d, d, 0, 0, 31)); // clears the sign extension
        return;
    }
    if (h == 0xFFFFFFFFu && bit31)
        return; // the sign extension is already right
    if (h < 0x8000) {
        emit(P::li(r10, int32_t(h)));
    } else {
        emit(P::lis(r10, int32_t(h >> 16)));
        if (h & 0xFFFF)
            emit(P::ori(r10, r10, h & 0xFFFF));
    }
    // Inserts the low half of r10 above the low word of d, so r10's own sign extension does not
    // matter. For 0x100000000, d holds 0 and r10 holds 1.
    emit(P::rldimi(d, r10, 32, 0));
}

void BackEnd::beginBlock(BasicBlock* block, bool chained)
{
    (void)block;
    inBlock_ = 1;
    // Taken before the entry code, so the block's size includes it.
    blockStart_ = getCurrentAddress();
    orderedCompare_.end = 0;
    if (chained)
        return;
    if (translationSettings.groupBlock) {
        // r3 holds the block; its first word counts down to the group-block trigger.
        emit(P::lwz(r0, 0, r3));
        // Unlike addi, addic reads r0 as a register. Its record form sets cr0, which the stw
        // leaves intact for the beqlr: a count of 1 becomes 0 and returns.
        emit(P::addicDot(r0, r0, -1));
        emit(P::stw(r0, 0, r3));
        const IRContext* ir = expressionBuilder.irContext;
        if (ir && (ir->flagWord & IRContext::kPossibleGroupMember))
            emit(P::beqlr()); // back to the run loop, which builds the group block
    }
    if (translationSettings.volatilePartition)
        plantEntryCheck(block, false, 0);
}

int32_t BackEnd::endBlock()
{
    inBlock_ = 0;
    orderedCompare_.end = 0;
    // Linking comes before the size is taken, so any words it appends are counted.
    S_link();
    return int32_t(getCurrentAddress() - blockStart_);
}

BackEndRegType BackEnd::getBackEndRegType(FrontEndRegType type, bool unused)
{
    (void)unused;
    switch (type) {
    case kFrontEndInteger32:
    case kFrontEndMmx:
        return kBackEndGeneral;
    case kFrontEndX87:
    case kFrontEndFloat:
        return kBackEndFloating;
    default: {
        // An unknown type is reported, then treated as general so that the caller still gets a
        // usable class.
        reportDefaultCaseReached(HELIART_REPORT_STATE());
        return kBackEndGeneral;
    }
    }
}

uint32_t BackEnd::getBackEndRegTypeBits(BackEndRegType type)
{
    return type == kBackEndGeneral || type == kBackEndFloating ? 64 : 0;
}

uint16_t BackEnd::getOperationLatency(ExpressionType type)
{
    return operationLatencyTable[toU32(type)];
}
