// The requests every socket family shares, through the family handlers.
#include "SocketIoctlFixture.h"

#include <errno.h>

namespace {

// The shared requests go in through different family handlers from test to test, with a recorder
// or a fake host call in place of the real ioctl. Subject memory around the results is prefilled
// with 0xEE to reveal bytes written by mistake.
class CommonSocketIoctl : public SocketIoctlFixture {};

// An interface request: the subject's union word in, the host's answer, the subject's union
// afterwards (16-bit or 32-bit by `width`).
struct InterfaceCase {
    // The name takes the first 16 bytes of the request, so the union is at offset 16 in both the
    // subject's and the host's record.
    uint32_t request;
    uint32_t width;
    uint32_t subjectIn;   // written at the union before the call
    uint32_t hostSees;    // the union's first field the host must see
    uint32_t hostAnswer;  // the union's first field the host answers
    uint32_t subjectOut;  // the union afterwards
};

// In the rows that set a value the host answers 0 while the subject must still find its own value,
// 1500 for example; a conversion that copied the union back would leave 0. The rows that get a
// value expect the host's answer.
const InterfaceCase kInterfaceCases[] = {
    {0x8913, 2, 0, 0, 0x1043, 0x1043},          // SIOCGIFFLAGS
    {0x8914, 2, 0x0049, 0x0049, 0, 0x0049},     // SIOCSIFFLAGS: nothing comes back
    {0x891D, 4, 0, 0, 7, 7},                    // SIOCGIFMETRIC
    {0x8921, 4, 0, 0, 65536, 65536},            // SIOCGIFMTU
    {0x8922, 4, 1500, 1500, 0, 1500},           // SIOCSIFMTU
    {0x8933, 4, 0, 0, 3, 3},                    // SIOCGIFINDEX
    {0x8942, 4, 0, 0, 1000, 1000},              // SIOCGIFTXQLEN
    {0x8943, 4, 500, 500, 0, 500},              // SIOCSIFTXQLEN
};

TEST_F(CommonSocketIoctl, InterfaceFieldsChangeByteOrderBothWays)
{
    for (const InterfaceCase& c : kInterfaceCases) {
        SCOPED_TRACE(c.request);
        // A fresh recorder for each row, so the request and bytes checked below cannot be left
        // from the row before.
        recorder = Recorder();
        subjectIfreq("lo");
        if (c.width == 2)
            store16(kBuffer + 16, uint16_t(c.subjectIn));
        else
            store32(kBuffer + 16, c.subjectIn);
        // The host's record is 40 bytes because its union holds 64-bit members; the subject's
        // takes 32.
        HostRecord answer(40);
        answer.text(0, "lo");
        if (c.width == 2)
            answer.u16(16, uint16_t(c.hostAnswer));
        else
            answer.u32(16, c.hostAnswer);
        hostAnswers(40, answer);
        const Answer a = family(doInetSocketIoctl, c.request, kBuffer);
        ASSERT_FALSE(a.isError) << a.value;
        EXPECT_EQ(recorder.request, c.request);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(recorder.handedIn.data())), "lo");
        if (c.width == 2) {
            // Read in host byte order, while the subject's copy is read in its own; both must give
            // the same number.
            EXPECT_EQ(hostU16At(recorder.handedIn, 16), c.hostSees);
            EXPECT_EQ(load16(kBuffer + 16), c.subjectOut);
        } else {
            EXPECT_EQ(hostU32At(recorder.handedIn, 16), c.hostSees);
            EXPECT_EQ(load32(kBuffer + 16), c.subjectOut);
        }
    }
}

