// The subject access check of the interpreter of generated code. In memory-consistency mode 3 a
// subject page may exist once per thread window; a host address of subject memory names the
// window in its upper word. The check picks the window the interpreted thread must use and keeps
// the interpreter's note of which window each index register reaches.
#include "interpreter/common/GenericSubjectInterpreter.h"

#include "errorManager/tamber/ErrorReporterTamber.h"
#include "subjectMachineStateManager/common/AccessIdentifierTable.h"
#include "subjectMachineStateManager/common/StateManagerNeighbours.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "subjectMachineStateManager/exceptions/common/PreciseMechanismServices.h"
#include "subjectMachineStateManager/exceptions/common/TargetInterpreter.h"
#include "translationDataManager/common/MultiRangePosixMemoryMapper.h"
#include "utility/pools/MemoryPool.h"

namespace {

constexpr uint32_t kSharedWindowsMode = 3;
constexpr uint32_t kLastWindow = 126;
constexpr uint32_t kUnmappedStatus = 2;
constexpr uint32_t kForbiddenStatus = 3;
constexpr uint32_t kOwnWindowRegister = 23;  // r23 holds the thread's access identifier word
constexpr uint32_t kSharedOrReserved = 1;
constexpr uint32_t kPrivateWindow = 2;
constexpr uint32_t kRepointedRegister = 3;

using Mapper = MultiRangePosixMemoryMapper;

[[noreturn]] void abandon(TargetInterpreterAccessState* state, uint32_t status)
{
    state->status = status;
    siglongjmp(*state->abandon, 1);
}

bool inGeneratedCodeWithLog(const TargetInterpreterAccessState* state)
{
    return state->accessLog != nullptr &&
           preciseMechanismServices.inGeneratedCode(state->instructionAddress);
}

void appendRecord(TargetInterpreterAccessState* state, uint32_t kind)
{
    TargetAccessRecordList* log = state->accessLog;
    TargetAccessRecord* record = static_cast<TargetAccessRecord*>(log->pool->allocate());
    *record = TargetAccessRecord{state->instructionAddress, kind, nullptr};
    if (log->last != nullptr)
        log->last->next = record;
    else
        log->first = record;
    log->last = record;
}

// Whether `window` can hold subject pages for the thread with `aid`: the shared window, a window
// some thread's identifier owns, or one a page still lives in (its thread has gone). The
// translator's own memory shares the window numbering (under qemu its stacks and heap lie in
// window 64) but never an identifier, so its addresses pass through untouched: taking them for
// subject addresses would stop the step, or move a subject page and send the access there.
bool isSubjectWindow(uint32_t window, uint8_t aid, uint8_t pageRange)
{
    return window == 0 || window == aid || window == pageRange ||
           accessIdentifierTable.isInUse(uint8_t(window));
}

} // namespace

uint64_t GenericSubjectInterpreter::checkSubjectAccess(TargetInterpreterAccessState* state,
                                                       int accessKind, uint64_t hostAddress,
                                                       uint8_t* sharedCopy, uint32_t registerIndex)
{
    if (memoryConsistencyMode != kSharedWindowsMode)
        return hostAddress;
    uint32_t requested = uint32_t(hostAddress >> 32);
    if (requested > kLastWindow)
        return hostAddress;  // not subject memory
    uint32_t address = uint32_t(hostAddress);
    uint32_t entry = address >> Mapper::kSubjectPageShift;
    uint8_t aid = state->thread->aid;
    uint8_t range = Mapper::getPageRangeTable()[entry];
    if (!isSubjectWindow(requested, aid, range))
        return hostAddress;  // the translator's own memory
    if (range == Mapper::kUnmappedRange && (requested == aid || requested == 0))
        abandon(state, kUnmappedStatus);
    uint8_t protection = Mapper::getPageProtectionTable()[entry];
    if ((accessKind == 1 && (protection & Mapper::kProtectionWrite) == 0) ||
        (accessKind == 0 && (protection & Mapper::kProtectionRead) == 0))
        abandon(state, kForbiddenStatus);
    uint8_t use = 0;
    if (range == aid)
        use = range;
    else if (range != 0)
        use = uint8_t(Mapper::promotePage(address));
    *sharedCopy = use == 0 ? 1 : 0;
    noteRegisterRange(state, aid, use, registerIndex);
    return (uint64_t(use) << 32) | address;
}

void GenericSubjectInterpreter::noteRegisterRange(TargetInterpreterAccessState* state, uint8_t aid,
                                                  uint8_t range, uint32_t registerIndex)
{
    if (registerIndex == 0 || registerIndex == kOwnWindowRegister) {
        if (!inGeneratedCodeWithLog(state))
            return;
        if (registerIndex == kOwnWindowRegister && range != aid) {
            appendRecord(state, kSharedOrReserved);
            return;
        }
        appendRecord(state, range != 0 ? kPrivateWindow : kSharedOrReserved);
        return;
    }
    uint64_t& word = state->rangeWords[registerIndex];
    if (uint32_t(word) != 0)
        ErrorReporterTamber::reportError(SEVERITY_FATAL, ERROR_TYPE_GENERAL,
                                         "TI ERROR: Index register value not as expected");
    uint64_t wanted = uint64_t(range) << 32;
    if (word == wanted)
        return;
    word = wanted;
    if (inGeneratedCodeWithLog(state))
        appendRecord(state, kRepointedRegister);
}
