/*
 * Translates script assembly text into class records that hold a constant table, variables and
 * methods as bytecode. The text is first cut into tokens line by line, then each line is sorted
 * into a draft of its class, and only after the last line are the drafts encoded. Encoding walks a
 * class's constant lines and methods in file order, because both add to the same constant table
 * and their order decides the indexes. Each method body is gone through twice: once to place
 * labels and locals, once to write the bytes. The first error ends the whole run with an exception
 * that names the file and line.
 */
#include "scriptasm/assembler.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>

namespace ksn {

namespace {

// ---- Opcodes, written from the format's description -------------------------------------------

enum class Syntax { none, number, ivar, local, constant, cvar, send, target, arith, locals };

// Operand kinds: k_u16 and k_rel16 take two bytes in the code, the others one. The rel kinds hold
// signed distances from the jump's own opcode byte.
constexpr std::uint8_t k_u8 = 0, k_s8 = 1, k_u16 = 2, k_rel8 = 3, k_rel16 = 4;

// One instruction of the table. kinds lists the operands in the order their bytes are written,
// while syntax selects how encode reads them from the text; that case must produce exactly one
// value per kind.
struct OpSpec {
  std::string_view name;
  std::uint8_t opcode;
  std::vector<std::uint8_t> kinds;
  Syntax syntax;
};

// Built on the first call and kept for the life of the program, so the pointers that find_op
// returns stay valid. The "arith" row stands for fourteen opcodes: encode replaces its 16
// according to the operator.
const std::vector<OpSpec>& op_specs() {
  static const std::vector<OpSpec> entries = {
      {"nop", 0, {}, Syntax::none},
      {"nop1", 1, {k_u8}, Syntax::number},
      {"ret", 2, {}, Syntax::none},
      {"ret_top", 3, {}, Syntax::none},
      {"dup", 4, {}, Syntax::none},
      {"pop", 5, {}, Syntax::none},
      {"ne_ref", 6, {}, Syntax::none},
      {"eq_ref", 7, {}, Syntax::none},
      {"push_cvar", 8, {k_u8, k_u8}, Syntax::cvar},
      {"push_cvar16", 9, {k_u16, k_u8}, Syntax::cvar},
      {"pop_cvar", 10, {k_u8, k_u8}, Syntax::cvar},
      {"pop_cvar16", 11, {k_u16, k_u8}, Syntax::cvar},
      {"and", 12, {}, Syntax::none},
      {"or", 13, {}, Syntax::none},
      {"arith", 16, {}, Syntax::arith},
      {"neg", 30, {}, Syntax::none},
      {"bit_not", 31, {}, Syntax::none},
      {"push_ivar", 32, {k_u8}, Syntax::ivar},
      {"pop_ivar", 33, {k_u8}, Syntax::ivar},
      {"push_local", 34, {k_u8}, Syntax::local},
      {"pop_local", 35, {k_u8}, Syntax::local},
      {"push_int", 36, {k_s8}, Syntax::number},
      {"push_nil", 37, {}, Syntax::none},
      {"push_self", 38, {}, Syntax::none},
      {"push_true", 40, {}, Syntax::none},
      {"push_false", 41, {}, Syntax::none},
      {"push_caught", 42, {}, Syntax::none},
      {"not", 43, {}, Syntax::none},
      {"send", 48, {k_u8, k_u8}, Syntax::send},
      {"send_super", 49, {k_u8, k_u8}, Syntax::send},
      {"send16", 50, {k_u8, k_u16}, Syntax::send},
      {"send_super16", 51, {k_u8, k_u16}, Syntax::send},
      {"primitive", 52, {k_u8}, Syntax::number},
      {"jump", 64, {k_rel8}, Syntax::target},
      {"jump16", 65, {k_rel16}, Syntax::target},
      {"jump_false", 68, {k_rel8}, Syntax::target},
      {"jump_false16", 69, {k_rel16}, Syntax::target},
      {"push_const", 80, {k_u8}, Syntax::constant},
      {"push_const16", 81, {k_u16}, Syntax::constant},
      {"index_get", 100, {}, Syntax::none},
      {"index_set", 101, {}, Syntax::none},
      {"clear_caught", 104, {}, Syntax::none},
      {"try", 105, {k_rel16}, Syntax::target},
      {"end_try", 106, {}, Syntax::none},
      {"rethrow", 107, {}, Syntax::none},
      {"locals", 108, {k_u8}, Syntax::locals},
      {"line", 109, {k_u16}, Syntax::number},
  };
  return entries;
}

// Opcodes 16 to 29, in order.
constexpr std::string_view arith_ops[] = {"+", "-", "*", "/", "%", "&", "|", "^", "=", ">", "<", ">=", "<=", "<>"};

// Compares whole names, case included, and returns null for an unknown one so that the caller can
// report it with its line.
const OpSpec* find_op(std::string_view name) {
  for (const OpSpec& s : op_specs()) {
    if (s.name == name) return &s;
  }
  return nullptr;
}

// The first pass of encode advances its offsets by this count, so it must agree with what the
// second pass writes or every later label is wrong. For send16 it gives 1 + 2 = 3, and with the
// opcode the instruction takes 4 bytes.
std::size_t operand_bytes(const OpSpec& s) {
  std::size_t n = 0;
  for (auto k : s.kinds) n += (k == k_u16 || k == k_rel16) ? 2 : 1;
  return n;
}

// ---- Lines and tokens ---------------------------------------------------------------------------

enum class Tok { word, string, punct };

// A piece of a line. A string's text has its quotes removed and escapes resolved, so kind is what
// tells a quoted "[" from the punctuation mark. A word is never empty, which lets callers read its
// first character; a string may be empty.
struct Token {
  Tok kind;
  Bytes text;
};

// The tokens of one source line with its number, counted from 1 for error messages.
struct Line {
  int number = 0;
  std::vector<Token> tokens;
};

// Carries the file name to wherever an error can arise. fail_at never returns, so a parsing
// function may end with it without returning a value.
struct Context {
  std::string file;

