// The terminal family: the flag, speed and control-character conversions against the host's
// own <termios.h>, and the requests on a pseudo-terminal the test opens.
#include "FileCallFixture.h"
#include "LogCapture.h"

#include "fuse/syscalls-Slinux/TerminalRecords.h"

#include "errorManager/tamber/ErrorManagerSwitches.h"
#include "fuse/Slinux-Sx86/RangeMemoryManager.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace {

// One row ties an i386 bit, written as a number, to the host's constant for the same flag. The two
// can differ in value, so the conversions cannot simply copy the word.
struct MovedFlag {
    TerminalFlagField field;
    uint32_t subject;  // the i386 bit
    uint32_t host;     // the host's bit, by its name
    const char* name;
};

// Delay and size fields are listed bit by bit. CS8 needs no row of its own, being CS6 and CS7
// together: 0x10 | 0x20 is 0x30.
const MovedFlag kMovedFlags[] = {
    {kInputFlags, 0x1, IGNBRK, "IGNBRK"},     {kInputFlags, 0x100, ICRNL, "ICRNL"},
    {kInputFlags, 0x200, IUCLC, "IUCLC"},     {kInputFlags, 0x400, IXON, "IXON"},
    {kInputFlags, 0x800, IXANY, "IXANY"},     {kInputFlags, 0x1000, IXOFF, "IXOFF"},
    {kInputFlags, 0x2000, IMAXBEL, "IMAXBEL"}, {kInputFlags, 0x4000, IUTF8, "IUTF8"},
    {kOutputFlags, 0x1, OPOST, "OPOST"},      {kOutputFlags, 0x2, OLCUC, "OLCUC"},
    {kOutputFlags, 0x4, ONLCR, "ONLCR"},      {kOutputFlags, 0x8, OCRNL, "OCRNL"},
    {kOutputFlags, 0x80, OFDEL, "OFDEL"},     {kOutputFlags, 0x100, NL1, "NL1"},
    {kOutputFlags, 0x200, CR1, "CR1"},        {kOutputFlags, 0x400, CR2, "CR2"},
    {kOutputFlags, 0x800, TAB1, "TAB1"},      {kOutputFlags, 0x1000, TAB2, "TAB2"},
    {kOutputFlags, 0x2000, BS1, "BS1"},       {kOutputFlags, 0x4000, VT1, "VT1"},
    {kOutputFlags, 0x8000, FF1, "FF1"},       {kControlFlags, 0x10, CS6, "CS6"},
    {kControlFlags, 0x20, CS7, "CS7"},        {kControlFlags, 0x40, CSTOPB, "CSTOPB"},
    {kControlFlags, 0x80, CREAD, "CREAD"},    {kControlFlags, 0x100, PARENB, "PARENB"},
    {kControlFlags, 0x200, PARODD, "PARODD"}, {kControlFlags, 0x400, HUPCL, "HUPCL"},
    {kControlFlags, 0x800, CLOCAL, "CLOCAL"}, {kControlFlags, 0x40000000, CMSPAR, "CMSPAR"},
    {kControlFlags, 0x80000000, CRTSCTS, "CRTSCTS"}, {kLocalFlags, 0x1, ISIG, "ISIG"},
    {kLocalFlags, 0x2, ICANON, "ICANON"},     {kLocalFlags, 0x4, XCASE, "XCASE"},
    {kLocalFlags, 0x8, ECHO, "ECHO"},         {kLocalFlags, 0x10, ECHOE, "ECHOE"},
    {kLocalFlags, 0x20, ECHOK, "ECHOK"},      {kLocalFlags, 0x40, ECHONL, "ECHONL"},
    {kLocalFlags, 0x80, NOFLSH, "NOFLSH"},    {kLocalFlags, 0x100, TOSTOP, "TOSTOP"},
    {kLocalFlags, 0x200, ECHOCTL, "ECHOCTL"}, {kLocalFlags, 0x400, ECHOPRT, "ECHOPRT"},
    {kLocalFlags, 0x800, ECHOKE, "ECHOKE"},   {kLocalFlags, 0x1000, FLUSHO, "FLUSHO"},
    {kLocalFlags, 0x4000, PENDIN, "PENDIN"},  {kLocalFlags, 0x8000, IEXTEN, "IEXTEN"},
};

