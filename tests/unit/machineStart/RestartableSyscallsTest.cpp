// Which i386 calls SA_RESTART restarts, by the i386 kernel headers' own call numbers.
#include "fuse/Slinux/RestartableSyscalls.h"

#include <gtest/gtest.h>

// The x86 numbering, not the host's: the i686 toolchain's header of call numbers.
#include HELIART_I386_CALL_NUMBERS

namespace {

// Checks isRestartableSyscall against a table: a row pairs an i386 call number with the expected
// answer, and one loop asks for each row in turn. The name serves only to identify a failing row.
struct Case {
    const char* name;
    uint32_t number;
    bool restarted;
};

TEST(RestartableSyscalls, SocketCallsAndVectorIoAreRestartedAndSleepsAreNot)
{
    // The time64 form of a call has a number of its own, so it needs its own row beside the older
    // form. socket, bind and shutdown are listed as false to show that being a socket call is not
    // enough. The select row uses _newselect, because on i386 the plain select number belongs to
    // an older call with a different way of passing arguments.
    const Case cases[] = {
        {"read", __NR_read, true},
        {"readv", __NR_readv, true},
        {"preadv", __NR_preadv, true},
        {"pwritev", __NR_pwritev, true},
        {"preadv2", __NR_preadv2, true},
        {"pwritev2", __NR_pwritev2, true},
        {"socketcall", __NR_socketcall, true},
        {"connect", __NR_connect, true},
        {"accept4", __NR_accept4, true},
        {"sendto", __NR_sendto, true},
        {"sendmsg", __NR_sendmsg, true},
        {"recvfrom", __NR_recvfrom, true},
        {"recvmsg", __NR_recvmsg, true},
        {"recvmmsg", __NR_recvmmsg, true},
        {"recvmmsg_time64", __NR_recvmmsg_time64, true},
        {"sendmmsg", __NR_sendmmsg, true},
        {"futex", __NR_futex, true},
        {"futex_time64", __NR_futex_time64, true},
        {"mq_timedsend", __NR_mq_timedsend, true},
        {"mq_timedsend_time64", __NR_mq_timedsend_time64, true},
        {"mq_timedreceive", __NR_mq_timedreceive, true},
        {"mq_timedreceive_time64", __NR_mq_timedreceive_time64, true},
        {"openat", __NR_openat, true},
        {"openat2", __NR_openat2, true},
        {"select", __NR__newselect, false},
        {"poll", __NR_poll, false},
        {"epoll_wait", __NR_epoll_wait, false},
        {"nanosleep", __NR_nanosleep, false},
        {"clock_nanosleep", __NR_clock_nanosleep, false},
        {"clock_nanosleep_time64", __NR_clock_nanosleep_time64, false},
        {"ppoll_time64", __NR_ppoll_time64, false},
        {"pselect6_time64", __NR_pselect6_time64, false},
        {"rt_sigtimedwait_time64", __NR_rt_sigtimedwait_time64, false},
        {"semtimedop_time64", __NR_semtimedop_time64, false},
        {"pause", __NR_pause, false},
        {"rt_sigsuspend", __NR_rt_sigsuspend, false},
        {"socket", __NR_socket, false},
        {"bind", __NR_bind, false},
        {"shutdown", __NR_shutdown, false},
    };
    for (const Case& c : cases) {
        // EXPECT and not ASSERT, so one wrong number does not hide the rows after it.
        EXPECT_EQ(c.restarted, isRestartableSyscall(c.number)) << c.name << " " << c.number;
    }
}

} // namespace
