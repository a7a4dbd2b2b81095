/* Stores made by instructions that run as substitutes of generated code (the eight-byte
 * compare-exchange, string moves and stores, the x87 state and environment images) into a page
 * of hot code: the next call runs the code as written. */
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>

typedef unsigned int (*code_fn)(void);

/* mov eax, value; ret; and two bytes of padding. */
static void encode(unsigned char* out, unsigned int value)
{
    out[0] = 0xb8;
    memcpy(out + 1, &value, 4);
    out[5] = 0xc3;
    out[6] = 0x90;
    out[7] = 0x90;
}

/* Written by plain stores, then called until it is hot. */
static unsigned int prepare(unsigned char* at, unsigned int value)
{
    encode(at, value);
    unsigned int last = 0;
    for (int i = 0; i < 3000; ++i)
        last = ((code_fn)at)();
    return last;
}

static void report(const char* how, unsigned int before, unsigned char* at)
{
    printf("%s: 0x%x then 0x%x\n", how, before, ((code_fn)at)());
}

static void compare_exchange(unsigned char* at)
{
    unsigned int before = prepare(at, 0x11111111);
    unsigned char wanted[8];
    encode(wanted, 0x22222222);
    unsigned long long expected;
    unsigned long long replacement;
    memcpy(&expected, at, 8);
    memcpy(&replacement, wanted, 8);
    __asm__ volatile("lock cmpxchg8b %0"
                     : "+m"(*(unsigned long long*)at), "+A"(expected)
                     : "b"((unsigned int)replacement), "c"((unsigned int)(replacement >> 32))
                     : "memory", "cc");
    report("cmpxchg8b", before, at);
}

static void string_moves(unsigned char* at)
{
    unsigned char wanted[8];
    unsigned int before = prepare(at, 0x33333333);
    encode(wanted, 0x44444444);
    void* to = at;
    const void* from = wanted;
    unsigned int count = 8;
    __asm__ volatile("cld\n\trep movsb" : "+D"(to), "+S"(from), "+c"(count) : : "memory");
    report("rep movsb", before, at);

    before = prepare(at, 0x55555555);
    encode(wanted, 0x66666666);
    to = at;
    from = wanted;
    count = 2;
    __asm__ volatile("cld\n\trep movsl" : "+D"(to), "+S"(from), "+c"(count) : : "memory");
    report("rep movsd", before, at);

    before = prepare(at, 0x77777777);
    to = at + 1;
    count = 4;
    __asm__ volatile("cld\n\trep stosb" : "+D"(to), "+c"(count) : "a"(0x88) : "memory");
    report("rep stosb", before, at);
}

/* FNSAVE puts ST(0)'s ten bytes 28 bytes into its image: a value whose bytes are code. */
static void state_image(unsigned char* at)
{
    static const unsigned char value[10] = {0xb8, 0x99, 0x99, 0x99, 0x99, 0xc3,
                                            0x00, 0x80, 0xff, 0x3f};
    unsigned int before = prepare(at, 0xaaaaaaaa);
    __asm__ volatile("fninit\n\tfldt %1\n\tfnsave %0"
                     : "=m"(*(unsigned char(*)[108])(at - 28))
                     : "m"(*(const unsigned char(*)[10])value)
                     : "memory");
    report("fnsave", before, at);

    before = prepare(at, 0xbbbbbbbb);
    unsigned short control = 0;
    __asm__ volatile("fninit\n\tfnstenv %0" : "=m"(*(unsigned char(*)[28])(at + 8)) : : "memory");
    memcpy(&control, at + 8, 2);
    printf("fnstenv beside the code: control word 0x%x, code 0x%x then 0x%x\n", control, before,
           ((code_fn)at)());
}

int main(void)
{
    unsigned char* page = mmap(0, 4096, PROT_READ | PROT_WRITE | PROT_EXEC,
                               MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (page == MAP_FAILED) {
        printf("mmap failed\n");
        return 1;
    }
    compare_exchange(page + 0x100);
    string_moves(page + 0x200);
    state_image(page + 0x300);
    return 0;
}
