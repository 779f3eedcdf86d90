// NOT YET BUILT: the adapter diagnostics. Each operation below fails
// (kCommandFailed) and prints nothing until its real handler replaces it;
// this file then goes away.
#include "commands.h"

int show_mcam_cmd(const char*, int, int) { return kCommandFailed; }
int show_vcam_cmd(const char*, int, int) { return kCommandFailed; }
int write_mcam_cmd(const char*, int, const unsigned char*) { return kCommandFailed; }
int write_vcam_cmd(const char*, int, int) { return kCommandFailed; }
int show_mode_cmd(const char*) { return kCommandFailed; }
