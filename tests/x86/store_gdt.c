/* SGDT in user mode stores what x86 Linux shows there, limit 0 and base 0xfffe0000 (the
 * kernel's stand-in for its table), through 32- and 16-bit operand sizes, cold and hot; its
 * register form (0F 01 C1) is an undefined opcode. */
#define _GNU_SOURCE
#include <setjmp.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

static sigjmp_buf back;
static int lastSignal;

static void handler(int signo)
{
    lastSignal = signo;
    siglongjmp(back, 1);
}

static void storeGdt(uint8_t* image) { __asm__ volatile("sgdtl %0" : "=m"(*(uint8_t(*)[6])image)); }
static void storeGdtWord(uint8_t* image) { __asm__ volatile("sgdtw %0" : "=m"(*(uint8_t(*)[6])image)); }

int main(void)
{
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = handler;
    sigaction(SIGILL, &action, NULL);
    for (int form = 0; form < 2; ++form) {
        uint8_t first[8], image[8];
        int alike = 0;
        for (int round = 0; round < 100; ++round) {
            memset(image, 0xAA, sizeof image);
            if (form == 0)
                storeGdt(image);
            else
                storeGdtWord(image);
            if (round == 0)
                memcpy(first, image, sizeof first);
            alike += memcmp(first, image, sizeof first) == 0;
        }
        uint16_t limit;
        uint32_t base;
        memcpy(&limit, first, 2);
        memcpy(&base, first + 2, 4);
        printf("%s: limit %04x base %08x, bytes 6-7 %02x%02x, %d of 100 rounds alike\n",
               form == 0 ? "sgdtl" : "sgdtw", limit, base, first[6], first[7], alike);
    }
    lastSignal = 0;
    if (sigsetjmp(back, 1) == 0)
        __asm__ volatile(".byte 0x0f, 0x01, 0xc1");
    printf("register form: signal %d\n", lastSignal);
    return 0;
}
