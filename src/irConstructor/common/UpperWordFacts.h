// What is known of the upper word of a value's 64-bit host register: a crop (a zero-extension
// of the low word) is left out where that word is already clear.
#ifndef HELIART_IRCONSTRUCTOR_COMMON_UPPERWORDFACTS_H
#define HELIART_IRCONSTRUCTOR_COMMON_UPPERWORDFACTS_H

class Expression;

// True when the host register holding x's value has its upper word clear, judged by the
// PowerPC forms its node generates. registersClean: whether reads of the eight general
// registers count as clean (generalRegistersKeptClean).
bool upperWordKnownClear(const Expression* x, bool registersClean);

// The general registers hold clean values between blocks while every definition of them is
// cropped: with address cropping and both IR-modifier flags on.
bool generalRegistersKeptClean(bool irModifierBasicBlocks, bool irModifierGroupBlocks);

#endif
