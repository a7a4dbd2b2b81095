// epoll and inotify through their handlers: the records written and nothing beyond them, the
// table entries of new instances, descriptors the subject does not hold, and watch paths kept
// inside the world.
#include "PathCallFixture.h"

#include "fuse/syscalls-Slinux/SyscallHandler.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace {

// Makes real epoll, inotify and pipe descriptors on the host and checks each handler's answer
// against subject memory, the descriptor table and, in places, the host itself. The helpers set
// the stage: makePipe enters both ends in the table, epollInstance goes through the handler, and
// control builds an event record and passes it to Linux_epoll_ctl. That record sits at kBuffer +
// 0x800, clear of the start of kBuffer where waits deliver their events. A descriptor has to be in
// the table before control can add it, or the answer is EBADF.
class EventCalls : public PathCallFixture {
protected:
    // A pipe whose read end has a table entry (the write end too).
    void makePipe(int ends[2])
    {
        // ASSERT_EQ leaves only this helper, so a failed pipe adds no entries but the calling test
        // still runs on.
        ASSERT_EQ(::pipe(ends), 0);
        table.entries[ends[0]] = FileDescriptorEntry::create(5, nullptr, 0);
        table.entries[ends[1]] = FileDescriptorEntry::create(5, nullptr, 0);
    }
    int epollInstance()
    {
        Answer created = call(254, &SyscallHandler::Linux_epoll_create, {4});
        EXPECT_FALSE(created.isError);
        return created.value;
    }
    Answer control(int ep, uint32_t op, int fd, uint32_t events, uint64_t data)
    {
        // The record is 12 bytes without padding: events in the first four, data in the eight from
        // offset 4, both with the lowest byte first.
        const SubjectAddress record = kBuffer + 0x800;
        for (int i = 0; i < 4; ++i)
            pages.at(record + i)[0] = uint8_t(events >> (8 * i));
        for (int i = 0; i < 8; ++i)
            pages.at(record + 4 + i)[0] = uint8_t(data >> (8 * i));
        return call(255, &SyscallHandler::Linux_epoll_ctl,
                    {uint32_t(ep), op, uint32_t(fd), record});
    }
};

TEST_P(EventCalls, NewEpollInstanceHasAnAnonymousInodeEntry)
{
    const int ep = epollInstance();
    ASSERT_NE(entry(ep), nullptr);
    EXPECT_EQ(entry(ep)->type, 1);
    EXPECT_EQ(entry(ep)->referenceCount, 1u);
    Answer flagged = call(329, &SyscallHandler::epoll_create1, {0x80000});
    ASSERT_FALSE(flagged.isError);
    EXPECT_EQ(entry(flagged.value)->type, 1);
    // The flag passed to epoll_create1 must have reached the host descriptor, not just the table
    // entry.
    EXPECT_NE(::fcntl(flagged.value, F_GETFD) & FD_CLOEXEC, 0);
    Answer bad = call(329, &SyscallHandler::epoll_create1, {1});
    EXPECT_TRUE(bad.isError);
    EXPECT_EQ(bad.value, EINVAL);
}

TEST_P(EventCalls, ThreeReadyEventsFillExactlyThirtySixBytes)
{
    const int ep = epollInstance();
    int pipes[3][2];
    for (int i = 0; i < 3; ++i) {
        makePipe(pipes[i]);
        // The three data values differ only in bits 4 and 5: their low bytes are 0x01, 0x11 and
        // 0x21. That tells the events apart later.
        ASSERT_FALSE(control(ep, EPOLL_CTL_ADD, pipes[i][0], EPOLLIN,
                             0x0807060504030201ull + uint64_t(i) * 0x10)
                         .isError);
        ASSERT_EQ(::write(pipes[i][1], "x", 1), 1);
    }
    // Room for five events, all marked. Three events take 36 bytes, so the last 24 must still hold
    // 0xAA after the wait.
    fill(kBuffer, 12 * 5, 0xAA);
    Answer waited = call(256, &SyscallHandler::Linux_epoll_wait, {uint32_t(ep), kBuffer, 5, 0});
    ASSERT_FALSE(waited.isError);
    ASSERT_EQ(waited.value, 3);
    uint32_t seen = 0;
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(load32(kBuffer + 12 * i), uint32_t(EPOLLIN));
        const uint64_t data = load64(kBuffer + 12 * i + 4);
        EXPECT_EQ(data & ~0x30ull, 0x0807060504030201ull);  // the bytes as stored
        // Sets one bit per pipe, for example bit 2 for the low byte 0x21. A final value of 7 means
        // each pipe was reported once, in whatever order the host chose.
        seen |= 1u << ((data >> 4) & 3);
    }
    EXPECT_EQ(seen, 7u);
    EXPECT_EQ(loadBytes(kBuffer + 36, 24), std::string(24, char(0xAA)));
}

