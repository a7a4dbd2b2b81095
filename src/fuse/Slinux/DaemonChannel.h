// The process's daemon channel, as the process environment reaches it.
#ifndef HELIART_FUSE_SLINUX_DAEMONCHANNEL_H
#define HELIART_FUSE_SLINUX_DAEMONCHANNEL_H

#include "zvDaemon/client/ListenerThread.h"
#include "zvDaemon/client/VellocServerChannel.h"

#endif
