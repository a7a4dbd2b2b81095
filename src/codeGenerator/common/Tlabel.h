// The label number of generated code: block-local, handed out by the back end.
#ifndef HELIART_CODEGENERATOR_COMMON_TLABEL_H
#define HELIART_CODEGENERATOR_COMMON_TLABEL_H

#include <stdint.h>

typedef uint16_t Tlabel;

#endif
