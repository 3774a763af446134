// The MemoryCard primitives as the game's scripts call them: ByteArrays saved to and loaded from
// slot files in a save folder, the result codes of damaged files and bad arguments, and the port
// message thread with the context its caller gives it.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "data/save_file.hpp"
#include "port_machine.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace ksn {
namespace {

namespace fs = std::filesystem;
using test::bytes_of;

// Assembled script classes bind methods to numbered primitives, and the tests compare what a send
// answers with what is then in the save folder or in the caller's array. A Card holds a fresh
// folder, a machine that saves into it and one MemoryCard instance, so tests share no files.
// Answers are 0 for success, -1 when no file can be read, -2 for a damaged or unfitting file, -3
// for a failed write and -4 for bad arguments. The port message tests need a second set of
// classes: one runs the machine to the end and reads its log, the others inspect the threads in
// its run list.
constexpr std::string_view card_classes = R"(
class MemoryCard : Object
method never primitive 0
method status primitive 1
method idle primitive 2
method saveSystem(data) primitive 3
method saveSystemToo(data) primitive 4
method loadSystem(data) primitive 5
method loadHeads(heads) primitive 6
method save(heads, body, slot) primitive 7
method load(body, slot) primitive 8
method nine primitive 9
method saveShort(heads) primitive 7
method loadShort primitive 8
class Voice : Object
method five primitive 5
class SaveMenu : Object
classmethod save(card, heads, body, slot)
  push_local card
  push_local heads
  push_local body
  push_local slot
  send save/3
  ret_top
)";

// A save container written from the format's description, independent of the program's writer.
Bytes container(std::uint16_t kind, std::string_view payload) {
  // The header takes 4 + 2 + 2 + 4 + 4 = 16 bytes, so the payload starts at offset 16 and a
  // container of "abc" is 19 bytes long.
  Bytes file = "TWSV";
  append_le(file, 1, 2);  // version
  append_le(file, kind, 2);
  append_le(file, static_cast<std::uint32_t>(payload.size()), 4);
  // The checksum covers the payload alone, so a changed kind or version has to be noticed from its
  // own field.
  append_le(file, crc32(payload), 4);
  file += payload;
  return file;
}

// Member order matters: the machine is built from the folder's path and the card from the machine.
// Destruction runs the other way, so the machine is gone before its folder object is.
struct Card {
  test::TempDir dir{"card-\xE3\x82\xAB"};  // a non-ASCII save folder
  test::PortMachine m{card_classes, dir.text()};
  Value card = m.instance("MemoryCard");

  // Goes through the script method SaveMenu.save, which pushes the card as receiver and then
  // heads, body and slot for save/3, so the primitive finds its arguments as compiled script code
  // leaves them.
  Value slot_save(std::vector<int> heads, std::vector<int> body, Value slot) {
    return m.call("SaveMenu", "save", {card, m.byte_array(std::move(heads)), m.byte_array(std::move(body)), slot});
  }
  // An answer that is no Integer becomes -1000, which no test here expects, so it fails the
  // comparison instead of being read as a number.
  std::int64_t code(const Value& v) const { return v.is(ValueKind::Integer) ? v.as_integer() : -1000; }
};

TEST(MemoryCardPrimitives, ByteArraysRoundTripThroughSlotFiles) {
  Card c;
  // Slot 19 is the highest accepted number. In the body, -1 is stored as 255 and 256 as 0, their
  // low eight bits.
  EXPECT_EQ(c.code(c.slot_save({1, 2, 3}, {0, 255, 7, -1, 256}, make_integer(19))), 0);
  EXPECT_TRUE(fs::is_regular_file(c.dir.path() / "vita_slot19.body"));
  EXPECT_TRUE(fs::is_regular_file(c.dir.path() / "vita_heads.bin"));

  // Each element keeps its low eight bits; room beyond the payload is set to 0.
  const Value body = c.m.byte_array({9, 9, 9, 9, 9, 9, 9});
  EXPECT_EQ(c.code(c.m.send(c.card, "load", {body, make_integer(19)})), 0);
  // Five bytes were saved and the array holds seven: the 0 at index 4 comes from the saved 256,
  // while the last two overwrite 9s beyond the payload.
  EXPECT_EQ(bytes_of(body), (std::vector<int>{0, 255, 7, 255, 0, 0, 0}));
  const Value heads = c.m.byte_array({9, 9, 9});
  EXPECT_EQ(c.code(c.m.send(c.card, "loadHeads", {heads})), 0);
  EXPECT_EQ(bytes_of(heads), (std::vector<int>{1, 2, 3}));

  // Primitives 3 and 4 both save the system data.
  for (const char* save : {"saveSystem", "saveSystemToo"}) {
    EXPECT_EQ(c.code(c.m.send(c.card, save, {c.m.byte_array({4, 5})})), 0) << save;
    const Value system = c.m.byte_array({0, 0});
    EXPECT_EQ(c.code(c.m.send(c.card, "loadSystem", {system})), 0) << save;
    EXPECT_EQ(bytes_of(system), (std::vector<int>{4, 5})) << save;
    // Without this removal the second round could load the file the first one wrote, and would
    // pass even if saveSystemToo stored nothing.
    fs::remove(c.dir.path() / "vita_system.bin");
  }
}

