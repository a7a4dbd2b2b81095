// Switches of the process environment that the environment split reads.
#ifndef HELIART_FUSE_SLINUX_PROCESSENVIRONMENTSWITCHES_H
#define HELIART_FUSE_SLINUX_PROCESSENVIRONMENTSWITCHES_H

// Unset at start; settable from neither the configuration file nor the environment.
extern char* FU_LD_LIBRARY_PATH;
extern char* FU_LD_PRELOAD_OVERRIDE;

#endif
