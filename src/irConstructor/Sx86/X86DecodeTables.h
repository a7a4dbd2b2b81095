// The read-only decode tables shared by the front end and the interpreter.
#ifndef HELIART_IRCONSTRUCTOR_SX86_X86DECODETABLES_H
#define HELIART_IRCONSTRUCTOR_SX86_X86DECODETABLES_H

#include "irConstructor/Sx86/X86DecodeRecord.h"

#include <array>

// Records 0-255 one-byte opcodes, 256-511 0F xx, 512-655 groups, 656-719 x87 memory forms,
// 720-792 x87 register-form lists.
extern const std::array<X86DecodeRecord, kX86DecodeRecordCount> oneByteOpcodeTable;

// First record of each group 1-18 (entry group - 1).
extern const X86DecodeRecord* const x86GroupTable[kX86GroupCount];
// First record of the memory forms and of the register-form list of each escape D8-DF.
extern const X86DecodeRecord* const x87MemoryTable[8];
extern const X86DecodeRecord* const x87RegisterTable[8];
extern const uint8_t x87RegisterCountTable[8];

#endif
