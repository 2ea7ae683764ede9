// The stages in order, with the size bound and the cancel checks between them.
#include <sched.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <exception>
#include <mutex>
#include <thread>

#include "tracer/stages.h"

namespace pw::tracer {
namespace {

struct Shape {
  std::string path;
  std::array<char, 8> fill{};
  std::uint64_t filled = 0;
};

// What one thread works in from shape to shape.
struct Workspace {
  std::vector<IPoint> outline;
  std::vector<Point> polygon;
  std::vector<bool> corners;
  std::vector<Chain> chains;
  std::vector<Piece> pieces;
  std::string path;

  // Lets go of what one very large shape needed.
  void trim() {
    constexpr std::size_t kKept = 1 << 14;
    if (outline.capacity() > kKept) outline = {};
    if (polygon.capacity() > kKept) polygon = {};
    if (corners.capacity() > kKept) corners = {};
    if (pieces.capacity() > kKept) pieces = {};
    if (path.capacity() > 16 * kKept) path = {};
    for (Chain& chain : chains)
      if (chain.points.capacity() > kKept) chain.points = {};
  }
};

Shape shape_of(const Segmentation& seg, std::uint32_t r, const Settings& settings, Workspace& work) {
  Shape shape;
  trace_outline(seg, r, work.outline);
  shape.filled = enclosed_area(work.outline);
  remove_staircase(work.outline, work.polygon);
  find_corners(work.polygon, settings.corner_threshold_deg, work.corners);
  const std::size_t chains =
      smooth(work.polygon, work.corners, settings.segment_length, settings.max_iterations, work.chains);
  work.pieces.clear();
  bool closes = false;  // the last chain has pieces
  for (std::size_t c = 0; c < chains; ++c) {
    const std::size_t before = work.pieces.size();
    splice(work.chains[c], settings.splice_threshold_deg, work.pieces);
    closes = work.pieces.size() > before;
  }
  const Region& region = seg.regions[r];
  std::snprintf(shape.fill.data(), shape.fill.size(), "#%02x%02x%02x",
                unsigned((region.sum[0] + region.area / 2) / region.area),
                unsigned((region.sum[1] + region.area / 2) / region.area),
                unsigned((region.sum[2] + region.area / 2) / region.area));
  work.path.clear();
  if (chains > 0 && !work.chains[0].points.empty())
    path_data(work.chains[0].points.front(), work.pieces, closes ? work.pieces.size() - 1 : work.pieces.size(),
              settings.path_precision, work.path);
  shape.path = work.path;  // at its size
  work.trim();
  return shape;
}

// Every region's shape, on several threads: each region is traced on its
// own, from labels that no longer change. Only this thread asks `stop`.
bool shapes_of(const Segmentation& seg, const Settings& settings, std::vector<Shape>& shapes,
               const std::function<bool(double)>& stop) {
  const std::size_t count = seg.regions.size();
  shapes.resize(count);
  constexpr std::size_t kBatch = 256;
  std::atomic<std::size_t> next{0};
  std::atomic<bool> halt{false};
  std::exception_ptr failure;
  std::mutex failure_lock;
  auto work = [&](bool asks) {
    try {
      Workspace space;
      for (;;) {
        if (halt.load(std::memory_order_relaxed)) return;
        const std::size_t first = next.fetch_add(kBatch, std::memory_order_relaxed);
        if (first >= count) return;
        const std::size_t last = std::min(count, first + kBatch);
        for (std::size_t r = first; r < last; ++r)
          shapes[r] = shape_of(seg, static_cast<std::uint32_t>(r), settings, space);
        if (asks && stop(0.4 + 0.55 * static_cast<double>(last) / static_cast<double>(count))) halt = true;
      }
    } catch (...) {
      std::lock_guard lock(failure_lock);
      if (!failure) failure = std::current_exception();
      halt = true;
    }
  };
  const std::size_t helpers = std::min<std::size_t>(worker_threads(), count / kBatch + 1) - 1;
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < helpers; ++t) threads.emplace_back(work, false);
  work(true);
  for (std::thread& t : threads) t.join();
  if (failure) std::rethrow_exception(failure);
  return !halt;
}

}  // namespace

