// The stat, status, maps and cmdline texts of the subject's own process.
#include "fuse/proc-Slinux/ProcessFileTexts.h"

#include "fuse/common/TextFileBuffer.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

// Turns what the host's /proc tells about a process into what the subject is to see. The stat
// rewriter parses the numbers behind the command name, changes those the facts cover and puts one
// new line back into the same buffer; the status rewriter looks fields up by name and swaps their
// lines one at a time. The maps and cmdline functions work on plain memory, and the maps buffer
// has to be sized with mapsTextSize before formatMapsLines fills it. Nothing is kept between
// calls: everything comes in through the arguments.
constexpr int kStatNumbers = 38;
// Positions among the numbers that follow the state letter (counting from 1).
constexpr int kParent = 1;
constexpr int kThreads = 17;
constexpr int kVirtualSize = 20;
constexpr int kRssLimit = 22;
constexpr int kStartStack = 25;
constexpr int kStackPointer = 26;
constexpr int kInstructionPointer = 27;
constexpr int kWaitChannel = 32;
// Stack and instruction pointers of the host mean nothing to an x86 program.
constexpr int64_t kHiddenPointer = 666666666;
constexpr int64_t kHiddenWaitChannel = 3735928559;

// Finds "\n<field>:" from the text's start and puts the cursor on that line.
bool findField(TextFileBuffer* text, const char* field)
{
    // The leading line feed ties the match to a line start, so "Pid" finds neither "PPid:" nor
    // "TracerPid:". It also means the text's first line cannot be found this way. Names of up to
    // 29 characters fit the pattern.
    char pattern[32];
    snprintf(pattern, sizeof pattern, "\n%s:", field);
    text->cursor = 0;
    return text->findLine(pattern);
}

// A field that the host's text lacks is not added. Callers pass the whole line with its line feed.
void replaceField(TextFileBuffer* text, const char* field, const char* line)
{
    if (findField(text, field))
        text->replaceLine(line);
}

} // namespace

void rewriteStatText(TextFileBuffer* text, const ProcessFacts& facts, bool own,
                     uint32_t* length)
{
    // The command name may itself hold ')': its field ends at the last one.
    char* close = strrchr(text->data, ')');
    int64_t numbers[kStatNumbers] = {};
    int count = 0;
    size_t headLength = 0;
    // The host's letter: the state of the process's first thread, as Linux shows it (a stand-in
    // text without a letter, as an emulator under the translator may give, reads as running).
    char state = 'R';
    if (close && uint64_t(close - text->data) + 2 < text->length && close[1] == ' ' &&
        ((close[2] >= 'A' && close[2] <= 'Z') || (close[2] >= 'a' && close[2] <= 'z')))
        state = close[2];
    if (facts.tracedAndStopped)
        state = 'T';
    // In "12 (sh) S 1 7" the ')' is at 6, so the head "12 (sh) S" is 9 bytes long and the numbers
    // start at 10. A text that ends before that gives no numbers and an empty head.
    if (close && uint64_t(close - text->data) + 4 <= text->length) {
        text->cursor = uint64_t(close - text->data) + 4;
        count = text->readIntegers(kStatNumbers, numbers);
        headLength = size_t(close - text->data) + 3;
    }
    // Each change below first asks whether the host gave that many numbers, so a short line stays
    // short instead of gaining made-up values.
    if (count >= kParent && facts.parentOutsideWorld)
        numbers[kParent - 1] = 1;
    if (count >= kThreads && own)
        numbers[kThreads - 1] = facts.threadCount;
    if (count >= kVirtualSize && own)
        numbers[kVirtualSize - 1] = int64_t(facts.virtualSize);
    // A 32-bit program cannot hold a larger limit. The unsigned comparison catches negative
    // numbers as well: -1 becomes 4294967295.
    if (count >= kRssLimit && uint64_t(numbers[kRssLimit - 1]) > 4294967295u)
        numbers[kRssLimit - 1] = 4294967295;
    if (count >= kStartStack)
        numbers[kStartStack - 1] = facts.stackRoot;
    if (count >= kStackPointer)
        numbers[kStackPointer - 1] = kHiddenPointer;
    if (count >= kInstructionPointer)
        numbers[kInstructionPointer - 1] = kHiddenPointer;
    // Zero stays zero, so the subject can still tell whether there is a wait channel, but not the
    // host's value.
    if (count >= kWaitChannel && numbers[kWaitChannel - 1] != 0)
        numbers[kWaitChannel - 1] = kHiddenWaitChannel;

    // Built apart from the buffer, because without `own` the head is still copied out of
    // text->data, which is emptied only afterwards.
    char line[1024];
    int used;
    if (own) {
        used = snprintf(line, sizeof line, "%d (%s) %c", int(facts.pid), facts.commandName, state);
    } else {
        used = snprintf(line, sizeof line, "%.*s", int(headLength), text->data);
    }
    // snprintf returns the length it wanted, so `used` can pass the end of the line; the loop test
    // then stops before the remaining size would wrap around.
    for (int i = 0; i < count && used < int(sizeof line); ++i)
        used += snprintf(line + used, sizeof line - size_t(used), " %lld", (long long)numbers[i]);
    // Keeps room for the line feed and the NUL: at most 1022 bytes of text, then '\n' at 1022 and
    // '\0' at 1023.
    if (used > int(sizeof line) - 2)
        used = int(sizeof line) - 2;
    line[used++] = '\n';
    line[used] = '\0';
    // The host file was read into at least a page, far more than one stat line.
    text->cursor = 0;
    text->length = 0;
    text->data[0] = '\0';
    text->append(line, size_t(used));
    *length = uint32_t(text->length);
}

