// The IPv4, IPX and tun families' own requests, and records that run into an unmapped page.
#include "SocketIoctlFixture.h"

#include <errno.h>

namespace {

// Checks the socket ioctl handlers from both sides of the translation. A test lays out a
// little-endian record in subject memory, sets what the fake host call will answer, runs a handler
// through family(), then inspects the host record that was handed over and the subject memory left
// behind. Flat records go to the fixture's recorder; routeHost and privateHost take over for
// records that hold a pointer, because the data behind it has to be captured during the call.
// Where a request must be refused early, a host call count of zero shows that it was.
class FamilySocketIoctl : public SocketIoctlFixture {};

TEST_F(FamilySocketIoctl, InterfaceAddressesBothWays)
{
    // SIOCGIFADDR: family 2, the address; port and padding read back as zeros.
    subjectIfreq("lo");
    store16(kBuffer + 16, 2);
    // The answer carries port 0x1234 and two 0x99 bytes after the address, so the zeros expected
    // below prove that these fields were cleared and were not merely empty.
    hostAnswers(40, HostRecord(40).u16(16, 2).raw(18, "\x12\x34\x7f\x00\x00\x01\x99\x99", 8));
    ASSERT_FALSE(family(doInetSocketIoctl, 0x8915, kBuffer).isError);
    EXPECT_EQ(hostU16At(recorder.handedIn, 16), 2);
    EXPECT_EQ(load16(kBuffer + 16), 2);
    EXPECT_EQ(loadBytes(kBuffer + 18, 14),
              std::string("\0\0\x7f\0\0\x01\0\0\0\0\0\0\0\0", 14));

    // SIOCSIFNETMASK: family and address go to the host, nothing comes back.
    subjectIfreq("eth0");
    store16(kBuffer + 16, 2);
    // Only three bytes are spelled out. The mask's fourth byte is the string's terminator, which
    // replaces the 0xEE that subjectIfreq left there.
    putString(kBuffer + 20, "\xff\xff\xff");
    hostAnswers(40, HostRecord(0));
    ASSERT_FALSE(family(doInetSocketIoctl, 0x891C, kBuffer).isError);
    EXPECT_EQ(hostU16At(recorder.handedIn, 16), 2);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(recorder.handedIn.data() + 20), 4),
              std::string("\xff\xff\xff\0", 4));

    // IPX: family and network converted, the node as stored.
    subjectIfreq("ipx0");
    hostAnswers(40, HostRecord(40).u16(16, 4).u32(20, 0xA1B2C3D4).raw(24, "NODE01", 6));
    ASSERT_FALSE(family(doIPXSocketIoctl, 0x8915, kBuffer).isError);
    EXPECT_EQ(load16(kBuffer + 16), 4);
    // The network is swapped as one 32-bit word, so its value matches on both sides while its
    // bytes are stored in opposite order.
    EXPECT_EQ(load32(kBuffer + 20), 0xA1B2C3D4u);
    EXPECT_EQ(loadBytes(kBuffer + 24, 6), "NODE01");
    subjectIfreq("ipx0");
    store16(kBuffer + 16, 4);
    store32(kBuffer + 20, 0x01020304);
    putString(kBuffer + 24, "NODE02");
    hostAnswers(40, HostRecord(0));
    ASSERT_FALSE(family(doIPXSocketIoctl, 0x8916, kBuffer).isError);
    EXPECT_EQ(hostU16At(recorder.handedIn, 16), 4);
    EXPECT_EQ(hostU32At(recorder.handedIn, 20), 0x01020304u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(recorder.handedIn.data() + 24), 6), "NODE02");
}

// The host's route entry, kept whole, and the device name it pointed at.
std::vector<uint8_t> route;
// Holds all 16 bytes of the name field, zeros included, so the padding can be compared too.
std::string routeDevice;
bool routeHadDevice = false;

// Takes the argument as a 120-byte host route entry and keeps a copy. The device pointer is 8
// bytes wide at offset 88, and the name is read while the call is still running, so the test never
// follows the pointer after the handler has returned. A null pointer leaves routeDevice empty.
uint64_t routeHost(bool* failed, int, uint32_t request, uint64_t argument)
{
    recorder.calls++;
    recorder.request = request;
    route.assign(reinterpret_cast<uint8_t*>(argument), reinterpret_cast<uint8_t*>(argument) + 120);
    const uint64_t device = hostU64At(route, 88);
    routeHadDevice = device != 0;
    routeDevice = routeHadDevice ? std::string(reinterpret_cast<const char*>(device), 16) : "";
    *failed = false;
    return 0;
}

