// Start-up of heliart-daemon, in the order the init script relies on: account, paths,
// arguments, files and lock, detachment, log, signals, services, socket.
#include "daemon/DaemonStartup.h"

#include "configuration/VersionTexts.h"
#include "daemon/AccountLookup.h"
#include "daemon/ClientManager.h"
#include "daemon/DaemonConfig.h"
#include "daemon/DaemonLog.h"
#include "daemon/DaemonReplies.h"
#include "daemon/MainLoop.h"
#include "daemon/ServiceSlots.h"
#include "daemonProtocol/DaemonCredentials.h"
#include "daemonProtocol/DaemonPaths.h"

#include <errno.h>
#include <fcntl.h>
#include <libintl.h>
#include <locale.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#ifndef HELIART_DAEMON_USER
// Brings the daemon from the command line to a detached process with an open socket. runDaemon
// fixes the order: it changes account, makes the paths, opens and locks the files through
// daemonise, then sets up signals, services and the socket before entering mainLoop. File-scope
// variables carry the lock descriptor, main thread and socket address between steps. Errors go to
// stderr until daemonise closes the inherited descriptors, and to the log after that.
#define HELIART_DAEMON_USER "daemon"
#endif
#ifndef HELIART_DAEMON_GROUP
#define HELIART_DAEMON_GROUP "daemon"
#endif

const char* const kDaemonProgramName = "heliart-daemon";

namespace {

// Stays open while the daemon runs: closing it would release the lockf lock, so
// closeInheritedDescriptors skips it.
int lockDescriptor = -1;
pthread_t mainThread;
sockaddr_un daemonAddress;

const char* P = kDaemonProgramName;

void reportNotStarting()
{
    fprintf(stderr,
            gettext("[%s] %s not starting due to errors. Please correct the problem and try "
                    "again.\n"),
            P, P);
    fflush(stderr);
    exit(1);
}

void reportAlreadyRunning()
{
    fprintf(stderr,
            gettext("[%s][Error: 0004] %s is already running (lock file detected). You do not "
                    "need to invoke %s again.\n"),
            P, P, P);
}

void userName(uid_t uid, char* name, size_t size) { lookUpUserName(uid, name, size); }

// Runs before the files are opened, so that the log, lock file and socket directory are created as
// the daemon's account. The ids are used only when both lookups succeeded.
void switchAccount()
{
    uid_t uid;
    gid_t gid;
    if (!lookUpUserId(HELIART_DAEMON_USER, &uid) || !lookUpGroupId(HELIART_DAEMON_GROUP, &gid) ||
        !changeToAccount(uid, gid)) {
        fprintf(stderr,
                gettext("[%s][Error: 0008] %s cannot change user or group.  Please invoke the "
                        "%s as root.\n"),
                P, P, P);
        exit(1);
    }
}

void closeInheritedDescriptors()
{
    rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        daemonLog("Cannot getrlimit(RLIMIT_NOFILE) errno=%d\n", errno);
        return;
    }
    int keepLog = daemonLogFile.descriptor();
    // Counts down to 0, so standard input, output and error are closed too; a limit of 1024 means
    // 1023 to 0.
    for (long descriptor = static_cast<long>(limit.rlim_cur) - 1; descriptor >= 0; descriptor--)
        if (descriptor != lockDescriptor && descriptor != keepLog)
            close(static_cast<int>(descriptor));
}

void daemonSignalHandler(int signo)
{
    // Only flags here: the main loop logs and shuts down (nothing else is safe in a handler).
    if (signo == SIGTERM)
        terminationRequested = 1;
    else if (signo > 0 && signo < 65)
        ignoredSignalsPending[signo] = 1;
}

void daemonFaultHandler(int signo, siginfo_t* info, void*)
{
    daemonLog("Caught SIGNAL %d\n", signo);
    // A code of 0 or less marks a signal sent by a process, as with kill, rather than raised by a
    // fault.
    if (info->si_code <= 0) {
        daemonLog("Caught SIGNAL %d SI_USER - ignoring\n", signo);
        return;
    }
    daemonLog("si_addr = %p\n", info->si_addr);
    if (pthread_equal(pthread_self(), mainThread))
        exit(1);
    pthread_kill(mainThread, SIGTERM);
    pthread_exit(nullptr);
}

// A client directory of the kind the daemon makes (a real directory, mode 01777) that root
// owns was left by a daemon or test run as root and killed before its clean-up. Only root can
// have made it, so it is no one's trap: it is made anew as the daemon's own when empty, and
// used as it is while it still holds sockets. Any other owner, a link or another mode is
// refused as before.
// The stored path ends in "/", which would make lstat and rmdir follow a link in its place.
void clientDirectoryWithoutSlash(char* out, size_t size)
{
    snprintf(out, size, "%s", daemonPaths.clientDirectory);
    size_t length = strlen(out);
    while (length > 1 && out[length - 1] == '/')
        out[--length] = '\0';
}

