// Received messages.
#include "zvDaemon/client/ReceivedMessage.h"

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

// Allocates and frees messages as two heap blocks, the record and its buffer. The buffer holds at
// least a full header, even for a smaller size, and only the header part is zeroed. The descriptor
// starts at -1 because 0 is a valid one that destroy would close.
ReceivedMessage* ReceivedMessage::create(size_t size)
{
    ReceivedMessage* message = static_cast<ReceivedMessage*>(malloc(sizeof(ReceivedMessage)));
    if (message == nullptr)
        return nullptr;
    message->buffer = static_cast<uint8_t*>(malloc(size < kDaemonHeaderSize ? kDaemonHeaderSize
                                                                              : size));
    if (message->buffer == nullptr) {
        free(message);
        return nullptr;
    }
    memset(message->buffer, 0, kDaemonHeaderSize);
    message->header = reinterpret_cast<DaemonMessageHeader*>(message->buffer);
    message->header->descriptor = -1;
    message->size = size;
    getEffectiveIds(&message->credentials);
    message->credentials.pid = 0;
    return message;
}

void ReceivedMessage::destroy(ReceivedMessage* message)
{
    if (message == nullptr)
        return;
    // The header lives inside the buffer, so the descriptor must be read before the buffer is
    // freed.
    if (message->header->descriptor >= 0)
        close(message->header->descriptor);
    free(message->buffer);
    free(message);
}
