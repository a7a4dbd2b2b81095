// Assembled PowerPC sample instructions and the operation each must reach.
#ifndef HELIART_TESTS_UNIT_FAULTS_PPCSAMPLEWORDS_H
#define HELIART_TESTS_UNIT_FAULTS_PPCSAMPLEWORDS_H

#include <stdint.h>

struct PpcSample {
    const char* operation;
    const char* text;
};

extern "C" const uint32_t ppcSampleWords[];
extern const PpcSample ppcSamples[];
extern const unsigned ppcSampleCount;

// The assembled word of the first sample with this text.
uint32_t ppcSampleWord(const char* text);

#endif
