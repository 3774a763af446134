// Character names from the executable's tables, face side files, composed actor pictures, and the
// preload and warm-up tasks that feed picture() and compose_actor().

#include <gtest/gtest.h>

#include <algorithm>

#include "graphics/graphics.hpp"
#include "support/engine_fixture.hpp"
#include "support/exe_tables_writer.hpp"

namespace ksn::test {
namespace {

constexpr std::uint32_t names_at = 0x810DF000;

Bytes character_tables(bool second) {
  TableExecutable exe(second);
  exe.put_string(names_at, "ab");
  exe.put_string(names_at + 8, "cd");
  exe.character_row(2, 1);
  exe.character_entry(1, 3, 4, names_at, names_at + 8);
  exe.character_row(0, 0);
  exe.character_entry(0, 0, 0, 0, names_at + 8);  // a face without a body
  return exe.build();
}

// One side-file record: a 1 x 1 rectangle from (sx, 0) of the face picture to (x, y).
Bytes zb(float x, float y, float sx, std::uint32_t kind) { return zb_record(x, y, sx, 0, 1, 1, kind); }

// Face picture row 0: pixel x has palette colour x + 1, red = 10 (x + 1), opaque.
std::vector<Rgba> face_palette() {
  std::vector<Rgba> p(16);
  for (int i = 1; i < 16; ++i) p[i] = {static_cast<std::uint8_t>(10 * i), 0, 0, 255};
  return p;
}

std::vector<ArchiveFile> actor_files(bool with_body) {
  std::vector<ArchiveFile> files;
  if (with_body) files.push_back(picture_file("body/abx", {{}, {0, 0, 200, 255}}, 2, [](int, int) { return 1; }));
  files.push_back(picture_file("face/cdx", face_palette(), 1, [](int x, int) { return static_cast<std::uint8_t>(x < 15 ? x + 1 : 0); }));
  // Eyes of kind 1 and 2 and mouths of kind 3, with other kinds between them; overlays 5 and 4.
  files.push_back({"face/cdz.zb", zb(10, 10, 0, 1) + zb(11, 10, 1, 3) + zb(20, 10, 2, 1) + zb(12, 10, 3, 2) +
                                      zb(30, 10, 4, 2) + zb(40, 20, 5, 4) + zb(50, 10, 6, 5) + zb(21, 10, 7, 3)});
  files.push_back({"face/efz.zb", Bytes(70, '\0')});
  files.push_back({"face/ghz.zb", Bytes(31, '\0')});
  files.push_back(picture_file("body/xl_Bzx", {{}, {0, 200, 0, 255}}, 1, [](int, int) { return 1; }));
  for (int i = 0; i < 40; ++i) {
    files.push_back(picture_file("bg/w" + std::to_string(i), {{}, {1, 2, 3, 255}}, 2, [i](int, int) { return i % 2; }));
  }
  return with_fonts(files);
}

std::unique_ptr<Graphics> engine_in(const TempDir& dir, bool second, bool with_body = true) {
  return std::make_unique<Graphics>(write_game_folder(dir, graph_archive(actor_files(with_body)), character_tables(second)));
}

const std::uint8_t* pixel(const Picture& p, int x, int y) { return &p->pixels[(std::size_t(y) * p->width + x) * 4]; }

class ActorTest : public ::testing::TestWithParam<bool> {
 protected:
  TempDir dir_;
  std::unique_ptr<Graphics> engine_ = engine_in(dir_, GetParam());
};

TEST_P(ActorTest, CharacterNamesFromTheTables) {
  EXPECT_EQ(engine_->character_picture_names(2, 4, 3), std::make_pair(std::string("body/ab"), std::string("face/cd")));
  EXPECT_EQ(engine_->character_picture_names(0, 0, 0), std::make_pair(std::string(), std::string("face/cd")));
  // Numbers beyond their tables name nothing instead of reading the next entries.
  for (const auto& [c, k, e] : {std::tuple{83u, 0u, 0u}, std::tuple{2u, 12u, 3u}, std::tuple{2u, 4u, 22u}}) {
    EXPECT_EQ(engine_->character_picture_names(c, k, e), std::make_pair(std::string(), std::string()));
  }
}

INSTANTIATE_TEST_SUITE_P(Builds, ActorTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "second" : "first"; });

class ComposeTest : public ::testing::Test {
 protected:
  TempDir dir_;
  std::unique_ptr<Graphics> engine_ = engine_in(dir_, false);
};

TEST_F(ComposeTest, SideFileWholeRecordsOnly) {
  EXPECT_EQ(engine_->zb_records("face/ef").size(), 2u);
  EXPECT_TRUE(engine_->zb_records("face/gh").empty());
  EXPECT_TRUE(engine_->zb_records("face/none").empty());
  EXPECT_EQ(engine_->zb_cache.count("face/none"), 1u);
  const std::vector<ZbRecord>& cd = engine_->zb_records("face/cd");
  ASSERT_EQ(cd.size(), 8u);
  EXPECT_EQ(cd[2].x, 20.0);
  EXPECT_EQ(cd[2].source_x, 2.0);
  EXPECT_EQ(cd[2].kind, 1);
}

TEST_F(ComposeTest, KeyHoldsEveryValue) {
  const Picture p = engine_->compose_actor("body/ab", "face/cd", 4, 2, 0.0, 0.0, 0, 16, 0);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->width, 1024);
  EXPECT_EQ(p->height, 1536);
  EXPECT_EQ(engine_->cache.at("actor#body/ab#face/cd#4#2#0#0#0#16#0"), p);
  EXPECT_EQ(engine_->compose_actor("body/ab", "face/cd", 4, 2, 0.0, 0.0, 0, 16, 0), p);
  EXPECT_NE(engine_->compose_actor("body/ab", "face/cd", 4, 2, 0.5, 0.0, 0, 16, 0), p);
}

