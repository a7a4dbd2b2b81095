// The text buffer: whole files read in steps, lines found, replaced, deleted and appended with
// the cursor where the callers expect it, and numbers read from a line.
#include "fuse/common/TextFileBuffer.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

namespace {

// A buffer holding `text` as if read from a file.
TextFileBuffer holding(const std::string& text)
{
    // The write end is closed before reading starts, so that readWholeFile meets the end of the
    // file. Nothing drains the pipe during the write, so the text has to fit in the pipe's
    // capacity.
    int pipes[2];
    EXPECT_EQ(pipe(pipes), 0);
    EXPECT_EQ(write(pipes[1], text.data(), text.size()), ssize_t(text.size()));
    close(pipes[1]);
    TextFileBuffer buffer;
    buffer.fd = pipes[0];
    uint32_t error = 0;
    EXPECT_TRUE(buffer.readWholeFile(&error));
    close(pipes[0]);
    return buffer;
}

std::string text(const TextFileBuffer& buffer)
{
    return std::string(buffer.data, buffer.length);
}

// Frees the storage that data points to when the scope ends, so tests using it need no delete,
// even when an assertion leaves early.
struct Held {
    explicit Held(const std::string& content) : buffer(holding(content)) {}
    ~Held() { delete[] buffer.data; }
    TextFileBuffer buffer;
};

TEST(TextFileBuffer, FilesAreReadInStepsOf4095Bytes)
{
    char path[] = "/tmp/heliart-text-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    // The open descriptor keeps the unlinked file alive, so no way out of the test leaves it in
    // /tmp.
    unlink(path);
    struct Case {
        // The capacity is 4096 * (size / 4095 + 1). A full step does not show that the file has
        // ended, so 4095 bytes need a second step and 8192 bytes of room, and 8190 need a third
        // and 12288.
        size_t size;
        uint64_t capacity;
    } cases[] = {{0, 4096}, {10, 4096}, {4094, 4096}, {4095, 8192}, {8190, 12288}};
    for (const Case& c : cases) {
        ASSERT_EQ(ftruncate(fd, 0), 0);
        const std::string content(c.size, 'a');
        ASSERT_EQ(pwrite(fd, content.data(), content.size(), 0), ssize_t(content.size()));
        // Neither ftruncate nor pwrite moves the file offset, which the previous round's read left
        // at the end of its content.
        lseek(fd, 0, SEEK_SET);
        TextFileBuffer buffer;
        buffer.fd = fd;
        uint32_t error = 0;
        ASSERT_TRUE(buffer.readWholeFile(&error)) << c.size;
        EXPECT_EQ(buffer.length, c.size);
        EXPECT_EQ(buffer.capacity, c.capacity) << c.size;
        EXPECT_EQ(buffer.data[buffer.length], '\0');
        EXPECT_EQ(buffer.cursor, 0u);
        delete[] buffer.data;
    }
    close(fd);
}

TEST(TextFileBuffer, AReadErrorLeavesItEmpty)
{
    // The buffer starts with text in it, so the failed read must drop the old content as well as
    // report the errno.
    Held held("old text\n");
    held.buffer.fd = open("/", O_RDONLY | O_DIRECTORY);  // read gives EISDIR
    uint32_t error = 0;
    EXPECT_FALSE(held.buffer.readWholeFile(&error));
    EXPECT_EQ(error, uint32_t(EISDIR));
    EXPECT_EQ(held.buffer.data, nullptr);
    EXPECT_EQ(held.buffer.length, 0u);
    EXPECT_EQ(held.buffer.capacity, 0u);
    close(held.buffer.fd);
}

TEST(TextFileBuffer, FindLinePutsTheCursorAtTheLineOfTheOccurrence)
{
    struct Case {
        const char* text;
        const char* search;
        bool found;
        // The expected cursor is the start of the line on which the match ends. "x\n" covers
        // offsets 6 and 7, so it ends at 8, where the next line begins. A failed search leaves the
        // fresh buffer's cursor at 0.
        uint64_t cursor;
    } cases[] = {
        {"Name:\tx\nPPPid:\t1\nPPid:\t2\n", "Name", true, 0},
        {"Name:\tx\nPPPid:\t1\nPPid:\t2\n", "PPid", true, 8},    // inside PPPid
        {"Name:\tx\nPPPid:\t1\n", "x\n", true, 8},               // the next line
        {"Name:\tx\nPPPid:\t1\n", "Uid", false, 0},
        {"a\nb\nc", "c", true, 4},
    };
    for (const Case& c : cases) {
        Held held(c.text);
        EXPECT_EQ(held.buffer.findLine(c.search), c.found) << c.search;
        EXPECT_EQ(held.buffer.cursor, c.cursor) << c.search;
    }
}

TEST(TextFileBuffer, LinesAreDeletedAndReplaced)
{
    // The last line has no newline, so the deletion must stop at the end of the text and terminate
    // it anew.
    Held last("one\ntwo\nthree");
    ASSERT_TRUE(last.buffer.findLine("three"));
    last.buffer.deleteLine();
    EXPECT_EQ(text(last.buffer), "one\ntwo\n");
    EXPECT_EQ(last.buffer.data[last.buffer.length], '\0');

    Held middle("one\ntwo\nthree\n");
    ASSERT_TRUE(middle.buffer.findLine("two"));
    middle.buffer.deleteLine();
    EXPECT_EQ(text(middle.buffer), "one\nthree\n");
    // Offset 4 is where "two" began; the following line has moved up to it.
    EXPECT_EQ(middle.buffer.cursor, 4u);

    Held shorter("one\ntwo\nthree\n");
    ASSERT_TRUE(shorter.buffer.findLine("one"));
    shorter.buffer.replaceLine("1\n");
    EXPECT_EQ(text(shorter.buffer), "1\ntwo\nthree\n");
    // The cursor ends just past the replacement, at the start of "two".
    EXPECT_EQ(shorter.buffer.cursor, 2u);

    // Longer than the free room: the storage grows by whole pages.
    Held longer("one\ntwo\n");
    const uint64_t before = longer.buffer.capacity;
    // The line is 5001 bytes; with "two\n" and the terminator the result needs 5006, more than the
    // 4096 that a short text gets.
    const std::string line = std::string(5000, 'x') + "\n";
    ASSERT_TRUE(longer.buffer.findLine("one"));
    longer.buffer.replaceLine(line.c_str());
    EXPECT_EQ(text(longer.buffer), line + "two\n");
    EXPECT_EQ(longer.buffer.cursor, line.size());
    EXPECT_GT(longer.buffer.capacity, before);
    EXPECT_EQ((longer.buffer.capacity - before) % uint64_t(getpagesize()), 0u);
    EXPECT_LE(longer.buffer.length + 1, longer.buffer.capacity);
}

TEST(TextFileBuffer, AppendKeepsTheCursor)
{
    Held held("a\nb\n");
    ASSERT_TRUE(held.buffer.findLine("b"));
    held.buffer.append("c\n", 2);
    EXPECT_EQ(text(held.buffer), "a\nb\nc\n");
    EXPECT_EQ(held.buffer.cursor, 2u);
    // Appending also works on a buffer that never read a file. No Held owns this one, so its
    // storage is deleted by hand.
    TextFileBuffer empty;
    empty.append("x", 1);
    EXPECT_EQ(text(empty), "x");
    delete[] empty.data;
}

TEST(TextFileBuffer, IntegersAreReadUpToTheCount)
{
    int64_t values[5] = {};
    Held held("1 -2 3");
    EXPECT_EQ(held.buffer.readIntegers(5, values), 3);
    EXPECT_EQ(values[0], 1);
    EXPECT_EQ(values[1], -2);
    EXPECT_EQ(values[2], 3);
    Held two("10 20 30");
    // Each call goes on from where the last one stopped: this one takes 10 and 20, a count of 0
    // consumes nothing, and the next stores 30 in values[0].
    EXPECT_EQ(two.buffer.readIntegers(2, values), 2);
    EXPECT_EQ(two.buffer.readIntegers(0, values), 0);
    EXPECT_EQ(two.buffer.readIntegers(1, values), 1);
    EXPECT_EQ(values[0], 30);
    EXPECT_EQ(two.buffer.readIntegers(1, values), 0);  // the cursor is at the end
}

} // namespace