// The mask includes the set-id and sticky bits, so the mode must be exactly 01777; a plain 0777
// does not match. The status has to come from lstat for a link to be refused.
bool isLeftByRoot(const struct stat& status)
{
    return S_ISDIR(status.st_mode) && status.st_uid == 0 && (status.st_mode & 07777) == 01777;
}

// A lost race (something else made the path between our rmdir and mkdir) fails as any other
// mkdir failure: the path is never taken without the checks above.
bool makeSocketDirectory(const char* directory)
{
    // mkdir takes the umask's bits out of the mode: under 022, 01777 would become 01755 and other
    // accounts could not put their sockets there.
    mode_t previous = umask(0);
    int made = mkdir(directory, 01777);
    int error = errno;
    umask(previous);
    if (made != 0) {
        fprintf(stderr,
                gettext("[%s][Error: 0006] Failed to make the directory '%s' (error ('%s', %d)). "
                        "Please check the permissions on the directory and try again.\n"),
                P, daemonPaths.clientDirectory, strerror(error), error);
        return false;
    }
    return true;
}

} // namespace

bool openLogFile()
{
    daemonLogFile.setPath(daemonPaths.logPath);
    if (daemonLogFile.open())
        return true;
    int error = errno;
    fprintf(stderr,
            gettext("[%s][Error: 0005] Failed to open log file '%s' (error ('%s', %d)). Please "
                    "check the permissions on the directory and log file, then try again.\n"),
            P, daemonPaths.logPath, strerror(error), error);
    return false;
}

// Accepts a directory the daemon's account owns, takes over one left by root, and makes a missing
// one. lstat looks at the path itself, so a link is judged as a link and not by its target.
bool checkSocketDirectory()
{
    char directory[sizeof daemonPaths.clientDirectory];
    clientDirectoryWithoutSlash(directory, sizeof directory);
    struct stat status;
    if (lstat(directory, &status) == 0) {
        if (status.st_uid == geteuid() && S_ISDIR(status.st_mode))
            return true;
        // rmdir succeeds only on an empty directory; when it fails, the directory stays and is
        // used as it is.
        if (isLeftByRoot(status))
            return rmdir(directory) != 0 || makeSocketDirectory(directory);
        char own[128];
        char owner[128];
        userName(geteuid(), own, sizeof(own));
        userName(status.st_uid, owner, sizeof(owner));
        fprintf(stderr,
                gettext("[%s][Error: 0007] Socket directory '%s' must be owned by user '%s' (id "
                        "%d) but is owned by user '%s' (id %d). Please correct the ownership on "
                        "the directory and try again.\n"),
                P, daemonPaths.clientDirectory, own, static_cast<int>(geteuid()), owner,
                static_cast<int>(status.st_uid));
        return false;
    }
    if (errno != ENOENT)
        return true;
    return makeSocketDirectory(directory);
}

