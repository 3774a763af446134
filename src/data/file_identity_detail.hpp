#pragma once
// The facts folder_nesting asks of the file system, given as calls (internal to src/data), so that
// a test can give two folders one identity, as two file systems under Wine do.

#include <functional>

#include "data/file_identity.hpp"

namespace ksn::identity_detail {

struct EntryFacts {
  std::function<std::optional<FileIdentity>(const std::filesystem::path&, std::error_code&)> identity;
  std::function<std::optional<std::filesystem::path>(const std::filesystem::path&)> resolved;
};

// The folder that holds path, a path made whole by absolute_path; empty at the root of its drive,
// share or device, above which there is no folder to ask about.
std::filesystem::path folder_above(const std::filesystem::path& path);

// The system's own: file_identity and resolved_path.
const EntryFacts& system_entry_facts();

std::optional<Nesting> folder_nesting(const std::filesystem::path& first, const std::filesystem::path& second,
                                      const EntryFacts& facts);

}  // namespace ksn::identity_detail
