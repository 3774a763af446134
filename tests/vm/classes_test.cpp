/*
 * Checks how a VM turns class sources into classes it can run: bytes become instructions,
 * superclasses are linked, methods are keyed, constants are converted, and hook calls are spliced
 * into the main menu. Class tests pass assembler text through load, which fills vm.sources; the
 * first find_class of a name then builds that class, so whatever the build needs must be loaded
 * before that lookup. Decoding tests skip this path and hand raw bytes to build_method through
 * decode. Instruction lists are compared as the text show makes of them, so a mismatch prints both
 * lists whole.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "scriptasm/assembler.hpp"
#include "scriptasm/script_writer.hpp"
#include "support/expect_error.hpp"
#include "vm/vm.hpp"

namespace ksn {
namespace {

using testing::HasSubstr;

using test::error_of;

// Enters every class of the text as a source, through the writer and the record parser.
void load(VM& vm, std::string_view text) {
  for (const AsmClass& c : assemble_script(text)) {
    // Each class gets its own source object, because the VM's table keeps the pointer; one object
    // reused across the loop would leave every name pointing at the last class.
    auto source = std::make_shared<ClassSource>();
    std::uint64_t position = 0;
    const Bytes record = write_class_record(c);
    // An ASSERT leaves only this function, so after a failed parse the calling test goes on with
    // just the classes entered so far.
    ASSERT_TRUE(parse_class_record(record, position, *source));
    vm.sources[source->name] = source;
  }
}

// Gives op:a:b for each instruction, as in "37:0:0 3:0:0 ". Only these three fields enter the
// text, so equal texts say nothing of anything else an Instruction may hold.
std::string show(const std::vector<Instruction>& code) {
  std::ostringstream out;
  for (const Instruction& i : code) out << int(i.op) << ":" << i.a << ":" << i.b << " ";
  return out.str();
}

using Code = std::vector<Instruction>;

// ---- Decoding -----------------------------------------------------------------------------------

struct Decoded {
  Ref<Method> method;
  std::shared_ptr<ClassSource> source;
  ClassObj cls;
};

// Decodes code in a class whose constants are a String, a Symbol and a Class, in that order.
Ref<Method> decode(VM& vm, const Bytes& code) {
  // build_method takes a plain pointer to the class. Being static, the class and its constants are
  // still there when the caller looks at the returned method; locals would be gone by then.
  static Decoded holder;
  holder.source = std::make_shared<ClassSource>();
  // Three constants make 0 to 2 the valid indexes, so the rejection test can use 3 as the first
  // one outside. Only the tags are set, which is what tells a send of a symbol from a send of a
  // String.
  holder.source->constants.resize(3);
  holder.source->constants[0].tag = 5;
  holder.source->constants[1].tag = 7;
  holder.source->constants[2].tag = 6;
  holder.cls.source = holder.source;
  // The name "m" ends up in the decoder's error messages, which the rejection test compares in
  // full.
  return vm.build_method(&holder.cls, MethodRecord{"m", 0, code});
}

// Jump operands are byte distances from the start of the jump itself, and decoding turns them into
// instruction indexes. In "jump16 forward" the jump fills bytes 0 to 2 and a one-byte instruction
// byte 3, so a distance of 4 reaches byte 4, which is instruction 2.
TEST(BuildMethod, DecodesOperandsAndTargets) {
  struct Case {
    const char* what;
    // Code that contains a zero byte needs the explicit length: without it the literal would end
    // at the zero, and "\x40\x00" would be one byte long.
    Bytes code;
    Code expected;
    // The expected end_guard: true where a "ret" had to be appended because control can reach the
    // end of the bytes. The jump to itself never gets there, so it has no added instruction.
    bool guard;
  } cases[] = {
      {"push_nil ret_top", Bytes("\x25\x03"), {{37, 0, 0}, {3, 0, 0}}, false},
      {"jump to itself", Bytes("\x40\x00", 2), {{64, 0, 0}}, false},
      // line (3 bytes), nop1 at offset 3, then a jump at offset 5 by -2 to offset 3: instruction 1.
      {"backward jump", Bytes("\x6D\x07\x00\x01\x09\x40\xFE\x02", 8), {{109, 7, 0}, {1, 9, 0}, {64, 1, 0}, {2, 0, 0}}, false},
      {"jump16 forward", Bytes("\x41\x04\x00\x00\x02", 5), {{65, 2, 0}, {0, 0, 0}, {2, 0, 0}}, false},
      {"try handler", Bytes("\x69\x04\x00\x6A\x02", 5), {{105, 2, 0}, {106, 0, 0}, {2, 0, 0}}, false},
      {"signed and 16-bit operands", Bytes("\x24\xFF\x51\x02\x00\x32\x03\x01\x00\x09\x02\x00\x07\x03", 14),
       {{36, -1, 0}, {81, 2, 0}, {50, 3, 1}, {9, 2, 7}, {3, 0, 0}}, false},
      // A target equal to the code's length is the instruction count: the appended "ret".
      {"target at the code's end", Bytes("\x44\x02", 2), {{68, 1, 0}, {2, 0, 0}}, true},
      {"no return at the end", Bytes("\x25", 1), {{37, 0, 0}, {2, 0, 0}}, true},
      {"empty code", Bytes(), {{2, 0, 0}}, true},
  };
  VM vm;
  for (const auto& c : cases) {
    const auto m = decode(vm, c.code);
    EXPECT_EQ(show(m->code), show(c.expected)) << c.what;
    EXPECT_EQ(m->end_guard, c.guard) << c.what;
    EXPECT_EQ(m->name, "m");
    EXPECT_EQ(m->executed, 0);
  }
}

// The errors come from decoding, before anything runs. In "target inside an instruction" a
// distance of 1 points at the jump's own operand, where no instruction starts. Operand 0x80 is
// signed, -128, and so falls before the start. A distance of 3 in two bytes of code is one past
// the end position, which is itself a valid target.
TEST(BuildMethod, RejectsCodeTheInterpreterCouldNotRunSafely) {
  struct Case {
    const char* what;
    Bytes code;
    const char* error;
  } cases[] = {
      {"byte 14", Bytes("\x0E", 1), "unknown opcode in m"},
      {"byte 14 after a valid one", Bytes("\x25\x0E\x03", 3), "unknown opcode in m"},
      {"byte 255", Bytes("\xFF", 1), "unknown opcode in m"},
      {"operand missing", Bytes("\x24", 1), "instruction runs past the end of the code in m"},
      {"16-bit operand cut", Bytes("\x41\x01", 2), "instruction runs past the end of the code in m"},
      {"target inside an instruction", Bytes("\x40\x01\x02", 3), "jump target out of range in m"},
      {"target past the end", Bytes("\x40\x03", 2), "jump target out of range in m"},
      {"target before the start", Bytes("\x40\x80", 2), "jump target out of range in m"},
      {"constant outside the table", Bytes("\x50\x03\x03", 3), "constant out of range in m"},
      {"send of a String constant", Bytes("\x30\x00\x00\x03", 4), "send of a constant that is not a symbol in m"},
      {"send16 outside the table", Bytes("\x32\x00\x09\x00\x03", 5), "send of a constant that is not a symbol in m"},
      {"class variable of a Symbol", Bytes("\x0A\x01\x00\x03", 4), "class variable of a constant that is not a class in m"},
  };
  VM vm;
  for (const auto& c : cases) EXPECT_EQ(error_of([&] { decode(vm, c.code); }), c.error) << c.what;
}

// ---- Classes ------------------------------------------------------------------------------------

TEST(BuildClass, IvarCountsShareIndexSpaceAlongTheChain) {
  VM vm;
  load(vm, R"(
class A
ivar 0 a
ivar 2 c
class B : A
ivar 3 d
class C : A
class D : Missing
ivar 1 x
)");
  struct Case {
    const char* name;
    // The highest variable index along the superclass chain plus one, not the number of
    // declarations. A declares 0 and 2, giving 3; B adds index 3, giving 4; C declares nothing and
    // keeps A's 3; D has only index 1, giving 2.
    int count;
  } cases[] = {{"A", 3}, {"B", 4}, {"C", 3}, {"D", 2}};
  for (const auto& c : cases) {
    ClassObj* cls = vm.find_class(c.name);
    ASSERT_NE(cls, nullptr) << c.name;
    EXPECT_EQ(cls->ivar_count, c.count) << c.name;
  }
  EXPECT_EQ(vm.find_class("B")->superclass, vm.find_class("A"));
  // A superclass without a source does not fail the build: D simply has none, and no placeholder
  // for the missing name is created.
  EXPECT_EQ(vm.find_class("D")->superclass, nullptr);
  EXPECT_EQ(vm.find_class("Missing"), nullptr);
  EXPECT_EQ(vm.find_class("A"), vm.classes.at("A").get());
}

// The key is the low byte of the argument count plus 256 times the selector id. Since 257 has the
// low byte 1, m/257 shares the key of both m/1 records and, coming last, replaces them. The
// class-side m/1 has the same key but lives in another table.
TEST(BuildClass, LaterRecordOfOneKeyWinsAndArgcKeepsItsLowByte) {
  VM vm;
  load(vm, R"(
class A
method m/1
  push_int 1
  ret_top
method m/1
  push_int 2
  ret_top
method m/257
  push_int 3
  ret_top
classmethod m/1
  push_int 4
  ret_top
)");
  ClassObj* a = vm.find_class("A");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->instance_methods.size(), 1u);
  const MethodEntry& e = a->instance_methods.at(method_key(1, vm.selector_id("m")));
  // The operand of each body's push_int tells which record survived.
  EXPECT_EQ(e.method->code.at(0).a, 3);
  EXPECT_EQ(e.method->owner, a);
  EXPECT_EQ(e.flag, 0);
  EXPECT_EQ(method_key(257, 5), method_key(1, 5));
  EXPECT_EQ(method_key(2, 5), 2u + 5u * 256u);
  EXPECT_EQ(a->class_methods.at(method_key(1, vm.selector_id("m"))).method->code.at(0).a, 4);
}

TEST(BuildClass, SuperclassLoopFailsCleanly) {
  VM vm;
  load(vm, "class A : B\nclass B : C\nclass C : B\nclass Fine : Object\nclass Object\n");
  // The class named is the one met a second time: A leads to B, C and B again. Starting from C,
  // the walk is C, B, C.
  EXPECT_EQ(error_of([&] { vm.find_class("A"); }), "superclass loop at B");
  EXPECT_EQ(error_of([&] { vm.find_class("C"); }), "superclass loop at C");
  EXPECT_EQ(vm.classes.count("A"), 0u);
  // Fine stands before Object in the text, yet links to it, because the superclass is looked up
  // when the class is built. The failed lookups above leave the VM usable.
  ASSERT_NE(vm.find_class("Fine"), nullptr);
  EXPECT_EQ(vm.find_class("Fine")->superclass, vm.find_class("Object"));
}

TEST(BuildClass, ABadMethodKeepsTheClassOutOfTheTable) {
  VM vm;
  load(vm, "class Base\nclass Bad : Base\nmethod m\n  bytes 14\n");
  EXPECT_EQ(error_of([&] { vm.find_class("Bad"); }), "unknown opcode in m");
  // A class enters the table only once its methods have decoded. The second lookup therefore
  // builds it again and reports the same error instead of answering a half-built class.
  EXPECT_EQ(vm.classes.count("Bad"), 0u);
  EXPECT_EQ(error_of([&] { vm.find_class("Bad"); }), "unknown opcode in m");
  EXPECT_NE(vm.find_class("Base"), nullptr);
}

TEST(ClassOf, BuiltInClassesByKindAndOwnClassesOfObjects) {
  VM vm;
  // Float has no source at first, so class_of has nothing to answer for 1.0 until the later load
  // supplies one.
  load(vm, "class Integer\nclass Class\nclass Thing\n");
  ClassObj* thing = vm.find_class("Thing");
  EXPECT_EQ(vm.class_of(make_integer(1)), vm.find_class("Integer"));
  EXPECT_EQ(vm.class_of(vm.class_value(thing)), vm.find_class("Class"));
  EXPECT_EQ(vm.class_of(vm.make_object(thing)), thing);
  EXPECT_EQ(vm.class_of(make_float(1.0)), nullptr);
  load(vm, "class Float\n");
  EXPECT_EQ(vm.class_of(make_float(1.0)), vm.find_class("Float"));  // an empty cache entry is asked again
}

TEST(ClassConstants, ConvertOnceByTag) {
  VM vm;
  load(vm, R"(
class Array
class Other
class A
const nil
const -5
const false
const 0.1
const true
const "text"
const @Other
const #sym
const [1, ["x"]]
)");
  ClassObj* a = vm.find_class("A");
  const std::vector<Value>& values = vm.class_constant(a);
  ASSERT_EQ(values.size(), 9u);
  EXPECT_EQ(values[0].kind, ValueKind::Nil);
  EXPECT_EQ(values[1].as_integer(), -5);
  EXPECT_EQ(values[2].kind, ValueKind::False);
  // Float constants go through single precision, so the widened 0.1f is expected; the double 0.1
  // is a different number.
  EXPECT_EQ(values[3].as_float(), static_cast<double>(0.1f));
  EXPECT_EQ(values[4].kind, ValueKind::True);
  EXPECT_EQ(values[5].as<StrObj>()->text, "text");
  ASSERT_EQ(values[6].kind, ValueKind::Class);
  EXPECT_EQ(values[6].object(), vm.classes.at("Other").get());
  EXPECT_TRUE(same_value(values[7], vm.intern_symbol("sym")));
  ASSERT_EQ(values[8].kind, ValueKind::Array);
  const ArrObj* list = values[8].as<ArrObj>();
  // A list constant takes the class named Array, which is why the text declares one. Inner lists
  // are converted the same way.
  EXPECT_EQ(list->cls, vm.find_class("Array"));
  ASSERT_EQ(list->items.size(), 2u);
  EXPECT_EQ(list->items[1].as<ArrObj>()->items.at(0).as<StrObj>()->text, "x");
  EXPECT_TRUE(a->constants_ready);
  EXPECT_EQ(&vm.class_constant(a), &values);
  EXPECT_TRUE(same_value(vm.class_constant(a)[5], values[5]));  // converted once

  // Each conversion makes a new String.
  ClassConstant text;
  // same_value tells two Strings of equal text apart, so the sameness checked above comes from the
  // kept table and not from the conversion.
  text.tag = 5;
  text.text = "t";
  EXPECT_FALSE(same_value(constant_to_value(vm, text), constant_to_value(vm, text)));
}

TEST(ClassConstants, MissingClassRaisesAScriptErrorEachTime) {
  VM vm;
  load(vm, "class Object\nclass Error : Object\nclass A\nconst 1\nconst @Nowhere\n");
  ClassObj* a = vm.find_class("A");
  // The second round shows that a failure leaves no table marked ready. Otherwise it would return
  // a list holding just the constant 1 instead of raising again.
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      vm.class_constant(a);
      ADD_FAILURE() << "no script error";
    } catch (const ScriptThrow& thrown) {
      ASSERT_EQ(thrown.value.kind, ValueKind::Object);
      EXPECT_EQ(thrown.value.as<ObjObj>()->cls, vm.find_class("Error"));
      EXPECT_EQ(thrown.value.as<ObjObj>()->message, "class not found: Nowhere");
    }
    EXPECT_FALSE(a->constants_ready);
  }
}

TEST(ClassConstants, ClassesThatHoldThemselvesDieWithTheMachine) {
  // A counted reference that outlives the VM, so that the count can still be read after the block.
  // A plain pointer would then refer to a freed object.
  Ref<ClassObj> kept;
  {
    VM vm;
    load(vm, "class Self\nconst @Self\n");
    ClassObj* self = vm.find_class("Self");
    ASSERT_EQ(vm.class_constant(self).at(0).object(), vm.classes.at("Self").get());
    // Adds a second cycle to the one through the constants: the class holds the object in a class
    // variable, and the object's ivars hold the class. Counting alone would never free either.
    self->class_vars[3] = vm.make_object(self);
    self->class_vars[3].as<ObjObj>()->ivars.push_back(vm.class_value(self));
    kept = vm.classes.at("Self");
  }
  EXPECT_EQ(kept->refs, 1) << "the machine let go of every reference, its own cycle included";
}

// ---- Main-menu patch ----------------------------------------------------------------------------

TEST(InsertInstructions, MovesOnlyTargetsBeyondThePosition) {
  // Two instructions go in at index 4. Target 7, the final ret, becomes 9, while target 2 lies
  // before the insertion and stays.
  Code code = {{64, 4, 0}, {68, 7, 0}, {105, 2, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {2, 0, 0}};
  insert_instructions(code, 4, {{37, 0, 0}, {5, 0, 0}});
  ASSERT_EQ(code.size(), 10u);
  EXPECT_EQ(code[0].a, 4);  // a target equal to the position now lands on the first new one
  EXPECT_EQ(code[1].a, 9);
  EXPECT_EQ(code[2].a, 2);
  EXPECT_EQ(code[4].op, 37);
  EXPECT_EQ(code[5].op, 5);
}

// Has the features the patch looks for, with jumps placed around its splice points: atp is exactly
// where the first hook goes in, end and done lie beyond the insertions, and loop lies before them.
constexpr std::string_view main_menu = R"(
class CommandMenu
class MainMenu
ivars menuCom cursor menu

method makeMenu
  locals 1
  push_true
  jump_false atp
atp:
  push_const @CommandMenu
  push_local 0
  send new/1
  pop_ivar menu
  push_ivar menu
  jump_false end
  push_nil
end:
  ret

method scriptMain
  locals 2
loop:
  push_ivar menuCom
  push_ivar cursor
  index_get
  pop_local 1
  push_local 1
  jump_false loop
  jump done
  push_nil
done:
  ret
)";

constexpr std::string_view port_hooks = R"(
class PortHooks
classmethod mainItems/2
  push_local 1
  ret_top
classmethod mainMenu/1
  ret
classmethod mainSelect/2
  ret
)";

TEST(PatchMainMenu, SplicesTheThreeHooksAndShiftsJumps) {
  VM vm;
  load(vm, main_menu);
  load(vm, port_hooks);
  // Counted before the lookup, because building the menu's class appends four constants: the hook
  // class at this index, then the three selectors.
  const std::size_t before = vm.sources.at("MainMenu")->constants.size();
  ClassObj* menu = vm.find_class("MainMenu");
  ASSERT_NE(menu, nullptr);
  const auto& constants = menu->source->constants;
  ASSERT_EQ(constants.size(), before + 4);
  const auto p = static_cast<std::int32_t>(before);
  EXPECT_EQ(constants[before].tag, 6);
  EXPECT_EQ(constants[before].text, "PortHooks");
  EXPECT_EQ(constants[before + 1].text, "mainItems");
  EXPECT_EQ(constants[before + 2].text, "mainMenu");
  EXPECT_EQ(constants[before + 3].text, "mainSelect");
  EXPECT_EQ(constants[before + 3].tag, 7);

  const std::int32_t command = 0, send_new = 1;  // the menu's own constants: @CommandMenu, #new
  // Five instructions go in at index 3: mainItems gets menuCom and local 0, and its answer
  // replaces local 0. Four more follow the store into menu and pass it to mainMenu. The jump to
  // end thus moves from 10 to 19. Spliced code uses 81 and 50, which take 16-bit constant indexes,
  // where the assembled code has 80 and 48.
  const Code make = {
      {108, 1, 0},         {40, 0, 0},          {68, 3, 0},  // the jump to p still lands at p
      {81, p, 0},          {32, 0, 0},          {34, 0, 0},         {50, 2, p + 1}, {35, 0, 0},
      {80, command, 0},    {34, 0, 0},          {48, 1, send_new},  {33, 2, 0},
      {81, p, 0},          {32, 2, 0},          {50, 1, p + 2},     {5, 0, 0},
      {32, 2, 0},          {68, 19, 0},         {37, 0, 0},         {2, 0, 0},
  };
  // The five instructions go in after local 1 is stored and before it is tested, passing it and
  // menu to mainSelect and dropping the answer. The jump to done moves from 9 to 14; the one back
  // to loop keeps 1.
  const Code main = {
      {108, 2, 0}, {32, 0, 0}, {32, 1, 0}, {100, 0, 0}, {35, 1, 0},
      {81, p, 0},  {34, 1, 0}, {32, 2, 0}, {50, 2, p + 3}, {5, 0, 0},
      {34, 1, 0},  {68, 1, 0}, {64, 14, 0}, {37, 0, 0}, {2, 0, 0},
  };
  EXPECT_EQ(show(menu->instance_methods.at(method_key(0, vm.selector_id("makeMenu"))).method->code), show(make));
  EXPECT_EQ(show(menu->instance_methods.at(method_key(0, vm.selector_id("scriptMain"))).method->code), show(main));

  // The appended constants convert with the others when the menu first runs.
  const auto& values = vm.class_constant(menu);
  EXPECT_EQ(values.at(before).object(), vm.classes.at("PortHooks").get());
}

TEST(PatchMainMenu, LeavesOtherShapesAlone) {
  // Both the declaration and the use are renamed, so the text still assembles and only the
  // variable the patch looks for is absent.
  const std::string without_menu_com = [] {
    std::string s(main_menu);
    s.replace(s.find("ivars menuCom"), 13, "ivars menuXom");
    s.replace(s.find("push_ivar menuCom"), 17, "push_ivar menuXom");
    return s;
  }();
  struct Case {
    const char* what;
    std::string menu;
    bool hooks;
  } cases[] = {
      {"no PortHooks source", std::string(main_menu), false},
      {"no menuCom variable", without_menu_com, true},
      {"no CommandMenu push", [] {
         std::string s(main_menu);
         s.replace(s.find("push_const @CommandMenu"), 23, "push_const @CommandMenX");
         return s;
       }(), true},
  };
  for (const auto& c : cases) {
    // This VM only assembles the same text to give the constant count before any build; its
    // MainMenu is never looked up.
    VM plain;
    load(plain, c.menu);
    const std::size_t constants = plain.sources.at("MainMenu")->constants.size();
    VM vm;
    load(vm, c.menu);
    if (c.hooks) load(vm, port_hooks);
    ClassObj* menu = vm.find_class("MainMenu");
    ASSERT_NE(menu, nullptr) << c.what;
    EXPECT_EQ(menu->source->constants.size(), constants) << c.what;
    // Eleven is makeMenu's length as assembled; with the hooks spliced in it would be twenty.
    EXPECT_EQ(menu->instance_methods.at(method_key(0, vm.selector_id("makeMenu"))).method->code.size(), 11u) << c.what;
  }
}

}  // namespace
}  // namespace ksn
