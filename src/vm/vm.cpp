/*
 * Sets up and tears down the script machine, makes its values and fills its tables of sources,
 * symbols and selector ids. The constructor loads the sources before it installs the natives.
 * Symbols take their ids from the selector table, and class_of finds built-in classes by name
 * once, then answers from a cache. Errors are ordinary objects of a script class, thrown wrapped
 * in ScriptThrow.
 */
#include "vm/vm.hpp"

#include <filesystem>
#include <system_error>

#include "data/cpk.hpp"
#include "data/folders.hpp"
#include "data/process.hpp"
#include "data/text_path.hpp"
#include "vm/fiber.hpp"
#include "vm/natives.hpp"

namespace ksn {

namespace {

// The error_code overload answers false when the path cannot be queried, so such a path counts as
// absent.
bool path_exists(const std::string& text) {
  std::error_code ec;
  return std::filesystem::exists(path_from_text(text), ec);
}

// Indexed by ValueKind, so the order must match the enum; the empty names belong to kinds that
// class_of answers from the object itself.
constexpr std::array<std::string_view, value_kind_count> kind_class_names = {
    "Nil", "True", "False", "Integer", "Float", "String", "Symbol", "", "", "Class"};

}  // namespace

VM::VM(std::string root) : game_root(std::move(root)) {
  load_sources();
  install_core_natives(*this);
}

VM::VM() = default;

VM::~VM() {
  // VM::run deletes every fiber it ran; these never ran.
  for (const auto& t : threads) {
    // The fiber this destructor runs on is skipped, since deleting it would pull the stack from
    // under the running code.
    if (t->fiber && !t->fiber_deleted && t->fiber != fiber_current()) fiber_delete(t->fiber);
  }
  for (auto& [name, cls] : classes) {
    cls->constants.clear();
    cls->constants_ready = false;
    for (Value& v : cls->class_vars) v = Value{};
  }
}

Value VM::make_string(Bytes text) {
  auto* obj = new StrObj;
  obj->text = std::move(text);
  return Value(ValueKind::String, obj);
}

Value VM::intern_symbol(std::string_view name) {
  auto it = symbols.find(name);
  if (it == symbols.end()) {
    auto sym = make_ref<SymObj>();
    sym->name = Bytes(name);
    sym->selector_id = selector_id(name);
    it = symbols.emplace(Bytes(name), std::move(sym)).first;
  }
  return Value(ValueKind::Symbol, it->second.get());
}

Value VM::make_array(ClassObj* cls, std::vector<Value> items) {
  auto* obj = new ArrObj;
  obj->cls = cls;
  obj->items = std::move(items);
  return Value(ValueKind::Array, obj);
}

Value VM::make_object(ClassObj* cls) {
  auto obj = make_ref<ObjObj>();
  obj->cls = cls;
  // A negative ivar_count is taken as 0; cast unclamped, it would become a huge size.
  if (cls) obj->ivars.resize(static_cast<std::size_t>(std::max(cls->ivar_count, 0)));
  return Value(ValueKind::Object, obj.get());
}

Value VM::class_value(ClassObj* cls) {
  // Only a class of the table is held: a class made any other way is not owned by counting.
  const auto it = classes.find(cls->name);
  // The pointer is compared as well as the name, because another class may carry the same name as
  // the one in the table.
  return Value(ValueKind::Class, it != classes.end() && it->second.get() == cls ? cls : nullptr);
}

ClassObj* VM::class_of(const Value& v) {
  if (v.kind == ValueKind::Array) return v.as<ArrObj>()->cls;
  if (v.kind == ValueKind::Object) return v.as<ObjObj>()->cls;
  const auto k = static_cast<std::size_t>(v.kind);
  if (k >= kind_classes_.size()) return nullptr;
  ClassObj*& cached = kind_classes_[k];
  // Only a found class stays cached; a null result is looked up again on the next call.
  if (!cached) cached = find_class(kind_class_names[k]);
  return cached;
}

void VM::load_sources() {
  add_image_sources(load_whole_file(resolve_game_file(game_root, "KESTRIN.IMG")), sources, game_classes);

  const std::string archive = resolve_game_file(game_root, "SCENARIO.CPK");
  if (path_exists(archive)) {
    const CpkIndex index = open_cpk_index(archive);
    add_archive_sources(index, load_whole_file(archive), sources);
  }

  const std::string folder = env_value("KSN_SCRIPT_DIR").value_or(port_script_folder);
  if (!folder.empty() && path_exists(folder)) add_folder_sources(folder, sources, &game_classes);

  // The overlay gets no game_classes set, so its names are not recorded there.
  if (const auto overlay = env_value("KSN_OVERLAY")) add_folder_sources(*overlay, sources, nullptr);
}

bool VM::has_source(std::string_view name) const { return sources.find(name) != sources.end(); }

std::int32_t VM::selector_id(std::string_view name) {
  const auto it = selector_ids.find(name);
  if (it != selector_ids.end()) return it->second;
  // The id is the name's index in selector_names, so the first name gets 0 and selector_names[id]
  // gives the name back; both tables must grow together.
  const auto id = static_cast<std::int32_t>(selector_names.size());
  selector_names.emplace_back(name);
  selector_ids.emplace(Bytes(name), id);
  return id;
}

Value VM::make_error(std::string_view class_name, Bytes message) {
  ClassObj* cls = find_class(class_name);
  if (!cls) cls = find_class("Error");
  if (!cls) cls = find_class("Object");
  // Without even "Object" there is nothing to carry the error; keep its text as a runtime failure.
  check(cls != nullptr, message);
  Value error = make_object(cls);
  error.as<ObjObj>()->message = std::move(message);
  return error;
}

void VM::raise_error(Bytes message, std::string_view class_name) {
  throw ScriptThrow{make_error(class_name, std::move(message)), {}};
}

}  // namespace ksn
