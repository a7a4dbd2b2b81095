// The channel's socket: binding it in the client-socket directory (or taking over the one an
// execve handed on), the handshake, and the new socket and identity of a forked child.
#include "zvDaemon/client/VellocServerChannel.h"

#include "zvDaemon/client/ChannelDebug.h"
#include "zvDaemon/client/ListenerThread.h"
#include "zvDaemon/client/PassthroughHandlers.h"

#include "daemonProtocol/DaemonCredentials.h"
#include "daemonProtocol/DaemonPaths.h"
#include "daemonProtocol/PeerSocketAddress.h"
#include "errorManager/tamber/ErrorCatalogue.h"
#include "utility/ReportHooks.h"
#include "utility/Utility.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

int channelHandOverSocket = -1;
bool channelSecureStart = false;

namespace {

// How long a forked child waits for a daemon that is being restarted; a program's start waits
// less, since no daemon at all is the likelier reason there, and it should be told soon. The
// looks begin often and back off.
constexpr int64_t kRestartWaitNanoseconds = 10000000000;
constexpr int64_t kStartWaitNanoseconds = 2000000000;
constexpr useconds_t kFirstPollMicroseconds = 5000;
constexpr useconds_t kLastPollMicroseconds = 100000;


// Sleeps `*pause` microseconds and doubles it up to the last pause; false once `giveUp` (a
// monotonic time) has passed.
bool pauseBeforeRetry(int64_t giveUp, useconds_t* pause)
{
    if (Utility::monotonicNanoseconds() >= giveUp)
        return false;
    usleep(*pause);
    *pause = *pause * 2 < kLastPollMicroseconds ? *pause * 2 : kLastPollMicroseconds;
    return true;
}

// A stopped daemon removes the client directory, and a restarting one makes it again: the
// socket can be bound once it is there (or `giveUp` has passed).
void waitForClientDirectory(int64_t giveUp)
{
    useconds_t pause = kFirstPollMicroseconds;
    struct stat directory;
    while (stat(daemonPaths.clientDirectory, &directory) != 0 && errno == ENOENT) {
        if (!pauseBeforeRetry(giveUp, &pause))
            return;
    }
}

// Names tried when the pid's own is taken; each is random, so one is as good as many.
const int kAlternativeNameAttempts = 8;

void channelLine(const char* format, ...) __attribute__((format(printf, 1, 2)));
void channelLine(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    vwriteDebugMessage(DEBUG_CATEGORY_CHANNEL, 1, format, args);
    va_end(args);
}

// The highest closed descriptor below the soft limit and above `fd`, or fd itself.
int moveBelowLimit(int fd)
{
    rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        reportThroughHooks(SEVERITY_ERROR, "VSC: getrlimit failed %d\n", errno);
    rlim_t top = limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > 65536 ? 65536 : limit.rlim_cur;
    for (long candidate = long(top) - 1; candidate > fd; candidate--) {
        struct stat unused;
        if (fstat(int(candidate), &unused) == 0 || errno != EBADF)
            continue;
        if (dup2(fd, int(candidate)) == candidate) {
            close(fd);
            return int(candidate);
        }
    }
    reportThroughHooks(SEVERITY_WARNING, "VSC: Could not dup() ctrlFD, continuing with original (%d)\n",
                       fd);
    return fd;
}

} // namespace

void VellocServerChannel::startListener(ThreadContext* t, int wakeSignal, int pollTimeoutMs,
                                        bool waitForRestartedDaemon)
{
    createListenerObject(wakeSignal, pollTimeoutMs);
    initialise(t, true, waitForRestartedDaemon);
    listener->registerHandler(new ProcPassthroughPacketHandler(), 0, "ProcPacketHandler");
    listener->registerHandler(new PtracePassthroughPacketHandler(), 1,
                              "PtracePassthroughPacketHandler");
    listener->createListener();
}

namespace {

// Binds `fd` at `address`; 0 or the errno.
int bindAt(int fd, const sockaddr_un& address)
{
    mode_t oldMask = umask(0);
    int bound = bind(fd, reinterpret_cast<const sockaddr*>(&address), kSocketAddressLength);
    int error = bound == 0 ? 0 : errno;
    umask(oldMask);
    return error;
}

// A name nobody can take beforehand must be one nobody can foresee.
unsigned long long unpredictableNumber()
{
    unsigned long long random = 0;
    if (getrandom(&random, sizeof random, 0) == ssize_t(sizeof random))
        return random;
    return uint64_t(Utility::monotonicNanoseconds()) * 0x9E3779B97F4A7C15ull ^ uint64_t(getpid());
}

// Whether the entry at `path` is this account's (or may be removed by it anyway).
bool entryIsOurs(const char* path)
{
    struct stat entry;
    return lstat(path, &entry) != 0 || entry.st_uid == geteuid() || geteuid() == 0;
}

} // namespace

