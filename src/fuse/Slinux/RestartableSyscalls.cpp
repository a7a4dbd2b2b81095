// The restartable calls in i386 numbering.
#include "fuse/Slinux/RestartableSyscalls.h"

namespace {

// The socket family (socketcall and the direct socket calls) counts as restartable: its calls
// with a receive or send timeout are not, but the translator cannot tell them apart here.
const uint16_t kRestartable[] = {
    3,   // read
    4,   // write
    5,   // open (of a FIFO)
    7,   // waitpid
    54,  // ioctl
    55,  // fcntl (F_SETLKW)
    102, // socketcall: accept, connect, recv and send families
    114, // wait4
    143, // flock
    145, // readv
    146, // writev
    180, // pread64
    181, // pwrite64
    187, // sendfile
    221, // fcntl64 (F_SETLKW)
    239, // sendfile64
    240, // futex (FUTEX_WAIT)
    279, // mq_timedsend
    280, // mq_timedreceive
    284, // waitid
    295, // openat
    313, // splice
    315, // tee
    316, // vmsplice
    333, // preadv
    334, // pwritev
    337, // recvmmsg
    345, // sendmmsg
    355, // getrandom (while the pool is not ready)
    362, // connect
    364, // accept4
    369, // sendto
    370, // sendmsg
    371, // recvfrom
    372, // recvmsg
    378, // preadv2
    379, // pwritev2
    417, // recvmmsg_time64
    418, // mq_timedsend_time64
    419, // mq_timedreceive_time64
    422, // futex_time64 (FUTEX_WAIT)
    437, // openat2
};

} // namespace

bool isRestartableSyscall(uint32_t number)
{
    for (uint16_t restartable : kRestartable)
        if (restartable == number)
            return true;
    return false;
}
