// A fault of generated code in memory-consistency mode 3: the faulting block is stepped with
// the interpreter of generated code, whose subject access check sends each access to the
// window the thread must use and records which accesses went where; the records become the
// block's access profile, and a block whose profile grew is translated again, memory-consistent,
// the next time it is entered.
#include "targetInterpreter/SubjectMemoryFaultFilter.h"

#include "codeGenerator/Tppc/BackEnd.h"
#include "errorManager/tamber/ErrorReporterTamber.h"
#include "subjectMachineStateManager/common/StateManagerNeighbours.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "subjectMachineStateManager/common/TranslationLock.h"
#include "subjectMachineStateManager/exceptions/common/ExceptionMechanism.h"
#include "subjectMachineStateManager/exceptions/common/FaultDataDecoding.h"
#include "subjectMachineStateManager/exceptions/common/FaultMapCache.h"
#include "subjectMachineStateManager/exceptions/common/PreciseMechanismServices.h"
#include "subjectMachineStateManager/exceptions/common/TargetInterpreter.h"
#include "targetInterpreter/BlockRegionMap.h"
#include "translationDataManager/common/BasicBlock.h"
#include "translationDataManager/common/BasicBlockCodeInfo.h"
#include "translationDataManager/common/MultiRangePosixMemoryMapper.h"
#include "translationDataManager/common/RunLoopGlueNeighbours.h"
#include "translationDataManager/common/SubjectCodeManager.h"
#include "translationDataManager/common/TargetCodeProfile.h"
#include "translationDataManager/common/TargetCodeProfileTable.h"
#include "utility/SpinLock.h"
#include "utility/pools/MemoryPool.h"

namespace {

constexpr int kNip = 32;
constexpr int kPassOn = 0;
constexpr int kGoOn = 1;
constexpr int kInterpretFromPrecisePoint = 2;
constexpr int kManagerBusy = 3;
// Only code translated in this mode carries the region data that names its blocks.
constexpr uint32_t kSharedWindowsMode = 3;

// The next entry of the block translates it again. A group member is also entered by exits
// that branch straight to its code: the first word of that code goes to the stub too, through
// the member's far-branch stub, which hands the stub the member's block in r3.
void enterThroughRetranslationStub(BasicBlock* block)
{
    const bool member = (block->flags & BLOCK_GB_MEMBER) != 0;
    const uint64_t stub = currentOrderEntry(member ? glue::retranslateGroupMemberStub()
                                                   : glue::retranslateBlockStub());
    block->storeTargetCode(stub, nullptr, true);
    if (!member || block->codeInfo == nullptr)
        return;
    const TargetAddress code = block->codeInfo->groupCodeEntry;
    BackEnd::plantAbsoluteBranch(code, BlockRegionMap::stubForSite(code), stub);
}

// Where a step left the thread, seen from the faulting block.
enum class StepOutcome { kGoOn, kBackAtFault, kLeftBlock };

StepOutcome placeAfterStep(uint64_t pc, uint64_t faultPc, BasicBlock* block,
                           BlockRegionMap& faultingMap)
{
    // The exit glue and the translator's own code are not stepped: they take locks with
    // reservations, which stop the stepper where no precise point exists. The thread runs them
    // itself from the state the block left, as it would have without the fault.
    if (!preciseMechanismServices.inGeneratedCode(pc))
        return StepOutcome::kLeftBlock;
    if (faultingMap.findBlock(pc) == block)
        return pc == faultPc ? StepOutcome::kBackAtFault : StepOutcome::kGoOn;
    BlockRegionMap other;
    other.loadForAddress(pc);
    const BlockRegion region = other.findRegion(pc);
    if (region.block == nullptr || region.start == pc)
        return StepOutcome::kLeftBlock;
    return StepOutcome::kGoOn;
}

// The fault itself shows the thread reaching, through its own window or the shared one, a page
// that another thread's window holds: the page is shared and is promoted to the shared window,
// where the block's memory-consistent form finds it. The stepper's access check promotes such a
// page itself, but a reservation stops the stepper before its access is checked, and the
// interpreter that then runs the instruction reaches the page where it lives: without this the
// page would stay, and the block's locked access would fault at every run.
void promoteFaultingPage(const ThreadContext* t, const siginfo_t* info)
{
    using Mapper = MultiRangePosixMemoryMapper;
    const uint64_t host = reinterpret_cast<uint64_t>(info->si_addr);
    const uint32_t window = uint32_t(host >> 32);
    if (window != 0 && window != t->aid)
        return;  // not an access of this thread to subject memory
    const uint32_t address = uint32_t(host);
    const uint32_t range = Mapper::getPageRange(address);
    if (range == 0 || range == Mapper::kUnmappedRange || range == t->aid)
        return;
    Mapper::promotePage(address);
}

bool anySharedOrPrivateAccess(const TargetAccessRecordList& records)
{
    for (const TargetAccessRecord* r = records.first; r != nullptr; r = r->next)
        if (r->kind == 1 || r->kind == 2)
            return true;
    return false;
}

// Steps the thread from the faulting instruction until it is back there, leaves the block or
// enters the translator. Answers 1 (the thread goes on from where stepping left it) or 2 (the
// thread stands at the faulting instruction, a precise point, and the interpreter takes the
// block from there).
//
// A stop (a reservation, a page the subject may not touch) after some progress leaves the
// thread on the stopped instruction, which need not be a precise point: it runs it itself, and
// if that faults the next fault stops at once. A stop at the faulting instruction, or a loop
// back to it, needs the interpreter: rerunning the block's code would fault there for ever,
// and the block only changes to its profiled form at its next entry.
int stepFaultingBlock(ThreadContext* t, ExceptionState* state, BasicBlock* block,
                      BlockRegionMap& map, TargetAccessRecordList* records, bool* moved)
{
    const uint64_t faultPc = state->uc_mcontext.gp_regs[kNip];
    *moved = false;
    alignas(16) unsigned char storage[kTargetInterpreterStorageSize];
    TargetInterpreter* stepper =
        preciseMechanismServices.createTargetInterpreter(storage, sizeof storage);
    if (stepper == nullptr)
        return kInterpretFromPrecisePoint;
    stepper->setRecordList(records);
    int action = kGoOn;
    while (t->inTranslator == 0) {
        stepper->step(t, state);
        const uint32_t stop = stepper->getStopType();
        if (stop != 0) {
            if (stop > 4)
                ErrorReporterTamber::reportError(SEVERITY_FATAL, ERROR_TYPE_GENERAL,
                                                 "Unhandled TI stop type");
            if (state->uc_mcontext.gp_regs[kNip] == faultPc)
                action = kInterpretFromPrecisePoint;
            break;
        }
        *moved = true;
        const StepOutcome where = placeAfterStep(state->uc_mcontext.gp_regs[kNip], faultPc, block,
                                                 map);
        if (where == StepOutcome::kBackAtFault) {
            if (anySharedOrPrivateAccess(*records))
                action = kInterpretFromPrecisePoint;
            break;
        }
        if (where == StepOutcome::kLeftBlock)
            break;
    }
    stepper->~TargetInterpreter();
    return action;
}

// Merges every recorded access into the block's profile under the key of the fault site that
// covers it; true when the profile gained or changed an entry.
bool mergeIntoProfile(BasicBlock* block, const FaultMapCache& cache,
                      const TargetAccessRecordList& records)
{
    TargetCodeProfile* profile =
        TargetCodeProfileTable::findOrCreate(reinterpret_cast<uint64_t>(block));
    bool changed = false;
    for (const TargetAccessRecord* r = records.first; r != nullptr; r = r->next) {
        int covering = -1;
        for (uint32_t k = 0; k < cache.count; ++k)
            if (cache.entries[k].targetAddress <= r->address)
                covering = int(k);
        if (covering < 0) {
            ErrorReporterTamber::reportError(SEVERITY_FATAL, ERROR_TYPE_GENERAL,
                                             "Unable to find a mapping for TA 0x%lx\n",
                                             static_cast<unsigned long>(r->address));
            return changed;
        }
        changed |= profile->merge(cache.entries[covering].subjectAddress, r->kind);
    }
    return changed;
}

} // namespace