// Leaves the contents alone, since they may be a running daemon's pid; daemonise truncates the
// file only once it holds the lock. An existing file keeps its mode, and O_NOFOLLOW refuses a link
// as the last part of the path.
bool openLockFile()
{
    lockDescriptor = open(daemonPaths.lockPath, O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (lockDescriptor < 0 && errno == ENOENT)
        lockDescriptor = open(daemonPaths.lockPath, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0640);
    if (lockDescriptor >= 0)
        return true;
    int error = errno;
    fprintf(stderr,
            gettext("[%s][Error: 0003] Failed to open lock file '%s' (error ('%s', %d)). Please "
                    "check the permissions on the directory and lock file, then try again.\n"),
            P, daemonPaths.lockPath, strerror(error), error);
    return false;
}

bool openDaemonFiles()
{
    if (!openLogFile() || !checkSocketDirectory() || !openLockFile())
        return false;
    // Only a test: a child made by fork does not inherit lockf locks, so daemonise takes the real
    // one after forking. Testing here still lets a second start fail in the process its caller
    // waits for.
    if (lockf(lockDescriptor, F_TEST, 10) != 0) {
        reportAlreadyRunning();
        return false;
    }
    return true;
}

void daemonise()
{
    if (!openDaemonFiles())
        reportNotStarting();
    if (ZVD_FORK) {
        daemonLog("%s is forking\n", P);
        pid_t child = fork();
        if (child < 0) {
            daemonLog("fork() FAILED %d", errno);
            exit(1);
        }
        // _exit skips the atexit handlers and does not write buffered output a second time. Status
        // 0 tells only that the fork worked.
        if (child > 0)
            _exit(0);
    }
    // Two daemons started together can both pass the earlier test; F_TLOCK lets one through, and
    // the other exits before it touches the pid text. lockf counts from the file offset, hence the
    // lseek.
    if (lseek(lockDescriptor, 0, SEEK_SET) != 0 || lockf(lockDescriptor, F_TLOCK, 10) != 0) {
        reportAlreadyRunning();
        reportNotStarting();
    }
    // The lock file says which process holds the lock, for the script that stops the daemon.
    char pidText[32];
    int length = snprintf(pidText, sizeof(pidText), "%d\n", getpid());
    // Emptied first: writing 987 over 12345 would otherwise leave a stray 5 on a second line.
    if (ftruncate(lockDescriptor, 0) == 0)
        (void)!pwrite(lockDescriptor, pidText, length, 0);
    setsid();
    (void)!chdir("/");
    closeInheritedDescriptors();
    // The socket file that bind makes later depends on this: clients of other accounts need write
    // permission on it to send.
    umask(0);
}

void installSignalHandlers()
{
    struct sigaction action;
    memset(&action, 0, sizeof(action));
    action.sa_handler = daemonSignalHandler;
    sigemptyset(&action.sa_mask);
    for (int signo = 1; signo < SIGRTMAX; signo++) {
        // The C library's own signals (thread cancellation, set*id) stay its own.
        if (signo == SIGILL || signo == SIGSEGV || signo == SIGBUS || signo == 32 || signo == 33)
            continue;
        // EINVAL is expected for SIGKILL and SIGSTOP, which cannot be caught.
        if (sigaction(signo, &action, nullptr) != 0 && errno != EINVAL)
            daemonLog("Warning: Could not register sigaction for %d, errno=%d\n", signo, errno);
    }
    struct sigaction fault;
    memset(&fault, 0, sizeof(fault));
    fault.sa_sigaction = daemonFaultHandler;
    // SA_SIGINFO passes the code and address the handler reads. SA_RESETHAND restores the default
    // action on entry, so a second such signal ends the process instead of entering the handler
    // again.
    fault.sa_flags = SA_SIGINFO | SA_RESETHAND;
    sigemptyset(&fault.sa_mask);
    sigaction(SIGILL, &fault, nullptr);
    sigaction(SIGSEGV, &fault, nullptr);
    sigaction(SIGBUS, &fault, nullptr);
}

void openDaemonSocket()
{
    daemonSocket = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (daemonSocket < 0) {
        daemonLog("socket() FAILED %d", errno);
        exit(1);
    }
    // bind fails when the path exists, as it does after a daemon was killed. The lock is already
    // held, so no running daemon with the same lock file is using it.
    unlink(daemonPaths.socketPath);
    if (bind(daemonSocket, reinterpret_cast<sockaddr*>(&daemonAddress), kSocketAddressLength) != 0) {
        daemonLog("bind() FAILED %d", errno);
        exit(1);
    }
    // Without this, received datagrams carry no credentials and receiveOneMessage would drop them.
    if (!enablePassCredentials(daemonSocket)) {
        daemonLog("setsockopt() FAILED %d", errno);
        exit(1);
    }
}

// runDaemon registers this after daemonise, so a start that finds the lock taken exits without
// removing the running daemon's socket and lock file.
void daemonExitHandler()
{
    daemonLog("%s is terminating\n\n", P);
    clientManager.sweepDeadClients();
    close(daemonSocket);
    close(lockDescriptor);
    unlink(daemonPaths.socketPath);
    unlink(daemonPaths.lockPath);
    // Fails while client sockets are left in the directory, which then stays.
    rmdir(daemonPaths.clientDirectory);
    resetDaemonSwitches();
}

int runDaemon(int argc, char** argv)
{
    installDaemonReportHooks();
    loadDaemonConfig(daemonConfigurationPath());
    setlocale(LC_ALL, "");
    bindtextdomain("heliart", LOCALISATION_FILES_DIR);
    textdomain("heliart");
    switchAccount();
    if (!makeDaemonPaths()) {
        fprintf(stderr, "%s", gettext("Couldn't make daemon paths\n"));
        exit(1);
    }
    placeStorageWithDaemonPaths();
    if (argc > 1) {
        printf(gettext("[%s][Error: 0001]  %s \"%s\"\n%s\n[%s] Usage: /etc/init.d/heliart "
                       "[start|stop]\n"),
               P, P, argv[0], getVersionText(), P);
        fflush(stdout);
        exit(1);
    }
    daemonise();
    atexit(daemonExitHandler);
    daemonLog("%s %dMb\n", PTC_STORAGE_PATH, static_cast<int>(PTC_STORAGE_MAX_SIZE));
    mainThread = pthread_self();
    daemonLog("Started pid=%d\n", getpid());
    memset(&daemonAddress, 0, sizeof(daemonAddress));
    daemonAddress.sun_family = AF_UNIX;
    // One byte is kept for the terminating zero, which comes from the memset because memcpy copies
    // only the path.
    if (daemonPaths.socketPathLength > kSocketPathSize - 1) {
        daemonLog("Path too long for AF_UNIX");
        exit(1);
    }
    memcpy(daemonAddress.sun_path, daemonPaths.socketPath, daemonPaths.socketPathLength);
    installSignalHandlers();
    createServices();
    // The services start before the socket exists, so no request arrives before a thread can take
    // it.
    if (!startServices()) {
        daemonLog("No services to start");
        exit(1);
    }
    openDaemonSocket();
    mainLoop();
}
