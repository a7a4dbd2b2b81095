// The sample words, assembled by the cross assembler from the texts of PpcSamples.h.
#include "PpcSamples.h"

#include "PpcSampleWords.h"

#define PPC_SAMPLE_TEXT(Name, text) "\t" text "\n"
asm("\t.pushsection .rodata\n"
    "\t.machine push\n"
    "\t.machine any\n"
    "\t.balign 4\n"
    "\t.globl ppcSampleWords\n"
    "ppcSampleWords:\n" PPC_SAMPLES(PPC_SAMPLE_TEXT)
    "\t.machine pop\n"
    "\t.popsection\n");
#undef PPC_SAMPLE_TEXT

#define PPC_SAMPLE_ENTRY(Name, text) {#Name, text},
const PpcSample ppcSamples[] = {PPC_SAMPLES(PPC_SAMPLE_ENTRY)};
#undef PPC_SAMPLE_ENTRY
const unsigned ppcSampleCount = sizeof ppcSamples / sizeof ppcSamples[0];
