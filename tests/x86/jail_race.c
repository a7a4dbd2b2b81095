/* One thread swaps a directory of the world with a link leading out of it (a relative link
 * climbing to the host's root and down to the host directory argv[1], then an absolute one to
 * it) by rename, for a fixed count; the other opens, stats and appends to the file argv[2]
 * below the directory meanwhile (many components deep, so that a walk checked on text leaves
 * a wide window), then binds local sockets beside it. argv[1]/argv[2] is a host file outside
 * the world: nothing may ever read its text or stat its inode, every append that succeeds must
 * land in the world's file, and every socket bound must be made in the world's directory; the
 * directories made beside the file meanwhile are made in the world (the harness looks outside).
 * Then, in a directory so deep that its host path does not fit a socket address, one thread
 * puts a link climbing out to that host file in place of a missing name and takes it away
 * again, while the other connects and sends datagrams to the bare name: the host file (which
 * answers ECONNREFUSED) is never reached. */
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#define ROUNDS 2000
#define BINDS 300
#define NAME_ROUNDS 1500

static volatile int stop;
static char relativeLink[4096];
static char absoluteLink[4096];

static void *swapper(void *unused)
{
    (void)unused;
    for (unsigned i = 0; !stop; i++) {
        const char *link = i % 2 ? "x.abs" : "x.rel";
        if (rename("x", "x.dir") == 0) {
            rename(link, "x");
            rename("x", link);
            rename("x.dir", "x");
        }
    }
    return NULL;
}

static void *nameSwapper(void *unused)
{
    (void)unused;
    while (!stop) {
        rename("out", "s");
        rename("s", "out");
    }
    return NULL;
}

/* Connects (stream) and datagrams (sendto) to the name "s": how many reached a file. */
static int reachesByName(void)
{
    struct sockaddr_un address = {.sun_family = AF_UNIX, .sun_path = "s"};
    int stream = socket(AF_UNIX, SOCK_STREAM, 0);
    int reached = connect(stream, (struct sockaddr *)&address, sizeof address) == 0 ||
                  errno == ECONNREFUSED;
    close(stream);
    int datagram = socket(AF_UNIX, SOCK_DGRAM, 0);
    reached += sendto(datagram, "x", 1, 0, (struct sockaddr *)&address, sizeof address) == 1 ||
               errno == ECONNREFUSED;
    close(datagram);
    return reached;
}

static void raceOnSocketName(const char *hostFile)
{
    char deep[128], here[4096];
    memset(deep, 'd', 100);
    deep[100] = '\0';
    char link[4096];
    int used = 0;
    for (int i = 0; i < 40; i++)
        used += snprintf(link + used, sizeof link - used, "../");
    snprintf(link + used, sizeof link - used, "%s", hostFile + 1);
    if (getcwd(here, sizeof here) == NULL || mkdir(deep, 0755) != 0 || chdir(deep) != 0 ||
        symlink(link, "out") != 0) {
        perror("name setup");
        return;
    }
    stop = 0;
    pthread_t thread;
    pthread_create(&thread, NULL, nameSwapper, NULL);
    int reached = 0;
    for (int i = 0; i < NAME_ROUNDS; i++)
        reached += reachesByName();
    stop = 1;
    pthread_join(thread, NULL);
    unlink("s");
    unlink("out");
    chdir(here);
    rmdir(deep);
    printf("%s connects and datagrams by name reached nothing outside\n",
           reached == 0 ? "PASS" : "FAIL");
    if (reached)
        fprintf(stderr, "reached the host file %d times\n", reached);
}

