// The device-mapper family against a recording host ioctl: the control header both ways and
// the records of the data area at the host's offsets.
#include "IoctlFamilyFixture.h"
#include "LogCapture.h"

#include "fuse/syscalls-Slinux/IoctlSupport.h"
#include "translationDataManager/common/MultiRangePosixMemoryMapper.h"

#include "errorManager/tamber/ErrorManagerSwitches.h"

#include <errno.h>

#include <string>

namespace {

// Runs the device-mapper handler with a recorder in place of the host's ioctl: a test writes a
// little-endian header into subject memory, gives the recorder a prepared answer, and calls
// through mapper(). It then compares what the host was handed with what the subject reads back.
// The answer has to be set before the call, and recorder.calls tells a refusal made by the handler
// from one made by the host.
constexpr uint32_t kVersionRequest = 0xc138fd00;
constexpr uint32_t kListRequest = 0xc138fd02;
constexpr uint32_t kRemoveRequest = 0xc138fd04;

class DeviceMapperIoctl : public IoctlFamilyFixture {
protected:
    Answer mapper(uint32_t request, uint32_t argument)
    {
        return family(doDevMapperIoctl, request, argument);
    }
    // A subject header asking for `dataSize` bytes, data from 312.
    void subjectHeader(uint32_t dataSize)
    {
        // Clears more than the 312 header bytes, so results of an earlier call in the same test
        // cannot pass for new ones.
        putString(kBuffer, std::string(400, '\0'));
        store32(kBuffer, 4);
        store32(kBuffer + 12, dataSize);
        store32(kBuffer + 16, 312);
    }
};

template <typename T>
void put(std::vector<uint8_t>& bytes, uint32_t at, T value)
{
    // Copies in the host's byte order, as a real kernel answer would hold it, and needs no
    // alignment. The caller must keep at + sizeof value within the vector.
    memcpy(bytes.data() + at, &value, sizeof value);
}

TEST_F(DeviceMapperIoctl, VersionNumbersComeBackLittleEndian)
{
    subjectHeader(312);
    // Bytes 12 to 15, the data size, are read from it below, so 16 bytes are enough.
    recorder.handedIn.resize(16);
    std::vector<uint8_t> answer(312, 0);
    put<uint32_t>(answer, 0, 4);
    put<uint32_t>(answer, 4, 48);
    put<uint32_t>(answer, 8, 0);
    put<uint32_t>(answer, 12, 312);
    recorder.answer = answer;
    ASSERT_FALSE(mapper(kVersionRequest, kBuffer).isError);
    EXPECT_EQ(recorder.request, kVersionRequest);
    uint32_t handedSize;
    memcpy(&handedSize, recorder.handedIn.data() + 12, 4);
    EXPECT_EQ(handedSize, 312u);
    EXPECT_EQ(load32(kBuffer), 4u);
    EXPECT_EQ(load32(kBuffer + 4), 48u);
    // A data size below the header still gives the host a whole header.
    subjectHeader(16);
    // Replacing the recorder clears all it held, so the answer must be given again.
    recorder = Recorder();
    recorder.answer = answer;
    EXPECT_FALSE(mapper(kVersionRequest, kBuffer).isError);
    EXPECT_EQ(load32(kBuffer + 4), 48u);
}

TEST_F(DeviceMapperIoctl, ThreeDevicesAtTheHostsOffsets)
{
    subjectHeader(1024);
    std::vector<uint8_t> answer(1024, 0);
    put<uint32_t>(answer, 12, 1024);
    put<uint32_t>(answer, 16, 312);
    const char* names[] = {"root", "swap", "home-volume"};
    uint32_t at = 312;
    for (int i = 0; i < 3; ++i) {
        // The distance to the next record counts from the current one, and 0 ends the list: the
        // records lie at 312, 344 and 376.
        const uint32_t next = i < 2 ? 32 : 0;
        // The device number is one 64-bit value. In the subject's order its low word, i, comes
        // first and 253 follows 4 bytes later.
        put<uint64_t>(answer, at, (uint64_t(253) << 32) | uint64_t(i));
        put<uint32_t>(answer, at + 8, next);
        strcpy(reinterpret_cast<char*>(answer.data() + at + 12), names[i]);
        at += next;
    }
    recorder.answer = answer;
    ASSERT_FALSE(mapper(kListRequest, kBuffer).isError);
    for (uint32_t i = 0; i < 3; ++i) {
        const SubjectAddress record = kBuffer + 312 + 32 * i;
        EXPECT_EQ(load32(record), i);
        EXPECT_EQ(load32(record + 4), 253u);
        EXPECT_EQ(load32(record + 8), i < 2 ? 32u : 0u);
        // Compares the terminating NUL too, so a name copied without its end would fail.
        EXPECT_EQ(loadBytes(record + 12, uint32_t(strlen(names[i])) + 1),
                  std::string(names[i], strlen(names[i]) + 1));
    }
}

TEST_F(DeviceMapperIoctl, CommandsNotServedNeverReachTheHost)
{
    // Must be on before the call, because the test also looks for the warning in the log.
    SHOW_WARNINGS = true;
    subjectHeader(312);
    LogCapture log;
    const Answer remove = mapper(kRemoveRequest, kBuffer);
    EXPECT_TRUE(remove.isError);
    EXPECT_EQ(remove.value, ENOTTY);
    EXPECT_EQ(recorder.calls, 0);
    EXPECT_NE(log.text().find("Ioctl::doDevMapperIoctl:Unimplemented IOCTL"), std::string::npos)
        << log.text();
}

TEST_F(DeviceMapperIoctl, ADataSizeBeyondTheMappedPagesGivesEfault)
{
    // 1 MiB reaches far past the mapped subject pages, so the call has to fail before the host is
    // asked.
    subjectHeader(0x100000);
    const Answer answer = mapper(kListRequest, kBuffer);
    EXPECT_EQ(answer.value, EFAULT);
    EXPECT_EQ(recorder.calls, 0);
    const uint32_t host = MultiRangePosixMemoryMapper::hostPageSize();
    // Rounds the four subject pages up to whole host pages, since memory is mapped in host pages.
    // If the four made 16 KiB and the host page were 64 KiB, the end would be at 64 KiB.
    const SubjectAddress end = SubjectPages::kBase + (4 * SubjectPages::kPage + host - 1) / host * host;
    // Leaves only 100 readable bytes for a 312-byte header.
    EXPECT_EQ(mapper(kVersionRequest, end - 100).value, EFAULT);
    EXPECT_EQ(recorder.calls, 0);
}

} // namespace
