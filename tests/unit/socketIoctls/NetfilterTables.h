// Packet filter rule sets written in either side's layout, from the kernel's record
// definitions: the x86 one (little-endian, records padded to 4 bytes) and the host's
// (big-endian, padded to 8). The tests compare the translator's conversions with these.
#ifndef HELIART_TESTS_UNIT_SOCKETIOCTLS_NETFILTERTABLES_H
#define HELIART_TESTS_UNIT_SOCKETIOCTLS_NETFILTERTABLES_H

#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

// Turns a short list of rules into the exact bytes of a packet filter table, so that conversions
// can be compared with independently written ones. FilterRule describes one rule, and TableWriter
// appends an entry, its matches and its target for each, keeping the start offsets that jumps,
// hooks and underflows refer to. Both layouts take the same path and differ only in byte order and
// record sizes.
struct FilterRule {
    std::string match;        // "", "tcp", "udp", "icmp" or "state"
    bool withState = false;   // a "state" match after the first one
    std::string target;       // "" (standard) or "ERROR"
    // Negative values stand for -verdict - 1, so -2 accepts, -1 drops and -5 returns.
    int32_t verdict = -2;     // standard targets; jumpTo >= 0 replaces it
    int jumpTo = -1;          // the index of the rule a standard target jumps to
    uint64_t packets = 0;
    uint64_t bytes = 0;
};

class TableWriter {
public:
    TableWriter(bool subject, const std::vector<FilterRule>& rules) : subject_(subject)
    {
        offsets_.resize(rules.size() + 1);
        // A forward jump needs an offset that isn't known yet, so the first pass only settles the
        // offsets and the second writes them. This works because a jump's value never changes a
        // record's size.
        for (size_t pass = 0; pass < 2; ++pass) {
            out.clear();
            for (size_t i = 0; i < rules.size(); ++i) {
                offsets_[i] = uint32_t(out.size());
                entry(rules[i], uint32_t(i));
            }
            // One extra slot holds the end of the table.
            offsets_[rules.size()] = uint32_t(out.size());
        }
    }
    uint32_t offsetOf(size_t rule) const { return offsets_[rule]; }
    std::vector<uint8_t> out;

    void put(size_t at, uint64_t value, size_t width)
    {
        for (size_t i = 0; i < width; ++i) {
            // With width 2, 443 (0x01BB) is stored as BB 01 for the subject and 01 BB for the
            // host.
            const size_t shift = subject_ ? i : width - 1 - i;
            out[at + i] = uint8_t(value >> (8 * shift));
        }
    }

private:
    size_t record(const std::string& name, size_t subjectSize, size_t hostSize)
    {
        const size_t at = out.size();
        const size_t size = subject_ ? subjectSize : hostSize;
        out.resize(at + size, 0);
        put(at, size, 2);
        memcpy(out.data() + at + 2, name.data(), name.size());
        out[at + 31] = 0;  // revision
        // Returns an offset, not a pointer, because a later resize may move the buffer.
        return at;
    }
    void match(const std::string& name)
    {
        if (name == "tcp" || name == "udp") {
            const size_t at = record(name, 44, 48);
            put(at + 32, 1024, 2);
            put(at + 34, 65535, 2);
            put(at + 36, 80, 2);
            put(at + 38, 443, 2);
            out[at + 40] = 0x11;
            if (name == "tcp") {
                out[at + 41] = 0x12;
                out[at + 42] = 0x02;
                out[at + 43] = 0x01;
            }
        } else if (name == "icmp") {
            const size_t at = record(name, 36, 40);
            out[at + 32] = 8;
            out[at + 33] = 0;
            out[at + 34] = 255;
            out[at + 35] = 1;
        } else {
            const size_t at = record(name, 36, 40);
            put(at + 32, 0x06, 4);
        }
    }
    void entry(const FilterRule& rule, uint32_t index)
    {
        const size_t at = out.size();
        out.resize(at + 112, 0);
        // These bytes must cross unswapped; the start value varies by rule, so mixed-up entries
        // show.
        for (size_t i = 0; i < 80; ++i)
            out[at + i] = uint8_t(index * 7 + i);
        put(at + 80, rule.match == "udp" ? 17 : 6, 2);
        out[at + 82] = 0x03;
        out[at + 83] = 0x04;
        put(at + 84, 0x01020304u + index, 4);
        put(at + 92, 0x100u + index, 4);
        put(at + 96, rule.packets, 8);
        put(at + 104, rule.bytes, 8);
        if (!rule.match.empty())
            match(rule.match);
        if (rule.withState)
            match("state");
        const size_t target = out.size();
        // Relative to the entry and known only once the matches are written: 156 for the subject
        // and 160 for the host with one tcp match.
        put(at + 88, target - at, 2);
        if (rule.target == "ERROR") {
            // 64 bytes is already a multiple of 8, so both sides use the same size.
            const size_t t = record("ERROR", 64, 64);
            memcpy(out.data() + t + 32, "user-chain", 10);
        } else {
            const size_t t = record("", 36, 40);
            // A verdict of zero or more is a byte offset from the start of the table.
            put(t + 32, uint32_t(rule.jumpTo >= 0 ? int32_t(offsets_[size_t(rule.jumpTo)])
                                                  : rule.verdict), 4);
        }
        put(at + 90, out.size() - at, 2);
    }

    bool subject_;
    std::vector<uint32_t> offsets_;
};

#endif
