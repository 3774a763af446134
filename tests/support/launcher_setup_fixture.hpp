#pragma once
// What the launcher's tests share: scripted dialogs that answer from a list and record every box,
// a settings and data folder of the test's own, and a file-operation layer whose single operations
// can be made to fail.

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "data/settings_store.hpp"
#include "data/text_path.hpp"
#include "data/bytes.hpp"
#include "launcher/file_ops.hpp"
#include "launcher/known_versions.hpp"
#include "launcher/setup_dialogs.hpp"
#include "launcher/setup_flows.hpp"
#include "launcher/sha256.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace ksn::test {

// The SHA-256 of bytes as the known-versions table writes it.
inline std::string digest_of(const Bytes& bytes) {
  std::size_t position = 0;
  return sha256_memory(bytes, position);
}

struct ShownBox {
  BoxKind kind;
  std::string text;
};

// Answers boxes and the picker from lists given in advance; a box or pick beyond them fails the test.
class ScriptedDialogs : public SetupDialogs {
 public:
  std::deque<BoxAnswer> answers;
  std::deque<std::string> picks;
  std::vector<ShownBox> boxes;
  std::vector<std::string> pick_titles;
  std::vector<std::string> shortcut_offers;
  std::vector<std::string> root_at_shortcut;  // the setting root when the shortcut was offered
  // Progress shows: the percent and text of each; request answers the n-th show (from 0).
  std::vector<int> percents;
  std::vector<std::string> progress_texts;
  std::function<ProgressRequest(int)> request = [](int) { return ProgressRequest::none; };
  int windows_opened = 0;
  int windows_closed = 0;
  int off_window_runs = 0;
  bool off_window_thread_differed = true;

  // Told of each box before it is answered, as the player reads it.
  std::function<void(const ShownBox&)> on_box;

  BoxAnswer show_message(BoxKind kind, const std::string& text) override {
    boxes.push_back({kind, text});
    if (on_box) on_box(boxes.back());
    if (answers.empty()) {
      ADD_FAILURE() << "unexpected box: " << text;
      return BoxAnswer::cancel;
    }
    const BoxAnswer answer = answers.front();
    answers.pop_front();
    return answer;
  }

  std::string pick_folder(const std::string& title) override {
    pick_titles.push_back(title);
    if (picks.empty()) {
      ADD_FAILURE() << "unexpected folder picker: " << title;
      return {};
    }
    std::string folder = picks.front();
    picks.pop_front();
    return folder;
  }

  void offer_desktop_shortcut(const std::string& folder) override {
    shortcut_offers.push_back(folder);
    root_at_shortcut.push_back(config_get("root"));
  }

  std::unique_ptr<ImportProgressWindow> open_import_progress(const std::string&) override {
    ++windows_opened;
    return std::make_unique<Window>(*this);
  }

  void run_off_window(const std::function<void()>& work) override {
    ++off_window_runs;
    const std::thread::id window_thread = std::this_thread::get_id();
    std::thread worker([&] {
      if (std::this_thread::get_id() == window_thread) off_window_thread_differed = false;
      work();
    });
    worker.join();
  }

 private:
  class Window : public ImportProgressWindow {
   public:
    explicit Window(ScriptedDialogs& owner) : owner_(owner) {}
    ~Window() override { ++owner_.windows_closed; }
    ProgressRequest show(int percent, const std::string& text, const std::string&) override {
      owner_.percents.push_back(percent);
      owner_.progress_texts.push_back(text);
      return owner_.request(static_cast<int>(owner_.percents.size()) - 1);
    }

   private:
    ScriptedDialogs& owner_;
  };
};

// The real operations, with hooks in front of the ones tests make fail.
class FaultyFiles : public FileOps {
 public:
  std::function<std::optional<std::uint64_t>(const std::string&)> space;
  std::function<std::unique_ptr<FileReader>(const std::string&)> reader;
  std::function<std::unique_ptr<FileWriter>(const std::string&)> writer;
  std::function<std::optional<std::string>(const std::string&, const std::string&)> renamer;
  std::function<std::optional<std::string>(const std::string&, const std::string&)> copier;
  std::function<bool(const std::string&)> remover;  // false: the file stays, as one another program holds open
  std::function<bool(const std::string&, std::string_view)> atomic_writer;
  int reads_opened = 0;

  std::optional<std::uint64_t> available_space(const std::string& folder) override {
    return space ? space(folder) : FileOps::available_space(folder);
  }
  std::unique_ptr<FileReader> open_read(const std::string& path) override {
    ++reads_opened;
    return reader ? reader(path) : FileOps::open_read(path);
  }
  std::unique_ptr<FileWriter> open_write(const std::string& path) override {
    return writer ? writer(path) : FileOps::open_write(path);
  }
  std::optional<std::string> rename(const std::string& from, const std::string& to) override {
    return renamer ? renamer(from, to) : FileOps::rename(from, to);
  }
  std::optional<std::string> copy_file(const std::string& from, const std::string& to) override {
    return copier ? copier(from, to) : FileOps::copy_file(from, to);
  }
  void remove(const std::string& path) override {
    if (!remover || remover(path)) FileOps::remove(path);
  }
  bool write_atomically(const std::string& path, std::string_view bytes) override {
    return atomic_writer ? atomic_writer(path, bytes) : FileOps::write_atomically(path, bytes);
  }
};

// A settings file and data folders of the test's own; no copy search place and no language
// folder leak in from the machine.
class SetupEnvironment {
 public:
  SetupEnvironment()
      : appdata_("APPDATA", roaming_.text()),
        local_("LOCALAPPDATA", local_dir_.text()),
        profile_("USERPROFILE", std::nullopt),
        lang_("KSN_LANG", std::nullopt) {}

  std::string copy_folder() const { return local_dir_.text() + "/tidewell/game"; }
  // The local data folder, where the copy folder is "tidewell/game".
  const TempDir& local() const { return local_dir_; }

 private:
  TempDir roaming_{"roaming"};
  TempDir local_dir_{"local"};
  ScopedEnv appdata_;
  ScopedEnv local_;
  ScopedEnv profile_;
  ScopedEnv lang_;
};

// A path with the platform's separators ("\\" on Windows), as the file system's listings give them.
inline std::string native(std::string_view text) {
  std::filesystem::path path = path_from_text(text);
  return text_from_path(path.make_preferred());
}

// The checker's message for an unfinished copy of source.
inline std::string unfinished_copy_message(const std::string& source) {
  return "This copy of the game was not finished. Choose the folder it was copied from, " + source +
         ", again to finish the copy.";
}

// A check without a table of known versions, so that a file beside the test program plays no part.
inline const KnownVersionsReader no_table = [] { return std::optional<KnownVersions>(); };

// The table as a loader, for checks that must not depend on a file beside the test program.
inline KnownVersionsLoader table_of(std::string text) {
  return [text = std::move(text)] { return parse_known_versions(text); };
}

}  // namespace ksn::test
