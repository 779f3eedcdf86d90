// What Debian's libpcap gave natively on programs made by pcap_compile
// (bpf_record.cc writes it at build time beside the test programs).
#pragma once

#include "win32.h"

#include <pcap/bpf.h>

#include <string>
#include <vector>

namespace pkttest {

struct BpfFrame {
  std::vector<unsigned char> bytes;
  unsigned wire = 0, result = 0;
};

struct BpfCase {
  std::string expression;
  std::vector<bpf_insn> program;
  std::vector<std::string> images;
  std::vector<BpfFrame> frames;
  std::vector<std::string> dumps[4];  // bpf_dump's lines for options 0 to 3
};

// Reads the recorded cases; empty when the file is missing or malformed.
std::vector<BpfCase> read_bpf_expected(const std::string& path);

}  // namespace pkttest
