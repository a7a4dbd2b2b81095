/* Runs the generated instruction sequences one by one from a fixed starting state and prints the
   state each leaves: registers, the defined EFLAGS bits, the x87/MMX state (FNSAVE image) and the
   memory buffer the sequences address. The generator (scripts/difftest) writes the sequences and
   their starting states; this program is compared with qemu-i386 sequence by sequence. */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#define BUFFER_SIZE 256

struct StartState {
    uint32_t regs[7]; /* eax ecx edx ebx ebp esi edi */
    uint32_t eflags;
    uint32_t flagsMask; /* the EFLAGS bits the sequence leaves defined */
    uint32_t statusMask; /* the x87 status word bits it leaves defined */
    uint32_t usesMmx;
    uint8_t buffer[BUFFER_SIZE];
};

struct EndState {
    uint32_t regs[7];
    uint32_t eflags;
    uint32_t esp;
    uint8_t fpu[108];
    uint8_t mmx[64];
};

extern const struct StartState dtStarts[];
extern void (*const dtBodies[])(void);
extern const unsigned dtCount;
extern const unsigned dtFirst;
/* How often each sequence runs from its starting state: repeated, it gets hot enough for the
   translator's later tiers, and every run must leave the state the first one left. Sequences
   written by hand leave it out: they run once. */
extern const unsigned dtRepeat __attribute__((weak));

/* Read and written by dtRun (harness_run.S). */
struct StartState dtStart;
struct EndState dtEnd;
/* The buffer lies between two guard areas (harness_run.S): a sequence that writes outside it is
   a generator fault, and the harness says so. */
extern uint8_t dtGuardBelow[BUFFER_SIZE], dtBuffer[BUFFER_SIZE], dtGuardAbove[BUFFER_SIZE];
uint32_t dtExpectedEsp;
void dtRun(void (*body)(void));

/* Bytes of the FNSAVE image whose value is not compared (see scripts/difftest's mask table):
   the reserved upper halves of the control, status and tag words, and the last instruction's
   and operand's addresses and opcode; after MMX, the stack top, the tags and the register
   area, whose MMX values are printed from the MMX registers instead. */
static int fpuByteMasked(unsigned i, int usesMmx)
{
    if (usesMmx && (i == 5 || i == 8 || i == 9 || i >= 28))
        return 1;
    return i == 2 || i == 3 || i == 6 || i == 7 || i == 10 || i == 11 || (i >= 12 && i < 28);
}

/* Output is formatted by hand: an interpreted printf per byte would cost more than the
   sequences themselves. Memory is shown as the bytes that differ from where they started (the
   buffer from its starting contents, the FNSAVE image from that of an empty sequence), as
   offset:value pairs. */
static char line[4096];
static unsigned used;

static void text(const char* s)
{
    while (*s)
        line[used++] = *s++;
}

static void hex(uint32_t value, unsigned digits)
{
    static const char digitsOf[] = "0123456789abcdef";
    while (digits-- > 0)
        line[used++] = digitsOf[(value >> (4 * digits)) & 15];
}

static void changedBytes(const char* name, const uint8_t* now, const uint8_t* before, unsigned n,
                         int usesMmx)
{
    text(name);
    for (unsigned i = 0; i < n; ++i) {
        if ((usesMmx >= 0 && fpuByteMasked(i, usesMmx)) || now[i] == before[i])
            continue;
        text(" ");
        hex(i, 2);
        text(":");
        hex(now[i], 2);
    }
    text("\n");
}

static void emptySequence(void) {}

/* The FNSAVE image an empty sequence leaves. */
static uint8_t emptyFpu[sizeof dtEnd.fpu];

/* Runs sequence k once from its starting state and leaves its end state's text in `line`. */
static void runOnce(unsigned k)
{
    static const char *const names[7] = {"eax=", " ecx=", " edx=", " ebx=", " ebp=", " esi=", " edi="};
    dtStart = dtStarts[k];
    memcpy(dtBuffer, dtStart.buffer, BUFFER_SIZE);
    memset(dtGuardBelow, 0xa5, BUFFER_SIZE);
    memset(dtGuardAbove, 0x5a, BUFFER_SIZE);
    dtRun(dtBodies[k]);
    dtEnd.fpu[4] &= dtStart.statusMask;
    dtEnd.fpu[5] &= dtStart.statusMask >> 8;
    used = 0;
    text("sequence ");
    hex(dtFirst + k, 8);
    text("\n");
    for (unsigned i = 0; i < BUFFER_SIZE; ++i) {
        if (dtGuardBelow[i] != 0xa5 || dtGuardAbove[i] != 0x5a) {
            text("wrote outside the buffer\n");
            break;
        }
    }
    for (int r = 0; r < 7; ++r) {
        text(names[r]);
        hex(dtEnd.regs[r], 8);
    }
    text("\neflags=");
    hex(dtEnd.eflags & dtStart.flagsMask, 8);
    text(dtEnd.esp == dtExpectedEsp ? " stack=balanced\n" : " stack=unbalanced\n");
    changedBytes("fpu", dtEnd.fpu, emptyFpu, sizeof dtEnd.fpu, dtStart.usesMmx != 0);
    if (dtStart.usesMmx) {
        text("mmx=");
        for (unsigned i = 0; i < sizeof dtEnd.mmx; i += 4) {
            hex(dtEnd.mmx[i] | dtEnd.mmx[i + 1] << 8 | dtEnd.mmx[i + 2] << 16 |
                (uint32_t)dtEnd.mmx[i + 3] << 24, 8);
            text(i % 8 == 4 ? " " : "");
        }
        text("\n");
    }
    changedBytes("buffer", dtBuffer, dtStart.buffer, BUFFER_SIZE, -1);
}

int main(void)
{
    memset(&dtStart, 0, sizeof dtStart);
    dtStart.eflags = 0x202;
    dtRun(emptySequence);
    memcpy(emptyFpu, dtEnd.fpu, sizeof emptyFpu);
    for (unsigned k = 0; k < dtCount; ++k) {
        static char first[sizeof line];
        unsigned firstUsed = 0, differing = 0;
        unsigned runs = &dtRepeat && dtRepeat > 1 ? dtRepeat : 1;
        for (unsigned run = 0; run < runs; ++run) {
            runOnce(k);
            if (run == 0) {
                memcpy(first, line, used);
                firstUsed = used;
            } else if (used != firstUsed || memcmp(first, line, used) != 0) {
                if (!differing++) {
                    fwrite(first, 1, firstUsed, stdout);
                    printf("run %u differs from the first:\n", run + 1);
                    const char* state = memchr(line, '\n', used) + 1;
                    fwrite(state, 1, used - (unsigned)(state - line), stdout);
                }
            }
        }
        if (!differing)
            fwrite(first, 1, firstUsed, stdout);
        else
            printf("%u runs differ from the first\n", differing);
        fflush(stdout);
    }
    return 0;
}
