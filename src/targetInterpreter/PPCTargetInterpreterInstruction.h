// One PowerPC instruction word, big-endian bit order (bit 0 is the most significant), with the
// fields the visitors read.
#ifndef HELIART_TARGETINTERPRETER_PPCTARGETINTERPRETERINSTRUCTION_H
#define HELIART_TARGETINTERPRETER_PPCTARGETINTERPRETERINSTRUCTION_H

#include <stdint.h>

struct PPCTargetInterpreterInstruction {
    uint32_t word;

    uint32_t primaryOpcode() const { return word >> 26; }
    uint32_t rS() const { return (word >> 21) & 31; }       // bits 6-10, also RT and FRT
    uint32_t rA() const { return (word >> 16) & 31; }       // bits 11-15
    uint32_t rB() const { return (word >> 11) & 31; }       // bits 16-20
    int64_t d() const { return int16_t(word & 0xffff); }    // D forms
    int64_t ds() const { return int16_t(word & 0xfffc); }   // DS forms: the low two bits select
};

#endif
