/* FIST, FISTP and FBSTP of values out of their integer range, from both sides of it and in
 * each rounding control, with C1 clear and set before: the store writes the indefinite and
 * raises invalid alone, and leaves C1 clear even where rounding would have moved the value
 * away from zero. Values inside the range next to its ends show the ordinary C1 (rounded up
 * or not). qemu-i386 leaves C1 as it was: the expected output is this machine's x87. */
#include <stdint.h>
#include <stdio.h>

static uint16_t statusWord(void)
{
    uint16_t w;
    __asm__ volatile("fnstsw %0" : "=m"(w));
    return w;
}

int main(void)
{
    static const long double values[] = {
        1e30L, 70000.7L, -70000.3L, 70000.5L, -32768.7L, 32767.7L, -32768.2L, 32767.2L, 32767.5L,
        3e9L + 0.7L, -3e9L - 0.3L, 2147483647.6L, -2147483648.6L, 2147483647.4L, 18446744073709551616.0L,
        999999999999999999.5L, -999999999999999999.5L, 999999999999999998.5L};
    static const char* const forms[] = {"fistp m16", "fist m32", "fistp m64", "fbstp"};
    for (unsigned v = 0; v < sizeof values / sizeof values[0]; v++) {
        for (int form = 0; form < 4; form++) {
            printf("%-22.1Lf %-9s", values[v], forms[form]);
            for (int rc = 0; rc < 4; rc++) {
                for (int c1 = 0; c1 < 2; c1++) {
                    long double x = values[v], one = 1, three = 3;
                    uint16_t cw = 0x37f | rc << 10;
                    uint64_t stored = 0;
                    uint16_t bcdTop = 0;
                    __asm__ volatile("fninit\n\tfldcw %0" : : "m"(cw));
                    __asm__ volatile("fldt %0" : : "m"(one));
                    __asm__ volatile("fldt %0" : : "m"(x));
                    /* One third into ST(1): inexact, C1 set where it rounds up. */
                    if (c1)
                        __asm__ volatile("fldt %0\n\tfdivrp %%st, %%st(2)" : : "m"(three));
                    uint16_t before = statusWord();
                    switch (form) {
                    case 0:
                        __asm__ volatile("fistps %0" : "=m"(*(int16_t*)&stored));
                        break;
                    case 1:
                        __asm__ volatile("fistl %0\n\tfstp %%st(0)" : "=m"(*(int32_t*)&stored));
                        break;
                    case 2:
                        __asm__ volatile("fistpll %0" : "=m"(stored));
                        break;
                    default: {
                        uint8_t bcd[10];
                        __asm__ volatile("fbstp %0" : "=m"(bcd));
                        for (int i = 0; i < 8; i++)
                            stored |= (uint64_t)bcd[i] << (8 * i);
                        bcdTop = (uint16_t)(bcd[8] | bcd[9] << 8);
                    }
                    }
                    /* C1 and the exception flags before and after; TOP and C0, C2, C3 apart. */
                    printf(" %x:%03x/%03x", rc, before & 0x23f, statusWord() & 0x23f);
                    if (rc == 0 && c1 == 0)
                        printf(" =%04x%016llx", bcdTop, (unsigned long long)stored);
                }
            }
            printf("\n");
        }
    }
    return 0;
}
