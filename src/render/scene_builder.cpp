// Graphics::build_scene: the live screen objects become one immutable Scene.

#include "render/scene_builder.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string_view>

#include "graphics/graphics.hpp"
#include "render/render_switches.hpp"
#include "render/scene.hpp"

namespace ksn {

// Turns the engine's live objects into one sorted list of draw items. build_scene has the objects
// emit their items, stamps those with owner and flags, may add a bar for a hidden cursor, sorts by
// layer and then order, and last lets the button hook swap pictures. The keys from vita_actor_keys
// are worked out before that, because the stamping writes them over the emitted order and the sort
// relies on them.
std::map<std::int64_t, std::int64_t> vita_actor_keys(const std::vector<ActorOrderEntry>& actors) {
  std::map<std::int64_t, std::vector<const ActorOrderEntry*>> layers;
  for (const ActorOrderEntry& actor : actors) layers[actor.layer].push_back(&actor);

  std::map<std::int64_t, std::int64_t> keys;
  for (auto& [layer, group] : layers) {
    std::vector<std::int64_t> sorted_keys;
    sorted_keys.reserve(group.size());
    for (const ActorOrderEntry* actor : group) sorted_keys.push_back(actor->key);
    std::sort(sorted_keys.begin(), sorted_keys.end());
    // A script can set any zoom; NaN would break the sort's ordering, so it sorts as -infinity.
    const auto size_of = [](const ActorOrderEntry* actor) {
      return std::isnan(actor->zoom_x) ? -std::numeric_limits<double>::infinity() : actor->zoom_x;
    };
    std::stable_sort(group.begin(), group.end(),
                     [&](const ActorOrderEntry* a, const ActorOrderEntry* b) { return size_of(a) > size_of(b); });
    // Actors only trade the keys their layer already had. Keys 5, 2, 9 with zooms 1, 3, 2 become
    // 9, 2, 5.
    for (std::size_t i = 0; i < group.size(); ++i) keys[group[i]->uid] = sorted_keys[i];
  }
  return keys;
}

namespace {

bool scene_picture_name(std::string_view name) {
  for (std::string_view prefix : {"bg/", "epi/", "extra ", "actor "}) {
    if (name.starts_with(prefix)) return true;
  }
  return false;
}

// The bar drawn in place of a hidden menu cursor, beside the cursor's first item.
DrawItem highlight_bar(const DrawItem& cursor, const std::array<double, 7>& highlight) {
  const auto [x0, x1, height, r, g, b, alpha] = highlight;
  DrawItem bar;
  bar.layer = cursor.layer;
  bar.order = cursor.order;
  bar.src_w = x1 - x0;
  bar.src_h = height;
  // Capped before the multiply: a cursor alpha of 3 with a bar alpha of 0.5 gives 0.5, not 1.5.
  bar.alpha = std::min(cursor.alpha, 1.0) * alpha;
  bar.light_r = r;
  bar.light_g = g;
  bar.light_b = b;
  // An item is placed by its centre: edges -100 and 300 give a width of 400 and an x of 100.
  bar.x = (x0 + x1) / 2;
  bar.y = cursor.y;
  bar.unscaled = cursor.unscaled;
  bar.scroll_weight = cursor.scroll_weight;
  bar.not_char = true;
  return bar;
}

}  // namespace

std::shared_ptr<Scene> Graphics::build_scene() {
  auto scene = std::make_shared<Scene>();
  DrawList& items = scene->items;
  items.reserve(objects.size());
  scene->hidden_owner = hidden_owner;
  scene->hidden_picture = hidden_picture;
  scene->frame = frame_counter;

  std::map<std::int64_t, std::int64_t> actor_keys;
  if (render_switches().vita_draw_order) {
    std::vector<ActorOrderEntry> actors;
    for (const auto& [uid, object] : objects) {
      const std::optional<ActorDrawInfo> info = actor_draw_info(*object);
      // An actor with hide_under set gets no new key, even when that object is gone and the actor
      // draws again; its items keep their emitted order.
      if (info && info->hide_under == 0) actors.push_back({uid, object->layer, object->sequence, info->base_zoom_x});
    }
    actor_keys = vita_actor_keys(actors);
  }

  for (const auto& [uid, object] : objects) {
    // An actor hides while the object it hides under exists; once that is gone it draws again.
    if (const std::optional<ActorDrawInfo> info = actor_draw_info(*object)) {
      if (info->hide_under != 0 && objects.contains(info->hide_under)) continue;
    }
    // An object may emit no items or several; those from this index on are its own.
    const std::size_t first = items.size();
    object->emit(items);
    const bool is_char = object->name.starts_with("char ");
    const bool scene_picture = scene_picture_name(object->name);
    const auto key = actor_keys.find(uid);
    for (std::size_t i = first; i < items.size(); ++i) {
      items[i].owner = uid;
      items[i].not_char = !is_char;
      items[i].scene_picture = scene_picture;
      if (key != actor_keys.end()) items[i].order = key->second;
    }
  }

  if (scene->hidden_owner != 0 && highlight[2] > 0) {
    const auto cursor = std::find_if(items.begin(), items.end(),
                                     [&](const DrawItem& item) { return item.owner == scene->hidden_owner; });
    // The bar shares the cursor's layer and order, so the stable sort below keeps it right behind
    // that item. It is built by value before the insert moves anything.
    if (cursor != items.end()) items.insert(cursor + 1, highlight_bar(*cursor, highlight));
  }

  std::stable_sort(items.begin(), items.end(), [](const DrawItem& a, const DrawItem& b) {
    return a.layer != b.layer ? a.layer < b.layer : a.order < b.order;
  });

  if (button_picture_hook) {
    for (DrawItem& item : items) {
      if (!item.picture || item.picture->kind == 0) continue;
      Picture pad = button_picture_hook(item.picture->kind, item.x);
      // An empty result keeps the item's own picture and source rectangle.
      if (!pad) continue;
      item.src_x = 0;
      item.src_y = 0;
      item.src_w = pad->width;
      item.src_h = pad->height;
      // Moved last, since the sizes above are read through pad.
      item.picture = std::move(pad);
    }
  }
  return scene;
}

}  // namespace ksn
