#pragma once
// A file that stands but cannot be opened by this program, as when another program (a backup or
// scanning tool) holds it open and shares it with no one.
//   Windows: the file opened with share mode 0 for as long as this object lives.
//   POSIX, where nothing holds a file against others: a hard link to the running test program,
//     which the system refuses to open for writing while it runs (even for root).

#include <filesystem>

namespace ksn::test {

class UnsharedFile {
 public:
  explicit UnsharedFile(const std::filesystem::path& path);
  ~UnsharedFile();
  UnsharedFile(const UnsharedFile&) = delete;
  UnsharedFile& operator=(const UnsharedFile&) = delete;
  // Whether the file stands and is held so (false when this system offers no way).
  bool held() const { return held_; }

 private:
#ifdef _WIN32
  void* handle_ = nullptr;  // the file, opened with share mode 0
#endif
  bool held_ = false;
};

}  // namespace ksn::test