TEST(TerminalFlags, EveryFlagMovesBothWays)
{
    for (const MovedFlag& flag : kMovedFlags) {
        // Compares the whole result, so a conversion that sets an additional bit fails as well as
        // one that loses the flag.
        EXPECT_EQ(hostTerminalFlags(flag.field, flag.subject), flag.host) << flag.name;
        EXPECT_EQ(subjectTerminalFlags(flag.field, flag.host), flag.subject) << flag.name;
    }
    // The host's second newline-delay bit and the input-speed field have no x86 place.
    EXPECT_EQ(subjectTerminalFlags(kOutputFlags, NL2 & ~NL1), 0u);
    EXPECT_EQ(hostTerminalFlags(kControlFlags, 0x100f0000), 0u);
}

// The speed is a code within the control flags, not a set of independent bits, so it has to be
// looked up as a whole. On the subject's side the codes jump from 0xf to 0x1001.
TEST(TerminalFlags, SpeedsByValue)
{
    const struct {
        uint32_t subject;
        speed_t host;
    } speeds[] = {
        {0x0, B0},           {0x1, B50},          {0xd, B9600},        {0xf, B38400},
        {0x1001, B57600},    {0x1002, B115200},   {0x1003, B230400},   {0x1004, B460800},
        {0x1005, B500000},   {0x1006, B576000},   {0x1007, B921600},   {0x1008, B1000000},
        {0x1009, B1152000},  {0x100a, B1500000},  {0x100b, B2000000},  {0x100c, B2500000},
        {0x100d, B3000000},  {0x100e, B3500000},  {0x100f, B4000000},
    };
    for (const auto& speed : speeds) {
        EXPECT_EQ(hostTerminalFlags(kControlFlags, speed.subject), speed.host) << speed.subject;
        EXPECT_EQ(subjectTerminalFlags(kControlFlags, speed.host), speed.subject) << speed.host;
    }
    // Codes that name no speed become 0 in either direction: 0x1000 is the subject's extension bit
    // with no code below it.
    EXPECT_EQ(hostTerminalFlags(kControlFlags, 0x1000), 0u);
    EXPECT_EQ(subjectTerminalFlags(kControlFlags, 0x1f), 0u);
}

// x86 termios: four flag words, c_line at 16, c_cc[19] at 17.
constexpr uint32_t kVtime = 5;
// These index the subject's c_cc. VMIN is at byte 17 + 6 = 23 of a termios and at 9 + 6 = 15 of a
// termio. The host's own VMIN and its siblings index a differently ordered array and must not be
// used on subject memory.
constexpr uint32_t kVmin = 6;
constexpr uint32_t kVintr = 0;
constexpr uint32_t kVsusp = 10;
// Like kVsusp, beyond the eight characters of the old termio, so usable with the termios layout
// alone.
constexpr uint32_t kVeol = 11;

int sigttouCalls = 0;
// Gives the signal test a handler whose address it can recognise when it reads the host's action
// back.
void countSigttou(int) { sigttouCalls = sigttouCalls + 1; }