void (*retranslateOnNextEntry)(BasicBlock* block) = enterThroughRetranslationStub;

void handleTargetCodeFault(ThreadContext* t, ExceptionState* state, int* action, siginfo_t* info)
{
    SpinLock::lock(&translationLock, t);
    // A busy code manager never makes the faulting thread wait: the fault comes back.
    uint32_t* managerLock = subjectCodeManagerLockWord();
    if (!SpinLock::tryLock(managerLock, t)) {
        SpinLock::unlock(&translationLock, t);
        *action = kManagerBusy;
        return;
    }
    if (memoryConsistencyMode != kSharedWindowsMode) {
        // No window can be wrong: the fault is the subject's.
        SpinLock::unlock(managerLock, t);
        SpinLock::unlock(&translationLock, t);
        *action = kPassOn;
        return;
    }
    const uint64_t pc = state->uc_mcontext.gp_regs[kNip];
    // The decoded sites live on the signal stack; the faulting thread was running generated
    // code, not the allocator, so the profile and the records below may use the heap.
    FaultMapCache cache;
    FaultDataDecoding::decodeBlock(pc, &cache);
    BlockRegionMap map;
    BasicBlock* block = nullptr;
    if (cache.count != 0) {
        map.loadForAddress(cache.codeStart);
        block = map.findBlock(pc);
    }
    if (block == nullptr)
        ErrorReporterTamber::reportError(
            SEVERITY_FATAL, ERROR_TYPE_GENERAL,
            "TC Profile: No block present in considerBlockForRetranslation (%p)\n",
            reinterpret_cast<void*>(pc));
    if (block == nullptr) {
        SpinLock::unlock(managerLock, t);
        SpinLock::unlock(&translationLock, t);
        *action = kPassOn;
        return;
    }

    MemoryPool pool(sizeof(TargetAccessRecord), 7);
    TargetAccessRecordList records = {&pool, nullptr, nullptr};
    bool moved = false;
    *action = stepFaultingBlock(t, state, block, map, &records, &moved);
    promoteFaultingPage(t, info);
    // The precise point found before the handlers ran is the faulting instruction's; after a
    // loop back to it the registers have moved on and the point is taken again.
    if (*action == kInterpretFromPrecisePoint && moved && exceptionMechanism != nullptr)
        exceptionMechanism->deliverHostSignal(info, state, t);
    if (t->inTranslator != 0)
        *action = kGoOn;

    if (mergeIntoProfile(block, cache, records))
        retranslateOnNextEntry(block);
    SpinLock::unlock(managerLock, t);
    SpinLock::unlock(&translationLock, t);
}
