// STAND-IN: do-nothing bodies of the rectification table's base.
#include "subjectMachineStateManager/exceptions/common/SubjectRectificationTable.h"

SubjectRectificationTable* subjectRectificationTable = nullptr;

SubjectRectificationTable::~SubjectRectificationTable() {}
void SubjectRectificationTable::noteBlockEntry(TargetAddress, SubjectExecutionState) {}
void SubjectRectificationTable::writeFaultData(TargetCodeBuffer*) {}
void SubjectRectificationTable::noteFaultingInstruction(TargetAddress) {}
