// The natives of Object, Nil, Class, Symbol, True and False, called from assembled scripts as the
// game calls them.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <iterator>

#include "native_machine.hpp"
#include "data/process.hpp"

namespace ksn {
namespace {

using testing::ElementsAre;

// The voice-command log is switched on once per process, at the first perform; this program runs
// with it on, and only selectors of that family write to the error stream.
const bool voice_log_on = [] {
  // The lambda runs while the program's globals are initialized, before a test body can send the
  // first perform. Setting the variable inside a test would come too late if an earlier test had
  // already performed something, because the switch is read once per process. The true it answers
  // gives the voice test something to assert on.
  set_env_value("KSN_VOICE_LOG", "1");
  return true;
}();

// Plain and Sub leave toString to Object, while Named overrides it. Eight adds up all its
// arguments, so 1 to 8 must give 36 and a dropped or repeated argument changes the sum. Calls
// keeps its methods on the class side, so the perform rows can use the class itself as receiver,
// with zero, one and two arguments. The sums are the same in either order, so they show that the
// arguments arrive, not their order.
constexpr std::string_view helper_classes = R"(
class Plain : Object
class Sub : Plain
class Named : Object
method toString
  push_const "a named thing"
  ret_top
class Pair : Object
ivars a b
method initialize(x, y)
  push_local x
  pop_ivar a
  push_local y
  pop_ivar b
  ret
method sum
  push_ivar a
  push_ivar b
  arith +
  ret_top
class Eight : Object
ivars total
method initialize(a, b, c, d, e, f, g, h)
  push_local a
  push_local b
  arith +
  push_local c
  arith +
  push_local d
  arith +
  push_local e
  arith +
  push_local f
  arith +
  push_local g
  arith +
  push_local h
  arith +
  pop_ivar total
  ret
method total
  push_ivar total
  ret_top
class Calls : Object
classmethod seven
  push_int 7
  ret_top
classmethod add(x, y)
  push_local x
  push_local y
  arith +
  ret_top
classmethod inc(x)
  push_local x
  push_int 1
  arith +
  ret_top
)";

// One row becomes one class method of the generated test class. Its position in the table is its
// link to that method, so nothing else needs to be numbered by hand.
struct Row {
  const char* what;
  const char* body;
  const char* expected;  // the answer's text, or "error: " and the script error
};

// A body pushes the receiver first, then the arguments from left to right, and the number after
// the slash counts the arguments without the receiver. For performWith/3 these are the selector
// and two values: #add, 2 and 3 reach add/2 and give 5. In the True and False rows an operand that
// is no boolean does not count as true, so true & 1 and false || 1 both answer false, and the
// ifTrue family takes plain values and answers one of them, or nil when the branch is not taken.
const Row rows[] = {
    // Object: identity, class, text, hash, kind.
    {"1 = 1", "push_int 1\n push_int 1\n send \"=\"/1\n ret_top", "true"},
    {"two objects are not =", "push_const @Plain\n send new/0\n push_const @Plain\n send new/0\n send \"=\"/1\n ret_top", "false"},
    {"an object <> itself", "push_const @Plain\n send new/0\n dup\n send \"<>\"/1\n ret_top", "false"},
    {"interned symbols are =", "push_const #a\n push_const #a\n send \"=\"/1\n ret_top", "true"},
    {"hashCode of 7", "push_int 7\n send hashCode/0\n ret_top", "7"},
    {"hashCode of 2.5", "push_const 2.5\n send hashCode/0\n ret_top", "0"},
    {"hashCode of nil", "push_nil\n send hashCode/0\n ret_top", "0"},
    {"hashCode of true", "push_true\n send hashCode/0\n ret_top", "0"},
    {"getClass of 3", "push_int 3\n send getClass/0\n ret_top", "Integer"},
    {"getClass of an object", "push_const @Sub\n send new/0\n send getClass/0\n send name/0\n ret_top", "Sub"},
    {"toString of an object is its class name", "push_const @Sub\n send new/0\n send toString/0\n ret_top", "Sub"},
    {"an own toString wins", "push_const @Named\n send new/0\n send toString/0\n ret_top", "a named thing"},
    {"toString of an array", "push_const [1, nil, #s, 2.5]\n send toString/0\n ret_top", "[1, nil, s, 2.5]"},
    {"toString of a class", "push_const @Plain\n send toString/0\n ret_top", "Plain"},
    {"isKindOf its superclass", "push_const @Sub\n send new/0\n push_const @Plain\n send isKindOf/1\n ret_top", "true"},
    {"isKindOf a subclass", "push_const @Plain\n send new/0\n push_const @Sub\n send isKindOf/1\n ret_top", "false"},
    {"3 isKindOf Number", "push_int 3\n push_const @Number\n send isKindOf/1\n ret_top", "true"},
    {"isKindOf a String", "push_int 3\n push_const \"Integer\"\n send isKindOf/1\n ret_top", "false"},
    {"initialize answers the receiver", "push_int 4\n send initialize/0\n ret_top", "4"},
    // The perform family.
    {"perform a Symbol", "push_const @Calls\n push_const #seven\n send perform/1\n ret_top", "7"},
    {"perform a String", "push_const @Calls\n push_const \"seven\"\n send perform/1\n ret_top", "7"},
    {"performWith one", "push_const @Calls\n push_const #inc\n push_int 5\n send performWith/2\n ret_top", "6"},
    {"performWith two", "push_const @Calls\n push_const #add\n push_int 2\n push_int 3\n send performWith/3\n ret_top", "5"},
    {"performWithArguments", "push_const @Calls\n push_const #add\n push_const [2, 3]\n send performWithArguments/2\n ret_top", "5"},
    {"perform an Integer", "push_const @Calls\n push_int 5\n send perform/1\n ret_top",
     "error: Error: perform needs a String or Symbol selector"},
    {"perform a missing method", "push_const @Calls\n push_const #nothing\n send perform/1\n ret_top",
     "error: Error: no method nothing/0 for <class Class>"},
    {"performWithArguments without an array", "push_const @Calls\n push_const #add\n push_int 2\n send performWithArguments/2\n ret_top",
     "error: Error: performWithArguments needs an array of arguments"},
    // Nil.
    {"nil toString", "push_nil\n send toString/0\n ret_top", "nil"},
    {"nil clone", "push_nil\n send clone/0\n ret_top", "nil"},
    {"nil initialize", "push_nil\n send initialize/0\n ret_top", "nil"},
    // Class.
    {"new with two arguments", "push_const @Pair\n push_int 2\n push_int 3\n send new/2\n send sum/0\n ret_top", "5"},
    {"new with eight arguments",
     "push_const @Eight\n push_int 1\n push_int 2\n push_int 3\n push_int 4\n push_int 5\n push_int 6\n push_int 7\n push_int 8\n"
     " send new/8\n send total/0\n ret_top",
     "36"},
    {"newWithArray", "push_const @Pair\n push_const [4, 5]\n send newWithArray/1\n send sum/0\n ret_top", "9"},
    {"new without that initialize", "push_const @Pair\n push_int 1\n send new/1\n ret_top", "error: Error: no initialize/1 in <class Pair>"},
    {"newWithArray without an array", "push_const @Pair\n push_int 1\n send newWithArray/1\n ret_top",
     "error: Error: newWithArray needs an array of arguments"},
    {"new of an instance of Class", "push_const @Class\n send new/0\n send new/0\n ret_top",
     "error: Error: new sent to a value that is not a class"},
    {"name", "push_const @Pair\n send name/0\n ret_top", "Pair"},
    // Symbol.
    {"Symbol new of a String", "push_const @Symbol\n push_const \"fresh\"\n send new/1\n push_const #fresh\n send \"=\"/1\n ret_top", "true"},
    {"Symbol new of an Integer", "push_const @Symbol\n push_int 5\n send new/1\n ret_top", "nil"},
    {"getSymbolIfExist of a used name", "push_const @Symbol\n push_const \"used\"\n send getSymbolIfExist/1\n push_const #used\n send \"=\"/1\n ret_top", "true"},
    {"Symbol toString", "push_const #sym\n send toString/0\n ret_top", "sym"},
    // True and False.
    {"true & 1", "push_true\n push_int 1\n send \"&\"/1\n ret_top", "false"},
    {"true && true", "push_true\n push_true\n send \"&&\"/1\n ret_top", "true"},
    {"false | true", "push_false\n push_true\n send \"|\"/1\n ret_top", "true"},
    {"false || 1", "push_false\n push_int 1\n send \"||\"/1\n ret_top", "false"},
    {"true ^ true", "push_true\n push_true\n send \"^\"/1\n ret_top", "false"},
    {"false ^ true", "push_false\n push_true\n send \"^\"/1\n ret_top", "true"},
    {"true !U", "push_true\n send \"!U\"/0\n ret_top", "false"},
    {"false !U", "push_false\n send \"!U\"/0\n ret_top", "true"},
    {"true ifTrue", "push_true\n push_int 5\n send ifTrue/1\n ret_top", "5"},
    {"false ifTrue", "push_false\n push_int 5\n send ifTrue/1\n ret_top", "nil"},
    {"true ifFalse", "push_true\n push_int 5\n send ifFalse/1\n ret_top", "nil"},
    {"false ifFalse", "push_false\n push_int 5\n send ifFalse/1\n ret_top", "5"},
    {"true ifTrueIfFalse", "push_true\n push_const #a\n push_const #b\n send ifTrueIfFalse/2\n ret_top", "a"},
    {"false ifTrueIfFalse", "push_false\n push_const #a\n push_const #b\n send ifTrueIfFalse/2\n ret_top", "b"},
    {"true ifFalseIfTrue", "push_true\n push_const #a\n push_const #b\n send ifFalseIfTrue/2\n ret_top", "b"},
    {"false ifFalseIfTrue", "push_false\n push_const #a\n push_const #b\n send ifFalseIfTrue/2\n ret_top", "a"},
    {"false toString", "push_false\n send toString/0\n ret_top", "false"},
    {"true clone", "push_true\n send clone/0\n ret_top", "true"},
};

// All rows share one machine, so classes built and symbols interned by one row are still there for
// the next. A row must therefore not rely on a fresh machine; tests that need one build their own.
TEST(ObjectNatives, AnswersOfScripts) {
  // The helper text ends in a line break, so the generated class starts on a line of its own. The
  // view has to become a std::string first because it has no + of its own here.
  test::CoreNativesMachine m(std::string(helper_classes) + test::test_class_of_cases(rows, std::size(rows)));
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    // The selector is built from the row's index and must match the numbering of the generated
    // methods. A mismatch does not stop the loop, and the row's description is printed because the
    // index alone says little.
    EXPECT_EQ(m.answer_text("case" + std::to_string(i)), rows[i].expected) << rows[i].what;
  }
}

