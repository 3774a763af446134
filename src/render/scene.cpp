/*
 * Filters a scene's draw list in place.
 */
#include "render/scene.hpp"

#include <algorithm>

namespace ksn {

void Scene::drop_hidden_items() {
  if (hidden_owner == 0 && !hidden_picture) return;
  std::erase_if(items, [this](const DrawItem& item) {
    // An unset filter must match nothing, not items with owner 0 or no picture.
    return (hidden_owner != 0 && item.owner == hidden_owner) || (hidden_picture && item.picture == hidden_picture);
  });
}

}  // namespace ksn