// Holds both ends of a fresh pseudo-terminal. Requests go through the translator on one side and
// through the host's own calls on the other, so each conversion is checked against what the
// terminal really holds.
class Terminal : public ::testing::Test, public FileCallFixture {
protected:
    void SetUp() override
    {
        setUp(0);
        // O_NOCTTY, here and for the slave, keeps the pair from becoming the test process's
        // controlling terminal.
        master = posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(master, 0);
        // The slave can be opened only after the grant and the unlock, in this order.
        ASSERT_EQ(grantpt(master), 0);
        ASSERT_EQ(unlockpt(master), 0);
        slave = ::open(ptsname(master), O_RDWR | O_NOCTTY);
        ASSERT_GE(slave, 0);
        // The switch is global; a test that turns warnings on must not change the ones that run
        // after it.
        savedWarnings = SHOW_WARNINGS;
    }
    void TearDown() override
    {
        SHOW_WARNINGS = savedWarnings;
        // A failed assertion leaves a test before its own cleanup. Clearing the pointer here keeps
        // it from referring to a table that lived on that test's stack.
        main.thread.signalActions = nullptr;
        ::close(slave);
        ::close(master);
        tearDown();
    }

    // Issues i386 call 54 with the host's descriptor number as the subject's. Inside this class
    // the name hides the system function, so the tests write ::ioctl when they mean the host's.
    Answer ioctl(int descriptor, uint32_t request, uint32_t argument)
    {
        return call(54, SyscallHandler::Linux_ioctl, {uint32_t(descriptor), request, argument});
    }
    void store32(uint32_t at, uint32_t value)
    {
        for (int i = 0; i < 4; ++i)
            pages.at(at + uint32_t(i))[0] = uint8_t(value >> (8 * i));
    }
    void fillBytes(uint32_t at, uint32_t count, uint8_t value)
    {
        for (uint32_t i = 0; i < count; ++i)
            pages.at(at + i)[0] = value;
    }

    // Start at -1 so that TearDown, which also runs after a failed SetUp, closes no descriptor
    // that belongs to someone else.
    int master = -1;
    int slave = -1;
    bool savedWarnings = false;
};

TEST_F(Terminal, AttributesGoToTheTerminalAndComeBack)
{
    // Four bytes more than the 36 of the subject's termios; the same span is marked before TCGETS
    // to find its end.
    fillBytes(kBuffer, 40, 0);
    store32(kBuffer, 0x400 | 0x100);        // IXON, ICRNL
    store32(kBuffer + 4, 0x1 | 0x4);        // OPOST, ONLCR
    // Size, receiver and speed share one word: 0x30 | 0x80 | 0x1002 is 0x10b2.
    store32(kBuffer + 8, 0x30 | 0x80 | 0x1002);  // CS8, CREAD, B115200
    store32(kBuffer + 12, 0x2 | 0x8 | 0x8000);   // ICANON, ECHO, IEXTEN; no ISIG
    pages.at(kBuffer + 17 + kVintr)[0] = 3;
    pages.at(kBuffer + 17 + kVmin)[0] = 1;
    pages.at(kBuffer + 17 + kVtime)[0] = 0;
    pages.at(kBuffer + 17 + kVsusp)[0] = 26;
    pages.at(kBuffer + 17 + kVeol)[0] = 7;
    Answer set = ioctl(slave, 0x5402, kBuffer);  // TCSETS
    ASSERT_FALSE(set.isError) << set.value;

    struct termios host;
    ASSERT_EQ(tcgetattr(slave, &host), 0);
    // The masks here also contain flags that were not requested (IXOFF, OLCUC, ISIG), so a flag
    // wrongly switched on is found as well as a missing one.
    EXPECT_EQ(host.c_iflag & (IXON | ICRNL | IXOFF), tcflag_t(IXON | ICRNL));
    EXPECT_EQ(host.c_oflag & (OPOST | ONLCR | OLCUC), tcflag_t(OPOST | ONLCR));
    EXPECT_EQ(host.c_lflag & (ICANON | ECHO | IEXTEN | ISIG), tcflag_t(ICANON | ECHO | IEXTEN));
    EXPECT_EQ(host.c_cflag & CSIZE, tcflag_t(CS8));
    EXPECT_EQ(cfgetospeed(&host), speed_t(B115200));
    EXPECT_EQ(host.c_cc[VINTR], 3);
    EXPECT_EQ(host.c_cc[VMIN], 1);
    EXPECT_EQ(host.c_cc[VTIME], 0);
    EXPECT_EQ(host.c_cc[VSUSP], 26);
    EXPECT_EQ(host.c_cc[VEOL], 7);

    // Changes the speed behind the translator's back: TCGETS has to report the terminal's present
    // state, 0x1001, not the 0x1002 set above.
    host.c_cflag = (host.c_cflag & ~CBAUD) | B57600;
    ASSERT_EQ(tcsetattr(slave, TCSANOW, &host), 0);
    fillBytes(kBuffer, 40, 0xAA);
    Answer got = ioctl(slave, 0x5401, kBuffer);  // TCGETS
    ASSERT_FALSE(got.isError) << got.value;
    // The low four bits are ISIG, ICANON, XCASE and ECHO; 0xa means that just ICANON and ECHO are
    // on.
    EXPECT_EQ(load32(kBuffer + 12) & 0xf, 0x2u | 0x8u);
    EXPECT_EQ(load32(kBuffer + 8) & 0x100f, 0x1001u);
    EXPECT_EQ(pages.at(kBuffer + 17 + kVmin)[0], 1);
    EXPECT_EQ(pages.at(kBuffer + 17 + kVsusp)[0], 26);
    EXPECT_EQ(pages.at(kBuffer + 17 + kVeol)[0], 7);
    EXPECT_EQ(pages.at(kBuffer + 36)[0], 0xAA);  // 36 bytes and no more
}

