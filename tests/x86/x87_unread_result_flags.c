/* x87 exception flags of operations whose results nothing reads: a quotient popped at once, one
 * whose register the next load takes, integer and single stores into memory that a later store
 * overwrites, a signaling NaN loaded and popped, and FIST m16 out of range (invalid alone, no
 * inexact). Each case starts from FNINIT and prints the status word; every case runs cold and
 * hot. Run with 80-bit x87 registers, where every flag is the x87's. */
#include <stdint.h>
#include <stdio.h>

static uint16_t statusWord(void)
{
    uint16_t s;
    __asm__ volatile("fnstsw %0" : "=m"(s));
    return s;
}

static float zero = 0.0f, three = 3.0f;
static uint32_t signalingNaN = 0x7F800001u;
static int32_t big = 0x7FFFFFFF;
static long double huge = 1e10L, million = 1000000.5L;
static int32_t slot;
static int16_t narrow;

static void quotientPopped(void) { __asm__ volatile("fninit\n\tfld1\n\tfdivs %0\n\tfstp %%st(0)" : : "m"(zero)); }
static void quotientReplaced(void)
{
    __asm__ volatile("fninit\n\tfld1\n\tfdivs %0\n\tfstp %%st(0)\n\tfldz\n\tfstp %%st(0)" : : "m"(three));
}
static void integerOverwritten(void)
{
    __asm__ volatile("fninit\n\tfldt %1\n\tfistpl %0\n\tfldz\n\tfistpl %0" : "+m"(slot) : "m"(huge));
}
static void singleOverwritten(void)
{
    __asm__ volatile("fninit\n\tfildl %1\n\tfstps %0\n\tfldz\n\tfstps %0" : "+m"(slot) : "m"(big));
}
static void signalingNaNPopped(void) { __asm__ volatile("fninit\n\tflds %0\n\tfstp %%st(0)" : : "m"(signalingNaN)); }
static void narrowOutOfRange(void) { __asm__ volatile("fninit\n\tfldt %1\n\tfistps %0" : "=m"(narrow) : "m"(million)); }

int main(void)
{
    static const struct {
        const char* name;
        void (*run)(void);
    } cases[] = {
        {"quotient by zero popped", quotientPopped},
        {"inexact quotient replaced", quotientReplaced},
        {"integer store overwritten", integerOverwritten},
        {"single store overwritten", singleOverwritten},
        {"signaling NaN popped", signalingNaNPopped},
        {"16-bit integer out of range", narrowOutOfRange},
    };
    for (unsigned i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        uint16_t first = 0;
        int alike = 0;
        for (int round = 0; round < 100; ++round) {
            cases[i].run();
            const uint16_t s = statusWord() & 0x3F;
            if (round == 0)
                first = s;
            alike += s == first;
        }
        printf("%-28s flags %02x, %d of 100 rounds alike\n", cases[i].name, first, alike);
    }
    return 0;
}
