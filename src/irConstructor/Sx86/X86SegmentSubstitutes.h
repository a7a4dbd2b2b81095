// Run-time substitutes of the selector instructions LAR, VERR and VERW, which inspect a
// descriptor of the subject's tables and answer in ZF. The tables are the thread's global
// image and the process's local image, entries in the layout of the Linux user_desc record.
#ifndef HELIART_IRCONSTRUCTOR_SX86_X86SEGMENTSUBSTITUTES_H
#define HELIART_IRCONSTRUCTOR_SX86_X86SEGMENTSUBSTITUTES_H

#include "irConstructor/Sx86/X86SystemCallEntry.h"

#include <stdint.h>

// The flags word of the selector's entry (low 16 bits of the value count); 0 for an empty
// entry, and 0 with ZF := 0 for an index beyond its table.
uint32_t lookupDescriptorFlags(ThreadContext* thread, uint32_t selector);

// temp1: the destination's register number, temp2: the selector, temp3: the operand size.
void subst_LAR(ThreadContext* thread, BasicBlock* block);
// temp1: the selector.
void subst_VERR(ThreadContext* thread, BasicBlock* block);
void subst_VERW(ThreadContext* thread, BasicBlock* block);

#endif
