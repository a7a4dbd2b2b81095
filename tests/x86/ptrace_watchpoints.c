/* Hardware watchpoints a tracer sets in the debug registers of its forked child: each stop as
 * the tracer sees it (signal, si_code, DR6, EIP by label, the registers and the watched
 * memory). One scene per argument. Expected outputs are Linux's, fixed, since qemu-i386 has
 * no ptrace. */
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ptrace.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

#define DEBUG_REG(n) (252 + 4 * (n))
/* DR7 fields of breakpoint n: its local enable, then type (RW) and length (LEN) codes. */
#define ENABLE(n) (1u << (2 * (n)))
#define FIELD(n, type, len) ((((len) << 2) | (type)) << (16 + 4 * (n)))
#define EXECUTE 0
#define WRITE 1
#define IO 2
#define READ_WRITE 3
#define LEN1 0
#define LEN2 1
#define LEN8 2
#define LEN4 3

volatile unsigned int watched[4] __attribute__((aligned(16)));
static volatile unsigned char buffer[64] __attribute__((aligned(16)));
static volatile unsigned char source[64] __attribute__((aligned(16)));

extern char write_stop_one[], write_stop_two[], write_end[];
extern char read_stop_one[], read_stop_two[], read_stop_three[], read_end[];
extern char exec_site[], exec_end[];
extern char rep_site[], rep_end[], locked_stop[], pushed_stop[];

struct label {
    const char* name;
    char* address;
};

static const struct label labels[] = {
    {"write_stop_one", write_stop_one}, {"write_stop_two", write_stop_two},
    {"write_end", write_end},           {"read_stop_one", read_stop_one},
    {"read_stop_two", read_stop_two},   {"read_stop_three", read_stop_three},
    {"read_end", read_end},             {"exec_site", exec_site},
    {"exec_end", exec_end},             {"rep_site", rep_site},
    {"rep_end", rep_end},               {"locked_stop", locked_stop},
    {"pushed_stop", pushed_stop},
};

static const char* label_of(unsigned long eip)
{
    for (unsigned int i = 0; i < sizeof labels / sizeof labels[0]; ++i)
        if ((unsigned long)labels[i].address == eip)
            return labels[i].name;
    return "elsewhere";
}

static void stop_self(void)
{
    kill(getpid(), SIGSTOP);
}

