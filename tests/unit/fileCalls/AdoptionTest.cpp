// Descriptors inherited at start-up become the subject's: a pipe, a file with its offset, and a
// gap where nothing is open.
#include "FileCallFixture.h"

#include "fuse/Slinux/DescriptorAdoption.h"
#include "fuse/Slinux/TranslatorDescriptors.h"

#include <fcntl.h>

namespace {

class Adoption : public ::testing::Test, public FileCallFixture {
protected:
    void SetUp() override { setUp(0); }
    void TearDown() override { tearDown(); }

    // Runs in the death test's child: every failed check ends it with its own status.
    void adoptAndCheck()
    {
        int ends[2];
        if (::pipe(ends) != 0)
            _exit(10);
        world.file("out", "");
        int file = ::open(world.host("out").c_str(), O_RDWR);
        if (::write(file, "01234", 5) != 5)
            _exit(11);
        ::dup2(ends[0], 0);
        ::dup2(file, 1);
        ::close(2);
        ::close(file);
        adoptInheritedDescriptors(&main.thread);
        // The top numbers stay the translator's.
        if (table.capacity != uint32_t(getdtablesize()) - kTranslatorDescriptorRoom)
            _exit(12);
        if (entry(0) == nullptr || entry(0)->type != 5)
            _exit(13);
        if (entry(1) == nullptr || entry(1)->type != 0 || entry(1)->offset != 5)
            _exit(14);
        if (entry(2) != nullptr)
            _exit(15);
        if (entry(1)->hostPath == nullptr ||
            std::string(entry(1)->hostPath) != world.host("out"))
            _exit(16);
        putString(kBuffer, "!");
        Answer written = call(4, SyscallHandler::write, {1, kBuffer, 1});
        if (written.isError || written.value != 1)
            _exit(17);
        char text[8] = {};
        int check = ::open(world.host("out").c_str(), O_RDONLY);
        if (::read(check, text, sizeof text) != 6 || std::string(text) != "01234!")
            _exit(18);
        // And descriptor 2 has no entry: the subject's read of it is refused.
        if (call(3, SyscallHandler::read, {2, kBuffer, 1}).value != EBADF)
            _exit(19);
        _exit(0);
    }
};

TEST_F(Adoption, InheritedDescriptorsGetEntriesOfTheirKinds)
{
    EXPECT_EXIT(adoptAndCheck(), ::testing::ExitedWithCode(0), "");
}

} // namespace
