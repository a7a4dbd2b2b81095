// The label number of generated code: block-local, handed out by the back end. The IR names
// labels in its branch operations, so the type lives with the IR.
#ifndef HELIART_IRCONSTRUCTOR_COMMON_TLABEL_H
#define HELIART_IRCONSTRUCTOR_COMMON_TLABEL_H

#include <stdint.h>

typedef uint16_t Tlabel;

#endif
