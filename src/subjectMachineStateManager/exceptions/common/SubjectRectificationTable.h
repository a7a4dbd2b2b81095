// STAND-IN: the rectification table's base, reduced to the operations that code generation
// calls today; the fault mapper and the classic table replace it.
#ifndef HELIART_SUBJECTMACHINESTATEMANAGER_EXCEPTIONS_COMMON_SUBJECTRECTIFICATIONTABLE_H
#define HELIART_SUBJECTMACHINESTATEMANAGER_EXCEPTIONS_COMMON_SUBJECTRECTIFICATIONTABLE_H

#include "subjectMachineStateManager/common/SubjectExecutionState.h"

#include <stdint.h>

class TargetCodeBuffer;
typedef uint64_t TargetAddress;

class SubjectRectificationTable {
public:
    virtual ~SubjectRectificationTable();                                         // 0, 1
    virtual void noteBlockEntry(TargetAddress codeStart, SubjectExecutionState state); // 2
    virtual void writeFaultData(TargetCodeBuffer* buffer);                        // 3
    // The instruction about to be emitted at `site` touches subject memory and may fault.
    virtual void noteFaultingInstruction(TargetAddress site);                     // 4
};

// STAND-IN: the installed table (none until the exception mechanism installs one).
extern SubjectRectificationTable* subjectRectificationTable;

#endif
