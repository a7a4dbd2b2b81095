// An errno named in another process's reply, as a call may pass it on to its program.
#ifndef HELIART_DAEMONPROTOCOL_PEERERRNO_H
#define HELIART_DAEMONPROTOCOL_PEERERRNO_H

#include <errno.h>
#include <stdint.h>

// Only a number the kernel can give (1 to 4095) is passed on: any other would reach the program
// as a success, or as no errno at all. The peer's mistake is then an I/O error.
inline int32_t peerErrno(int32_t value)
{
    return value > 0 && value <= 4095 ? value : EIO;
}

#endif
