// Register access, NaN choice and the run-time push of the x87 function substitutes.
#include "irConstructor/Sx86/X87FunctionSupport.h"

#include "irConstructor/Sx86/X86DataManagement.h"
#include "irConstructor/Sx86/X87SubstituteSupport.h"
#include "softfloat/SoftFloatNaN.h"
#include "subjectMachineStateManager/common/RegisterID.h"
#include "subjectMachineStateManager/common/SwapMode.h"
#include "subjectMachineStateManager/common/ThreadContext.h"

namespace x87fn {

namespace {
constexpr uint64_t kQuietBit = 0x0008000000000000ull;
constexpr uint64_t kFraction = 0x000FFFFFFFFFFFFFull;
} // namespace

unsigned top(ThreadContext* t, BasicBlock* block) { return x87sub::slot(t, block, REG_TEMP1) & 7; }

uint64_t readDouble(ThreadContext* t, unsigned p)
{
    // The mask lets a caller pass TOP + 1 unreduced: 8 reads register 0.
    return loadRegisterSlotPair(t->registerBlock, x87RegisterId(p & 7));
}

void writeDouble(ThreadContext* t, unsigned p, uint64_t bits)
{
    storeRegisterSlotPair(t->registerBlock, x87RegisterId(p & 7), bits);
}

// The fraction test keeps infinities out: 0x7FF0000000000000 has a full exponent but a zero
// fraction. The sign plays no part.
bool isNaN64(uint64_t x) { return (x & 0x7FF0000000000000ull) == 0x7FF0000000000000ull && (x & kFraction) != 0; }

// Sign and payload survive: 0x7FF0000000000001 becomes 0x7FF8000000000001.
uint64_t quietNaN64(uint64_t a) { return a | kQuietBit; }

uint64_t propagateNaN64(uint64_t a, uint64_t b)
{
    // Both are register operands.
    return pickX87DoubleNaN(a, b, -1);
}

// Updates only TOP and the state word; the pushed value is the caller's to write.
void recordPush(ThreadContext* t, unsigned u)
{
    u &= 7;
    x87sub::setSlot(t, REG_TEMP1, u);
    uint64_t word;
    X86DataManagement::getFlagsWord(&word, t);
    // The old three-bit TOP is cleared first, since OR alone would mix it with the new one.
    word = (word & ~(7ull << kWordTopShift)) | (uint64_t(u) << kWordTopShift);
    // For u = 7 this sets bit 31 and clears bit 15; the 64-bit constants keep the complement from
    // wiping the upper half.
    word = (word | (1ull << (24 + u))) & ~(1ull << (8 + u));
    X86DataManagement::setFlagsWord(t, word);
}

} // namespace x87fn
