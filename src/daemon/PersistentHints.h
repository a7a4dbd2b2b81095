// Service 5: small facts about a program that outlive one run of it, kept in memory only.
#ifndef HELIART_DAEMON_PERSISTENTHINTS_H
#define HELIART_DAEMON_PERSISTENTHINTS_H

#include "daemon/DaemonService.h"

#include <map>
#include <stdint.h>
#include <tuple>

class PersistentHints : public DaemonService {
public:
    PersistentHints() : DaemonService(true) {}
    const char* getName() const override { return "Persistent Hints"; }
    void handleRequest(WorkItem* item) override;

private:
    void getHints(const ClientMessage& message);
    void setHints(const ClientMessage& message);

    // (hint key, program key, uid of the processes that set it) -> value. Hints are kept per
    // user: one user's runs must not steer how another user's runs of a program behave.
    typedef std::tuple<uint32_t, uint64_t, uint32_t> HintKey;
    std::map<HintKey, uint32_t> hints_;
};

#endif
