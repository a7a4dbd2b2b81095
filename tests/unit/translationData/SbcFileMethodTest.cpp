// The file method's directories and headers file: private to the user, trusted only when they
// are the user's own, and a missing or unusable directory leaves the process without caches.
#include "translationDataManager/common/ChunkAddressManager.h"
#include "translationDataManager/common/SbcCacheLocation.h"
#include "translationDataManager/common/SbcRepositoryFile.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Each test works in a fresh directory under /tmp. base_ names a subdirectory that does not exist
// yet, so making it is left to the code under test. The chunk base is a global that a headers file
// can move, hence it is saved and put back.
class SbcFileMethod : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the final name into its argument, so this has to be a writable array and
        // not a string literal.
        char pattern[] = "/tmp/sbc-file-XXXXXX";
        scratch_ = mkdtemp(pattern);
        base_ = scratch_ + "/caches/";
        savedBase_ = memorySourceChunkBase;
    }
    void TearDown() override
    {
        memorySourceChunkBase = savedBase_;
        (void)!system(("rm -rf '" + scratch_ + "'").c_str());
    }
    // Writes one header of a cache at `start` into the program directory's headers file.
    void writeHeaders(const std::string& directory, uint64_t start, mode_t mode)
    {
        SbcHeader h;
        memset(&h, 0, sizeof h);
        h.startOfCache = start;
        h.sizeOfCache = 0x100000;
        std::string path = directory + "sbcHeaders";
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ssize_t(sizeof h), write(fd, &h, sizeof h));
        close(fd);
        // The mode passed to open is cut down by the umask, while chmod sets it exactly. The
        // group-writable and world-writable cases depend on that.
        chmod(path.c_str(), mode);
    }

    std::string scratch_;
    std::string base_;
    uint64_t savedBase_;
};

// The modes must come out as 0700 and 0600 from the calls themselves, since changing the umask
// would affect the whole process.
TEST_F(SbcFileMethod, DirectoriesAreMadePrivateAndTheTouchFileTooWithoutAnUmaskChange)
{
    mode_t previous = umask(022);
    SbcProgramCacheDirectory location(true, base_.c_str());
    // umask returns the value it replaces, so this one call restores the old mask and shows what
    // the constructor left.
    EXPECT_EQ(022u, umask(previous)) << "the umask is left as it was";
    EXPECT_TRUE(location.isEnabled());
    EXPECT_TRUE(location.isLoggingEnabled());
    std::string directory = location.getDirectory();
    EXPECT_EQ(0u, directory.find(base_));
    struct stat status;
    for (const std::string& path : {base_, directory}) {
        ASSERT_EQ(0, stat(path.c_str(), &status)) << path;
        EXPECT_EQ(S_IFDIR | 0700u, status.st_mode) << path;
    }
    ASSERT_EQ(0, stat((directory + "touch").c_str(), &status));
    EXPECT_EQ(S_IFREG | 0600u, status.st_mode);
}

// Two bases that cannot serve: one below a plain file, where no directory can be made, and one
// that is a symbolic link, even though it leads to the user's own directory.
TEST_F(SbcFileMethod, AnUnusableBaseRunsWithoutCaches)
{
    std::string file = scratch_ + "/plain";
    close(open(file.c_str(), O_WRONLY | O_CREAT, 0600));
    const std::string bases[] = {file + "/below/", scratch_ + "/link/"};
    ASSERT_EQ(0, symlink(scratch_.c_str(), (scratch_ + "/link").c_str()));
    for (const std::string& base : bases) {
        SbcRepositoryFile repository(new SbcProgramCacheDirectory(true, base.c_str()));
        EXPECT_FALSE(repository.location()->isEnabled()) << base;
        EXPECT_NE(nullptr, repository.getPool()) << "the process goes on with a fresh pool";
        repository.releasePool();
    }
}

// Reading by others (0644) does no harm, but write permission for the group (0620) or for others
// (0602) makes the file count as absent.
TEST_F(SbcFileMethod, OnlyTheUsersOwnUnsharedHeadersFileMovesTheChunkBase)
{
    const uint64_t start = 0x9100000000ull;
    const struct {
        mode_t mode;
        bool trusted;
    } cases[] = {{0600, true}, {0644, true}, {0620, false}, {0602, false}};
    for (const auto& c : cases) {
        // An accepted file raises the base, so it must be reset or the next case would start from
        // the wrong value.
        memorySourceChunkBase = savedBase_;
        SbcProgramCacheDirectory* location = new SbcProgramCacheDirectory(true, base_.c_str());
        writeHeaders(location->getDirectory(), start, c.mode);
        SbcRepositoryFile repository(location);
        // An accepted header moves the base to the end of its cache: 0x9100000000 + 0x100000 =
        // 0x9100100000.
        EXPECT_EQ(c.trusted ? start + 0x100000 : savedBase_, memorySourceChunkBase)
            << std::oct << c.mode;
        EXPECT_EQ(c.trusted ? 1u : 0u, repository.storedLibraries().size());
    }
}

} // namespace
