// The own process's /proc in a temporary world: the subject's thread is the caller's, the world
// has its own proc directory and a file home/x, and the subject's cwd is the world's home.
#ifndef HELIART_TESTS_UNIT_PROCFILES_OWNPROCESSFIXTURE_H
#define HELIART_TESTS_UNIT_PROCFILES_OWNPROCESSFIXTURE_H

#include "../fileCalls/FileCallFixture.h"

#include "subjectMachineStateManager/common/ThreadManager.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <stdint.h>
#include <string.h>
#include <unistd.h>

class OwnProcessFixture : public ::testing::Test, public FileCallFixture {
protected:
    void SetUp() override
    {
        setUp(memoryMode());
        // The listings and links find the process's descriptor table through its thread.
        SubjectPages::callerContext();
        threadManager->setContextForThread(main.thread.tid, &main.thread);
        ASSERT_NE(getcwd(savedCwd, sizeof savedCwd), nullptr);
        world.mkdirs("proc");
        world.mkdirs("home");
        world.file("home/x", "world-x");
        ASSERT_EQ(::chdir(world.host("home").c_str()), 0);
    }
    void TearDown() override
    {
        threadManager->setContextForThread(main.thread.tid, SubjectPages::callerContext());
        ASSERT_EQ(::chdir(savedCwd), 0);
        tearDown();
    }

    // The memory-consistency mode the subject's pages are laid out for (SubjectPages).
    virtual uint32_t memoryMode() const { return 0; }

    char savedCwd[4096];
};

// A listing's one 64-bit directory record, of the regular file "status" (inode 77), as another
// process's server answers it.
inline void statusDirectoryRecord(uint8_t (&record)[32])
{
    memset(record, 0, sizeof record);
    uint64_t inode = 77;
    memcpy(record, &inode, 8);
    uint16_t length = 32;
    memcpy(record + 16, &length, 2);
    record[18] = DT_REG;
    memcpy(record + 19, "status", 7);
}

#endif
