// The configuration switches of the process environment.
#ifndef HELIART_FUSE_SLINUX_SX86_FUSESWITCHES_H
#define HELIART_FUSE_SLINUX_SX86_FUSESWITCHES_H

#include <stdint.h>

constexpr int kStraceCallBits = 318;
constexpr int kDebugForBits = 5;

extern bool FU_OPT_CRASH_CATCH;
extern uint32_t FU_OPT_STRACE;
extern bool FU_OPT_STRACE_COLOUR;
extern bool FU_OPT_STRACE_PID;
extern bool FU_OPT_STRACE_NEWLINE;
extern char* FU_OPT_SUBJECT_WORLD_ROOT;
extern uint64_t FU_DUMP_STRACE_FOR[kStraceCallBits / 64 + 1];
extern char* FU_INTERPRETER_FSROOT;
extern char* FU_LD_LIBRARY_PATH;
extern char* FU_LD_PRELOAD_OVERRIDE;
extern uint32_t FU_PROC_MS_TIMEOUT;
extern char* FU_OPT_HELIART;
extern uint32_t FU_DEBUG_LEVEL;
extern uint64_t FU_DEBUG_FOR[kDebugForBits / 64 + 1];
extern bool FU_NO_SECURE_PATHS;
extern bool FU_MERGE_PASSWD_FILES;
extern bool FU_HAVE_SEPARATE_PASSWORDS;
extern bool FU_HAVE_SEPARATE_RESOLV_CONF_FILES;

// The start-up defaults of the process environment's switches, stored before the
// configuration file is read.
void setFuseDefaultSwitchValues();

#endif