TEST_F(Terminal, OldStyleAttributes)
{
    // The emulator under test may not know the old requests: then the host's answer is all
    // there is to compare.
    struct termio probe;
    if (::ioctl(slave, TCGETA, &probe) != 0) {
        // Saved at once, because the translated request that follows may change errno.
        const int hostAnswer = errno;
        EXPECT_EQ(ioctl(slave, 0x5405, kBuffer).value, hostAnswer);
        GTEST_SKIP() << "the host refuses TCGETA: " << strerror(hostAnswer);
    }
    fillBytes(kBuffer, 24, 0xAA);
    Answer got = ioctl(slave, 0x5405, kBuffer);  // TCGETA
    ASSERT_FALSE(got.isError) << got.value;
    // The record takes 17 bytes, 18 with its padding, so the marker at offset 18 must survive.
    EXPECT_EQ(pages.at(kBuffer + 18)[0], 0xAA);
    const uint16_t local = load16(kBuffer + 6);
    // Both bits are in the low byte, so the high byte can stay as it was read: a low byte of 0x3b
    // becomes 0x39.
    pages.at(kBuffer + 6)[0] = uint8_t((local & ~0x2) | 0x1);  // ISIG without ICANON
    pages.at(kBuffer + 9 + kVmin)[0] = 4;
    ASSERT_FALSE(ioctl(slave, 0x5406, kBuffer).isError);  // TCSETA
    struct termios host;
    ASSERT_EQ(tcgetattr(slave, &host), 0);
    // Masking with both flags proves that ICANON went off and not merely that ISIG is on.
    EXPECT_EQ(host.c_lflag & (ICANON | ISIG), tcflag_t(ISIG));
    EXPECT_EQ(host.c_cc[VMIN], 4);
}

