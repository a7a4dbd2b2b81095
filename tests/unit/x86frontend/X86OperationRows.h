// Rows of the operation tests: registers and memory in, registers and memory expected out.
#ifndef HELIART_TESTS_X86FRONTEND_X86OPERATIONROWS_H
#define HELIART_TESTS_X86FRONTEND_X86OPERATIONROWS_H

#include "X86BlockHarness.h"
#include "X86OperationCases.h"

#include "subjectMachineStateManager/common/RegisterID.h"

#include <cstdint>
#include <vector>

// Runs table-driven checks of single x86 cases: a row names a case and lists the registers and
// memory before and after it. The case is built first, then fixed defaults and the row's inputs
// are loaded, the block is run, and the listed outputs are compared. Anything a row leaves out of
// its outputs goes unchecked.
struct RegValue {
    uint32_t reg;
    uint32_t value;
};

struct MemValue {
    uint32_t address;
    uint32_t value;
    // A width beyond the operand also checks its neighbours: INC of the byte in 0x12FF must give
    // 0x1200, not 0x1300.
    unsigned bytes;
};

struct Row {
    const char* name;
    const char* behaviour;
    std::vector<RegValue> in;
    std::vector<MemValue> memoryIn;
    std::vector<RegValue> out;
    std::vector<MemValue> memoryOut;
    uint64_t word;
};

constexpr uint32_t kData = 0x2000;
constexpr uint32_t kStack = 0x10000;
constexpr uint32_t kExit = 0x5000;

inline bool buildCase(X86BlockHarness& h, const char* name, uint64_t word = 0, uint32_t startOffset = 0)
{
    return h.build(kOperationCases, kOperationCaseBytes, name, word, startOffset);
}

inline void prepare(X86BlockHarness& h, const Row& row)
{
    h.eval.registers[REG_ECX] = kData;
    h.eval.registers[REG_ESP] = kStack;
    h.eval.registers[REG_EDX] = kExit;
    // Comes after the defaults so that a row can override them, as the CDQ rows do with EDX.
    for (const RegValue& r : row.in)
        h.eval.registers[r.reg] = r.value;
    for (const MemValue& m : row.memoryIn)
        h.eval.writeMemory(m.address, m.value, m.bytes);
}

inline void check(const Row& row)
{
    X86BlockHarness h;
    // A failed build leaves only this call, so a caller's loop still reaches its later rows.
    ASSERT_TRUE(buildCase(h, row.name, row.word));
    prepare(h, row);
    h.run();
    EXPECT_EQ(h.constructor->plantedFault, X86R_NONE) << row.name;
    for (const RegValue& r : row.out)
        EXPECT_EQ(h.reg(r.reg), r.value) << row.name << ": " << row.behaviour << " (register " << r.reg << ")";
    for (const MemValue& m : row.memoryOut)
        EXPECT_EQ(uint32_t(h.eval.readMemory(m.address, m.bytes)), m.value)
            << row.name << ": " << row.behaviour << " (memory " << std::hex << m.address << ")";
}

#endif
