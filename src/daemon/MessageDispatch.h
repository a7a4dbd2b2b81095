// What the daemon does with one received datagram.
#ifndef HELIART_DAEMON_MESSAGEDISPATCH_H
#define HELIART_DAEMON_MESSAGEDISPATCH_H

#include "daemon/ClientMessage.h"

// Answers or queues the message; it takes the header buffer (and any passed descriptor) over.
void handleMessage(ClientMessage& message);

#endif