TEST_F(ComposeTest, EyeAndMouthPickTheirNumberAmongTheirKind) {
  const Picture p = engine_->compose_actor("body/ab", "face/cd", 1, 1, 0.0, 0.0, 0, 0, 0);
  EXPECT_EQ(pixel(p, 0, 0)[2], 200);      // the body
  EXPECT_EQ(pixel(p, 10, 10)[3], 0);      // first eye of kind 1: not drawn
  EXPECT_EQ(pixel(p, 20, 10)[0], 30);     // second of kind 1
  EXPECT_EQ(pixel(p, 12, 10)[3], 0);      // first of kind 2: not drawn
  EXPECT_EQ(pixel(p, 30, 10)[0], 50);     // second of kind 2
  EXPECT_EQ(pixel(p, 11, 10)[3], 0);      // first mouth: not drawn
  EXPECT_EQ(pixel(p, 21, 10)[0], 80);     // second mouth
  EXPECT_EQ(pixel(p, 40, 20)[3], 0);      // overlays off
  EXPECT_EQ(pixel(p, 50, 10)[3], 0);
  const Picture none = engine_->compose_actor("body/ab", "face/cd", 5, 9, 0.0, 0.0, 0, 0, 0);
  EXPECT_EQ(pixel(none, 20, 10)[3], 0);  // beyond the records of their kinds: no eye, no mouth
  EXPECT_EQ(pixel(none, 30, 10)[3], 0);
  EXPECT_EQ(pixel(none, 21, 10)[3], 0);
}

TEST_F(ComposeTest, OverlaysAndSlide) {
  const Picture p = engine_->compose_actor("", "face/cd", 0, 0, 0.0, 0.0, 16, 16, 3);
  EXPECT_EQ(pixel(p, 50, 10)[0], 70);  // overlay A at full level
  EXPECT_EQ(pixel(p, 40, 14)[0], 60);  // overlay B 6 pixels higher
  EXPECT_EQ(pixel(p, 40, 20)[3], 0);
  EXPECT_EQ(pixel(p, 0, 0)[3], 0);     // no body
  EXPECT_EQ(pixel(p, 10, 10)[0], 10);
}

