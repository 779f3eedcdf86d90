// nicprobe: the family's adapters among eth0 to eth7 whose driver reports a
// version above 4.3 and a chip revision of at least 144, one line each.
#include <cstdio>

#include "adapterio.h"

namespace {

bool qualifies(const adapter_info& info) {
  bool version_above_4_3 = info.ver_major > 4 || (info.ver_major == 4 && info.ver_minor > 3);
  return version_above_4_3 && info.revision >= 144;
}

}  // namespace

int main(int argc, char**) {
  if (argc > 1) return 0;  // any argument: nothing is printed or sent
  for (int n = 0; n < 8; ++n) {
    char name[8];
    snprintf(name, sizeof name, "eth%d", n);
    adapter_info info;
    if (!get_adapter_info(name, &info)) continue;
    if (qualifies(info)) printf("%s %d\n", name, info.revision);
    adapter_request3(name);
  }
  return 0;
}
