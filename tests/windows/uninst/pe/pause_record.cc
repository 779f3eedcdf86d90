/*
 * Swaps a module's import of Sleep for a function that notes each pause in one process-wide list,
 * which a second PauseRecord would clear under the first.
 */
#include "pause_record.h"

namespace zarnutest {
namespace {

std::vector<DWORD> g_pauses;
decltype(&Sleep) g_sleep = nullptr;

void WINAPI recorded_sleep(DWORD ms) {
  g_pauses.push_back(ms);
  g_sleep(ms);
}

}  // namespace

PauseRecord::PauseRecord(HMODULE module)
    : patch_(module, "KERNEL32.dll", "Sleep", reinterpret_cast<void*>(&recorded_sleep)) {
  g_pauses.clear();
  g_sleep = patch_.ok() ? patch_.original<decltype(&Sleep)>() : &Sleep;
}

PauseRecord::~PauseRecord() { g_pauses.clear(); }

std::vector<DWORD> PauseRecord::pauses() const { return g_pauses; }

}  // namespace zarnutest