TEST(ComposeMissingBody, FacePartsOnly) {
  TempDir dir;
  auto engine = engine_in(dir, false, false);
  const Picture p = engine->compose_actor("body/ab", "face/cd", 0, 0, 0.0, 0.0, 0, 0, 0);
  EXPECT_EQ(pixel(p, 0, 0)[3], 0);
  EXPECT_EQ(pixel(p, 10, 10)[0], 10);
  const Picture empty = engine->compose_actor("", "", 0, 0, 0.0, 0.0, 0, 0, 0);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->pixels.size(), 1024u * 1536 * 4);
}

TEST_F(ComposeTest, BodySetCanvasIsTakenFromItsPreload) {
  ASSERT_TRUE(engine_->preload_body_set(false, 1, 25));
  ASSERT_EQ(engine_->canvas_preloads.count("body/xl_Bz"), 1u);
  EXPECT_TRUE(engine_->preload_body_set(false, 1, 25));  // nothing more started
  EXPECT_FALSE(engine_->preload_body_set(true, 0, 0));
  const Picture canvas = engine_->compose_actor("body/xl_Bz", "", 0, 0, 0.0, 0.0, 0, 0, 0);
  EXPECT_TRUE(engine_->canvas_preloads.empty());
  EXPECT_EQ(pixel(canvas, 0, 0)[1], 200);
  EXPECT_EQ(engine_->cache.at("actor#body/xl_Bz##0#0#0#0#0#0#0"), canvas);
  const Picture moved = engine_->compose_actor("body/xl_Bz", "", 0, 0, 1.0, 0.0, 0, 0, 0);
  EXPECT_NE(moved, canvas);
  EXPECT_EQ(pixel(moved, 2, 0)[1], 200);
  EXPECT_EQ(pixel(moved, 0, 0)[3], 0);
}

TEST_F(ComposeTest, PreloadThenLookupTakesThePreloadedEntry) {
  engine_->preload("bg/w1", 0);
  ASSERT_EQ(engine_->preloads.count("bg/w1#0"), 1u);
  const Picture expected = engine_->preloads.at("bg/w1#0").get();
  EXPECT_EQ(engine_->picture("bg/w1", 0), expected);
  EXPECT_TRUE(engine_->preloads.empty());
  engine_->preload("bg/w1", 0);  // cached now
  engine_->preload("bg/missing", 0);
  EXPECT_TRUE(engine_->preloads.empty());
  engine_->preload("bg/w2", 0);
  const std::shared_future<Picture> first = engine_->preloads.at("bg/w2#0");
  engine_->preload("bg/w2", 0);  // being loaded
  EXPECT_EQ(engine_->preloads.size(), 1u);
  EXPECT_EQ(engine_->picture("bg/w2", 0), first.get());
}

// Preloading an actor composes its first eye and mouth shapes on a task: each comes out as a
// composition on the host thread would, and moves into the cache under the same key.
TEST_F(ComposeTest, PreloadedActorShapesMatchComposingThemHere) {
  TempDir other_dir;
  const std::unique_ptr<Graphics> plain = engine_in(other_dir, false);
  ASSERT_TRUE(engine_->preload_actor(2, 4, 3));
  EXPECT_EQ(engine_->actor_preloads.size(), 9u);
  for (int eye = 0; eye < 3; ++eye) {
    for (int mouth = 0; mouth < 3; ++mouth) {
      const Picture here = plain->compose_actor("body/ab", "face/cd", eye, mouth, 0.0, 0.0, 0, 0, 0);
      engine_->tasks.wait();  // every preload done, so none is composed again here
      const Picture ahead = engine_->compose_actor("body/ab", "face/cd", eye, mouth, 0.0, 0.0, 0, 0, 0);
      ASSERT_TRUE(here && ahead);
      EXPECT_TRUE(here->pixels == ahead->pixels) << eye << ", " << mouth;
    }
  }
  EXPECT_TRUE(engine_->actor_preloads.empty());
  // Bodies keep a canvas of their own, and the face's parts are laid on a copy of it.
  EXPECT_TRUE(engine_->kept_base("actor base#body/ab#0#0"));
}

