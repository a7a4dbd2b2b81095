// Run-time substitutes of the selector instructions LAR, LSL, VERR and VERW, which inspect a
// descriptor of the subject's tables and answer in ZF.
#ifndef HELIART_IRCONSTRUCTOR_SX86_X86SEGMENTSUBSTITUTES_H
#define HELIART_IRCONSTRUCTOR_SX86_X86SEGMENTSUBSTITUTES_H

#include "irConstructor/Sx86/X86SystemCallEntry.h"

#include <stdint.h>

// temp1: the destination's register number, temp2: the selector.
void subst_LAR(ThreadContext* thread, BasicBlock* block);
void subst_LSL(ThreadContext* thread, BasicBlock* block);
// temp1: the selector.
void subst_VERR(ThreadContext* thread, BasicBlock* block);
void subst_VERW(ThreadContext* thread, BasicBlock* block);

#endif
