// The one table that translation tells where the exact x86 state can be rebuilt, and that the
// signal mechanisms ask about it afterwards.
#ifndef HELIART_SUBJECTMACHINESTATEMANAGER_EXCEPTIONS_COMMON_SUBJECTRECTIFICATIONTABLE_H
#define HELIART_SUBJECTMACHINESTATEMANAGER_EXCEPTIONS_COMMON_SUBJECTRECTIFICATIONTABLE_H

#include "subjectMachineStateManager/common/ExceptionState.h"
#include "subjectMachineStateManager/common/RegisterID.h"
#include "subjectMachineStateManager/common/SubjectExecutionState.h"

#include <stdint.h>

class AbstractOperation;
class BasicBlock;
class TargetCodeBuffer;
class ThreadContext;
struct FaultMapCache;

typedef uint64_t TargetAddress;
typedef uint32_t TRegID;

// What the current translation records, from the precise-exception level: nothing at 0, block
// entries (and signal-raising call-outs) at 1, every faulting instruction with its lazily kept
// registers at 63. Translation control fills it before each block.
struct RectificationSettings {
    bool recordFaultSites;
    bool trackRegisterDefinitions;
    bool recordLazyDefinitions;
    // Region data behind each block (memory-consistency mode 3).
    bool recordBlockRegions;
};
extern RectificationSettings rectificationSettings;
void setRectificationLevel(unsigned preciseExceptionLevel);

// Callers elsewhere know some operations by other names: beginBlock is noteBlockEntry, endBlock
// writeFaultData, recordFaultSite and noteMemoryAccess noteFaultingInstruction, noteGeneratedNode
// setRecordState, markInstructionStart clearNodeSubjectAddress, setInstructionPoint and
// recordInstructionState notePrecisePoint, setCurrentPosition setNodeStateFrom, startBlock
// beginTargetCode, isAtPrecisePoint isPrecisePoint, rebuildSubjectState and
// rectifyAtPrecisePoint getSubjectExecutionState.
class SubjectRectificationTable {
public:
    SubjectRectificationTable();
    virtual ~SubjectRectificationTable();

    // Recording while a block is translated (under the translation lock).
    virtual void noteBlockEntry(TargetAddress codeStart, SubjectExecutionState state);
    // After a group member's entry: the code generator's registers are those the member is
    // entered with.
    virtual void noteEntryRegisterMap();
    virtual void writeFaultData(TargetCodeBuffer* out) = 0;
    virtual void noteFaultingInstruction(TargetAddress address) = 0;
    virtual void noteRegisterInTarget(RegisterID reg, TRegID target) = 0;
    virtual void clearRegisterNotes() = 0;
    virtual void setRecordState(SubjectExecutionState state, AbstractOperation* node) = 0;
    virtual void clearNodeSubjectAddress() = 0;
    virtual void notePrecisePoint(SubjectExecutionState state) = 0;
    virtual void setNodeStateFrom(AbstractOperation* node) = 0;
    // flag: 0 for a basic block, 1 for a group block.
    virtual void beginTargetCode(TargetAddress codeStart, BasicBlock* block, uint8_t flag) = 0;

    // Questions at a fault or signal in generated code; any thread, each with its own cache.
    virtual bool isPrecisePoint(ExceptionState* context, FaultMapCache* cache);
    virtual SubjectExecutionState getSubjectExecutionState(ThreadContext* thread,
                                                           ExceptionState* context,
                                                           FaultMapCache* cache) = 0;
    // Kept free; does nothing in either table.
    virtual void reservedOperation();

    // A call-out that raises a subject signal (a zero divide): recorded from level 1 on, since
    // the handler needs the faulting instruction's address. errno and code have no field in
    // the fault data and are accepted only.
    virtual void noteSignalRaisingSite(TargetAddress address, int32_t errnoValue,
                                       int32_t code) = 0;

    // The state every new IR node copies (its two words).
    const SubjectExecutionState& currentNodeState() const { return nodeState_; }

protected:
    SubjectExecutionState nodeState_;
};

// The installed table: a TargetCodeFaultMapper with the precise mechanism, else the classic one.
extern SubjectRectificationTable* subjectRectificationTable;

#endif