  [[noreturn]] void fail_at(int line, const std::string& what) const {
    throw std::runtime_error(file + ":" + std::to_string(line) + ": " + what);
  }
};

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }
bool is_punct(char c) { return c == ',' || c == '(' || c == ')' || c == '[' || c == ']'; }

// The value 0 to 15 of a hex digit in either case, or -1 for any other character.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Splits one line, dropping everything from a ';' that stands outside a string. A word also ends
// at a quote or punctuation mark, so foo(a,b) becomes six tokens and "a b"/2 becomes a string
// followed by the word /2. The parsers of names and selectors depend on these splits.
std::vector<Token> tokenize(std::string_view text, int number, const Context& ctx) {
  std::vector<Token> out;
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (is_space(c)) {
      ++i;
    } else if (c == ';') {
      break;
    } else if (is_punct(c)) {
      out.push_back({Tok::punct, Bytes(1, c)});
      ++i;
    } else if (c == '"') {
      Bytes s;
      ++i;
      // Ends at the closing quote. Since text is a single line, a string cannot run on to the next
      // one.
      for (;;) {
        if (i >= text.size()) ctx.fail_at(number, "unterminated string");
        const char d = text[i++];
        if (d == '"') break;
        if (d != '\\') {
          s.push_back(d);
          continue;
        }
        if (i >= text.size()) ctx.fail_at(number, "unterminated string");
        const char e = text[i++];
        switch (e) {
          case '\\': s.push_back('\\'); break;
          case '"': s.push_back('"'); break;
          case 'n': s.push_back('\n'); break;
          case 't': s.push_back('\t'); break;
          case 'r': s.push_back('\r'); break;
          case '0': s.push_back('\0'); break;
          case 'x': {
            // Both digits must lie within the line before either is read, and the second is looked
            // at only if the first is valid. \x41 gives 4 * 16 + 1 = 65.
            const int h = i + 1 < text.size() ? hex_digit(text[i]) : -1;
            const int l = h >= 0 ? hex_digit(text[i + 1]) : -1;
            if (l < 0) ctx.fail_at(number, "\\x needs two hex digits");
            s.push_back(static_cast<char>(h * 16 + l));
            i += 2;
            break;
          }
          default:
            ctx.fail_at(number, std::string("unknown escape \\") + e);
        }
      }
      out.push_back({Tok::string, std::move(s)});
    } else {
      const std::size_t start = i;
      while (i < text.size() && !is_space(text[i]) && text[i] != ';' && text[i] != '"' && !is_punct(text[i])) ++i;
      out.push_back({Tok::word, Bytes(text.substr(start, i - start))});
    }
  }
  return out;
}

// Reads a whole token as a decimal or 0x integer with an optional sign, or returns nothing if any
// character is left over. The sign and prefix are removed by hand because std::from_chars takes
// neither a '+' nor "0x". So -0x10 gives -16, while a lone "-" or "0x" is no number.
std::optional<std::int64_t> parse_int(std::string_view t) {
  bool negative = false;
  if (!t.empty() && (t[0] == '-' || t[0] == '+')) {
    negative = t[0] == '-';
    t.remove_prefix(1);
  }
  int base = 10;
  if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
    base = 16;
    t.remove_prefix(2);
  }
  if (t.empty()) return std::nullopt;
  std::uint64_t v = 0;
  const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v, base);
  // The limit of 2^62 keeps the cast and the negation below within the signed range.
  if (ec != std::errc() || end != t.data() + t.size() || v > (1ull << 62)) return std::nullopt;
  const auto s = static_cast<std::int64_t>(v);
  return negative ? -s : s;
}

