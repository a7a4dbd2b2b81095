// Files through the ordinary calls: write and read back, seeking, stat and fstat, dup2 onto
// standard output, a pipe, a directory listed in sorted order, the *at calls relative to a
// directory descriptor, and a file mapped and read back. Only relations and contents are
// printed: inode numbers, times and devices differ between any two runs.
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

// Ends the whole program with status 1, so later steps can rely on earlier ones. The reason
// printed is errno, which has meaning only if the call set it; a short read or write does not.
static void check(int ok, const char *what)
{
    if (!ok) {
        printf("%s failed: %s\n", what, strerror(errno));
        exit(1);
    }
}

static void writeReadSeek(void)
{
    int fd = open("data.txt", O_RDWR | O_CREAT | O_TRUNC, 0640);
    check(fd >= 0, "open");
    const char text[] = "0123456789abcdefghij";
    // Twenty characters without the closing zero, so the file size is exactly 20.
    check(write(fd, text, 20) == 20, "write");
    char buffer[32] = {0};
    check(lseek(fd, 5, SEEK_SET) == 5, "lseek set");
    // Reads 56789a; the zeroed buffer supplies the end of the string.
    check(read(fd, buffer, 6) == 6, "read");
    printf("read at 5: %s\n", buffer);
    // The read left the offset at 5 + 6 = 11, so this gives 8.
    printf("seek cur -3: %ld\n", (long)lseek(fd, -3, SEEK_CUR));
    // 20 + 4 = 24. Moving past the end does not make the file larger; the write that follows does,
    // to 25 bytes.
    printf("seek end +4: %ld\n", (long)lseek(fd, 4, SEEK_END));
    check(write(fd, "Z", 1) == 1, "write past end");
    struct stat byName, byDescriptor;
    check(stat("data.txt", &byName) == 0, "stat");
    check(fstat(fd, &byDescriptor) == 0, "fstat");
    printf("size %ld, regular %d, mode %o, links %ld, same inode %d\n", (long)byName.st_size,
           S_ISREG(byName.st_mode), byName.st_mode & 07777, (long)byName.st_nlink,
           byName.st_ino == byDescriptor.st_ino && byName.st_dev == byDescriptor.st_dev);
    memset(buffer, 0, sizeof buffer);
    check(pread(fd, buffer, 25, 0) == 25, "pread");
    // Bytes 20 to 23 were never written and read as zeros. Hex shows them, where a string would
    // stop at the first.
    for (int i = 0; i < 25; i++)
        printf("%02x", (unsigned char)buffer[i]);
    printf("\n");
    close(fd);
    int missing = open("no-such-file", O_RDONLY);
    printf("missing file: %d %s\n", missing, strerror(errno));
}

static void dupOntoStandardOutput(void)
{
    // Text still buffered from earlier would otherwise be written to the file once descriptor 1
    // points there.
    fflush(stdout);
    int saved = dup(1);
    int fd = open("redirected.txt", O_WRONLY | O_CREAT | O_TRUNC, 0600);
    check(fd >= 0 && saved >= 0, "open for dup2");
    check(dup2(fd, 1) == 1, "dup2");
    close(fd);
    printf("this line went to a file\n");
    // The line must leave the buffer while descriptor 1 is still the file.
    fflush(stdout);
    check(dup2(saved, 1) == 1, "dup2 back");
    close(saved);
    char buffer[64] = {0};
    fd = open("redirected.txt", O_RDONLY);
    check(read(fd, buffer, sizeof buffer - 1) > 0, "read redirected");
    close(fd);
    printf("file holds: %s", buffer);
}

static void throughPipe(void)
{
    int ends[2];
    check(pipe(ends) == 0, "pipe");
    // Sixteen bytes fit into the pipe's buffer, so the write returns although nobody is reading
    // yet.
    check(write(ends[1], "through the pipe", 16) == 16, "pipe write");
    // With the last write end closed, the second read below returns 0 instead of waiting for ever.
    close(ends[1]);
    char buffer[32] = {0};
    ssize_t n = read(ends[0], buffer, sizeof buffer - 1);
    ssize_t atEnd = read(ends[0], buffer + 16, 4);
    printf("pipe: %zd [%s], then %zd\n", n, buffer, atEnd);
    close(ends[0]);
}

static int byName(const void *a, const void *b)
{
    // qsort passes pointers to the elements, which are themselves char pointers.
    return strcmp(*(char *const *)a, *(char *const *)b);
}

