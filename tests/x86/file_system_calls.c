/* Whole-file-system and extended-attribute calls in the case directory: statfs records of the
 * directory's file system, attribute values, lists and removal by path, by link and by
 * descriptor, and bad arguments (sizes, closed descriptors, buffers and names that run into an
 * unmapped page) answered with their errno and nothing written. Then the space of a file
 * (posix_fallocate, fallocate's modes, 64-bit offsets, refused ranges and descriptors) and
 * syncfs. */
#define _GNU_SOURCE
/* Makes off_t 64 bits wide in a 32-bit build, which the 5 GiB offset in fileSpace needs. It has to
   come before the first include. */
#define _FILE_OFFSET_BITS 64
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

/* A negative result prints the symbolic errno name, so errno must still belong to the call passed
   in. Comparisons are passed too and print as 1 or 0. */
static void show(const char *what, long result)
{
    if (result < 0)
        printf("%s: -1 %s\n", what, strerrorname_np(errno));
    else
        printf("%s: %ld\n", what, result);
}

static void fileSystems(void)
{
    struct statfs byPath, byDescriptor;
    show("statfs .", statfs(".", &byPath));
    printf("type %lx, block size %ld, name length %ld\n", (unsigned long)byPath.f_type,
           (long)byPath.f_bsize, (long)byPath.f_namelen);
    int fd = open(".", O_RDONLY | O_DIRECTORY);
    show("fstatfs .", fstatfs(fd, &byDescriptor));
    show("same type and size", byPath.f_type == byDescriptor.f_type &&
                                   byPath.f_bsize == byDescriptor.f_bsize);
    close(fd);
    /* The size check of statfs64 (EINVAL for any size but 84) is a unit test's: the oracle
     * does not make it. */
    char record[96];
    /* Called directly so that the record size, 84, is passed explicitly; the 96-byte buffer leaves
       room for it. */
    show("statfs64 missing", syscall(SYS_statfs64, "no/such/dir", 84, record));
    show("fstatfs64 closed", syscall(SYS_fstatfs64, 99, 84, record));
}

static void attributes(void)
{
    close(open("attr_file", O_CREAT | O_WRONLY, 0644));
    show("symlink", symlink("attr_file", "attr_link"));
    show("setxattr", setxattr("attr_file", "user.greeting", "hello", 5, 0));
    /* XATTR_CREATE refuses a name that already exists, so the value stays "hello". */
    show("setxattr create again", setxattr("attr_file", "user.greeting", "x", 1, XATTR_CREATE));
    /* Size 0 asks just for the length, 5, and needs no buffer. */
    show("getxattr size 0", getxattr("attr_file", "user.greeting", NULL, 0));
    char value[16];
    /* The filler shows how far the call writes: five bytes of value leave "hello###". The
       precision in the printf is needed because no terminator is stored. */
    memset(value, '#', sizeof value);
    show("getxattr 8", getxattr("attr_file", "user.greeting", value, 8));
    printf("value: %.8s\n", value);
    /* Three bytes cannot hold the five-byte value, so this is refused with ERANGE rather than cut
       short. */
    show("getxattr 3", getxattr("attr_file", "user.greeting", value, 3));
    show("getxattr through the link", getxattr("attr_link", "user.greeting", value, 8));
    /* The l forms act on the link itself, which cannot carry user attributes, so neither this read
       nor the set below reaches attr_file. */
    show("lgetxattr on the link", lgetxattr("attr_link", "user.greeting", value, 8));
    show("lsetxattr on the link", lsetxattr("attr_link", "user.other", "v", 1, 0));
    /* The plain form follows the link, so user.second lands on attr_file and appears in the list
       below. */
    show("setxattr second", setxattr("attr_link", "user.second", "22", 2, 0));
    char list[256];
    ssize_t length = listxattr("attr_file", list, sizeof list);
    show("listxattr", length);
    /* The list is a run of zero-terminated names, so each step skips one name and its terminator.
       A length of -1 skips the loop. */
    for (ssize_t at = 0; at < length; at += (ssize_t)strlen(list + at) + 1)
        printf("  name %s\n", list + at);
    show("listxattr size 0", listxattr("attr_file", NULL, 0));
    show("listxattr 4", listxattr("attr_file", list, 4));
    show("llistxattr on the link", llistxattr("attr_link", list, sizeof list));

    int fd = open("attr_file", O_RDONLY);
    show("fsetxattr", fsetxattr(fd, "user.third", "333", 3, 0));
    show("fgetxattr", fgetxattr(fd, "user.third", value, sizeof value));
    show("flistxattr", flistxattr(fd, list, sizeof list));
    show("fremovexattr", fremovexattr(fd, "user.third"));
    show("fremovexattr again", fremovexattr(fd, "user.third"));
    close(fd);
    show("fgetxattr closed", fgetxattr(fd, "user.greeting", value, 8));
    show("fsetxattr closed", fsetxattr(fd, "user.greeting", "v", 1, 0));
    show("removexattr", removexattr("attr_file", "user.greeting"));
    /* user.second belongs to the file, not the link, so this fails and the following call, which
       follows the link, removes it. */
    show("lremovexattr on the link", lremovexattr("attr_link", "user.second"));
    show("removexattr through the link", removexattr("attr_link", "user.second"));
    show("getxattr removed", getxattr("attr_file", "user.greeting", value, 8));
    show("getxattr empty path", getxattr("", "user.greeting", value, 8));
    show("getxattr missing file", getxattr("no_file", "user.greeting", value, 8));
    show("getxattr no namespace", getxattr("attr_file", "greeting", value, 8));
    show("listxattr none left", listxattr("attr_file", list, sizeof list));
}