TEST_F(FamilySocketIoctl, RouteEntriesWidenAndCarryTheDevice)
{
    hostIoctlCall = routeHost;
    fillSubject(kBuffer, 84, 0);
    store16(kBuffer + 4, 2);
    putBytes(kBuffer + 8, std::string("\x0a\x01\x02", 3));  // rt_dst 10.1.2.0
    store16(kBuffer + 20, 2);
    putString(kBuffer + 24, "\x0a\x01\x02\x01");   // rt_gateway 10.1.2.1
    store16(kBuffer + 36, 2);
    putString(kBuffer + 40, "\xff\xff\xff");       // rt_genmask
    store16(kBuffer + 52, 0x0003);                 // RTF_UP | RTF_GATEWAY
    pages.at(kBuffer + 60)[0] = 0x10;              // rt_tos
    store16(kBuffer + 64, 5);
    store32(kBuffer + 68, kSecondPath);
    putString(kSecondPath, "eth0");
    store32(kBuffer + 72, 1400);
    store32(kBuffer + 76, 0x80000000u);            // widened without sign
    store16(kBuffer + 80, 300);
    ASSERT_FALSE(family(doInetSocketIoctl, 0x890B, kBuffer).isError);
    EXPECT_EQ(recorder.request, 0x890Bu);
    // Host fields lie further on because the leading pad, the device pointer and the long fields
    // take 8 bytes instead of 4: rt_dst moves from 4 to 8, rt_flags from 52 to 56, rt_metric from
    // 64 to 80 and rt_mtu from 72 to 96.
    EXPECT_EQ(hostU16At(route, 8), 2);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(route.data() + 12), 4),
              std::string("\x0a\x01\x02\0", 4));
    EXPECT_EQ(hostU16At(route, 24), 2);
    // The gateway address fills bytes 28 to 31, so this is the final 1 of 10.1.2.1.
    EXPECT_EQ(route[31], 0x01);
    EXPECT_EQ(hostU16At(route, 40), 2);
    EXPECT_EQ(hostU16At(route, 56), 3);
    EXPECT_EQ(route[72], 0x10);
    EXPECT_EQ(hostU16At(route, 80), 5);
    EXPECT_EQ(hostU64At(route, 96), 1400u);
    // Sign extension would give 0xFFFFFFFF80000000 here.
    EXPECT_EQ(hostU64At(route, 104), 0x80000000ull);
    EXPECT_EQ(hostU16At(route, 112), 300);
    EXPECT_EQ(routeDevice, std::string("eth0\0\0\0\0\0\0\0\0\0\0\0\0", 16));

    // A zero device address must arrive as a null pointer, not as a pointer to an empty name.
    store32(kBuffer + 68, 0);
    ASSERT_FALSE(family(doInetSocketIoctl, 0x890C, kBuffer).isError);
    EXPECT_FALSE(routeHadDevice);
    // A device name that cannot be read: EFAULT, no host call.
    recorder.calls = 0;
    store32(kBuffer + 68, unmapped());
    EXPECT_EQ(family(doInetSocketIoctl, 0x890B, kBuffer).value, EFAULT);
    EXPECT_EQ(recorder.calls, 0);
}

