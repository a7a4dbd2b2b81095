// IRBlockOptimiser: per-block pass object; moves plain register copies out of group blocks.
#include "irConstructor/common/IRBlockOptimiser.h"

#include "subjectMachineStateManager/common/TranslationControlSwitchValues.h"

#include <new>

// Picks out register definitions whose value is nothing but a register read and queues each as a
// {value, definition} pair on the context's pass list; no node is moved here. The optimiser object
// is constructed in place inside a fixed-size pool record, hence the compile-time size check.
static_assert(sizeof(IRBlockOptimiser) <= IRListPool::kRecordSize, "fits a pool record");

IRBlockOptimiser* IRBlockOptimiser::allocate(IRListPool& pool, IRContext* context)
{
    return new (pool.allocate()) IRBlockOptimiser(context);
}

void IRBlockOptimiser::runByteSwapCodeMotion(BasicBlock* block, IRTraversalRecords* records)
{
    IRContext& ctx = *context_;
    const IRTranslationSettings& settings = ctx.settings;
    if (!settings.groupBlockInProgress || !BYTESWAP_CODE_MOTION)
        return;
    if (block != settings.exitSuccessors[0] && block != settings.exitSuccessors[1])
        return;
    for (uint32_t r = 0; r < kRegisterIdCount; ++r) {
        AbstractOperation* definition = ctx.definitions[r];
        if (!definition)
            continue;
        Expression* value = ctx.getPendingDefinitionValue(r);
        if (!value || !value->hasFlag(NodeFlag::RegisterRead))
            continue;
        uint32_t consumers =
            records && definition->traversalRecord ? records->consumerCount(definition->traversalRecord) : 0;
        if (uint32_t(value->useCount) == consumers)
            continue;
        // With no records the count is 0, so a value used once gets this far. The copy qualifies
        // only if the block never read destination r before writing it, has not written the source
        // register, and the definition is the read's single use.
        if (IRContext::testBit(ctx.readBeforeWritten, r) ||
            IRContext::testBit(ctx.written, value->registerId) || value->useCount != 1)
            continue;
        ctx.passLists.append(value, definition);
        if (settings.copiesMovedFlag)
            *settings.copiesMovedFlag = true;
    }
}
