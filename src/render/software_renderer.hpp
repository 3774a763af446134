#pragma once
// The software rasterizer: a scene drawn on the processor into a 960 x 544 frame of 3 bytes per
// pixel (red, green, blue, rows from the top), split into row bands drawn on threads in parallel.
// Its per-pixel arithmetic is the integer counterpart of the GPU's item shader.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "render/scene.hpp"

namespace ksn {

inline constexpr int frame_width = 960;
inline constexpr int frame_height = 544;
inline constexpr std::size_t frame_bytes = std::size_t{frame_width} * frame_height * 3;

using Frame = std::vector<std::uint8_t>;

// Lays the scene out (dropping its hidden items) and draws it into a new black frame, in the
// number of bands that KSN_BANDS asks for (1 .. 8, default 4), on band threads that are started
// once and kept (a caller that finds them busy with another frame starts its own). smooth filters
// pictures bilinearly. Never fails for bad items: what cannot be drawn is skipped.
Frame render_software(const Scene& scene, bool smooth);

// Draws one laid-out item (frame pixels about the frame's centre) into rows first .. end - 1 of the
// frame. Rows outside the frame, and pixels outside the picture's bytes, are never touched.
void rasterize_item(std::span<std::uint8_t> frame, const DrawItem& item, bool smooth, int first, int end);

// One band of a frame, owned by the thread that draws it. The laid-out list is shared, so that it
// lives as long as any band that draws it; the frame outlives every band because the caller joins
// them before it returns the frame.
struct BandJob {
  int end = 0;
  int first = 0;
  std::shared_ptr<const Scene> list;
  std::span<std::uint8_t> frame;
  bool smooth = false;
  bool black = false;  // the job's rows are all zero when it starts, so they need not be read first
};

// The band thread's body: every item of the list into the job's rows, in list order. Catches
// everything; returns false when the band could not be finished, so that the caller draws it.
bool band_worker(const BandJob& job);

// Starts a thread running body. The renderer uses std::thread; tests pass one that fails.
using BandThreadStarter = std::function<std::thread(std::function<void()> body)>;

// The band count that a KSN_BANDS text gives: absent 4, else its number held to 1 .. 8.
int band_count(const std::optional<std::string>& text);

// Draws an already laid-out list into a new black frame in bands rows: band 0 on the calling
// thread, the others on threads from start. A band whose thread cannot start, or whose thread
// fails, is drawn on the calling thread after the others are joined.
Frame draw_bands(std::shared_ptr<const Scene> list, bool smooth, int bands, const BandThreadStarter& start);

}  // namespace ksn
