// The menu driver's cost per tick: ten live script threads, each paused four frames deep, the last
// one in a command menu of 40 commands drawn as 40 icons among other items, the pointer over one of
// them. The figure is the share of the 16.667 ms tick that one call takes, on the processor clock
// of the thread that runs it.

#include <benchmark/benchmark.h>

#include <cstdio>

#include "mouse/menu_mouse.hpp"
#include "ratio_reporter.hpp"
#include "support/menu_fixtures.hpp"
#include "support/script_machine.hpp"

namespace ksn {
namespace {

constexpr int icon_count = 40;

struct BenchMenu {
  VM vm;
  Scene list;
  MenuMouse driver;

  BenchMenu() {
    test::load_script_machine(vm, {test::builtin_class_sources, test::menu_fixture_classes});
    const auto obj = [&](std::string_view c) { return vm.make_object(vm.find_class(c)); };
    const auto set = [](const Value& o, std::string_view f, Value v) { *ivar_by_name(o, f) = std::move(v); };
    const auto method = [&](std::string_view c, std::string_view m) -> Method* {
      for (auto& [k, e] : vm.find_class(c)->instance_methods) {
        if (e.method && e.method->name == m) return e.method.get();
      }
      return nullptr;
    };
    Value menu = obj("CommandMenu");
    std::vector<Value> icons;
    for (int i = 0; i < icon_count; ++i) {
      Value s = obj("Sprite");
      set(s, "uid", make_integer(100 + i));
      icons.push_back(s);
      DrawItem item;
      item.owner = 100 + i;
      item.x = (i % 8) * 30.0;
      item.y = (i / 8) * 30.0;
      item.src_w = item.src_h = 24;
      list.items.push_back(item);
      DrawItem text = item;  // a label beside each icon
      text.owner = 500 + i;
      list.items.push_back(text);
    }
    set(menu, "icon", vm.make_array(vm.find_class("Array"), icons));
    set(menu, "nofCom", make_integer(icon_count));
    set(menu, "curY", make_integer(0));
    set(menu, "nextCurY", make_integer(0));
    set(menu, "available", make_bool(true));
    Value owner = obj("MainMenu");
    set(owner, "menu", menu);
    for (int t = 0; t < 10; ++t) {
      Thread* thread = vm.spawn(Value{}, "paused", {}, "worker");
      for (int f = 0; f < 4; ++f) {
        const auto base = static_cast<std::int64_t>(thread->stack.size());
        thread->stack.push_back(t == 9 ? owner : obj("TopicWindow"));
        thread->stack.push_back(Value{});
        const bool top = f == 3;
        thread->frames.push_back(
            {top && t == 9 ? method("MainMenu", "scriptMain") : method("TopicWindow", "choose"), 0, base});
      }
    }
  }
};

void BM_DriveMenu(benchmark::State& state) {
  BenchMenu b;
  MenuPointer p;
  p.x = 0;
  p.y = 0;  // resting over the command at the cursor: recognition and hit test, no move started
  p.inside = true;
  std::uint32_t bits = 0;
  if (!b.driver.drive_menu(b.vm, b.list, p, bits) || b.driver.mode() != 'c') state.SkipWithError("menu not recognised");
  for (auto _ : state) {
    benchmark::DoNotOptimize(b.driver.drive_menu(b.vm, b.list, p, bits));
  }
}
BENCHMARK(BM_DriveMenu);

// The driver's share of the tick: a fixed span of time, a budget rather than a reference timed in
// the run, set against the processor time of one call on the benchmark's thread, which a busy
// machine does not stretch.
class TickShareReporter : public bench::RatioReporter {
 public:
  TickShareReporter() : RatioReporter({}, "") {}
  void Finalize() override {
    RatioReporter::Finalize();
    std::printf("share of the 16.667 ms tick BM_DriveMenu, processor time: %s\n",
                percent_of("BM_DriveMenu", 1.0 / 60, true).c_str());
  }
};

}  // namespace
}  // namespace ksn

int main(int argc, char** argv) {
  ksn::TickShareReporter reporter;
  return ksn::bench::run_with_ratios(argc, argv, reporter);
}