// A canvas that the cache drops while nothing else holds it is kept and composed into again; one
// still shown somewhere is taken back when its state is asked for again. The body's base canvas
// stays out of the cache's order.
TEST_F(ComposeTest, DroppedCanvasIsComposedIntoAgain) {
  TempDir other_dir;
  const std::unique_ptr<Graphics> plain = engine_in(other_dir, false);
  Picture dropped = engine_->compose_actor("body/ab", "face/cd", 0, 0, 0.0, 0.0, 0, 0, 0);
  const Picture shown = engine_->compose_actor("body/ab", "face/cd", 1, 0, 0.0, 0.0, 0, 0, 0);
  const std::uint8_t* const memory = dropped->pixels.data();
  dropped.reset();
  engine_->spare_canvases.clear();
  const Picture filler = std::make_shared<Image>(Image{1, 1, 0, std::vector<std::uint8_t>(2088960)});
  for (int i = 0; i < 193; ++i) engine_->store_picture("bg/" + std::to_string(i) + "#0", filler);
  ASSERT_FALSE(engine_->cache.contains("actor#body/ab#face/cd#0#0#0#0#0#0#0"));
  ASSERT_FALSE(engine_->cache.contains("actor#body/ab#face/cd#1#0#0#0#0#0#0"));
  const auto kept = [&](const std::uint8_t* pixels) {
    return std::any_of(engine_->spare_canvases.begin(), engine_->spare_canvases.end(),
                       [&](const auto& spare) { return spare->pixels.data() == pixels; });
  };
  ASSERT_TRUE(kept(memory));
  EXPECT_FALSE(kept(shown->pixels.data()));
  EXPECT_TRUE(engine_->kept_base("actor base#body/ab#0#0"));
  // The state composed next lands in the last canvas kept.
  const std::uint8_t* const next = engine_->spare_canvases.back()->pixels.data();
  const Picture again = engine_->compose_actor("body/ab", "face/cd", 2, 1, 0.0, 0.0, 0, 0, 0);
  EXPECT_EQ(again->pixels.data(), next);
  EXPECT_TRUE(again->pixels == plain->compose_actor("body/ab", "face/cd", 2, 1, 0.0, 0.0, 0, 0, 0)->pixels);
  EXPECT_EQ(engine_->compose_actor("body/ab", "face/cd", 1, 0, 0.0, 0.0, 0, 0, 0), shown);
  EXPECT_TRUE(engine_->cache.contains("actor#body/ab#face/cd#1#0#0#0#0#0#0"));
}

// A body set without a face is cached under its actor key and kept as the body's base canvas. Once
// the cache and then the base list have dropped it, the canvas may be composed into again, but the
// old key never hands it back: it still shows the body, and the actor painted into it keeps its own
// pixels.
TEST_F(ComposeTest, RecycledBaseCanvasIsNeverHandedBackUnderItsOldKey) {
  const std::string old_key = "actor#body/ab##0#0#0#0#0#0#0";
  std::vector<std::uint8_t> body_pixels;
  {
    const Picture shown = engine_->compose_actor("body/ab", "", 0, 0, 0.0, 0.0, 0, 0, 0);
    ASSERT_EQ(pixel(shown, 0, 0)[2], 200);
    body_pixels = shown->pixels;
  }
  const Picture filler = std::make_shared<Image>(Image{1, 1, 0, std::vector<std::uint8_t>(2088960)});
  for (int i = 0; i < 193; ++i) engine_->store_picture("bg/" + std::to_string(i) + "#0", filler);
  ASSERT_FALSE(engine_->cache.contains(old_key));
  ASSERT_TRUE(engine_->kept_base("actor base#body/ab#0#0"));
  // Four other offsets of the body push its first base out of the list.
  engine_->spare_canvases.clear();
  for (int dx = 1; dx <= 4; ++dx) engine_->compose_actor("body/ab", "", 0, 0, dx, 0.0, 0, 0, 0);
  ASSERT_FALSE(engine_->kept_base("actor base#body/ab#0#0"));
  // Another actor is composed, into the canvas let go if it was kept.
  const Picture other = engine_->compose_actor("", "face/cd", 1, 1, 0.0, 0.0, 0, 0, 0);
  const std::vector<std::uint8_t> other_pixels = other->pixels;
  const Picture again = engine_->compose_actor("body/ab", "", 0, 0, 0.0, 0.0, 0, 0, 0);
  EXPECT_NE(again, other);
  EXPECT_TRUE(again->pixels == body_pixels);
  EXPECT_TRUE(other->pixels == other_pixels);
  EXPECT_EQ(engine_->compose_actor("", "face/cd", 1, 1, 0.0, 0.0, 0, 0, 0), other);
}