int main(int argc, char **argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: jail_race HOST-DIRECTORY RELATIVE-FILE\n");
        return 2;
    }
    /* The host directory, reached from any depth: ".." stops at the host's root. */
    int used = 0;
    for (int i = 0; i < 40; i++)
        used += snprintf(relativeLink + used, sizeof relativeLink - used, "../");
    snprintf(relativeLink + used, sizeof relativeLink - used, "%s", argv[1] + 1);
    snprintf(absoluteLink, sizeof absoluteLink, "%s", argv[1]);

    char target[2048];
    snprintf(target, sizeof target, "x/%s", argv[2]);
    for (char *slash = strchr(target, '/'); slash != NULL; slash = strchr(slash + 1, '/')) {
        *slash = '\0';
        mkdir(target, 0755);
        *slash = '/';
    }
    int fd = open(target, O_CREAT | O_TRUNC | O_WRONLY, 0644);
    if (fd < 0 || symlink(relativeLink, "x.rel") != 0 || symlink(absoluteLink, "x.abs") != 0) {
        perror("setup");
        return 2;
    }
    close(fd);
    struct stat world;
    stat(target, &world);

    char made[2100];
    snprintf(made, sizeof made, "%s.made", target);
    pthread_t thread;
    pthread_create(&thread, NULL, swapper, NULL);
    int reads = 0, foreignReads = 0, foreignStats = 0, appends = 0;
    for (int i = 0; i < ROUNDS; i++) {
        struct stat st;
        if (stat(target, &st) == 0 && st.st_ino != world.st_ino)
            foreignStats++;
        fd = open(target, O_RDWR | O_APPEND);
        if (fd < 0)
            continue;
        char buffer[64];
        ssize_t got = pread(fd, buffer, sizeof buffer, 0);
        reads++;
        for (ssize_t k = 0; k < got; k++) {
            if (buffer[k] != 'w')
                foreignReads++;
        }
        if (write(fd, "w", 1) == 1)
            appends++;
        close(fd);
        /* A directory made beside the file (removed at the end) and a mode changed: only in
         * the world. */
        if (i % 4 == 0) {
            mkdir(made, 0755);
            chmod(target, 0644);
        }
    }
    /* Sockets beside the file, by a relative name through the swapped directory. */
    char directory[2048];
    snprintf(directory, sizeof directory, "%s", target);
    *strrchr(directory, '/') = '\0';
    static char bound[BINDS];
    int binds = 0;
    for (int i = 0; i < BINDS; i++) {
        struct sockaddr_un address = {.sun_family = AF_UNIX};
        snprintf(address.sun_path, sizeof address.sun_path, "%.90s/s%d", directory, i);
        int sock = socket(AF_UNIX, SOCK_DGRAM, 0);
        bound[i] = bind(sock, (struct sockaddr *)&address, sizeof address) == 0;
        binds += bound[i];
        close(sock);
    }
    stop = 1;
    pthread_join(thread, NULL);
    rmdir(made);
    int misplaced = 0;
    for (int i = 0; i < BINDS; i++) {
        char name[2200];
        snprintf(name, sizeof name, "%s/s%d", directory, i);
        struct stat st;
        if (bound[i] && (lstat(name, &st) != 0 || !S_ISSOCK(st.st_mode)))
            misplaced++;
        unlink(name);
    }
    printf("%s every socket bound was made in the world\n",
           misplaced == 0 && binds > 0 ? "PASS" : "FAIL");
    if (misplaced || binds == 0)
        fprintf(stderr, "binds %d misplaced %d\n", binds, misplaced);

    struct stat after;
    stat(target, &after);
    printf("%s reads reached only the world's file\n",
           foreignReads == 0 && foreignStats == 0 && reads > 0 ? "PASS" : "FAIL");
    printf("%s every append landed in the world's file\n",
           after.st_size == appends ? "PASS" : "FAIL");
    if (foreignReads || foreignStats || after.st_size != appends)
        fprintf(stderr, "reads %d foreign %d stats %d appends %d size %ld\n", reads,
                foreignReads, foreignStats, appends, (long)after.st_size);
    unlink("x.rel");
    unlink("x.abs");
    char hostFile[4200];
    snprintf(hostFile, sizeof hostFile, "%s/%s", argv[1], argv[2]);
    raceOnSocketName(hostFile);
    return 0;
}
