// The Graphics object: construction from a game folder, picture lookup and its cache, preloads,
// the slow-picture list, large-picture eviction and the registry of screen objects.

#include <gtest/gtest.h>

#include <filesystem>
#include <future>

#include "graphics/graphics.hpp"
#include "support/engine_fixture.hpp"
#include "support/expect_error.hpp"

namespace ksn {
namespace {

using test::ArchiveFile;
using test::Rgba;

// Entry i is (i, 255 - i, i, 255), so entry 6 is (6, 249, 6, 255). Red and blue are equal, so a
// decoded pixel looks the same in either palette order, while green runs the other way and stays
// distinguishable.
std::vector<Rgba> grey_palette() {
  std::vector<Rgba> palette(256);
  for (int i = 0; i < 256; ++i) {
    const auto v = static_cast<std::uint8_t>(i);
    palette[i] = {v, static_cast<std::uint8_t>(255 - i), v, 255};
  }
  return palette;
}

// The index is x ^ y cut to its low 8 bits, so the pattern stays within the 256 palette entries on
// wide rows: (300, 1) gives 301, stored as 45.
ArchiveFile sample_picture(std::string_view name, int rows, bool pack = false) {
  ArchiveFile f = test::picture_file(name, grey_palette(), rows, [](int x, int y) { return static_cast<std::uint8_t>(x ^ y); });
  f.pack = pack;
  return f;
}

// The engine is opened by each test rather than in SetUp, because the archive's pictures must be
// in place before Graphics is constructed.
class GraphicsTest : public testing::Test {
 protected:
  void open(std::vector<ArchiveFile> pictures = {}) { engine = test::open_engine(dir, pictures); }

