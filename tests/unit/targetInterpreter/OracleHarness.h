// Runs one PowerPC instruction natively (in a copy of the oracle stub) and by stepping it with
// the interpreter of generated code, on the same register file.
#ifndef HELIART_TESTS_UNIT_TARGETINTERPRETER_ORACLEHARNESS_H
#define HELIART_TESTS_UNIT_TARGETINTERPRETER_ORACLEHARNESS_H

#include "platform/ExecutableMemory.h"
#include "subjectMachineStateManager/common/ExceptionState.h"

#include <stddef.h>
#include <stdint.h>
#include <vector>

// The stub's register file: r0 and r4-r12, f0-f13, CR, XER and FPSCR take part.
struct OracleRegisters {
    uint64_t gpr[32];
    uint64_t cr;
    uint64_t xer;
    uint64_t fpr[32];
    uint64_t fpscr;
    uint64_t savedCr;
    uint64_t savedFpscr;
};
static_assert(offsetof(OracleRegisters, cr) == 256, "the stub reads CR here");
static_assert(offsetof(OracleRegisters, fpr) == 272, "the stub reads the FPRs here");
static_assert(offsetof(OracleRegisters, fpscr) == 528, "the stub reads the FPSCR here");
static_assert(offsetof(OracleRegisters, savedFpscr) == 544, "the stub saves here");

// The assembled rows of OracleStub.S.
std::vector<uint32_t> integerRows();
std::vector<uint32_t> floatRows();
std::vector<uint32_t> memoryRows();
std::vector<uint32_t> decodeOnlyRows();
uint32_t setNonIeeeWord();  // mtfsb1 29

class OracleHarness {
public:
    OracleHarness();
    // The instruction run natively on `regs`.
    void runNative(uint32_t word, OracleRegisters* regs);
    // The instruction stepped once; returns the stop type. `littleEndian` stores the word
    // byte-reversed and sets MSR.LE.
    uint32_t step(uint32_t word, OracleRegisters* regs, bool littleEndian = false);
    // NIP after the last step, relative to the stepped word.
    int64_t lastNipAdvance() const { return lastNipAdvance_; }

    static void toContext(const OracleRegisters& regs, ExceptionState* context);
    static void fromContext(const ExceptionState& context, OracleRegisters* regs);

private:
    ExecutableMemory code_;
    uint32_t* stub_;
    uint32_t* slot_;
    uint32_t* stepWord_;
    int64_t lastNipAdvance_ = 0;
};

#endif
