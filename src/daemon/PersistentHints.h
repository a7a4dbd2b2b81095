// Service 5: small facts about a program that outlive one run of it, kept in memory only.
#ifndef HELIART_DAEMON_PERSISTENTHINTS_H
#define HELIART_DAEMON_PERSISTENTHINTS_H

#include "daemon/DaemonService.h"

#include <deque>
#include <map>
#include <stdint.h>
#include <tuple>

class PersistentHints : public DaemonService {
public:
    // Any account can set hints under any program key: each account keeps this many, and a new
    // one past them pushes out the account's oldest.
    static constexpr size_t kMaxHintsPerAccount = 4096;

    PersistentHints() : DaemonService(true) {}
    const char* getName() const override { return "Persistent Hints"; }
    void handleRequest(WorkItem* item) override;
    size_t hintsOf(uint32_t uid) const;
    bool holds(uint32_t key, uint64_t program, uint32_t uid) const;

private:
    void getHints(const ClientMessage& message);
    void setHints(const ClientMessage& message);

    // (hint key, program key, uid of the processes that set it) -> value. Hints are kept per
    // user: one user's runs must not steer how another user's runs of a program behave.
    typedef std::tuple<uint32_t, uint64_t, uint32_t> HintKey;
    void storeHint(const HintKey& key, uint32_t value);
    std::map<HintKey, uint32_t> hints_;
    // Each account's keys, oldest first.
    std::map<uint32_t, std::deque<HintKey>> order_;
    std::map<uint32_t, uint64_t> dropped_;
    uint64_t failedReplies_ = 0;
};

#endif
