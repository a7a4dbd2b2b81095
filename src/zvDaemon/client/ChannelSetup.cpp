// The channel's life: construction, the bound socket and the handshake, the listener, fork,
// moves of the socket out of the subject's way, and the goodbye at exit.
#include "zvDaemon/client/VellocServerChannel.h"

#include "zvDaemon/client/ChannelDebug.h"
#include "zvDaemon/client/ListenerThread.h"

#include "daemonProtocol/DaemonCredentials.h"
#include "daemonProtocol/DaemonPaths.h"
#include "errorManager/tamber/ErrorCatalogue.h"
#include "utility/ReportHooks.h"
#include "utility/Utility.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace {

void channelLine(const char* format, ...) __attribute__((format(printf, 1, 2)));
void channelLine(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    vwriteDebugMessage(DEBUG_CATEGORY_CHANNEL, 1, format, args);
    va_end(args);
}

// Copies at most one byte less than sun_path holds. As the structure was zeroed first, the path is
// always terminated, and a longer one is cut.
void fillAddress(sockaddr_un* address, const char* path, size_t length)
{
    memset(address, 0, sizeof *address);
    address->sun_family = AF_UNIX;
    if (length >= sizeof address->sun_path)
        length = sizeof address->sun_path - 1;
    memcpy(address->sun_path, path, length);
}

} // namespace

VellocServerChannel::VellocServerChannel()
    : clientIdSeconds(kUnsetClientIdWord), clientIdNanoseconds(kUnsetClientIdWord), ctrlFD(-1),
      talkedToDaemon(false), listener(nullptr), pid(getpid()), parentPid(getppid()), closing(false),
      sbcIgnored(false), maxPacketSize(0), senderPid(0), identitySet(false), lastSendError(0),
      unansweredDaemonCount(0)
{
    // No socket is opened here: ctrlFD stays -1, which isConnected() reports as not connected. The
    // zeroed ownAddress likewise tells closeConnection() that there is no name to remove.
    pthread_mutex_init(&mutex, nullptr);
    memset(&ownAddress, 0, sizeof ownAddress);
    // The paths are filled once per process (a test may have placed them elsewhere first).
    if (daemonPaths.socketPathLength == 0 && !makeDaemonPaths())
        reportThroughHooks(SEVERITY_ERROR, "Couldn't makeDaemonPaths - worldTag too large?");
    fillAddress(&daemonAddress, daemonPaths.socketPath, daemonPaths.socketPathLength);
}

VellocServerChannel::~VellocServerChannel()
{
    channelLine("VSC: Destructor: Closing ctrlFD %d", int(ctrlFD));
    if (ctrlFD >= 0)
        close(ctrlFD);
    delete listener;
    pthread_mutex_destroy(&mutex);
}

void VellocServerChannel::createListenerObject(int wakeSignal, int pollTimeoutMs)
{
    channelLine("VSC: Creating the listener object");
    // The channel owns at most one listener, so an earlier one is deleted before its replacement
    // is made.
    delete listener;
    listener = new LT(this, wakeSignal, pollTimeoutMs);
}

int VellocServerChannel::bytesPending()
{
    int size = -1;
    // Without a socket the descriptor is -1, the ioctl fails, and the result is -1 just as for any
    // other error.
    if (ioctl(currentSocket(), FIONREAD, &size) != 0)
        return -1;
    return size;
}

bool VellocServerChannel::isConnected()
{
    return currentSocket() != -1;
}

int VellocServerChannel::currentSocket()
{
    // The functions that move the socket change ctrlFD under this mutex, so the number read is
    // never one from the middle of a move.
    pthread_mutex_lock(&mutex);
    int fd = ctrlFD;
    pthread_mutex_unlock(&mutex);
    return fd;
}

bool VellocServerChannel::isDaemonAccount(uint32_t uid)
{
    // Root is accepted without looking at the socket file, so this holds even when the file is
    // missing. For any other account a missing file means false.
    if (uid == 0)
        return true;
    struct stat socketFile;
    // The socket file's owner is the daemon's account; a link there proves nothing.
    if (lstat(daemonAddress.sun_path, &socketFile) != 0 || !S_ISSOCK(socketFile.st_mode))
        return false;
    return socketFile.st_uid == uid;
}

void VellocServerChannel::tryMovingSocketFdBelowThisValue(int limit)
{
    // The limit itself is already too high: with a limit of 10, descriptor 9 stays and 10 is
    // moved.
    if (ctrlFD < 0 || ctrlFD < limit)
        return;
    // The listener is stopped before the mutex is taken and resumed after it is released, so it
    // does not run while the descriptor's number changes.
    if (listener)
        listener->suspend();
    pthread_mutex_lock(&mutex);
    int moved = Utility::moveFileDescriptorBelow(ctrlFD, limit);
    // If no lower number is to be had, the channel simply keeps the old one.
    if (moved >= 0) {
        channelLine("VSC: tryMovingSocketFdBelowThisValue moved ctrlFD from %d to %d", int(ctrlFD),
                    moved);
        ctrlFD = moved;
        // Clears the close-on-exec flag on the new number, so the socket stays open across an
        // exec.
        fcntl(moved, F_SETFD, 0);
    }
    pthread_mutex_unlock(&mutex);
    if (listener)
        listener->resume();
}

void VellocServerChannel::protectSocketFd(int fd)
{
    // Acts only when the given number is the channel's own socket; any other descriptor is left
    // alone.
    if (ctrlFD < 0 || ctrlFD != fd)
        return;
    if (listener)
        listener->suspend();
    pthread_mutex_lock(&mutex);
    // Unlike the move below a limit, failing here is reported as an error, because the channel may
    // not stay on this number.
    int moved = Utility::moveFileDescriptorHigh(fd, true);
    if (moved < 0)
        reportThroughHooks(SEVERITY_ERROR, "VSC: protectSocketFd could not find an alternative ctrlFD.\n");
    fcntl(moved, F_SETFD, 0);
    channelLine("VSC: protectSocketFd moved ctrlFD from %d to %d", fd, moved);
    ctrlFD = moved;
    pthread_mutex_unlock(&mutex);
    if (listener)
        listener->resume();
}

void VellocServerChannel::closeConnection()
{
    closing = true;
    channelLine("VSC: %s: Closing Socket %s", "closeConnection", ownAddress.sun_path);
    // An empty path means that no name was ever recorded for this socket, so there is nothing to
    // unlink.
    if (ownAddress.sun_path[0] != 0 && unlink(ownAddress.sun_path) != 0) {
        int error = errno;
        channelLine("VSC: unlink of %s failed (%d)\n", ownAddress.sun_path, error);
        // The warning is limited to builds or modes where LISTENER_IS_PTHREAD holds, and a refusal
        // with EACCES stays in the trace only.
        if (LISTENER_IS_PTHREAD && error != EACCES)
            reportThroughHooks(SEVERITY_WARNING, "VSC: unlink of %s failed (%d)\n",
                               ownAddress.sun_path, error);
    }
    // Removing the name does not close the socket, so the goodbye can still be sent through
    // ctrlFD, which the destructor closes later. The result is ignored, and no reply is awaited.
    if (talkedToDaemon) {
        channelLine("VSC: saying goodbye");
        DaemonMessageHeader header;
        initialiseMessageHeader(header, SERVICE_GOODBYE, 0, getpid(), clientIdSeconds,
                                clientIdNanoseconds, 0);
        MessageRecord record(&header);
        sendToServer(&record);
    }
}