// Asks for a point or an exponent, so that plain digits and ordinary words are not taken for
// floats. The infinities and nan are matched by name first, since they have neither. A value out
// of float's range, such as 1e99, is refused.
std::optional<float> parse_float(std::string_view t) {
  if (t == "inf" || t == "+inf") return std::numeric_limits<float>::infinity();
  if (t == "-inf") return -std::numeric_limits<float>::infinity();
  if (t == "nan") return std::numeric_limits<float>::quiet_NaN();
  if (t.find_first_of(".eE") == std::string_view::npos) return std::nullopt;
  if (!t.empty() && t[0] == '+') t.remove_prefix(1);
  float f = 0;
  const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), f);
  if (ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
  return f;
}

// A cursor over one line's tokens, with errors that name the line.
struct Cursor {
  // Both are references, so the line and the context must outlive the cursor.
  const Line& line;
  const Context& ctx;
  // Index of the next token to read. Callers set it directly to skip a directive word or to start
  // after a mnemonic.
  std::size_t i = 0;

  bool at_end() const { return i >= line.tokens.size(); }
  const Token* peek() const { return at_end() ? nullptr : &line.tokens[i]; }
  // The reference points into the line, not the cursor, so it stays good after further tokens are
  // read.
  const Token& next(std::string_view what) {
    if (at_end()) fail("missing " + std::string(what));
    return line.tokens[i++];
  }
  bool take_punct(char c) {
    if (!at_end() && line.tokens[i].kind == Tok::punct && line.tokens[i].text[0] == c) {
      ++i;
      return true;
    }
    return false;
  }
  // Called once a statement or instruction has read all it takes, so that surplus tokens are an
  // error instead of being ignored.
  void expect_end() {
    if (!at_end()) fail("unexpected \"" + line.tokens[i].text + "\"");
  }
  [[noreturn]] void fail(const std::string& what) const { ctx.fail_at(line.number, what); }

  // Reads a number with both bounds included. A quoted "5" is refused, because only a word can be
  // a number here.
  std::int64_t integer(std::string_view what, std::int64_t lo, std::int64_t hi) {
    const Token& t = next(what);
    const auto v = t.kind == Tok::word ? parse_int(t.text) : std::nullopt;
    if (!v) fail("expected " + std::string(what) + ", found \"" + t.text + "\"");
    if (*v < lo || *v > hi) fail(std::string(what) + " " + t.text + " is outside " + std::to_string(lo) + " to " + std::to_string(hi));
    return *v;
  }

  // Takes a word or a string, so a name that contains spaces or punctuation can be written in
  // quotes.
  Bytes name(std::string_view what) {
    const Token& t = next(what);
    if (t.kind == Tok::punct) fail("expected " + std::string(what) + ", found \"" + t.text + "\"");
    return t.text;
  }
};

// ---- Constants ----------------------------------------------------------------------------------

constexpr int max_list_depth = 256;

// Makes a constant of one kind. parse_literal uses tag 0 for nil, 1 integer, 2 false, 3 float, 4
// true, 5 string, 6 an @name, 7 a #name and 8 a list; the caller fills in a number or the
// elements.
AsmConstant tagged(std::uint8_t tag, Bytes text = {}) {
  AsmConstant c;
  c.tag = tag;
  c.text = std::move(text);
  return c;
}

// Reads one constant and leaves the cursor after it, calling itself for the elements of a list.
// The depth check bounds that recursion, so deeply nested input gives an error and not a stack
// overflow.
AsmConstant parse_literal(Cursor& in, int depth) {
  if (depth > max_list_depth) in.fail("lists nested too deep");
  const Token& t = in.next("constant");
  // Strings are settled before the words are compared, so "nil" in quotes is text and not the nil
  // constant.
  if (t.kind == Tok::string) return tagged(5, t.text);
  if (t.kind == Tok::punct) {
    if (t.text != "[") in.fail("unexpected \"" + t.text + "\"");
    AsmConstant list = tagged(8);
    for (;;) {
      if (in.take_punct(']')) break;
      // Commas are skipped wherever they stand, so [1 2] and [1, 2,] give the same two elements.
      if (in.take_punct(',')) continue;
      if (in.at_end()) in.fail("missing ]");
      list.elements.push_back(parse_literal(in, depth + 1));
    }
    return list;
  }
  const std::string_view w = t.text;
  if (w == "nil") return tagged(0);
  if (w == "true") return tagged(4);
  if (w == "false") return tagged(2);
  if (w[0] == '#' || w[0] == '@') {
    const std::uint8_t tag = w[0] == '#' ? 7 : 6;
    // The name either follows the sign directly, as in #foo, or is quoted, as in #"a b". The
    // tokenizer splits the quoted form into a lone sign and a string, hence the second token.
    if (w.size() > 1) return tagged(tag, Bytes(w.substr(1)));
    const Token& quoted = in.next("name");
    if (quoted.kind != Tok::string) in.fail("expected a quoted name after " + Bytes(w));
    return tagged(tag, quoted.text);
  }
  if (w[0] == '$') in.fail("a constant table index ($n) cannot stand inside a constant");
  // Integers are tried before floats because a hex number may contain an e: 0x1e5 is the integer
  // 485.
  if (const auto v = parse_int(w)) {
    if (*v < std::numeric_limits<std::int32_t>::min() || *v > std::numeric_limits<std::int32_t>::max()) {
      in.fail("integer constant " + Bytes(w) + " does not fit 32 bits");
    }
    AsmConstant c = tagged(1);
    c.int_value = static_cast<std::int32_t>(*v);
    return c;
  }
  if (const auto f = parse_float(w)) {
    AsmConstant c = tagged(3);
    c.float_value = *f;
    return c;
  }
  in.fail("not a constant: \"" + Bytes(w) + "\"");
}