// A large picture that the cache drops while nothing else holds it is let go on a task.
TEST_F(ComposeTest, DroppedPictureHeldNowhereElseIsLetGo) {
  std::weak_ptr<const Image> first;
  {
    auto picture = std::make_shared<Image>(Image{1, 1, 0, std::vector<std::uint8_t>(2088960)});
    first = picture;
    engine_->store_picture("bg/first#0", std::move(picture));
  }
  const Picture filler = std::make_shared<Image>(Image{1, 1, 0, std::vector<std::uint8_t>(2088960)});
  for (int i = 0; i < 193; ++i) engine_->store_picture("bg/" + std::to_string(i) + "#0", filler);
  ASSERT_FALSE(engine_->cache.contains("bg/first#0"));
  engine_->tasks.wait();
  EXPECT_TRUE(first.expired());
  EXPECT_TRUE(engine_->released.empty());
}

TEST_F(ComposeTest, PreloadActorWithoutBodyStillPreloadsTheFace) {
  EXPECT_FALSE(engine_->preload_actor(0, 0, 0));
  EXPECT_EQ(engine_->preloads.count("face/cdx#0"), 1u);
  EXPECT_TRUE(engine_->preload_actor(2, 4, 3));
  EXPECT_EQ(engine_->preloads.count("body/abx#0"), 1u);
}

// The body and face pictures that preloading an actor loads reach the compositions through their
// futures; once loaded they move into the cache (whose budget bounds them) instead of staying
// among the preloads for good.
TEST(ActorPreloads, EndInTheCacheOnceLoaded) {
  constexpr int characters = 8;
  TableExecutable exe(false);
  std::vector<ArchiveFile> files;
  for (int c = 0; c < characters; ++c) {
    const std::uint32_t at = names_at + 16 * c;
    exe.put_string(at, "b" + std::to_string(c));
    exe.put_string(at + 8, "f" + std::to_string(c));
    exe.character_row(c, static_cast<std::uint16_t>(c));
    exe.character_entry(c, 0, 0, at, at + 8);
    const auto shade = static_cast<std::uint8_t>(20 * c + 10);
    files.push_back(picture_file("body/b" + std::to_string(c) + "x", {{}, {shade, 0, 0, 255}}, 2, [](int, int) { return 1; }));
    files.push_back(picture_file("face/f" + std::to_string(c) + "x", face_palette(), 1, [](int x, int) {
      return static_cast<std::uint8_t>(x < 15 ? x + 1 : 0);
    }));
    files.push_back({"face/f" + std::to_string(c) + "z.zb", zb(10, 10, 0, 1) + zb(11, 10, 1, 3)});
  }
  TempDir dir;
  Graphics engine(write_game_folder(dir, graph_archive(with_fonts(files)), exe.build()));
  for (int c = 0; c < characters; ++c) {
    const std::string body = "body/b" + std::to_string(c);
    const std::string face = "face/f" + std::to_string(c);
    ASSERT_TRUE(engine.preload_actor(static_cast<std::uint32_t>(c), 0, 0));
    EXPECT_LE(engine.preloads.size(), 2u) << c;
    engine.tasks.wait();
    const Picture shown = engine.compose_actor(body, face, 0, 0, 0.0, 0.0, 0, 0, 0);
    EXPECT_EQ(pixel(shown, 0, 0)[0], 20 * c + 10);
    EXPECT_EQ(pixel(shown, 10, 10)[0], 10);  // the eye from the face picture
    EXPECT_TRUE(engine.preloads.empty()) << c;
    EXPECT_TRUE(engine.cache.contains(body + "x#0")) << c;
    EXPECT_TRUE(engine.cache.contains(face + "x#0")) << c;
  }
  // Preloading a shown actor again finds its pictures in the cache and adds no entry.
  ASSERT_TRUE(engine.preload_actor(0, 0, 0));
  EXPECT_TRUE(engine.preloads.empty());
}

