// Kept replies and the thread that sends them again.
#include "daemon/ReplyResender.h"

#include "daemon/DaemonLog.h"

#include <errno.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>

namespace {

// Keeps copies of datagrams in one linked list, oldest first, and retries them from a single
// detached thread. keep checks and copies a reply before it takes keptLock, then tests the limits,
// starts the thread if needed and appends under the lock. sendKept walks the list under the same
// lock, frees what sendAgain reports as finished, and pauses with the lock released. keptLock
// guards the list, keptCount and senderStarted.
constexpr size_t kControlSpace = 64;

// One allocation holds the fields and the datagram, which runs on past the one-byte array, so
// bytes must stay the last member. The socket is only a descriptor number, not a duplicate: it has
// to stay open while the reply is kept.
struct KeptReply {
    KeptReply* next;
    int socket;
    uid_t account;
    int64_t untilNs;
    sockaddr_un name;
    socklen_t nameLength;
    unsigned char control[kControlSpace];
    size_t controlLength;
    size_t length;
    unsigned char bytes[1];
};

pthread_mutex_t keptLock = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t keptAdded = PTHREAD_COND_INITIALIZER;
KeptReply* keptHead = nullptr;
size_t keptCount = 0;
bool senderStarted = false;

// The monotonic clock keeps the deadlines steady when the system time is set.
int64_t nowNs()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// A copy would hold only a descriptor's number, which may be closed or mean another file by the
// time of the retry, so keep refuses such messages.
bool passesDescriptors(const msghdr& msg)
{
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr;
         c = CMSG_NXTHDR(const_cast<msghdr*>(&msg), c))
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS)
            return true;
    return false;
}

// The caller must hold keptLock, as this walks the shared list.
size_t keptFor(uid_t account)
{
    size_t count = 0;
    for (KeptReply* r = keptHead; r != nullptr; r = r->next)
        count += r->account == account;
    return count;
}

// True when the reply is done with: it left, its receiver is gone, or its time is up.
bool sendAgain(KeptReply* reply, int64_t now)
{
    iovec whole = {reply->bytes, reply->length};
    msghdr msg;
    memset(&msg, 0, sizeof msg);
    msg.msg_name = &reply->name;
    msg.msg_namelen = reply->nameLength;
    msg.msg_iov = &whole;
    msg.msg_iovlen = 1;
    msg.msg_control = reply->controlLength > 0 ? reply->control : nullptr;
    msg.msg_controllen = reply->controlLength;
    ssize_t sent;
    do
        sent = sendmsg(reply->socket, &msg, MSG_DONTWAIT);
    while (sent < 0 && errno == EINTR);
    // Only a full queue is worth another try; any other error ends the reply without a log line.
    if (sent >= 0 || errno != EAGAIN)
        return true;
    // The deadline is tested after the send, so even an overdue reply gets one more attempt before
    // it is dropped.
    if (now < reply->untilNs)
        return false;
    daemonLog("A reply to %s stayed in a full queue and is lost\n", reply->name.sun_path);
    return true;
}

void* sendKept(void*)
{
    pthread_mutex_lock(&keptLock);
    for (;;) {
        // The wait releases keptLock, and the loop tests the list again because a wait can wake
        // without a signal.
        while (keptHead == nullptr)
            pthread_cond_wait(&keptAdded, &keptLock);
        const int64_t now = nowNs();
        // A receiver still full takes none of its later replies in this pass: they would
        // overtake the one before them.
        const sockaddr_un* blocked[ReplyResender::kMaxKept];
        size_t blockedCount = 0;
        // link is the address of the pointer that leads to the current reply, so the head and
        // later entries are unlinked in the same way.
        KeptReply** link = &keptHead;
        while (*link != nullptr) {
            KeptReply* reply = *link;
            bool waits = false;
            for (size_t i = 0; i < blockedCount && !waits; i++)
                waits = strncmp(blocked[i]->sun_path, reply->name.sun_path,
                                sizeof reply->name.sun_path) == 0;
            // With A1, B1, A2 in the list and A's queue full, A1 stays, B1 is sent and A2 is
            // passed over untried.
            if (waits) {
                link = &reply->next;
            } else if (sendAgain(reply, now)) {
                *link = reply->next;
                keptCount--;
                free(reply);
            } else {
                // The stored pointer leads into the reply itself. That holds for the pass, since a
                // blocked reply stays in the list and only this thread frees listed ones.
                if (blockedCount < ReplyResender::kMaxKept)
                    blocked[blockedCount++] = &reply->name;
                link = &reply->next;
            }
        }
        if (keptHead == nullptr)
            continue;
        // A slot opens whenever the receiver reads: look again soon.
        pthread_mutex_unlock(&keptLock);
        // One millisecond, slept without the lock so that keep and waiting can get in.
        timespec pause = {0, 1000000};
        nanosleep(&pause, nullptr);
        pthread_mutex_lock(&keptLock);
    }
    return nullptr;
}

} // namespace

