// The rectification table of the classic mechanism: it records nothing, and every state it
// gives is the default one.
#ifndef HELIART_SUBJECTMACHINESTATEMANAGER_EXCEPTIONS_COMMON_CLASSICRECTIFICATIONTABLE_H
#define HELIART_SUBJECTMACHINESTATEMANAGER_EXCEPTIONS_COMMON_CLASSICRECTIFICATIONTABLE_H

#include "subjectMachineStateManager/exceptions/common/SubjectRectificationTable.h"

// Fills the table interface with empty operations, so that code which notes registers, nodes and
// precise points during translation can call it without asking which mechanism is in use. Nothing
// is kept between calls, so their order has no effect here.
class ClassicRectificationTable : public SubjectRectificationTable {
public:
    ClassicRectificationTable() {}

    void writeFaultData(TargetCodeBuffer*) override {}
    void noteFaultingInstruction(TargetAddress) override {}
    void noteRegisterInTarget(RegisterID, TRegID) override {}
    void clearRegisterNotes() override {}
    void setRecordState(SubjectExecutionState, AbstractOperation*) override {}
    void clearNodeSubjectAddress() override {}
    void notePrecisePoint(SubjectExecutionState) override {}
    void setNodeStateFrom(AbstractOperation*) override {}
    void beginTargetCode(TargetAddress, BasicBlock*, uint8_t) override {}
    // Neither the host state nor the cache is looked at: every fault gets the same default-built
    // state, which tells nothing about where that fault happened.
    SubjectExecutionState getSubjectExecutionState(ThreadContext*, ExceptionState*,
                                                   FaultMapCache*) override {
        return SubjectExecutionState();
    }
    void noteSignalRaisingSite(TargetAddress, int32_t, int32_t) override {}
};

#endif