TEST_F(ComposeTest, WarmMakesOneJobPerNewPictureInOrder) {
  engine_->preload("bg/w3", 0);
  const std::shared_future<Picture> preloaded = engine_->preloads.at("bg/w3#0");
  engine_->warm({"bg/w4", "bg/w4", "bg/w3", "bg/missing", "bg/w5"});
  EXPECT_EQ(engine_->preloads.size(), 3u);
  EXPECT_EQ(engine_->preloads.at("bg/w3#0").get(), preloaded.get());  // left to its own preload
  for (const char* name : {"bg/w4", "bg/w5"}) {
    const Picture p = engine_->picture(name, 0);
    ASSERT_TRUE(p) << name;
    EXPECT_EQ(p->pixels, engine_->load_picture(name, 0)->pixels);
  }
  engine_->warm({"bg/w4"});  // cached: no job
  EXPECT_EQ(engine_->preloads.count("bg/w4#0"), 0u);
}

// The engine goes while its warm-up still has jobs: every promise is kept, the pictures come in list
// order, and once one is skipped all later ones are too.
TEST(WarmShutdown, EngineDestroyedDuringWarmUp) {
  TempDir dir;
  auto engine = engine_in(dir, false);
  std::vector<std::string> names;
  for (int i = 0; i < 40; ++i) names.push_back("bg/w" + std::to_string(i));
  engine->warm(names);
  std::vector<std::shared_future<Picture>> futures;
  for (const std::string& name : names) futures.push_back(engine->preloads.at(name + "#0"));
  engine.reset();
  bool skipped = false;
  for (std::size_t i = 0; i < futures.size(); ++i) {
    ASSERT_EQ(futures[i].wait_for(std::chrono::seconds(0)), std::future_status::ready) << i;
    const Picture p = futures[i].get();
    if (!p) skipped = true;
    EXPECT_TRUE(!skipped || !p) << "picture " << i << " loaded after a skipped one";
  }
}

// A picture the archive holds but cannot read: the compressed file's stored size runs past its data.
TEST(WarmFailure, LaterJobsStillArrive) {
  TempDir dir;
  std::vector<ArchiveFile> files = actor_files(true);
  ArchiveFile broken = picture_file("bg/broken", {{}, {1, 2, 3, 255}}, 4, [](int x, int) { return x % 3; });
  broken.pack = true;
  files.push_back(broken);
  Bytes archive = graph_archive(files);
  const std::size_t at = archive.find("CRILAYLA");
  ASSERT_NE(at, Bytes::npos);
  archive.replace(at + 12, 4, "\xFF\xFF\xFF\x7F");
  Graphics engine(write_game_folder(dir, archive, character_tables(false)));
  engine.warm({"bg/w1", "bg/broken", "bg/w2"});
  ASSERT_EQ(engine.preloads.size(), 3u);
  EXPECT_TRUE(engine.picture("bg/w1", 0));
  EXPECT_THROW(engine.picture("bg/broken", 0), std::runtime_error);
  EXPECT_TRUE(engine.picture("bg/w2", 0));
}

}  // namespace
}  // namespace ksn::test
