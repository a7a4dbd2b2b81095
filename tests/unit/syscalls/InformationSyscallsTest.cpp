// uname's three records, the release cut, sysinfo's narrowing, and the emulated syslog, reboot,
// iopl and ioperm answers, root or not.
#include "HandlerFixture.h"

#include "fuse/syscalls-Slinux/SystemInformationRecords.h"

#include <errno.h>
#include <string.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <string>

namespace {

// Checks what a 32-bit x86 subject learns about its machine. The fixture tests run handlers
// through call(), read the subject pages back and compare them with the host's own answer or with
// a fixed one. A failing handler returns the positive errno itself, so isError_ tells it from a
// result. The two plain tests call SystemInformationRecords directly, since cutting a release and
// narrowing a sysinfo record need no subject memory. Several tests first fill the buffer with a
// marker byte, so that a store past a record or before a failure shows up.
class Information : public HandlerFixture {};

struct ReleaseCase {
    const char* host;
    const char* seen;
};

TEST(ReleaseCut, KeepsTheNumbersAndDropsTheSuffix)
{
    // A dot or dash survives only when a digit follows it: "5.15.0-91-generic" is cut before
    // "-generic", and "4.19-.x" loses both separators because neither leads to a digit.
    const ReleaseCase cases[] = {
        {"2.6.16.21-0.8-ppc64", "2.6.16.21-0.8"},
        {"6.5.0+", "6.5.0"},
        {"6.5.0", "6.5.0"},
        {"5.15.0-91-generic", "5.15.0-91"},
        {"4.19.", "4.19"},
        {"4.19-.x", "4.19"},
        {"ppc64-6", "ppc64-6"},  // not a number at all: left whole
        {"", ""},
    };
    for (const ReleaseCase& c : cases) {
        // The cut is made in place, so each row needs its own writable copy of the literal.
        char release[65] = {};
        strcpy(release, c.host);
        SystemInformationRecords::cutRelease(release, sizeof release);
        EXPECT_STREQ(release, c.seen) << c.host;
    }
}

TEST_F(Information, UnameIsTheHostsAsAnX86Machine)
{
    struct utsname host;
    ASSERT_EQ(::uname(&host), 0);
    EXPECT_EQ(call(&SyscallHandler::uname, kBuffer), 0);
    EXPECT_FALSE(isError_);
    // Six fields of 65 bytes each, so field n starts at 65 * n: release at 130, machine at 260,
    // domain name at 325.
    EXPECT_EQ(text(kBuffer, 65), host.sysname);
    EXPECT_EQ(text(kBuffer + 65, 65), host.nodename);
    const std::string release = text(kBuffer + 130, 65);
    EXPECT_FALSE(release.empty());
    // How much is cut depends on the host, so the test asks for a non-empty prefix of the host's
    // release made of digits, dots and dashes, not for a fixed string.
    EXPECT_EQ(std::string(host.release).compare(0, release.size(), release), 0) << release;
    EXPECT_EQ(release.find_first_not_of("0123456789.-"), std::string::npos) << release;
    EXPECT_EQ(text(kBuffer + 195, 65), host.version);
    EXPECT_EQ(text(kBuffer + 260, 65), "i686");
    EXPECT_EQ(text(kBuffer + 325, 65), host.domainname);
}

TEST_F(Information, OlderRecordsHaveTheirOwnSizes)
{
    struct utsname host;
    ASSERT_EQ(::uname(&host), 0);
    fill(kBuffer, 400, 0xAA);
    EXPECT_EQ(call(&SyscallHandler::olduname, kBuffer), 0);
    EXPECT_EQ(text(kBuffer + 260, 65), "i686");
    EXPECT_EQ(*pages_.at(kBuffer + 325), 0xAA);  // five fields only

    fill(kBuffer, 400, 0xAA);
    EXPECT_EQ(call(&SyscallHandler::oldolduname, kBuffer), 0);
    // Fields here are 9 bytes, eight characters and the terminator, so longer host strings are
    // truncated. Five of them end at 45, where the marker must survive.
    EXPECT_EQ(text(kBuffer, 9), std::string(host.sysname).substr(0, 8));
    EXPECT_EQ(text(kBuffer + 18, 9), std::string(host.release).substr(0, 8));  // no cut
    EXPECT_EQ(text(kBuffer + 36, 9), "i686");
    EXPECT_EQ(*pages_.at(kBuffer + 45), 0xAA);
}

TEST_F(Information, RecordsThatDoNotFitGiveEfault)
{
    // Sixty mapped bytes are too few for any of the three records: 390 for uname, 325 for olduname
    // and 64 for sysinfo. The marker in the first byte shows that a failing call did not store the
    // beginning of its record.
    const SubjectAddress nearEnd = pages_.unmappedAddress() - 60;
    for (SyscallHandlerFunction handler :
         {&SyscallHandler::uname, &SyscallHandler::olduname, &SyscallHandler::sysinfo}) {
        fill(nearEnd, 60, 0x55);
        EXPECT_EQ(call(handler, nearEnd), EFAULT);
        EXPECT_TRUE(isError_);
        EXPECT_EQ(*pages_.at(nearEnd), 0x55);
    }
    // One byte short of the 45-byte record.
    EXPECT_EQ(call(&SyscallHandler::oldolduname, pages_.unmappedAddress() - 44), EFAULT);
}

TEST(SysinfoNarrowing, SixteenGibibytesBecomeTwoWithUnitEight)
{
    struct sysinfo host = {};
    // 16 GiB is 2^34 and needs a shift of 3 to fit 32 bits (2^34 >> 3 = 2^31). The unit grows from
    // 1 to 8, and every memory figure must take the same shift, even a small one: swap goes from
    // 4096 to 512.
    host.totalram = 16ull << 30;
    host.freeram = (16ull << 30) - 8;
    host.totalswap = 4096;
    host.mem_unit = 1;
    host.procs = 321;
    // Uptime is not scaled; only its low 32 bits remain, here 5.
    host.uptime = 0x100000005;
    const SystemInformationRecords::X86Sysinfo x86 = SystemInformationRecords::narrowSysinfo(host);
    EXPECT_EQ(x86.totalram, 2u << 30);
    EXPECT_EQ(x86.freeram, (2u << 30) - 1);
    EXPECT_EQ(x86.totalswap, 512u);
    EXPECT_EQ(x86.memUnit, 8u);
    EXPECT_EQ(x86.procs, 321);
    EXPECT_EQ(x86.uptime, 5);

    host.totalram = 0xFFFFFFFF;  // fits: exact, no shift
    host.freeram = 7;
    host.totalswap = 0;
    const SystemInformationRecords::X86Sysinfo fits = SystemInformationRecords::narrowSysinfo(host);
    EXPECT_EQ(fits.totalram, 0xFFFFFFFFu);
    EXPECT_EQ(fits.freeram, 7u);
    EXPECT_EQ(fits.memUnit, 1u);
}

TEST_F(Information, SysinfoStoresTheHostsFigures)
{
    struct sysinfo host;
    ASSERT_EQ(::sysinfo(&host), 0);
    fill(kBuffer, 64, 0xAA);
    EXPECT_EQ(call(&SyscallHandler::sysinfo, kBuffer), 0);
    const SystemInformationRecords::X86Sysinfo x86 = SystemInformationRecords::narrowSysinfo(host);
    // Total memory and the unit are stable between the two calls, whereas figures such as free
    // memory or uptime may move.
    EXPECT_EQ(u32(kBuffer + 16), x86.totalram);
    EXPECT_EQ(u32(kBuffer + 52), x86.memUnit);
    EXPECT_EQ(u16(kBuffer + 42), 0xAAAA);  // pad untouched
    EXPECT_EQ(u32(kBuffer + 56), 0xAAAAAAAAu);
}

struct EmulatedCase {
    SyscallHandlerFunction handler;
    uint32_t a1, a2, a3;
    int asRoot;     // result for an effective root (0 or an errno)
    int otherwise;  // result for anyone else
};

TEST_F(Information, EmulatedAnswersByPrivilege)
{
    const bool root = geteuid() == 0;
    const uint32_t buffer = kBuffer;
    // The rows also fix the order of checks. For syslog 3 bad arguments fail alike for everyone,
    // and a zero length succeeds before the unmapped buffer matters; for syslog 8 privilege comes
    // first, so a bad level gives EINVAL only to root. For ioperm the range comes before
    // privilege: 0xfffe + 4 passes the end of the 0x10000 ports, while 0xfffc + 4 ends exactly
    // there. Turning ports off needs no privilege.
    const EmulatedCase cases[] = {
        {&SyscallHandler::syslog, 3, buffer, 4096, 0, 0},
        {&SyscallHandler::syslog, 4, buffer, 4096, 0, EPERM},
        {&SyscallHandler::syslog, 3, 0, 10, EINVAL, EINVAL},
        {&SyscallHandler::syslog, 3, buffer, uint32_t(-1), EINVAL, EINVAL},
        {&SyscallHandler::syslog, 3, pages_.unmappedAddress(), 1, EFAULT, EFAULT},
        {&SyscallHandler::syslog, 3, pages_.unmappedAddress(), 0, 0, 0},
        {&SyscallHandler::syslog, 0, 0, 0, 0, EPERM},
        {&SyscallHandler::syslog, 8, 0, 9, EINVAL, EPERM},
        {&SyscallHandler::syslog, 8, 0, 8, 0, EPERM},
        {&SyscallHandler::syslog, 11, 0, 0, EINVAL, EPERM},
        {&SyscallHandler::iopl, 3, 0, 0, 0, EPERM},
        {&SyscallHandler::iopl, 4, 0, 0, EINVAL, EINVAL},
        {&SyscallHandler::ioperm, 0x3f8, 8, 1, 0, EPERM},
        {&SyscallHandler::ioperm, 0x3f8, 8, 0, 0, 0},
        {&SyscallHandler::ioperm, 0xfffe, 4, 1, EINVAL, EINVAL},
        {&SyscallHandler::ioperm, 0xfffc, 4, 1, 0, EPERM},
        {&SyscallHandler::ioperm, 0, 0, 1, EINVAL, EINVAL},
        {&SyscallHandler::ioperm, 0, uint32_t(-4), 1, EINVAL, EINVAL},
        {&SyscallHandler::reboot, 0, 0, 0xD000FCE2, EINVAL, EINVAL},
        {&SyscallHandler::reboot, 0, 0, 0x45584543, EINVAL, EINVAL},
    };
    int row = 0;
    for (const EmulatedCase& c : cases) {
        fill(kBuffer, 16, 0x77);
        const int expected = root ? c.asRoot : c.otherwise;
        EXPECT_EQ(call(c.handler, c.a1, c.a2, c.a3), expected) << "row " << row;
        EXPECT_EQ(isError_, expected != 0) << "row " << row;
        EXPECT_EQ(*pages_.at(kBuffer), 0x77) << "row " << row;  // the log is empty
        ++row;
    }
}

TEST_F(Information, SyslogBufferSizeIsTheHosts)
{
    const int host = int(syscall(SYS_syslog, 10, 0, 0));
    EXPECT_EQ(call(&SyscallHandler::syslog, 10), host < 0 ? errno : host);
}

// A restart, halt or power-off never reaches the host: refused (EPERM) for root too; anyone
// else is refused first, and root with wrong magic numbers gets EINVAL.
TEST_F(Information, ARestartRequestIsRefusedWithoutTouchingTheMachine)
{
    const bool root = geteuid() == 0;
    for (uint32_t command : {0x01234567u, 0xCDEF0123u, 0x4321FEDCu, 0xA1B2C3D4u}) {
        EXPECT_EQ(call(&SyscallHandler::reboot, 0xfee1dead, 0x28121969, command), EPERM)
            << command;
        EXPECT_EQ(call(&SyscallHandler::reboot, 0xfee1dead, 7, command), root ? EINVAL : EPERM)
            << command;
    }
}

TEST_F(Information, HostNameIsReadWholeBeforeTheHostSeesIt)
{
    // Only four of the eight bytes are mapped. EFAULT is expected without root too, although Linux
    // itself would answer EPERM before reading the name, so the handler has to read first.
    EXPECT_EQ(call(&SyscallHandler::sethostname, pages_.unmappedAddress() - 4, 8), EFAULT);
    EXPECT_EQ(call(&SyscallHandler::setdomainname, pages_.unmappedAddress() - 4, 8), EFAULT);
    // A length the host refuses reaches it unchanged (and nothing is read).
    char name[65] = {};
    // Linux allows 64 characters at most, so 65 is refused whoever asks and the machine keeps its
    // name. The same errno from the handler, given an unmapped address, shows that the length was
    // judged before any read.
    const int host = ::sethostname(name, 65) == 0 ? 0 : errno;
    ASSERT_NE(host, 0);
    EXPECT_EQ(call(&SyscallHandler::sethostname, pages_.unmappedAddress(), 65), host);
}

} // namespace
