#pragma once
// config.ini files as costly to read as their format allows: a line for every byte or two, a key
// for every few bytes, one key named on every line, one line as long as the file. Each ends in the
// line "probe=found", so that a lookup of "probe" shows the whole file was read. Header-only, for
// the settings store's tests and the data benchmark.

#include <cstddef>
#include <string>
#include <string_view>

namespace ksn::test {

inline constexpr std::string_view settings_probe_line = "probe=found\r\n";

// size bytes: the lines unit(0), unit(1), ... while they fit, line breaks to fill up, and the probe
// line.
template <typename Unit>
std::string settings_filled(std::size_t size, Unit unit) {
  const std::size_t fill = size > settings_probe_line.size() ? size - settings_probe_line.size() : 0;
  std::string file;
  file.reserve(fill + settings_probe_line.size());
  for (std::size_t i = 0;; ++i) {
    const std::string line = unit(i);
    if (line.empty() || file.size() + line.size() > fill) break;
    file += line;
  }
  file.append(fill - file.size(), '\n');
  file += settings_probe_line;
  return file;
}

// Line breaks alone: a million empty lines in 1 MB.
inline std::string settings_of_line_breaks(std::size_t size) {
  return settings_filled(size, [](std::size_t) { return std::string(); });
}

// Lines that are a lone CR each: no setting, and not empty either, so a store keeps them all.
inline std::string settings_of_lone_crs(std::size_t size) {
  return settings_filled(size, [](std::size_t) { return std::string("\r\r\n"); });
}

// Distinct short keys, one line each.
inline std::string settings_of_many_keys(std::size_t size) {
  // Appended in turn rather than joined to a literal: GCC 12 at -O3 takes the join for copies that
  // may overlap, a false warning of its own.
  return settings_filled(size, [](std::size_t i) { return std::string("k").append(std::to_string(i)).append("=v\r\n"); });
}

// One key on every line: the first is the value, and a store of the key removes all of them.
inline std::string settings_of_one_key(std::size_t size) {
  return settings_filled(size, [](std::size_t) { return std::string("fps=on\r\n"); });
}

// One line as long as the file, "=" all along.
inline std::string settings_of_one_long_line(std::size_t size) {
  const std::size_t fill = size > settings_probe_line.size() + 3 ? size - settings_probe_line.size() - 3 : 0;
  return "w=" + std::string(fill, '=') + "\n" + std::string(settings_probe_line);
}

struct SettingsShape {
  const char* what;
  std::string (*file)(std::size_t size);
};

inline constexpr SettingsShape settings_shapes[] = {
    {"line breaks", settings_of_line_breaks},     {"lone CRs", settings_of_lone_crs},
    {"many keys", settings_of_many_keys},         {"one key on every line", settings_of_one_key},
    {"one long line", settings_of_one_long_line},
};

}  // namespace ksn::test