// The expected hash is the low 30 bits of the object's id, which keeps it non-negative: an id of
// 0x40000005 would give 5. Two objects whose ids lie a multiple of 2^30 apart would share a hash,
// so it cannot stand in for identity.
TEST(ObjectNatives, HashCodeOfHeapValuesIsTheirId) {
  test::CoreNativesMachine m("class Test : Object\n");
  // Strings answer a hash of their text (String's own hashCode); arrays keep Object's.
  ClassObj* array = m.vm.find_class("Array");
  // Both arrays hold the same single element, so the differing hashes at the end can come from
  // their identity and not from their contents.
  const Value a = m.vm.make_array(array, {make_integer(1)});
  const Value b = m.vm.make_array(array, {make_integer(1)});
  const Value sym = m.vm.intern_symbol("s");
  const Value cls = m.vm.class_value(m.vm.find_class("Test"));
  for (const Value& v : {a, b, sym, cls}) {
    const Value hash = m.vm.send(m.thread(), v, "hashCode", {});
    // A failed check has to end the test here, since the next line reads the answer as an Integer.
    ASSERT_TRUE(hash.is(ValueKind::Integer));
    EXPECT_EQ(hash.as_integer(), v.object()->id & 0x3FFFFFFF);
  }
  EXPECT_NE(m.vm.send(m.thread(), a, "hashCode", {}).as_integer(), m.vm.send(m.thread(), b, "hashCode", {}).as_integer());
}

