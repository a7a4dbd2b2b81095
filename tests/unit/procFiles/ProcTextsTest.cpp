// The synthesised texts from host fixtures: stat, status, maps, cmdline, cpuinfo, the release
// cut, and the host status read by field name.
#include "fuse/proc-Slinux/ProcEmulation.h"
#include "fuse/proc-Slinux/ProcessFileTexts.h"
#include "fuse/proc-Slinux/SystemFileTexts.h"

#include "fuse/Slinux/ProcessInformation.h"
#include "fuse/common/TextFileBuffer.h"
#include "fuse/syscalls-Slinux/SysctlNames.h"
#include "fuse/syscalls-Slinux/SystemInformationRecords.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

// Copies the text with its final NUL into a heap buffer of 4096 bytes, while `length` leaves the
// NUL out. The capacity is much larger than the fixtures because the rewriters work on the buffer
// itself and may lengthen a line. A fixture has to stay below 4096 bytes, since nothing here
// checks it. The caller releases `data` with delete[].
TextFileBuffer bufferOf(const std::string& text)
{
    TextFileBuffer buffer;
    buffer.capacity = 4096;
    buffer.data = new char[4096];
    memcpy(buffer.data, text.c_str(), text.size() + 1);
    buffer.length = text.size();
    return buffer;
}

