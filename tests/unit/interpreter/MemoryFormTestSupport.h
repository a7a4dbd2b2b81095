// The cases of MemoryFormCases.s placed in the subject window beside the snippets, found by
// name, and run one instruction or one range at a time.
#ifndef HELIART_TESTS_INTERPRETER_MEMORYFORMTESTSUPPORT_H
#define HELIART_TESTS_INTERPRETER_MEMORYFORMTESTSUPPORT_H

#include "InterpreterTestSupport.h"

#include <string>

constexpr uint32_t kMemoryCaseBase = kCodeBase + 0x5000;

// Where case `name` starts and where the next one does.
uint32_t memoryCaseStart(const std::string& name);
uint32_t memoryCaseEnd(const std::string& name);
void placeMemoryCases();
// Runs `interpreter` from `start` until it reaches `end`; false when an instruction stopped
// interpretation instead.
bool runRange(X86Interpreter* interpreter, uint32_t start, uint32_t end);

class MemoryForms : public InterpreterTest {
protected:
    void SetUp() override
    {
        InterpreterTest::SetUp();
        placeMemoryCases();
    }
    bool run(const char* name) { return runOne(memoryCaseStart(name)); }
};

#endif
