// Hooks by which subject threads and signals reach operations of higher floors (the block
// records, the memory mapper, the partitions, the IR switches). This floor may not include
// them, so it declares each operation here with a weak default; the owning floor's definition
// replaces the default wherever that floor is linked.
#ifndef HELIART_SUBJECTMACHINESTATEMANAGER_COMMON_STATEMANAGERNEIGHBOURS_H
#define HELIART_SUBJECTMACHINESTATEMANAGER_COMMON_STATEMANAGERNEIGHBOURS_H

#include "subjectMachineStateManager/common/HandleResponse.h"
#include "subjectMachineStateManager/common/MemoryConsistency.h"
#include "subjectMachineStateManager/common/SubjectExecutionState.h"

#include <signal.h>
#include <stdint.h>

class BasicBlock;
class Partition;
class PtraceStatus;
class RunLoopResumePoint;
class ThreadContext;
class X86Interpreter;

// Run loop (its jump codes: 1 leave, 2 resume); the run loop's own bodies.
void runLoop(RunLoopResumePoint* resumePoint, ThreadContext* t);
[[noreturn]] void resumeRunLoop(RunLoopResumePoint* resumePoint, uint32_t subjectAddress,
                                const uint64_t* stateWord);
[[noreturn]] void leaveRunLoop(RunLoopResumePoint* resumePoint);

// Operations of higher floors, named after the member they reach.
namespace neighbours {
// The state word and the (as stored) subject address of a BasicBlock.
uint64_t blockStateWord(const BasicBlock* block);
uint32_t blockSubjectAddressField(const BasicBlock* block);
// MultiRangePosixMemoryMapper::getPageRangeTable
void* getPageRangeTable();
// The IR switch OPTIMISE_ADDRESS_CROPPING, which the classic signal filter consults.
bool optimiseAddressCropping();
}  // namespace neighbours

#endif
