// The plain path calls through their handlers, with the host's working directory at the world
// root (restored afterwards): relative subject paths start there, as a subject's would.
#ifndef HELIART_TESTS_UNIT_FILECALLS_PATHCALLFIXTURE_H
#define HELIART_TESTS_UNIT_FILECALLS_PATHCALLFIXTURE_H

#include "FileCallFixture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

class PathCallFixture : public ::testing::TestWithParam<uint32_t>, public FileCallFixture {
protected:
    void SetUp() override
    {
        setUp(GetParam());
        savedCwd = ::open(".", O_RDONLY | O_DIRECTORY);
        ASSERT_GE(savedCwd, 0);
        ASSERT_EQ(::chdir(world.world().c_str()), 0);
    }
    void TearDown() override
    {
        EXPECT_EQ(::fchdir(savedCwd), 0);
        ::close(savedCwd);
        tearDown();
    }

    // A call whose first argument is a path (put at kPath).
    Answer onPath(uint32_t number, Handler handler, const std::string& path,
                  std::vector<uint32_t> rest = {})
    {
        putString(kPath, path);
        std::vector<uint32_t> args = {kPath};
        args.insert(args.end(), rest.begin(), rest.end());
        return call(number, handler, args);
    }
    // A call of two paths (at kPath and kSecondPath).
    Answer onPaths(uint32_t number, Handler handler, const std::string& first,
                   const std::string& second)
    {
        putString(kPath, first);
        putString(kSecondPath, second);
        return call(number, handler, {kPath, kSecondPath});
    }

    void fill(SubjectAddress address, uint32_t count, uint8_t value)
    {
        for (uint32_t i = 0; i < count; ++i)
            pages.at(address + i)[0] = value;
    }

    bool exists(const std::string& inWorld)
    {
        struct stat st;
        return ::lstat(world.host(inWorld).c_str(), &st) == 0;
    }
    struct stat lstatOf(const std::string& hostPath)
    {
        struct stat st = {};
        EXPECT_EQ(::lstat(hostPath.c_str(), &st), 0) << hostPath;
        return st;
    }
    std::string hostLinkText(const std::string& hostPath)
    {
        char text[4096];
        ssize_t length = ::readlink(hostPath.c_str(), text, sizeof text);
        return std::string(text, length > 0 ? size_t(length) : 0);
    }
    // What getcwd tells the subject.
    std::string subjectCwd()
    {
        Answer answer = call(183, SyscallHandler::getcwd, {kBuffer, 4096});
        if (answer.isError)
            return "error " + std::to_string(answer.value);
        return loadBytes(kBuffer, uint32_t(answer.value) - 1);
    }

    int savedCwd = -1;
};

#endif