// Returns the index of the first equal constant and appends only when there is none, so repeated
// uses share one entry. Existing entries never move, which keeps the indexes already written into
// code correct.
std::size_t intern(AsmClass& cls, AsmConstant c) {
  for (std::size_t i = 0; i < cls.constants.size(); ++i) {
    if (cls.constants[i] == c) return i;
  }
  cls.constants.push_back(std::move(c));
  return cls.constants.size() - 1;
}

// ---- Classes and methods ------------------------------------------------------------------------

struct MethodDraft {
  // True for a classmethod line; decides which of the class's two method lists gets the result.
  bool class_side = false;
  Bytes name;
  // The number of arguments, given as a count or taken from arg_names, which stays empty when a
  // count was written.
  int argc = 0;
  std::vector<Bytes> arg_names;
  // When set, the method consists of this primitive alone and its body must be empty.
  std::optional<std::int64_t> primitive;
  std::vector<Line> body;
  int line = 0;
};

// A class while its lines are being gathered. The pointers in order lead into the assembler's own
// list of lines, which therefore must not grow once the first draft exists.
struct ClassDraft {
  AsmClass out;
  int line = 0;
  // Constant lines (a Line) and methods (an index into methods), in file order: constants enter
  // the table in the order the text first names them.
  std::vector<std::pair<const Line*, std::size_t>> order;
  std::vector<MethodDraft> methods;
};

// Marks an entry of order as a constant line; in a method's entry the line pointer is null
// instead.
constexpr std::size_t no_method = static_cast<std::size_t>(-1);

// Goes through the whole list without stopping, so when a name is declared twice the later
// declaration wins.
std::optional<std::uint8_t> find_var(const std::vector<AsmVar>& vars, std::string_view name) {
  std::optional<std::uint8_t> found;
  for (const AsmVar& v : vars) {
    if (v.name == name) found = v.index;
  }
  return found;
}

// Holds the state of one assembly. run adds to lines_ and classes_ without clearing them, so each
// text needs its own object.
class Assembler {
 public:
  explicit Assembler(Context ctx) : ctx_(std::move(ctx)) {}

