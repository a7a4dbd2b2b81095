/* Local socket names of every length Linux takes (up to 108 bytes, the last without a NUL),
 * relative in a directory so deep that its whole path does not fit a socket address, and
 * absolute: bind makes the socket file there with the mode the umask leaves, getsockname gives
 * the name as bound, a datagram and a stream connection reach it by that name, the peer's name
 * in recvfrom is the sender's own, and getpeername with no room tells the name's whole length. 109 bytes are refused. A name that is a link is in use
 * (bind never follows it). */
#include <errno.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

static socklen_t pathAddress(struct sockaddr_un *address, const char *name, size_t length)
{
    memset(address, 0, sizeof *address);
    address->sun_family = AF_UNIX;
    memcpy(address->sun_path, name, length);
    return (socklen_t)(offsetof(struct sockaddr_un, sun_path) + length);
}

static const char *answer(int result)
{
    static char text[32];
    if (result == 0)
        return "ok";
    snprintf(text, sizeof text, "%s", strerror(errno));
    return text;
}

/* The name read back equals `name` (length bytes, then a NUL unless it fills sun_path). */
static const char *readsBack(const struct sockaddr_un *back, socklen_t backLength,
                             const char *name, size_t length)
{
    size_t given = backLength - offsetof(struct sockaddr_un, sun_path);
    if (given > sizeof back->sun_path)
        given = sizeof back->sun_path;
    if (strnlen(back->sun_path, given) != length)
        return "another length";
    return memcmp(back->sun_path, name, length) == 0 ? "the name" : "another name";
}

static void tryName(const char *label, const char *name, size_t length)
{
    char path[128] = {0};
    memcpy(path, name, length < 127 ? length : 127);
    struct sockaddr_un address;
    socklen_t addressLength = pathAddress(&address, name, length);
    int server = socket(AF_UNIX, SOCK_DGRAM, 0);
    int bound = bind(server, (struct sockaddr *)&address, addressLength);
    printf("%s (%zu bytes): bind %s", label, length, answer(bound));
    if (bound != 0) {
        printf("\n");
        close(server);
        return;
    }
    struct stat st;
    int made = lstat(path, &st) == 0 && S_ISSOCK(st.st_mode);
    printf(", socket file %s mode %o", made ? "made" : "missing", made ? st.st_mode & 0777 : 0);
    struct sockaddr_un back;
    socklen_t backLength = sizeof back;
    getsockname(server, (struct sockaddr *)&back, &backLength);
    printf(", getsockname gives %s", readsBack(&back, backLength, name, length));

    int client = socket(AF_UNIX, SOCK_DGRAM, 0);
    struct sockaddr_un own;
    socklen_t ownLength = pathAddress(&own, "c", 1);
    unlink("c");
    bind(client, (struct sockaddr *)&own, ownLength);
    int sent = (int)sendto(client, "x", 1, 0, (struct sockaddr *)&address, addressLength);
    struct sockaddr_un peer;
    socklen_t peerLength = sizeof peer;
    char byte;
    int got = sent == 1 ? (int)recvfrom(server, &byte, 1, MSG_DONTWAIT,
                                        (struct sockaddr *)&peer, &peerLength)
                        : -1;
    printf(", datagram %s", got == 1 ? "received" : "lost");
    if (got == 1)
        printf(" from %s", readsBack(&peer, peerLength, "c", 1));
    int connected = connect(client, (struct sockaddr *)&address, addressLength);
    printf(", connect %s", answer(connected));
    /* No room: the length alone, the whole name's. */
    socklen_t peerOnly = 0;
    if (connected == 0 && getpeername(client, (struct sockaddr *)&peer, &peerOnly) == 0)
        printf(", peer name of %u bytes", (unsigned)peerOnly);
    printf("\n");
    close(client);
    unlink("c");
    close(server);
    unlink(path);

    /* A stream socket listening by the same name takes a connection by it. */
    int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    int stream = socket(AF_UNIX, SOCK_STREAM, 0);
    int listening = bind(listener, (struct sockaddr *)&address, addressLength) == 0 &&
                    listen(listener, 1) == 0;
    int reached = listening &&
                  connect(stream, (struct sockaddr *)&address, addressLength) == 0;
    printf("%s: stream connection %s\n", label, reached ? "made" : answer(-1));
    close(stream);
    close(listener);
    unlink(path);
}

/* `prefix` followed by 'n's up to `length` bytes. */
static void padded(char *out, const char *prefix, size_t length)
{
    size_t used = strlen(prefix);
    memcpy(out, prefix, used);
    memset(out + used, 'n', length - used);
    out[length] = '\0';
}

/* A link in the name's place: in use, and nothing is made where it leads. */
static void linkInPlace(void)
{
    symlink("target", "link");
    tryName("link", "link", 4);
    struct stat st;
    printf("link target %s\n", lstat("target", &st) == 0 ? "made" : "not made");
    unlink("target");
    unlink("link");
}

int main(void)
{
    umask(027);
    /* Deep enough that the directory's whole path is longer than any socket address. */
    char here[4096];
    if (getcwd(here, sizeof here) == NULL)
        return 1;
    char level[64];
    memset(level, 'd', 60);
    level[60] = '\0';
    for (int i = 0; i < 3; i++) {
        if (mkdir(level, 0755) != 0 || chdir(level) != 0) {
            perror("deep directory");
            return 1;
        }
    }
    char name[200];
    const size_t relativeLengths[] = {1, 90, 107, 108};
    for (unsigned i = 0; i < sizeof relativeLengths / sizeof relativeLengths[0]; i++) {
        padded(name, "r", relativeLengths[i]);
        tryName("relative name", name, relativeLengths[i]);
    }
    padded(name, "./", 107);
    tryName("relative path", name, 107);
    padded(name, "r", 109);
    tryName("relative name", name, 109);
    linkInPlace();

    char directory[64];
    snprintf(directory, sizeof directory, "/tmp/hl-long-names-%d", (int)getpid());
    mkdir(directory, 0755);
    const size_t absoluteLengths[] = {60, 80, 100, 107, 108, 109};
    char prefix[80];
    snprintf(prefix, sizeof prefix, "%s/a", directory);
    for (unsigned i = 0; i < sizeof absoluteLengths / sizeof absoluteLengths[0]; i++) {
        padded(name, prefix, absoluteLengths[i]);
        tryName("absolute path", name, absoluteLengths[i]);
    }
    /* Names in a short directory: the same, and a relative name reads back relative. */
    if (chdir(directory) == 0) {
        tryName("relative name in a short directory", "r", 1);
        linkInPlace();
        chdir(here);
        chdir(level);
        chdir(level);
        chdir(level);
    }
    rmdir(directory);
    for (int i = 0; i < 3; i++) {
        if (chdir("..") != 0 || rmdir(level) != 0)
            perror("cleanup");
    }
    return 0;
}
