// The host's key-retention calls (PowerPC add_key 269, request_key 270, keyctl 271) as the key
// handlers make them, replaceable so that tests can record them: the emulated hosts here have
// no key store.
#ifndef HELIART_FUSE_SYSCALLS_SLINUX_KEYHOST_H
#define HELIART_FUSE_SYSCALLS_SLINUX_KEYHOST_H

#include <stdint.h>

namespace keyCalls {

constexpr uint64_t kHostAddKey = 269;
constexpr uint64_t kHostRequestKey = 270;
constexpr uint64_t kHostKeyctl = 271;

typedef uint64_t (*KeyHostFunction)(bool* isError, uint64_t number, uint64_t a1, uint64_t a2,
                                    uint64_t a3, uint64_t a4, uint64_t a5);
uint64_t keyHost(bool* isError, uint64_t number, uint64_t a1, uint64_t a2, uint64_t a3,
                 uint64_t a4, uint64_t a5);
// null restores the host's calls.
void setKeyHostFunction(KeyHostFunction function);

}  // namespace keyCalls

#endif
