// STAND-IN bodies of the integer substitutes the front end plants; their owner replaces them.
#include "irConstructor/Sx86/X86SubstituteFunctions.h"

#include "errorManager/tamber/ErrorReporterTamber.h"

// STAND-IN: ends the process where the fault would be raised.
void subst_CPLViolation(ThreadContext*, BasicBlock*)
{
    ErrorReporterTamber::reportError(SEVERITY_ERROR, ERROR_TYPE_GENERAL,
                                     "subst_CPLViolation: returned from raiseSubjectSignal.\n");
}

// STAND-IN: ends the process rather than run the exchange non-atomically.
void subst_CMPXCHG8B(ThreadContext*, BasicBlock*)
{
    ErrorReporterTamber::reportError(SEVERITY_ERROR, ERROR_TYPE_GENERAL,
                                     "Reached a section of a function which has not yet been implemented.");
}

namespace {
void reportDivideSubstituteMissing()
{
    ErrorReporterTamber::reportError(SEVERITY_ERROR, ERROR_TYPE_GENERAL,
                                     "Reached a section of a function which has not yet been implemented.");
}
} // namespace

// STAND-IN bodies of the divide substitutes: they end the process rather than divide without
// the divide-error checks.
void subst_DIV8(ThreadContext*, BasicBlock*) { reportDivideSubstituteMissing(); }
void subst_IDIV8(ThreadContext*, BasicBlock*) { reportDivideSubstituteMissing(); }
void subst_DIV16(ThreadContext*, BasicBlock*) { reportDivideSubstituteMissing(); }
void subst_IDIV16(ThreadContext*, BasicBlock*) { reportDivideSubstituteMissing(); }
void subst_DIV32(ThreadContext*, BasicBlock*) { reportDivideSubstituteMissing(); }
void subst_IDIV32(ThreadContext*, BasicBlock*) { reportDivideSubstituteMissing(); }
void subst_DIV32Short(ThreadContext*, BasicBlock*) { reportDivideSubstituteMissing(); }
void subst_IDIV32Short(ThreadContext*, BasicBlock*) { reportDivideSubstituteMissing(); }
