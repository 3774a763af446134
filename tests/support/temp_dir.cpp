/*
 * Gives each test a folder of its own under the system's temporary folder, and holds the helpers
 * that read, count and keep files. Narrow text is turned into a path, and back, by path_from_text
 * and text_from_path. Helpers a test depends on throw when they fail, while clearing up and
 * copying pictures ignore errors.
 */
#include "support/temp_dir.hpp"

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <system_error>

#include "data/process.hpp"
#include "data/text_path.hpp"

namespace ksn::test {

namespace {
// Tells apart folders made in the same clock tick, also by different threads. Each process counts
// from 0, so between processes the time stamp has to differ.
std::atomic<unsigned> next_serial{0};
}

TempDir::TempDir(std::string_view name_hint) {
  const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
  const std::string leaf = "ksn-test-" + std::to_string(stamp) + "-" + std::to_string(next_serial++) + "-";
  path_ = std::filesystem::temp_directory_path() / path_from_text(leaf + std::string(name_hint));
  std::filesystem::create_directories(path_);
}

// The error_code overload is needed because an exception leaving a destructor would end the
// program. A folder that cannot be removed stays behind.
TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::text() const { return text_from_path(path_); }

// The argument must not be absolute, since joining an absolute path would replace the folder.
std::string TempDir::file(std::string_view relative) const {
  return text_from_path(path_ / path_from_text(relative));
}

std::string TempDir::write(std::string_view relative, std::string_view bytes) const {
  const auto target = path_ / path_from_text(relative);
  std::filesystem::create_directories(target.parent_path());
  std::ofstream out(target, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write test file " + text_from_path(target));
  return text_from_path(target);
}

Bytes read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open test file " + text_from_path(path));
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The check comes first because read_file throws on a missing file.
std::string read_text(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return {};
  std::string text = read_file(path);
  std::erase(text, '\r');
  return text;
}

// Counts one level only: a subfolder is one entry, whatever it holds. A missing folder throws.
std::size_t entries_in(const std::filesystem::path& folder) {
  return static_cast<std::size_t>(
      std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()));
}

// A variable that is set but empty counts as unset. The name may contain subfolders, which are
// made as well.
std::string output_file(std::string_view name) {
  const std::optional<std::string> chosen = env_value("KSN_TEST_OUTPUT");
  const std::filesystem::path folder =
      chosen && !chosen->empty() ? path_from_text(*chosen) : std::filesystem::temp_directory_path() / "ksn-output";
  const std::filesystem::path target = folder / path_from_text(name);
  std::filesystem::create_directories(target.parent_path());
  return text_from_path(target);
}

void keep_output(const std::filesystem::path& from, std::string_view name) {
  const std::filesystem::path target = path_from_text(output_file(name));
  std::error_code ec;
  // Removed first: the mingw runtime's copy refuses to overwrite a file that exists.
  std::filesystem::remove(target, ec);
  std::filesystem::copy_file(from, target, ec);
}

}  // namespace ksn::test
