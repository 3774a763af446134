#pragma once
// Shared by the fuzz targets: a scratch folder of this process for readers that take a path, and
// the one way every target treats a reader's refusal (a runtime error is a correct answer; anything
// else reaches libFuzzer as a crash).

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace ksn::fuzz {

inline const std::string& scratch_folder() {
  static const std::string folder = [] {
    const char* base = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
    std::string path = std::string(base) + "/ksn-fuzz-" + std::to_string(::getpid());
    std::filesystem::create_directories(path);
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

}  // namespace ksn::fuzz
