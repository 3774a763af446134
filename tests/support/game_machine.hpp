#pragma once
// A script machine built the way the game's is: a game folder with an assembled KESTRIN.IMG (the
// built-in classes first), when asked a SCENARIO.CPK and a program script folder, and whatever
// further files a test writes there (pictures, sounds, the executable), loaded by VM::VM, which
// binds the core natives and reads the start-up switches. The sibling of ScriptMachine
// (script_machine.hpp) for tests that need the machine's own loading; needs ksn_script_fixtures.

#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "scriptasm/assembler.hpp"
#include "scriptasm/script_writer.hpp"
#include "support/scoped_env.hpp"
#include "support/script_fixtures.hpp"
#include "support/script_machine.hpp"
#include "support/temp_dir.hpp"
#include "vm/vm.hpp"

namespace ksn::test {

struct GameScripts {
  std::string_view image{};     // classes of KESTRIN.IMG besides the built-in ones
  std::string_view scenario{};  // classes of SCENARIO.CPK; none when empty
  std::string_view folder{};    // classes of the program's script folder; none when empty
};

// Writes further files of the game folder before the machine loads it.
using GameFiles = std::function<void(const TempDir& game)>;

class GameMachine {
 public:
  explicit GameMachine(const GameScripts& scripts, const GameFiles& files = {}) {
    if (files) files(game_);
    game_.write("extracted/KESTRIN.IMG",
                assemble_image(std::string(builtin_class_sources) + std::string(scripts.image)));
    if (!scripts.scenario.empty()) game_.write("extracted/SCENARIO.CPK", assemble_scenario_archive(scripts.scenario));
    for (const AsmClass& c : assemble_script(scripts.folder))
      game_.write("script/" + c.name + ".scf", write_class_record(c));
    script_dir_.emplace("KSN_SCRIPT_DIR", scripts.folder.empty() ? std::string() : game_.file("script"));
    vm_ = std::make_unique<VM>(game_.text());
    vm_->budget = std::numeric_limits<std::int64_t>::max();
  }
  GameMachine(const GameMachine&) = delete;
  GameMachine& operator=(const GameMachine&) = delete;

  VM& vm() { return *vm_; }
  const TempDir& dir() const { return game_; }

  // Sends selector to the class of that name on a plain thread of its own (no fiber).
  Value call(std::string_view class_name, std::string_view selector, std::vector<Value> args = {}) {
    return call_on(vm_->class_value(vm_->find_class(class_name)), selector, std::move(args));
  }
  Value call_on(const Value& receiver, std::string_view selector, std::vector<Value> args = {}) {
    return send_on_plain_thread(*vm_, receiver, selector, std::move(args));
  }

 private:
  TempDir game_{"ゲーム"};
  ScopedEnv overlay_{"KSN_OVERLAY", std::nullopt};
  std::optional<ScopedEnv> script_dir_;
  std::unique_ptr<VM> vm_;
};

}  // namespace ksn::test
