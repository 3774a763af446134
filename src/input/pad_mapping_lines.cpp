/*
 * Reduces a gamepad mapping file to bounded text without repeats. One pass gathers the lines
 * within the byte and line bounds and notes where each stands last; a second writes out just those
 * copies. The views in both containers point into file, so no line is copied until the text is
 * built.
 */
#include "input/pad_mapping_lines.hpp"

#include <unordered_map>
#include <vector>

namespace ksn {

std::string_view pad_mapping_line(std::string_view line) {
  const std::size_t first = line.find_first_not_of(" \t\r");
  if (first == std::string_view::npos || line[first] == '#') return {};
  const std::size_t last = line.find_last_not_of(" \t\r");
  return line.substr(first, last - first + 1);
}

PadMappingLines pad_mapping_lines(std::string_view file) {
  PadMappingLines result;
  std::string_view within = file.substr(0, pad_mapping_file_bytes);
  if (file.size() > pad_mapping_file_bytes) {
    // The line the bound cuts through is not a whole mapping.
    const std::size_t end = within.rfind('\n');
    within = within.substr(0, end == std::string_view::npos ? 0 : end + 1);
    result.cut = true;
  }
  // Of the lines SDL would see, in order, each with the index of its last copy.
  std::vector<std::string_view> lines;
  std::unordered_map<std::string_view, std::size_t> last_copy;
  std::size_t at = 0;
  while (at < within.size()) {
    std::size_t end = within.find('\n', at);
    if (end == std::string_view::npos) end = within.size();
    const std::string_view line = pad_mapping_line(within.substr(at, end - at));
    at = end + 1;
    if (line.empty()) continue;
    // A repeat inserts nothing, so found is its earlier entry and the assignment below moves it
    // on: for lines A, B, A the entry of A goes from 0 to 2.
    const auto [found, fresh] = last_copy.try_emplace(line, lines.size());
    if (fresh && last_copy.size() > pad_mapping_file_lines) {
      result.cut = true;
      break;
    }
    found->second = lines.size();
    lines.push_back(line);
  }
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (last_copy.at(lines[i]) != i) continue;
    result.text.append(lines[i]).push_back('\n');
    ++result.lines;
  }
  return result;
}

}  // namespace ksn
