// The program's answer; the tests link their own definition, which the linker takes first.
#include "launcher/update_check.hpp"

namespace ksn {

bool update_test_tag_counts() { return false; }

}  // namespace ksn
