// Runs one PowerPC instruction natively (in a copy of the oracle stub) and by stepping it with
// the interpreter of generated code, on the same register file.
#ifndef HELIART_TESTS_UNIT_TARGETINTERPRETER_ORACLEHARNESS_H
#define HELIART_TESTS_UNIT_TARGETINTERPRETER_ORACLEHARNESS_H

#include "platform/ExecutableMemory.h"
#include "subjectMachineStateManager/common/ExceptionState.h"

#include <stddef.h>
#include <stdint.h>
#include <vector>

// The stub's register file: r0, r4-r12, r28-r31, f0-f13, CR, XER, LR, CTR and FPSCR take part.
struct OracleRegisters {
    uint64_t gpr[32];
    uint64_t cr;
    uint64_t xer;
    uint64_t fpr[32];
    uint64_t fpscr;
    uint64_t savedCr;
    uint64_t savedFpscr;
    uint64_t lr;
    uint64_t ctr;
    uint64_t savedLr;
    uint64_t savedGprs[18];
};
static_assert(offsetof(OracleRegisters, cr) == 256, "the stub reads CR here");
static_assert(offsetof(OracleRegisters, fpr) == 272, "the stub reads the FPRs here");
static_assert(offsetof(OracleRegisters, fpscr) == 528, "the stub reads the FPSCR here");
static_assert(offsetof(OracleRegisters, savedFpscr) == 544, "the stub saves here");
static_assert(offsetof(OracleRegisters, lr) == 552, "the stub reads LR and CTR here");
static_assert(offsetof(OracleRegisters, savedGprs) == 576, "the stub keeps r14-r31 here");

// The assembled rows of OracleStub.S.
std::vector<uint32_t> integerRows();
std::vector<uint32_t> floatRows();
std::vector<uint32_t> memoryRows();
std::vector<uint32_t> branchRows();
std::vector<uint32_t> decodeOnlyRows();
uint32_t setNonIeeeWord();  // mtfsb1 29

class OracleHarness {
public:
    OracleHarness();
    // The instruction run natively on `regs`; `countFallThrough` puts the marker that adds 1
    // to r11 behind it (branch rows go over it when taken).
    void runNative(uint32_t word, OracleRegisters* regs, bool countFallThrough = false);
    // Where the instruction lies when run natively and when stepped.
    uint64_t nativeAddress() const { return reinterpret_cast<uint64_t>(slot_); }
    uint64_t steppedAddress() const { return reinterpret_cast<uint64_t>(stepWord_); }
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