// One vita_system.bin as found on disk, with the code and array contents a load must give. A
// refused load must leave the array as it was.
struct DamageCase {
  const char* name;
  std::optional<Bytes> file;  // vita_system.bin; none: no file
  // Length of the array passed in. It may exceed the payload but not fall short of it: 3 bytes
  // into 2 elements is refused with -2, not cut.
  int elements;
  int code;
  std::vector<int> after;  // the array after the load
};

TEST(MemoryCardPrimitives, LoadCodesOfDamagedFiles) {
  // Kind 0 marks system data and kind 1 the slot list, so the same payload under kind 1 is refused
  // although its length and checksum agree.
  const Bytes good = container(0, "abc");
  // In the altered payload, offset 16 is the first byte after the header: "abc" becomes "Abc"
  // while the stored checksum is still that of "abc". The appended and cut cases instead leave 4
  // or 2 bytes where the size field says 3.
  const DamageCase cases[] = {
      {"no file", std::nullopt, 3, -1, {7, 7, 7}},
      {"valid", good, 3, 0, {97, 98, 99}},
      {"array too short", good, 2, -2, {7, 7}},
      {"byte appended", good + "x", 3, -2, {7, 7, 7}},
      {"byte cut off", good.substr(0, good.size() - 1), 3, -2, {7, 7, 7}},
      {"slot list in its place", container(1, "abc"), 3, -2, {7, 7, 7}},
      {"payload altered", container(0, "abc").replace(16, 1, "A"), 3, -2, {7, 7, 7}},
      {"empty payload", container(0, ""), 4, 0, {0, 0, 0, 0}},
      {"folder in its place", std::nullopt, 3, -1, {7, 7, 7}},
  };
  for (const DamageCase& d : cases) {
    Card c;
    if (d.file) c.dir.write("vita_system.bin", *d.file);
    // Writing a file beneath that name turns vita_system.bin itself into a folder, which must
    // answer -1 like a missing file.
    if (std::string_view(d.name) == "folder in its place") c.dir.write("vita_system.bin/inside", "");
    // The filler 7 occurs in no expected payload, so an element that a load touched can be told
    // from one it left alone.
    const Value array = c.m.byte_array(std::vector<int>(static_cast<std::size_t>(d.elements), 7));
    EXPECT_EQ(c.code(c.m.send(c.card, "loadSystem", {array})), d.code) << d.name;
    EXPECT_EQ(bytes_of(array), d.after) << d.name;
  }
}

// Outcome of one save whose arguments are valid except for what the name says; written tells
// whether anything was left in the save folder.
struct ArgumentCase {
  const char* name;
  int code;
  bool written;
};

