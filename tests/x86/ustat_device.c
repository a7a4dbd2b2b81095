/* ustat of the root's device, of a device no file system has, and into an unusable record:
 * the kernel's answers (qemu-i386 does not serve ustat, so they are Linux's, recorded on an x86
 * machine). The counts differ between runs; only whether they were filled is printed. */
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

struct OldUstat {
    int freeBlocks;
    unsigned long freeInodes;
    char name[6];
    char pack[6];
};

static void show(const char* what, unsigned device, void* record)
{
    errno = 0;
    long result = syscall(SYS_ustat, device, record);
    printf("%s: %ld, errno %d\n", what, result, result == 0 ? 0 : errno);
}

int main(void)
{
    struct stat st;
    if (stat("/", &st) != 0)
        return 1;
    struct OldUstat record;
    memset(&record, 'x', sizeof record);
    show("the root's device", (unsigned)st.st_dev, &record);
    printf("free blocks and inodes filled: %d %d, names empty: %d %d\n", record.freeBlocks > 0,
           record.freeInodes > 0, record.name[0] == 0 && record.name[5] == 0,
           record.pack[0] == 0 && record.pack[5] == 0);
    show("the root's device into no record", (unsigned)st.st_dev, (void*)16);
    show("a device of no file system", 0xfff00u, &record);
    show("a device of no file system into no record", 0xfff00u, (void*)16);
    return 0;
}
