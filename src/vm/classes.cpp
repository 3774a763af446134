// Building classes from their sources: method decoding, the class builder and its lookup, the
// constant tables, and the patch that hooks the program's PortHooks class into the main menu.
//
// Decoding turns the record's bytecode into fixed-size Instructions once, so the interpreter never
// parses operands while running. Because the interpreter then indexes its tables without checks,
// the decoder is where a damaged method is stopped: operands must lie inside the code, targets
// must be instruction starts, constant operands must name an entry of the class's constant table
// (a Symbol for a send, a Class for a class variable), and control must never run off the end
// (where it could, an extra "ret" is appended and the method marked with end_guard). Error texts
// are built only on failure: this loop runs over every instruction of the game at start-up.

#include <chrono>
#include <cstdio>
#include <set>

#include "vm/vm.hpp"

namespace ksn {

namespace {

std::int32_t read_operand(const Bytes& code, std::uint64_t& pos, std::uint8_t kind, const Bytes& name) {
  const std::uint64_t width = (kind == static_cast<std::uint8_t>(OperandKind::u16) ||
                               kind == static_cast<std::uint8_t>(OperandKind::rel16))
                                  ? 2
                                  : 1;
  if (!fits(pos, width, code.size())) fail("instruction runs past the end of the code in " + name);
  const auto lo = static_cast<std::uint8_t>(code[pos]);
  const std::uint16_t word = width == 2 ? static_cast<std::uint16_t>(lo | static_cast<std::uint8_t>(code[pos + 1]) << 8) : lo;
  pos += width;
  switch (static_cast<OperandKind>(kind)) {
    case OperandKind::s8:
    case OperandKind::rel8:
      return static_cast<std::int8_t>(lo);
    case OperandKind::rel16:
      return static_cast<std::int16_t>(word);
    default:
      return word;
  }
}

bool ends_control(std::uint8_t o) {
  return o == op(Op::ret) || o == op(Op::ret_top) || o == op(Op::jump) || o == op(Op::jump16) ||
         o == op(Op::rethrow);
}

const MethodEntry* own_entry(VM& vm, ClassObj* cls, std::string_view selector, std::int32_t argc) {
  const auto it = cls->instance_methods.find(method_key(argc, vm.selector_id(selector)));
  return it == cls->instance_methods.end() ? nullptr : &it->second;
}

Instruction ins(Op o, std::int32_t a = 0, std::int32_t b = 0) { return Instruction{op(o), a, b}; }

}  // namespace

Ref<Method> VM::build_method(ClassObj* cls, const MethodRecord& record) {
  auto method = make_ref<Method>();
  method->owner = cls;
  method->name = record.name;
  method->argc = record.argc;

  const Bytes& code = record.code;
  const Bytes& name = record.name;
  const std::vector<ClassConstant> no_constants;
  const auto& constants = cls && cls->source ? cls->source->constants : no_constants;
  auto constant_is = [&](std::int32_t index, int tag) {
    return index >= 0 && static_cast<std::size_t>(index) < constants.size() &&
           (tag < 0 || constants[static_cast<std::size_t>(index)].tag == tag);
  };

  // One pass decodes into method->code, keeping byte offsets as targets; a second pass turns the
  // targets into instruction indices through offset_index_ (reused between methods).
  std::vector<Instruction>& out = method->code;
  out.reserve(code.size() / 2 + 1);
  std::vector<std::int32_t>& index_at = offset_index_;
  index_at.assign(code.size() + 1, -1);
  bool any_target = false;
  std::uint64_t pos = 0;
  while (pos < code.size()) {
    const auto offset = static_cast<std::int32_t>(pos);
    const auto opcode = static_cast<std::uint8_t>(code[pos]);
    const OpcodeInfo& info = opcode_info(opcode);
    if (!info.valid) fail("unknown opcode in " + name);
    ++pos;
    std::int32_t operands[2] = {0, 0};
    for (int k = 0; k < info.operand_count && k < 2; ++k) {
      const std::uint8_t kind = info.operand_kinds[static_cast<std::size_t>(k)];
      operands[k] = read_operand(code, pos, kind, name);
      if (kind == static_cast<std::uint8_t>(OperandKind::rel8) || kind == static_cast<std::uint8_t>(OperandKind::rel16)) {
        operands[k] += offset;
        any_target = true;
      }
    }
    const Instruction decoded{opcode, operands[0], operands[1]};

    switch (static_cast<Op>(opcode)) {
      case Op::push_const:
      case Op::push_const16:
        if (!constant_is(decoded.a, -1)) fail("constant out of range in " + name);
        break;
      case Op::push_cvar:
      case Op::push_cvar16:
      case Op::pop_cvar:
      case Op::pop_cvar16:
        if (!constant_is(decoded.a, 6)) fail("class variable of a constant that is not a class in " + name);
        break;
      case Op::send:
      case Op::send_super:
      case Op::send16:
      case Op::send_super16:
        if (!constant_is(decoded.b, 7)) fail("send of a constant that is not a symbol in " + name);
        break;
      default:
        break;
    }
    index_at[static_cast<std::size_t>(offset)] = static_cast<std::int32_t>(out.size());
    out.push_back(decoded);
  }

  const auto count = static_cast<std::int32_t>(out.size());
  index_at[code.size()] = count;
  bool guard = out.empty() || !ends_control(out.back().op);
  if (any_target) {
    for (Instruction& i : out) {
      if (!has_target(i.op)) continue;
      if (i.a < 0 || static_cast<std::uint64_t>(i.a) > code.size() || index_at[static_cast<std::size_t>(i.a)] < 0) {
        fail("jump target out of range in " + name);
      }
      i.a = index_at[static_cast<std::size_t>(i.a)];
      if (i.a == count) guard = true;
    }
  }
  if (guard) {
    method->code.push_back(ins(Op::ret));
    method->end_guard = true;
  }
  fuse_instructions(method->code);
  return method;
}

ClassObj* VM::build_class(const std::shared_ptr<ClassSource>& source) {
  ClassObj* superclass = source->super_name.empty() ? nullptr : find_class(source->super_name);

  std::int32_t count = 0;
  for (const VarName& v : source->ivar_names) count = std::max(count, v.index + 1);
  if (superclass) count = std::max(count, superclass->ivar_count);

  Ref<ClassObj> cls;
  const auto existing = classes.find(source->name);
  if (existing != classes.end()) {
    cls = existing->second;
  } else {
    cls = make_ref<ClassObj>();
    cls->name = source->name;
  }
  cls->superclass = superclass;
  method_tables_changed();
  cls->ivar_count = std::max(cls->ivar_count, count);
  cls->source = source;

  for (const MethodRecord& r : source->instance_method_records) {
    cls->instance_methods[method_key(r.argc, selector_id(r.name))] = MethodEntry{build_method(cls.get(), r), nullptr, 0};
  }
  for (const MethodRecord& r : source->class_method_records) {
    cls->class_methods[method_key(r.argc, selector_id(r.name))] = MethodEntry{build_method(cls.get(), r), nullptr, 0};
  }
  if (cls->name == "MainMenu" && has_source("PortHooks")) patch_main_menu(*this, cls.get());

  ClassObj* result = cls.get();
  if (existing == classes.end()) classes.emplace(source->name, std::move(cls));
  return result;
}

ClassObj* VM::build_timed(const std::shared_ptr<ClassSource>& source) {
  if (!profiling) return build_class(source);
  const auto start = std::chrono::steady_clock::now();
  ClassObj* cls = build_class(source);
  const auto took = std::chrono::steady_clock::now() - start;
  if (std::chrono::duration_cast<std::chrono::milliseconds>(took).count() > 0) {
    std::fprintf(stderr, "SLOWCLASS %s %.1f ms at frame %lld\n", source->name.c_str(),
                 std::chrono::duration<double, std::milli>(took).count(), static_cast<long long>(tick));
  }
  return cls;
}

ClassObj* VM::find_class(std::string_view name) {
  if (const auto it = classes.find(name); it != classes.end()) return it->second.get();
  const auto found = sources.find(name);
  if (found == sources.end()) return nullptr;

  // The unbuilt part of the superclass chain, nearest first, collected without recursion so that
  // neither a long chain nor a loop can exhaust the stack (a script fiber's stack is small).
  std::vector<std::shared_ptr<ClassSource>> chain{found->second};
  std::set<std::string_view> seen{name};
  for (;;) {
    const Bytes& super_name = chain.back()->super_name;
    if (super_name.empty() || classes.find(super_name) != classes.end()) break;
    const auto next = sources.find(super_name);
    if (next == sources.end()) break;
    if (!seen.insert(super_name).second) fail("superclass loop at " + super_name);
    chain.push_back(next->second);
  }
  ClassObj* cls = nullptr;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) cls = build_timed(*it);
  return cls;
}

