// The build's version. A release build is configured with KSN_VERSION (such as v0.3.0), which
// gives KSN_PROGRAM_VERSION and KSN_RELEASE_BUILD for this file alone; every other build is a
// development build, whose version text is "dev".
#include "launcher/known_versions.hpp"
#include "launcher/update_check.hpp"

namespace ksn {

#ifdef KSN_PROGRAM_VERSION
std::string program_version() { return KSN_PROGRAM_VERSION; }
#else
std::string program_version() { return "dev"; }
#endif

bool is_development_build() {
#ifdef KSN_RELEASE_BUILD
  return false;
#else
  return true;
#endif
}

}  // namespace ksn
