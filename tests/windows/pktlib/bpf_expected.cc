/*
 * Turns the text that bpf_record writes back into BpfCase values for the tests and the dump
 * client. Each "filter" line opens a case, and the records after it are added to the last case. A
 * record before the first filter, an unknown kind or a blank line between records makes the whole
 * result empty, so callers need to check just for that.
 */
#include "bpf_expected.h"

#include <fstream>
#include <sstream>

namespace pkttest {

std::vector<BpfCase> read_bpf_expected(const std::string& path) {
  std::ifstream in(path);
  std::vector<BpfCase> cases;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::istringstream words(line);
    std::string kind;
    words >> kind;
    if (kind == "filter") {
      size_t n = 0;
      words >> n;
      BpfCase c;
      // The expression has spaces in it, so it is the rest of the line, not one word.
      std::getline(words >> std::ws, c.expression);
      cases.push_back(c);
    } else if (cases.empty()) {
      return {};
    } else if (kind == "insn") {
      unsigned code = 0, jt = 0, jf = 0, k = 0;
      words >> code >> jt >> jf >> k;
      cases.back().program.push_back(bpf_insn{static_cast<u_short>(code), static_cast<u_char>(jt),
                                              static_cast<u_char>(jf), static_cast<bpf_u_int32>(k)});
    } else if (kind == "image") {
      // Taken from the raw line, since reading by words would lose the column spacing of the text.
      cases.back().images.push_back(line.substr(line.find('\t') + 1));
    } else if (kind == "frame") {
      BpfFrame f;
      size_t captured = 0;
      std::string hex;
      words >> f.wire >> captured >> f.result >> hex;
      for (size_t i = 0; i + 1 < hex.size() + 1 && i < 2 * captured; i += 2) {
        f.bytes.push_back(static_cast<unsigned char>(std::stoul(hex.substr(i, 2), nullptr, 16)));
      }
      // Fewer hex digits than the captured count promises reject the whole file.
      if (f.bytes.size() != captured) return {};
      cases.back().frames.push_back(f);
    } else if (kind == "dump") {
      int option = 0;
      size_t lines = 0;
      words >> option >> lines;
      if (option < 0 || option > 3) return {};
      // Dump lines are taken by count, unparsed, so their text cannot be mistaken for a record
      // kind.
      for (size_t i = 0; i < lines && std::getline(in, line); ++i) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        cases.back().dumps[option].push_back(line);
      }
    } else {
      return {};
    }
  }
  return cases;
}

}  // namespace pkttest
