/* The C library's string routines and the x86 string instructions themselves: every size up to
   300 at every alignment, both directions, a zero count, REPE/REPNE compares and scans. The
   output is a checksum per family, so that any wrong byte or register shows.
   With the argument "short" the sizes are sampled instead: every size up to 40 and every 13th
   beyond it to 300, every count up to 12 and every 13th beyond it to 64; the buffers are filled
   by copying and checked word by word. Each instruction form, direction, alignment and edge
   case still runs, and every byte of the buffers is still checked after each, at a fraction of
   the cost. */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

static uint8_t src[1024] __attribute__((aligned(16)));
static uint8_t dst[1024] __attribute__((aligned(16)));

static uint32_t sum;
static int sampled;

/* The next size to try: all of the small ones, a sample of the large ones when sampled. */
static uint32_t nextSize(uint32_t n, uint32_t dense)
{
    return sampled && n >= dense ? n + 13 : n + 1;
}

static void mix(uint32_t v) { sum = (sum ^ v) * 16777619u + 0x9E3779B9u; }

static void mixBuffer(const uint8_t* p, size_t n)
{
    size_t i = 0;
    if (sampled)
        for (; i + 4 <= n; i += 4) {
            uint32_t word;
            memcpy(&word, p + i, sizeof word);
            mix(word + (uint32_t)i * 257);
        }
    for (; i < n; ++i)
        mix(p[i] + (uint32_t)i * 257);
}

static uint8_t srcPattern[1024], dstPattern[1024];

static void fill(void)
{
    if (sampled) {
        memcpy(src, srcPattern, sizeof src);
        memcpy(dst, dstPattern, sizeof dst);
        return;
    }
    for (int i = 0; i < 1024; ++i) {
        src[i] = (uint8_t)(i * 7 + 3);
        dst[i] = (uint8_t)(0xA5 ^ i);
    }
}

static void libraryRoutines(void)
{
    sum = 0;
    for (size_t n = 0; n <= 300; n = nextSize((uint32_t)n, 40))
        for (size_t a = 0; a < 8; ++a) {
            fill();
            memcpy(dst + a, src + (n % 8), n);
            mixBuffer(dst, 320);
            memset(dst + a, (int)(n & 0xFF), n);
            mixBuffer(dst, 320);
            memmove(dst + a + 3, dst + a, n);
            mixBuffer(dst, 320);
            memmove(dst + a, dst + a + 5, n);
            mixBuffer(dst, 320);
            fill();
            memcpy(dst + a, src + a, n);
            if (n > 0)
                dst[a + n / 2] ^= 1;
            int c = memcmp(dst + a, src + a, n);
            mix((uint32_t)(c < 0 ? 1 : c > 0 ? 2 : 0));
            src[a + n] = 0;
            mix((uint32_t)strlen((const char*)src + a));
            const char* hit = strchr((const char*)src + a, src[a + n / 3]);
            mix(hit ? (uint32_t)(hit - (const char*)src) : 0xFFFFFFFFu);
        }
    printf("library routines: %08x\n", sum);
}

struct Registers {
    uint32_t ecx, esi, edi, eax;
};

/* One repeated instruction with the direction flag as asked; the registers after it. */
#define REP_STRING(name, insn)                                                                  \
    static struct Registers name(uint32_t ecx, void* esi, void* edi, uint32_t eax, int down)    \
    {                                                                                           \
        struct Registers r;                                                                     \
        if (down)                                                                               \
            __asm__ volatile("std\n\t" insn "\n\tcld"                                           \
                             : "+c"(ecx), "+S"(esi), "+D"(edi), "+a"(eax) : : "memory", "cc");  \
        else                                                                                    \
            __asm__ volatile(insn : "+c"(ecx), "+S"(esi), "+D"(edi), "+a"(eax) : : "memory", "cc"); \
        r.ecx = ecx;                                                                            \
        r.esi = (uint32_t)((uint8_t*)esi - src);                                                \
        r.edi = (uint32_t)((uint8_t*)edi - dst);                                                \
        r.eax = eax;                                                                            \
        return r;                                                                               \
    }

