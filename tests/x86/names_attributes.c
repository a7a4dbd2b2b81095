/* Names, attributes and the working directory on relative paths in the case directory: the
 * kernel's answers for trailing slashes and dot names, link texts read back as written, 16-bit
 * owners, lengths in halves, getcwd sizes, and a relative open after chdir and fchdir. Paths are
 * printed relative to the starting directory, which differs between runs. */
#define _GNU_SOURCE
/* Must stand before the includes. It makes st_size 64 bits wide, without which stat could not
   report the 4 GiB file that attributes() makes. */
#define _FILE_OFFSET_BITS 64
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

/* Set once in main before any chdir; showCwd cuts this prefix off. */
static char start[4096];

static void show(const char *what, long result)
{
    if (result < 0)
        printf("%s: -1 %s\n", what, strerrorname_np(errno));
    else
        printf("%s: %ld\n", what, result);
}

static void showCwd(const char *what)
{
    char here[4096];
    if (!getcwd(here, sizeof here)) {
        printf("%s: getcwd failed\n", what);
        return;
    }
    size_t n = strlen(start);
    /* With start "/tmp/a", the directory "/tmp/a/d" prints as "./d" and start itself as ".". */
    printf("%s: .%s\n", what, strncmp(here, start, n) == 0 ? here + n : " outside the start");
}

static void names(void)
{
    struct stat st;
    show("mkdir newdir///", mkdir("newdir///", 0755));
    show("stat newdir is a directory", stat("newdir", &st) == 0 && S_ISDIR(st.st_mode));
    /* The slash on a target that does not exist yet is accepted because the source is a directory. */
    show("rename newdir target/", rename("newdir", "target/"));
    show("target exists", stat("target", &st) == 0);
    close(open("plain", O_CREAT | O_WRONLY, 0644));
    /* Linux says ENOTDIR here; the translator keeps the older ENOENT (a unit test holds it). */
    show("rename plain x/ fails", rename("plain", "x/") < 0);
    /* The slashes are dropped and the last name decides the error: "." is EINVAL, ".." is
       ENOTEMPTY and the root is EBUSY. */
    show("rmdir .//", rmdir(".//"));
    show("rmdir ../", rmdir("../"));
    show("rmdir //", rmdir("//"));
    show("mkdir .hidden", mkdir(".hidden", 0700));
    show("rmdir .hidden", rmdir(".hidden"));
    show("link plain hard", link("plain", "hard"));
    struct stat a, b;
    show("same inode", stat("plain", &a) == 0 && stat("hard", &b) == 0 && a.st_ino == b.st_ino);
    /* a was filled by the line above while both names existed, so the count is 2. */
    show("link count", a.st_nlink);
    show("unlink hard", unlink("hard"));
    show("unlink hard again", unlink("hard"));
    show("mknod fifo", mknod("fifo", S_IFIFO | 0600, 0));
    show("fifo is a FIFO", lstat("fifo", &st) == 0 && S_ISFIFO(st.st_mode));
    show("symlink /usr/lib", symlink("/usr/lib", "lib"));
    char text[64] = {0};
    /* readlink writes no terminating zero, so the length it answers bounds the print, and a
       failure prints as an empty text. */
    long n = readlink("lib", text, sizeof text);
    printf("readlink lib: %ld %.*s\n", n, (int)(n > 0 ? n : 0), text);
    show("symlink abcdef", symlink("abcdef", "abc"));
    memset(text, 0, sizeof text);
    /* A buffer that is too short cuts the text without an error: the answer is 3 and "abc". The
       memset before it provides the terminator. */
    n = readlink("abc", text, 3);
    printf("readlink abc 3: %ld %s\n", n, text);
    show("readlink size 0", syscall(SYS_readlink, "abc", text, 0));
}

static void attributes(void)
{
    struct stat st;
    close(open("f", O_CREAT | O_WRONLY, 0600));
    show("chmod 0751", chmod("f", 0751));
    show("mode", stat("f", &st) == 0 ? (long)(st.st_mode & 07777) : -1);
    uid_t owner = st.st_uid;
    /* Call 182 is the i386 chown with 16-bit ids, where 0xFFFF means "leave unchanged". */
    show("chown 0xFFFF 100", syscall(182, "f", 0xFFFF, 100));
    show("owner unchanged", stat("f", &st) == 0 && st.st_uid == owner);
    show("group", st.st_gid);
    /* Call 212 takes 32-bit ids: 65535 is now an ordinary owner, and only the full -1 leaves the
       group alone. */
    show("chown32 65535", syscall(212, "f", 65535, -1));
    show("owner", stat("f", &st) == 0 ? (long)st.st_uid : -1);
    /* 8 lies outside the R_OK, W_OK and X_OK bits, so this is EINVAL whatever the file's mode. */
    show("access mode 8", access("f", 8));
    show("access R_OK", access("f", R_OK));
    show("truncate -1", syscall(SYS_truncate, "f", -1));
    /* The length comes as low half 0 and high half 1, that is 4294967296 bytes; the shift by 32
       below prints 1. With the halves swapped the size would be 1 byte and print 0. */
    show("truncate64 0 1", syscall(193, "f", 0, 1));
    show("size", stat("f", &st) == 0 ? (long)(st.st_size >> 32) : -1);
    show("truncate 10", truncate("f", 10));
    show("size", stat("f", &st) == 0 ? (long)st.st_size : -1);
}

static void directories(void)
{
    char small[8];
    /* The kernel says ERANGE for size 0, the translator EINVAL (a unit test holds it). */
    show("getcwd size 0 fails", syscall(SYS_getcwd, small, 0) < 0);
    show("getcwd size 1", syscall(SYS_getcwd, small, 1));
    /* Two bytes hold only "/" and its terminator, so any longer directory is ERANGE. */
    show("getcwd size 2", syscall(SYS_getcwd, small, 2));
    mkdir("d", 0755);
    mkdir("d/e", 0755);
    int fd = open("d/e/inside", O_CREAT | O_WRONLY, 0644);
    show("write inside", write(fd, "inside\n", 7));
    close(fd);
    show("chdir d", chdir("d"));
    showCwd("after chdir d");
    char buf[16] = {0};
    fd = open("e/inside", O_RDONLY);
    /* The descriptor number itself is printed, so one left open earlier would change the output. */
    show("relative open", fd);
    show("read", read(fd, buf, sizeof buf - 1));
    printf("text: %s", buf);
    close(fd);
    int e = open("e", O_RDONLY | O_DIRECTORY);
    /* The directory stays current after e is closed. */
    show("fchdir e", fchdir(e));
    showCwd("after fchdir e");
    show("open inside", (fd = open("inside", O_RDONLY)) >= 0);
    close(fd);
    close(e);
    show("chdir ../..", chdir("../.."));
    showCwd("back");
    /* f was made by attributes() in the starting directory, so this needs that call first and the
       return by "../.." above; the answer is ENOTDIR. */
    show("chdir to a file", chdir("f"));
}

int main(void)
{
    if (!getcwd(start, sizeof start))
        return 1;
    setvbuf(stdout, NULL, _IONBF, 0);
    names();
    attributes();
    directories();
    return 0;
}
