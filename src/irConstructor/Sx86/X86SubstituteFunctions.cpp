// STAND-IN bodies of the integer substitutes the front end plants; their owner replaces them.
#include "irConstructor/Sx86/X86SubstituteFunctions.h"

#include "errorManager/tamber/ErrorReporterTamber.h"

namespace {
void reportSubstituteMissing()
{
    ErrorReporterTamber::reportError(SEVERITY_ERROR, ERROR_TYPE_GENERAL,
                                     "Reached a section of a function which has not yet been implemented.");
}
} // namespace

// STAND-IN: ends the process where the fault would be raised.
void subst_IllegalInst(ThreadContext*, BasicBlock*)
{
    ErrorReporterTamber::reportError(SEVERITY_ERROR, ERROR_TYPE_GENERAL,
                                     "subst_IllegalInst: returned from raiseSubjectSignal.\n");
}

// STAND-IN: ends the process where the fault would be raised.
void subst_CPLViolation(ThreadContext*, BasicBlock*)
{
    ErrorReporterTamber::reportError(SEVERITY_ERROR, ERROR_TYPE_GENERAL,
                                     "subst_CPLViolation: returned from raiseSubjectSignal.\n");
}

// STAND-IN: ends the process rather than run the exchange non-atomically.
void subst_CMPXCHG8B(ThreadContext*, BasicBlock*) { reportSubstituteMissing(); }
// STAND-IN bodies of the traps and of LSL and CPUID: they end the process.
void subst_INTO(ThreadContext*, BasicBlock*) { reportSubstituteMissing(); }
void subst_BreakpointTrap(ThreadContext*, BasicBlock*) { reportSubstituteMissing(); }
void subst_LSL(ThreadContext*, BasicBlock*) { reportSubstituteMissing(); }
void subst_CPUID(ThreadContext*, BasicBlock*) { reportSubstituteMissing(); }

// STAND-IN bodies of the divide substitutes: they end the process rather than divide without
// the divide-error checks.
void subst_DIV8(ThreadContext*, BasicBlock*) { reportSubstituteMissing(); }
void subst_IDIV8(ThreadContext*, BasicBlock*) { reportSubstituteMissing(); }
void subst_DIV16(ThreadContext*, BasicBlock*) { reportSubstituteMissing(); }
void subst_IDIV16(ThreadContext*, BasicBlock*) { reportSubstituteMissing(); }
void subst_DIV32(ThreadContext*, BasicBlock*) { reportSubstituteMissing(); }
void subst_IDIV32(ThreadContext*, BasicBlock*) { reportSubstituteMissing(); }
void subst_DIV32Short(ThreadContext*, BasicBlock*) { reportSubstituteMissing(); }
void subst_IDIV32Short(ThreadContext*, BasicBlock*) { reportSubstituteMissing(); }

// STAND-IN lane kernels: no packed multiply reaches them yet.
int32_t multiplyAddLanePair(uint64_t, uint64_t, unsigned) { return 0; }
int32_t multiplyLane(uint64_t, uint64_t, unsigned, bool) { return 0; }