TEST_F(Terminal, OldStyleRecordsConvertBothWays)
{
    // x86 termio: four 16-bit flag words, c_line at 8, c_cc[8] at 9.
    fillBytes(kBuffer, 18, 0);
    // The third word, 0x30 | 0x80 | 0xd, is 0xbd: eight bits, receiver on, 9600 baud. NOFLSH
    // (0x80) in the fourth is there to be lost.
    const uint16_t flags[4] = {0x400, 0x4 | 0x1, 0x30 | 0x80 | 0xd, 0x2 | 0x8 | 0x80};
    for (uint32_t i = 0; i < 4; ++i) {
        pages.at(kBuffer + 2 * i)[0] = uint8_t(flags[i]);
        pages.at(kBuffer + 2 * i + 1)[0] = uint8_t(flags[i] >> 8);
    }
    pages.at(kBuffer + 8)[0] = 2;                 // c_line
    pages.at(kBuffer + 9 + kVintr)[0] = 3;
    pages.at(kBuffer + 9 + kVtime)[0] = 9;
    pages.at(kBuffer + 9 + kVmin)[0] = 4;
    HostTermio host = {};
    host.c_cc[VEOL] = 0x55;  // no x86 place: left as the terminal had it
    // The host record is input as well as output: characters without a subject counterpart keep
    // their value. A caller must therefore fill it with the terminal's current settings first.
    convertSubjectTermio(&host, kBuffer);
    EXPECT_EQ(host.c_iflag, IXON);
    EXPECT_EQ(host.c_oflag, OPOST | ONLCR);
    EXPECT_EQ(host.c_cflag, CS8 | CREAD | B9600);
    EXPECT_EQ(host.c_lflag, ICANON | ECHO);  // NOFLSH has no 16-bit host place
    EXPECT_EQ(host.c_line, 2);
    EXPECT_EQ(host.c_cc[VINTR], 3);
    EXPECT_EQ(host.c_cc[VTIME], 9);
    EXPECT_EQ(host.c_cc[VMIN], 4);
    EXPECT_EQ(host.c_cc[VEOL], 0x55);

    fillBytes(kSecondPath, 20, 0xAA);
    storeHostTermio(kSecondPath, &host);
    // The subject gave 0x8a; NOFLSH was dropped on the way to the host and so does not come back.
    EXPECT_EQ(load16(kSecondPath + 6), 0x2 | 0x8);
    EXPECT_EQ(load16(kSecondPath + 4), 0x30 | 0x80 | 0xd);
    // c_line and the eight characters, compared as one run: although the host orders them
    // differently, the round trip must put each back in its own place.
    EXPECT_EQ(loadBytes(kSecondPath + 8, 9), loadBytes(kBuffer + 8, 9));
    EXPECT_EQ(pages.at(kSecondPath + 17)[0], 0xAA);  // 17 bytes written, no more
}

TEST_F(Terminal, WindowSizeAndPendingInput)
{
    // The last two values need both bytes, 640 being 80 02 and 400 being 90 01, so a swapped or
    // truncated field shows.
    const uint16_t size[4] = {25, 80, 640, 400};
    for (uint32_t i = 0; i < 4; ++i) {
        pages.at(kBuffer + 2 * i)[0] = uint8_t(size[i]);
        pages.at(kBuffer + 2 * i + 1)[0] = uint8_t(size[i] >> 8);
    }
    ASSERT_FALSE(ioctl(slave, 0x5414, kBuffer).isError);  // TIOCSWINSZ
    struct winsize host = {};
    // Set on the slave and read on the master: the two ends share one window size.
    ASSERT_EQ(::ioctl(master, TIOCGWINSZ, &host), 0);
    EXPECT_EQ(host.ws_row, 25);
    EXPECT_EQ(host.ws_col, 80);
    EXPECT_EQ(host.ws_xpixel, 640);
    EXPECT_EQ(host.ws_ypixel, 400);
    fillBytes(kSecondPath, 8, 0);
    ASSERT_FALSE(ioctl(master, 0x5413, kSecondPath).isError);  // TIOCGWINSZ
    for (uint32_t i = 0; i < 4; ++i)
        EXPECT_EQ(load16(kSecondPath + 2 * i), size[i]);

    struct termios raw;
    ASSERT_EQ(tcgetattr(slave, &raw), 0);
    // Raw mode, because in canonical mode "abc" without a newline is not yet readable input and
    // would not be counted.
    cfmakeraw(&raw);
    ASSERT_EQ(tcsetattr(slave, TCSANOW, &raw), 0);
    ASSERT_EQ(::write(master, "abc", 3), 3);
    ASSERT_EQ(tcdrain(master), 0);
    // The bytes reach the slave's input queue some time after the master's write returns: the
    // count is compared once the host shows all three.
    int hostCount = 0;
    // Gives up after 500 waits of 2 ms, about a second, instead of hanging when the bytes never
    // arrive.
    for (int tries = 0; tries < 500 && hostCount < 3; ++tries) {
        ASSERT_EQ(::ioctl(slave, FIONREAD, &hostCount), 0);
        if (hostCount < 3)
            usleep(2000);
    }
    ASSERT_EQ(hostCount, 3);
    Answer count = ioctl(slave, 0x541b, kBuffer);  // FIONREAD
    ASSERT_FALSE(count.isError);
    EXPECT_EQ(load32(kBuffer), uint32_t(hostCount));
}

