/* shmat at an address the program chooses: exactly there when it is page-aligned, rounded down
 * with SHM_RND, refused without it; the segment's pages are the ones at that address. */
#define _GNU_SOURCE
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/shm.h>

static void show(const char *what, long result)
{
    if (result < 0)
        printf("%s: -1 %s\n", what, strerrorname_np(errno));
    else
        printf("%s: %ld\n", what, result);
}

int main(void)
{
    setvbuf(stdout, NULL, _IONBF, 0);
    int m = shmget(IPC_PRIVATE, 8192, IPC_CREAT | 0600);
    show("shmget", m >= 0 ? 0 : -1);
    /* A free place of the segment's size: mapped once and given back. */
    char *free = mmap(NULL, 8192, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    munmap(free, 8192);
    char *at = shmat(m, free, 0);
    show("aligned", at == (void *)-1 ? -1 : 0);
    printf("there %d\n", at == free);
    strcpy(at + 4096, "second page");
    show("shmdt", shmdt(at));
    show("unaligned", (long)shmat(m, free + 100, 0));
    char *rounded = shmat(m, free + 100, SHM_RND);
    show("rounded", rounded == (void *)-1 ? -1 : 0);
    printf("rounded down %d: %s\n", rounded == free, rounded + 4096);
    show("shmdt", shmdt(rounded));
    show("remap at 0", (long)shmat(m, NULL, SHM_REMAP));
    show("rmid", shmctl(m, IPC_RMID, NULL));
    return 0;
}
