// Removing a tree on Windows: a junction, a symbolic link or any other reparse point is removed as
// itself (RemoveDirectory for a folder link, DeleteFile for a file link) and never entered, so a link
// inside the program's copy cannot lead the removal into the user's own files.

#include <windows.h>

#include <string>

#include "data/text_convert.hpp"
#include "launcher/launcher_tree.hpp"

namespace ksn {

namespace {

enum class Outcome { gone, kept, stayed };

bool is_missing(DWORD error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

Outcome prune_entry(const std::wstring& path, const std::string& relative, const TreeKeep& keep,
                    std::optional<std::string>& stayed);

// The entries of folder, each pruned; true when one of them was kept.
bool prune_children(const std::wstring& folder, const std::string& relative, const TreeKeep& keep,
                    std::optional<std::string>& stayed) {
  bool holds_kept = false;
  WIN32_FIND_DATAW found;
  HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &found);
  if (find == INVALID_HANDLE_VALUE) return false;
  do {
    const std::wstring name = found.cFileName;
    if (name == L"." || name == L"..") continue;
    const std::string narrow = to_utf8(name);
    const std::string below = relative.empty() ? narrow : relative + "/" + narrow;
    if (prune_entry(folder + L"\\" + name, below, keep, stayed) == Outcome::kept) holds_kept = true;
  } while (FindNextFileW(find, &found));
  FindClose(find);
  return holds_kept;
}

Outcome prune_entry(const std::wstring& path, const std::string& relative, const TreeKeep& keep,
                    std::optional<std::string>& stayed) {
  const auto stays = [&] {
    if (!stayed) stayed = relative;
    return Outcome::stayed;
  };
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return is_missing(GetLastError()) ? Outcome::gone : stays();
  const bool folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  const bool link = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  const TreeEntry kind = link ? TreeEntry::link : folder ? TreeEntry::folder : TreeEntry::file;
  if (keep && keep(relative, kind)) return Outcome::kept;
  if (kind == TreeEntry::folder && prune_children(path, relative, keep, stayed)) return Outcome::kept;
  if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    SetFileAttributesW(path.c_str(), attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
  }
  if (folder) {
    RemoveDirectoryW(path.c_str());
  } else {
    DeleteFileW(path.c_str());
  }
  if (GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES || !is_missing(GetLastError())) return stays();
  return Outcome::gone;
}

std::wstring native_path(const std::string& path) {
  std::wstring wide = to_wide(path);
  for (wchar_t& c : wide) {
    if (c == L'/') c = L'\\';
  }
  while (wide.size() > 3 && wide.back() == L'\\') wide.pop_back();
  return wide;
}

}  // namespace

bool remove_tree_without_following(const std::string& path) {
  const std::wstring wide = native_path(path);
  if (wide.empty()) return true;
  std::optional<std::string> stayed;
  return prune_entry(wide, path, nullptr, stayed) == Outcome::gone;
}

std::optional<std::string> prune_tree(const std::string& folder, const TreeKeep& keep) {
  const std::wstring wide = native_path(folder);
  if (wide.empty()) return std::nullopt;
  std::optional<std::string> stayed;
  prune_children(wide, "", keep, stayed);
  return stayed;
}

}  // namespace ksn
