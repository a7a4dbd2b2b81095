// The run-time check of a segment-register load in generated code: the interpreter's rules of
// what a register takes at privilege level 3, over the tables the block already holds.
#ifndef HELIART_CODEGENERATOR_SX86_TPPC_SEGMENTLOADCALLOUT_H
#define HELIART_CODEGENERATOR_SX86_TPPC_SEGMENTLOADCALLOUT_H

#include <stdint.h>

// globalTable, localTable: the host addresses of the GDT and LDT images. *signalWord receives 0
// when the register takes the selector, otherwise the subject signal with the x86 vector in
// bits 24-31: #GP as SIGSEGV, #NP and #SS as SIGBUS.
extern "C" void segmentLoadCallOut(uint64_t globalTable, uint64_t localTable, uint64_t selector,
                                   uint64_t segmentRegister, uint32_t* signalWord);

#endif
