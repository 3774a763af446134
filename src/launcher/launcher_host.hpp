#pragma once
// The callbacks the program's entry hands to the launcher and keeps alive for the launcher's whole
// run. The settings window (F8 in the game) fills only get and set; the others may stay empty.

#include <functional>
#include <string>
#include <vector>

namespace ksn {

struct LauncherHost {
  std::function<std::string(const std::string& key)> get;
  std::function<void(const std::string& key, const std::string& value)> set;
  std::function<std::string()> choose_folder;                       // empty when cancelled
  std::function<bool(const std::string& root)> add_patch;           // true when the patch was added
  std::function<std::vector<std::string>()> find_copies;            // game folders found elsewhere
  std::function<std::string(const std::string& path)> use_dropped;  // the folder to use, or empty
};

}  // namespace ksn