REP_STRING(repMovsb, "rep movsb")
REP_STRING(repMovsw, "rep movsw")
REP_STRING(repMovsd, "rep movsl")
REP_STRING(repStosb, "rep stosb")
REP_STRING(repStosw, "rep stosw")
REP_STRING(repStosd, "rep stosl")
REP_STRING(repLodsb, "rep lodsb")
REP_STRING(repLodsw, "rep lodsw")
REP_STRING(repLodsd, "rep lodsl")
REP_STRING(repeCmpsb, "repe cmpsb")
REP_STRING(repeCmpsw, "repe cmpsw")
REP_STRING(repeCmpsd, "repe cmpsl")
REP_STRING(repneScasb, "repne scasb")
REP_STRING(repneScasw, "repne scasw")
REP_STRING(repneScasd, "repne scasl")
REP_STRING(repeScasb, "repe scasb")

typedef struct Registers (*StringOp)(uint32_t, void*, void*, uint32_t, int);

static void mixRegisters(struct Registers r)
{
    mix(r.ecx);
    mix(r.esi);
    mix(r.edi);
    mix(r.eax);
}

static void stringInstructions(const char* family, const StringOp* ops, int compare)
{
    sum = 0;
    for (int k = 0; k < 3; ++k)
        for (uint32_t count = 0; count <= 64; count = nextSize(count, 12))
            for (int down = 0; down < 2; ++down)
                for (uint32_t a = 0; a < 4; ++a) {
                    fill();
                    uint32_t element = 1u << k;
                    uint32_t start = down ? 700 + a : 200 + a;
                    if (compare) {
                        memcpy(dst, src, sizeof dst);
                        dst[start + (count / 2) * element] ^= 0x40;
                    }
                    uint32_t eax = compare == 2 ? src[start + 5 * element] | 0x12345600u : 0xC0DE1234u;
                    /* CMPS compares the source with a copy that differs in one byte; SCAS scans
                       the source. */
                    uint8_t* target = compare == 2 ? src : dst;
                    struct Registers r = ops[k](count, src + start, target + start, eax, down);
                    mixRegisters(r);
                    mixBuffer(dst, sizeof dst);
                }
    printf("%s: %08x\n", family, sum);
}

int main(int argc, char** argv)
{
    sampled = argc > 1 && strcmp(argv[1], "short") == 0;
    for (int i = 0; i < 1024; ++i) {
        srcPattern[i] = (uint8_t)(i * 7 + 3);
        dstPattern[i] = (uint8_t)(0xA5 ^ i);
    }
    libraryRoutines();
    const StringOp movs[] = {repMovsb, repMovsw, repMovsd};
    const StringOp stos[] = {repStosb, repStosw, repStosd};
    const StringOp lods[] = {repLodsb, repLodsw, repLodsd};
    const StringOp cmps[] = {repeCmpsb, repeCmpsw, repeCmpsd};
    const StringOp scas[] = {repneScasb, repneScasw, repneScasd};
    const StringOp scase[] = {repeScasb, repeScasb, repeScasb};
    stringInstructions("rep movs", movs, 0);
    stringInstructions("rep stos", stos, 0);
    stringInstructions("rep lods", lods, 0);
    stringInstructions("repe cmps", cmps, 1);
    stringInstructions("repne scas", scas, 2);
    stringInstructions("repe scas", scase, 2);
    /* Overlapping moves copy element by element. */
    sum = 0;
    for (uint32_t shift = 1; shift <= 8; ++shift) {
        fill();
        memcpy(dst, src, sizeof dst);
        repMovsb(40, src + 100, src + 100 + shift, 0, 0);
        repMovsd(10, src + 300, src + 300 + 4 * shift, 0, 0);
        mixBuffer(src, 400);
    }
    printf("overlapping moves: %08x\n", sum);
    return 0;
}
