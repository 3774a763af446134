#include "graphics/natives/install_graphics.hpp"

#include "graphics/graphics.hpp"
#include "vm/vm.hpp"

namespace ksn {

// The engine alone for now: the natives are bound as their families are built.
std::shared_ptr<Graphics> install_graphics(VM& vm) {
  auto engine = std::make_shared<Graphics>(vm.game_root);
  vm.graphics = engine.get();
  return engine;
}

}  // namespace ksn