TEST_F(CommonSocketIoctl, NamesIndexesMiiAndMapFields)
{
    // SIOCGIFNAME: the index goes in, the name comes back.
    subjectIfreq("");
    store32(kBuffer + 16, 1);
    hostAnswers(40, HostRecord(40).text(0, "lo").u32(16, 1));
    ASSERT_FALSE(family(doUnixSocketIoctl, 0x8910, kBuffer).isError);
    EXPECT_EQ(hostU32At(recorder.handedIn, 16), 1u);
    // Three bytes are compared, so the terminator has to arrive along with the name.
    EXPECT_EQ(loadBytes(kBuffer, 3), std::string("lo\0", 3));

    // SIOCSIFNAME: the new name in the union reaches the host as the subject wrote it.
    subjectIfreq("eth0");
    putString(kBuffer + 16, "wan0");
    // An empty answer, since this request only carries data towards the host.
    hostAnswers(40, HostRecord(0));
    ASSERT_FALSE(family(doPacketSocketIoctl, 0x8923, kBuffer).isError);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(recorder.handedIn.data() + 16)), "wan0");

    // SIOCGMIIREG: four halfwords each way.
    subjectIfreq("eth0");
    // Stores 0x101, 0x202, 0x303 and 0x404, so halfwords put in each other's place are noticed.
    for (uint32_t i = 0; i < 4; ++i)
        store16(kBuffer + 16 + 2 * i, uint16_t(0x101 * (i + 1)));
    hostAnswers(40, HostRecord(40).u16(16, 0x11).u16(18, 0x22).u16(20, 0x33).u16(22, 0x7949));
    ASSERT_FALSE(family(doInetSocketIoctl, 0x8948, kBuffer).isError);
    for (uint32_t i = 0; i < 4; ++i)
        EXPECT_EQ(hostU16At(recorder.handedIn, 16 + 2 * i), 0x101 * (i + 1));
    EXPECT_EQ(load16(kBuffer + 16), 0x11);
    EXPECT_EQ(load16(kBuffer + 22), 0x7949);

    // SIOCGIFMAP: the low halves of the host's 64-bit fields, then the short and the bytes.
    subjectIfreq("eth0");
    // The host's fields at 16 and 24 are 8 bytes wide and the subject's 4, so the later ones move
    // up: 32 becomes 24 and 34 becomes 26. 0x100002000 is cut to 0x2000.
    hostAnswers(40, HostRecord(40)
                        .u64(16, 0x100002000ull)
                        .u64(24, 0x2000020ffull)
                        .u16(32, 0x300)
                        .raw(34, "\x05\x06\x07", 3));
    ASSERT_FALSE(family(doInet6SocketIoctl, 0x8970, kBuffer).isError);
    EXPECT_EQ(load32(kBuffer + 16), 0x2000u);
    EXPECT_EQ(load32(kBuffer + 20), 0x20ffu);
    EXPECT_EQ(load16(kBuffer + 24), 0x300);
    // The fourth byte is still the fill value, so exactly three single bytes are written after the
    // short.
    EXPECT_EQ(loadBytes(kBuffer + 26, 4), std::string("\x05\x06\x07\xEE", 4));
}

TEST_F(CommonSocketIoctl, HardwareAddressesByTheirFamily)
{
    subjectIfreq("eth0");
    // The family is a number and changes byte order; the six address bytes are a plain sequence
    // and must arrive unchanged.
    hostAnswers(40, HostRecord(40).u16(16, 1).raw(18, "\x02\x00\x5e\x10\x20\x30", 6));
    ASSERT_FALSE(family(doInetSocketIoctl, 0x8927, kBuffer).isError);
    EXPECT_EQ(load16(kBuffer + 16), 1);
    EXPECT_EQ(loadBytes(kBuffer + 18, 6), std::string("\x02\x00\x5e\x10\x20\x30", 6));

    // Loopback (772): the family alone is written.
    subjectIfreq("lo");
    hostAnswers(40, HostRecord(40).u16(16, 772).raw(18, "\x11\x22", 2));
    ASSERT_FALSE(family(doUnixSocketIoctl, 0x8927, kBuffer).isError);
    EXPECT_EQ(load16(kBuffer + 16), 772);
    // The host offered 0x11 0x22 here, but the fill bytes have to survive for this family.
    EXPECT_EQ(loadBytes(kBuffer + 18, 2), "\xEE\xEE");
}

TEST_F(CommonSocketIoctl, PacketTimesAndOwners)
{
    fillSubject(kBuffer, 12, 0xEE);
    // Two 64-bit fields become two 32-bit ones by keeping the low halves: 0x1234567890 arrives as
    // 0x34567890.
    hostAnswers(16, HostRecord(16).u64(0, 0x1234567890ull).u64(8, 999999));
    ASSERT_FALSE(family(doInetSocketIoctl, 0x8906, kBuffer).isError);
    EXPECT_EQ(load32(kBuffer), 0x34567890u);
    EXPECT_EQ(load32(kBuffer + 4), 999999u);
    // The subject's time takes 8 bytes; the word after it must not be touched.
    EXPECT_EQ(load32(kBuffer + 8), 0xEEEEEEEEu);

    store32(kBuffer, 4321);
    hostAnswers(4, HostRecord(0));
    ASSERT_FALSE(family(doInetSocketIoctl, 0x8902, kBuffer).isError);
    // The owner is a single word, converted on its way in; the host must read the same number the
    // subject stored.
    EXPECT_EQ(int32_t(hostU32At(recorder.handedIn, 0)), 4321);
}

