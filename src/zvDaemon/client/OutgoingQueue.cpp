// The listener's queue of messages to resend.
#include "zvDaemon/client/OutgoingQueue.h"

#include <stdlib.h>
#include <string.h>

// Keeps deep copies of unsent messages in a singly linked list and offers them again later. append
// flattens a MessageRecord into one heap block, and resendAll rebuilds a temporary record over
// that block for a callback, freeing the block once the callback returns true. One mutex guards
// the list and its count.
OutgoingQueue::OutgoingQueue() : head_(nullptr), count_(0)
{
    pthread_mutex_init(&lock_, nullptr);
}

OutgoingQueue::~OutgoingQueue()
{
    clear();
    pthread_mutex_destroy(&lock_);
}

// Walks the list without locking, so the caller must hold lock_. The comparison is bounded because
// sun_path may fill its array without a terminator.
size_t OutgoingQueue::queuedFor(const sockaddr_un& address)
{
    size_t count = 0;
    for (Entry* entry = head_; entry; entry = entry->next)
        if (strncmp(entry->address.sun_path, address.sun_path, sizeof address.sun_path) == 0)
            count++;
    return count;
}

bool OutgoingQueue::append(const MessageRecord* record)
{
    pthread_mutex_lock(&lock_);
    bool full = count_ >= kMaxQueued || queuedFor(record->destination) >= kMaxPerReceiver;
    pthread_mutex_unlock(&lock_);
    if (full)
        return false;
    // Pair 0 is stored separately as the entry's header, so only the remaining bytes need room
    // behind the struct.
    size_t payload = record->totalLength - kDaemonHeaderSize;
    Entry* entry = static_cast<Entry*>(malloc(sizeof(Entry) + payload));
    if (entry == nullptr)
        return false;
    entry->next = nullptr;
    memcpy(&entry->header, record->header(), sizeof entry->header);
    entry->address = record->destination;
    entry->controlLength = record->controlLength;
    if (record->controlLength)
        memcpy(entry->control, record->control, record->controlLength);
    // payloadLength doubles as the write offset: pieces of 100 and 20 bytes land at 0 and 100 and
    // leave it at 120.
    entry->payloadLength = 0;
    for (int i = 1; i < record->pairCount; i++) {
        memcpy(entry->payload + entry->payloadLength, record->pairs[i].iov_base,
               record->pairs[i].iov_len);
        entry->payloadLength += record->pairs[i].iov_len;
    }
    pthread_mutex_lock(&lock_);
    // Walking to the last link and appending there keeps the list oldest first.
    Entry** tail = &head_;
    while (*tail)
        tail = &(*tail)->next;
    *tail = entry;
    count_++;
    pthread_mutex_unlock(&lock_);
    return true;
}

void OutgoingQueue::resendAll(Resend resend, void* context)
{
    // The mutex stays held during the callbacks, so a callback must not call append, size or clear
    // on this queue: the default mutex is not recursive.
    pthread_mutex_lock(&lock_);
    // Pointing at the link rather than the entry lets the head and later entries be unlinked the
    // same way.
    Entry** link = &head_;
    while (*link) {
        Entry* entry = *link;
        // The copy borrows the entry's header and payload, so the entry may be freed only after
        // the callback returns. Its control buffer is its own and goes with the copy.
        MessageRecord copy(&entry->header);
        copy.setDestination(entry->address);
        if (entry->payloadLength)
            copy.addPayload(entry->payload, entry->payloadLength);
        if (entry->controlLength && copy.ensureControl()) {
            memcpy(copy.control, entry->control, entry->controlLength);
            copy.controlLength = entry->controlLength;
        }
        if (resend(context, &copy)) {
            *link = entry->next;
            free(entry);
            count_--;
        } else {
            link = &entry->next;
        }
    }
    pthread_mutex_unlock(&lock_);
}

size_t OutgoingQueue::size()
{
    pthread_mutex_lock(&lock_);
    size_t count = count_;
    pthread_mutex_unlock(&lock_);
    return count;
}

void OutgoingQueue::holdForFork()
{
    pthread_mutex_lock(&lock_);
}

void OutgoingQueue::releaseAfterFork()
{
    pthread_mutex_unlock(&lock_);
}

void OutgoingQueue::clear()
{
    // Takes the mutex itself, so it must not be called between holdForFork and releaseAfterFork.
    pthread_mutex_lock(&lock_);
    while (head_) {
        Entry* next = head_->next;
        free(head_);
        head_ = next;
    }
    count_ = 0;
    pthread_mutex_unlock(&lock_);
}