TEST_F(Terminal, PtyNumberAndItsChecks)
{
    unsigned int number = 0;
    ASSERT_EQ(::ioctl(master, TIOCGPTN, &number), 0);
    // TIOCGPTN as i386 encodes it. The host's constant, used just above, may have other direction
    // bits, so the request number needs translating too.
    Answer got = ioctl(master, 0x80045430, kBuffer);
    ASSERT_FALSE(got.isError);
    EXPECT_EQ(load32(kBuffer), number);
    const uint32_t readOnly = SubjectPages::kBase + 0x3000;
    // The area exists but may not be written, so EFAULT must come from the check of its protection
    // and not from a missing mapping.
    RangeMemoryManager::addArea(readOnly, 4096, true, false, false, VMArea::KIND_ANONYMOUS, false,
                                nullptr, -1, 0, 0);
    EXPECT_EQ(ioctl(master, 0x80045430, readOnly).value, EFAULT);
    // TIOCGDEV is refused without a word in the log.
    SHOW_WARNINGS = true;
    {
        LogCapture log;
        Answer refused = ioctl(master, 0x80045432, kBuffer);
        EXPECT_EQ(log.text(), "");
        EXPECT_TRUE(refused.isError);
        EXPECT_EQ(refused.value, EINVAL);
    }
    // A request no terminal layer knows: ENOTTY, as the kernel answers, and one warning.
    LogCapture log;
    // 0x54ff is 21759, the decimal form that the warning also carries.
    EXPECT_EQ(ioctl(master, 0x54ff, kBuffer).value, ENOTTY);
    EXPECT_NE(log.text().find("Ioctl::doTerminalIoctl:Unimplemented IOCTL 21759 (0x54ff)"),
              std::string::npos)
        << log.text();
}

TEST_F(Terminal, ASubjectIgnoringSigttouLeavesTheHostActionAsItWas)
{
    // Lives on this test's stack while the thread points to it, hence the reset at the end.
    SubjectSignalActionTable actions;
    actions.setHandler(SIGTTOU, SubjectSignalActionTable::kHandlerIgnore, &main.thread);
    main.thread.signalActions = &actions;
    struct sigaction mine = {};
    mine.sa_handler = countSigttou;
    struct sigaction previous;
    ASSERT_EQ(sigaction(SIGTTOU, &mine, &previous), 0);
    // The host's action has to survive three ways out of the call: success here, a fault next, an
    // unknown request last.
    ASSERT_FALSE(ioctl(slave, 0x5401, kBuffer).isError);
    // Four of the 36 bytes are mapped, so reading the record fails partway.
    EXPECT_EQ(ioctl(slave, 0x5402, pages.unmappedAddress() - 4).value, EFAULT);
    {
        // Takes up the warning that the unknown request may print.
        LogCapture quiet;
        EXPECT_EQ(ioctl(slave, 0x54ff, 0).value, ENOTTY);
    }
    struct sigaction after;
    ASSERT_EQ(sigaction(SIGTTOU, nullptr, &after), 0);
    EXPECT_EQ(after.sa_handler, countSigttou);
    // Signal actions belong to the whole process, so the earlier one is put back for the tests
    // that follow.
    sigaction(SIGTTOU, &previous, nullptr);
    main.thread.signalActions = nullptr;
}

} // namespace
