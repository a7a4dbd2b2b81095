// The read-modify-write operations that the interpreter carries out indivisibly on subject
// memory, and the bit-test operations in the order of the decode records' sub-operations.
#ifndef HELIART_INTERPRETER_SX86_X86ATOMICOPERATIONS_H
#define HELIART_INTERPRETER_SX86_X86ATOMICOPERATIONS_H

#include <stdint.h>

enum X86AtomicOperation : uint32_t {
    X86_ATOMIC_NOT = 0,
    X86_ATOMIC_NEG = 1,
    X86_ATOMIC_ADD = 2,
    X86_ATOMIC_SUB = 3,
    X86_ATOMIC_AND = 4,
    X86_ATOMIC_OR = 5,
    X86_ATOMIC_XOR = 6
};

enum X86BitTestOperation : uint32_t {
    X86_BIT_TEST = 0,            // BT
    X86_BIT_TEST_COMPLEMENT = 1, // BTC
    X86_BIT_TEST_RESET = 2,      // BTR
    X86_BIT_TEST_SET = 3         // BTS
};

#endif
