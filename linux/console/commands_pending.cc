// NOT YET BUILT: the teaming commands, the status reports and the adapter
// diagnostics. Each operation below fails (kCommandFailed) and prints nothing
// until its real handler replaces it; this file then goes away.
#include "commands.h"

int connect_service_cmd() { return kCommandFailed; }
int start_service_cmd() { return kCommandFailed; }
int stop_service_cmd() { return kCommandFailed; }
int create_aggregator_cmd(const char*) { return kCommandFailed; }
int create_vadapter_cmd(const char*) { return kCommandFailed; }
int use_adapter_cmd(const char*) { return kCommandFailed; }
int delete_cmd(const char*, const char*) { return kCommandFailed; }
int attach_adapter_cmd(const char*, const char*) { return kCommandFailed; }
int attach_vadapter_cmd(const char*, const char*) { return kCommandFailed; }
int detach_adapter_cmd(const char*, const char*) { return kCommandFailed; }
int detach_vadapter_cmd(const char*, const char*) { return kCommandFailed; }
int set_aggregator_mode_cmd(const char*, const char*, const char*, int) { return kCommandFailed; }
int set_vadapter_attr_cmd(const char*, const char*, const char*) { return kCommandFailed; }
int commit_cmd(const char*) { return kCommandFailed; }
int release_cmd() { return kCommandFailed; }
int show_status(const char*, const char*) { return kCommandFailed; }
int show_mcam_cmd(const char*, int, int) { return kCommandFailed; }
int show_vcam_cmd(const char*, int, int) { return kCommandFailed; }
int write_mcam_cmd(const char*, int, const unsigned char*) { return kCommandFailed; }
int write_vcam_cmd(const char*, int, int) { return kCommandFailed; }
int show_mode_cmd(const char*) { return kCommandFailed; }