  std::vector<AsmClass> run(std::string_view text) {
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);  // a UTF-8 mark some editors write
    int number = 0;
    std::size_t start = 0;
    // The <= lets an empty text or an empty last line pass through once more; start then becomes
    // size + 1 and the loop ends.
    while (start <= text.size()) {
      std::size_t end = text.find('\n', start);
      if (end == std::string_view::npos) end = text.size();
      ++number;
      Line line{number, tokenize(text.substr(start, end - start), number, ctx_)};
      if (!line.tokens.empty()) lines_.push_back(std::move(line));
      start = end + 1;
    }
    // Starts only after every line is stored, because drafts keep pointers to elements of lines_
    // and a growing vector would move them.
    for (const Line& line : lines_) statement(line);
    std::vector<AsmClass> out;
    for (ClassDraft& c : classes_) {
      finish(c);
      out.push_back(std::move(c.out));
    }
    return out;
  }

 private:
  // Sorts one line by its first word. Directive words are tested before the method body, so they
  // keep their meaning inside a method, and a line that matches none of them is stored as an
  // instruction line.
  void statement(const Line& line) {
    Cursor in{line, ctx_};
    const Token& first = line.tokens[0];
    // A quoted first token yields an empty word, so "class" in quotes does not start a class.
    const std::string_view word = first.kind == Tok::word ? std::string_view(first.text) : std::string_view();
    if (word == "class") {
      in.i = 1;
      class_header(in);
      return;
    }
    if (classes_.empty()) in.fail("\"" + first.text + "\" outside a class");
    ClassDraft& cls = classes_.back();
    in.i = 1;
    if (word == "method" || word == "classmethod") {
      method_header(in, cls, word == "classmethod");
    } else if (word == "end") {
      // The end line is optional: a following class or method line also closes the method before
      // it.
      if (!in_method_) in.fail("\"end\" outside a method");
      in.expect_end();
      in_method_ = false;
    } else if (word == "flags") {
      cls.out.flags = static_cast<std::uint8_t>(in.integer("flags", 0, 255));
      in.expect_end();
    } else if (word == "version") {
      cls.out.version = static_cast<std::uint8_t>(in.integer("version", 0, 255));
      in.expect_end();
    } else if (word == "ivar" || word == "cvar") {
      auto& vars = word == "ivar" ? cls.out.ivars : cls.out.cvars;
      const auto index = static_cast<std::uint8_t>(in.integer("variable index", 0, 255));
      vars.push_back({index, in.name("variable name")});
      in.expect_end();
    } else if (word == "ivars" || word == "cvars") {
      auto& vars = word == "ivars" ? cls.out.ivars : cls.out.cvars;
      while (!in.at_end()) {
        int next = 0;
        // Continues after the highest index in use, not after the number of variables. Following
        // "ivar 4 a", the line "ivars b c" gives b index 5 and c index 6.
        for (const AsmVar& v : vars) next = std::max(next, v.index + 1);
        if (next > 255) in.fail("more than 256 variables");
        vars.push_back({static_cast<std::uint8_t>(next), in.name("variable name")});
      }
    } else if (word == "const") {
      if (in.at_end()) in.fail("missing constant");
      // The constants are parsed later, in finish, so that they take their place in the table
      // among those of the methods before and after them.
      cls.order.emplace_back(&line, no_method);
    } else if (in_method_) {
      cls.methods.back().body.push_back(line);
    } else {
      in.fail("\"" + first.text + "\" outside a method");
    }
  }

  // Accepts the superclass colon either attached to the name, as in "A: B", or as a token of its
  // own, as in "A : B".
  void class_header(Cursor& in) {
    in_method_ = false;
    ClassDraft c;
    c.line = in.line.number;
    Bytes name = in.name("class name");
    bool want_super = false;
    // Looks back at the name's token: a quoted name that ends in ':' keeps it as part of the name.
    if (in.line.tokens[in.i - 1].kind == Tok::word && name.size() > 1 && name.back() == ':') {
      name.pop_back();
      want_super = true;
    } else if (const Token* t = in.peek(); t && t->kind == Tok::word && t->text == ":") {
      ++in.i;
      want_super = true;
    }
    c.out.name = std::move(name);
    if (want_super) c.out.super_name = in.name("superclass name");
    in.expect_end();
    classes_.push_back(std::move(c));
  }

  // Reads the name, then either /count or a list of argument names in parentheses, then an
  // optional primitive number. The body lines that follow are added to this draft by statement.
  void method_header(Cursor& in, ClassDraft& cls, bool class_side) {
    MethodDraft m;
    m.class_side = class_side;
    m.line = in.line.number;
    const Token& t = in.next("method name");
    bool counted = false;
    if (t.kind == Tok::punct) in.fail("expected a method name");
    if (t.kind == Tok::word) {
      // Splits at the last slash, so //1 is the method / with one argument. A slash in first
      // position does not split, which makes a lone / a name with no arguments.
      const auto slash = t.text.rfind('/');
      if (slash != Bytes::npos && slash > 0) {
        m.name = t.text.substr(0, slash);
        const auto argc = parse_int(std::string_view(t.text).substr(slash + 1));
        if (!argc || *argc < 0 || *argc > 0xFFFF) in.fail("bad argument count in \"" + t.text + "\"");
        m.argc = static_cast<int>(*argc);
        counted = true;
      } else {
        m.name = t.text;
      }
    } else {
      m.name = t.text;
      // After a quoted name the count is a separate token, since the closing quote ended the
      // string.
      if (const Token* n = in.peek(); n && n->kind == Tok::word && n->text.size() > 1 && n->text[0] == '/') {
        const auto argc = parse_int(std::string_view(n->text).substr(1));
        if (!argc || *argc < 0 || *argc > 0xFFFF) in.fail("bad argument count \"" + n->text + "\"");
        m.argc = static_cast<int>(*argc);
        counted = true;
        ++in.i;
      }
    }
    if (in.take_punct('(')) {
      if (counted) in.fail("give the argument count or the argument names, not both");
      while (!in.take_punct(')')) {
        if (in.take_punct(',')) continue;
        if (in.at_end()) in.fail("missing )");
        m.arg_names.push_back(in.name("argument name"));
      }
      m.argc = static_cast<int>(m.arg_names.size());
    }
    if (const Token* p = in.peek(); p && p->kind == Tok::word && p->text == "primitive") {
      ++in.i;
      m.primitive = in.integer("primitive number", 0, 255);
    }
    in.expect_end();
    // The index is taken before the push, so it is that of the draft about to be added.
    cls.order.emplace_back(nullptr, cls.methods.size());
    cls.methods.push_back(std::move(m));
    in_method_ = true;
  }

  // Turns a draft into the finished class, filling the constant table as it goes. It must follow
  // order, since encode enters constants for the instructions of each method.
  void finish(ClassDraft& cls) {
    for (const auto& [line, method] : cls.order) {
      if (method == no_method) {
        // The cursor starts at 1, past the word const. These constants are appended without a
        // search for equals, so a listed duplicate keeps its own index.
        Cursor in{*line, ctx_, 1};
        while (!in.at_end()) cls.out.constants.push_back(parse_literal(in, 0));
      } else {
        MethodDraft& m = cls.methods[method];
        AsmMethod out{m.name, static_cast<std::uint16_t>(m.argc), encode(cls, m)};
        (m.class_side ? cls.out.class_methods : cls.out.instance_methods).push_back(std::move(out));
      }
    }
    if (cls.out.constants.size() > 0xFFFF) ctx_.fail_at(cls.line, "more than 65535 constants");
  }

  // An instruction placed by the first pass of encode. offset is the position of its opcode byte
  // within the method, the point from which jumps are measured.
  struct Item {
    const Line* line;
    std::size_t first;  // index of the mnemonic token
    std::size_t offset;
    const OpSpec* op_entry;  // null for "bytes"
  };

  // Produces a method's bytecode. The first pass computes every offset and names every local, so
  // the second can resolve jumps to later labels and locals declared further down. Constants are
  // entered during the second pass, in the order the instructions name them.
  Bytes encode(ClassDraft& cls, MethodDraft& m) {
    if (m.primitive) {
      if (!m.body.empty()) ctx_.fail_at(m.body.front().number, "a primitive method has no body");
      // The opcode of primitive with its number, then the opcode of ret.
      return Bytes{static_cast<char>(52), static_cast<char>(*m.primitive), static_cast<char>(2)};
    }
    std::map<Bytes, std::int64_t> locals;
    for (std::size_t i = 0; i < m.arg_names.size(); ++i) locals[m.arg_names[i]] = static_cast<std::int64_t>(i);
    // Arguments take the first slots even when only their count is known, so declared locals are
    // numbered from argc.
    std::int64_t next_local = m.argc;
    std::map<Bytes, std::size_t> labels;
    std::vector<Item> items;

    std::size_t offset = 0;
    for (const Line& line : m.body) {
      Cursor in{line, ctx_};
      // A line may start with several labels, all marking the same offset. With nothing after them
      // they mark the next instruction, or the end of the code.
      while (!in.at_end()) {
        const Token& t = line.tokens[in.i];
        if (t.kind != Tok::word || t.text.size() < 2 || t.text.back() != ':') break;
        const Bytes label = t.text.substr(0, t.text.size() - 1);
        if (!labels.emplace(label, offset).second) in.fail("label " + label + " defined twice");
        ++in.i;
      }
      if (in.at_end()) continue;
      const Token& mnemonic = line.tokens[in.i];
      if (mnemonic.kind != Tok::word) in.fail("expected an instruction, found \"" + mnemonic.text + "\"");
      if (mnemonic.text == "bytes") {
        items.push_back({&line, in.i, offset, nullptr});
        // Counts one byte per remaining token. The second pass accepts only numbers there, so a
        // comma is an error and the two counts agree.
        offset += line.tokens.size() - in.i - 1;
        continue;
      }
      const OpSpec* op_entry = find_op(mnemonic.text);
      if (!op_entry) in.fail("unknown instruction \"" + mnemonic.text + "\"");
      if (op_entry->syntax == Syntax::locals) {
        // A name takes the next slot and a number skips that many. In a method with one argument,
        // "locals x 2 y" gives x slot 1 and y slot 4.
        for (std::size_t k = in.i + 1; k < line.tokens.size(); ++k) {
          const Token& n = line.tokens[k];
          if (n.kind == Tok::word && parse_int(n.text)) {
            next_local += *parse_int(n.text);
          } else if (n.kind != Tok::punct) {
            locals[n.text] = next_local++;
          }
        }
      }
      items.push_back({&line, in.i, offset, op_entry});
      offset += 1 + operand_bytes(*op_entry);
    }

    Bytes code;
    for (const Item& item : items) {
      Cursor in{*item.line, ctx_, item.first + 1};
      if (!item.op_entry) {
        while (!in.at_end()) code.push_back(static_cast<char>(in.integer("byte", -128, 255)));
        continue;
      }
      const OpSpec& s = *item.op_entry;
      std::uint8_t opcode = s.opcode;
      std::vector<std::int64_t> values;
      switch (s.syntax) {
        case Syntax::none:
          break;
        case Syntax::number:
          // The bounds follow the operand's kind: -128 to 127 for k_s8, 0 to 65535 for k_u16,
          // otherwise 0 to 255.
          values.push_back(in.integer("operand", s.kinds[0] == k_s8 ? -128 : 0, s.kinds[0] == k_u16 ? 0xFFFF : (s.kinds[0] == k_s8 ? 127 : 255)));
          break;
        case Syntax::ivar:
          values.push_back(variable(in, cls.out.ivars, "instance variable"));
          break;
        case Syntax::local: {
          const Token& t = in.next("local");
          // A bare number is a slot index as it stands. A local whose name looks like a number can
          // be reached by quoting it.
          if (const auto v = t.kind == Tok::word ? parse_int(t.text) : std::nullopt) {
            values.push_back(*v);
          } else if (const auto it = locals.find(t.text); it != locals.end()) {
            values.push_back(it->second);
          } else {
            in.fail("unknown local \"" + t.text + "\"");
          }
          break;
        }
        case Syntax::constant:
          values.push_back(constant_operand(in, cls, nullptr));
          break;
        case Syntax::cvar: {
          Bytes class_name;
          values.push_back(constant_operand(in, cls, &class_name));
          const ClassDraft* owner = nullptr;
          for (const ClassDraft& c : classes_) {
            if (c.out.name == class_name) owner = &c;
          }
          values.push_back(variable(in, owner ? owner->out.cvars : std::vector<AsmVar>{}, "class variable"));
          break;
        }
        case Syntax::send:
          send_operands(in, cls, values);
          break;
        case Syntax::target: {
          const Token& t = in.next("jump target");
          std::int64_t relative = 0;
          // Only a number with a sign is a distance; without one the token is looked up as a
          // label.
          if (t.kind == Tok::word && (t.text[0] == '+' || t.text[0] == '-') && parse_int(t.text)) {
            relative = *parse_int(t.text);
          } else if (const auto it = labels.find(t.text); it != labels.end()) {
            // The distance runs from the jump's opcode, not from the next instruction: a jump at
            // offset 10 to a label at 4 gives -6.
            relative = static_cast<std::int64_t>(it->second) - static_cast<std::int64_t>(item.offset);
          } else {
            in.fail("unknown label \"" + t.text + "\"");
          }
          const std::int64_t limit = s.kinds[0] == k_rel8 ? 127 : 32767;
          if (relative < -limit - 1 || relative > limit) {
            in.fail("target " + t.text + " is too far for " + std::string(s.name) +
                    (s.kinds[0] == k_rel8 ? "; use " + std::string(s.name) + "16" : ""));
          }
          values.push_back(relative);
          break;
        }
        case Syntax::arith: {
          const Token& t = in.next("operator");
          std::size_t k = 0;
          while (k < std::size(arith_ops) && arith_ops[k] != t.text) ++k;
          if (k == std::size(arith_ops)) in.fail("unknown operator \"" + t.text + "\"");
          // The operator's position in arith_ops selects the opcode: "=" stands at index 8 and
          // gives 24.
          opcode = static_cast<std::uint8_t>(16 + k);
          break;
        }
        case Syntax::locals: {
          std::int64_t count = 0;
          while (!in.at_end()) {
            const Token& t = in.next("local");
            if (t.kind == Tok::punct) continue;
            // Must count as the first pass does: "locals x 2 y" reserves 1 + 2 + 1 = 4 slots.
            count += (t.kind == Tok::word && parse_int(t.text)) ? *parse_int(t.text) : 1;
          }
          if (count < 0 || count > 255) in.fail("locals takes 0 to 255");
          values.push_back(count);
          break;
        }
      }
      in.expect_end();
      code.push_back(static_cast<char>(opcode));
      for (std::size_t k = 0; k < s.kinds.size(); ++k) {
        const std::int64_t v = values[k];
        const std::uint8_t kind = s.kinds[k];
        const bool wide = kind == k_u16 || kind == k_rel16;
        const std::int64_t hi = wide ? 0xFFFF : 0xFF;
        // Constant indexes and local slots can outgrow their operand, so unsigned values are
        // checked here. Signed ones were held to their range when they were read.
        if ((kind == k_u8 || kind == k_u16) && (v < 0 || v > hi)) {
          in.fail("operand " + std::to_string(v) + " does not fit " + std::string(s.name) +
                  (wide ? "" : "; use the 16-bit form"));
        }
        // The low byte goes first, and masking stores negatives in two's complement: -6 becomes
        // 0xFA, and a 16-bit -300 becomes 0xD4, 0xFE.
        code.push_back(static_cast<char>(v & 0xFF));
        if (wide) code.push_back(static_cast<char>((v >> 8) & 0xFF));
      }
    }
    if (code.size() > 0xFFFF) ctx_.fail_at(m.line, "method code longer than 65535 bytes");
    return code;
  }

  // Resolves a variable operand. A number from 0 to 255 is used without looking in vars, so it
  // works for a variable that was never declared by name.
  std::int64_t variable(Cursor& in, const std::vector<AsmVar>& vars, std::string_view what) {
    const Token& t = in.next(what);
    if (const auto v = t.kind == Tok::word ? parse_int(t.text) : std::nullopt) {
      if (*v < 0 || *v > 255) in.fail(std::string(what) + " index outside 0 to 255");
      return *v;
    }
    if (const auto index = find_var(vars, t.text)) return *index;
    in.fail("unknown " + std::string(what) + " \"" + t.text + "\"");
  }

  // A literal (entered in the table) or $n (a table index as it stands).
  std::int64_t constant_operand(Cursor& in, ClassDraft& cls, Bytes* class_name) {
    const Token* t = in.peek();
    if (t && t->kind == Tok::word && t->text.size() > 1 && t->text[0] == '$') {
      ++in.i;
      const auto v = parse_int(std::string_view(t->text).substr(1));
      // The index is used as written and enters nothing in the table; encode later checks that it
      // fits the operand.
      if (!v || *v < 0) in.fail("bad constant index \"" + t->text + "\"");
      return *v;
    }
    AsmConstant c = parse_literal(in, 0);
    // Only an @name constant reports its text through class_name; for other constants the caller's
    // string is left unchanged.
    if (class_name && c.tag == 6) *class_name = c.text;
    return static_cast<std::int64_t>(intern(cls.out, std::move(c)));
  }

  // SELECTOR/ARGC, "selector"/ARGC or $n/ARGC; pushes the argument count, then the constant.
  void send_operands(Cursor& in, ClassDraft& cls, std::vector<std::int64_t>& values) {
    const Token& t = in.next("selector/argument count");
    Bytes selector;
    std::string_view count;
    std::optional<std::int64_t> index;
    if (t.kind == Tok::word) {
      // The last slash separates the count, so the selector / with one argument is written //1.
      const auto slash = t.text.rfind('/');
      if (slash == Bytes::npos || slash == 0) in.fail("expected selector/argument count, found \"" + t.text + "\"");
      selector = t.text.substr(0, slash);
      count = std::string_view(t.text).substr(slash + 1);
      if (selector[0] == '$') {
        index = parse_int(std::string_view(selector).substr(1));
        if (!index || *index < 0) in.fail("bad constant index \"" + selector + "\"");
      } else if (selector[0] == '#') {
        // A leading # is optional, so #foo/1 and foo/1 enter the same constant. A quoted selector
        // skips these tests and keeps a leading # or $ as text.
        selector.erase(0, 1);
      }
    } else if (t.kind == Tok::string) {
      selector = t.text;
      const Token& n = in.next("/argument count");
      if (n.kind != Tok::word || n.text.size() < 2 || n.text[0] != '/') in.fail("expected /argument count after the selector");
      count = std::string_view(n.text).substr(1);
    } else {
      in.fail("expected a selector");
    }
    const auto argc = parse_int(count);
    if (!argc || *argc < 0 || *argc > 255) in.fail("bad argument count \"" + Bytes(count) + "\"");
    // The count goes before the constant because the send rows list their operand kinds in that
    // order.
    values.push_back(*argc);
    values.push_back(index ? *index : static_cast<std::int64_t>(intern(cls.out, tagged(7, selector))));
  }

  Context ctx_;
  std::vector<Line> lines_;
  // In file order; while lines are being sorted, the last one is the class that receives them.
  std::vector<ClassDraft> classes_;
  bool in_method_ = false;
};

}  // namespace

// Uses a new Assembler for each call. The tokens copy what they need, so text has to live only
// until the call returns. Bad input throws std::runtime_error.
std::vector<AsmClass> assemble_script(std::string_view text, std::string_view file_name) {
  Assembler assembler(Context{std::string(file_name)});
  return assembler.run(text);
}

// Lists the table with the "arith" row expanded into one entry per operator, opcodes 16 to 29, all
// under the same name.
std::vector<AsmOpcode> assembler_opcodes() {
  std::vector<AsmOpcode> out;
  for (const OpSpec& s : op_specs()) {
    if (s.syntax == Syntax::arith) {
      for (std::uint8_t k = 0; k < std::size(arith_ops); ++k) out.push_back({s.name, static_cast<std::uint8_t>(16 + k), s.kinds});
    } else {
      out.push_back({s.name, s.opcode, s.kinds});
    }
  }
  return out;
}

}  // namespace ksn