bool VellocServerChannel::bindOwnSocket()
{
    int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
    if (fd < 0)
        reportThroughHooks(SEVERITY_ERROR, "VSC: Couldn't create socket (errno %d)\n", errno);
    channelLine("VSC: Binding to address '%s'", ownAddress.sun_path);
    int error = bindAt(fd, ownAddress);
    if (error == EADDRINUSE && entryIsOurs(ownAddress.sun_path)) {
        // A socket left by an earlier process of this pid. unlink removes the name only,
        // never what a link there points to.
        if (unlink(ownAddress.sun_path) != 0) {
            reportThroughHooks(SEVERITY_WARNING, "VSC: unlink of socket failed %d, sleeping\n", errno);
            usleep(10);
        }
        error = bindAt(fd, ownAddress);
    }
    if (error == EADDRINUSE) {
        // Another account took this pid's name in the shared directory first: the socket goes
        // under another name, which the daemon learns from the handshake's sender and peers
        // find by its owner.
        reportThroughHooks(SEVERITY_WARNING,
                           "VSC: %s belongs to another account; binding another name\n",
                           ownAddress.sun_path);
        for (int attempt = 0; attempt < kAlternativeNameAttempts && error == EADDRINUSE;
             attempt++) {
            unsigned long long random = unpredictableNumber();
            sockaddr_un other = ownAddress;
            if (!alternativeSocketPath(pid, random, other.sun_path, sizeof other.sun_path))
                break;
            error = bindAt(fd, other);
            if (error == 0)
                ownAddress = other;
        }
    }
    if (error != 0) {
        reportThroughHooks(SEVERITY_WARNING, "VSC: Couldn't bind(%d,%s) errno=%d\n", fd,
                           ownAddress.sun_path, error);
        close(fd);
        return false;
    }
    fd = moveBelowLimit(fd);
    fcntl(fd, F_SETFD, 0);
    pthread_mutex_lock(&mutex);
    ctrlFD = fd;
    pthread_mutex_unlock(&mutex);
    return true;
}

void VellocServerChannel::initialise(ThreadContext* t, bool searchForReadySocket,
                                     bool waitForRestartedDaemon)
{
    senderPid = getpid();
    if (!identitySet) {
        const int64_t now = Utility::monotonicNanoseconds();
        clientIdSeconds = uint64_t(now / 1000000000);
        clientIdNanoseconds = uint64_t(now % 1000000000);
    }
    memset(&ownAddress, 0, sizeof ownAddress);
    ownAddress.sun_family = AF_UNIX;
    clientSocketPath(pid, ownAddress.sun_path, sizeof ownAddress.sun_path);
    pthread_mutex_lock(&mutex);
    ctrlFD = channelHandOverSocket;
    pthread_mutex_unlock(&mutex);
    channelHandOverSocket = -1;
    channelLine("VSC::initialise. ctrlfd %d", int(ctrlFD));
    if (ctrlFD == -1 && searchForReadySocket)
        adoptReadySocket();
    else if (ctrlFD != -1)
        takeBoundName();
    const int64_t giveUp =
        Utility::monotonicNanoseconds() +
        (waitForRestartedDaemon ? kRestartWaitNanoseconds : kStartWaitNanoseconds);
    if (ctrlFD == -1) {
        waitForClientDirectory(giveUp);
        bindOwnSocket();
    }
    if (ctrlFD != -1) {
        if (!enablePassCredentials(ctrlFD))
            reportThroughHooks(SEVERITY_ERROR, "VSC: setsockopt errno=%d\n", errno);
        int sendBuffer = 0;
        socklen_t length = sizeof sendBuffer;
        if (getsockopt(ctrlFD, SOL_SOCKET, SO_SNDBUF, &sendBuffer, &length) != 0)
            reportThroughHooks(SEVERITY_ERROR, "VSC: getsockopt errno=%d\n", errno);
        maxPacketSize = sendBuffer / 2;
        // A peer that never reads would hold a blocking send for ever; with a time-out the
        // send is tried six times and then given up like a full socket.
        timeval sendLimit = {0, 200000};
        setsockopt(ctrlFD, SOL_SOCKET, SO_SNDTIMEO, &sendLimit, sizeof sendLimit);
        if (maxPacketSize < 1)
            reportThroughHooks(SEVERITY_ERROR, "VSC: Payload cannot fit into packets: %d - %d = %d\n",
                               int(maxPacketSize), int(kDaemonHeaderSize), int(maxPacketSize));
    }
    shakeHandsWithServer(giveUp);
    sbcIgnored = false;
    // The block cache must not serve a process with mixed credentials or a secure start.
    uid_t ruid, euid, suid;
    gid_t rgid, egid, sgid;
    bool uniform = getresuid(&ruid, &euid, &suid) == 0 && getresgid(&rgid, &egid, &sgid) == 0 &&
                   ruid == euid && euid == suid && rgid == egid && egid == sgid &&
                   !channelSecureStart;
    if (!uniform)
        sbcIgnoreThisClient(t);
    channelLine("VSC: Connected (fd %d)", int(ctrlFD));
}

