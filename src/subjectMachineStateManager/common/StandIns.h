// Operations of other subsystems that subject threads and signals call. Each has a weak
// stand-in body here that the owning subsystem's definition replaces.
#ifndef HELIART_SUBJECTMACHINESTATEMANAGER_COMMON_STANDINS_H
#define HELIART_SUBJECTMACHINESTATEMANAGER_COMMON_STANDINS_H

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

// Stand-ins for class members of other subsystems, named after the operation they stand for.
namespace standin {
// The state word and the (as stored) subject address of a BasicBlock.
uint64_t blockStateWord(const BasicBlock* block);
uint32_t blockSubjectAddressField(const BasicBlock* block);
// MultiRangePosixMemoryMapper::getPageRangeTable
void* getPageRangeTable();
// The block-map lock of a partition.
uint32_t* blockMapLockWord(Partition* partition);
// OPTIMISE_ADDRESS_CROPPING, FU_DEBUG_LEVEL and the FU_DEBUG_FOR component mask.
bool optimiseAddressCropping();
int debugLevel();
uint32_t debugComponentMask();
// reportUnimplementedSection with a location: never returns.
[[noreturn]] void reportUnimplementedSection(const char* sourcePath, const char* function,
                                             unsigned line);
// reportMessage: a plain log message.
void reportMessage(const char* text);
}  // namespace standin

#endif
