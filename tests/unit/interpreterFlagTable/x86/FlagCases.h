/* One function per flag-table case. Each writes its results (values and PUSHF words with the
   flags the architecture leaves undefined masked off) into the buffer it is given and returns
   how many words it wrote. FLAG_CASE places a record of the case in the section flag_cases,
   so that every case file linked into the program is listed without a central table. */
#ifndef FLAG_CASES_H
#define FLAG_CASES_H

#include <stdint.h>

struct FlagCase {
    const char* name;
    unsigned (*run)(uint32_t* out);
};

#define FLAG_CASE(name)                                                                       \
    static unsigned name(uint32_t* out);                                                      \
    static const struct FlagCase name##_record                                                \
        __attribute__((section("flag_cases"), used, aligned(4))) = {#name, name};             \
    static __attribute__((noinline)) unsigned name(uint32_t* out)

/* EFLAGS bits of the six arithmetic flags. */
#define FLAG_CF 0x001u
#define FLAG_PF 0x004u
#define FLAG_AF 0x010u
#define FLAG_ZF 0x040u
#define FLAG_SF 0x080u
#define FLAG_OF 0x800u
#define FLAGS_ALL (FLAG_CF | FLAG_PF | FLAG_AF | FLAG_ZF | FLAG_SF | FLAG_OF)

/* Words of the result buffer: the largest case must fit. */
#define FLAG_OUT_WORDS 2048

#endif
