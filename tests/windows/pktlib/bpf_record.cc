// Records, natively with Debian's libpcap, what bpf_filter, bpf_image and
// bpf_dump give on programs made by pcap_compile, for the DLL's copies of
// them to be checked against under Wine (bpf_test.cc):
//   bpf_record OUTPUT
// Lines: "filter N EXPRESSION", then N "insn CODE JT JF K", N "image I<TAB>TEXT",
// one "frame WIRE CAPTURED RESULT HEX" per frame, and per dump option
// "dump OPTION LINES" followed by that many lines of bpf_dump's output.
#include <fcntl.h>
#include <pcap/pcap.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

const char* const kFilters[] = {
    "tcp dst port 80",
    "arp",
    "ip src host 10.0.0.1 and udp",
    "ether broadcast",
    "icmp or (ip6 and tcp)",
    "len > 100",
    "vlan 5 and arp",
    "ip[6:2] & 0x1fff = 0 and tcp[tcpflags] & tcp-syn != 0",
};

// Appends v in network byte order: 0x0806 becomes 08 06. Bits above the low 16 are dropped.
void put16(Bytes& b, unsigned v) {
  b.push_back(static_cast<unsigned char>(v >> 8));
  b.push_back(static_cast<unsigned char>(v));
}

// A 14-byte header: six bytes of destination, six of source, then the type. Without broadcast the
// destination is 02 03 04 05 06 07.
Bytes ethernet(bool broadcast, unsigned type) {
  Bytes b;
  for (int i = 0; i < 6; ++i) b.push_back(broadcast ? 0xff : static_cast<unsigned char>(0x02 + i));
  for (int i = 0; i < 6; ++i) b.push_back(static_cast<unsigned char>(0x10 + i));
  put16(b, type);
  return b;
}

// 28 bytes: an 8-byte fixed part and 20 filler bytes where the addresses go.
Bytes arp() {
  Bytes b;
  for (unsigned v : {1u, 0x0800u}) put16(b, v);
  b.push_back(6);
  b.push_back(4);
  put16(b, 1);
  for (int i = 0; i < 20; ++i) b.push_back(static_cast<unsigned char>(i));
  return b;
}

// A 20-byte header without options. The payload size goes into the total length field alone; the
// caller appends that many bytes. The fragment offset bits are 0, which the "ip[6:2] & 0x1fff = 0"
// filter needs, and the checksum stays 0 because the filters do not look at it.
Bytes ipv4(unsigned protocol, unsigned char source_last, size_t payload) {
  Bytes b = {0x45, 0x00};
  put16(b, static_cast<unsigned>(20 + payload));
  for (unsigned char c : {0x00, 0x01, 0x40, 0x00, 0x40}) b.push_back(c);
  b.push_back(static_cast<unsigned char>(protocol));
  put16(b, 0);
  for (unsigned char c : {10, 0, 0}) b.push_back(c);
  b.push_back(source_last);
  for (unsigned char c : {10, 0, 0, 2}) b.push_back(c);
  return b;
}

// A 20-byte header: 0x50 gives a length of five 32-bit words, and the flags land in byte 13, where
// tcp[tcpflags] reads them.
Bytes tcp(unsigned source, unsigned destination, unsigned char flags) {
  Bytes b;
  put16(b, source);
  put16(b, destination);
  for (int i = 0; i < 8; ++i) b.push_back(0);
  b.push_back(0x50);
  b.push_back(flags);
  for (int i = 0; i < 6; ++i) b.push_back(0);
  return b;
}

// The left side is taken by value, so appending to it leaves the caller's bytes as they were and
// sums can be chained.
Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct Frame {
  Bytes bytes;
  unsigned wire;  // length on the wire; the bytes are what was captured
};

