// Operations of the back end whose code belongs to the block entry and exit planters, which
// are not built yet: reaching one is fatal rather than silently planting nothing.
#include "codeGenerator/Tppc/BackEnd.h"

#include "codeGenerator/Tppc/CallOutStandIns.h"
#include "errorManager/tamber/ErrorCatalogue.h"

void BackEnd::plantEntryCheck(BasicBlock* block, bool useLabel, Tlabel recordLabel)
{
    (void)block;
    (void)useLabel;
    (void)recordLabel;
    reportUnimplementedSection(HELIART_REPORT_STATE());
}

// ---- STAND-IN call-outs: no queued helper calls exist yet, an exit jumps straight through
// the successor's code pointer, and a signal raise only records its arguments. ----

namespace standin {
SignalRaiseRecord signalRaiseRecord = {0, 0, 0, 0};
uint32_t plantedSignalRaises = 0;
} // namespace standin

namespace {
typedef PpcInstructions P;
const Gpr r0(0), r3(3), r11(11);
} // namespace

void BackEnd::flushPendingHelperCall() {}

void BackEnd::plantExitToBlock(BasicBlock* successor)
{
    flushPendingHelperCall();
    if (successor)
        plantLoadImmediate(ppcreg::kBlock, reinterpret_cast<uint64_t>(successor));
    emit(P::ld(r11, 8, r3)); // the block's target-code pointer
    emit(P::mtctr(r11));
    emit(P::bctr());
}

void BackEnd::plantSignalRaise(uint32_t signal, uint32_t errorNumber, uint32_t code)
{
    ++standin::plantedSignalRaises;
    // The record's address in r11 alone (r0 and r11 are free here; r10 is not).
    const uint64_t a = reinterpret_cast<uint64_t>(&standin::signalRaiseRecord);
    emit(P::lis(r11, int32_t(a >> 48) & 0xFFFF));
    emit(P::ori(r11, r11, uint32_t(a >> 32) & 0xFFFF));
    emit(P::sldi(r11, r11, 32));
    emit(P::oris(r11, r11, uint32_t(a >> 16) & 0xFFFF));
    emit(P::ori(r11, r11, uint32_t(a) & 0xFFFF));
    const uint32_t values[3] = {signal, errorNumber, code};
    for (uint32_t i = 0; i < 3; ++i) {
        emit(P::li(r0, int32_t(values[i])));
        emit(P::stw(r0, int32_t(4 * i), r11));
    }
    emit(P::lwz(r0, 12, r11));
    emit(P::addi(r0, r0, 1));
    emit(P::stw(r0, 12, r11));
}
