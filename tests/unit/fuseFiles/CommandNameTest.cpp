// The subject's command name, kept under its own lock.
#include "fuse/Slinux-Sx86/Fuse.h"

#include "subjectMachineStateManager/common/SubjectMachineStateManagerConfig.h"
#include "subjectMachineStateManager/common/ThreadContext.h"

#include <string.h>

#include <gtest/gtest.h>

namespace {

// Stores names through a Fuse object and reads them back, then checks how a global precision
// setting appears in the initial state word.
TEST(CommandNameTest, NamesAreCutToFifteenCharacters)
{
    ThreadContext thread(false);
    Fuse fuse("/bin/prog");
    struct Case {
        const char* given;
        const char* kept;
    } cases[] = {
        {"sh", "sh"},
        {"exactly15chars.", "exactly15chars."},
        {"a-much-longer-command-name", "a-much-longer-c"},
        {"", ""},
    };
    for (const Case& c : cases) {
        fuse.setCommandName(&thread, c.given);
        char out[16];
        // The filler exposes a missing terminator: 15 characters and the NUL exactly fill the
        // buffer.
        memset(out, 'z', sizeof(out));
        fuse.getCommandName(&thread, out);
        EXPECT_STREQ(out, c.kept);
    }
    // Both calls must release the lock they take.
    EXPECT_EQ(thread.heldLockCount, 0u);
}

TEST(InitialStateWordTest, CarriesTheX87PrecisionBit)
{
    Fuse fuse("/bin/prog");
    // The setting is global, so it is restored at the end.
    uint32_t saved = X87_PRECISION_TYPE;
    X87_PRECISION_TYPE = 1;
    // A setting of 1 appears as bit 7, 0x80.
    EXPECT_EQ(fuse.getInitialStateWord(), 0x80u);
    X87_PRECISION_TYPE = 0;
    EXPECT_EQ(fuse.getInitialStateWord(), 0u);
    X87_PRECISION_TYPE = saved;
}

} // namespace
