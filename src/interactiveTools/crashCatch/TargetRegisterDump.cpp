// The PowerPC state of the moment the translator faulted, from the host signal context, and the
// stack words around the stack pointer.
#include "interactiveTools/crashCatch/CrashCatch.h"

namespace {

// Indices in the saved register array after r0 to r31.
constexpr int kNip = 32, kCtr = 35, kLink = 36, kXer = 37, kCcr = 38;
constexpr int kStackReach = 128;

unsigned long savedRegister(const ExceptionState* state, int index)
{
    return static_cast<unsigned long>(state->uc_mcontext.gp_regs[index]);
}

} // namespace

void dumpTargetRegisters(ExceptionState* state)
{
    crashPrintf("--- Target integer register dump ---\n");
    for (int n = 0; n < 32; ++n)
        crashPrintf("r%d:\t%016lx\n", n, savedRegister(state, n));
    crashPrintf("nip:\t%016lx\n", savedRegister(state, kNip));
    crashPrintf("ctr:\t%016lx\n", savedRegister(state, kCtr));
    crashPrintf("lnk:\t%016lx\n", savedRegister(state, kLink));
    crashPrintf("xer:\t%016lx\n", savedRegister(state, kXer));
    crashPrintf("ccr:\t%016lx\n", savedRegister(state, kCcr));
    crashPrintf("--- End of target integer register dump ---\n\n");
    const unsigned long sp = savedRegister(state, 1);
    crashPrintf("--- Target stack dump from $sp-%d to $sp+%d ---\n", kStackReach, kStackReach);
    crashPrintf("--- Sigcontext says $sp has address 0x%016lx ---\n", sp);
    // The saved stack pointer may point anywhere: each word is read through the safe reader.
    for (long offset = -kStackReach; offset <= kStackReach; offset += 8) {
        const unsigned long address = sp + static_cast<unsigned long>(offset);
        bool highOk = false, lowOk = false;
        const uint64_t high = CrashCatch::readWordSafely(&highOk, address);
        const uint64_t low = CrashCatch::readWordSafely(&lowOk, address + 4);
        if (highOk && lowOk)
            crashPrintf("0x%016lx: 0x%016lx\n", address,
                        static_cast<unsigned long>(high << 32 | low));
        else
            crashPrintf("0x%016lx: (bad address)\n", address);
    }
    crashPrintf("--- End of target stack dump ---\n\n");
}
