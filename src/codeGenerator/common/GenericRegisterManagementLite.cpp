// Register manager: the Lite allocation path of basic blocks.
#include "codeGenerator/common/GenericRegisterManagement.h"

#include "translationDataManager/common/GenControllerRecord.h"
#include "translationDataManager/common/TranslationSettings.h"
#include "codeGenerator/common/GroupBlockCodeState.h"
#include "subjectMachineStateManager/common/TranslationControlSwitchValues.h"
#include "codeGenerator/common/SpillFillSequences.h"
#include "errorManager/tamber/ErrorCatalogue.h"

namespace {
const char kSource[] = "src/codeGenerator/common/GenericRegisterManagementLite";
const char kLiteSignature[] =
    "TRegID GenericRegisterManagement::allocateTargetRegisterLite(ARegID, bool, bool, TRegID, bool, TRegID)";
const char kFindSignature[] = "TRegID GenericRegisterManagement::findFreeTargetRegLite(TRegID, TRegID, TRegID)";

void reportNoRegister(const char* signature, uint32_t line)
{
    reportNoTargetRegister(ReportState{kSource, signature, line});
}

// Bank ranges of the Lite path by BackEndRegType; hi below lo for none.
void bankRange(uint32_t bank, TRegID* lo, TRegID* hi)
{
    switch (bank) {
    case 0:
        *lo = 0, *hi = 23;
        return;
    case 1:
        *lo = 32, *hi = 63;
        return;
    case 2:
        *lo = 64, *hi = 95;
        return;
    default:
        *lo = 1, *hi = 0;
        return;
    }
}
} // namespace

uint32_t GenericRegisterManagement::getClassBackEndRegType(uint32_t cls, bool write) const
{
    for (const ClassRecord& r : classes_)
        if (r.classId == cls)
            return r.backEndType[write ? 1 : 0];
    return kNoBackEndRegType;
}

TRegID GenericRegisterManagement::findFreeTargetRegLite(TRegID lo, TRegID hi, TRegID avoid)
{
    for (TRegID t = lo; t <= hi && t < kTargetRegisterCount; ++t)
        if (occupant_[t] == kNoRegister && t != avoid)
            return t;
    reportNoRegister(kFindSignature, __LINE__);
    return kNoRegister;
}

// Floating registers go round the bank from the one after the last handed out (the first
// hint): a register just freed is not overwritten at once, so that double operations in a row
// seldom overwrite what the row read and share one NaN test (SharedNaNTest).
TRegID GenericRegisterManagement::findFreeFloatingRegLite(TRegID lo, TRegID hi, TRegID avoid)
{
    TRegID start = hints_[1][0];
    if (start < lo || start > hi)
        start = lo;
    for (TRegID i = 0; i <= hi - lo; ++i) {
        const TRegID t = TRegID(lo + (start - lo + i) % (hi - lo + 1));
        if (occupant_[t] == kNoRegister && t != avoid) {
            hints_[1][0] = t + 1 > hi ? lo : TRegID(t + 1);
            return t;
        }
    }
    return findFreeTargetRegLite(lo, hi, avoid);
}

TRegID GenericRegisterManagement::allocateTargetRegisterLite(ARegID a, bool fill, bool write, TRegID wanted,
                                                             bool touchLRU, TRegID avoid)
{
    (void)wanted; // basic blocks take the lowest free register whatever is asked for
    if (a >= kAbstractRegisterTableSize) {
        reportNoRegister(kLiteSignature, __LINE__);
        return kNoRegister;
    }
    const TRegID held = takeHoldingRegister(a, write, avoid);
    if (held != kNoRegister)
        return held;
    TRegID lo, hi;
    bankRange(getClassBackEndRegType(class_[a], write), &lo, &hi);
    const uint32_t bank = lo < 32 ? 0 : 1;
    TRegID t = kNoRegister;
    if (hi >= lo && hi < kTargetRegisterCount && freeCount_[bank] != 0) {
        t = bank == 1 ? findFreeFloatingRegLite(lo, hi, avoid) : findFreeTargetRegLite(lo, hi, avoid);
    } else {
        TRegID victim = kNoRegister;
        // x87 registers held for the whole group go last: each would come back at the exit.
        if (hi >= lo && hi < kTargetRegisterCount)
            victim = spillPolicy() == 2 ? selectFurthestUseVictim(lo, hi)
                                        : leastRecentlyUsedVictim(lo, hi, true);
        if (victim == kNoRegister && hi >= lo && hi < kTargetRegisterCount)
            victim = leastRecentlyUsedVictim(lo, hi, false);
        // Every register of the bank pinned at once: the attempt fails (a group member's group
        // shrinks, a block is retried with fewer instructions) instead of ending the process.
        if (victim == kNoRegister && hi >= lo && hi < kTargetRegisterCount)
            victim = failTargetRegisterAllocation(lo, hi);
        if (victim == kNoRegister) {
            reportNoRegister(kLiteSignature, 362);
            return kNoRegister;
        }
        releaseTargetRegister(victim, true);
        t = victim;
    }
    bindTargetRegister(a, t, fill, write, touchLRU, 0);
    pinned_[t] = 1;
    return t;
}

TRegID GenericRegisterManagement::allocateResultRegisterLite(ARegID a)
{
    return allocateTargetRegisterLite(a, false, true, kNoRegister, true, kNoRegister);
}

ARegID GenericRegisterManagement::allocateAbstractRegisterLite(FrontEndRegType c)
{
    const ARegID a = liteCursor_;
    const ClassRecord* record = findClassRecord(c);
    const uint32_t n = record ? record->idsPerValueMinus1 : 1;
    while (a + n >= poolSize_) {
        if (!growPool()) {
            liteCursor_ = firstTemporary_;
            return failAbstractRegisterAllocation(c, kAbstractTableFailureCategory, kAbstractTableFailureType);
        }
    }
    for (ARegID i = a; i <= a + n; ++i)
        inUse_[i] = 1;
    class_[a] = uint8_t(c);
    liteCursor_ = a + n + 1;
    return a;
}

void GenericRegisterManagement::storeAssignedValueLite(ARegID d, ARegID v)
{
    const TRegID t = holderOf(v);
    if (isSubjectRegister(d)) {
        SpillFillSequences::plantMove(*backEnd_, subjectRegisterHome(d), t);
        return;
    }
    SpillFillSequences::K_spillGeneric(*backEnd_, t, d, uint16_t(getValueBits(d, t)));
}