// The interface list: the host offers 40-byte records, the subject gets 32-byte ones.
std::vector<std::pair<std::string, std::string>> listed;  // name, IPv4 address bytes
// The buffer length the host was given, kept so the test can check how the subject's length was
// scaled.
uint32_t offeredLength = 0;

// Plays the kernel's side of the list request. The host header has a 4-byte length, padding, and a
// 64-bit pointer at 8. With a null buffer it reports the room all records need; otherwise it
// writes the whole records that fit and reports their bytes. Offered 120 with two interfaces
// listed, it has room for three, writes two and returns 80.
uint64_t listingHost(bool* failed, int, uint32_t request, uint64_t argument)
{
    recorder.calls++;
    recorder.request = request;
    uint8_t* header = reinterpret_cast<uint8_t*>(argument);
    memcpy(&offeredLength, header, 4);
    uint64_t buffer = 0;
    memcpy(&buffer, header + 8, 8);
    uint32_t length = uint32_t(listed.size() * 40);
    if (buffer != 0) {
        uint8_t* out = reinterpret_cast<uint8_t*>(buffer);
        uint32_t fit = offeredLength / 40;
        length = 0;
        for (uint32_t i = 0; i < listed.size() && i < fit; ++i) {
            HostRecord r(40);
            // The address family goes at 16 and the IPv4 address at 20, behind the two port bytes.
            r.text(0, listed[i].first).u16(16, 2).raw(20, listed[i].second.data(), 4);
            memcpy(out + 40 * i, r.bytes.data(), 40);
            length += 40;
        }
    }
    memcpy(header, &length, 4);
    *failed = false;
    return 0;
}

TEST_F(CommonSocketIoctl, InterfaceListsBecomeSubjectRecords)
{
    listed = {{"lo", std::string("\x7f\x00\x00\x01", 4)},
              {"eth0", std::string("\x0a\x00\x00\x02", 4)}};
    hostIoctlCall = listingHost;
    // A null buffer: the host's length, which counts its own records.
    store32(kBuffer, 0);
    store32(kBuffer + 4, 0);
    ASSERT_FALSE(family(doInetSocketIoctl, 0x8912, kBuffer).isError);
    // Two records of 40 bytes, passed on unscaled; in the subject's own record size it would be
    // 64.
    EXPECT_EQ(load32(kBuffer), 80u);

    struct ListCase {
        uint32_t subjectLength;
        uint32_t offered;
        uint32_t records;
    };
    // The subject's length is cut to whole 32-byte records and offered as that many 40-byte ones:
    // 96 / 32 = 3 gives 120, 40 gives one record and 40 bytes, and 31 gives none. In the 96 case
    // only the two listed interfaces come back.
    const ListCase cases[] = {{64, 80, 2}, {96, 120, 2}, {40, 40, 1}, {31, 0, 0}};
    for (const ListCase& c : cases) {
        SCOPED_TRACE(c.subjectLength);
        // Refilled for every case, so records from the case before cannot satisfy the checks.
        fillSubject(kSecondPath, 128, 0xEE);
        store32(kBuffer, c.subjectLength);
        store32(kBuffer + 4, kSecondPath);
        ASSERT_FALSE(family(doUnixSocketIoctl, 0x8912, kBuffer).isError);
        EXPECT_EQ(offeredLength, c.offered);
        // The length is rewritten in the subject's record size, so stepping through the list by 32
        // ends at the right place.
        EXPECT_EQ(load32(kBuffer), 32 * c.records);
        for (uint32_t i = 0; i < c.records; ++i) {
            const SubjectAddress r = kSecondPath + 32 * i;
            EXPECT_EQ(loadBytes(r, uint32_t(listed[i].first.size())), listed[i].first);
            EXPECT_EQ(load16(r + 16), 2);
            // Address bytes are already in network order and are compared as they are, unlike the
            // family before them.
            EXPECT_EQ(loadBytes(r + 20, 4), listed[i].second);
        }
        // Nothing past the records written.
        EXPECT_EQ(loadBytes(kSecondPath + 32 * c.records, 1), "\xEE");
    }

    // The buffer pointer is still the non-null one from the loop, so the next requests are for a
    // list and not for a length. The count is zeroed to show that both are settled without the
    // host.
    recorder.calls = 0;
    // A negative length has room for no record: an empty list, as the kernel answers.
    store32(kBuffer, 0xFFFFFFF0u);
    const Answer negative = family(doInetSocketIoctl, 0x8912, kBuffer);
    EXPECT_FALSE(negative.isError);
    EXPECT_EQ(negative.value, 0u);
    EXPECT_EQ(load32(kBuffer), 0u);
    // Positive, but the list would run past the mapped pages, so it fails with EFAULT before the
    // host is asked.
    store32(kBuffer, 0x7FFFFFF0u);  // far beyond the pages
    EXPECT_EQ(family(doInetSocketIoctl, 0x8912, kBuffer).value, EFAULT);
    EXPECT_EQ(recorder.calls, 0);
}