TEST(ObjectNatives, CloneCopiesTheContainerAndSharesTheElements) {
  test::CoreNativesMachine m(R"(
class Box : Object
ivars content
class Test : Object
)");
  Thread* t = m.thread();
  Value box = m.vm.make_object(m.vm.find_class("Box"));
  const Value field = m.vm.make_array(m.vm.find_class("Array"), {make_integer(1)});
  // Box declares one instance variable, so content is slot 0.
  box.as<ObjObj>()->ivars[0] = field;
  // The message is a native field of the object beside its instance variables. A clone that copied
  // just the slots would lose it.
  box.as<ObjObj>()->message = "kept";
  const Value copy = m.vm.send(t, box, "clone", {});
  ASSERT_TRUE(copy.is(ValueKind::Object));
  EXPECT_NE(copy.object(), box.object());
  EXPECT_EQ(copy.as<ObjObj>()->cls, box.as<ObjObj>()->cls);
  EXPECT_TRUE(same_value(copy.as<ObjObj>()->ivars[0], field));  // the very same array
  EXPECT_EQ(copy.as<ObjObj>()->message, "kept");

  const Value text = m.vm.make_string("ab");
  const Value text_copy = m.vm.send(t, text, "clone", {});
  EXPECT_NE(text_copy.object(), text.object());
  EXPECT_EQ(text_copy.as<StrObj>()->text, "ab");

  // The array is the one stored in the box above, now cloned itself: sent to the box, clone shares
  // it, while sent to the array, clone makes a new container.
  const Value array_copy = m.vm.send(t, field, "clone", {});
  EXPECT_NE(array_copy.object(), field.object());
  EXPECT_EQ(array_copy.as<ArrObj>()->cls, field.as<ArrObj>()->cls);
  EXPECT_EQ(value_to_text(m.vm, *t, array_copy), "[1]");

  // These values come back as themselves. For a symbol this matters most, because a second object
  // for the same name would break the rule that one name has one symbol.
  for (const Value& same : {m.vm.intern_symbol("s"), make_integer(3), make_float(1.5)}) {
    EXPECT_TRUE(same_value(m.vm.send(t, same, "clone", {}), same));
  }
}