// Frames chosen so that the filters accept some and reject others. The wire length must be the sum
// of the layers, as in 14 + 28 = 42 for the ARP frame, or 14 + 20 + 108 = 142 for the UDP one,
// which passes "len > 100".
std::vector<Frame> frames() {
  std::vector<Frame> f;
  f.push_back({ethernet(true, 0x0806) + arp(), 42});
  f.push_back({ethernet(false, 0x0800) + ipv4(6, 1, 20) + tcp(1234, 80, 0x02), 54});
  f.push_back({ethernet(false, 0x0800) + ipv4(6, 1, 20) + tcp(80, 1234, 0x10), 54});
  f.push_back({ethernet(false, 0x0800) + ipv4(17, 1, 108) + Bytes(108, 0x5a), 142});
  Bytes ip6 = ethernet(false, 0x86dd) + Bytes{0x60, 0, 0, 0, 0, 20, 6, 64} + Bytes(32, 0xfe) + tcp(1, 2, 0x02);
  f.push_back({ip6, static_cast<unsigned>(ip6.size())});
  Bytes icmp = ethernet(false, 0x0800) + ipv4(1, 3, 64) + Bytes(64, 0x08);
  // Of 98 bytes on the wire 30 are kept, so the data stops after offsets 26 to 29 and the
  // destination address is missing.
  icmp.resize(30);  // captured short of the source address
  f.push_back({icmp, 98});
  Bytes tagged = ethernet(true, 0x8100);
  put16(tagged, 5);
  put16(tagged, 0x0806);
  f.push_back({tagged + arp(), 46});
  // Two captured bytes do not reach the type field at offset 12; a load past the captured data
  // makes bpf_filter return 0.
  f.push_back({Bytes{0xff, 0xff}, 60});
  return f;
}

// What bpf_dump writes to standard output, caught through a temporary file.
std::vector<std::string> dump_lines(const bpf_program& program, int option) {
  char path[] = "/tmp/bpf_record.XXXXXX";
  int file = mkstemp(path);
  if (file < 0) exit(2);
  // Text still buffered here would otherwise end up in the temporary file.
  fflush(stdout);
  int saved = dup(1);
  dup2(file, 1);
  bpf_dump(&program, option);
  // Must come before descriptor 1 is restored, or the buffered dump would go to the real standard
  // output.
  fflush(stdout);
  dup2(saved, 1);
  close(saved);
  std::vector<std::string> lines;
  FILE* in = fdopen(file, "r");
  // The descriptors share one file offset, which the dump left at the end of the file.
  rewind(in);
  char line[512];
  while (fgets(line, sizeof line, in) != nullptr) {
    std::string s(line);
    if (!s.empty() && s.back() == '\n') s.pop_back();
    lines.push_back(s);
  }
  // Closes the descriptor from mkstemp too, since fdopen took it over.
  fclose(in);
  unlink(path);
  return lines;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: bpf_record OUTPUT\n");
    return 2;
  }
  FILE* out = fopen(argv[1], "w");
  // A handle without a device, enough for compiling Ethernet filters with a snapshot length of
  // 65535.
  pcap_t* dead = pcap_open_dead(DLT_EN10MB, 65535);
  if (out == nullptr || dead == nullptr) return 2;
  const std::vector<Frame> all = frames();
  for (const char* expression : kFilters) {
    bpf_program program{};
    // Compiled with the optimiser on. The netmask matters just to IPv4 broadcast tests, which
    // kFilters does not have.
    if (pcap_compile(dead, &program, expression, 1, PCAP_NETMASK_UNKNOWN) != 0) {
      fprintf(stderr, "bpf_record: %s: %s\n", expression, pcap_geterr(dead));
      return 1;
    }
    fprintf(out, "filter %u %s\n", program.bf_len, expression);
    for (unsigned i = 0; i < program.bf_len; ++i) {
      const bpf_insn& insn = program.bf_insns[i];
      fprintf(out, "insn %u %u %u %u\n", insn.code, insn.jt, insn.jf, insn.k);
    }
    for (unsigned i = 0; i < program.bf_len; ++i) {
      // bpf_image returns a static buffer, so each text is written out before the next call.
      fprintf(out, "image %u\t%s\n", i, bpf_image(&program.bf_insns[i], static_cast<int>(i)));
    }
    for (const Frame& frame : all) {
      // Both lengths are passed: "len" tests the wire length, while loads are bounded by the
      // captured one. A result of 0 means rejected.
      const unsigned result =
          bpf_filter(program.bf_insns, frame.bytes.data(), frame.wire, static_cast<unsigned>(frame.bytes.size()));
      fprintf(out, "frame %u %zu %u ", frame.wire, frame.bytes.size(), result);
      for (unsigned char c : frame.bytes) fprintf(out, "%02x", c);
      fprintf(out, "\n");
    }
    for (int option = 0; option <= 3; ++option) {
      std::vector<std::string> lines = dump_lines(program, option);
      // The count goes first so that the reader knows how many raw lines to take.
      fprintf(out, "dump %d %zu\n", option, lines.size());
      for (const std::string& line : lines) fprintf(out, "%s\n", line.c_str());
    }
    pcap_freecode(&program);
  }
  pcap_close(dead);
  // Buffered write errors may show up as late as fclose, so its result decides the exit status.
  return fclose(out) == 0 ? 0 : 2;
}