TEST_F(FamilySocketIoctl, MulticastAndArpAddresses)
{
    // Family 10 has no rule: EAFNOSUPPORT before the host.
    subjectIfreq("eth0");
    store16(kBuffer + 16, 10);
    EXPECT_EQ(family(doInetSocketIoctl, 0x8931, kBuffer).value, EAFNOSUPPORT);
    // The count is still zero only because no earlier request in this test reached the host.
    EXPECT_EQ(recorder.calls, 0);
    // Family 0: the 14 data bytes as stored.
    store16(kBuffer + 16, 0);
    putBytes(kBuffer + 18, std::string("\x01\x00\x5e\x00\x00\x01", 6));
    hostAnswers(40, HostRecord(0));
    ASSERT_FALSE(family(doInetSocketIoctl, 0x8932, kBuffer).isError);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(recorder.handedIn.data() + 18), 6),
              std::string("\x01\x00\x5e\x00\x00\x01", 6));

    // SIOCGARP: the protocol address in, the hardware address, netmask, flags and device out.
    fillSubject(kBuffer, 68, 0xEE);
    // An arpreq has the same 68 bytes on both sides: protocol address at 0, hardware address at
    // 16, flags at 32, netmask at 36 and device at 52. Families and flags change byte order, while
    // address bytes keep theirs.
    store16(kBuffer, 2);
    putBytes(kBuffer + 2, std::string("\0\0\x0a\0\0\x07", 6));
    store16(kBuffer + 16, 1);
    store32(kBuffer + 32, 0x2);
    putString(kBuffer + 52, "eth0");
    hostAnswers(68, HostRecord(68)
                        .u16(16, 1)
                        .raw(18, "\x00\x11\x22\x33\x44\x55", 6)
                        .u32(32, 0x6)
                        .raw(40, "\xff\xff\xff\x00", 4)
                        .text(52, "eth0"));
    ASSERT_FALSE(family(doInetSocketIoctl, 0x8954, kBuffer).isError);
    EXPECT_EQ(hostU16At(recorder.handedIn, 0), 2);
    EXPECT_EQ(recorder.handedIn[4], 0x0a);
    EXPECT_EQ(recorder.handedIn[7], 0x07);
    EXPECT_EQ(hostU16At(recorder.handedIn, 16), 1);
    EXPECT_EQ(hostU32At(recorder.handedIn, 32), 2u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(recorder.handedIn.data() + 52)), "eth0");
    EXPECT_EQ(load16(kBuffer + 16), 1);
    EXPECT_EQ(loadBytes(kBuffer + 18, 6), std::string("\x00\x11\x22\x33\x44\x55", 6));
    EXPECT_EQ(load32(kBuffer + 32), 6u);
    // The mask's address starts at 40, behind the 2-byte family and 2-byte port at 36.
    EXPECT_EQ(loadBytes(kBuffer + 40, 4), std::string("\xff\xff\xff\x00", 4));
}

// Follows the 8-byte data pointer at offset 16 of the 40-byte host ifreq, saves the 52 bytes found
// there, then overwrites them in place with its answer. Saving has to come first, since input and
// output share the buffer.
uint64_t privateHost(bool* failed, int, uint32_t request, uint64_t argument)
{
    recorder.calls++;
    recorder.request = request;
    uint64_t data = hostU64At(std::vector<uint8_t>(reinterpret_cast<uint8_t*>(argument),
                                                   reinterpret_cast<uint8_t*>(argument) + 40),
                              16);
    uint8_t* record = reinterpret_cast<uint8_t*>(data);
    recorder.handedIn.assign(record, record + 52);
    HostRecord answer(52);
    answer.text(0, "private-bytes!!").u32(16, 0x11223344).u16(20, 0x5566).u16(22, 0x7788);
    answer.u32(24, 1).u32(28, 2).raw(32, "\x0a\x0b", 2).u16(34, 3).u16(36, 4).u16(38, 5);
    // Bytes 42 and 43 are set to 0x0e and 0x0f here, so the test can tell that they are not copied
    // back.
    answer.raw(40, "\x0c\x0d\x0e\x0f", 4).u32(44, 6).u32(48, 0xCAFEF00D);
    memcpy(record, answer.bytes.data(), 52);
    *failed = false;
    return 0;
}

