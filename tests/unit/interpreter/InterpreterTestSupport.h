// A thread with a register file, a subject window holding the assembled test code and a data
// page, one interpreter, and a recording exception mechanism.
#ifndef HELIART_TESTS_INTERPRETER_INTERPRETERTESTSUPPORT_H
#define HELIART_TESTS_INTERPRETER_INTERPRETERTESTSUPPORT_H

#include "interpreter/Sx86/X86Interpreter.h"
#include "irConstructor/Sx86/X86DataManagement.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "subjectMachineStateManager/common/SwapMode.h"

#include <gtest/gtest.h>

#include <setjmp.h>
#include <signal.h>

constexpr uint32_t kCodeBase = 0x30000000;
constexpr uint32_t kDataBase = 0x30008000;
constexpr uint32_t kWindowSize = 0x10000;

// What the last raised subject signal was.
struct RaisedSignal {
    int count = 0;
    int signo = 0;
    int code = 0;
    uintptr_t address = 0;
    uint64_t stateWord = 0;
    uint32_t stateAddress = 0;
};
extern RaisedSignal raisedSignal;

class InterpreterTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    uint32_t get(RegisterID r);
    void set(RegisterID r, uint32_t v);
    uint8_t* data(uint32_t subjectAddress);
    // Runs one instruction at the address; false when it raised a subject signal.
    bool runOne(uint32_t address);
    // The block loop from the address with the given entry tag; false on a subject signal.
    bool interpret(uint32_t address, uint64_t* tag, BasicBlock** block);
    // Describes GDT entry `index` as a user_desc with these flag bits.
    void describeGdt(unsigned index, uint32_t base, uint32_t limit, uint32_t flags);

    ThreadContext* thread = nullptr;
    X86Interpreter* in = nullptr;
    uint8_t gdt[32 * 16] = {};
};

uint32_t subjectAddressOf(const BasicBlock* block);

#endif