const std::vector<Value>& VM::class_constant(ClassObj* cls) {
  if (!cls->constants_ready) {
    std::vector<Value> values;
    if (cls->source) {
      values.reserve(cls->source->constants.size());
      for (const ClassConstant& c : cls->source->constants) values.push_back(constant_to_value(*this, c));
    }
    cls->constants = std::move(values);
    cls->constants_ready = true;
  }
  return cls->constants;
}

Value constant_to_value(VM& vm, const ClassConstant& c) {
  switch (c.tag) {
    case 1:
      return make_integer(c.int_value);
    case 2:
      return make_bool(false);
    case 3:
      return make_float(static_cast<double>(c.float_value));
    case 4:
      return make_bool(true);
    case 5:
      return vm.make_string(c.text);
    case 6: {
      ClassObj* cls = vm.find_class(c.text);
      if (!cls) vm.raise_error("class not found: " + c.text, "Error");
      return vm.class_value(cls);
    }
    case 7:
      return vm.intern_symbol(c.text);
    case 8: {
      // Depth is bounded by the parser's limit on nested lists.
      std::vector<Value> items;
      items.reserve(c.elements.size());
      for (const ClassConstant& e : c.elements) items.push_back(constant_to_value(vm, e));
      return vm.make_array(vm.find_class("Array"), std::move(items));
    }
    default:
      return Value{};
  }
}