TEST_F(FamilySocketIoctl, DevicePrivateRecordsAndTun)
{
    hostIoctlCall = privateHost;
    subjectIfreq("eth0");
    // The subject's data pointer is a 4-byte address at offset 16; the handler must hand the host
    // a pointer to a converted record instead.
    store32(kBuffer + 16, kSecondPath);
    fillSubject(kSecondPath, 52, 0xEE);
    store32(kSecondPath + 16, 0x01020304);
    ASSERT_FALSE(family(doInetSocketIoctl, 0x89F0, kBuffer).isError);
    EXPECT_EQ(hostU32At(recorder.handedIn, 16), 0x01020304u);  // filled from the subject
    EXPECT_EQ(loadBytes(kSecondPath, 16), std::string("private-bytes!!\0", 16));
    EXPECT_EQ(load32(kSecondPath + 16), 0x11223344u);
    EXPECT_EQ(load16(kSecondPath + 20), 0x5566);
    EXPECT_EQ(load16(kSecondPath + 22), 0x7788);
    EXPECT_EQ(load32(kSecondPath + 28), 2u);
    EXPECT_EQ(loadBytes(kSecondPath + 32, 2), "\x0a\x0b");
    EXPECT_EQ(load16(kSecondPath + 38), 5);
    EXPECT_EQ(loadBytes(kSecondPath + 40, 4), "\x0c\x0d\xEE\xEE");  // 42 and 43 untouched
    EXPECT_EQ(load32(kSecondPath + 48), 0xCAFEF00Du);

    // TUNSETIFF: the PowerPC request number; the host's chosen name comes back.
    hostIoctlCall = recordingIoctl;
    // The plain recorder has to be installed by this point, because privateHost would take the
    // flags at offset 16 for part of a pointer.
    subjectIfreq("");
    store16(kBuffer + 16, 0x1002);  // IFF_TUN | IFF_NO_PI
    hostAnswers(40, HostRecord(40).text(0, "tun7").u16(16, 0x1002));
    ASSERT_FALSE(family(doTunSocketIoctl, 0x400454CA, kBuffer).isError);
    // x86 encodes the write direction as 1 in the top two bits, PowerPC as 4 in the top three, so
    // 0x40 in the top byte becomes 0x80 and the rest stays.
    EXPECT_EQ(recorder.request, 0x800454CAu);
    EXPECT_EQ(hostU16At(recorder.handedIn, 16), 0x1002);
    EXPECT_EQ(loadBytes(kBuffer, 5), std::string("tun7\0", 5));
}

// Records that run into the unmapped page: EFAULT, no host call, nothing written.
struct CutRecord {
    SocketFamily family;
    uint32_t request;
    // The record's length in the subject's layout, which decides how far before the unmapped page
    // it is placed.
    uint32_t size;
};

TEST_F(FamilySocketIoctl, RecordsIntoAnUnmappedPageAreRefused)
{
    const CutRecord cases[] = {
        {doInetSocketIoctl, 0x8913, 32},   // ifreq
        {doUnixSocketIoctl, 0x8912, 8},    // ifconf
        {doInetSocketIoctl, 0x890B, 84},   // rtentry
        {doIPXSocketIoctl, 0x890B, 84},
        {doInetSocketIoctl, 0x8954, 68},   // arpreq
        {doInetSocketIoctl, 0x8940, 12},   // the bridge words
        {doTunSocketIoctl, 0x400454CA, 32},
        {doIPXSocketIoctl, 0x89E2, 2},
    };
    for (const CutRecord& c : cases) {
        SCOPED_TRACE(c.request);
        // Exactly the last byte falls on the unmapped page. For 32 bytes the record starts 31
        // before it, so a handler that checks only the start, or one byte too few, would get
        // through.
        const SubjectAddress at = unmapped() - c.size + 1;
        fillSubject(at, c.size - 1, 0xAB);
        const Answer a = family(c.family, c.request, at);
        EXPECT_TRUE(a.isError);
        EXPECT_EQ(a.value, EFAULT);
        EXPECT_EQ(loadBytes(at, c.size - 1), std::string(c.size - 1, '\xAB'));
    }
    // The 52-byte record behind SIOCDEVPRIVATE.
    subjectIfreq("eth0");
    // The ifreq itself is readable and 51 of the 52 bytes behind it are too, so the error can only
    // come from the second record.
    store32(kBuffer + 16, unmapped() - 51);
    EXPECT_EQ(family(doInetSocketIoctl, 0x89F0, kBuffer).value, EFAULT);
    // The count is not reset between cases, so this covers the whole loop as well.
    EXPECT_EQ(recorder.calls, 0);
}

TEST_F(FamilySocketIoctl, ClosedDescriptorsAnswerEbadf)
{
    subjectIfreq("lo");
    // The record is valid and only the descriptor differs from the usual 5, which pins the error
    // on the descriptor.
    const Answer a = family(doSocketIoctl, 0x8913, kBuffer, 77);
    EXPECT_TRUE(a.isError);
    EXPECT_EQ(a.value, EBADF);
    EXPECT_EQ(recorder.calls, 0);
}

} // namespace