/* Arguments that run into an unmapped page: the page after `edge` is gone. */
static void badArguments(void)
{
    /* Two pages are mapped and the second is dropped, so edge - n leaves exactly n usable bytes
       before a fault. */
    long page = sysconf(_SC_PAGESIZE);
    char *area = mmap(NULL, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    munmap(area + page, page);
    char *edge = area + page;
    setxattr("attr_file", "user.bad", "value", 5, 0);
    memset(edge - 8, '#', 8);
    /* The value has five bytes but just four fit before the edge; the comparison below tells
       whether a partial copy was made. */
    show("getxattr value runs out", getxattr("attr_file", "user.bad", edge - 4, 8));
    show("value untouched", memcmp(edge - 8, "########", 8) == 0);
    show("listxattr list runs out", listxattr("attr_file", edge - 4, 64));
    show("list untouched", memcmp(edge - 8, "########", 8) == 0);
    /* These four letters have no terminator before the edge, so reading the name as a string runs
       into the unmapped page. */
    memcpy(edge - 4, "user", 4);
    show("getxattr name runs out", getxattr("attr_file", edge - 4, NULL, 0));
    memcpy(edge - 4, "attr", 4);
    show("getxattr path runs out", getxattr(edge - 4, "user.bad", NULL, 0));
    show("setxattr value runs out", setxattr("attr_file", "user.other", edge - 2, 5, 0));
    /* Tells whether the refused set above left an attribute behind. */
    show("getxattr other", getxattr("attr_file", "user.other", NULL, 0));
    show("statfs record runs out", statfs(".", (struct statfs *)(edge - 40)));
    show("getxattr without buffer, large size",
         syscall(SYS_getxattr, "attr_file", "user.bad", NULL, (size_t)-16));
    removexattr("attr_file", "user.bad");
    /* The second page is already unmapped, so one page remains to release. */
    munmap(area, page);
}

static void fileSpace(void)
{
    struct stat st;
    int fd = open("space_file", O_RDWR | O_CREAT | O_TRUNC, 0600);
    /* posix_fallocate returns the error number itself instead of setting errno, so it is printed
       directly and not through show. */
    printf("posix_fallocate: %d\n", posix_fallocate(fd, 0, 10000));
    fstat(fd, &st);
    printf("size %lld\n", (long long)st.st_size);
    /* Space is reserved beyond the end while the size stays 10000, even for the range at 5 GiB. */
    show("keep size", fallocate(fd, FALLOC_FL_KEEP_SIZE, 10000, 4096));
    show("keep size above 4 GiB", fallocate(fd, FALLOC_FL_KEEP_SIZE, 5LL << 30, 4096));
    fstat(fd, &st);
    printf("size %lld\n", (long long)st.st_size);
    /* Without the keep-size flag the file grows to the end of the range: 12000 + 100 = 12100. */
    show("grow", fallocate(fd, 0, 12000, 100));
    fstat(fd, &st);
    printf("size %lld\n", (long long)st.st_size);
    show("negative offset", fallocate(fd, 0, -1, 10));
    show("empty range", fallocate(fd, 0, 0, 0));
    show("unknown mode", fallocate(fd, 0x40000000, 0, 10));
    show("closed descriptor", fallocate(1000, 0, 0, 10));
    show("syncfs", syncfs(fd));
    show("syncfs closed", syncfs(1000));
    close(fd);
    fd = open("space_file", O_RDONLY);
    /* fallocate needs a descriptor open for writing, so this one is refused although the file
       exists. */
    show("read-only descriptor", fallocate(fd, 0, 0, 10));
    close(fd);
    int ends[2];
    pipe(ends);
    printf("pipe: %d\n", posix_fallocate(ends[1], 0, 10));
    close(ends[0]);
    close(ends[1]);
    unlink("space_file");
}

int main(void)
{
    setvbuf(stdout, NULL, _IONBF, 0);
    fileSystems();
    /* Creates attr_file, which badArguments goes on using, so the order of these two matters. */
    attributes();
    badArguments();
    fileSpace();
    return 0;
}
