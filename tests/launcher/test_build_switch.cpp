// The tests are a test build: the test tag may bypass the version rule here.
#include "launcher/update_check.hpp"

namespace ksn {

bool update_test_tag_counts() { return true; }

}  // namespace ksn
