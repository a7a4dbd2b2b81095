// The selector substitutes are not built yet: reaching one ends the process rather than answer
// ZF wrongly.
#include "irConstructor/Sx86/X86SegmentSubstitutes.h"

#include "errorManager/tamber/ErrorCatalogue.h"

// STAND-IN: ends the process through the unimplemented-section report.
void subst_LAR(ThreadContext*, BasicBlock*) { reportUnimplementedSection(HELIART_REPORT_STATE()); }

// STAND-IN: ends the process through the unimplemented-section report.
void subst_VERR(ThreadContext*, BasicBlock*) { reportUnimplementedSection(HELIART_REPORT_STATE()); }

// STAND-IN: ends the process through the unimplemented-section report.
void subst_VERW(ThreadContext*, BasicBlock*) { reportUnimplementedSection(HELIART_REPORT_STATE()); }