bool ReplyResender::keep(int socket, const msghdr& msg)
{
    const sockaddr_un* name = static_cast<const sockaddr_un*>(msg.msg_name);
    if (name == nullptr || msg.msg_controllen > kControlSpace || passesDescriptors(msg))
        return false;
    size_t length = 0;
    for (size_t i = 0; i < size_t(msg.msg_iovlen); i++)
        length += msg.msg_iov[i].iov_len;
    if (length > kLargestReply)
        return false;
    // Only a receiver on a socket file is kept for; the file's owner is the account it counts
    // against.
    struct stat receiver;
    // A name that starts with a zero byte has no file, hence no owner to count against. lstat does
    // not follow a symbolic link, so a link to a socket is refused too.
    if (name->sun_path[0] == '\0' || lstat(name->sun_path, &receiver) != 0 ||
        !S_ISSOCK(receiver.st_mode))
        return false;
    KeptReply* reply = static_cast<KeptReply*>(malloc(sizeof(KeptReply) + length));
    if (reply == nullptr)
        return false;
    memset(reply, 0, sizeof *reply);
    reply->socket = socket;
    reply->account = receiver.st_uid;
    reply->untilNs = nowNs() + kKeptNs;
    memcpy(&reply->name, name, msg.msg_namelen < sizeof reply->name ? msg.msg_namelen
                                                                   : sizeof reply->name);
    reply->nameLength = msg.msg_namelen;
    if (msg.msg_controllen > 0)
        memcpy(reply->control, msg.msg_control, msg.msg_controllen);
    reply->controlLength = msg.msg_controllen;
    size_t at = 0;
    for (size_t i = 0; i < size_t(msg.msg_iovlen); i++) {
        // The pieces are joined end to end: pieces of 80 and 24 bytes land at offsets 0 and 80 and
        // are later sent as one of 104.
        memcpy(reply->bytes + at, msg.msg_iov[i].iov_base, msg.msg_iov[i].iov_len);
        at += msg.msg_iov[i].iov_len;
    }
    reply->length = length;
    pthread_mutex_lock(&keptLock);
    // The test and the append share one hold of the lock, so two callers cannot both take the last
    // place. An account with 32 replies waiting is refused even when the list has room.
    bool kept = keptCount < kMaxKept && keptFor(reply->account) < kMaxPerAccount;
    // The thread starts with the first reply that fits. If creation fails, senderStarted stays
    // false and the next call tries again. A new thread blocks on keptLock until the reply is in
    // the list.
    if (kept && !senderStarted) {
        pthread_t thread;
        pthread_attr_t attributes;
        pthread_attr_init(&attributes);
        pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
        senderStarted = pthread_create(&thread, &attributes, sendKept, nullptr) == 0;
        pthread_attr_destroy(&attributes);
        kept = senderStarted;
    }
    if (kept) {
        // Oldest first: a receiver's replies arrive in the order they were made.
        KeptReply** link = &keptHead;
        while (*link != nullptr)
            link = &(*link)->next;
        *link = reply;
        keptCount++;
        pthread_cond_signal(&keptAdded);
    }
    pthread_mutex_unlock(&keptLock);
    // A kept reply now belongs to the list and may already be freed by the thread; only a refused
    // one is still ours.
    if (!kept)
        free(reply);
    return kept;
}

size_t ReplyResender::waiting()
{
    pthread_mutex_lock(&keptLock);
    const size_t count = keptCount;
    pthread_mutex_unlock(&keptLock);
    return count;
}