static pid_t traced_child(void (*body)(void))
{
    fflush(stdout);
    pid_t child = fork();
    if (child == 0) {
        if (ptrace(PTRACE_TRACEME, 0, 0, 0) != 0)
            _exit(1);
        stop_self();
        body();
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return child;
}

static void poke_debug(pid_t child, int n, unsigned long value)
{
    errno = 0;
    long result = ptrace(PTRACE_POKEUSER, child, (void*)DEBUG_REG(n), (void*)value);
    if (result != 0)
        printf("dr%d 0x%lx: %s\n", n, value, strerror(errno));
}

static unsigned long peek_debug(pid_t child, int n)
{
    return (unsigned long)ptrace(PTRACE_PEEKUSER, child, (void*)DEBUG_REG(n), 0);
}

static int last_signal;

/* Runs the child to its next stop and prints it; 0 once it has ended. */
static int next_stop(pid_t child)
{
    int status = 0;
    ptrace(PTRACE_CONT, child, 0, 0);
    waitpid(child, &status, 0);
    if (WIFEXITED(status)) {
        printf("exited %d\n", WEXITSTATUS(status));
        return 0;
    }
    if (WIFSIGNALED(status)) {
        printf("killed by %d\n", WTERMSIG(status));
        return 0;
    }
    last_signal = WSTOPSIG(status);
    siginfo_t info;
    memset(&info, 0, sizeof info);
    ptrace(PTRACE_GETSIGINFO, child, 0, &info);
    struct user_regs_struct regs;
    ptrace(PTRACE_GETREGS, child, 0, &regs);
    /* ECX only where the program set it: at its labels. */
    const char* at = label_of(regs.eip);
    printf("stop %d code %d addr %s dr6 0x%lx at %s rf %d ecx %ld [0x%x 0x%x]\n",
           WSTOPSIG(status), info.si_code, label_of((unsigned long)info.si_addr),
           peek_debug(child, 6), at, (regs.eflags & 0x10000) != 0,
           strcmp(at, "elsewhere") == 0 ? 0 : regs.ecx, (unsigned int)ptrace(PTRACE_PEEKDATA, child, (void*)&watched[0], 0),
           (unsigned int)ptrace(PTRACE_PEEKDATA, child, (void*)&watched[1], 0));
    fflush(stdout);
    return 1;
}

static void run_to_end(pid_t child)
{
    while (next_stop(child))
        ;
}

/* A read of the watched word does not stop a write watchpoint; a write stops after the
 * instruction, and so does a byte written into it; a byte next to it does not. */
static void writes(void)
{
    __asm__ volatile("movl watched, %%eax\n\t"
                     "movl $0x11, watched\n"
                     ".globl write_stop_one\nwrite_stop_one:\n\t"
                     "movb $0x22, watched+4\n\t"
                     "movb $0x33, watched+3\n"
                     ".globl write_stop_two\nwrite_stop_two:\n\t"
                     "movl $0x44, watched+4\n"
                     ".globl write_end\nwrite_end:\n\t"
                     "nop"
                     : : : "eax", "memory");
}

static void write_scene(void)
{
    pid_t child = traced_child(writes);
    poke_debug(child, 0, (unsigned long)&watched[0]);
    poke_debug(child, 7, ENABLE(0) | FIELD(0, WRITE, LEN4));
    run_to_end(child);
}

/* Reads and writes of two bytes in the middle of the word, each stopping after it, through
 * the second slot; an access that overlaps one of the bytes stops too, and one beside them
 * does not. A locked add and a push onto the watched bytes stop as well. */
static void reads(void)
{
    __asm__ volatile("movzwl watched+1, %%eax\n"
                     ".globl read_stop_one\nread_stop_one:\n\t"
                     "movb watched, %%al\n\t"
                     "movl watched, %%eax\n"
                     ".globl read_stop_two\nread_stop_two:\n\t"
                     "incb watched+2\n"
                     ".globl read_stop_three\nread_stop_three:\n\t"
                     "movb watched+4, %%al\n\t"
                     "lock addl $1, watched\n"
                     ".globl locked_stop\nlocked_stop:\n\t"
                     "movl %%esp, %%edx\n\t"
                     "movl $watched+4, %%esp\n\t"
                     "pushl $0x55\n"
                     ".globl pushed_stop\npushed_stop:\n\t"
                     "movl %%edx, %%esp\n"
                     ".globl read_end\nread_end:\n\t"
                     "nop"
                     : : : "eax", "edx", "memory");
}

static void read_write_scene(void)
{
    pid_t child = traced_child(reads);
    poke_debug(child, 1, (unsigned long)&watched[0] + 2);
    poke_debug(child, 7, ENABLE(1) | FIELD(1, READ_WRITE, LEN2));
    run_to_end(child);
}

/* An execute breakpoint stops before its instruction runs, with RF set so that the restart
 * runs it; the next pass stops there again. */
static void executes(void)
{
    __asm__ volatile("movl $2, %%ecx\n"
                     ".globl exec_site\nexec_site:\n\t"
                     "movl $0x66, watched\n\t"
                     "decl %%ecx\n\t"
                     "jnz exec_site\n"
                     ".globl exec_end\nexec_end:\n\t"
                     "nop"
                     : : : "ecx", "memory");
}

static void execute_scene(void)
{
    pid_t child = traced_child(executes);
    poke_debug(child, 2, (unsigned long)exec_site);
    poke_debug(child, 7, ENABLE(2) | FIELD(2, EXECUTE, LEN1));
    run_to_end(child);
}

/* A repeated string store stops after the element that wrote the watched bytes, at the
 * instruction itself while elements remain, with ECX the count left. */
static void repeats(void)
{
    __asm__ volatile("cld\n\t"
                     "movl $source, %%esi\n\t"
                     "movl $buffer, %%edi\n\t"
                     "movl $40, %%ecx\n"
                     ".globl rep_site\nrep_site:\n\t"
                     "rep movsb\n"
                     ".globl rep_end\nrep_end:\n\t"
                     "nop"
                     : : : "ecx", "esi", "edi", "memory");
}

static void rep_scene(void)
{
    pid_t child = traced_child(repeats);
    poke_debug(child, 3, (unsigned long)&buffer[20]);
    poke_debug(child, 7, ENABLE(3) | FIELD(3, WRITE, LEN4));
    run_to_end(child);
}

/* What Linux refuses: lengths execute breakpoints cannot have, I/O breakpoints, addresses the
 * length does not align, in DR7 or in the address register of a breakpoint that has its
 * length (enabled or not, once it exists). A refused DR7 leaves the one before it. */
/* An address as an offset from the watched word when it is near it. */
static void print_address(unsigned long base, unsigned long value)
{
    if (base != 0 && value - base < 64)
        printf("watched+%lu", value - base);
    else
        printf("0x%lx", value);
}

struct poke {
    int reg;
    unsigned long value; /* an address below 64 is an offset from the watched word */
};

static void checks_scene(void)
{
    static const struct poke pokes[] = {
        {7, FIELD(1, IO, LEN1)},
        {0, 2},
        {7, FIELD(0, WRITE, LEN4)},
        {7, ENABLE(0) | FIELD(0, WRITE, LEN4)},
        {7, FIELD(0, IO, LEN1)},
        {7, ENABLE(0) | FIELD(0, WRITE, LEN2)},
        {0, 1},
        {0, 4},
        {7, ENABLE(0) | FIELD(0, EXECUTE, LEN2)},
        {7, ENABLE(0) | FIELD(0, IO, LEN1)},
        {7, ENABLE(0) | FIELD(0, READ_WRITE, LEN8)},
        {0, 8},
        {7, ENABLE(0) | FIELD(0, READ_WRITE, LEN8)},
        {0, 4},
        {7, FIELD(0, READ_WRITE, LEN8)},
        {0, 4},
        {7, ENABLE(2) | FIELD(2, IO, LEN1)},
        {0, 4},
        {0, 0xfffffff8},
        {1, 0xc0000000},
        {7, ENABLE(0) | ENABLE(1) | FIELD(1, WRITE, LEN4)},
        {7, ENABLE(1) | FIELD(1, WRITE, LEN4) | FIELD(2, IO, LEN1) | ENABLE(2)},
        {0, 0xfffffffd},
        {7, 0x2 | 0x200 | 0xfc00},
    };
    pid_t child = traced_child(writes);
    const unsigned long base = (unsigned long)&watched[0];
    for (unsigned int i = 0; i < sizeof pokes / sizeof pokes[0]; ++i) {
        const unsigned long value =
            pokes[i].reg == 7 || pokes[i].value >= 64 ? pokes[i].value : base + pokes[i].value;
        errno = 0;
        const long result =
            ptrace(PTRACE_POKEUSER, child, (void*)DEBUG_REG(pokes[i].reg), (void*)value);
        const int error = errno;
        printf("dr%d ", pokes[i].reg);
        print_address(pokes[i].reg == 7 ? 0 : base, value);
        printf(": %s, dr0 ", result == 0 ? "ok" : strerror(error));
        print_address(base, peek_debug(child, 0));
        printf(" dr7 0x%lx\n", peek_debug(child, 7));
    }
    poke_debug(child, 7, 0);
    run_to_end(child);
}

/* Neither a forked child nor an exec'd image keeps the watchpoints. */
static const char* program_path;

static void fork_and_exec(void)
{
    pid_t grandchild = fork();
    if (grandchild == 0) {
        watched[0] = 0x77;
        _exit(watched[0] == 0x77 ? 5 : 6);
    }
    int status = 0;
    waitpid(grandchild, &status, 0);
    printf("child: grandchild %s %d\n", WIFEXITED(status) ? "exited" : "killed",
           WIFEXITED(status) ? WEXITSTATUS(status) : WTERMSIG(status));
    fflush(stdout);
    execl(program_path, program_path, "written", (char*)0);
    _exit(9);
}

static void inherit_scene(void)
{
    pid_t child = traced_child(fork_and_exec);
    poke_debug(child, 0, (unsigned long)&watched[0]);
    poke_debug(child, 7, ENABLE(0) | FIELD(0, WRITE, LEN4));
    /* The grandchild's SIGCHLD, then the exec's SIGTRAP. */
    while (next_stop(child) && last_signal != SIGTRAP)
        ;
    printf("after exec dr0 0x%lx dr7 0x%lx dr6 0x%lx\n", peek_debug(child, 0),
           peek_debug(child, 7), peek_debug(child, 6));
    fflush(stdout);
    run_to_end(child);
}

/* The watchpoints outlive a detach: the untraced child's write ends it by SIGTRAP. */
static void detach_scene(void)
{
    pid_t child = traced_child(writes);
    poke_debug(child, 0, (unsigned long)&watched[0]);
    poke_debug(child, 7, ENABLE(0) | FIELD(0, WRITE, LEN4));
    ptrace(PTRACE_DETACH, child, 0, 0);
    int status = 0;
    waitpid(child, &status, 0);
    if (WIFSIGNALED(status))
        printf("killed by %d\n", WTERMSIG(status));
    else
        printf("status 0x%x\n", status);
}

/* A single step's DR6 after a watchpoint's: the step bit alone. */
static void step_scene(void)
{
    pid_t child = traced_child(writes);
    poke_debug(child, 0, (unsigned long)&watched[0]);
    poke_debug(child, 7, ENABLE(0) | FIELD(0, WRITE, LEN4));
    next_stop(child);
    int status = 0;
    ptrace(PTRACE_SINGLESTEP, child, 0, 0);
    waitpid(child, &status, 0);
    printf("step %d dr6 0x%lx\n", WSTOPSIG(status), peek_debug(child, 6));
    poke_debug(child, 6, 0);
    printf("dr6 written 0x%lx\n", peek_debug(child, 6));
    run_to_end(child);
}

int main(int argc, char** argv)
{
    const char* scene = argc > 1 ? argv[1] : "";
    if (strcmp(scene, "write") == 0)
        write_scene();
    else if (strcmp(scene, "readwrite") == 0)
        read_write_scene();
    else if (strcmp(scene, "execute") == 0)
        execute_scene();
    else if (strcmp(scene, "rep") == 0)
        rep_scene();
    else if (strcmp(scene, "checks") == 0)
        checks_scene();
    else if (strcmp(scene, "step") == 0)
        step_scene();
    else if (strcmp(scene, "detach") == 0)
        detach_scene();
    else if (strcmp(scene, "inherit") == 0) {
        program_path = argv[0];
        inherit_scene();
    } else if (strcmp(scene, "written") == 0) {
        watched[0] = 0x88;
        printf("exec'd image wrote 0x%x\n", watched[0]);
    } else
        printf("scenes: write readwrite execute rep checks step detach inherit\n");
    return 0;
}
