// Helpers of the fault tests: subject page-table entries for two host pages, and error reports
// on standard error.
#ifndef HELIART_TESTS_UNIT_FAULTS_FAULTTESTSUPPORT_H
#define HELIART_TESTS_UNIT_FAULTS_FAULTTESTSUPPORT_H

#include <stdint.h>

constexpr uint32_t kTestWindow = 1;
constexpr uint8_t kPageRead = 1;
constexpr uint8_t kPageWrite = 2;

// Two consecutive host pages at subject address 0x40000000; the entries are cleared again
// (unmapped) when the object goes.
class SubjectPageTables {
public:
    SubjectPageTables();
    ~SubjectPageTables() { clear(); }

    uint64_t hostPageSize() const { return hostPageSize_; }
    uint32_t subjectAddress(unsigned page) const;
    // The host address of the page in the test window.
    uint64_t hostAddress(unsigned page) const;
    void map(unsigned page, uint32_t window, uint8_t protection);
    void clear();

private:
    uint64_t hostPageSize_;
};

void reportErrorsOnStandardError();

#endif
