#include "launcher/copy_record.hpp"

#include <filesystem>
#include <fstream>
#include <system_error>

#include "data/text_path.hpp"
#include "launcher/file_ops.hpp"

namespace ksn {

namespace fs = std::filesystem;

namespace {

// The second line of each state, in the order of CopyState.
constexpr std::string_view state_lines[] = {"replacing\n", "copying\n", "finished\n"};

// A path of up to 32,767 UTF-16 units takes at most three bytes a unit; a longer file is no record.
constexpr std::size_t max_record_size = 3 * 32'767 + 64;

// Whether an unfinished file stands anywhere below folder; links are not entered, and a folder
// that cannot be listed to its end counts as holding one.
bool holds_unfinished_file(const fs::path& folder) {
  const fs::path suffix = path_from_text(unfinished_file_suffix);
  std::error_code ec;
  fs::recursive_directory_iterator it(folder, fs::directory_options::none, ec);
  if (ec) return true;
  for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) return true;
    if (it->path().extension() == suffix) return true;
  }
  return false;
}

}  // namespace

std::optional<CopyRecord> read_copy_record(const std::string& folder) {
  const fs::path base = path_from_text(folder);
  std::ifstream in(base / path_from_text(import_source_record), std::ios::binary);
  if (!in) return std::nullopt;
  // One byte more than the largest record, so that a longer file is told from one of that size.
  std::string text(max_record_size + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  if (in.bad()) return std::nullopt;
  text.resize(static_cast<std::size_t>(in.gcount()));
  if (text.size() > max_record_size) return std::nullopt;

  const std::size_t end = text.find('\n');
  if (end == 0 || end == std::string::npos) return std::nullopt;
  CopyRecord record{text.substr(0, end)};
  const std::string_view rest = std::string_view(text).substr(end + 1);
  // An earlier version cleared the folder before it wrote its record: what stands there is the
  // source's.
  if (rest.empty()) {
    record.state = holds_unfinished_file(base) ? CopyState::copying : CopyState::finished;
    return record;
  }
  for (const CopyState state : {CopyState::replacing, CopyState::copying, CopyState::finished}) {
    if (rest != state_lines[static_cast<int>(state)]) continue;
    record.state = state;
    return record;
  }
  return std::nullopt;
}

bool holds_unfinished_copy(const std::string& folder) {
  const std::optional<CopyRecord> record = read_copy_record(folder);
  return record && record->state != CopyState::finished;
}

bool has_copy_record(const std::string& folder) {
  std::error_code ec;
  return fs::is_regular_file(path_from_text(folder) / path_from_text(import_source_record), ec);
}

bool write_copy_record(FileOps& files, const std::string& folder, const CopyRecord& record) {
  const std::string text = record.source + "\n" + std::string(state_lines[static_cast<int>(record.state)]);
  return files.write_atomically(folder + "/" + std::string(import_source_record), text);
}

}  // namespace ksn