TEST(MemoryCardPrimitives, SlotsAndBadArguments) {
  // Starts from a valid save to slot 0 and swaps at most one argument, so a refusal can only come
  // from that one. Each run has its own Card, which keeps the folder check independent of earlier
  // cases.
  const auto run = [](const char* name) {
    Card c;
    const std::string_view n = name;
    const Value heads = c.m.byte_array({1});
    Value body = c.m.byte_array({2});
    Value slot = make_integer(0);
    Value first = heads;
    if (n == "slot 19") slot = make_integer(19);
    if (n == "slot 20") slot = make_integer(20);
    if (n == "slot -1") slot = make_integer(-1);
    // The low 32 bits of 2^32 are all zero, so a slot narrowed to 32 bits before the range check
    // would pass as slot 0.
    if (n == "slot 2^32") slot = make_integer(std::int64_t{1} << 32);
    if (n == "Float slot") slot = make_float(3.0);
    // The element would make a good byte; the array is refused because of its class.
    if (n == "plain Array") first = c.m.vm.make_array(c.m.vm.find_class("Array"), {make_integer(1)});
    if (n == "String body") body = c.m.vm.make_string("ab");
    // Elements that are no Integer still give a byte (ByteArraysWithGapsAndFloatsSave).
    if (n == "Float element") body = c.m.vm.make_array(c.m.vm.find_class("ByteArray"), {make_float(1.0)});
    if (n == "Nil element") body = c.m.vm.make_array(c.m.vm.find_class("ByteArray"), {Value{}});
    const Value result = c.m.call("SaveMenu", "save", {c.card, first, body, slot});
    // The folder is checked along with the code, since a refusal that had already written one of
    // the two files would otherwise go unnoticed.
    return std::make_pair(c.code(result), !fs::is_empty(c.dir.path()));
  };
  const ArgumentCase cases[] = {
      {"slot 19", 0, true},          {"slot 20", -4, false},     {"slot -1", -4, false},
      {"slot 2^32", -4, false},      {"Float slot", -4, false},  {"plain Array", -4, false},
      {"String body", -4, false},    {"Float element", 0, true}, {"Nil element", 0, true},
  };
  for (const ArgumentCase& a : cases) {
    EXPECT_EQ(run(a.name), std::make_pair(std::int64_t{a.code}, a.written)) << a.name;
  }

  Card c;
  const Value body = c.m.byte_array({5});
  // Loading applies the same slot range as saving, and a Nil slot counts as a bad argument, not as
  // slot 0.
  for (const Value& slot : {make_integer(20), make_integer(-1), Value{}}) {
    EXPECT_EQ(c.code(c.m.send(c.card, "load", {body, slot})), -4);
  }
  EXPECT_EQ(c.code(c.m.send(c.card, "loadHeads", {make_integer(3)})), -4);
  EXPECT_EQ(bytes_of(body), (std::vector<int>{5}));
}

// ByteArray.append past the end fills the gap with Nil. Before the fix such a buffer was refused
// (-4) and could never be saved; each element gives the low byte of its integer value, 0 for one
// that is no number and a Float truncated.
TEST(MemoryCardPrimitives, ByteArraysWithGapsAndFloatsSave) {
  Card c;
  const Value data = c.m.byte_array({1, 2});
  // Writing two elements at index 4 of a two-element array leaves indices 2 and 3 as the gap and
  // makes the length 4 + 2 = 6.
  c.m.send(data, "append", {make_integer(4), c.m.byte_array({7, 0x1FF})});
  // Stops the test on a wrong size, because the lines below index into the items directly.
  ASSERT_EQ(data.as<ArrObj>()->items.size(), 6u);
  EXPECT_TRUE(data.as<ArrObj>()->items[2].is(ValueKind::Nil));
  // 258.9 truncates to 258, which is 0x102, so the byte saved is 2.
  data.as<ArrObj>()->items[1] = make_float(258.9);
  EXPECT_EQ(c.code(c.m.send(c.card, "saveSystem", {data})), 0);
  const Value system = c.m.byte_array({9, 9, 9, 9, 9, 9});
  EXPECT_EQ(c.code(c.m.send(c.card, "loadSystem", {system})), 0);
  EXPECT_EQ(bytes_of(system), (std::vector<int>{1, 2, 0, 0, 7, 255}));

  // Here the gap starts at index 0, and both arrays of a slot save have one: the body becomes Nil,
  // Nil, 5 and the heads Nil, 6.
  const Value body = c.m.byte_array({});
  c.m.send(body, "append", {make_integer(2), c.m.byte_array({5})});
  const Value heads = c.m.byte_array({});
  c.m.send(heads, "append", {make_integer(1), c.m.byte_array({6})});
  EXPECT_EQ(c.code(c.m.call("SaveMenu", "save", {c.card, heads, body, make_integer(5)})), 0);
  const Value loaded = c.m.byte_array({9, 9, 9});
  EXPECT_EQ(c.code(c.m.send(c.card, "load", {loaded, make_integer(5)})), 0);
  EXPECT_EQ(bytes_of(loaded), (std::vector<int>{0, 0, 5}));
  const Value loaded_heads = c.m.byte_array({9, 9});
  EXPECT_EQ(c.code(c.m.send(c.card, "loadHeads", {loaded_heads})), 0);
  EXPECT_EQ(bytes_of(loaded_heads), (std::vector<int>{0, 6}));
}

