// Whether x86 accepts a LOCK prefix on a decoded instruction: the rule the decoder of the
// translator applies, so that interpreted and translated code refuse the same encodings.
#ifndef HELIART_INTERPRETER_SX86_INTERPRETERLOCKRULE_H
#define HELIART_INTERPRETER_SX86_INTERPRETERLOCKRULE_H

#include <stdint.h>

bool interpreterLockAllowed(uint8_t instructionId, uint8_t subOperation, bool operand0IsMemory,
                            bool operand1IsMemory);

#endif