// Splits at single spaces, so two spaces in a row would give an empty field and a command name
// with a space in it would count as two. The stat tests therefore split a line only when its
// command is one word.
std::vector<std::string> fields(const std::string& line)
{
    std::vector<std::string> out;
    size_t start = 0;
    while (start < line.size()) {
        size_t end = line.find(' ', start);
        if (end == std::string::npos)
            end = line.size();
        out.push_back(line.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// The rest of the record is zero or false, and a test sets the flags it needs. The thread count of
// 3 and the pid 321 differ from the fixtures' 5 and 999, so a value left over from the host shows
// up. The stack root 3221094400 is 0xbffe0000, the form in which the status test expects it.
ProcessFacts facts()
{
    ProcessFacts f = {};
    f.pid = 321;
    strcpy(f.commandName, "busybox");
    f.stackRoot = 3221094400u;
    f.threadCount = 3;
    f.virtualSize = 1392640;
    return f;
}

// A host stat line whose numbers after the state are 1, 2, 3, ... except those set here.
std::string hostStat(const char* command)
{
    // Number i lands in `parts[2 + i]` once the line is split: pid, command and state take indexes
    // 0 to 2. The thread count, i == 17, is then `parts[19]`, which is why the tests write their
    // indexes as 2 + n.
    std::string line = std::string("999 (") + command + ") S";
    for (int i = 1; i <= 40; ++i) {
        std::string value = std::to_string(i);
        if (i == 17) value = "5";                     // threads
        if (i == 22) value = "18446744073709551615";  // rsslim: no limit
        if (i == 32) value = "77";                    // wchan
        line += " " + value;
    }
    return line + "\n";
}

// Rewrites the same host line for five combinations of flags and host state, then compares it
// field by field. A stopped subject gives T whatever the host says, and a host state of "0" gives
// R.
TEST(ProcTexts, OwnStatLine)
{
    // The state is the host's letter (the process may be asleep while another one reads its
    // line through its answer), T in a tracing stop, and R where the host text has no letter
    // (qemu's own stand-in for /proc/self/stat has "0" there).
    struct Case {
        bool stopped;
        bool outsideParent;
        const char* hostState;
        char state;
    } cases[] = {{false, false, "S", 'S'}, {true, false, "S", 'T'}, {false, true, "R", 'R'},
                 {false, false, "0", 'R'}, {false, false, "D", 'D'}};
    for (const Case& c : cases) {
        // The command holds both a space and a closing parenthesis, so the rewriter finds the
        // state correctly only if it looks for the end of the whole name, not for the first space
        // or parenthesis.
        std::string host = hostStat("qemu-ppc64 (x)");
        // Both replacements search for the `) S` that ends the command. The parent has to go
        // first: its pattern contains the letter S, which the second replacement may change.
        host.replace(host.find(") S 1 ") + 4, 1, "4242");  // a parent other than 1
        host.replace(host.find(") S ") + 2, 1, c.hostState);
        TextFileBuffer text = bufferOf(host);
        ProcessFacts f = facts();
        f.tracedAndStopped = c.stopped;
        f.parentOutsideWorld = c.outsideParent;
        uint32_t length = 0;
        // The true argument marks the line as the subject's own, so pid, command, thread count and
        // size come from the facts. The new length comes back through the last argument.
        rewriteStatText(&text, f, true, &length);
        std::string line(text.data, length);
        ASSERT_EQ(line.back(), '\n');
        std::vector<std::string> parts = fields(line.substr(0, line.size() - 1));
        // The host line has 40 numbers after the state and the rewritten one 38: the last two are
        // dropped.
        ASSERT_EQ(parts.size(), 3u + 38u);
        EXPECT_EQ(parts[0], "321");
        EXPECT_EQ(parts[1], "(busybox)");
        EXPECT_EQ(parts[2], std::string(1, c.state));
        // A parent outside the world is shown as pid 1; otherwise the host's number, 4242, stays.
        EXPECT_EQ(parts[3], c.outsideParent ? "1" : "4242");
        EXPECT_EQ(parts[2 + 17], "3");             // the subject's threads
        EXPECT_EQ(parts[2 + 20], "1392640");       // the subject's mappings, not the host's
        EXPECT_EQ(parts[2 + 5], "5");              // the process group and others stay
        // The host's 64-bit "no limit" does not fit a 32-bit reader, so it becomes the largest
        // 32-bit number.
        EXPECT_EQ(parts[2 + 22], "4294967295");
        EXPECT_EQ(parts[2 + 25], "3221094400");
        EXPECT_EQ(parts[2 + 26], "666666666");
        EXPECT_EQ(parts[2 + 27], "666666666");
        // The host's 77 is replaced because it is not zero; a zero in this field is kept, as the
        // next test shows. The number after it passes through unchanged.
        EXPECT_EQ(parts[2 + 32], "3735928559");
        EXPECT_EQ(parts[2 + 33], "33");
        delete[] text.data;
    }
}

TEST(ProcTexts, ZeroWaitChannelStaysAndForeignHeadIsKept)
{
    std::string host = hostStat("sh");
    // The spaces around 77 keep the match to a whole field, and putting them back keeps the number
    // of fields the same.
    host.replace(host.find(" 77 "), 4, " 0 ");
    TextFileBuffer text = bufferOf(host);
    uint32_t length = 0;
    // With false the line belongs to another process, so the pid, thread count and size in the
    // facts must not be used, although they are filled in.
    rewriteStatText(&text, facts(), false, &length);
    std::vector<std::string> parts = fields(std::string(text.data, length - 1));
    EXPECT_EQ(parts[0], "999");
    EXPECT_EQ(parts[1], "(sh)");
    EXPECT_EQ(parts[2], "S");
    EXPECT_EQ(parts[2 + 32], "0");
    EXPECT_EQ(parts[2 + 17], "5");  // another process's count stays
    EXPECT_EQ(parts[2 + 20], "20");  // and its size
    delete[] text.data;
}

// A current kernel's layout: Umask on line 2, State on line 3.
const char kStatus[] = "Name:\tqemu-ppc64\nUmask:\t0022\nState:\tS (sleeping)\nTgid:\t999\n"
                       "Ngid:\t0\nPid:\t999\nPPid:\t4242\nTracerPid:\t0\nThreads:\t5\n"
                       "SigQ:\t0/1\n";

// Runs once on a host text without the break lines and once with them. The facts hold break
// addresses both times, so the first round shows that missing lines are not added, and the second
// that existing ones get new values.
TEST(ProcTexts, OwnStatusFields)
{
    for (bool withBreak : {false, true}) {
        std::string host = kStatus;
        if (withBreak)
            host += "StaBrk:\tx\nBrk:\ty\nStaStk:\tz\nTail:\t1\n";
        TextFileBuffer text = bufferOf(host);
        ProcessFacts f = facts();
        f.tracedAndStopped = true;
        f.parentOutsideWorld = true;
        f.haveBreak = true;
        f.initialBreak = 0x0804c000;
        f.currentBreak = 0x0806d000;
        rewriteStatusText(&text, f, true);
        std::string out(text.data, text.length);
        // Position 0 matters here: the shorter name has to replace the old one at the very start,
        // with the remaining lines moved up behind it.
        EXPECT_EQ(out.find("Name:\tbusybox\n"), 0u) << out;
        EXPECT_NE(out.find("\nUmask:\t0022\n"), std::string::npos);
        EXPECT_NE(out.find("\nState:\tT (tracing stop)\n"), std::string::npos);
        EXPECT_NE(out.find("\nPid:\t321\n"), std::string::npos);
        EXPECT_NE(out.find("\nPPid:\t1\n"), std::string::npos);
        // The tracer's pid stays 0 even though the state reads as a tracing stop.
        EXPECT_NE(out.find("\nTracerPid:\t0\n"), std::string::npos);
        EXPECT_NE(out.find("\nThreads:\t3\n"), std::string::npos);
        EXPECT_EQ(out.find("StaBrk") != std::string::npos, withBreak);
        if (withBreak) {
            // Addresses are written as eight hex digits, and StaStk is the stack root from
            // `facts()`. The one-letter host values grow, so the Tail line proves that the text
            // behind them was moved and not overwritten.
            EXPECT_NE(out.find("\nStaBrk:\t0804c000 kB\nBrk:\t0806d000 kB\nStaStk:\tbffe0000 kB\n"
                               "Tail:\t1\n"),
                      std::string::npos)
                << out;
        }
        delete[] text.data;
    }
}

// Formats five records and compares the complete text, so the order of the records and each space
// count. A record gives start and size, and the line shows the end: 0xbffdf000 + 0x21000 is
// c0000000.
TEST(ProcTexts, MapsLines)
{
    // The four flags are read, write, execute and shared: true, true, false, true prints as rw-s.
    // Device 0x0803 prints as 08:03, major before minor.
    const MapsRecord records[] = {
        {0x08048000, 0x1000, true, false, true, false, 0x0803, 0, 1234, "/w/bin/prog"},
        {0xbffdf000, 0x21000, true, true, false, false, 0, 0xbffdf000, 0, "[stack]"},
        {0x0804c000, 0x2000, true, true, false, false, 0, 0x0804c000, 0, "[heap]"},
        {0x40000000, 0x3000, true, true, false, true, 0, 0, 0, nullptr},
        {0x50000000, 0x1000, true, false, false, false, 0, 0x2000, 9, "/w2/lib"},
    };
    char out[1024];
    // The size is asked for before formatting, because `formatMapsLines` is given no capacity and
    // relies on the caller for enough room.
    ASSERT_LE(mapsTextSize(records, 5), sizeof out);
    // The world root "/w" is cut from "/w/bin/prog", but "/w2/lib" stays whole: the prefix counts
    // only when it ends at a path separator. A record without a name ends in one space and gets no
    // padding.
    size_t length = formatMapsLines(records, 5, "/w", out);
    // Names start at column 49.
    auto named = [](const std::string& head, const std::string& name) {
        return head + std::string(49 - head.size(), ' ') + name + "\n";
    };
    EXPECT_EQ(std::string(out, length),
              named("08048000-08049000 r-xp 00000000 08:03 1234", "/bin/prog") +
                  named("bffdf000-c0000000 rw-p bffdf000 00:00 0", "[stack]") +
                  named("0804c000-0804e000 rw-p 0804c000 00:00 0", "[heap]") +
                  "40000000-40003000 rw-s 00000000 00:00 0 \n" +
                  named("50000000-50001000 r--p 00002000 00:00 9", "/w2/lib"));
}

TEST(ProcTexts, CmdlineFromArgumentArea)
{
    // The lengths are given explicitly because a string built from a plain literal would end at
    // the first NUL. Cutting "/w" shortens the first area from 21 bytes to 19, while "/w2/prog"
    // does not lie under that root and stays.
    struct Case {
        std::string area;
        std::string shown;
    } cases[] = {
        {std::string("/w/bin/busybox\0cat\0x\0", 21), std::string("/bin/busybox\0cat\0x\0", 19)},
        {std::string("./prog\0a\0", 9), std::string("./prog\0a\0", 9)},
        {std::string("/w2/prog\0", 9), std::string("/w2/prog\0", 9)},
        // Overwritten without a final NUL: the first string.
        {std::string("first\0second", 12), std::string("first\0", 6)},
        {std::string("noterminator", 12), std::string("noterminator", 12)},
    };
    for (const Case& c : cases) {
        // The function edits the area in place and returns the new length, so each case works on
        // its own writable copy.
        std::vector<char> bytes(c.area.begin(), c.area.end());
        size_t length = cmdlineFromArgumentArea(bytes.data(), bytes.size(), "/w");
        EXPECT_EQ(std::string(bytes.data(), length), c.shown);
    }
}

// Checks the two halves of cpuinfo: reading the clock from a host text, where a missing clock line
// gives 0, and writing one block per processor with that clock.
TEST(ProcTexts, CpuinfoBlocks)
{
    EXPECT_FLOAT_EQ(parseClockMHz("processor\t: 0\ncpu\t\t: POWER9\nclock\t\t: 1654.344000MHz\n"),
                    1654.344f);
    EXPECT_FLOAT_EQ(parseClockMHz("processor\t: 0\ncpu\t\t: x\n"), 0.0f);
    char out[4 * 396 + 1];
    size_t length = formatCpuinfo(out, sizeof out, 4, 1654.344f);
    std::string text(out, length);
    // The returned length leaves out the final NUL, which is still written, and an embedded NUL
    // would make the two numbers differ.
    EXPECT_EQ(length, strlen(out));
    for (int processor = 0; processor < 4; ++processor)
        EXPECT_NE(text.find("processor\t: " + std::to_string(processor) + "\n"),
                  std::string::npos);
    EXPECT_EQ(text.find("processor\t: 4\n"), std::string::npos);
    size_t count = 0;
    // Counts the clock lines, since finding the text once would not prove that each of the four
    // blocks has it.
    for (size_t at = text.find("cpu MHz\t\t: 1654.344\n"); at != std::string::npos;
         at = text.find("cpu MHz\t\t: 1654.344\n", at + 1))
        ++count;
    EXPECT_EQ(count, 4u);
    // The bogomips value is twice the clock: 2 * 1654.344 = 3308.688.
    EXPECT_NE(text.find("bogomips\t: 3308.688\n"), std::string::npos);
    EXPECT_NE(text.find("vendor_id\t: heliart\n"), std::string::npos);
}

// The cut removes bytes from the middle of the line, so the rest moves up and the returned length
// shrinks. A numeric part after the dash survives, with its dots: "-0.8" stays, while "-ppc64" and
// ".el5" go.
TEST(ProcTexts, VersionReleaseLosesTheHostsSuffix)
{
    struct Case {
        const char* host;
        const char* shown;
    } cases[] = {
        {"Linux version 2.6.18-8.el5 (gcc) #1\n", "Linux version 2.6.18-8 (gcc) #1\n"},
        {"Linux version 2.6.16.21-0.8-ppc64 (x) #1\n", "Linux version 2.6.16.21-0.8 (x) #1\n"},
        {"Linux version 6.1.0-13-amd64 (d) #1\n", "Linux version 6.1.0-13 (d) #1\n"},
        {"Linux version 6.1.0-13 (d) #1\n", "Linux version 6.1.0-13 (d) #1\n"},
    };
    for (const Case& c : cases) {
        char text[128];
        strcpy(text, c.host);
        size_t length = cutVersionRelease(text, strlen(text));
        EXPECT_EQ(std::string(text, length), c.shown);
    }
}

// Every place that shows the release cuts it the same way: uname, sysctl's osrelease (and
// /proc/sys/kernel/osrelease) and the release token of /proc/version.
TEST(ProcTexts, OneReleaseEverywhere)
{
    // A separator goes together with the suffix, so "6.5.0-" and "4.19-.x" keep no dash or dot at
    // the end. A release that does not begin with a digit, such as "ppc64-6", is left whole.
    struct Case {
        const char* host;
        const char* seen;
    } cases[] = {
        {"6.5.0+", "6.5.0"},
        {"6.5.0", "6.5.0"},
        {"6.1.0-13-amd64", "6.1.0-13"},
        {"2.6.18-8.el5", "2.6.18-8"},
        {"5.15.0-91-generic", "5.15.0-91"},
        {"4.19-.x", "4.19"},
        {"6.5.0-", "6.5.0"},
        {"6.5.0~rc1", "6.5.0"},
        {"ppc64-6", "ppc64-6"},
    };
    for (const Case& c : cases) {
        // The uname form is a fixed field handed over with its full size, zero filled, and the
        // result is read up to its NUL.
        char uname[65] = {};
        strcpy(uname, c.host);
        SystemInformationRecords::cutRelease(uname, sizeof uname);
        EXPECT_STREQ(uname, c.seen) << "uname " << c.host;

        // The sysctl form ends in a newline, which has to survive the cut: "6.5.0+\n" becomes
        // "6.5.0\n".
        std::string osrelease = std::string(c.host) + "\n";
        osrelease.resize(stripOsReleaseSuffix(&osrelease[0], osrelease.size()));
        EXPECT_EQ(osrelease, std::string(c.seen) + "\n") << "osrelease " << c.host;

        char version[128];
        snprintf(version, sizeof version, "Linux version %s (gcc) #1\n", c.host);
        const size_t length = cutVersionRelease(version, strlen(version));
        EXPECT_EQ(std::string(version, length),
                  std::string("Linux version ") + c.seen + " (gcc) #1\n")
            << "version " << c.host;
    }
}

// Addresses are reversed byte by byte, in place and without changing the length: 0100007F becomes
// 7F000001. The table kind decides which columns are addresses, so the port 0035 and the route
// flags 0003 keep their digits, and so do the header lines.
TEST(ProcTexts, NetworkAddressesReversedPerTable)
{
    char ipv4[] = "  sl  local_address rem_address\n"
                  "   0: 0100007F:0035 00000000:0000 0A\n";
    reverseNetworkFields(ipv4, strlen(ipv4), NET_IPV4);
    EXPECT_STREQ(ipv4, "  sl  local_address rem_address\n"
                       "   0: 7F000001:0035 00000000:0000 0A\n");
    char route[] = "Iface\tDestination\tGateway\tFlags\tRefCnt\tUse\tMetric\tMask\n"
                   "eth0\t0000A8C0\t0100A8C0\t0003\t0\t0\t0\t00FFFFFF\n";
    reverseNetworkFields(route, strlen(route), NET_ROUTE);
    EXPECT_STREQ(route, "Iface\tDestination\tGateway\tFlags\tRefCnt\tUse\tMetric\tMask\n"
                        "eth0\tC0A80000\tC0A80001\t0003\t0\t0\t0\tFFFFFF00\n");
}

// Puts a temporary directory in the place of /proc for reading status files. A test writes
// `<pid>/status` there with `status()`, and a pid without such a file has a status that cannot be
// read.
class HostStatusFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the chosen name into its argument, so the pattern has to be a writable
        // array.
        char pattern[] = "/tmp/heliart-proc.XXXXXX";
        root = mkdtemp(pattern);
        setProcessStatusRoot(root.c_str());
    }
    void TearDown() override
    {
        // Restored before the directory is removed; otherwise later tests would look for status
        // files in a directory that is gone.
        setProcessStatusRoot("/proc");
        std::string command = "rm -rf " + root;
        (void)system(command.c_str());
    }
    void status(int pid, const char* text)
    {
        std::string dir = root + "/" + std::to_string(pid);
        mkdir(dir.c_str(), 0755);
        FILE* f = fopen((dir + "/status").c_str(), "w");
        fputs(text, f);
        fclose(f);
    }
    std::string root;
};

// The return value is the Tgid, or -1 where the text has none, and the state comes back as a
// number: 1 for S, 2 for T, 3 for Z. The second text has its lines in another order, so reading by
// line number would fail.
TEST_F(HostStatusFixture, FieldsAreFoundByName)
{
    status(900001, kStatus);
    status(900002, "Name:\tx\nState:\tT (stopped)\nSleepAVG:\t0%\nTgid:\t77\n");
    status(900003, "Name:\tx\nState:\tZ (zombie)\n");
    int32_t state = -1;
    EXPECT_EQ(ProcessInformation::readHostStatus(900001, &state), 999);
    EXPECT_EQ(state, 1);
    EXPECT_EQ(ProcessInformation::readHostStatus(900002, &state), 77);
    EXPECT_EQ(state, 2);
    EXPECT_EQ(ProcessInformation::readHostStatus(900003, &state), -1);
    EXPECT_EQ(state, 3);
    // Reset so that the 5 below must come from this call. Pid 900009 has no status file, and 5
    // stands for a process that has ended.
    state = -1;
    EXPECT_EQ(ProcessInformation::readHostStatus(900009, &state), -1);
    EXPECT_EQ(state, 5);
}

// A status the account may not read (hidepid) stands for no end: the process is there.
TEST_F(HostStatusFixture, AHiddenStatusOfALiveProcessIsNoEnd)
{
    int32_t state = -1;
    // The parent is alive but has no file under the temporary root, so neither a group nor a state
    // is known and `state` keeps its -1.
    EXPECT_EQ(ProcessInformation::readHostStatus(getppid(), &state), -1);
    EXPECT_EQ(state, -1);
}

// The ids stay -1 until they are known, so a caller can tell that the start failed. The parent
// keeps the write end of `hold`; closing it is what lets the child end.
struct ThreadedChild {
    pid_t pid = -1;
    pid_t threadTid = -1;
    int hold[2] = {-1, -1};
};

// Takes a pointer to the pipe's write end, sends the kernel's thread id through it and then
// sleeps. The pointed-to descriptor has to stay valid until the id is written.
void* reportTid(void* pipeEnd)
{
    pid_t tid = pid_t(syscall(SYS_gettid));
    if (write(*static_cast<int*>(pipeEnd), &tid, sizeof tid) != sizeof tid)
        _exit(3);
    // pause is a cancellation point, so `pthread_cancel` can end a thread waiting here.
    for (;;)
        pause();
    return nullptr;
}

// A child process with a second thread, whose tid is reported; it runs until `hold` closes.
void startThreadedChild(ThreadedChild* child)
{
    int report[2];
    if (pipe(report) != 0 || pipe(child->hold) != 0)
        return;
    child->pid = fork();
    if (child->pid == 0) {
        close(report[0]);
        // The child must drop its own copy of the write end. Otherwise its read on `hold` would
        // never see the end of the pipe, and it would go on after the parent closes its end.
        close(child->hold[1]);
        pthread_t thread;
        pthread_create(&thread, nullptr, reportTid, &report[1]);
        char byte;
        while (read(child->hold[0], &byte, 1) < 0 && errno == EINTR) {
        }
        // _exit ends the second thread too and skips the exit handlers copied from the test
        // process.
        _exit(0);
    }
    // Without this close, the read below would wait forever if the child died before reporting,
    // because the parent itself would still hold a write end.
    close(report[1]);
    close(child->hold[0]);
    if (read(report[0], &child->threadTid, sizeof child->threadTid) != sizeof child->threadTid)
        child->threadTid = -1;
    close(report[0]);
}

// Another process's thread whose status is hidden keeps no known group: it is not looked for
// among every pid up to pid_max. One of this process's own threads is found at once.
TEST_F(HostStatusFixture, AThreadWithAHiddenStatusIsLookedForOnlyInThisProcess)
{
    ThreadedChild child;
    startThreadedChild(&child);
    ASSERT_GT(child.pid, 0);
    ASSERT_GT(child.threadTid, 0);
    // The tid belongs to a thread of the child and has no status file under the temporary root.
    // The group stays -1, yet the thread must not be reported as ended.
    ProcessInformation other = {child.threadTid, -1, -1, -1, 0};
    ProcessInformation::resolveThreadGroup(&other, nullptr);
    EXPECT_EQ(other.threadGroupId, -1);
    EXPECT_NE(other.hostState, 5) << "the thread is there";
    // Has to come before waitpid: the child runs until this end is closed, so waiting first would
    // never return.
    close(child.hold[1]);
    waitpid(child.pid, nullptr, 0);

    int report[2];
    ASSERT_EQ(pipe(report), 0);
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, nullptr, reportTid, &report[1]), 0);
    pid_t ownThread = -1;
    // Blocks until the thread has sent its id, so the lookup below meets a thread that is
    // certainly running.
    ASSERT_EQ(read(report[0], &ownThread, sizeof ownThread), ssize_t(sizeof ownThread));
    ProcessInformation own = {ownThread, -1, -1, -1, 0};
    ProcessInformation::resolveThreadGroup(&own, nullptr);
    // The group is found although this thread has no status file under the temporary root either.
    EXPECT_EQ(own.threadGroupId, getpid());
    pthread_cancel(thread);
    pthread_join(thread, nullptr);
    close(report[0]);
    close(report[1]);
}

// Pid 1 gets relation 2 and no thread group, while the calling process gets relation 0 and its own
// pid as group.
TEST(ProcessRelation, PidOneIsTheHostsInitWithoutAProbe)
{
    ProcessInformation init = {1, -1, -1, -1, 0};
    ProcessInformation::resolveRelation(&init);
    EXPECT_EQ(init.relation, 2);
    EXPECT_EQ(init.threadGroupId, -1);
    ProcessInformation own = {getpid(), -1, -1, -1, 0};
    ProcessInformation::resolveRelation(&own);
    EXPECT_EQ(own.relation, 0);
    EXPECT_EQ(own.threadGroupId, getpid());
}

TEST(ProcessRelation, TheListenerThreadBelongsToNoProcess)
{
    setListenerThreadId(31337);
    ProcessInformation listener = {31337, -1, -1, -1, 0};
    ProcessInformation::resolveRelation(&listener);
    // Cleared before the checks, so the registered id does not reach later tests even when a check
    // fails.
    setListenerThreadId(0);
    EXPECT_EQ(listener.relation, -1);
    EXPECT_EQ(listener.threadGroupId, -1);
}

} // namespace