static void listSorted(const char *path)
{
    DIR *dir = opendir(path);
    check(dir != NULL, "opendir");
    char *names[64];
    int count = 0;
    // The name is copied because the entry may be overwritten by the next readdir and is gone
    // after closedir. Sorting then removes the file system's own order; the list includes . and ..
    // and stops at 64 names.
    for (struct dirent *entry; (entry = readdir(dir)) != NULL && count < 64;)
        names[count++] = strdup(entry->d_name);
    closedir(dir);
    qsort(names, count, sizeof names[0], byName);
    printf("%s:", path);
    for (int i = 0; i < count; i++) {
        printf(" %s", names[i]);
        free(names[i]);
    }
    printf("\n");
}

static void relativeToDirectory(void)
{
    // Fails if tree already exists, and this function leaves it behind, so each run needs a fresh
    // directory.
    check(mkdir("tree", 0755) == 0, "mkdir");
    int dirFd = open("tree", O_RDONLY | O_DIRECTORY);
    check(dirFd >= 0, "open directory");
    check(mkdirat(dirFd, "sub", 0700) == 0, "mkdirat");
    int fd = openat(dirFd, "sub/leaf", O_WRONLY | O_CREAT | O_EXCL, 0644);
    check(fd >= 0, "openat");
    check(write(fd, "leaf", 4) == 4, "write leaf");
    close(fd);
    check(symlinkat("sub/leaf", dirFd, "link") == 0, "symlinkat");
    char target[64] = {0};
    // Eight is the length of sub/leaf. readlinkat adds no closing zero, so the cleared buffer
    // provides it.
    check(readlinkat(dirFd, "link", target, sizeof target - 1) == 8, "readlinkat");
    struct stat st;
    check(fstatat(dirFd, "link", &st, 0) == 0, "fstatat");
    printf("link -> %s, size through it %ld\n", target, (long)st.st_size);
    check(fstatat(dirFd, "link", &st, AT_SYMLINK_NOFOLLOW) == 0, "fstatat nofollow");
    printf("link itself is a link: %d\n", S_ISLNK(st.st_mode));
    // The link still names sub/leaf, so from here on it dangles.
    check(renameat(dirFd, "sub/leaf", dirFd, "moved") == 0, "renameat");
    check(linkat(dirFd, "moved", dirFd, "hard", 0) == 0, "linkat");
    check(fstatat(dirFd, "hard", &st, 0) == 0, "fstatat hard");
    printf("hard link count %ld\n", (long)st.st_nlink);
    // The check follows the link and so fails, although the link itself exists.
    int access = faccessat(dirFd, "link", F_OK, 0);
    printf("dangling link: %d %s\n", access, strerror(errno));
    check(fchmodat(dirFd, "moved", 0600, 0) == 0, "fchmodat");
    check(fstatat(dirFd, "moved", &st, 0) == 0, "fstatat moved");
    printf("mode after fchmodat %o\n", st.st_mode & 0777);
    listSorted("tree");
    check(unlinkat(dirFd, "link", 0) == 0, "unlinkat");
    check(unlinkat(dirFd, "sub", AT_REMOVEDIR) == 0, "unlinkat dir");
    // The names moved and hard are still inside, so the removal is refused.
    int removed = unlinkat(AT_FDCWD, "tree", AT_REMOVEDIR);
    printf("remove a non-empty directory: %d %s\n", removed, strerror(errno));
    listSorted("tree");
    close(dirFd);
}

static void mapped(void)
{
    int fd = open("mapped.bin", O_RDWR | O_CREAT | O_TRUNC, 0600);
    check(fd >= 0, "open mapped");
    char page[8192];
    // The values repeat every 256 bytes; byte 4097 is the same as byte 1, 1 * 7 + 3 = 10.
    for (int i = 0; i < (int)sizeof page; i++)
        page[i] = (char)(i * 7 + 3);
    check(write(fd, page, sizeof page) == sizeof page, "write mapped");
    // The mapping must be shared, or the store below would stay in a private copy and not reach
    // the file.
    unsigned char *map = mmap(NULL, sizeof page, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    check(map != MAP_FAILED, "mmap");
    unsigned sum = 0;
    for (int i = 0; i < (int)sizeof page; i++)
        sum = sum * 31 + map[i];
    printf("mapped sum %08x, byte 4097 = %u\n", sum, map[4097]);
    map[10] = 'Q';
    check(msync(map, sizeof page, MS_SYNC) == 0, "msync");
    munmap(map, sizeof page);
    char byte = 0;
    // Offset 10 held 73, the letter I, before the store, so a Q can only have come through the
    // map.
    check(pread(fd, &byte, 1, 10) == 1, "pread mapped");
    printf("written through the map: %c\n", byte);
    close(fd);
}

int main(void)
{
    writeReadSeek();
    dupOntoStandardOutput();
    throughPipe();
    relativeToDirectory();
    mapped();
    // Comes last to list what the steps above left behind; other files in the directory would show
    // up too.
    listSorted(".");
    return 0;
}
