// Execution handlers for XCHG, XADD, CMPXCHG, CMPXCHG8B and CMOVcc. XCHG with memory and
// CMPXCHG8B are indivisible with or without LOCK, CMPXCHG only with it; an operand that one
// host reservation cannot cover runs under the interpreter lock instead.
#include "interpreter/Sx86/X86Interpreter.h"

#include "interpreter/Sx86/DoublewordLanes.h"
#include "interpreter/Sx86/X86FlagRules.h"

void X86Interpreter::decodeExchange(uint8_t)
{
    const bool firstInMemory = operands[0].kind == OPERAND_ADDRESS;
    if (!firstInMemory && operands[1].kind != OPERAND_ADDRESS) {
        exchangeOperands();
        return;
    }
    const unsigned m = firstInMemory ? 0 : 1;
    const unsigned o = 1 - m;
    const uint32_t a = applyOperandSegment(m);
    const unsigned size = operands[m].size;
    if (!doublewordLanes::fits(a, size)) {
        writeResult(lockedExchange(a, getOperand(o, 0)), o, false);
        return;
    }
    uint32_t old = atomicExchange(a, getOperand(o, 0));
    writeResult(old, o, false);
}

void X86Interpreter::decodeExchangeAdd(uint8_t)
{
    if (lockPrefix) {
        // The atomic add keeps the exchange indivisible. Left to translated code it would come
        // back here whenever the block is run from a precise point (a fault in mode 3 on a
        // shared page), and the thread would go round for ever.
        const uint32_t addend = getOperand(1, 0);
        uint32_t old;
        const uint32_t sum = atomicOnOperand0(X86_ATOMIC_ADD, addend, &old);
        if (status != INTERPRETER_CONTINUE)
            return;
        writeResult(old, 1, false);
        storeFlags(X86FlagRules::addition(old, addend, sum, operands[0].size));
        return;
    }
    const uint32_t b = getOperand(1, 0);
    const uint32_t a = getOperand(0, 0);
    const uint32_t r = a + b;
    const bool sameRegister = operands[0].kind == OPERAND_REGISTER &&
                              operands[1].kind == OPERAND_REGISTER &&
                              operands[0].value == operands[1].value;
    writeResult(r, 0, false);
    if (!sameRegister)
        writeResult(a, 1, false);
    storeFlags(X86FlagRules::addition(a, b, r, operands[0].size));
}

void X86Interpreter::decodeCompareExchange(uint8_t)
{
    const uint32_t accumulator = getOperand(0, 0);
    const uint32_t source = getOperand(2, 0);
    const unsigned size = operands[0].size;
    uint32_t current;
    if (!lockPrefix || operands[1].kind != OPERAND_ADDRESS) {
        current = getOperand(1, 0);
        if (accumulator == current) {
            writeResult(source, 1, false);
        } else {
            writeResult(current, 1, false); // x86 writes the destination in either case
            writeResult(current, 0, false);
        }
    } else {
        const uint32_t a = applyOperandSegment(1);
        if ((size == 32 && (a & 7) >= 5) || (size == 16 && (a & 7) == 7)) {
            sigset_t saved;
            enterLockedFallback(a, size / 8, &saved);
            current = uint32_t(updateStraddlingOperand(a, size / 8, [&](uint64_t was) {
                return was == accumulator ? uint64_t(source) : was;
            }));
            leaveLockedFallback(saved);
            if (current != accumulator)
                writeResult(current, 0, false);
            writeSlot(REG_ZF, current == accumulator ? 1 : 0);
        } else {
            current = atomicCompareExchange(a, source);
        }
    }
    storeFlags(X86FlagRules::subtraction(accumulator, current, accumulator - current, size));
}

void X86Interpreter::decodeCompareExchange8Bytes(uint8_t)
{
    if (operands[0].kind != OPERAND_ADDRESS)
        illegalInstruction(); // x86 has no register form (#UD)
    const uint32_t a = applyOperandSegment(0);
    const uint64_t expected = uint64_t(readRegister(REG_EDX)) << 32 | readRegister(REG_EAX);
    const uint64_t replacement = uint64_t(readRegister(REG_ECX)) << 32 | readRegister(REG_EBX);
    uint64_t old = 0;
    uint32_t equal;
    if ((a & 7) != 0) {
        sigset_t saved;
        enterLockedFallback(a, 8, &saved);
        equal = lockedCompareExchange64(a, expected, replacement, &old);
        leaveLockedFallback(saved);
    } else {
        equal = atomicCompareExchange64(a, expected, replacement, &old);
    }
    if (!equal) {
        writeRegister(REG_EAX, uint32_t(old), false);
        writeRegister(REG_EDX, uint32_t(old >> 32), false);
    }
    writeSlot(REG_ZF, equal);
}

// x86 reads the source whatever the condition: a memory source that cannot be read faults even
// when nothing moves.
void X86Interpreter::decodeConditionalMove(uint8_t condition)
{
    const uint32_t value = getOperand(1, 0);
    if (status != INTERPRETER_CONTINUE || !conditionHolds(condition))
        return;
    const bool fromStackPointer =
        operands[1].kind == OPERAND_REGISTER && operands[1].value == REG_ESP;
    writeResult(value, 0, fromStackPointer);
}
