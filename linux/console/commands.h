// The console's command interface: the operations that statements invoke.
//
// Every operation returns 0 on success and kCommandFailed on failure (a few
// always return 0). Texts are the statement's tokens, passed as typed; an
// operation that keeps a text copies it. The statement reader depends on
// these declarations only, so its tests link a recording double instead.
#pragma once

constexpr int kCommandFailed = 0xffff;

// Teaming commands.
int connect_service_cmd();
int start_service_cmd();
int stop_service_cmd();
int create_aggregator_cmd(const char* name);
int create_vadapter_cmd(const char* name);
int use_adapter_cmd(const char* name);
int delete_cmd(const char* kind, const char* name);  // kind: "AGGREGATOR", "VADAPTER" or "ADAPTER"
int attach_adapter_cmd(const char* adapter, const char* aggregator);
int attach_vadapter_cmd(const char* vadapter, const char* aggregator);
int detach_adapter_cmd(const char* adapter, const char* aggregator);
int detach_vadapter_cmd(const char* vadapter, const char* aggregator);
int set_aggregator_mode_cmd(const char* aggregator, const char* attribute, const char* mode,
                            int with_vlan);
int set_vadapter_attr_cmd(const char* vadapter, const char* attribute, const char* value);
int commit_cmd(const char* aggregator);
// A statement that is accepted and does nothing (SET ADAPTER, ENABLE,
// DISABLE, SAVE, SHOW OPTIONS, CREATE VADAPTER without a name); the console
// ignores it, a checker can say so.
int ignored_statement_cmd(const char* statement);
// Sends the release request; safe to call from a termination-signal handler.
int release_cmd();

// Status reports. `kind` is null or "AGGREGATOR", "ADAPTER", "VADAPTER"; `name` may be null.
int show_status(const char* kind, const char* name);

// Adapter filter-table and mode-register diagnostics.
int show_mcam_cmd(const char* adapter, int first, int last);
int show_vcam_cmd(const char* adapter, int first, int last);
int write_mcam_cmd(const char* adapter, int index, const unsigned char mac[6]);
int write_vcam_cmd(const char* adapter, int index, int value);
int show_mode_cmd(const char* adapter);
