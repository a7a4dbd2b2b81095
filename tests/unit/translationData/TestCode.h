// PowerPC code for the execution tests, from the cross assembler.
#ifndef HELIART_TESTS_TRANSLATIONDATA_TESTCODE_H
#define HELIART_TESTS_TRANSLATIONDATA_TESTCODE_H

#include <stdint.h>

// li r3,<n>; blr
extern "C" const uint32_t testCodeReturn42[], testCodeReturn42End[];
extern "C" const uint32_t testCodeReturn7[], testCodeReturn7End[];

// Calls code at `entry` with the program's TOC and returns r3.
long callGeneratedCode(uint64_t entry);

#endif
