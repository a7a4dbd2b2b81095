// The Bluetooth list queries against a recording host ioctl.
#include "IoctlFamilyFixture.h"

#include "fuse/syscalls-Slinux/IoctlSupport.h"
#include "translationDataManager/common/MultiRangePosixMemoryMapper.h"

#include <errno.h>

#include <string>

namespace {

// The host's view of a connection-list request: count and where the array went.
uint32_t seenCount = 0;

uint64_t connectionHost(bool* failed, int, uint32_t request, uint64_t argument)
{
    recorder.calls++;
    recorder.request = request;
    uint32_t* head = reinterpret_cast<uint32_t*>(argument);
    seenCount = head[0];
    uint8_t* array = reinterpret_cast<uint8_t*>(*reinterpret_cast<uint64_t*>(head + 2));
    // Two HIDP connections answered.
    for (int i = 0; i < 2; ++i) {
        uint8_t* record = array + 148 * i;
        memcpy(record, "\x01\x02\x03\x04\x05\x06", 6);
        const uint32_t flags = 0x10 + uint32_t(i);
        const uint16_t vendor = 0x046d;
        memcpy(record + 8, &flags, 4);
        memcpy(record + 14, &vendor, 2);
        strcpy(reinterpret_cast<char*>(record + 20), i == 0 ? "mouse" : "keyboard");
    }
    head[0] = 2;
    *failed = false;
    return 0;
}

class BluetoothIoctl : public IoctlFamilyFixture {};

TEST_F(BluetoothIoctl, ConnectionListsAreCountedAndConverted)
{
    store32(kBuffer, 0);
    store32(kBuffer + 4, kSecondPath);
    const Answer empty = family(doBNEPBluetoothIoctl, 0x800442d2, kBuffer);
    EXPECT_TRUE(empty.isError);
    EXPECT_EQ(empty.value, EINVAL);
    EXPECT_EQ(recorder.calls, 0);

    hostIoctlCall = connectionHost;
    store32(kBuffer, 3);
    ASSERT_FALSE(family(doHIDPBluetoothIoctl, 0x800448d2, kBuffer).isError);
    EXPECT_EQ(recorder.request, 0x400448d2u);
    EXPECT_EQ(seenCount, 3u);
    EXPECT_EQ(load32(kBuffer), 2u);
    EXPECT_EQ(loadBytes(kSecondPath, 6), "\x01\x02\x03\x04\x05\x06");
    EXPECT_EQ(load32(kSecondPath + 8), 0x10u);
    EXPECT_EQ(load16(kSecondPath + 14), 0x046du);
    EXPECT_EQ(loadBytes(kSecondPath + 20, 6), std::string("mouse\0", 6));
    EXPECT_EQ(load32(kSecondPath + 148 + 8), 0x11u);
    EXPECT_EQ(loadBytes(kSecondPath + 148 + 20, 9), std::string("keyboard\0", 9));
}

TEST_F(BluetoothIoctl, LargeCountsAreLoweredAndArraysCheckedWhole)
{
    // 20000 asked: the host is asked for 10000, and the array must hold 10000 records.
    hostIoctlCall = connectionHost;
    store32(kBuffer, 20000);
    store32(kBuffer + 4, kSecondPath);
    const Answer tooSmall = family(doHIDPBluetoothIoctl, 0x800448d2, kBuffer);
    EXPECT_EQ(tooSmall.value, EFAULT);  // 1.48 MB do not fit the fixture's pages
    EXPECT_EQ(recorder.calls, 0);
    const uint32_t host = MultiRangePosixMemoryMapper::hostPageSize();
    const SubjectAddress end = SubjectPages::kBase + (4 * SubjectPages::kPage + host - 1) / host * host;
    store32(kBuffer, 2);
    store32(kBuffer + 4, end - 148);  // the second record lies beyond the pages
    EXPECT_EQ(family(doHIDPBluetoothIoctl, 0x800448d2, kBuffer).value, EFAULT);
    EXPECT_EQ(recorder.calls, 0);
}

TEST_F(BluetoothIoctl, DeviceListsKeepTheirRecordsAtTheSameOffsets)
{
    // Host: count 2 (of the 3 asked), records {dev_id, dev_opt} after a four-byte head.
    uint8_t answer[4 + 16] = {};
    const uint16_t count = 2, first = 0, second = 1;
    const uint32_t options[2] = {0x1001, 0x2002};
    memcpy(answer, &count, 2);
    memcpy(answer + 4, &first, 2);
    memcpy(answer + 8, &options[0], 4);
    memcpy(answer + 12, &second, 2);
    memcpy(answer + 16, &options[1], 4);
    recorder.answer.assign(answer, answer + sizeof answer);
    recorder.handedIn.resize(2);
    store32(kBuffer, 3);
    ASSERT_FALSE(family(doHCIBluetoothIoctl, 0x800448d2, kBuffer).isError);
    uint16_t handed;
    memcpy(&handed, recorder.handedIn.data(), 2);
    EXPECT_EQ(handed, 3);
    EXPECT_EQ(load16(kBuffer), 2u);
    EXPECT_EQ(load16(kBuffer + 12), 1u);
    EXPECT_EQ(load32(kBuffer + 8), 0x1001u);
    EXPECT_EQ(load32(kBuffer + 16), 0x2002u);
}

TEST_F(BluetoothIoctl, OneRequestNumberReachesTheFamilyOfTheSocketsKind)
{
    world.file("socket-stand-in", "");
    putString(kPath, "/socket-stand-in");
    const Answer opened = call(5, SyscallHandler::open, {kPath, 0, 0});
    ASSERT_FALSE(opened.isError);
    // HCI hands over a device list (a 16-bit count first), HIDP a connection request (a 32-bit
    // count): the host's first four bytes tell the families apart.
    const struct {
        int32_t typeCode;
        std::string head;
    } cases[] = {{48, std::string("\x00\x01\x00\x00", 4)},
                 {51, std::string("\x00\x00\x00\x01", 4)}};
    for (const auto& c : cases) {
        entry(opened.value)->type = c.typeCode;
        recorder = Recorder();
        recorder.handedIn.resize(4);
        store32(kBuffer, 1);
        store32(kBuffer + 4, kSecondPath);
        call(54, SyscallHandler::Linux_ioctl, {uint32_t(opened.value), 0x800448d2, kBuffer});
        EXPECT_EQ(recorder.calls, 1) << c.typeCode;
        EXPECT_EQ(recorder.request, 0x400448d2u);
        EXPECT_EQ(std::string(recorder.handedIn.begin(), recorder.handedIn.end()), c.head)
            << c.typeCode;
    }
    entry(opened.value)->type = 0;
}

} // namespace
