/* Calls that act on a name (unlink, rmdir, rename) never follow a link there, trailing slashes
 * or not: a slash asks that the name itself be a directory. rmdir("link/") must not remove the
 * directory the link leads to. An open that creates a name with a trailing slash is EISDIR
 * once the directories above it are found. */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

/* The error counts only when result is negative; after a success errno may hold an old value,
   which is ignored. */
static const char *errorName(int result, int error)
{
    if (result >= 0)
        return "ok";
    switch (error) {
    case ENOENT: return "ENOENT";
    case ENOTDIR: return "ENOTDIR";
    case EISDIR: return "EISDIR";
    case ENOTEMPTY: return "ENOTEMPTY";
    case EEXIST: return "EEXIST";
    case EBUSY: return "EBUSY";
    case EINVAL: return "EINVAL";
    default: return "other";
    }
}

static int exists(const char *path)
{
    struct stat st;
    /* lstat looks at the link itself: ts/ldir still counts as present when ts/empty is gone, and a
       dangling link counts too. */
    return lstat(path, &st) == 0;
}

/* Builds the same tree for each case: an empty directory, one with a file in it, a plain file, and
   links to a directory, to a file and to nothing. Results are not checked, so it relies on
   tearDown having removed the previous tree. */
static void setUp(void)
{
    mkdir("ts", 0755);
    mkdir("ts/empty", 0755);
    mkdir("ts/full", 0755);
    close(open("ts/full/f", O_CREAT | O_WRONLY, 0644));
    close(open("ts/file", O_CREAT | O_WRONLY, 0644));
    /* Link texts are resolved from the directory that holds the link, so "empty" leads to
       ts/empty. */
    symlink("empty", "ts/ldir");
    symlink("file", "ts/lfile");
    symlink("missing", "ts/ldangling");
}

/* Removes what a case may have left, contents before the directories that hold them. ts/moved and
   ts/x are tried with both unlink and rmdir, because a case can make either a file or a directory
   there; the calls that do not fit fail and are ignored. */
static void tearDown(void)
{
    const char *names[] = {"ts/full/f", "ts/file", "ts/ldir", "ts/lfile", "ts/ldangling",
                           "ts/moved", "ts/x"};
    for (unsigned i = 0; i < sizeof names / sizeof names[0]; i++)
        unlink(names[i]);
    rmdir("ts/moved");
    rmdir("ts/x");
    rmdir("ts/empty");
    rmdir("ts/full");
    rmdir("ts");
}

int main(void)
{
    /* to is NULL for calls that take one name. The last two rows repeat the creation through creat
       and openat, which must answer as open does. */
    static const struct {
        const char *call;
        const char *from;
        const char *to;
    } cases[] = {
        {"rmdir", "ts/ldir/", NULL},      {"rmdir", "ts/ldir", NULL},
        {"rmdir", "ts/lfile/", NULL},     {"rmdir", "ts/file/", NULL},
        {"rmdir", "ts/missing/", NULL},   {"rmdir", "ts/empty//", NULL},
        {"unlink", "ts/ldir/", NULL},     {"unlink", "ts/lfile/", NULL},
        {"unlink", "ts/file/", NULL},     {"unlink", "ts/empty/", NULL},
        {"unlink", "ts/ldangling/", NULL}, {"unlink", "ts/missing/", NULL},
        {"rename", "ts/ldir/", "ts/moved"}, {"rename", "ts/lfile/", "ts/moved"},
        {"rename", "ts/file", "ts/moved/"}, {"rename", "ts/file/", "ts/moved"},
        {"rename", "ts/missing/", "ts/moved"}, {"rename", "ts/empty/", "ts/moved/"},
        {"rename", "ts/empty", "ts/x/"},  {"rename", "ts/full", "ts/lfile/"},
        {"rename", "ts/full", "ts/ldir/"}, {"rename", "ts/ldangling", "ts/x/"},
        {"create", "ts/x/", NULL},        {"create", "ts/ldangling/", NULL},
        {"create", "ts/empty/", NULL},    {"create", "ts/file/", NULL},
        {"create", "ts/missing/x/", NULL}, {"create", "ts/file/x/", NULL},
        {"creat", "ts/x/", NULL},         {"creatat", "ts/x//", NULL},
    };
    for (unsigned i = 0; i < sizeof cases / sizeof cases[0]; i++) {
        /* A case can use up its operand, as rmdir("ts/empty//") removes ts/empty, so the tree is
           rebuilt every time. */
        setUp();
        int result;
        if (strcmp(cases[i].call, "rmdir") == 0)
            result = rmdir(cases[i].from);
        else if (strcmp(cases[i].call, "unlink") == 0)
            result = unlink(cases[i].from);
        else if (strcmp(cases[i].call, "rename") == 0)
            result = rename(cases[i].from, cases[i].to);
        else if (strcmp(cases[i].call, "create") == 0)
            result = open(cases[i].from, O_CREAT | O_WRONLY, 0644);
        else if (strcmp(cases[i].call, "creat") == 0)
            result = creat(cases[i].from, 0644);
        else
            result = openat(AT_FDCWD, cases[i].from, O_CREAT | O_RDWR, 0644);
        /* Only the opening calls give a positive result; the others answer 0 or -1. */
        if (result > 0)
            close(result);
        /* The error is turned into text before the exists calls, whose failing lstat would
           overwrite errno. */
        const char *answer = errorName(result, errno);
        /* The five flags show side effects beside the answer: rename("ts/empty/", "ts/moved/")
           gives empty:0 and moved:1, while a refused call must leave empty, ldir and file at 1 and
           the other two at 0. */
        printf("%-6s %-16s %-12s %-9s empty:%d ldir:%d file:%d moved:%d x:%d\n", cases[i].call,
               cases[i].from, cases[i].to ? cases[i].to : "", answer,
               exists("ts/empty"), exists("ts/ldir"), exists("ts/file"), exists("ts/moved"),
               exists("ts/x"));
        tearDown();
    }
    return 0;
}
