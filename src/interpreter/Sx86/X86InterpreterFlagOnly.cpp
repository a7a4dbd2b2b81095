// The execution handler of the instructions that only set or test flags (CMP, TEST, CLC, STC,
// CMC, SAHF) and of those that do nothing here (NOP, WAIT, BOUND, prefetch and hint NOPs, IN
// and OUT).
#include "interpreter/Sx86/X86Interpreter.h"

#include "errorManager/tamber/ErrorReporterTamber.h"
#include "interpreter/Sx86/X86FlagRules.h"

namespace {

enum FlagAction : uint8_t {
    FLAGS_COMPARE = 0,
    FLAGS_TEST = 2,
    FLAGS_SAHF = 0x23,
    FLAGS_CLC = 0x2A,
    FLAGS_CMC = 0x2B,
    FLAGS_STC = 0x2C,
};

// Sub-operations that end without any effect: WAIT, BOUND and prefetch (0), the NOPs (3), IN
// (8) and OUT (9); no port is touched.
bool withoutEffect(uint8_t p)
{
    return p == 0 || p == 3 || p == 8 || p == 9;
}

} // namespace

void X86Interpreter::decodeNOP(uint8_t p)
{
    switch (flagsKind) {
    case FLAGS_COMPARE: {
        uint32_t b = getOperand(1, 0);
        uint32_t a = getOperand(0, 0);
        if (status == INTERPRETER_CONTINUE)
            storeFlags(X86FlagRules::subtraction(a, b, a - b, operands[0].size));
        return;
    }
    case FLAGS_TEST: {
        uint32_t b = getOperand(1, 0);
        uint32_t a = getOperand(0, 0);
        if (status == INTERPRETER_CONTINUE)
            storeFlags(X86FlagRules::logic(a & b, operands[0].size));
        return;
    }
    case FLAGS_STC: writeSlot(REG_CF, 1); return;
    case FLAGS_CLC: writeSlot(REG_CF, 0); return;
    case FLAGS_CMC: writeSlot(REG_CF, 1 - carryFlag()); return;
    case FLAGS_SAHF: {
        uint32_t h = readRegister(REG_AH);
        writeSlot(REG_CF, h & 1);
        writeSlot(REG_PF, (h >> 2) & 1);
        writeSlot(REG_AF, (h >> 4) & 1);
        writeSlot(REG_ZF, (h >> 6) & 1);
        writeSlot(REG_SF, (h >> 7) & 1);
        return;
    }
    default:
        if (withoutEffect(p) || flagsKind >= 128 || flagsKind == kX86NoFlags)
            return;
        ErrorReporterTamber::reportError(
            SEVERITY_FATAL, ERROR_TYPE_GENERAL,
            "%s\torigPC(0x%x)\tUnimplemented case for X86FlagManagement flag parameter: "
            "0x%x\toneByteOpcodeTable[0x%x]\tparameter(0x%x)\n",
            "void X86Interpreter::decodeNOP(u8int)", origPC, unsigned(flagsKind),
            unsigned(opcode), unsigned(p));
    }
}
