// A temporary subject world under a mkdtemp directory, with helpers to populate it.
#include "TempWorld.h"

#include "fuse/common/BaseFuse.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

// Builds and removes a throwaway directory tree that tests use as a subject's world. The
// constructor makes a base directory holding a world and an outside beside it, and registers the
// world with BaseFuse for both roots; the helpers then populate it through host(), and the
// destructor hands the base to removeTree. That function deletes depth first, because rmdir needs
// an empty directory, and uses lstat so that a link is unlinked, not followed. objectLiesUnder
// searches a tree with the same kind of walk.
void removeTree(const std::string& path)
{
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) {
        return;
    }
    if (S_ISDIR(st.st_mode)) {
        // A directory left without read or search permission could not be listed or emptied.
        chmod(path.c_str(), 0755);
        DIR* dir = opendir(path.c_str());
        if (dir) {
            while (struct dirent* entry = readdir(dir)) {
                if (strcmp(entry->d_name, ".") && strcmp(entry->d_name, "..")) {
                    removeTree(path + "/" + entry->d_name);
                }
            }
            closedir(dir);
        }
        rmdir(path.c_str());
    } else {
        unlink(path.c_str());
    }
}

} // namespace

TempWorld::TempWorld()
{
    char pattern[] = "/tmp/heliart-jail.XXXXXX";
    char* made = mkdtemp(pattern);
    EXPECT_NE(made, nullptr);
    // EXPECT_NE does not leave the constructor, so the paths need a value even after a failure.
    base_ = made ? made : "/nonexistent";
    world_ = base_ + "/world";
    outside_ = base_ + "/outside";
    mkdir(world_.c_str(), 0755);
    mkdir(outside_.c_str(), 0755);
    BaseFuse::setSubjectWorldRoot(world_.c_str(), BaseFuse::WORLD_ROOT);
    BaseFuse::setSubjectWorldRoot(world_.c_str(), BaseFuse::CURRENT_ROOT);
}

TempWorld::~TempWorld()
{
    removeTree(base_);
}

std::string TempWorld::host(const std::string& inWorld) const
{
    return inWorld[0] == '/' ? inWorld : world_ + "/" + inWorld;
}

void TempWorld::mkdirs(const std::string& inWorld) const
{
    std::string path = host(inWorld);
    // Parents come first: "/tmp/w/a" makes /tmp, /tmp/w, then /tmp/w/a. Directories that exist
    // already just make mkdir fail, which is ignored.
    for (size_t i = 1; i <= path.size(); i++) {
        if (i == path.size() || path[i] == '/') {
            mkdir(path.substr(0, i).c_str(), 0755);
        }
    }
}

void TempWorld::file(const std::string& inWorld, const std::string& content, mode_t mode) const
{
    std::string path = host(inWorld);
    int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, mode);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(write(fd, content.data(), content.size()), (ssize_t)content.size());
    close(fd);
    // The umask trims the mode given to open, and an existing file keeps its old one; chmod sets
    // it exactly.
    chmod(path.c_str(), mode);
}

void TempWorld::link(const std::string& inWorld, const std::string& text) const
{
    ASSERT_EQ(symlink(text.c_str(), host(inWorld).c_str()), 0) << inWorld;
}

bool objectLiesUnder(const std::string& root, const struct stat& st)
{
    struct stat here;
    if (lstat(root.c_str(), &here) != 0) {
        return false;
    }
    // Inode numbers are unique only within one file system, so the device must match too.
    if (here.st_dev == st.st_dev && here.st_ino == st.st_ino) {
        return true;
    }
    if (!S_ISDIR(here.st_mode)) {
        return false;
    }
    DIR* dir = opendir(root.c_str());
    if (!dir) {
        return false;
    }
    bool found = false;
    while (struct dirent* entry = readdir(dir)) {
        if (!strcmp(entry->d_name, ".") || !strcmp(entry->d_name, "..")) {
            continue;
        }
        if (objectLiesUnder(root + "/" + entry->d_name, st)) {
            found = true;
            break;
        }
    }
    closedir(dir);
    return found;
}
