// Indexing a 10,000-character Shift-JIS String one character at a time, as a script loop does: the
// natives' character lookup against plain byte indexing (the reference), against splitting the
// whole text on every access (what the lookup avoids), and a script loop over the String against
// the same loop over an Array of Integers in the same interpreter, each pair timed in turn on this
// thread's processor clock. Every way must give the same sum before any is timed; the ratios
// printed at the end are the figure.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>

#include "ratio_reporter.hpp"
#include "support/index_sum_script.hpp"
#include "support/script_machine.hpp"
#include "vm/natives.hpp"
#include "vm/sjis_text.hpp"
#include "vm/vm.hpp"

namespace {

using namespace ksn;

constexpr int char_count = 10000;

// Two of every three characters are two-byte ones.
Bytes make_mixed_text() {
  Bytes text;
  for (int k = 0; k < char_count; ++k) text += k % 3 ? "\x82\xA0" : "Z";
  return text;
}

const Bytes mixed_text = make_mixed_text();
const Bytes ascii_text(char_count, 'a');

std::int64_t sum_bytes(const Bytes& text) {
  std::int64_t total = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    benchmark::DoNotOptimize(text.data());  // one access per character, like the others
    total += static_cast<unsigned char>(text[i]);
  }
  return total;
}

std::int64_t sum_char_at(const Bytes& text) {
  std::int64_t total = 0;
  const std::int64_t n = sjis_length(text);
  for (std::int64_t i = 0; i < n; ++i) total += sjis_char_at(text, i)->code;
  return total;
}

std::int64_t sum_split_each(const Bytes& text) {
  std::int64_t total = 0;
  const auto n = static_cast<std::int64_t>(split_sjis(text).size());
  for (std::int64_t i = 0; i < n; ++i) total += split_sjis(text)[static_cast<std::size_t>(i)];
  return total;
}

struct ScriptLoop {
  std::unique_ptr<VM> vm = std::make_unique<VM>();
  Thread* thread = nullptr;
  Value string, array;

  ScriptLoop() {
    test::load_script_machine(*vm, {test::builtin_class_sources, test::index_sum_class("Bench")});
    thread = vm->spawn(Value{}, "x", {}, "bench");
    vm->current_thread = thread;
    string = vm->make_string(mixed_text);
    std::vector<Value> items;
    for (int code : split_sjis(mixed_text)) items.push_back(make_integer(code));
    array = vm->make_array(vm->find_class("Array"), std::move(items));
  }

  std::int64_t run(const Value& over) {
    return vm->send(thread, vm->class_value(vm->find_class("Bench")), "sum", {over}).as_integer();
  }
};

ScriptLoop& script_loop() {
  static ScriptLoop loop;
  return loop;
}

// The ways of indexing the text in turn, then the two script loops in turn, each on this thread's
// processor clock.
void text_in_turn(benchmark::State& state) {
  ksn::bench::InTurn sides;
  sides.add_on_thread("byte_index_reference", [] { benchmark::DoNotOptimize(sum_bytes(ascii_text)); });
  sides.add_on_thread("char_at_shift_jis", [] { benchmark::DoNotOptimize(sum_char_at(mixed_text)); });
  sides.add_on_thread("char_at_ascii", [] { benchmark::DoNotOptimize(sum_char_at(ascii_text)); });
  sides.add_on_thread("split_on_every_access", [] { benchmark::DoNotOptimize(sum_split_each(mixed_text)); });
  sides.run(state);
}
BENCHMARK(text_in_turn)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(1.0);

void script_in_turn(benchmark::State& state) {
  ScriptLoop& loop = script_loop();
  ksn::bench::InTurn sides;
  sides.add_on_thread("script_array_reference", [&] { benchmark::DoNotOptimize(loop.run(loop.array)); });
  sides.add_on_thread("script_string", [&] { benchmark::DoNotOptimize(loop.run(loop.string)); });
  sides.run(state);
}
BENCHMARK(script_in_turn)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(1.0);

// Every way must give the same sum before its time means anything.
bool sums_agree() {
  ScriptLoop& loop = script_loop();
  const std::int64_t expected = sum_split_each(mixed_text);
  return sum_char_at(mixed_text) == expected && loop.run(loop.string) == expected && loop.run(loop.array) == expected;
}

}  // namespace

int main(int argc, char** argv) {
  if (!sums_agree()) {
    std::printf("the sums differ: nothing timed\n");
    return 1;
  }
  using ksn::bench::RatioPair;
  const std::string text = "text_in_turn/min_time:1.000/manual_time";
  const char* bytes = "processor time against plain byte indexing of the same number of characters, timed in turn";
  ksn::bench::RatioReporter reporter(
      {RatioPair::in_turn(text, "char_at_shift_jis", "byte_index_reference", bytes),
       RatioPair::in_turn(text, "char_at_ascii", "byte_index_reference", bytes),
       RatioPair::in_turn(text, "split_on_every_access", "byte_index_reference", bytes),
       RatioPair::in_turn("script_in_turn/min_time:1.000/manual_time", "script_string", "script_array_reference",
                          "processor time against the same script loop over an Array of Integers, timed in turn")},
      "");
  return ksn::bench::run_with_ratios(argc, argv, reporter);
}
