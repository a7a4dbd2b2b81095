/* The program's own /proc/self/mem: an offset is an address of the program. Reads and writes
 * reach every mapping the program has (read-only private ones too, as a debugger's writes do),
 * stop at unmapped memory (EIO when nothing moved), and a write into code is seen by the next
 * run of that code. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

/* Runs the same series of reads, writes and seeks on the program's memory file under two names,
   then tests page protections and code patching through a further descriptor. main maps four pages
   and unmaps the last, so `gap` is the first unmapped byte after three usable pages, and transfers
   near it are cut short. at and put pass an explicit offset, while read, write and readv use the
   descriptor's own position, which position and seekTo query and set. show prints the name of
   errno for a negative result, so it has to follow directly on the call it reports. */
static void show(const char *what, long result)
{
    if (result < 0)
        printf("%-34s -1 %s\n", what, strerrorname_np(errno));
    else
        printf("%-34s %ld\n", what, result);
}

static long at(int fd, void *buffer, long count, uintptr_t address)
{
    /* The 64-bit offset travels as two 32-bit arguments, low half first. With 0 as the high half,
       an address above 2 GiB stays a positive offset instead of being sign-extended. */
    return syscall(SYS_pread64, fd, buffer, count, (long)address, 0);
}

static long put(int fd, const void *buffer, long count, uintptr_t address)
{
    return syscall(SYS_pwrite64, fd, buffer, count, (long)address, 0);
}

static long position(int fd)
{
    /* _llseek stores the position through the pointer and returns just a status, so -1 remains
       here if the call fails. */
    long long where = -1;
    syscall(SYS__llseek, fd, 0, 0, &where, SEEK_CUR);
    return (long)where;
}

static long seekTo(int fd, uintptr_t address)
{
    long long where = -1;
    return syscall(SYS__llseek, fd, 0, (long)address, &where, SEEK_SET);
}

/* Returns 1; the test writes another immediate into its code through the file. */
__attribute__((noinline, aligned(16))) static int patched(void)
{
    int value;
    /* The 1 has to stand as an immediate in the instruction bytes, because code() searches for it
       there. noinline leaves one body that both calls run. */
    __asm__ volatile("movl $1, %0" : "=r"(value));
    return value;
}

static void basics(const char *path, char *pages, uintptr_t gap)
{
    int fd = open(path, O_RDWR);
    show("open", fd >= 0 ? 0 : -1);
    char buffer[64] = {0};
    strcpy(pages + 100, "bytes of the first page");
    show("pread", at(fd, buffer, 23, (uintptr_t)pages + 100));
    printf("read: %s\n", buffer);
    show("pwrite", put(fd, "WRITTEN", 7, (uintptr_t)pages + 100));
    printf("memory: %s\n", pages + 100);
    show("pread unmapped", at(fd, buffer, 8, gap));
    /* Eight of the 16 bytes lie below the gap, so the transfer ends short at 8 instead of failing. */
    show("pread into the gap", at(fd, buffer, 16, gap - 8));
    show("pwrite into the gap", put(fd, "0123456789abcdef", 16, gap - 8));
    printf("memory: %.8s\n", (char *)gap - 8);
    show("pread zero bytes unmapped", at(fd, buffer, 0, gap));
    show("pread above 4 GiB", syscall(SYS_pread64, fd, buffer, 4, 0x1000, 1));
    show("pread to an unmapped buffer", at(fd, (void *)gap, 4, (uintptr_t)pages));
    show("pwrite from an unmapped buffer", put(fd, (void *)gap, 4, (uintptr_t)pages));
    show("seek", seekTo(fd, (uintptr_t)pages + 100));
    memset(buffer, 0, sizeof buffer);
    show("read", read(fd, buffer, 7));
    /* The seek to 100 and the read of 7 bytes leave the position at 107. The "-" then replaces the
       byte at 107 and moves it to 108. */
    printf("read: %s, moved %ld\n", buffer, position(fd) - (long)(uintptr_t)pages);
    show("write", write(fd, "-", 1));
    printf("memory: %s, moved %ld\n", pages + 100, position(fd) - (long)(uintptr_t)pages);
    struct iovec parts[2] = {{buffer, 3}, {buffer + 10, 4}};
    seekTo(fd, (uintptr_t)pages + 100);
    show("readv", readv(fd, parts, 2));
    printf("readv: %.3s %.4s, moved %ld\n", buffer, buffer + 10,
           position(fd) - (long)(uintptr_t)pages);
    seekTo(fd, gap - 4);
    show("read across the gap", read(fd, buffer, 8));
    printf("moved %ld\n", position(fd) - (long)(uintptr_t)gap);
    show("read at the gap", read(fd, buffer, 8));
    seekTo(fd, (uintptr_t)pages);
    /* Here the file side is wholly mapped; it is the destination that runs into the gap after 8
       bytes. */
    show("read to a half-mapped buffer", read(fd, (char *)gap - 8, 16));
    printf("moved %ld\n", position(fd) - (long)(uintptr_t)pages);
    close(fd);
}

