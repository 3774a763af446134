#pragma once
// The file operations of the importer and the patch adder, behind one class whose methods do the
// real thing, so that tests can replace single operations with failing ones (a full disk, a file
// that stops reading, a rename refused) and drive the copy loops natively. Paths are the program's
// narrow text.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "launcher/launcher_tree.hpp"

namespace ksn {

class FileReader {
 public:
  virtual ~FileReader() = default;
  // Up to out.size() bytes; fewer only at the end of the file or on a read error.
  virtual std::size_t read(std::span<char> out) = 0;
};

class FileWriter {
 public:
  virtual ~FileWriter() = default;
  // False once the stream has failed.
  virtual bool write(std::span<const char> bytes) = 0;
  // Flushes and closes; false when that failed.
  virtual bool close() = 0;
};

class FileOps {
 public:
  virtual ~FileOps() = default;

  // Bytes available to the user on the volume that holds folder; nullopt when the query failed.
  virtual std::optional<std::uint64_t> available_space(const std::string& folder);
  // Opened for reading raw bytes, shared with other programs; null when it cannot be opened.
  virtual std::unique_ptr<FileReader> open_read(const std::string& path);
  // Opened for writing raw bytes, truncated; null when it cannot be opened.
  virtual std::unique_ptr<FileWriter> open_write(const std::string& path);
  // Renames from over to (a file or a folder), replacing a file of that name. The system's text on failure.
  virtual std::optional<std::string> rename(const std::string& from, const std::string& to);
  // Renames from to to only when nothing stands at to. The system's text on failure.
  virtual std::optional<std::string> move_aside(const std::string& from, const std::string& to);
  // Copies a file to a new file to, made where nothing may stand yet (a link there is never
  // followed); the copy has the usual attributes, never read-only. A failed copy is removed
  // again. The system's text on failure; last_write_error (data/write_error.hpp) then holds the
  // cause when the copy could not be made or written.
  virtual std::optional<std::string> copy_file(const std::string& from, const std::string& to);
  // Clears the read-only attribute of a file the caller made, so that it can be removed or replaced.
  virtual void clear_read_only(const std::string& path);
  // Removes a file, a link as itself, or an empty folder; errors are ignored.
  virtual void remove(const std::string& path);
  // Removes a tree; a link or junction inside it is removed as itself, never entered.
  virtual void remove_all(const std::string& path);
  virtual void create_folders(const std::string& folder);
  virtual std::optional<std::uint64_t> size(const std::string& path);
  virtual std::optional<std::filesystem::file_time_type> modified(const std::string& path);
  virtual bool set_modified(const std::string& path, std::filesystem::file_time_type when);
  // Replaces the file at path in one step with a complete, flushed file of bytes; false leaves
  // what was there.
  virtual bool write_atomically(const std::string& path, std::string_view bytes);
};

// One shared instance of the real operations.
FileOps& system_file_ops();

}  // namespace ksn
