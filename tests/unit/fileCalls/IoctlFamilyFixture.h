// The fixture of the ioctl family tests: the recording host ioctl installed for each test and
// taken out after it, a family called on descriptor 5, and stores into the subject's pages.
#ifndef HELIART_TESTS_UNIT_FILECALLS_IOCTLFAMILYFIXTURE_H
#define HELIART_TESTS_UNIT_FILECALLS_IOCTLFAMILYFIXTURE_H

#include "FileCallFixture.h"
#include "IoctlRecorder.h"

#include "fuse/syscalls-Slinux/IoctlSupport.h"
#include "translationDataManager/common/MultiRangePosixMemoryMapper.h"

#include "errorManager/tamber/ErrorManagerSwitches.h"

#include <gtest/gtest.h>

class IoctlFamilyFixture : public ::testing::Test, public FileCallFixture {
protected:
    void SetUp() override
    {
        setUp(0);
        recorder = Recorder();
        hostIoctlCall = recordingIoctl;
        savedWarnings = SHOW_WARNINGS;
    }
    void TearDown() override
    {
        SHOW_WARNINGS = savedWarnings;
        hostIoctlCall = saved;
        tearDown();
    }
    Answer family(IoctlFamily f, uint32_t request, uint32_t argument, uint32_t fd = 5)
    {
        bool isError = false;
        const SyscallReturn value = f(&main.thread, &isError, fd, request, argument);
        return Answer{value, isError};
    }
    void fillSubject(SubjectAddress at, uint32_t count, uint8_t value)
    {
        for (uint32_t i = 0; i < count; ++i)
            pages.at(at + i)[0] = value;
    }
    void store32(SubjectAddress at, uint32_t value)
    {
        for (int i = 0; i < 4; ++i)
            pages.at(at + uint32_t(i))[0] = uint8_t(value >> (8 * i));
    }
    void store16(SubjectAddress at, uint16_t value)
    {
        pages.at(at)[0] = uint8_t(value);
        pages.at(at + 1)[0] = uint8_t(value >> 8);
    }
    // The first address whose page is not mapped, after the fixture's pages.
    static SubjectAddress unmapped()
    {
        const uint32_t host = MultiRangePosixMemoryMapper::hostPageSize();
        return SubjectPages::kBase + (4 * SubjectPages::kPage + host - 1) / host * host;
    }

    HostIoctlCall saved = hostIoctlCall;
    bool savedWarnings = false;
};

#endif
