#pragma once
// Installs settings hooks backed by a map of the test's own, and removes them afterwards.

#include <map>
#include <string>

#include "data/settings_table.hpp"

namespace ksn::test {

class MapSettingHooks {
 public:
  MapSettingHooks() {
    setting_getter = [this](const std::string& key) {
      const auto found = values.find(key);
      return found == values.end() ? std::string() : found->second;
    };
    setting_setter = [this](const std::string& key, const std::string& value) {
      values[key] = value;
      ++stores;
    };
  }
  ~MapSettingHooks() {
    setting_getter = nullptr;
    setting_setter = nullptr;
  }
  MapSettingHooks(const MapSettingHooks&) = delete;
  MapSettingHooks& operator=(const MapSettingHooks&) = delete;

  std::map<std::string, std::string> values;
  int stores = 0;
};

}  // namespace ksn::test
