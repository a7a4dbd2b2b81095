/* mremap with MREMAP_DONTUNMAP: the pages move to a new range and the old range stays mapped,
 * with its protection, and reads as zeros; MREMAP_MAYMOVE and equal sizes are required. */
#define _GNU_SOURCE
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#ifndef MREMAP_DONTUNMAP
#define MREMAP_DONTUNMAP 4
#endif

static void show(const char *what, long result)
{
    /* A successful mremap answers an address, which can be negative as a 32-bit long: 0xB7F00000
       is one. Only -4095 to -1 count as errors. */
    if (result < 0 && result > -4096)
        printf("%-32s -1 %s\n", what, strerrorname_np(errno));
    else
        printf("%-32s ok\n", what);
}

static long remap(void *old, long oldSize, long newSize, long flags, void *target)
{
    return syscall(SYS_mremap, old, oldSize, newSize, flags, target);
}

int main(void)
{
    setvbuf(stdout, NULL, _IONBF, 0);
    /* The strings go into the first and third pages; the middle one stays untouched until it is
       moved alone further down. */
    char *old = mmap(0, 3 * 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    strcpy(old, "first page");
    strcpy(old + 8192, "third page");
    long moved = remap(old, 3 * 4096, 3 * 4096, MREMAP_MAYMOVE | MREMAP_DONTUNMAP, 0);
    show("move", moved);
    char *now = (char *)moved;
    printf("moved elsewhere: %s\n", now != old ? "yes" : "no");
    printf("new range: %s / %s\n", now, now + 8192);
    printf("old range: %d %d, writable: ", old[0], old[8192]);
    /* Stdout is unbuffered, so "writable: " is already out if this store faults because the old
       range lost its write permission. */
    old[5] = 'x';
    printf("%c\n", old[5]);
    /* These refused calls must leave the range at now as it is, since its strings are used again
       below. */
    show("without MREMAP_MAYMOVE", remap(now, 4096, 4096, MREMAP_DONTUNMAP, 0));
    show("other size", remap(now, 4096, 8192, MREMAP_MAYMOVE | MREMAP_DONTUNMAP, 0));
    show("unknown flag", remap(now, 4096, 4096, MREMAP_MAYMOVE | MREMAP_DONTUNMAP | 8, 0));
    show("unmapped", remap(now + 3 * 4096 + 0x100000, 4096, 4096,
                           MREMAP_MAYMOVE | MREMAP_DONTUNMAP, 0));
    /* To a chosen place, part of a mapping, read-only. */
    char *place = mmap(0, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    /* The changed protection splits the mapping in three, and the next move takes only the middle
       part. */
    mprotect(now + 4096, 4096, PROT_READ);
    strcpy(now + 8192, "still third");
    /* MREMAP_FIXED replaces the PROT_NONE page reserved at place, so no unrelated mapping can be
       hit. */
    long fixed = remap(now + 4096, 4096, 4096, MREMAP_MAYMOVE | MREMAP_DONTUNMAP | MREMAP_FIXED,
                       place);
    show("fixed", fixed);
    printf("at the place asked: %s\n", (char *)fixed == place ? "yes" : "no");
    printf("old page reads %d; neighbours: %s / %s\n", now[4096], now, now + 8192);
    unsigned char vector[3];
    /* mincore fails with ENOMEM if any page of the range is unmapped, so "ok" shows that the
       middle page is still there after its move. */
    show("mincore old range", mincore(now, 3 * 4096, vector));
    munmap(place, 4096);
    munmap(now, 3 * 4096);
    /* The first move left this range mapped, so it needs its own munmap. */
    munmap(old, 3 * 4096);
    return 0;
}
