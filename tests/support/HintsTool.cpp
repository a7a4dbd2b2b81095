// Reads and writes the daemon's persistent hints of programs, as a test needs them:
//   heliart-hints-tool reset FILE...        neutral hints (precise level 0, mode 0) for each
//   heliart-hints-tool set FILE KEY=VALUE... the given hints
//   heliart-hints-tool get FILE             one "KEY=VALUE" line per hint
// Hints are kept under the file's identity (its hint key); a test resets its program's hints so
// that it never runs with what an earlier run of the same file left. Every command
// waits for the daemon's answer to a read, so that what it sent is in effect when it returns.
// Exit status 0, 1 when the daemon did not answer, 2 for a usage error.
#include "DaemonTestClient.h"

#include "daemonProtocol/DaemonMessageHeader.h"
#include "daemonProtocol/ProgramHintKey.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <vector>

namespace {

constexpr int kReplyWaitMs = 20000;

int usage()
{
    fprintf(stderr, "usage: heliart-hints-tool reset FILE... | set FILE KEY=VALUE... | get FILE\n");
    return 2;
}

bool hintKeyOf(const char* path, uint64_t* inode)
{
    struct stat status;
    if (stat(path, &status) != 0) {
        perror(path);
        return false;
    }
    *inode = programHintKey(status);
    return true;
}

void sendHints(DaemonTestClient& client, uint64_t inode, const std::vector<WireHint>& hints)
{
    DaemonMessageHeader header = client.request(SERVICE_PERSISTENT_HINTS, CODE_SET_HINTS);
    setHeaderArgU64(header, 56, inode);
    setHeaderArgI32(header, 64, int32_t(hints.size()));
    client.send(header, hints.data(), hints.size() * sizeof(WireHint));
}

bool readHints(DaemonTestClient& client, uint64_t inode, std::vector<WireHint>* hints)
{
    static uint64_t nextRequest = 1;
    uint64_t id = nextRequest++;
    DaemonMessageHeader header = client.request(SERVICE_PERSISTENT_HINTS, CODE_GET_HINTS, id);
    setHeaderArgU64(header, 56, inode);
    if (client.send(header) < 0)
        return false;
    DaemonReply reply;
    while (client.receive(&reply, kReplyWaitMs)) {
        if (reply.header.code != CODE_GET_HINTS_REPLY || reply.header.requestID != id)
            continue;
        int32_t count = headerArgI32(reply.header, 64);
        size_t present = reply.payload.size() / sizeof(WireHint);
        size_t usable = count < 0 ? 0 : (size_t(count) < present ? size_t(count) : present);
        hints->resize(usable);
        memcpy(hints->data(), reply.payload.data(), usable * sizeof(WireHint));
        return true;
    }
    fprintf(stderr, "heliart-hints-tool: no answer from the daemon\n");
    return false;
}

bool parseHint(const char* text, WireHint* hint)
{
    char* end = nullptr;
    unsigned long key = strtoul(text, &end, 0);
    if (end == text || *end != '=')
        return false;
    const char* valueText = end + 1;
    unsigned long value = strtoul(valueText, &end, 0);
    if (end == valueText || *end != '\0')
        return false;
    *hint = WireHint{uint32_t(key), uint32_t(value)};
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
        return usage();
    const char* command = argv[1];
    DaemonTestClient client;
    if (!client.open()) {
        fprintf(stderr, "heliart-hints-tool: cannot bind a client socket\n");
        return 1;
    }
    DaemonMessageHeader hello = client.request(SERVICE_HANDSHAKE, CODE_HANDSHAKE);
    client.send(hello);
    std::vector<WireHint> hints;
    uint64_t inode = 0;
    if (strcmp(command, "reset") == 0) {
        const std::vector<WireHint> neutral = {{0, 0}, {1, 0}};
        for (int i = 2; i < argc; i++) {
            if (!hintKeyOf(argv[i], &inode))
                return 1;
            sendHints(client, inode, neutral);
        }
        return readHints(client, inode, &hints) ? 0 : 1;
    }
    if (!hintKeyOf(argv[2], &inode))
        return 1;
    if (strcmp(command, "set") == 0) {
        for (int i = 3; i < argc; i++) {
            WireHint hint;
            if (!parseHint(argv[i], &hint))
                return usage();
            hints.push_back(hint);
        }
        sendHints(client, inode, hints);
        return readHints(client, inode, &hints) ? 0 : 1;
    }
    if (strcmp(command, "get") != 0 || argc != 3)
        return usage();
    if (!readHints(client, inode, &hints))
        return 1;
    for (const WireHint& hint : hints)
        printf("%u=%u\n", hint.key, hint.value);
    return 0;
}