// Before the fix a method that declares fewer arguments than its primitive reads made the
// primitive read past the value stack.
TEST(MemoryCardPrimitives, ArgumentsBeyondTheStackAreBad) {
  // saveShort supplies one argument to primitive 7, which reads three, and loadShort none to
  // primitive 8, which reads two. Both must answer -4 without creating a file.
  Card c;
  EXPECT_EQ(c.code(c.m.send(c.card, "saveShort", {c.m.byte_array({1})})), -4);
  EXPECT_EQ(c.code(c.m.send(c.card, "loadShort")), -4);
  EXPECT_TRUE(fs::is_empty(c.dir.path()));
}

// A slot save touches two files, the slot's body and the shared slot list. When the list cannot be
// written, the body saved earlier must still be the one that loads.
TEST(MemoryCardPrimitives, FailedSaveKeepsTheOldSlot) {
  Card c;
  ASSERT_EQ(c.code(c.slot_save({1}, {10, 11}, make_integer(2))), 0);
  fs::remove(c.dir.path() / "vita_heads.bin");
  c.dir.write("vita_heads.bin/inside", "");  // the slot list can no longer be replaced
  // The new contents differ from the old in both arrays, so the load below shows which save
  // survived.
  EXPECT_EQ(c.code(c.slot_save({2}, {20, 21}, make_integer(2))), -3);
  const Value body = c.m.byte_array({0, 0});
  EXPECT_EQ(c.code(c.m.send(c.card, "load", {body, make_integer(2)})), 0);
  EXPECT_EQ(bytes_of(body), (std::vector<int>{10, 11}));
}

TEST(MemoryCardPrimitives, StatusAndSaveFolder) {
  // Clears the variable for this test, so that a value set in the surrounding environment cannot
  // replace the statuses expected below.
  const test::ScopedEnv unforced("KSN_CARD_STATUS", std::nullopt);
  test::TempDir elsewhere;
  const test::ScopedEnv env_folder("KSN_SAVE_DIR", elsewhere.text());
  {
    Card c;  // the machine's own save folder: the variable is not consulted
    // The status follows the folder's contents: 6 while nothing is saved, 2 once a save exists.
    EXPECT_EQ(c.code(c.m.send(c.card, "status")), 6);
    ASSERT_EQ(c.code(c.m.send(c.card, "saveSystem", {c.m.byte_array({1})})), 0);
    EXPECT_EQ(c.code(c.m.send(c.card, "status")), 2);
    EXPECT_TRUE(fs::is_regular_file(c.dir.path() / "vita_system.bin"));
    EXPECT_TRUE(fs::is_empty(elsewhere.path()));

    // The folder would still give 2 here, so an answer of 3 shows that the variable wins and that
    // it is read after the machine was built.
    const test::ScopedEnv forced("KSN_CARD_STATUS", "3");
    EXPECT_EQ(c.code(c.m.send(c.card, "status")), 3);
  }
  // Built while KSN_SAVE_DIR is still set, so the save lands in the folder that variable names.
  test::PortMachine m(card_classes);  // no save folder of its own
  EXPECT_EQ(m.send(m.instance("MemoryCard"), "saveSystem", {m.byte_array({1})}).as_integer(), 0);
  EXPECT_TRUE(fs::is_regular_file(elsewhere.path() / "vita_system.bin"));
}

TEST(MemoryCardPrimitives, FixedAnswers) {
  Card c;
  EXPECT_TRUE(c.m.send(c.card, "never").is(ValueKind::False));
  EXPECT_TRUE(same_value(c.m.send(c.card, "idle"), c.card));
  EXPECT_EQ(c.code(c.m.send(c.card, "nine")), 0);
  // Primitive numbers belong to a class: 5 loads system data for a MemoryCard, but for a Voice it
  // takes no argument and answers 0.
  EXPECT_EQ(c.code(c.m.send(c.m.instance("Voice"), "five")), 0);
  EXPECT_TRUE(fs::is_empty(c.dir.path()));
}

// --- the port message ------------------------------------------------------------------------

constexpr std::string_view message_classes = R"(
class MemoryCard : Object
method message primitive 10
method showing primitive 11
method messageFor
  push_self
  send message/0
  ret_top
class PortMessage : Object
method show(card, context)
  push_self
  push_local context
  send record/1
  pop
  ret
