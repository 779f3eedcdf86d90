// What ZARNu's PE tests share: the library loaded afresh, the stand-in KELDA
// driver's control device, the registry and files the clean-up looks at, the
// network configuration server and the companion programs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kelda_control.h"
#include "stand_in.h"  // pkttest: services, program directory
#include "win32.h"

namespace zarnutest {

using pkttest::program_directory;

// ZARNu.dll loaded by LoadLibraryA (a fresh load: its list starts empty).
struct Zarnu {
  HMODULE module = nullptr;
  DWORD(WINAPI* UninstInitialize)(DWORD, DWORD, DWORD) = nullptr;
  DWORD(WINAPI* UninstUnInitialize)(DWORD, DWORD, DWORD) = nullptr;
  DWORD(WINAPI* IsTorvinNIC9X)(DWORD, DWORD*, char*) = nullptr;
  DWORD(WINAPI* IsTorvinNICNT)(DWORD, DWORD*, char*) = nullptr;
  DWORD(WINAPI* STOPRUNNINGZARN)(DWORD, DWORD, DWORD) = nullptr;
  bool load();
  void unload();
  ~Zarnu() { unload(); }
};

// The build's bin directory without its trailing backslash: where kelda.sys lies.
std::string bin_directory();
std::string system_directory();
std::string windows_directory();

// ---- KELDA
// A slot's configuration space with the given identifiers.
KeldaSlot slot(uint16_t location, uint16_t vendor, uint16_t device, uint8_t revision, uint16_t subsystem_vendor,
               uint16_t subsystem, uint16_t reply_length = 0);
class Kelda {
 public:
  Kelda();
  ~Kelda();
  bool ok() const { return control_ != INVALID_HANDLE_VALUE; }
  bool reset();
  bool add(const KeldaSlot& slot);
  KeldaCounts counts();
  std::vector<uint16_t> log();

 private:
  HANDLE control_ = INVALID_HANDLE_VALUE;
};
// KELDA installed as ZARNu installs it (system directory file, its service) and running.
bool start_kelda();

// ---- registry and files
bool set_string(const std::string& key, const char* name, const std::string& value, DWORD type = REG_SZ);
bool set_dword(const std::string& key, const char* name, DWORD value);
bool delete_value(const std::string& key, const char* name);
bool delete_tree(const std::string& key);
bool key_exists(const std::string& key);
std::string read_string(const std::string& key, const char* name);
bool write_file(const std::string& path, const std::string& text);
bool file_exists(const std::string& path);
std::string read_file(const std::string& path);

// A kernel driver service that is registered and never started.
bool create_idle_service(const char* name);
// Polls until the service is gone (deleted and let go).
bool service_gone(const char* name, DWORD ms = 5000);

// ---- network configuration stand-in
// Registers the stand-in server for CLSID_CNetCfg and clears its state.
bool install_netcfg_server();
bool add_component(const char* inf_id, const char* class_text);
std::string netcfg_log();

// ---- companions
struct Process {
  HANDLE handle = nullptr;
  DWORD exit_code(DWORD wait_ms);  // STILL_ACTIVE when it has not ended
  void close();
  ~Process() { close(); }
};
// Starts a program of the bin directory without waiting for it.
bool start_program(const std::string& name, const std::string& args, Process* process);
// Starts a companion and waits until its window is there.
bool start_companion(const char* name, const std::string& args, Process* process);

}  // namespace zarnutest
