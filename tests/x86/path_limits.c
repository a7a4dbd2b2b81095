/* Paths at the kernel's length limit: a path of up to 4095 bytes is taken whatever the host
 * text of the object behind it (the translator puts its world root in front), 4096 bytes are
 * ENAMETOOLONG. Each call gets its path padded with "./" to the length, and a tree of twenty
 * 200-byte directories is made, used and removed by relative paths of nearly 4095 bytes.
 * Symbolic link chains resolve up to 40 links and loop from 41. */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static const char *errorName(int error)
{
    switch (error) {
    case 0: return "ok";
    case ENOENT: return "ENOENT";
    case ENOTDIR: return "ENOTDIR";
    case ENAMETOOLONG: return "ENAMETOOLONG";
    case ELOOP: return "ELOOP";
    case EEXIST: return "EEXIST";
    default: return "other";
    }
}

static void report(const char *what, size_t length, int result)
{
    printf("%-10s %4zu: %s\n", what, length, errorName(result < 0 ? errno : 0));
}

/* `tail` behind "./" steps, `length` bytes in all. */
static const char *padded(const char *tail, size_t length)
{
    static char paths[2][8192];
    static int turn;
    char *path = paths[turn++ % 2];
    size_t tailLength = strlen(tail), at = 0;
    while (at + 2 + tailLength <= length) {
        path[at++] = '.';
        path[at++] = '/';
    }
    if (at + tailLength < length)
        path[at++] = '/';
    strcpy(path + at, tail);
    return path;
}

int main(void)
{
    struct stat st;
    mkdir("lim", 0755);
    close(open("lim/f", O_CREAT | O_WRONLY, 0644));
    for (size_t n = 4094; n <= 4096; n++) {
        report("stat", n, stat(padded("lim/f", n), &st));
        report("lstat", n, lstat(padded("lim/f", n), &st));
        int fd = open(padded("lim/f", n), O_RDONLY);
        report("open", n, fd);
        if (fd >= 0)
            close(fd);
        report("access", n, access(padded("lim/f", n), R_OK));
        report("chmod", n, chmod(padded("lim/f", n), 0644));
        report("rename", n, rename(padded("lim/f", n), padded("lim/g", n)));
        rename("lim/g", "lim/f");
        report("mkdir", n, mkdir(padded("lim/d", n), 0755));
        report("rmdir", n, rmdir(padded("lim/d", n)));
        report("symlink", n, symlink(padded("lim/f", n), "l"));
        report("via link", n, stat("l", &st));
        unlink("l");
        int moved = chdir(padded("lim", n));
        report("chdir", n, moved);
        if (moved == 0 && chdir("..") != 0)
            return 1;
    }

    /* Twenty nested directories of 200 bytes, each made by its full relative path. */
    char deep[4200] = "";
    size_t used = 0;
    for (int i = 0; i < 20; i++) {
        deep[used++] = i ? '/' : 'x';
        memset(deep + used, 'a' + i, 199 - (i == 0));
        used += 199 - (i == 0);
        deep[used] = '\0';
        if (mkdir(deep, 0755) != 0)
            report("deep mkdir", used, -1);
    }
    char file[4300];
    snprintf(file, sizeof file, "%s/f", deep);
    int fd = open(file, O_CREAT | O_WRONLY, 0644);
    report("deep creat", strlen(file), fd);
    if (fd >= 0)
        close(fd);
    report("deep stat", strlen(file), stat(file, &st));
    snprintf(file, sizeof file, "%s/./f", deep);
    report("deep ./", strlen(file), stat(file, &st));
    snprintf(file, sizeof file, "%s/f", deep);
    report("deep unlink", strlen(file), unlink(file));
    for (int i = 19; i >= 0; i--) {
        if (rmdir(deep) != 0)
            report("deep rmdir", strlen(deep), -1);
        *strrchr(deep, '/') = '\0';
        if (i == 1)
            break;
    }
    report("deep rmdir", strlen(deep), rmdir(deep));

    /* c0 -> c1 -> ... -> c40 -> lim/f: 40 links from c1, 41 from c0. */
    char name[16], text[16];
    for (int i = 0; i <= 40; i++) {
        snprintf(name, sizeof name, "c%d", i);
        snprintf(text, sizeof text, i == 40 ? "lim/f" : "c%d", i + 1);
        symlink(text, name);
    }
    report("40 links", 40, stat("c1", &st));
    report("41 links", 41, stat("c0", &st));
    fd = open("c0", O_RDONLY);
    report("41 open", 41, fd);
    for (int i = 0; i <= 40; i++) {
        snprintf(name, sizeof name, "c%d", i);
        unlink(name);
    }
    unlink("lim/f");
    rmdir("lim");
    return 0;
}