TEST_P(EventCalls, DescriptorsWithoutAnEntryNeverReachTheHost)
{
    const int ep = epollInstance();
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);  // the host has it; the subject's table does not
    Answer added = control(ep, EPOLL_CTL_ADD, ends[0], EPOLLIN, 1);
    EXPECT_TRUE(added.isError);
    EXPECT_EQ(added.value, EBADF);
    // Not on the host's interest list either.
    EXPECT_EQ(::epoll_ctl(ep, EPOLL_CTL_DEL, ends[0], nullptr), -1);
    EXPECT_EQ(errno, ENOENT);
    ::close(ends[0]);
    ::close(ends[1]);
}

TEST_P(EventCalls, BadArgumentsAreRefusedAndNothingWritten)
{
    const int ep = epollInstance();
    int ends[2];
    makePipe(ends);
    // The first unmapped address. A record at edge - 8 has 8 of its 12 bytes mapped, and an array
    // at edge - 24 has room for two of three events.
    const SubjectAddress edge = pages.unmappedAddress();
    struct Case {
        const char* what;
        Handler handler;
        std::vector<uint32_t> args;
        int error;
    } cases[] = {
        {"record past the end", &SyscallHandler::Linux_epoll_ctl,
         {uint32_t(ep), EPOLL_CTL_ADD, uint32_t(ends[0]), edge - 8}, EFAULT},
        {"op 4", &SyscallHandler::Linux_epoll_ctl,
         {uint32_t(ep), 4, uint32_t(ends[0]), kBuffer}, EINVAL},
        {"array past the end", &SyscallHandler::Linux_epoll_wait,
         {uint32_t(ep), edge - 24, 3, 0}, EFAULT},
        {"maxevents 0", &SyscallHandler::Linux_epoll_wait, {uint32_t(ep), kBuffer, 0, 0}, EINVAL},
        {"maxevents -1", &SyscallHandler::Linux_epoll_wait,
         {uint32_t(ep), kBuffer, uint32_t(-1), 0}, EINVAL},
        {"closed epoll descriptor", &SyscallHandler::Linux_epoll_wait,
         {999, kBuffer, 1, 0}, EBADF},
    };
    for (const Case& c : cases) {
        // Marked again for each case, so a write by an earlier one cannot hide or imitate a write
        // by this one.
        fill(kBuffer, 16, 0xAA);
        Answer answer = call(0, c.handler, c.args);
        EXPECT_TRUE(answer.isError) << c.what;
        EXPECT_EQ(answer.value, c.error) << c.what;
        EXPECT_EQ(load32(kBuffer), 0xAAAAAAAAu) << c.what;
    }
    // DEL takes no record: a null address is fine.
    ASSERT_FALSE(control(ep, EPOLL_CTL_ADD, ends[0], EPOLLIN, 1).isError);
    // Needs the ADD just before it, as removing a descriptor that is not registered fails with
    // ENOENT.
    Answer removed = call(255, &SyscallHandler::Linux_epoll_ctl,
                          {uint32_t(ep), EPOLL_CTL_DEL, uint32_t(ends[0]), 0});
    EXPECT_FALSE(removed.isError);
}

TEST_P(EventCalls, InotifyInstanceHasTheInotifyKind)
{
    Answer created = call(291, &SyscallHandler::Linux_inotify_init, {});
    ASSERT_FALSE(created.isError);
    ASSERT_NE(entry(created.value), nullptr);
    EXPECT_EQ(entry(created.value)->type, 52);
    Answer flagged = call(332, &SyscallHandler::inotify_init1, {IN_NONBLOCK});
    ASSERT_FALSE(flagged.isError);
    EXPECT_EQ(entry(flagged.value)->type, 52);
    // IN_NONBLOCK must show up as O_NONBLOCK in the host descriptor's status flags.
    EXPECT_NE(::fcntl(flagged.value, F_GETFL) & O_NONBLOCK, 0);
    EXPECT_EQ(call(332, &SyscallHandler::inotify_init1, {1}).value, EINVAL);
}

