// The host register map of generated code: typed register ids and the fixed roles of r0-r31.
#ifndef HELIART_CODEGENERATOR_TPPC_PPCREGISTERS_H
#define HELIART_CODEGENERATOR_TPPC_PPCREGISTERS_H

#include "codeGenerator/Tppc/HeldDisplacement.h"
#include "codeGenerator/common/RegisterIds.h"

// A general register r0-r31.
struct Gpr {
    uint32_t n;
    constexpr explicit Gpr(uint32_t number) : n(number & 31) {}
};

// The RA operand of D and X forms where r0 reads as the literal 0, not as r0.
struct RaOrZero {
    uint32_t n;
    constexpr RaOrZero(Gpr r) : n(r.n) {}
    static constexpr RaOrZero zero() { return RaOrZero(Gpr(0)); }
};

// A floating register f0-f31 (a TRegID of 32-63 names it modulo 32).
struct Fpr {
    uint32_t n;
    constexpr explicit Fpr(uint32_t number) : n(number & 31) {}
};

// A condition-register field cr0-cr7.
struct CrField {
    uint32_t n;
    constexpr explicit CrField(uint32_t number) : n(number & 7) {}
};

// Fixed roles of registers in generated code.
namespace ppcreg {
constexpr TRegID kScratch0 = 0;          // also "no base" in indexed accesses
constexpr TRegID kStackPointer = 1;
constexpr TRegID kToc = 2;               // the translator's TOC, never changed
constexpr TRegID kBlock = 3;             // BasicBlock at entry and exits; helper argument 1
constexpr TRegID kThreadContext = 4;
constexpr TRegID kImmediateScratch = 10; // upper half of 64-bit constants
constexpr TRegID kExitScratch = 11;      // exits and trampolines
constexpr TRegID kRegisterBlock = 12;    // subject register block
constexpr TRegID kThreadPointer = 13;
constexpr TRegID kLookupThreadContext = 14; // ThreadContext in the successor look-up glue
constexpr TRegID kCallTarget = 20;
constexpr TRegID kHeldDisplacement = HELIART_HELD_DISPLACEMENT_REGISTER; // never allocated
constexpr int32_t kHeldDisplacementValue = HELIART_HELD_DISPLACEMENT;
constexpr TRegID kPageWindowTable = 22;
constexpr TRegID kSubjectMemoryBase = 23;
constexpr TRegID kEax = 24, kEcx = 25, kEdx = 26, kEbx = 27;
constexpr TRegID kEsp = 28, kEbp = 29, kEsi = 30, kEdi = 31;
constexpr TRegID kCtr = kCounterTReg;    // ECX while a REP string loop runs
} // namespace ppcreg

constexpr Gpr gpr(TRegID t) { return Gpr(t); }
constexpr Fpr fpr(TRegID t) { return Fpr(t); }

#endif
