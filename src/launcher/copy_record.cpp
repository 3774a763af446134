#include "launcher/copy_record.hpp"

#include <charconv>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "data/text_path.hpp"
#include "launcher/file_ops.hpp"

namespace ksn {

namespace fs = std::filesystem;

namespace {

// The state lines, in the order of CopyState.
constexpr std::string_view state_names[] = {"replacing", "copying", "finished"};
constexpr std::string_view files_prefix = "files ";

// A copy lists some thousands of files of a few hundred bytes a line at most; a longer file is no
// record of the program's.
constexpr std::size_t max_record_size = 64u << 20;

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

std::optional<CopyState> state_named(std::string_view name) {
  for (const CopyState state : {CopyState::replacing, CopyState::copying, CopyState::finished}) {
    if (name == state_names[static_cast<int>(state)]) return state;
  }
  return std::nullopt;
}

// Splits off the text up to the next line break; nothing when there is none.
std::optional<std::string_view> take_line(std::string_view& rest) {
  const std::size_t end = rest.find('\n');
  if (end == std::string_view::npos) return std::nullopt;
  const std::string_view line = rest.substr(0, end);
  rest.remove_prefix(end + 1);
  return line;
}

template <class Number>
bool take_number(std::string_view& line, Number& value) {
  const auto [end, error] = std::from_chars(line.data(), line.data() + line.size(), value);
  if (error != std::errc() || end == line.data() + line.size() || *end != ' ') return false;
  line.remove_prefix(static_cast<std::size_t>(end - line.data()) + 1);
  return true;
}

// "<mark> <size> <source time> <copy time> <name>"; false for anything else, a name that leaves the folder included.
bool add_file_line(std::string_view line, CopyRecord& record) {
  if (line.size() < 2 || line[1] != ' ') return false;
  const char mark = line[0];
  line.remove_prefix(2);
  CopiedFile file;
  if (!take_number(line, file.size) || !take_number(line, file.source_time) || !take_number(line, file.copy_time) ||
      line.empty()) {
    return false;
  }
  file.name = std::string(line);
  const fs::path relative = fs::path(file.name);
  if (relative.is_absolute() || relative.has_root_name() || file.name.starts_with('/')) return false;
  for (const fs::path& part : relative) {
    if (part == "..") return false;
  }
  switch (mark) {
    case '=': record.placed.push_back(std::move(file)); return true;
    case '+': record.written.push_back(std::move(file)); return true;
    case '*':
      file.complete = true;
      record.written.push_back(std::move(file));
      return true;
    default: return false;
  }
}

std::optional<CopyRecord> parse_record(std::string_view text, const fs::path& folder) {
  std::string_view rest = text;
  const std::optional<std::string_view> source = take_line(rest);
  if (!source || source->empty()) return std::nullopt;
  CopyRecord record;
  record.source = std::string(*source);
  // An earlier version cleared the folder before it wrote its record of the source alone: what
  // stands there is the source's, finished unless a cut-short copy's file is left.
  if (rest.empty()) {
    record.listed = false;
    record.placed_source = record.source;
    record.state = holds_unfinished_file(folder) ? CopyState::copying : CopyState::finished;
    return record;
  }
  const std::optional<std::string_view> state_line = take_line(rest);
  const std::optional<CopyState> state = state_line ? state_named(*state_line) : std::nullopt;
  if (!state) return std::nullopt;
  record.state = *state;
  // The version before the list: a state only. Its files are its source's unless it was replacing
  // another folder's copy.
  if (rest.empty()) {
    record.listed = false;
    if (record.state != CopyState::replacing) record.placed_source = record.source;
    return record;
  }
  const std::optional<std::string_view> files_line = take_line(rest);
  if (!files_line || !files_line->starts_with(files_prefix)) return std::nullopt;
  record.placed_source = std::string(files_line->substr(files_prefix.size()));
  while (!rest.empty()) {
    const std::optional<std::string_view> line = take_line(rest);
    if (!line || !add_file_line(*line, record)) return std::nullopt;
  }
  return record;
}

void write_file_lines(std::string& text, char mark, const std::vector<CopiedFile>& files) {
  for (const CopiedFile& file : files) {
    text += file.complete && mark == '+' ? '*' : mark;
    text += ' ';
    text += std::to_string(file.size);
    text += ' ';
    text += std::to_string(file.source_time);
    text += ' ';
    text += std::to_string(file.copy_time);
    text += ' ';
    text += file.name;
    text += '\n';
  }
}

}  // namespace

std::optional<CopyRecord> read_copy_record(const std::string& folder, RecordRead* how) {
  RecordRead ignored;
  RecordRead& outcome = how ? *how : ignored;
  const fs::path base = path_from_text(folder);
  const fs::path path = base / path_from_text(import_source_record);
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(path, ec);
  if (status.type() == fs::file_type::not_found) {
    outcome = RecordRead::none;
    return std::nullopt;
  }
  outcome = RecordRead::unreadable;
  if (ec) return std::nullopt;
  if (status.type() != fs::file_type::regular) {
    outcome = RecordRead::foreign;
    return std::nullopt;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  // One byte more than the largest record, so that a longer file is told from one of that size.
  std::string text(max_record_size + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  if (in.bad()) return std::nullopt;
  text.resize(static_cast<std::size_t>(in.gcount()));
  outcome = RecordRead::foreign;
  if (text.size() > max_record_size) return std::nullopt;
  std::optional<CopyRecord> record = parse_record(text, base);
  if (record) outcome = RecordRead::read;
  return record;
}

bool has_copy_record(const std::string& folder) {
  std::error_code ec;
  return fs::is_regular_file(path_from_text(folder) / path_from_text(import_source_record), ec);
}

bool write_copy_record(FileOps& files, const std::string& folder, const CopyRecord& record) {
  std::string text = record.source + "\n" + std::string(state_names[static_cast<int>(record.state)]) + "\n";
  text += files_prefix;
  text += record.placed_source;
  text += '\n';
  write_file_lines(text, '=', record.placed);
  write_file_lines(text, '+', record.written);
  return files.write_atomically(folder + "/" + std::string(import_source_record), text);
}

}  // namespace ksn