static void protections(int fd, char *pages)
{
    char buffer[16] = {0};
    strcpy(pages + 4096, "kept");
    /* The text is stored before the protection changes, since a plain store to the page would
       fault afterwards. */
    mprotect(pages + 4096, 4096, PROT_READ);
    show("pwrite read-only private", put(fd, "KEPT", 4, (uintptr_t)pages + 4096));
    printf("memory: %.4s\n", pages + 4096);
    mprotect(pages + 4096, 4096, PROT_NONE);
    show("pread no-access private", at(fd, buffer, 4, (uintptr_t)pages + 4096));
    printf("read: %.4s\n", buffer);
    mprotect(pages + 4096, 4096, PROT_READ | PROT_WRITE);
    int file = open("proc-self-mem-file", O_RDWR | O_CREAT | O_TRUNC, 0600);
    write(file, "shared bytes", 12);
    char *shared = mmap(0, 4096, PROT_READ, MAP_SHARED, file, 0);
    show("pwrite read-only shared", put(fd, "SHARED", 6, (uintptr_t)shared));
    show("pread read-only shared", at(fd, buffer, 6, (uintptr_t)shared));
    printf("memory: %.6s\n", shared);
    munmap(shared, 4096);
    close(file);
    unlink("proc-self-mem-file");
}

static void code(int fd)
{
    printf("patched() %d\n", patched());
    unsigned char *text = (unsigned char *)patched;
    int i = 0;
    /* 0xb8 to 0xbf are the opcodes that move a 32-bit immediate into a register, one for each
       register, so the search works whichever register the compiler picked. */
    while (i < 32 && !(text[i] >= 0xb8 && text[i] <= 0xbf && text[i + 1] == 1))
        ++i;
    if (i == 32) {
        printf("no immediate found\n");
        return;
    }
    int two = 2;
    /* The + 1 skips the opcode byte, so the four bytes replace the whole immediate and the next
       call should return 2. */
    show("pwrite into code", put(fd, &two, 4, (uintptr_t)text + i + 1));
    printf("patched() %d\n", patched());
}

int main(void)
{
    setvbuf(stdout, NULL, _IONBF, 0);
    char *pages = mmap(0, 4 * 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    munmap(pages + 3 * 4096, 4096);
    uintptr_t gap = (uintptr_t)pages + 3 * 4096;
    char path[64];
    basics("/proc/self/mem", pages, gap);
    snprintf(path, sizeof path, "/proc/%d/mem", getpid());
    printf("-- %s\n", "/proc/<pid>/mem");
    basics(path, pages, gap);
    int fd = open("/proc/self/mem", O_RDWR);
    protections(fd, pages);
    code(fd);
    close(fd);
    return 0;
}
