// The process object: auxiliary vector image, layout values and the process environment's
// switches.
#include "LoaderTestSupport.h"

#include "fuse/Slinux-Sx86/ELFPeeker.h"
#include "fuse/Slinux-Sx86/Fuse.h"
#include "subjectMachineStateManager/common/ThreadManager.h"
#include "fuse/Slinux-Sx86/FuseSwitches.h"

#include "configuration/ConfigSwitch.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

TEST(FuseObject, ConstructionRecordsPathIdentityAndLayout)
{
    Fuse fuse("/usr/bin/probe");
    EXPECT_STREQ(fuse.getProgramPath(), "/usr/bin/probe");
    EXPECT_EQ(fuse.effectiveUserId, geteuid());
    EXPECT_EQ(fuse.effectiveGroupId, getegid());
    EXPECT_EQ(fuse.breakStart, 0u);
    EXPECT_EQ(fuse.getArguments().totalLength(), 0u);
    EXPECT_EQ(Fuse::getSubjectStackRoot(), 0xbffe0000u);
    EXPECT_EQ(Fuse::getLowestStackAddress(), 0xbfde0000u);
    EXPECT_EQ(Fuse::getPreferredLoadBase(), 0x70000000u);
    EXPECT_EQ(fuse.subjectSignalFromTarget(0x7000022), 0x22);
    EXPECT_TRUE(fuse.isSubjectMachineType(ELFPeeker::ARCH_X86));
    EXPECT_FALSE(fuse.isSubjectMachineType(ELFPeeker::ARCH_X86_64));
    EXPECT_FALSE(fuse.isSubjectMachineType(ELFPeeker::ARCH_NONE));
}

TEST(FuseObject, ProcDescriptorPathsAreRedirectedOthersCopied)
{
    Fuse fuse("/bin/x");
    // Other tests of this program leave a current subject thread with an empty descriptor
    // table behind; this one routes paths with no subject thread at all.
    ThreadManager* savedManager = threadManager;
    threadManager = nullptr;
    struct Case {
        const char* path;
        int error;
        const char* out;
    } cases[] = {
        // A descriptor on no file of the world is never handed on to be started.
        {"/proc/self/fd/3", EACCES, nullptr},
        {"/usr/bin/env", 0, "/usr/bin/env"},
        {"/proc/self/fdinfo/3", 0, "/proc/self/fdinfo/3"},
    };
    for (const Case& c : cases) {
        char out[4096];
        int mode = 3;
        EXPECT_EQ(c.error, fuse.translateSpecialPath(c.path, out, sizeof out, &mode)) << c.path;
        if (c.out != nullptr) {
            EXPECT_STREQ(c.out, out);
        }
        EXPECT_EQ(3, mode) << c.path;
    }
    threadManager = savedManager;
}

TEST(FuseObject, AuxvImageIsLittleEndianPairsWithThePlatformAddress)
{
    Fuse fuse("/bin/x");
    fuse.addAuxvEntry(6, 4096);                    // AT_PAGESZ
    fuse.addAuxvEntry(15, 0xdeadbeef);             // AT_PLATFORM: the field wins
    fuse.addAuxvEntry(9, 0x1234567880402010ull);   // the subject sees the low half
    fuse.setPlatformStringAddress(0xbfffe123u);
    uint32_t count = 0;
    uint8_t* image = getSubjectAuxvImage(&fuse, &count);
    ASSERT_EQ(count, 24u);
    const uint8_t expected[24] = {6,    0,    0,    0,    0,    0x10, 0,    0,
                                  15,   0,    0,    0,    0x23, 0xe1, 0xff, 0xbf,
                                  9,    0,    0,    0,    0x10, 0x20, 0x40, 0x80};
    EXPECT_EQ(memcmp(image, expected, 24), 0);
    free(image);
    Fuse empty("/bin/y");
    image = getSubjectAuxvImage(&empty, &count);
    EXPECT_EQ(count, 0u);
    free(image);
}

TEST(FuseSwitches, DebugForIsAFiveBitMask)
{
    ASSERT_EQ(setSwitchInGroup(&subjectEnvironmentSwitchGroup, "FU_DEBUG_FOR", "1/4",
                               CONFIG_SOURCE_PROGRAM),
              1);
    EXPECT_EQ(FU_DEBUG_FOR[0], (1ull << 1) | (1ull << 4));
    ASSERT_EQ(setSwitchInGroup(&subjectEnvironmentSwitchGroup, "FU_DEBUG_FOR", "ALL -1",
                               CONFIG_SOURCE_PROGRAM),
              1);
    EXPECT_EQ(FU_DEBUG_FOR[0] & 0x1f, 0x1dull);
    // A bit outside the mask is refused, with a warning, and the mask stays as it was.
    uint64_t before = FU_DEBUG_FOR[0];
    EXPECT_EQ(setSwitchInGroup(&subjectEnvironmentSwitchGroup, "FU_DEBUG_FOR", "5",
                               CONFIG_SOURCE_PROGRAM),
              -1);
    EXPECT_EQ(FU_DEBUG_FOR[0], before);
}

TEST(FuseSwitches, StartUpDefaultsAndSources)
{
    setFuseDefaultSwitchValues();
    EXPECT_STREQ(FU_OPT_SUBJECT_WORLD_ROOT, "/i386");
    EXPECT_EQ(FU_PROC_MS_TIMEOUT, 2000u);
    EXPECT_TRUE(FU_MERGE_PASSWD_FILES);
    EXPECT_STREQ(FU_OPT_HELIART, "/opt/heliart");
    // The world root may come from the configuration file; the crash catcher may not.
    EXPECT_EQ(setSwitchInGroup(&subjectEnvironmentSwitchGroup, "FU_OPT_SUBJECT_WORLD_ROOT",
                               "/w", CONFIG_SOURCE_FILE),
              1);
    EXPECT_STREQ(FU_OPT_SUBJECT_WORLD_ROOT, "/w");
    FU_OPT_CRASH_CATCH = true;
    setSwitchInGroup(&subjectEnvironmentSwitchGroup, "FU_OPT_CRASH_CATCH", "N",
                     CONFIG_SOURCE_FILE);
    EXPECT_TRUE(FU_OPT_CRASH_CATCH);
}
