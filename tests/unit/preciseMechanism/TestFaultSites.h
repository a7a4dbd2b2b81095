// Host instructions of the tests' own that fault on purpose, each with its address exported so
// that a test can list it in the known-fault-site table or call it a precise point.
#ifndef HELIART_TESTS_PRECISEMECHANISM_TESTFAULTSITES_H
#define HELIART_TESTS_PRECISEMECHANISM_TESTFAULTSITES_H

#include <stdint.h>

// One load each from `address`; the address of the load instruction is the matching *Site.
uint32_t loadAtPageMappedSite(const volatile uint32_t* address);
uint32_t loadAtInterpreterSite(const volatile uint32_t* address);
uint32_t loadAtFetchSite(const volatile uint32_t* address);
uint32_t loadAtUnknownKindSite(const volatile uint32_t* address);
uint32_t loadAtUnlistedSite(const volatile uint32_t* address);
// Loads values[0..7] into r24..r31, then loads from `address`.
void loadWithSubjectRegisters(const volatile uint32_t* address, const uint32_t* values);

extern "C" const uint64_t pageMappedSite;
extern "C" const uint64_t interpreterSite;
extern "C" const uint64_t fetchSite;
extern "C" const uint64_t unknownKindSite;
extern "C" const uint64_t unlistedSite;
extern "C" const uint64_t registersSite;

#endif
