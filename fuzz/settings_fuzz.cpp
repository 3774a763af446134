// The settings file: every key of the settings table looked up in a file of any content.
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "data/settings_store.hpp"
#include "data/settings_table.hpp"
#include "fuzz_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool ready = [] {
    std::filesystem::create_directories(ksn::fuzz::scratch_folder() + "/tidewell");
    return ::setenv("APPDATA", ksn::fuzz::scratch_folder().c_str(), 1) == 0;
  }();
  if (!ready) return 0;
  ksn::fuzz::write_scratch("tidewell/config.ini", ksn::fuzz::as_view(data, size));
  for (const ksn::SettingRow& row : ksn::setting_rows()) {
    (void)ksn::setting_value(row);
    (void)ksn::setting_index(row);
  }
  (void)ksn::config_get("Fullscreen");
  return 0;
}