// The ethtool record behind ifr_data, as the host fills it.
uint64_t ethtoolHost(bool* failed, int, uint32_t request, uint64_t argument)
{
    recorder.calls++;
    recorder.request = request;
    uint64_t data = 0;
    // The host's ifr_data is a 64-bit pointer at the union; it must lead to a record in the host's
    // layout and byte order, or the command read from it would not match.
    memcpy(&data, reinterpret_cast<uint8_t*>(argument) + 16, 8);
    uint8_t* record = reinterpret_cast<uint8_t*>(data);
    uint32_t command;
    memcpy(&command, record, 4);
    // Command 10 answers with one word; the other branch fills the driver record, whose text
    // fields start at 4 and 36.
    if (command == 10) {
        const uint32_t up = 1;
        memcpy(record + 4, &up, 4);
    } else {
        memcpy(record + 4, "e1000", 6);
        memcpy(record + 36, "7.3.21", 7);
        memset(record + 132, 0x55, 48);  // reserved: never reaches the subject
        // Four 32-bit counts from 180 on, which bring the record to 196 bytes.
        const uint32_t counts[4] = {7, 3, 64, 128};
        memcpy(record + 180, counts, 16);
    }
    *failed = false;
    return 0;
}

TEST_F(CommonSocketIoctl, EthtoolLinkAndDriverRecords)
{
    hostIoctlCall = ethtoolHost;
    subjectIfreq("eth0");
    // The subject's own pointer is 32 bits wide and names a second subject buffer, where the
    // command is the first word.
    store32(kBuffer + 16, kSecondPath);
    store32(kSecondPath, 10);
    store32(kSecondPath + 4, 0);
    ASSERT_FALSE(family(doInetSocketIoctl, 0x8946, kBuffer).isError);
    EXPECT_EQ(recorder.request, 0x8946u);
    EXPECT_EQ(load32(kSecondPath + 4), 1u);

    // Fill first, then store the command, since the fill covers its word too.
    fillSubject(kSecondPath, 196, 0xEE);
    store32(kSecondPath, 3);
    ASSERT_FALSE(family(doInetSocketIoctl, 0x8946, kBuffer).isError);
    // The compared length includes the terminator, so leftover fill right after the name would be
    // noticed.
    EXPECT_EQ(loadBytes(kSecondPath + 4, 6), std::string("e1000\0", 6));
    EXPECT_EQ(loadBytes(kSecondPath + 36, 7), std::string("7.3.21\0", 7));
    // The host wrote 0x55 into these 48 bytes; the subject must keep its fill.
    EXPECT_EQ(loadBytes(kSecondPath + 132, 48), std::string(48, '\xEE'));
    EXPECT_EQ(load32(kSecondPath + 180), 7u);
    // The last of the four counts, at 180 + 12, shows that conversion reaches the end of the
    // record.
    EXPECT_EQ(load32(kSecondPath + 192), 128u);
}

// The host's argument is three 64-bit words: command, array pointer and count. It fills two
// indexes however many were asked for, and returns 2 as the call's value.
uint64_t bridgeHost(bool* failed, int, uint32_t request, uint64_t argument)
{
    recorder.calls++;
    recorder.request = request;
    const uint64_t* words = reinterpret_cast<const uint64_t*>(argument);
    recorder.argument = words[2];  // the count
    uint32_t* array = reinterpret_cast<uint32_t*>(words[1]);
    array[0] = 4;
    array[1] = 0x107;
    *failed = false;
    return 2;
}

