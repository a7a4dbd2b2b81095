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

// ModRM forms the records do not tell apart that x86 refuses (#UD): POP Ev is 8F /0 only, and
// the register forms of 0F 01 but SMSW and LMSW are instructions this processor does not have
// (VMX, MONITOR, XGETBV, SWAPGS, RDTSCP and the like), not the table loads and INVLPG.
constexpr bool x86RefusedModRMForm(bool twoByte, uint8_t opcode, uint8_t modrm)
{
    const unsigned reg = (modrm >> 3) & 7;
    if (!twoByte)
        return opcode == 0x8F && reg != 0;
    return opcode == 0x01 && (modrm >> 6) == 3 && reg != 4 && reg != 6;
}

#endif
