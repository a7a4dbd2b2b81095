/* Code written into an anonymous RWX mapping, called until it is hot, then rewritten in place
 * (by single stores and by memcpy) and called again: every call must run the bytes last written. */
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>

enum { kCalls = 300, kVersions = 6 };

typedef uint32_t (*Routine)(uint32_t);

/* mov 4(%esp),%eax; <op> $imm32,%eax; ret -- op is add (05), xor (35) or sub (2d). */
static void writeRoutine(uint8_t* code, uint8_t op, uint32_t imm, int withMemcpy)
{
    uint8_t bytes[] = {0x8b, 0x44, 0x24, 0x04, op, 0, 0, 0, 0, 0xc3};
    memcpy(bytes + 5, &imm, 4);
    if (withMemcpy) {
        memcpy(code, bytes, sizeof bytes);
        return;
    }
    for (unsigned i = 0; i < sizeof bytes; ++i)
        ((volatile uint8_t*)code)[i] = bytes[i];
}

int main(void)
{
    uint8_t* code = mmap(0, 4096, PROT_READ | PROT_WRITE | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS,
                         -1, 0);
    if (code == MAP_FAILED) {
        perror("mmap");
        return 1;
    }
    static const uint8_t ops[] = {0x05, 0x35, 0x2d};
    Routine routine = (Routine)(uintptr_t)code;
    for (int version = 0; version < kVersions; ++version) {
        writeRoutine(code, ops[version % 3], 0x01000193u * (uint32_t)(version + 1), version & 1);
        uint32_t sum = 0;
        for (uint32_t i = 0; i < kCalls; ++i)
            sum = sum * 31 + routine(i);
        printf("version %d: %08x\n", version, sum);
    }
    /* A data word beside the code: writing it must not disturb the routine. */
    uint32_t* beside = (uint32_t*)(code + 2048);
    uint32_t sum = 0;
    for (uint32_t i = 0; i < kCalls; ++i) {
        *beside = i;
        sum = sum * 31 + routine(*beside);
    }
    printf("beside: %08x\n", sum);
    return 0;
}
