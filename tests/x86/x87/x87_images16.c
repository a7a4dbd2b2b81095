/* The x87 environment and save images in the 16-bit layout an operand-size prefix selects:
 * FNSTENV and FNSAVE write 14 and 94 bytes (16-bit control, status and tag words at 0, 2 and
 * 4, the registers from byte 14), FLDENV and FRSTOR read them. Each image lies in a buffer of
 * guard bytes: nothing past its end may change. The pointer fields are not printed (qemu and
 * an x87 fill them differently), nor the status word's exception bits. */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#define GUARD 0xA5
#define BUFFER 160

static unsigned char buffer[BUFFER];

static unsigned word(const unsigned char *p) { return (unsigned)(p[1] << 8 | p[0]); }

static void guard(void) { memset(buffer, GUARD, sizeof buffer); }

/* The first changed byte at or past `from`, or -1. */
static int changedFrom(unsigned from)
{
    unsigned i;
    for (i = from; i < BUFFER; ++i)
        if (buffer[i] != GUARD)
            return (int)i;
    return -1;
}

static uint64_t bits(double d)
{
    uint64_t b;
    memcpy(&b, &d, sizeof b);
    return b;
}

/* Two registers (a zero above a valid value), C0 set by a compare, rounding up: the image
 * holds the control word, TOP 6 and the two tags. FNSTENV masks every exception after. */
static void storeEnvironment(void)
{
    unsigned short up = 0x0B7F, nearest = 0x037F, cwAfter;
    double a = 2.5;
    guard();
    __asm__ volatile("fninit\n\tfldcw %2\n\tfldl %3\n\tfldz\n\tfcom %%st(1)\n\t"
                     "data16 fnstenv %0\n\tfnstcw %1\n\tfstp %%st(0)\n\tfstp %%st(0)\n\tfldcw %4"
                     : "=m"(*(unsigned char(*)[14])buffer), "=m"(cwAfter)
                     : "m"(up), "m"(a), "m"(nearest));
    printf("fnstenv16: cw %04x sw %04x tag %04x; after it cw %04x; changed past 14: %d\n",
           word(buffer), word(buffer + 2) & 0x7F40, word(buffer + 4), cwAfter, changedFrom(14));
}

/* An image written by hand: rounding down, C3 C2 C0, every register empty. After FLDENV the
 * control and status words read back, and 1/3 rounds down. */
static void loadEnvironment(void)
{
    unsigned short cw, sw, nearest = 0x037F;
    double third, one = 1.0, three = 3.0;
    guard();
    memset(buffer, 0, 14);
    buffer[0] = 0x7F, buffer[1] = 0x07;
    buffer[2] = 0x00, buffer[3] = 0x45;
    buffer[4] = 0xFF, buffer[5] = 0xFF;
    /* The bytes past the 16-bit image are guard bytes: a 32-bit read would take them as the
     * pointers and the tag word as ones. */
    __asm__ volatile("fninit\n\tdata16 fldenv %4\n\tfnstcw %0\n\tfnstsw %1\n\tfldl %5\n\tfdivl %6\n\t"
                     "fstpl %2\n\tfldcw %3"
                     : "=m"(cw), "=m"(sw), "=m"(third)
                     : "m"(nearest), "m"(*(unsigned char(*)[14])buffer), "m"(one), "m"(three));
    printf("fldenv16: cw %04x sw %04x third %016llx\n", cw, sw & 0x7F40, (unsigned long long)bits(third));
}

/* FNSAVE of two registers (an 80-bit value and 1/3 rounded to double) under rounding down,
 * then FRSTOR of the same image with its control word changed to rounding up. */
static void saveRestore(void)
{
    unsigned short down = 0x077F, nearest = 0x037F, cwAfter, swAfter, cwRestored;
    static const unsigned char wide[10] = {0x01, 0, 0, 0, 0, 0, 0, 0x80, 0xFF, 0x3F}; /* 1 + 2^-63 */
    double third = 1.0 / 3.0, top, ratio, one = 1.0, three = 3.0;
    unsigned char below[10];
    unsigned i;
    guard();
    __asm__ volatile("fninit\n\tfldcw %3\n\tfldt %5\n\tfldl %6\n\tdata16 fnsave %0\n\tfnstcw %1\n\t"
                     "fnstsw %2\n\tfldcw %4"
                     : "=m"(*(unsigned char(*)[94])buffer), "=m"(cwAfter), "=m"(swAfter)
                     : "m"(down), "m"(nearest), "m"(wide), "m"(third));
    printf("fnsave16: cw %04x sw %04x tag %04x; after it cw %04x sw %04x; changed past 94: %d\n",
           word(buffer), word(buffer + 2) & 0x7F40, word(buffer + 4), cwAfter, swAfter & 0x7F40,
           changedFrom(94));
    printf("fnsave16 registers:");
    for (i = 0; i < 20; ++i)
        printf("%s%02x", i % 10 ? "" : " ", buffer[14 + (i / 10) * 10 + 9 - i % 10]);
    printf("\n");
    buffer[0] = 0x7F, buffer[1] = 0x0B;
    __asm__ volatile("data16 frstor %5\n\tfnstcw %2\n\tfldl %6\n\tfdivl %7\n\tfstpl %3\n\t"
                     "fstpl %0\n\tfstpt %1\n\tfldcw %4"
                     : "=m"(top), "=m"(below), "=m"(cwRestored), "=m"(ratio)
                     : "m"(nearest), "m"(*(unsigned char(*)[94])buffer), "m"(one), "m"(three));
    printf("frstor16: cw %04x st0 %016llx st1 ", cwRestored, (unsigned long long)bits(top));
    for (i = 0; i < 10; ++i)
        printf("%02x", below[9 - i]);
    printf(" third %016llx\n", (unsigned long long)bits(ratio));
}

int main(void)
{
    storeEnvironment();
    loadEnvironment();
    saveRestore();
    return 0;
}
