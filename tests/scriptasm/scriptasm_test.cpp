/*
 * Checks the script assembler and its disassembler against each other and against byte strings
 * written out by hand. Source text goes through assemble_script to AsmClass values, which
 * write_class_record turns into records; from there a test parses a record back, disassembles it
 * and assembles it again, or joins several into an image. The opcode table is compared with the
 * decoder's, and error messages are compared with their file name and line number. The tests share
 * no state, only the helpers parse and code_of.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

#include "scriptasm/assembler.hpp"
#include "scriptasm/disassembler.hpp"
#include "scriptasm/script_writer.hpp"
#include "support/expect_error.hpp"
#include "vm/vm.hpp"

namespace ksn {
namespace {

using testing::HasSubstr;

using test::error_of;

// Fails the running test if the record is refused, yet still returns the ClassSource, so a caller
// may go on with a partly filled one. The check is an EXPECT because a fatal ASSERT cannot be used
// in a function that returns a value.
std::shared_ptr<ClassSource> parse(const Bytes& record) {
  auto s = std::make_shared<ClassSource>();
  std::uint64_t position = 0;
  EXPECT_TRUE(parse_class_record(record, position, *s));
  return s;
}

// Wraps the body in a fixed class, so each snippet may use the instance variables x (index 0) and
// y (index 1) and starts with an empty constant table. Both lookups use at(), so a missing class
// or method throws instead of reading out of range.
Bytes code_of(std::string_view body) {
  const auto classes = assemble_script("class A\nivars x y\nmethod m\n" + std::string(body));
  return classes.at(0).instance_methods.at(0).code;
}

// Compares in both directions: each assembler opcode must decode with the same name and operands,
// and each byte value the assembler lacks must be invalid to the decoder. An opcode added to one
// table alone fails here.
TEST(AssemblerOpcodes, AgreeWithTheDecodersTable) {
  std::vector<bool> covered(256, false);
  for (const AsmOpcode& o : assembler_opcodes()) {
    const OpcodeInfo info = opcode_info(o.opcode);
    ASSERT_TRUE(info.valid) << o.name;
    EXPECT_EQ(info.name, o.name) << int(o.opcode);
    // Fatal, because the loop below indexes the decoder's operand kinds by the assembler's count.
    ASSERT_EQ(info.operand_count, o.operand_kinds.size()) << o.name;
    for (std::size_t k = 0; k < o.operand_kinds.size(); ++k) EXPECT_EQ(info.operand_kinds[k], o.operand_kinds[k]) << o.name;
    covered[o.opcode] = true;
  }
  for (int b = 0; b < 256; ++b) {
    EXPECT_EQ(opcode_info(static_cast<std::uint8_t>(b)).valid, covered[static_cast<std::size_t>(b)]) << b;
    if (!covered[static_cast<std::size_t>(b)]) {
      EXPECT_TRUE(opcode_info(static_cast<std::uint8_t>(b)).name.empty());
    }
  }
}

// Jump distances count from the jump's own opcode byte: in the "top:" case the jump sits at offset
// 1 and its target at 0, giving 0xFF, which is -1. Wide operands are low byte first, so $300
// becomes 2C 01. A $ operand is a raw constant index and adds no constant, which is why "bar" gets
// index 1 after foo although $9 comes between them. Expected codes that contain a zero byte need
// an explicit length, since the literal would otherwise end there.
TEST(Assembler, EncodesInstructionsAsTheFormatSays) {
  struct Case {
    const char* text;
    Bytes code;
  } cases[] = {
      {"push_nil\nret_top\n", Bytes("\x25\x03")},
      {"push_int -1\nnop1 200\nline 0x1234\nlocals 3\nprimitive 7\n", Bytes("\x24\xFF\x01\xC8\x6D\x34\x12\x6C\x03\x34\x07")},
      {"arith +\narith <>\narith >=\nneg\nbit_not\nnot\nand\nor\n", Bytes("\x10\x1D\x1B\x1E\x1F\x2B\x0C\x0D")},
      {"push_ivar y\npop_ivar 7\n", Bytes("\x20\x01\x21\x07")},
      {"top:\n  push_self\n  jump top\n", Bytes("\x26\x40\xFF")},
      {"  jump16 end\n  nop\nend:\n", Bytes("\x41\x04\x00\x00", 4)},
      {"  try handler\n  end_try\nhandler: jump_false16 handler\n", Bytes("\x69\x04\x00\x6A\x45\x00\x00", 7)},
      {"jump -2\njump_false +3\n", Bytes("\x40\xFE\x44\x03")},
      {"bytes 14 0xFF -1\n", Bytes("\x0E\xFF\xFF")},
      {"send foo/2\nsend16 foo/1\nsend_super $9/0\nsend_super16 \"bar\"/255\n",
       Bytes("\x30\x02\x00\x32\x01\x00\x00\x31\x00\x09\x33\xFF\x01\x00", 14)},
      {"push_const \"a\"\npush_const16 \"a\"\npush_const16 $300\n", Bytes("\x50\x00\x51\x00\x00\x51\x2C\x01", 8)},
  };
  for (const auto& c : cases) EXPECT_EQ(code_of(c.text), c.code) << c.text;
}

// The const lines fill indices 0 to 15 in the order written. The method then reuses or extends
// that table, so its operands show where each literal landed.
TEST(Assembler, LiteralsBecomeConstantsOfEveryTag) {
  const auto c = assemble_script(R"(
class A
const nil true false 0 -2147483648 0x7FFFFFFF
const 1.5 -0.0 1e3 inf
const "q\"\\\n\t\r\0\x82\xA0" #sym #"[]" @Cls @"" ["a" [1, [#b]] nil]
method m
  push_const "q\"\\\n\t\r\0\x82\xA0"
  push_const 42
  send mainItems/2
)").at(0);
  // 16 declared constants plus two from the method: 42 at index 16 and the selector mainItems at
  // 17. Fatal, because the checks below index up to 17.
  ASSERT_EQ(c.constants.size(), 18u);
  const std::uint8_t tags[] = {0, 4, 2, 1, 1, 1, 3, 3, 3, 3, 5, 7, 7, 6, 6, 8, 1, 7};
  for (std::size_t i = 0; i < 18; ++i) EXPECT_EQ(c.constants[i].tag, tags[i]) << i;
  // Written as a subtraction because 2147483648 does not fit an int, so negating it would not give
  // an int constant.
  EXPECT_EQ(c.constants[4].int_value, -2147483647 - 1);
  EXPECT_EQ(c.constants[5].int_value, 0x7FFFFFFF);
  // -0.0 compares equal to 0.0, so only the sign bit shows that the minus survived.
  EXPECT_TRUE(std::signbit(c.constants[7].float_value));
  EXPECT_EQ(c.constants[8].float_value, 1000.0f);
  EXPECT_TRUE(std::isinf(c.constants[9].float_value));
  EXPECT_EQ(c.constants[10].text, Bytes("q\"\\\n\t\r\0\x82\xA0", 9));
  EXPECT_EQ(c.constants[12].text, "[]");
  EXPECT_EQ(c.constants[14].text, "");
  ASSERT_EQ(c.constants[15].elements.size(), 3u);
  EXPECT_EQ(c.constants[15].elements[1].elements[1].elements[0].text, "b");
  EXPECT_EQ(c.constants[16].int_value, 42);   // the string was found in the table, 42 was added
  EXPECT_EQ(c.constants[17].text, "mainItems");
  // Constant 10 (0x0A), constant 16 (0x10), then send with the argument count 2 before selector
  // index 17 (0x11).
  EXPECT_EQ(c.instance_methods[0].code, Bytes("\x50\x0A\x50\x10\x30\x02\x11", 7));
}

// Names resolve to indices by position. "ivar 4 first" sets the index and the following ivars line
// continues from it, so third is 6. Arguments and locals share one numbering: amount 0, by 1, sum
// 2, extra 3.
TEST(Assembler, NamesForVariablesLocalsAndHeaders) {
  const auto classes = assemble_script(R"(
class Counter : Object    ; a comment
flags 3
ivar 4 first
ivars second third
cvars total
classmethod add(amount, by)
  locals sum extra
  push_local by
  pop_local extra
  push_cvar @Counter total
  pop_cvar16 @Counter 9
  push_ivar third
  ret
method size primitive 12
method "[]"/1
  ret
end
class Other: Counter
)");
  ASSERT_EQ(classes.size(), 2u);
  const AsmClass& c = classes[0];
  EXPECT_EQ(c.flags, 3);
  EXPECT_EQ(c.super_name, "Object");
  ASSERT_EQ(c.ivars.size(), 3u);
  EXPECT_EQ(c.ivars[2].index, 6);
  EXPECT_EQ(c.cvars.at(0).name, "total");
  ASSERT_EQ(c.class_methods.size(), 1u);
  EXPECT_EQ(c.class_methods[0].argc, 2);
  // locals sum extra: 2 Nils; by is local 1, extra local 3; class constant 0 is @Counter.
  EXPECT_EQ(c.class_methods[0].code, Bytes("\x6C\x02\x22\x01\x23\x03\x08\x00\x00\x0B\x00\x00\x09\x20\x06\x02", 16));
  ASSERT_EQ(c.instance_methods.size(), 2u);
  // A primitive method has no body in the source; the assembler supplies the primitive instruction
  // and a ret.
  EXPECT_EQ(c.instance_methods[0].code, Bytes("\x34\x0C\x02"));
  EXPECT_EQ(c.instance_methods[1].name, "[]");
  EXPECT_EQ(c.instance_methods[1].argc, 1);
  EXPECT_EQ(classes[1].super_name, "Counter");
  // A byte order mark, CRLF line ends and a leading tab are accepted. The literal is split after
  // the mark because the c of "class" is a hex digit and would be read as part of the \xBF escape.
  EXPECT_EQ(assemble_script("\xEF\xBB\xBF" "class A\r\n\tivars x\r\n").at(0).ivars.size(), 1u);
}

// Each text holds one error, and the line counts from 1 with the class header included.
TEST(Assembler, ErrorsNameTheLine) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"push_nil\n", "x.kasm:1: \"push_nil\" outside a class"},
      {"class A\npush_nil\n", "x.kasm:2: \"push_nil\" outside a method"},
      {"class A\nmethod m\n  frobnicate\n", "x.kasm:3: unknown instruction \"frobnicate\""},
      {"class A\nmethod m\n  jump nowhere\n", "x.kasm:3: unknown label \"nowhere\""},
      {"class A\nmethod m\nl:\nl:\n", "x.kasm:4: label l defined twice"},
      {"class A\nmethod m\n  push_int 128\n", "x.kasm:3: operand 128 is outside -128 to 127"},
      {"class A\nmethod m\n  push_local nobody\n", "x.kasm:3: unknown local \"nobody\""},
      {"class A\nmethod m\n  push_ivar nobody\n", "x.kasm:3: unknown instance variable \"nobody\""},
      {"class A\nmethod m\n  push_const $256\n", "x.kasm:3: operand 256 does not fit push_const; use the 16-bit form"},
      {"class A\nmethod m\n  send foo\n", "x.kasm:3: expected selector/argument count, found \"foo\""},
      {"class A\nmethod m\n  ret 1\n", "x.kasm:3: unexpected \"1\""},
      {"class A\nconst \"open\n", "x.kasm:2: unterminated string"},
      {"class A\nconst [1, 2\n", "x.kasm:2: missing ]"},
      {"class A\nconst 4294967296\n", "x.kasm:2: integer constant 4294967296 does not fit 32 bits"},
      {"class A\nconst what\n", "x.kasm:2: not a constant: \"what\""},
      {"class A\nmethod m primitive 3\n  ret\n", "x.kasm:3: a primitive method has no body"},
      {"class A\nmethod m(a\n", "x.kasm:2: missing )"},
      {"class A\nmethod m(a)/1\n", "x.kasm:2: unexpected \"/1\""},
      {"class A\nivar 256 x\n", "x.kasm:2: variable index 256 is outside 0 to 255"},
      {"class A\nend\n", "x.kasm:2: \"end\" outside a method"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of([&] { assemble_script(c.text, "x.kasm"); }), c.error) << c.text;

  std::string far = "class A\nmethod m\n  jump end\n";
  for (int i = 0; i < 130; ++i) far += "  nop\n";
  far += "end:\n";
  EXPECT_EQ(error_of([&] { assemble_script(far, "x.kasm"); }), "x.kasm:3: target end is too far for jump; use jump16");
}

// Text that uses every opcode, both operand forms and the awkward names.
constexpr std::string_view every_opcode = R"(
class "Odd Name" : Base
flags 9
ivar 0 a
ivar 5 "b c"
cvar 2 total
const #dup
const "dup"
const #dup
const 2.25
const [1, [], [@Base, #"x y"]]

method run/2
  nop
  nop1 4
  line 77
  locals 2
  push_cvar @Base 2
  push_cvar16 @Base 0
  pop_cvar @Base 1
  pop_cvar16 @Base 255
  push_ivar 5
  pop_ivar 0
  push_local 3
  pop_local 1
  push_int -128
  push_nil
  push_self
  push_true
  push_false
  push_caught
  clear_caught
  dup
  pop
  eq_ref
  ne_ref
  and
  or
  arith +
  arith -
  arith *
  arith /
  arith %
  arith &
  arith |
  arith ^
  arith =
  arith >
  arith <
  arith >=
  arith <=
  arith <>
  neg
  bit_not
  not
  push_const $2
  push_const #dup
  push_const16 "fresh"
  push_const 2.25
  send size/0
  send16 "at put"/2
  send_super //1
  send_super16 $0/3
  index_get
  index_set
back:
  try handler
  primitive 250
  end_try
  jump_false back
  jump16 back
  rethrow
handler:
  jump_false16 finish
  ret_top
  ret
finish:
classmethod "[]"/1
  push_local 0
  jump_false end
end:
)";

// Compares records, not text, since names of locals and labels need not survive. The source
// declares #dup twice and also "dup" as a string, so the printed text must keep duplicate
// constants apart and in their places for the indices to match.
TEST(Disassembler, PrintsTextThatAssemblesToTheSameRecord) {
  const Bytes record = write_class_record(assemble_script(every_opcode).at(0));
  VM vm;
  const std::string text = disassemble_class(vm, parse(record));
  // Declared outside the macro because ASSERT_NO_THROW runs its statement in a scope of its own.
  std::vector<AsmClass> again;
  ASSERT_NO_THROW(again = assemble_script(text, "disassembly")) << text;
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(write_class_record(again[0]), record) << text;
}

// A record keeps neither label nor argument names, so limit prints as 0 and labels get numbers.
// These follow position in the code, not first use: the first jump goes to done, yet top is L1. $0
// and #next name the same constant and print alike.
TEST(Disassembler, ReadableForm) {
  const auto source = parse(write_class_record(assemble_script(R"(
class Loop
const #next
method count(limit)
top:
  push_local limit
  jump_false done
  push_self
  send next/0
  push_const #next
  push_const $0
  jump top
done:
)").at(0)));
  VM vm;
  ClassObj owner;
  owner.source = source;
  const auto method = vm.build_method(&owner, source->instance_method_records.at(0));
  // The label done stands after the last instruction, so jump_false targets the very end of the
  // code; the listing must still print L2 there with nothing below it.
  EXPECT_TRUE(method->end_guard);
  EXPECT_EQ(disassemble_method(*method, *source, false),
            "method count/1\n"
            "L1:\n"
            "  push_local 0\n"
            "  jump_false L2\n"
            "  push_self\n"
            "  send next/0\n"
            "  push_const #next\n"
            "  push_const #next\n"
            "  jump L1\n"
            "L2:\n");
}

// B is the class with a method, placed between two empty ones, so a slip in the order or the
// record boundaries shows up in the checks at index 1.
TEST(ScriptImageOutput, PackedImageLoadsBackWithEveryClass) {
  const auto classes = assemble_script("class A\nclass B : A\nmethod m\n  ret\nclass C\n");
  std::vector<Bytes> records;
  for (const auto& c : classes) records.push_back(write_class_record(c));
  const Bytes packed = write_packed_image(records);
  const auto sources = parse_script_image(lzss_unpack(packed));
  ASSERT_EQ(sources.size(), 3u);
  // The whole body is a single ret, opcode 2.
  EXPECT_EQ(sources[1]->instance_method_records.at(0).code, "\x02");

  const auto entries = scenario_archive_entries(classes);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[1].dir, "script");
  EXPECT_EQ(entries[1].name, "B.scf");
  EXPECT_EQ(entries[1].data, records[1]);
}

// What ksnasm -d prints from: each of the three forms the assembler writes gives back its classes.
TEST(ClassesToPrint, ReadsARecordAnUnpackedImageAndAPackedOne) {
  const auto classes = assemble_script("class A\nclass B : A\nmethod m\n  ret\n");
  std::vector<Bytes> records;
  for (const auto& c : classes) records.push_back(write_class_record(c));
  struct Case {
    const char* form;
    Bytes file;
    std::vector<Bytes> names;
  } cases[] = {
      {"class record", records[1], {"B"}},
      {"unpacked image", write_script_image(records), {"A", "B"}},
      {"packed image", write_packed_image(records), {"A", "B"}},
  };
  // The same two classes serve all forms; the lone record is the second one, so it must give B
  // alone.
  for (const Case& c : cases) {
    std::vector<std::shared_ptr<ClassSource>> sources;
    ASSERT_NO_THROW(sources = read_classes_to_print(c.file)) << c.form;
    std::vector<Bytes> names;
    for (const auto& s : sources) names.push_back(s->name);
    EXPECT_EQ(names, c.names) << c.form;
  }
}

TEST(ClassesToPrint, NamesTheThreeFormsForAFileThatIsNoneOfThem) {
  const auto records = std::vector<Bytes>{write_class_record(assemble_script("class A\n").at(0))};
  const Bytes image = write_script_image(records);
  // Changing the first byte alone must be enough for the image to match none of the forms.
  Bytes wrong_size = image;
  wrong_size[0] = static_cast<char>(wrong_size[0] + 1);
  // "SCF" without its fourth byte, 0x1A, does not count as the start of a class record.
  for (const Bytes& file : {Bytes(), Bytes("SCF"), Bytes("plain text, not a script\n"), wrong_size}) {
    const std::string error = error_of([&] { read_classes_to_print(file); });
    EXPECT_THAT(error, HasSubstr("not a class record, an unpacked script image or a packed one")) << file;
    EXPECT_THAT(error, HasSubstr("\"SCF\" and the byte 0x1A")) << file;
  }
}

// A file that begins as one of the forms and breaks later is named as that form, with the fault.
TEST(ClassesToPrint, NamesTheFormOfADamagedFile) {
  const auto records = std::vector<Bytes>{write_class_record(assemble_script("class A\nconst 1\n").at(0))};
  const Bytes image = write_script_image(records);
  Bytes bad_offset = image;
  bad_offset[13] = '\x7F';  // the one record's offset, now past the end
  struct Case {
    Bytes file;
    const char* error;
  } cases[] = {
      {records[0].substr(0, records[0].size() - 1), "damaged class record: read past the end"},
      {bad_offset, "damaged unpacked script image: read past the end"},
      {lzss_pack(bad_offset), "damaged packed script image: read past the end"},
  };
  // The packed case compresses an image that is already damaged, so unpacking succeeds and the
  // fault appears only when the image inside is read; the message must still name the packed form.
  for (const Case& c : cases) EXPECT_EQ(error_of([&] { read_classes_to_print(c.file); }), c.error);
}

}  // namespace
}  // namespace ksn