TEST(ObjectNatives, FindClassBuildsOnlyTheGameClasses) {
  test::CoreNativesMachine m(R"(
class Test : Object
classmethod find(name)
  push_const @Class
  push_local name
  send findClass/1
  ret_top
class InImage : Object
class ArchiveOnly : Object
class LoopA : LoopB
class LoopB : LoopA
)");
  // ArchiveOnly is left out on purpose, so it can show the difference between a class that exists
  // in the source and one findClass may build. LoopA has to be listed, or its nil would come from
  // the missing entry and the superclass loop would never be reached.
  m.vm.game_classes = {"InImage", "LoopA"};
  // The lookup goes through the script method, so it tests the findClass native; the machine's own
  // find_class, called directly, is not held to the list.
  const auto find = [&](Value name) {
    return value_to_text(m.vm, *m.thread(),
                         m.vm.send(m.thread(), m.vm.class_value(m.vm.find_class("Test")), "find", {std::move(name)}));
  };
  EXPECT_EQ(find(m.vm.make_string("NoSuchClass")), "nil");
  EXPECT_EQ(find(m.vm.make_string("InImage")), "InImage");  // built on demand
  EXPECT_EQ(find(m.vm.make_string("ArchiveOnly")), "nil");  // not before something builds it
  // This builds the class from the native side, after which findClass answers it although it is
  // not listed. The order matters: done before the previous check, it would turn that nil into the
  // class.
  m.vm.find_class("ArchiveOnly");
  EXPECT_EQ(find(m.vm.intern_symbol("ArchiveOnly")), "ArchiveOnly");
  // Building fails: Nil, and before the fix nothing said why.
  testing::internal::CaptureStderr();
  EXPECT_EQ(find(m.vm.make_string("LoopA")), "nil");
  // The expected text stops after "Loop", so the test accepts either of the two classes as the
  // place where the loop is noticed.
  EXPECT_THAT(testing::internal::GetCapturedStderr(), testing::HasSubstr("findClass LoopA: superclass loop at Loop"));
  EXPECT_EQ(find(make_integer(5)), "nil");
}

