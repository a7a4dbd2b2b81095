// The rectification table's shared defaults, the installed table and the recording settings.
#include "subjectMachineStateManager/exceptions/common/SubjectRectificationTable.h"

SubjectRectificationTable* subjectRectificationTable = nullptr;

RectificationSettings rectificationSettings = {false, false, false, false};

void setRectificationLevel(unsigned preciseExceptionLevel) {
    bool everything = preciseExceptionLevel == 63;
    rectificationSettings.recordFaultSites = everything || preciseExceptionLevel == 1;
    rectificationSettings.trackRegisterDefinitions = everything;
    rectificationSettings.recordLazyDefinitions = everything;
}

// The node state starts as the default state: bit 7 from the initial x87 precision (an
// invalid precision setting ends the process here), no subject address.
SubjectRectificationTable::SubjectRectificationTable() : nodeState_() {}

SubjectRectificationTable::~SubjectRectificationTable() {}

void SubjectRectificationTable::noteBlockEntry(TargetAddress, SubjectExecutionState) {}

void SubjectRectificationTable::noteEntryRegisterMap() {}

bool SubjectRectificationTable::isPrecisePoint(ExceptionState*, FaultMapCache*) {
    return false;
}

void SubjectRectificationTable::reservedOperation() {}