void insert_instructions(std::vector<Instruction>& code, std::size_t k, const std::vector<Instruction>& added) {
  const auto n = static_cast<std::int32_t>(added.size());
  for (Instruction& i : code) {
    if (has_target(i.op) && i.a > static_cast<std::int32_t>(k)) i.a += n;
  }
  code.insert(code.begin() + static_cast<std::ptrdiff_t>(std::min(k, code.size())), added.begin(), added.end());
  fuse_instructions(code);
}

std::int32_t add_constant(ClassSource& source, std::uint8_t tag, Bytes name) {
  ClassConstant c;
  c.tag = tag;
  c.text = std::move(name);
  source.constants.push_back(std::move(c));
  return static_cast<std::int32_t>(source.constants.size() - 1);
}

void patch_main_menu(VM& vm, ClassObj* menu) {
  if (!menu || !menu->source) return;
  ClassSource& source = *menu->source;
  const MethodEntry* make_entry = own_entry(vm, menu, "makeMenu", 0);
  const MethodEntry* main_entry = own_entry(vm, menu, "scriptMain", 0);
  if (!make_entry || !make_entry->method || !main_entry || !main_entry->method) return;
  std::vector<Instruction>& make = make_entry->method->code;
  std::vector<Instruction>& main = main_entry->method->code;

  std::int32_t v = -1;
  for (const VarName& var : source.ivar_names) {
    if (var.name == "menuCom") v = var.index;
  }
  if (v < 0) return;

  // makeMenu: the push of the CommandMenu class followed by a local, then the store of the menu.
  std::size_t p = 0;
  bool found = false;
  for (; p + 1 < make.size(); ++p) {
    const Instruction& i = make[p];
    if (i.op != op(Op::push_const) && i.op != op(Op::push_const16)) continue;
    if (i.a < 0 || static_cast<std::size_t>(i.a) >= source.constants.size()) continue;
    const ClassConstant& c = source.constants[static_cast<std::size_t>(i.a)];
    if (c.tag == 6 && c.text == "CommandMenu" && make[p + 1].op == op(Op::push_local)) {
      found = true;
      break;
    }
  }
  if (!found) return;
  const std::int32_t l = make[p + 1].a;
  std::size_t s = p + 2;
  while (s < make.size() && make[s].op != op(Op::pop_ivar)) ++s;
  if (s >= make.size()) return;
  const std::int32_t w = make[s].a;

  // scriptMain: menuCom[...] stored into a local.
  std::size_t t = 0;
  found = false;
  for (std::size_t j = 0; j + 3 < main.size(); ++j) {
    if (main[j].op == op(Op::push_ivar) && main[j].a == v && main[j + 1].op == op(Op::push_ivar) &&
        main[j + 2].op == op(Op::index_get) && main[j + 3].op == op(Op::pop_local)) {
      t = j + 3;
      found = true;
      break;
    }
  }
  if (!found) return;

  const std::int32_t hooks = add_constant(source, 6, "PortHooks");
  const std::int32_t items = add_constant(source, 7, "mainItems");
  const std::int32_t menu_sel = add_constant(source, 7, "mainMenu");
  const std::int32_t select = add_constant(source, 7, "mainSelect");

  insert_instructions(main, t + 1,
                      {ins(Op::push_const16, hooks), ins(Op::push_local, main[t].a), ins(Op::push_ivar, w),
                       ins(Op::send16, 2, select), ins(Op::pop)});
  // After the store of variable W first, so that index s is still where it was.
  insert_instructions(make, s + 1,
                      {ins(Op::push_const16, hooks), ins(Op::push_ivar, w), ins(Op::send16, 1, menu_sel), ins(Op::pop)});
  insert_instructions(make, p,
                      {ins(Op::push_const16, hooks), ins(Op::push_ivar, v), ins(Op::push_local, l),
                       ins(Op::send16, 2, items), ins(Op::pop_local, l)});
}

}  // namespace ksn
