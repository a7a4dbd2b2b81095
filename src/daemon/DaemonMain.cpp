// heliart-daemon: the machine-wide service daemon of the translator processes.
#include "daemon/DaemonStartup.h"

int main(int argc, char** argv) { return runDaemon(argc, argv); }