void VellocServerChannel::adoptReadySocket()
{
    rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        reportThroughHooks(SEVERITY_ERROR, "VSC: getrlimit failed, error %d\n", errno);
    long top = limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > 65536 ? 65536 : long(limit.rlim_cur);
    // Only the open descriptors are looked at: testing every number up to a high limit one by
    // one made each start slow.
    FileDescriptorBitmap open;
    open.size = uint32_t((top + 7) / 8);
    open.bits = static_cast<uint8_t*>(calloc(open.size, 1));
    if (open.bits == nullptr)
        return;
    Utility::markOpenFileDescriptors(&open, int(top));
    for (long fd = Utility::previousMarkedDescriptor(&open, int(top - 1)); fd >= 0;
         fd = Utility::previousMarkedDescriptor(&open, int(fd - 1))) {
        struct stat status;
        if (fstat(int(fd), &status) != 0 || !S_ISSOCK(status.st_mode))
            continue;
        sockaddr_un bound;
        socklen_t length = sizeof bound;
        memset(&bound, 0, sizeof bound);
        if (getsockname(int(fd), reinterpret_cast<sockaddr*>(&bound), &length) != 0 ||
            bound.sun_family != AF_UNIX || !isOwnSocketName(bound.sun_path))
            continue;
        ownAddress = bound;
        channelLine("VSC: Found ready unix socket (%s) at %d", bound.sun_path, int(fd));
        pthread_mutex_lock(&mutex);
        ctrlFD = int(fd);
        pthread_mutex_unlock(&mutex);
        channelLine("VSC: Connected to already-open socket %d", int(fd));
        free(open.bits);
        return;
    }
    free(open.bits);
}

bool VellocServerChannel::isOwnSocketName(const char* path)
{
    size_t directory = daemonPaths.clientDirectoryLength;
    return strncmp(path, daemonPaths.clientDirectory, directory) == 0 &&
           namesSocketOf(path + directory, pid);
}

void VellocServerChannel::takeBoundName()
{
    sockaddr_un bound;
    socklen_t length = sizeof bound;
    memset(&bound, 0, sizeof bound);
    // A socket handed over by execve may have been bound under the other name.
    if (getsockname(ctrlFD, reinterpret_cast<sockaddr*>(&bound), &length) == 0 &&
        bound.sun_family == AF_UNIX && isOwnSocketName(bound.sun_path))
        ownAddress = bound;
}

void VellocServerChannel::shakeHandsWithServer(int64_t giveUp)
{
    DaemonMessageHeader header;
    initialiseMessageHeader(header, SERVICE_HANDSHAKE, CODE_HANDSHAKE, pid, clientIdSeconds,
                            clientIdNanoseconds, 0);
    MessageRecord record(&header);
    int error = ENOENT;
    useconds_t pause = kFirstPollMicroseconds;
    while (ctrlFD != -1) {
        if (sendToServer(&record) == SendOK)
            return;
        error = lastSendError;
        // Something reads at the daemon's name but takes nothing now (a stopped daemon, or one
        // behind another account's flood): the handshake only shows that it is there, and its
        // services are optional, so the program runs on without waiting for it.
        if (error == EAGAIN || error == ENOBUFS) {
            reportThroughHooks(SEVERITY_WARNING,
                               "VSC: the daemon takes no messages now (errno %d); running on\n",
                               error);
            __atomic_store_n(&unansweredDaemonCount, kUnansweredDaemonRequestsWaitedFor,
                             __ATOMIC_RELEASE);
            return;
        }
        // No socket at the daemon's name, or one that no daemon reads yet: a restart.
        const bool restarting = error == ENOENT || error == ECONNREFUSED;
        if (!restarting || !pauseBeforeRetry(giveUp, &pause))
            break;
    }
    reportDaemonUnreachable(ReportState{"src/zvDaemon/client/VellocServerChannel",
                                        "void VellocServerChannel::shakeHandsWithServer()", 366},
                            "heliart-daemon", strerror(error), error, "heliart-daemon");
}

void VellocServerChannel::handleFork(ThreadContext* t)
{
    parentPid = pid;
    pid = getpid();
    identitySet = false;
    channelLine("VSC: %s: Closing ctrlFD (was %d)", "handleFork", int(ctrlFD));
    if (ctrlFD >= 0)
        close(ctrlFD);
    ctrlFD = -1;
    pthread_mutex_init(&mutex, nullptr);
    // The daemon may be restarting just now; the program's child must not end for that.
    initialise(t, false, true);
    if (listener != nullptr) {
        channelLine("VSC: %s: Creating the listener thread...\n", "handleFork");
        listener->createListener();
        channelLine("VSC: %s: Creating the listener thread is complete.\n", "handleFork");
    }
}
