// heliart-daemon's start-up: account, files, detachment, signals and socket.
#ifndef HELIART_DAEMON_DAEMONSTARTUP_H
#define HELIART_DAEMON_DAEMONSTARTUP_H

extern const char* const kDaemonProgramName;

// Runs start-up and the main loop; returns only through exit.
int runDaemon(int argc, char** argv);

bool openLogFile();
bool checkSocketDirectory();
bool openLockFile();
bool openDaemonFiles();
void daemonise();
void installSignalHandlers();
void openDaemonSocket();
void daemonExitHandler();

#endif
