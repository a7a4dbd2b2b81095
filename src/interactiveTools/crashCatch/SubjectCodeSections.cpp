// The code at the crash: the PowerPC words before the host instruction, and the subject code of
// the block (or the interpreter's instruction) it belongs to.
#include "interactiveTools/crashCatch/CrashCatch.h"
#include "interactiveTools/crashCatch/SubjectCrashPoint.h"

#include "interpreter/Sx86/X86Interpreter.h"
#include "subjectMachineStateManager/common/SubjectExecutionState.h"
#include "subjectMachineStateManager/common/SubjectMachineStateManagerConfig.h"
#include "subjectMachineStateManager/common/SwapMode.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "translationDataManager/common/BasicBlock.h"
#include "translationDataManager/common/Partition.h"
#include "translationDataManager/common/SubjectMemoryAccess.h"

namespace {

// Shows the code around the crash from both sides: host words up to the saved instruction pointer,
// and subject bytes near the matching subject address. findSubjectCrashPoint supplies that
// address, preferring a translated block and falling back to the thread's interpreter;
// dumpBlockAtIp uses which of the two answered to choose the range and the source of the precision
// flag. Every word is fetched with readWordSafely.
constexpr int kNip = 32;
constexpr uint64_t kTargetReach = 64;
constexpr uint32_t kSubjectReach = 64;
constexpr uint64_t kPrecision80Bit = 0x80;
constexpr uint32_t kPrecision64BitPlus = 2;

} // namespace

uint64_t savedHostIp(const ExceptionState* state)
{
    return state != nullptr ? uint64_t(state->uc_mcontext.gp_regs[kNip]) : 0;
}

bool findSubjectCrashPoint(ThreadContext* thread, const ExceptionState* state, uint32_t* pc,
                           BasicBlock** block)
{
    // The partition is checked first because the search relies on the thread having one. The saved
    // address may lie anywhere inside a block, hence the nearest entry at or below it.
    BasicBlock* found = thread != nullptr && thread->cachedPartition != nullptr
                            ? Partition::findNearestEntryAtOrBelow(savedHostIp(state), thread)
                            : nullptr;
    // Written even when no block was found, so that a caller can tell an interpreter address from
    // a block's. On a false return *pc is left as it was.
    if (block != nullptr)
        *block = found;
    if (found != nullptr) {
        *pc = SubjectExecutionState(found).subjectAddress();
        return true;
    }
    if (thread != nullptr && thread->interpreter != nullptr) {
        *pc = thread->interpreter->origPC;
        return true;
    }
    return false;
}

void CrashCatch::dumpTargetCode(uint64_t ip)
{
    crashPrintf("--- Target disassembly to point of crash ---\n");
    // A smaller address would wrap below zero in the subtraction. For ip 0x1000 the loop covers
    // 0xfc0 to 0x1000, 17 words including the one at ip.
    if (ip >= kTargetReach) {
        for (uint64_t address = ip - kTargetReach; address <= ip; address += 4) {
            crashPrintf("%p: ", reinterpret_cast<void*>(uintptr_t(address)));
            bool ok = false;
            const uint32_t word = readWordSafely(&ok, address);
            if (ok)
                crashPrintf("%02x %02x %02x %02x\n", word >> 24, (word >> 16) & 0xFF,
                            (word >> 8) & 0xFF, word & 0xFF);
        }
    }
    crashPrintf("--- End of target disassembly ---\n\n");
}

void CrashCatch::dumpBlockAtIp(ThreadContext* thread, ExceptionState* state)
{
    const uint64_t ip = savedHostIp(state);
    BasicBlock* block = nullptr;
    uint32_t pc = 0;
    const bool found = findSubjectCrashPoint(thread, state, &pc, &block);
    bool precision80 = false;
    uint32_t start = 0, end = 0;
    if (block != nullptr) {
        crashPrintf("Block most closely corresponding to ip 0x%08lx is %s 0x%08x, which starts "
                    "at 0x%08lx.\n",
                    static_cast<unsigned long>(ip), (block->flags & BLOCK_GB_MEMBER) ? "GB" : "BB",
                    pc, static_cast<unsigned long>(inSharedOrder(block->targetCodePtr)));
        precision80 = (block->stateWord & kPrecision80Bit) != 0;
        start = pc;
        end = pc + kSubjectReach;
    } else {
        crashPrintf("Checking interpreter ...\n");
        if (!found) {
            crashPrintf("Not in interpreter, cannot give subject debug information\n");
        } else {
            crashPrintf("Interpreter was last working on ip %p\n",
                        reinterpret_cast<void*>(uintptr_t(pc)));
            // With no block, found is true only if the interpreter pointer was not null, so it can
            // be followed here.
            precision80 = (thread->interpreter->tag & kPrecision80Bit) != 0;
            // The interpreter's range ends at its current address, while a block's runs forward
            // from its start. An address below 64 is clamped to 0.
            start = pc >= kSubjectReach ? pc - kSubjectReach : 0;
            end = pc;
        }
    }
    crashPrintf(precision80 ? "\tFP precision is 80bits\n" : "\tFP precision is 64bits\n");
    if (X87_PRECISION_TYPE == kPrecision64BitPlus)
        crashPrintf("\tFP Hybrid mode enabled\n");
    // Zero means that no address was found or that the range was clamped; in both cases the code
    // dump is skipped.
    if (start == 0)
        return;
    crashPrintf("--- Subject code dump ---\n");
    // The counter is 64 bits wide so that it can pass a 32-bit end: after 0xfffffffc it becomes
    // 0x100000000 and the loop stops, where a 32-bit counter would return to 0.
    for (uint64_t address = start; address <= end; address += 4) {
        crashPrintf("0x%08x: ", unsigned(address));
        bool ok = false;
        const uint32_t word = readWordSafely(&ok, mappedHostAddress(SubjectAddress(address)));
        if (!ok) {
            crashPrintf("(bad address)\n");
            break;
        }
        // Memory order, lowest address first: the host word is big-endian.
        crashPrintf("%02x %02x %02x %02x\n", word >> 24, (word >> 16) & 0xFF, (word >> 8) & 0xFF,
                    word & 0xFF);
    }
    crashPrintf("--- End of subject code dump ---\n\n");
}
