// The switches that decide between interpreting and translating a cold block.
#ifndef HELIART_INTERPRETER_COMMON_INTERPRETERSWITCHES_H
#define HELIART_INTERPRETER_COMMON_INTERPRETERSWITCHES_H

#include <stdint.h>

// Entries of a block interpreted before it is translated (start-up value 10; 0 translates at
// once).
extern int TRANSLATION_THRESHOLD;
// Never stop interpreting for translation.
extern bool INTERPRET_ONLY;
// The interpreter's one-lookup path for the commonest instructions (start-up value on).
extern bool X86_INTERPRETER_TURBO;

#endif