unsigned worker_threads() {
  // A process held to a few cores (taskset, a container) counts only those.
  cpu_set_t allowed;
  unsigned cores = 0;
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) cores = static_cast<unsigned>(CPU_COUNT(&allowed));
  if (cores == 0) cores = std::thread::hardware_concurrency();
  return std::clamp(cores, 1u, 8u);
}

Result<std::string, std::string> trace_rows_to_svg(int width, int height, const RowSource& rows,
                                                   const Settings& settings, const CancelCheck& cancelled) {
  if (width <= 0 || height <= 0) return fail(std::string("the image has no pixels"));
  const std::uint64_t count = std::uint64_t(width) * std::uint64_t(height);
  if (count > settings.max_pixels)
    return fail("the image is too large to trace: " + std::to_string(width) + "x" + std::to_string(height) +
                " pixels, the limit is " + std::to_string(settings.max_pixels));
  if (count > 0xFFFFFFFFull) return fail(std::string("the image is too large to trace"));
  auto stop = [&](double done) { return cancelled && cancelled(done); };

  if (stop(0)) return fail(std::string(kCancelledText));
  std::optional<Segmentation> seg = segment_rows(width, height, rows, settings);
  if (!seg) return fail(std::string(kUnreadableText));
  if (stop(0.3)) return fail(std::string(kCancelledText));
  remove_speckles(*seg, settings.filter_speckle);
  if (stop(0.4)) return fail(std::string(kCancelledText));

  std::vector<Shape> shapes;
  if (!shapes_of(*seg, settings, shapes, stop)) return fail(std::string(kCancelledText));
  seg.reset();
  if (stop(0.95)) return fail(std::string(kCancelledText));

  std::vector<std::uint64_t> filled(shapes.size());
  std::size_t path_bytes = 0;
  for (std::size_t r = 0; r < shapes.size(); ++r) {
    filled[r] = shapes[r].filled;
    path_bytes += shapes[r].path.size();
  }
  const std::vector<std::uint32_t> order = stacking_order(filled);
  filled = {};

  const std::string w = std::to_string(width), h = std::to_string(height);
  std::string svg =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"" +
      w + "\" height=\"" + h + "\" viewBox=\"0 0 " + w + " " + h + "\" xmlns:xlink=\"http://www.w3.org/1999/xlink\">\n";
  svg.reserve(svg.size() + path_bytes + 48 * shapes.size() + 400);
  // The shapes are drawn twice from one copy of them: first all widened by
  // a pixel and a half, in order, then all at their own size over that. Neighbours
  // smoothed apart would otherwise leave hairline gaps (and anti-aliased
  // edges that meet never quite add up to opaque); the widened layer fills
  // them with a neighbour's colour while the shapes themselves keep their
  // size. The widened layer strokes each shape in its `color`, so it needs
  // no element of its own per shape; the fill is written out as well, for
  // renderers that know no currentColor (ImageMagick's own).
  svg += "<defs>\n<g id=\"shapes\">\n";
  for (std::uint32_t r : order) {
    Shape& shape = shapes[r];
    svg += "<path fill=\"";
    svg += shape.fill.data();
    svg += "\" color=\"";
    svg += shape.fill.data();
    svg += "\" d=\"";
    svg += shape.path;
    svg += "\"/>\n";
    shape.path = {};
  }
  svg +=
      "</g>\n</defs>\n"
      "<use xlink:href=\"#shapes\" stroke=\"currentColor\" stroke-width=\"3\" stroke-linejoin=\"round\"/>\n"
      "<use xlink:href=\"#shapes\"/>\n";
  svg += "</svg>\n";
  return svg;
}

Result<std::string, std::string> trace_to_svg(const RgbaImage& image, const Settings& settings,
                                              const CancelCheck& cancelled) {
  if (image.width <= 0 || image.height <= 0) return fail(std::string("the image has no pixels"));
  const std::uint64_t count = std::uint64_t(image.width) * std::uint64_t(image.height);
  if (count <= settings.max_pixels && count <= 0xFFFFFFFFull && image.pixels.size() < count * 4)
    return fail(std::string("the pixel buffer is shorter than the image"));
  const std::size_t stride = 4 * static_cast<std::size_t>(image.width);
  return trace_rows_to_svg(
      image.width, image.height, [&](int y) { return image.pixels.data() + stride * static_cast<std::size_t>(y); },
      settings, cancelled);
}

}  // namespace pw::tracer