namespace {

// The memory and signal lines of the subject's own status: the x86 process's, not the
// translator's (the peaks are what the subject holds now, the most the translator can tell).
void rewriteSubjectStateFields(TextFileBuffer* text, const ProcessFacts& facts)
{
    const struct {
        const char* field;
        uint64_t bytes;
    } sizes[] = {
        {"VmPeak", facts.virtualSize}, {"VmSize", facts.virtualSize},
        {"VmHWM", facts.residentSize}, {"VmRSS", facts.residentSize},
        {"VmData", facts.dataSize},    {"VmStk", facts.stackSize},
    };
    char line[128];
    text->cursor = 0;
    for (const auto& size : sizes) {
        // Whole kilobytes, rounded down: 1536 bytes show as 1 kB.
        snprintf(line, sizeof line, "%s:\t%8llu kB\n", size.field,
                 static_cast<unsigned long long>(size.bytes / 1024));
        replaceField(text, size.field, line);
    }
    const struct {
        const char* field;
        uint64_t set;
    } signalSets[] = {
        {"SigBlk", facts.blockedSignals},
        {"SigIgn", facts.ignoredSignals},
        {"SigCgt", facts.caughtSignals},
    };
    // Sixteen hex digits with bit n-1 for signal n: signal 17 alone shows as 0000000000010000.
    for (const auto& signalSet : signalSets) {
        snprintf(line, sizeof line, "%s:\t%016llx\n", signalSet.field,
                 static_cast<unsigned long long>(signalSet.set));
        replaceField(text, signalSet.field, line);
    }
    // Pending: what the host holds for the program and what the translator holds itself.
    const struct {
        const char* field;
        uint64_t set;
    } pendingSets[] = {
        {"SigPnd", facts.threadPendingSignals},
        {"ShdPnd", facts.sharedPendingSignals},
    };
    for (const auto& pending : pendingSets) {
        if (!findField(text, pending.field))
            continue;
        // The host's value must be read before its line is replaced. The two sets are joined:
        // signal 10 pending at the host (200) and signal 15 held by the translator (4000) show as
        // 4200.
        const char* value = strchr(text->data + text->cursor, ':');
        const uint64_t host = value != nullptr ? strtoull(value + 1, nullptr, 16) : 0;
        snprintf(line, sizeof line, "%s:\t%016llx\n", pending.field,
                 static_cast<unsigned long long>(host | pending.set));
        text->replaceLine(line);
    }
}

} // namespace

