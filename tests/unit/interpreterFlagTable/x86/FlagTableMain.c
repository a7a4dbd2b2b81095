/* Runs every flag-table case natively and prints its buffer. The interpreter's harness runs the
   same case functions one by one inside the translator and prints the buffer the same way. */
#include "FlagCases.h"

#include <stdio.h>
#include <string.h>

extern const struct FlagCase __start_flag_cases[];
extern const struct FlagCase __stop_flag_cases[];

/* Read by the harness from the symbol table. */
const struct FlagCase* const flagCasesBegin = __start_flag_cases;
const struct FlagCase* const flagCasesEnd = __stop_flag_cases;
uint32_t flagOut[FLAG_OUT_WORDS];

int main(void)
{
    for (const struct FlagCase* c = flagCasesBegin; c != flagCasesEnd; ++c) {
        memset(flagOut, 0, sizeof flagOut);
        unsigned n = c->run(flagOut);
        for (unsigned k = 0; k < n; k += 8) {
            printf("%s %u:", c->name, k / 8);
            for (unsigned i = k; i < n && i < k + 8; ++i)
                printf(" %08x", (unsigned)flagOut[i]);
            printf("\n");
        }
    }
    return 0;
}
