// What an emitted word may change, for the emitters that look back over the words before them.
#ifndef HELIART_CODEGENERATOR_TPPC_WORDEFFECTS_H
#define HELIART_CODEGENERATOR_TPPC_WORDEFFECTS_H

#include <cstdint>

namespace wordEffects {

// Arithmetic of general registers alone: no memory, no condition field, no carry or overflow,
// and a target other than the register block and the stack pointer.
bool isPlainIntegerWord(uint32_t word);
// The word leaves cr0 and floating registers a and b (0-31) as they were and cannot branch: plain
// integer arithmetic, loads into general registers or into other floating registers, and
// stores other than the conditional ones.
bool keepsCr0AndFloats(uint32_t word, uint32_t a, uint32_t b);

} // namespace wordEffects

#endif
