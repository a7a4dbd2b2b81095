/* Files through the basic file calls, on relative paths: write and read back, stat and fstat,
 * dup2 onto standard output, a pipe, a directory listed in sorted order, and the *at calls on
 * a directory descriptor. Prints only what does not depend on the machine. */
#define _FILE_OFFSET_BITS 64 /* 32-bit readdir refuses the 64-bit directory offsets of many file systems */
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

/* Ends the whole run at the first failure, so each step can rely on the ones before it. perror
   reads errno, so the call under test is made in the argument itself, with nothing in between. */
static void check(int ok, const char *what)
{
    if (!ok) {
        perror(what);
        exit(1);
    }
}

/* qsort passes pointers to the elements, which are themselves char pointers, hence the extra level
   of indirection. */
static int compare(const void *a, const void *b)
{
    return strcmp(*(char *const *)a, *(char *const *)b);
}

static void writeAndReadBack(void)
{
    int fd = open("data.txt", O_CREAT | O_TRUNC | O_RDWR | O_CLOEXEC, 0644);
    check(fd >= 0, "open");
    check(write(fd, "hello file\n", 11) == 11, "write");
    /* The write left the offset at 11, so without the rewind the read would find the end of the
       file and return 0. */
    check(lseek(fd, 0, SEEK_SET) == 0, "lseek");
    char text[32] = {0};
    check(read(fd, text, sizeof text - 1) == 11, "read");
    printf("read back: %s", text);
    struct stat byPath, byDescriptor;
    check(stat("data.txt", &byPath) == 0, "stat");
    check(fstat(fd, &byDescriptor) == 0, "fstat");
    printf("size %ld/%ld regular %d same %d\n", (long)byPath.st_size, (long)byDescriptor.st_size,
           S_ISREG(byPath.st_mode), byPath.st_ino == byDescriptor.st_ino);
    close(fd);
}

static void dupOntoStdout(void)
{
    /* Empties the stdio buffer while descriptor 1 is still the original output; otherwise earlier
       lines could end up in dup.txt. */
    fflush(stdout);
    int saved = dup(1);
    int fd = open("dup.txt", O_CREAT | O_TRUNC | O_WRONLY, 0644);
    check(saved >= 0 && fd >= 0, "dup");
    check(dup2(fd, 1) == 1, "dup2");
    printf("through the duplicate\n");
    /* The line must leave the buffer before descriptor 1 is switched back, or dup.txt would stay
       empty and the read below would fail. */
    fflush(stdout);
    check(dup2(saved, 1) == 1, "dup2 back");
    close(saved);
    close(fd);
    char text[64] = {0};
    fd = open("dup.txt", O_RDONLY);
    check(read(fd, text, sizeof text - 1) > 0, "read dup.txt");
    close(fd);
    printf("dup.txt: %s", text);
}

static void throughAPipe(void)
{
    int ends[2];
    check(pipe(ends) == 0, "pipe");
    check(write(ends[1], "piped", 5) == 5, "pipe write");
    /* With the last write end closed, the second read reports the end of the pipe as 0 instead of
       blocking. */
    close(ends[1]);
    char text[16] = {0};
    check(read(ends[0], text, sizeof text - 1) == 5, "pipe read");
    /* Reads at offset 8, clear of the five bytes and their terminator. */
    check(read(ends[0], text + 8, 1) == 0, "pipe end");
    close(ends[0]);
    printf("pipe: %s\n", text);
}

static void listSorted(void)
{
    check(mkdir("dir", 0755) == 0, "mkdir");
    const char *names[] = {"dir/charlie", "dir/alpha", "dir/bravo"};
    for (int i = 0; i < 3; ++i)
        close(open(names[i], O_CREAT | O_WRONLY, 0644));
    DIR *dir = opendir("dir");
    check(dir != NULL, "opendir");
    char *found[8];
    int count = 0;
    struct dirent *entry;
    /* readdir gives no fixed order and includes "." and "..", so five names are expected, and
       sorting makes the line repeatable. */
    while ((entry = readdir(dir)) != NULL && count < 8)
        found[count++] = strdup(entry->d_name);
    closedir(dir);
    qsort(found, count, sizeof found[0], compare);
    printf("listing:");
    for (int i = 0; i < count; ++i)
        printf(" %s", found[i]);
    printf("\n");
}

static void atCalls(void)
{
    int dirfd = open("dir", O_RDONLY | O_DIRECTORY);
    check(dirfd >= 0, "open dir");
    int fd = openat(dirfd, "made", O_CREAT | O_WRONLY, 0600);
    check(fd >= 0, "openat");
    check(write(fd, "1234567", 7) == 7, "write made");
    close(fd);
    struct stat st;
    check(fstatat(dirfd, "made", &st, 0) == 0, "fstatat");
    printf("made: %ld bytes, mode %o\n", (long)st.st_size, (unsigned)(st.st_mode & 0777));
    check(mkdirat(dirfd, "sub", 0755) == 0, "mkdirat");
    check(renameat(dirfd, "made", dirfd, "sub/moved") == 0, "renameat");
    /* The target is stored as plain text and need not exist; readlinkat should return its 13
       characters. It adds no terminator, which the zeroed array supplies. */
    check(symlinkat("/etc/absolute", dirfd, "link") == 0, "symlinkat");
    char text[64] = {0};
    ssize_t length = readlinkat(dirfd, "link", text, sizeof text - 1);
    printf("readlinkat: %ld %s\n", (long)length, text);
    check(unlinkat(dirfd, "link", 0) == 0, "unlinkat");
    /* The moved file goes first, because AT_REMOVEDIR removes a directory only when it is empty. */
    check(unlinkat(dirfd, "sub/moved", 0) == 0, "unlinkat moved");
    check(unlinkat(dirfd, "sub", AT_REMOVEDIR) == 0, "unlinkat sub");
    /* Expects "-1 0": sub is gone, while alpha from listSorted is still there. */
    printf("after: %d %d\n", faccessat(dirfd, "sub", F_OK, 0), fstatat(dirfd, "alpha", &st, 0));
    close(dirfd);
}

int main(void)
{
    writeAndReadBack();
    dupOntoStdout();
    throughAPipe();
    listSorted();
    atCalls();
    return 0;
}