// A read of an inotify descriptor waits for the next file event: a signal already pending
// ends it with EINTR before anything is taken, as it ends any blocking read.
TEST_P(EventCalls, APendingSignalCutsAnInotifyReadShort)
{
    Answer created = call(291, &SyscallHandler::Linux_inotify_init, {});
    ASSERT_FALSE(created.isError);
    const int fd = created.value;
    putString(kPath, "/");
    ASSERT_FALSE(
        call(292, &SyscallHandler::Linux_inotify_add_watch, {uint32_t(fd), kPath, IN_CREATE}).isError);
    // Made directly on the host after the watch is set, so an event is already queued. The EINTR
    // below therefore comes from the signal and not from an empty queue.
    const int made = ::open(world.host("pending-marker").c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(made, 0);
    ::close(made);
    main.thread.signalPending = 1;
    Answer cut = call(3, SyscallHandler::read, {uint32_t(fd), kBuffer, 256});
    // Cleared by hand, along with the restart mark, or the second read would be cut short like the
    // first.
    main.thread.signalPending = 0;
    main.thread.restartSyscall = 0;
    EXPECT_TRUE(cut.isError);
    EXPECT_EQ(cut.value, EINTR);
    Answer got = call(3, SyscallHandler::read, {uint32_t(fd), kBuffer, 256});
    ASSERT_FALSE(got.isError);
    // An inotify event has a 16-byte header, so more than 16 bytes means that the file's name came
    // with it. The mask checked next lies at offset 4, behind the watch descriptor.
    EXPECT_GT(got.value, 16) << "the event was left for the next read";
    EXPECT_EQ(load32(kBuffer + 4), uint32_t(IN_CREATE));
    ::unlink(world.host("pending-marker").c_str());
}

// A watch through ".." above the world root watches the world root itself: a file made there
// is reported, by its name.
TEST_P(EventCalls, WatchPathsClimbingAboveTheRootStayInTheWorld)
{
    Answer created = call(291, &SyscallHandler::Linux_inotify_init, {});
    ASSERT_FALSE(created.isError);
    const int fd = created.value;
    putString(kPath, "/../../..");
    Answer watch =
        call(292, &SyscallHandler::Linux_inotify_add_watch, {uint32_t(fd), kPath, IN_CREATE});
    ASSERT_FALSE(watch.isError) << watch.value;
    ASSERT_GE(watch.value, 1);
    const int made = ::open(world.host("marker").c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(made, 0);
    ::close(made);
    char buffer[256] __attribute__((aligned(8)));
    // Reads with the host call on the same number, since the subject's descriptor is the host's
    // own. The marker was created after the watch, so the read finds an event and does not block.
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    ASSERT_GT(got, ssize_t(sizeof(struct inotify_event)));
    const struct inotify_event* event = reinterpret_cast<const struct inotify_event*>(buffer);
    EXPECT_EQ(event->wd, watch.value);
    EXPECT_STREQ(event->name, "marker");

    putString(kPath, "/missing");
    Answer missing =
        call(292, &SyscallHandler::Linux_inotify_add_watch, {uint32_t(fd), kPath, IN_CREATE});
    EXPECT_TRUE(missing.isError);
    EXPECT_EQ(missing.value, ENOENT);
    Answer unreadable = call(292, &SyscallHandler::Linux_inotify_add_watch,
                             {uint32_t(fd), pages.unmappedAddress(), IN_CREATE});
    EXPECT_EQ(unreadable.value, EFAULT);
}

// A host descriptor the table cannot hold is closed again: the subject never holds a
// descriptor the translator knows nothing of.
TEST_P(EventCalls, InstancesBeyondTheTableAreClosedAgain)
{
    // dup returns the lowest free number. Once closed, it is the number the next new instance will
    // get.
    const int next = ::dup(0);  // the host's next descriptor
    ASSERT_GE(next, 3);
    ::close(next);
    const uint32_t saved = table.capacity;
    // Puts that number just outside the table: if next is 12, the table holds 0 to 11 and the
    // host's new descriptor 12 has no place.
    table.capacity = uint32_t(next);
    struct Case {
        const char* what;
        uint32_t number;
        Handler handler;
        std::vector<uint32_t> args;
    } cases[] = {
        {"epoll_create", 254, &SyscallHandler::Linux_epoll_create, {4}},
        {"epoll_create1", 329, &SyscallHandler::epoll_create1, {0}},
        {"inotify_init", 291, &SyscallHandler::Linux_inotify_init, {}},
        {"inotify_init1", 332, &SyscallHandler::inotify_init1, {0}},
    };
    for (const Case& c : cases) {
        Answer answer = call(c.number, c.handler, c.args);
        EXPECT_TRUE(answer.isError) << c.what;
        EXPECT_EQ(answer.value, EMFILE) << c.what;
        // A failing fcntl shows that the number is closed. It also has to be free again so that
        // the following case meets the same limit.
        EXPECT_EQ(::fcntl(next, F_GETFD), -1) << c.what;
    }
    table.capacity = saved;
}

TEST_P(EventCalls, AWatchPathWithoutAnEndIsTooLong)
{
    Answer created = call(291, &SyscallHandler::Linux_inotify_init, {});
    ASSERT_FALSE(created.isError);
    // 4097 bytes without a zero are one more than Linux's path limit of 4096, which includes the
    // terminator.
    fill(kPath, 4097, 'a');
    Answer watch =
        call(292, &SyscallHandler::Linux_inotify_add_watch, {uint32_t(created.value), kPath, 1});
    EXPECT_TRUE(watch.isError);
    EXPECT_EQ(watch.value, ENAMETOOLONG);
}

// Runs every EventCalls test twice, with the fixture parameter 0 and then 3.
INSTANTIATE_TEST_SUITE_P(Modes, EventCalls, ::testing::Values(0u, 3u));

} // namespace