TEST_F(CommonSocketIoctl, BridgeListsAndCounts)
{
    hostIoctlCall = bridgeHost;
    fillSubject(kSecondPath, 16, 0xEE);
    // The subject passes the same three words as 32-bit values at 0, 4 and 8, asking for three
    // indexes.
    store32(kBuffer, 1);
    store32(kBuffer + 4, kSecondPath);
    store32(kBuffer + 8, 3);
    const Answer a = family(doInetSocketIoctl, 0x8940, kBuffer);
    ASSERT_FALSE(a.isError);
    EXPECT_EQ(a.value, 2);
    EXPECT_EQ(recorder.argument, 3u);
    EXPECT_EQ(load32(kSecondPath), 4u);
    EXPECT_EQ(load32(kSecondPath + 4), 0x107u);
    // Three entries were asked for and the host filled two; the third comes back as zero, not as
    // the subject's old bytes. The fourth word lies past the count and stays as it was.
    EXPECT_EQ(load32(kSecondPath + 8), 0u);
    EXPECT_EQ(load32(kSecondPath + 12), 0xEEEEEEEEu);

    recorder.calls = 0;
    // Too large a count is refused before an array is handed to the host.
    store32(kBuffer + 8, 2048);
    EXPECT_EQ(family(doInetSocketIoctl, 0x8940, kBuffer).value, ENOMEM);
    store32(kBuffer + 8, 2);
    // Only 4 bytes are left before the unmapped area while two indexes need 8. The count is small
    // again, so the array's place alone causes the error.
    store32(kBuffer + 4, unmapped() - 4);
    EXPECT_EQ(family(doInetSocketIoctl, 0x8940, kBuffer).value, EFAULT);
    EXPECT_EQ(recorder.calls, 0);
}

TEST_F(CommonSocketIoctl, InterfaceCountIsRefusedOnEveryFamily)
{
    // The order matters below, where entry 3 is used as the IPv6 handler.
    const SocketFamily families[] = {doUnixSocketIoctl, doPacketSocketIoctl, doInetSocketIoctl,
                                     doInet6SocketIoctl, doIPXSocketIoctl};
    for (SocketFamily f : families) {
        const Answer a = family(f, 0x8938, kBuffer);
        EXPECT_TRUE(a.isError);
        EXPECT_EQ(a.value, EINVAL);
    }
    // The refusal is the layer's own: no family passes this request on to the host.
    EXPECT_EQ(recorder.calls, 0);
    // IPv6 has no broadcast address.
    EXPECT_EQ(family(families[3], 0x8919, kBuffer).value, EINVAL);
    EXPECT_EQ(recorder.calls, 0);
}

using CommonSocketIoctlDeathTest = CommonSocketIoctl;

// Requests without a conversion are refused as the kernel refuses what no layer knows
// (ENOTTY), ethtool commands and bridge commands as a device without them (EOPNOTSUPP).
TEST_F(CommonSocketIoctlDeathTest, UnservedRequestsAreRefused)
{
    subjectIfreq("eth0");
    // Each row names its handler, so requests can be tried on different families; the error is the
    // subject's errno value returned with the error flag set.
    const struct {
        SyscallReturn (*family)(ThreadContext*, bool*, int, int, SubjectAddress);
        int request;
        int error;
    } cases[] = {{doUnixSocketIoctl, 0x8915, ENOTTY}, {doInetSocketIoctl, 0x8918, ENOTTY},
                 {doInetSocketIoctl, 0x89ff, ENOTTY}};
    for (const auto& c : cases) {
        Answer a = family(c.family, c.request, kBuffer);
        EXPECT_TRUE(a.isError) << c.request;
        EXPECT_EQ(a.value, c.error) << c.request;
    }
    // The pointer and the record behind it are valid, so the command is the only reason for
    // refusal.
    store32(kBuffer + 16, kSecondPath);
    store32(kSecondPath, 1);  // ETHTOOL_GSET
    Answer ethtool = family(doInetSocketIoctl, 0x8946, kBuffer);
    EXPECT_TRUE(ethtool.isError);
    EXPECT_EQ(ethtool.value, EOPNOTSUPP);
    // The same buffer now serves as the bridge argument, its first word replacing the interface
    // name. Array and count are acceptable, which leaves command 2 as the cause.
    store32(kBuffer, 2);
    store32(kBuffer + 4, kSecondPath);
    store32(kBuffer + 8, 1);
    Answer bridge = family(doInetSocketIoctl, 0x8940, kBuffer);
    EXPECT_TRUE(bridge.isError);
    EXPECT_EQ(bridge.value, EOPNOTSUPP);
}

} // namespace
