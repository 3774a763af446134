/*
 * Runs the lookup of each resource and turns the outcome into a record: a path, an empty path, or
 * the text of the exception. The listing and the completeness check work from these records alone,
 * so one failed lookup becomes a line in the list and does not stop the others.
 */
#include "host/shipped_resources.hpp"

#include <exception>
#include <functional>
#include <utility>

#include "data/folders.hpp"
#include "input/gamepad.hpp"
#include "launcher/known_versions.hpp"

namespace ksn {

namespace {

ShippedResource look_up(std::string name, const std::function<std::string()>& find) {
  ShippedResource resource{std::move(name), {}, {}};
  try {
    resource.path = find();
  } catch (const std::exception& e) {
    resource.error = e.what();
  }
  return resource;
}

}  // namespace

std::vector<ShippedResource> find_shipped_resources() {
  return {look_up("script", script_folder),
          look_up("skins", skins_folder),
          look_up("splash", splash_path),
          look_up("known versions", known_versions_path),
          look_up("pad mappings", shipped_pad_mappings_path)};
}

std::string describe_shipped_resources(const std::vector<ShippedResource>& resources) {
  std::string text;
  for (const ShippedResource& r : resources) {
    text += r.name + ": ";
    // Tested before the path, because a lookup that threw also leaves the path empty and would be
    // listed as missing.
    if (!r.error.empty()) {
      text += "error: " + r.error;
    } else {
      text += r.path.empty() ? std::string("missing") : r.path;
    }
    text += '\n';
  }
  return text;
}

bool all_found(const std::vector<ShippedResource>& resources) {
  for (const ShippedResource& r : resources) {
    if (r.path.empty() || !r.error.empty()) return false;
  }
  return true;
}

}  // namespace ksn
