#pragma once
// The resources the program looks for beside itself, and where this copy finds each: what the
// --resources switch lists, so that a packaged program can show that it is complete.

#include <string>
#include <vector>

namespace ksn {

struct ShippedResource {
  std::string name;   // what the resource is, as the list names it
  std::string path;   // where it was found; empty when it was not
  std::string error;  // why the lookup failed, when it threw; empty otherwise
};

// The program's script classes, the button-picture skins, the splash picture, the table of known
// versions and the shipped pad mappings, each found by the same lookup the program uses.
std::vector<ShippedResource> find_shipped_resources();

// One line per resource: "name: path", "name: missing" or "name: error: text".
std::string describe_shipped_resources(const std::vector<ShippedResource>& resources);

// Every resource was found.
bool all_found(const std::vector<ShippedResource>& resources);

}  // namespace ksn