  // Declared before the engine so that it is destroyed after it, which keeps the game folder in
  // place for as long as the engine exists.
  test::TempDir dir{"graphics"};
  std::unique_ptr<Graphics> engine;
};

TEST_F(GraphicsTest, StartsWithItsInitialValues) {
  open();
  EXPECT_EQ(engine->next_uid, 1);
  EXPECT_EQ(engine->sequence, 0);
  EXPECT_EQ(engine->big_bytes, 0u);
  EXPECT_FALSE(engine->closing.load());
  EXPECT_TRUE(engine->fonts[0].loaded);
  EXPECT_TRUE(engine->fonts[1].loaded);
  EXPECT_EQ(engine->highlight, (std::array<double, 7>{0, 0, 0, 1, 1, 1, 0}));
  EXPECT_FALSE(engine->executable.empty());
  EXPECT_TRUE(engine->archive_path.ends_with("graph/GRAPH.CPK"));
  // The full-width space of both fonts was cut at start and stays cached.
  EXPECT_TRUE(engine->cache.contains("glyph#0#0#33088"));
  // Glyph keys are glyph#font#palette#code with the code in decimal; 33088 is 0x8140.
  EXPECT_TRUE(engine->cache.contains("glyph#1#0#33088"));
}

// Each block builds a folder lacking a different file, and the expected text shows which step of
// construction stopped: the archive, the executable, or the second font.
TEST_F(GraphicsTest, ConstructionFailsWithoutItsFiles) {
  {
    test::TempDir empty("no_archive");
    empty.write("eboot.bin", test::minimal_executable());
    KSN_EXPECT_ERROR(Graphics{empty.text()}, "cannot open");
  }
  {
    test::TempDir no_exe("no_exe");
    no_exe.write("graph/GRAPH.CPK", test::graph_archive(test::with_fonts({})));
    KSN_EXPECT_ERROR(Graphics{no_exe.text()}, "eboot.bin");
  }
  {
    test::TempDir no_font("no_font");
    const std::string root = test::write_game_folder(
        no_font, test::graph_archive({{std::string(test::font0_file), test::sample_font(42).file()}}),
        test::minimal_executable());
    KSN_EXPECT_ERROR(Graphics{root}, "font missing");
  }
}

TEST_F(GraphicsTest, FindsDecodesAndCachesPictures) {
  open({sample_picture("bg/001_23", 4), sample_picture("body/b01", 3, true), sample_picture("eface/e1", 2),
        {"face/short.tm2", Bytes(1023, '\0')}});
  EXPECT_TRUE(engine->picture_exists("bg/001_23"));
  EXPECT_TRUE(engine->picture_exists("body/b01"));
  // Callers name a picture without its extension; the folder's layout supplies it, so a name that
  // already carries one finds nothing.
  EXPECT_FALSE(engine->picture_exists("bg/001_23.gxt"));
  EXPECT_FALSE(engine->picture_exists("bg/002"));
  EXPECT_FALSE(engine->picture_exists("stand/001_23"));

  const Picture bg = engine->picture("bg/001_23", 0);
  ASSERT_TRUE(bg);
  EXPECT_EQ(bg->width, 960);
  EXPECT_EQ(bg->height, 4);
  // Pixel (5, 3) has index 5 ^ 3 = 6: grey palette entry (6, 249, 6, 255) read in B, G, R order.
  const std::size_t at = (3 * 960 + 5) * 4;
  // The offset is (3 * 960 + 5) * 4 = 11540. Alpha comes out as 128 because decoding scales the
  // palette's 0 to 255 down to 0 to 128.
  EXPECT_EQ(std::vector<std::uint8_t>(bg->pixels.begin() + at, bg->pixels.begin() + at + 4),
            (std::vector<std::uint8_t>{6, 249, 6, 128}));
  // Pictures compare by pointer here, so equality proves that the cached object came back rather
  // than a second decode of the same file.
  EXPECT_EQ(engine->picture("bg/001_23", 0), bg);
  EXPECT_TRUE(engine->cache.contains("bg/001_23#0"));

  // Each variant is a lookup of its own: the file is read again and kept under its own key.
  const Picture other = engine->picture("bg/001_23", 1);
  ASSERT_TRUE(other);
  EXPECT_NE(other, bg);
  EXPECT_EQ(other->pixels, bg->pixels);
  engine->picture("bg/001_23", -1);
  EXPECT_TRUE(engine->cache.contains("bg/001_23#-1"));

  const Picture body = engine->picture("body/b01", 0);  // stored packed
  ASSERT_TRUE(body);
  // Body pictures have rows of 1024 pixels where backgrounds have 960, and the height follows from
  // the unpacked size.
  EXPECT_EQ(body->width, 1024);
  EXPECT_EQ(body->height, 3);
  EXPECT_EQ(engine->load_picture("eface/e1", 7)->height, 2);
}

// A lookup can fail because the file is absent, because its folder has no layout, or because the
// file is one byte short of the 1024-byte palette. Each failure leaves an empty entry in the
// cache, so having a key there does not mean having a picture.
TEST_F(GraphicsTest, MissingPicturesAreCachedEmpty) {
  open({{"face/short.tm2", Bytes(1023, '\0')}});
  for (const char* name : {"bg/none", "stand/001", "face/short", ""}) {
    EXPECT_FALSE(engine->picture(name, 0)) << name;
    const auto slot = engine->cache.find(std::string(name) + "#0");
    ASSERT_NE(slot, engine->cache.end()) << name;
    EXPECT_FALSE(slot->second) << name;
    EXPECT_FALSE(engine->picture(name, 0)) << name;
  }
  EXPECT_TRUE(engine->slow_pictures.empty());
}

TEST_F(GraphicsTest, PreloadsAreTakenOnce) {
  open({sample_picture("bg/001_01", 1)});
  auto ready = std::make_shared<Image>();
  ready->width = 2;
  std::promise<Picture> promise;
  promise.set_value(ready);
  // Preloads use the same name#variant key as the cache. The prepared image is 2 pixels wide and
  // unlike the archive's file, so getting this very pointer back shows that the future was used
  // instead of a read.
  engine->preloads.emplace("bg/001_01#0", promise.get_future().share());
  EXPECT_EQ(engine->picture("bg/001_01", 0), ready);
  EXPECT_TRUE(engine->preloads.empty());
  // The preload is gone by now, so this answer comes from the cache, where taking the preload put
  // it.
  EXPECT_EQ(engine->picture("bg/001_01", 0), ready);

  // A preload that failed passes its error on.
  std::promise<Picture> failing;
  failing.set_exception(std::make_exception_ptr(std::runtime_error("damaged entry")));
  engine->preloads.emplace("bg/001_01#1", failing.get_future().share());
  KSN_EXPECT_ERROR(engine->picture("bg/001_01", 1), "damaged entry");
}

// A picture this large takes well over 2 ms to read and decode; only backgrounds and event pictures
// go on the slow list, and each name only once.
TEST_F(GraphicsTest, SlowScenePicturesAreListedOnce) {
  constexpr int rows = 12000;
  open({sample_picture("bg/slow", rows), sample_picture("body/slow", rows)});
  std::vector<std::vector<std::string>> calls;
  engine->warm_list_hook = [&](const std::vector<std::string>& names) { calls.push_back(names); };

  ASSERT_TRUE(engine->picture("bg/slow", 0));
  // Variant 1 has its own cache key, so the file is read slowly a second time, yet the name is
  // already listed and the hook stays silent.
  ASSERT_TRUE(engine->picture("bg/slow", 1));
  ASSERT_TRUE(engine->picture("body/slow", 0));
  EXPECT_EQ(engine->slow_pictures, (std::vector<std::string>{"bg/slow"}));
  EXPECT_EQ(calls, (std::vector<std::vector<std::string>>{{"bg/slow"}}));
}

// Only the pixel buffer is sized, since the byte accounting depends on its length and not on width
// or height.
Picture large(std::uint64_t bytes) {
  auto p = std::make_shared<Image>();
  p->pixels.resize(bytes);
  return p;
}

// The budget has room for 192 pictures of 2088960 bytes, which is 401080320 in total, so the 193rd
// pushes out the first one stored. All keys share one image here, yet its bytes are counted for
// each key.
TEST_F(GraphicsTest, EvictsTheOldestLargePictures) {
  open();
  const Picture background = large(2088960);
  for (int i = 1; i <= 193; ++i) engine->store_picture("bg/" + std::to_string(i) + "#0", background);
  EXPECT_FALSE(engine->cache.contains("bg/1#0"));
  for (int i = 2; i <= 193; ++i) ASSERT_TRUE(engine->cache.contains("bg/" + std::to_string(i) + "#0")) << i;
  EXPECT_EQ(engine->big_bytes, 401080320u);
  EXPECT_EQ(engine->big_keys.size(), 192u);

  // Storing again under a key the cache holds replaces the entry without counting it twice.
  engine->store_picture("bg/2#0", large(2088960));
  EXPECT_EQ(engine->big_bytes, 401080320u);
  EXPECT_EQ(engine->big_keys.size(), 192u);
}

// The limit is inclusive: 262143 bytes go uncounted, while 262144 enter big_bytes and big_keys.
TEST_F(GraphicsTest, OnlyPicturesAboveTheLimitCountAsLarge) {
  open();
  engine->store_picture("small", large(262143));
  engine->store_picture("empty", Picture{});
  EXPECT_EQ(engine->big_bytes, 0u);
  engine->store_picture("large", large(262144));
  EXPECT_EQ(engine->big_bytes, 262144u);
  EXPECT_EQ(engine->big_keys, (std::deque<std::string>{"large"}));

  // An entry replaced by an empty picture subtracts nothing when its key is evicted.
  engine->store_picture("large", Picture{});
  const Picture background = large(2088960);
  // These 192 pictures and the one after them overflow the budget. The key "large" is at the front
  // of the queue, so it goes first, whereas "small" and "empty" never entered big_keys and cannot
  // be evicted.
  for (int i = 0; i < 192; ++i) engine->store_picture("k" + std::to_string(i), background);
  engine->store_picture("last", background);
  EXPECT_FALSE(engine->cache.contains("large"));
  EXPECT_TRUE(engine->cache.contains("small"));
  EXPECT_TRUE(engine->cache.contains("empty"));
  EXPECT_LE(engine->big_bytes, large_pictures_budget);
}

// Counts destructions through a pointer to the test's own counter, so that counter must outlive
// each object handed to the engine.
struct CountedObject : ScreenObject {
  explicit CountedObject(int* destroyed) : destroyed_(destroyed) {}
  ~CountedObject() override { ++*destroyed_; }
  int* destroyed_;
};

TEST_F(GraphicsTest, RegistersScreenObjectsByUid) {
  open();
  int destroyed = 0;
  auto first = std::make_unique<CountedObject>(&destroyed);
  // add_object takes ownership, so the raw pointer is kept to check that find_object returns the
  // same object.
  ScreenObject* first_ptr = first.get();
  EXPECT_EQ(engine->add_object(std::move(first)), 1);
  EXPECT_EQ(engine->add_object(std::make_unique<CountedObject>(&destroyed)), 2);
  EXPECT_EQ(engine->find_object(1), first_ptr);
  EXPECT_EQ(first_ptr->uid, 1);
  EXPECT_EQ(first_ptr->sequence, 1);
  EXPECT_EQ(engine->find_object(2)->sequence, 2);
  EXPECT_EQ(engine->find_object(0), nullptr);
  EXPECT_EQ(engine->find_object(3), nullptr);

  // An object registered under a uid that is given again is destroyed and replaced.
  engine->next_uid = 1;
  EXPECT_EQ(engine->add_object(std::make_unique<CountedObject>(&destroyed)), 1);
  EXPECT_EQ(destroyed, 1);
  // The sequence keeps counting when a uid is reused, so the replacement gets 3 although its uid
  // is 1 again.
  EXPECT_EQ(engine->find_object(1)->sequence, 3);
  // The engine is destroyed here, while the local counter still exists; left to the fixture, the
  // objects would write to it after the test body had ended. The total is 3: one object from the
  // replacement and the two still registered.
  engine.reset();
  EXPECT_EQ(destroyed, 3);
}

}  // namespace
}  // namespace ksn
