// Indexing a 10,000-character Shift-JIS String one character at a time, as a script loop does: the
// natives' character lookup against plain byte indexing (the reference), against splitting the
// whole text on every access (what the lookup avoids), and a script loop over the String against
// the same loop over an Array of Integers in the same interpreter. Every way must give the same sum
// before any is timed; the ratios printed at the end are the figure.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>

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

void text_bench(benchmark::State& state, std::int64_t (*sum)(const Bytes&), const Bytes* text) {
  for (auto _ : state) benchmark::DoNotOptimize(sum(*text));
  state.SetItemsProcessed(state.iterations() * char_count);
}
BENCHMARK_CAPTURE(text_bench, byte_index_reference, sum_bytes, &ascii_text);
BENCHMARK_CAPTURE(text_bench, char_at_shift_jis, sum_char_at, &mixed_text);
BENCHMARK_CAPTURE(text_bench, char_at_ascii, sum_char_at, &ascii_text);
BENCHMARK_CAPTURE(text_bench, split_on_every_access, sum_split_each, &mixed_text)->Unit(benchmark::kMillisecond);

void script_bench(benchmark::State& state, bool over_string) {
  ScriptLoop& loop = script_loop();
  const Value over = over_string ? loop.string : loop.array;
  for (auto _ : state) benchmark::DoNotOptimize(loop.run(over));
  state.SetItemsProcessed(state.iterations() * char_count);
}
BENCHMARK_CAPTURE(script_bench, script_array_reference, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(script_bench, script_string, true)->Unit(benchmark::kMicrosecond);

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
  const char* bytes = "plain byte indexing of the same number of characters, timed in this run";
  ksn::bench::RatioReporter reporter(
      {{"text_bench/char_at_shift_jis", "text_bench/byte_index_reference", bytes},
       {"text_bench/char_at_ascii", "text_bench/byte_index_reference", bytes},
       {"text_bench/split_on_every_access", "text_bench/byte_index_reference", bytes},
       {"script_bench/script_string", "script_bench/script_array_reference",
        "the same script loop over an Array of Integers, timed in this run"}},
      "");
  return ksn::bench::run_with_ratios(argc, argv, reporter);
}
