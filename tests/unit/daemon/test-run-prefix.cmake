# Read by CTest with the tests: each run gets a daemon prefix of its own (short, for the
# client-socket paths), in its environment and so in every test's. The fixture's
# test-run-daemon claims it, starts the run's daemon there and removes it at the end.
string(RANDOM LENGTH 10 ALPHABET "abcdefghijklmnopqrstuvwxyz0123456789" _heliart_run)
set(ENV{HELIART_DAEMON_PREFIX} "/tmp/hr-${_heliart_run}")
