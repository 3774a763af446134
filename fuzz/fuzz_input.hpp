#pragma once
// Shared by the fuzz targets: a scratch folder of this process for readers that take a path, gone
// when the process ends, and the one way every target treats a reader's refusal (a runtime error
// is a correct answer; anything else reaches libFuzzer as a crash).

#include <sanitizer/allocator_interface.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>

namespace ksn::fuzz {

// The scratch folder this process made, as the disk knows it, so that the folder removed when the
// process ends is that one and not whatever its path names by then.
struct ScratchIdentity {
  std::string path;
  dev_t device = 0;
  ino_t inode = 0;
  bool made = false;
};

inline ScratchIdentity& scratch_identity() {
  static ScratchIdentity identity;
  return identity;
}

// Run when the process ends by exit, as a libFuzzer run does when it has run its inputs: removes
// the folder and the inputs left in it, when the path still names the folder made here.
inline void remove_scratch_folder() {
  const ScratchIdentity& identity = scratch_identity();
  struct stat now {};
  if (!identity.made || ::lstat(identity.path.c_str(), &now) != 0) return;
  if (!S_ISDIR(now.st_mode) || now.st_dev != identity.device || now.st_ino != identity.inode) return;
  std::error_code ignored;
  std::filesystem::remove_all(identity.path, ignored);
}

inline const std::string& scratch_folder() {
  static const std::string folder = [] {
    const char* base = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
    std::string path = std::string(base) + "/ksn-fuzz-" + std::to_string(::getpid());
    // Made here, or there already (left by an earlier process of the same number): only a folder
    // this process made is removed at its end.
    ScratchIdentity& identity = scratch_identity();
    struct stat made {};
    if (::mkdir(path.c_str(), 0700) == 0 && ::lstat(path.c_str(), &made) == 0) {
      identity = {path, made.st_dev, made.st_ino, true};
      std::atexit(remove_scratch_folder);
    } else {
      std::filesystem::create_directories(path);
    }
    return path;
  }();
  return folder;
}

// Writes the input as a file of that name in the scratch folder and answers its path.
inline std::string write_scratch(std::string_view name, std::string_view bytes) {
  const std::string path = scratch_folder() + "/" + std::string(name);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return path;
}

inline std::string_view as_view(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// The most a reader may hold at once while it reads one input: a hundred times the input, or 1 MiB
// for a small one (tables and decoder state of fixed size). A reservation sized by a count in the
// input, or an output that multiplies beyond its bound, aborts the run here even when the memory
// is freed again at once. Counted through the sanitizer's allocation hooks, so that every path
// (vectors, strings, maps) is seen.
class AllocationBound {
 public:
  explicit AllocationBound(std::size_t input_size)
      : limit_(std::max<std::size_t>(std::size_t{1} << 20, 100 * input_size)) {
    static const bool installed = __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free) != 0;
    (void)installed;
    live_ = 0;
    peak_ = 0;
    counting_ = true;
  }
  AllocationBound(const AllocationBound&) = delete;
  AllocationBound& operator=(const AllocationBound&) = delete;
  ~AllocationBound() {
    counting_ = false;
    if (peak_ > limit_) {
      std::fprintf(stderr, "fuzz: %zu bytes held at once while reading an input (at most %zu)\n", peak_.load(),
                   limit_);
      std::abort();
    }
  }

 private:
  static void on_malloc(const volatile void*, std::size_t size) {
    if (!counting_) return;
    const std::size_t now = live_ += size;
    std::size_t peak = peak_;
    while (now > peak && !peak_.compare_exchange_weak(peak, now)) {
    }
  }
  static void on_free(const volatile void* block) {
    if (!counting_ || block == nullptr) return;
    const std::size_t size = __sanitizer_get_allocated_size(const_cast<const void*>(block));
    // Blocks made before counting began are not in live_.
    std::size_t now = live_;
    while (!live_.compare_exchange_weak(now, now >= size ? now - size : 0)) {
    }
  }

  std::size_t limit_;
  static inline std::atomic<bool> counting_{false};
  static inline std::atomic<std::size_t> live_{0};
  static inline std::atomic<std::size_t> peak_{0};
};

}  // namespace ksn::fuzz