void rewriteStatusText(TextFileBuffer* text, const ProcessFacts& facts, bool own)
{
    char line[128];
    if (own) {
        // The name is replaced at the text's very start, since findField needs a line feed before
        // the field.
        text->cursor = 0;
        snprintf(line, sizeof line, "Name:\t%s\n", facts.commandName);
        text->replaceLine(line);
        if (facts.tracedAndStopped)
            replaceField(text, "State", "State:\tT (tracing stop)\n");
    }
    snprintf(line, sizeof line, "Pid:\t%d\n", int(facts.pid));
    replaceField(text, "Pid", line);
    if (facts.parentOutsideWorld)
        replaceField(text, "PPid", "PPid:\t1\n");
    // Only StaBrk is searched for. The other two lines are written straight after it, so this
    // relies on the host's text having StaBrk, Brk and StaStk in that order.
    if (facts.haveBreak && findField(text, "StaBrk")) {
        snprintf(line, sizeof line, "StaBrk:\t%08x kB\n", facts.initialBreak);
        text->replaceLine(line);
        snprintf(line, sizeof line, "Brk:\t%08x kB\n", facts.currentBreak);
        text->replaceLine(line);
        snprintf(line, sizeof line, "StaStk:\t%08x kB\n", facts.stackRoot);
        text->replaceLine(line);
    }
    if (own) {
        snprintf(line, sizeof line, "Threads:\t%d\n", int(facts.threadCount));
        replaceField(text, "Threads", line);
    }
    if (own && facts.haveSubjectState)
        rewriteSubjectStateFields(text, facts);
    text->cursor = 0;
}

namespace {

// Offset in the line at which a name starts. The part before it takes 38 characters plus the
// inode's digits, at most 48 in all, so there is room for at least one space.
constexpr size_t kNameColumn = 49;

const char* withoutRoot(const char* name, const char* worldRoot)
{
    // The character after the root must end a path component: with the root "/w", "/w/lib" becomes
    // "/lib" and "/w" becomes "/", but "/world" stays whole.
    size_t rootLength = strlen(worldRoot);
    if (rootLength > 0 && strncmp(name, worldRoot, rootLength) == 0 &&
        (name[rootLength] == '/' || name[rootLength] == '\0'))
        return name[rootLength] ? name + rootLength : "/";
    return name;
}

} // namespace

size_t mapsTextSize(const MapsRecord* records, size_t count)
{
    // One byte for the final NUL, then 50 for each line: 49 up to the name and the line feed.
    // Names count in full, as cutting off the root only shortens them. A change of the line format
    // must change this sum too.
    size_t size = 1;
    for (size_t i = 0; i < count; ++i)
        size += 50 + (records[i].name ? strlen(records[i].name) : 0);
    return size;
}

size_t formatMapsLines(const MapsRecord* records, size_t count, const char* worldRoot,
                       char* out)
{
    size_t used = 0;
    for (size_t i = 0; i < count; ++i) {
        const MapsRecord& r = records[i];
        int written = sprintf(out + used, "%08x-%08x %c%c%c%c %08x %02x:%02x %u", r.start,
                              uint32_t(uint64_t(r.start) + r.length), r.read ? 'r' : '-',
                              r.write ? 'w' : '-', r.execute ? 'x' : '-', r.shared ? 's' : 'p',
                              uint32_t(r.offset), unsigned((r.device >> 8) & 0xff),
                              unsigned(r.device & 0xff), uint32_t(r.inode));
        used += size_t(written);
        if (r.name) {
            size_t column = size_t(written);
            // With a one-digit inode 39 characters are written, and ten spaces bring the name to
            // offset 49.
            do {
                out[used++] = ' ';
            } while (++column < kNameColumn);
            const char* name = r.name[0] == '[' ? r.name : withoutRoot(r.name, worldRoot);
            size_t nameLength = strlen(name);
            memcpy(out + used, name, nameLength);
            used += nameLength;
        } else {
            out[used++] = ' ';
        }
        out[used++] = '\n';
    }
    out[used] = '\0';
    return used;
}

size_t cmdlineFromArgumentArea(char* bytes, size_t length, const char* worldRoot)
{
    size_t rootLength = strlen(worldRoot);
    // The length test comes first, so that the byte after the root is inside the area. With the
    // root "/w", the 13 bytes "/w/bin/ls\0-l\0" become the 11 bytes "/bin/ls\0-l\0"; the pieces
    // overlap, hence memmove.
    if (rootLength > 0 && length > rootLength && strncmp(bytes, worldRoot, rootLength) == 0 &&
        (bytes[rootLength] == '/' || bytes[rootLength] == '\0')) {
        memmove(bytes, bytes + rootLength, length - rootLength);
        length -= rootLength;
    }
    if (length > 0 && bytes[length - 1] != '\0') {
        // Arguments overwritten without a final NUL: the first string alone.
        const char* end = static_cast<const char*>(memchr(bytes, '\0', length));
        // The count includes the first string's NUL: "ls\0-x" gives 3. Without a NUL the whole
        // area is returned.
        return end ? size_t(end - bytes) + 1 : length;
    }
    return length;
}
