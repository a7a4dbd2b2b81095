// The record of one x86 instruction as the decoder fills it: operands, prefixes, ModRM/SIB
// fields, the decode-record fields and the raw bytes.
#ifndef HELIART_IRCONSTRUCTOR_SX86_X86INSTRUCTION_H
#define HELIART_IRCONSTRUCTOR_SX86_X86INSTRUCTION_H

#include <cstdint>

enum X86OperandKind : uint32_t {
    X86O_REGISTER = 0,
    X86O_MEMORY = 1,
    X86O_IMMEDIATE = 2,
    X86O_NONE = 3,
    X86O_STRING_DESTINATION = 4, // ES:[EDI]
    X86O_STRING_SOURCE = 5,      // [ESI] in the current segment
    X86O_LAZY = 6                // lazy flag operand i (slot lazy0 + i)
};

struct X86Operand {
    uint32_t kind;
    uint32_t reg;   // RegisterID for register operands
    uint8_t size;   // X86SizeType
    uint32_t value; // immediate, jump target or direct offset
};

// Why the decoder could not finish an instruction (its bytes end where the fault lies).
enum X86DecodeFault : uint8_t {
    X86F_NONE = 0,
    X86F_UNREADABLE = 1,    // a byte lies in memory that cannot be read: page fault at faultAddress
    X86F_TOO_LONG = 2,      // more than 15 bytes: general-protection fault
    X86F_UNIMPLEMENTED = 3  // an opcode the translator does not implement (SGDT)
};

constexpr int kX86MaxInstructionLength = 15;
constexpr int kX86RawByteCapacity = 36;

struct X86Instruction {
    X86Operand operands[3];
    uint32_t address;
    uint8_t length;

    uint8_t modrmFetched;
    uint8_t sibFetched;
    uint8_t displacementPresent;
    uint8_t lockPrefix;
    uint8_t lockUsed;
    uint8_t repeatPrefix;
    uint8_t segmentOverride;
    uint8_t operandSizePrefix;
    uint8_t addressSizePrefix;
    uint8_t invalid;
    uint8_t blockEnd;
    uint8_t restartAtInstruction; // state written back names this instruction's own address

    uint32_t prefixOperand; // operand code of the last REP record (1 REP, 3 REPNE)
    uint32_t overrideSegment;
    uint8_t operandSize;
    uint8_t addressSize;
    uint8_t opcode;
    uint8_t secondOpcode;
    uint8_t groupIndex;
    uint8_t mod, reg, rm, modrm;
    uint8_t scale, index, base;
    uint32_t displacement;

    uint8_t instructionId;
    uint8_t subOperation;
    uint8_t flagsKind;
    uint32_t operandCode;

    uint8_t x87Index[2];
    uint32_t recordRawBytes;
    uint8_t rawBytes[kX86RawByteCapacity];

    // Found by the decoder beyond the record fields.
    uint8_t illegal;     // an encoding x86 rejects with #UD: the instruction raises SIGILL
    uint8_t decodeFault; // X86DecodeFault
    uint32_t faultAddress;

    bool operandIsRegister(int i) const { return operands[i].kind == X86O_REGISTER; }
    bool operandIsMemory(int i) const { return operands[i].kind == X86O_MEMORY; }
    void markBlockEnd() { blockEnd = 1; }
};

#endif