TEST(ObjectNatives, GetSymbolIfExistNeverMakesASymbol) {
  test::CoreNativesMachine m(R"(
class Test : Object
classmethod ask
  push_const @Symbol
  push_const "neverUsedAnywhere"
  send getSymbolIfExist/1
  ret_top
)");
  m.call("ask");  // builds the class and its constants first
  // The count is taken after the first call, so symbols made while the class was being built are
  // already in it.
  const std::size_t before = m.vm.symbols.size();
  EXPECT_EQ(m.answer_text("ask"), "nil");
  EXPECT_EQ(m.vm.symbols.size(), before);
  // The size check alone would miss a symbol made by the first call, since it would be counted on
  // both sides. Looking up the name itself covers that call too.
  EXPECT_EQ(m.vm.symbols.count("neverUsedAnywhere"), 0u);
}

// The script logs the tick after each sleep. The String "x" is no tick count and waits one tick,
// giving 1; the Integer 3 leads to 4; Nil's sleep with -5 again waits one, giving 5. The two
// push_self lines in a row are the receiver of log and the receiver of the inner send.
TEST(ObjectNatives, SleepWaitsItsTicksOrOne) {
  test::CoreNativesMachine m(R"(
class SystemStartup : Object
method initialize
  ret
method run
  push_self
  push_const "x"
  send sleep/1
  pop
  push_self
  push_self
  send tick/0
  send log/1
  pop
  push_self
  push_self
  push_int 3
  send sleep/1
  send log/1
  pop
  push_self
  push_self
  send tick/0
  send log/1
  pop
  push_self
  push_nil
  push_int -5
  send sleep/1
  send log/1
  pop
  push_self
  push_self
  send tick/0
  send log/1
  pop
  ret
method log(x)
  push_const @System
  push_local x
  send print/1
  pop
  ret
)");
  EXPECT_EQ(m.vm.run(), "");
  // Object.sleep answers the receiver once the thread wakes; Nil has its own sleep.
  EXPECT_THAT(m.printed(), ElementsAre("1", "<SystemStartup>", "4", "nil", "5"));
}

// The four performed methods answer 1, 2, 3 and 4, so 10 shows that logging does not keep a
// command from running. inlineCo is there as a near miss: it shares the start of the logged names
// but must stay out of the log.
TEST(ObjectNatives, VoiceCommandsArePerformedAndLogged) {
  ASSERT_TRUE(voice_log_on);
  test::CoreNativesMachine m(R"(
class Speaker : Object
method inlineComVoice
  push_int 1
  ret_top
method inlineCo
  push_int 2
  ret_top
method other
  push_int 3
  ret_top
class Test : Object
classmethod inlineComWait
  push_int 4
  ret_top
classmethod speak
  push_const @Speaker
  send new/0
  push_const #inlineComVoice
  send perform/1
  push_const @Speaker
  send new/0
  push_const "inlineCo"
  send perform/1
  arith +
  push_const @Speaker
  send new/0
  push_const #other
  send perform/1
  arith +
  push_self
  push_const #inlineComWait
  send perform/1
  arith +
  ret_top
)");
  // Capturing starts after the machine is built, and the whole stream is compared below, so one
  // stray line written during the call fails the test.
  testing::internal::CaptureStderr();
  EXPECT_EQ(m.answer_text("speak"), "10");
  // Lines appear in the order of the performs. An instance is logged with its class name, while a
  // class as receiver shows as a question mark.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "inline inlineComVoice on Speaker\ninline inlineComWait on ?\n");
}

// The argument count of a send sits in 8 bits of the method key; a longer list once reached the
// method of another arity.
TEST(ObjectNatives, OverlongArgumentListsAreRefused) {
  test::CoreNativesMachine m(R"(
class Test : Object
classmethod one(x)
  push_local x
  ret_top
)");
  // 257 is 256 + 1, so cut to 8 bits it becomes 1, exactly the arity of the method one. Without
  // the refusal, the send could find that method and answer a value instead of failing.
  std::vector<Value> many(257, make_integer(1));
  const Value list = m.vm.make_array(m.vm.find_class("Array"), many);
  const Value test = m.vm.class_value(m.vm.find_class("Test"));
  try {
    // The list is unpacked by the native, so this send itself carries two arguments and the length
    // limit is met at the inner send.
    m.vm.send(m.thread(), test, "performWithArguments", {m.vm.intern_symbol("one"), list});
    FAIL() << "no error";
  } catch (const ScriptThrow& e) {
    EXPECT_EQ(describe_value(m.vm, e.value), "Error: too many arguments for one");
  }
}

}  // namespace
}  // namespace ksn