class SaveMenu : Object
classmethod open(card)
  push_local card
  send messageFor/0
  ret_top
class LoadMenu : Object
classmethod open(card)
  push_local card
  send message/0
  ret_top
class SystemSave : Object
classmethod open(card)
  push_local card
  send message/0
  ret_top
class Title : Object
classmethod open(card)
  push_local card
  send message/0
  ret_top
class SystemStartup : Object
method initialize
  ret
method showing(card)
  push_self
  push_local card
  send showing/0
  send record/1
  pop
  ret
method open(menu, card)
  push_local menu
  push_local card
  send open/1
  pop
  push_self
  push_int 1
  send sleep/1
  pop
  ret
method run
  locals card
  push_self
  push_const @MemoryCard
  send make/1
  pop_local card
  push_const @SaveMenu
  push_local card
  send open/1
  pop
  push_self
  push_local card
  send showing/1
  pop
  push_self
  push_int 1
  send sleep/1
  pop
  push_self
  push_local card
  send showing/1
  pop
  push_self
  push_local card
  send showing/1
  pop
  push_self
  push_const @LoadMenu
  push_local card
  send open/2
  pop
  push_self
  push_const @SystemSave
  push_local card
  send open/2
  pop
  push_self
  push_const @Title
  push_local card
  send open/2
  pop
  ret
)";

// The log mixes two writers: run records what showing answers, and the message thread records its
// context. The thread only gets to run when run sleeps, so True comes before the first 2. The
// contexts are 2 for SaveMenu and SystemSave, 1 for LoadMenu and 0 for Title.
TEST(PortMessage, ContextFromTheCallerAndTheThreadsLife) {
  test::PortMachine m(message_classes);
  ASSERT_EQ(m.vm.run(), "");
  // SaveMenu (through a MemoryCard method of its own): shown while queued, gone once it ran.
  // Then a LoadMenu, a SystemSave and a class of no menu.
  EXPECT_EQ(m.log, (std::vector<std::string>{"True", "2", "False", "False", "1", "2", "0"}));
}

TEST(PortMessage, StartsAThreadForTheCard) {
  test::PortMachine m(message_classes);
  const Value card = m.instance("MemoryCard");
  // A tick other than zero makes the wake_tick check below meaningful: the new thread must be due
  // at the current tick, 40.
  m.vm.tick = 40;
  EXPECT_TRUE(same_value(m.call("SaveMenu", "open", {card}), card));
  Thread* caller = m.vm.current_thread;
  // The new thread is queued last and has not run yet, so its selector, parent and arguments can
  // be read as the primitive set them.
  Thread* shown = m.vm.run_list.back();
  EXPECT_EQ(shown->name, "thread");
  EXPECT_EQ(shown->selector, "show");
  EXPECT_EQ(shown->parent, caller);
  EXPECT_EQ(shown->wake_tick, 40);
  EXPECT_EQ(m.vm.class_of(shown->receiver)->name, "PortMessage");
  ASSERT_EQ(shown->args.size(), 2u);
  EXPECT_TRUE(same_value(shown->args[0], card));
  EXPECT_EQ(shown->args[1].as_integer(), 2);

  EXPECT_TRUE(m.send(card, "showing").is(ValueKind::True));
  // A second message replaces the first in the primitive's eyes.
  m.send(card, "message");
  Thread* second = m.vm.run_list.back();
  EXPECT_NE(second, shown);
  // Ends the thread by hand, without running it. The card still counts as showing because only the
  // latest message thread is looked at; once that one is finished too, the answer turns False.
  shown->finished = true;
  EXPECT_TRUE(m.send(card, "showing").is(ValueKind::True));
  second->finished = true;
  EXPECT_TRUE(m.send(card, "showing").is(ValueKind::False));
}

// With no PortMessage class to show, message still answers the card, so a script that sends it
// carries on, and showing stays False.
TEST(PortMessage, WithoutTheClassNothingStarts) {
  test::PortMachine m(R"(
class MemoryCard : Object
method message primitive 10
method showing primitive 11
)");
  const Value card = m.instance("MemoryCard");
  EXPECT_TRUE(same_value(m.send(card, "message"), card));
  EXPECT_EQ(m.vm.run_list.size(), 1u);  // only the thread of the call
  EXPECT_TRUE(m.send(card, "showing").is(ValueKind::False));
}

}  // namespace
}  // namespace ksn
