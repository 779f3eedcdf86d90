// trunxsim-state: writes the demo state file and shows a state file in its
// canonical form.
//
//   trunxsim-state default FILE   the module loaded, adapters eth0..eth3
//   trunxsim-state show FILE      the state FILE holds (a missing file is empty)
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include "state.h"

namespace {

constexpr char kDefaultState[] =
    "module loaded\n"
    "signature TRUNX\n"
    "nic eth0 link 0x14 version 4.4 revision 144 mode 0x21 mcam_mask 0x3 vcam_mask 0x5\n"
    "mcam eth0 0 01:00:5e:00:00:01\n"
    "mcam eth0 1 33:33:00:00:00:01\n"
    "vcam eth0 0 0x000c\n"
    "vcam eth0 2 0x6064\n"
    "nic eth1 link 0x16 version 4.3 revision 200\n"
    "nic eth2 link 0x10 version 5.0 revision 150\n"
    "nic eth3 link 0x14 version 3.9 revision 255\n";

// The lambda captures nothing, so the string it appends to travels through the Sink's context
// pointer. The string is a local, which is enough because it is returned after state_format has
// finished.
std::string canonical(const trunxsim::State& state) {
  std::string text;
  trunxsim::state_format(state, trunxsim::Sink{[](void* context, const char* bytes, size_t length) {
                                                 static_cast<std::string*>(context)->append(bytes, length);
                                               },
                                               &text});
  return text;
}

int usage() {
  std::cerr << "Usage: trunxsim-state default FILE | show FILE\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return usage();
  std::string command = argv[1], path = argv[2];
  auto state = std::make_unique<trunxsim::State>();
  if (command == "default") {
    // The size leaves out the literal's terminating NUL, which is not part of the text. The file
    // then receives the parsed state formatted again, not this literal.
    trunxsim::state_parse(state.get(), kDefaultState, sizeof kDefaultState - 1);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << canonical(*state);
    // Closing before the test matters: buffered bytes may reach the disk only now, and a failure
    // then still shows in the stream's state.
    out.close();
    if (!out) {
      std::cerr << "trunxsim-state: cannot write " << path << ": " << std::strerror(errno) << "\n";
      return 1;
    }
    return 0;
  }
  if (command == "show") {
    std::string text;
    // Cleared so that the value tested below comes from this open and not from an earlier call.
    errno = 0;
    std::ifstream in(path, std::ios::binary);
    // A missing file passes this test with text left empty, so an empty state is parsed and shown.
    if (!in && errno != ENOENT) {
      std::cerr << "trunxsim-state: cannot read " << path << ": " << std::strerror(errno) << "\n";
      return 1;
    }
    if (in) {
      std::ostringstream buffer;
      buffer << in.rdbuf();
      text = buffer.str();
    }
    trunxsim::state_parse(state.get(), text.data(), text.size());
    std::cout << canonical(*state);
    return 0;
  }
  return usage();
}
