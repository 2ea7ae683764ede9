// The stages in order, with the size bound and the cancel checks between them.
#include <sched.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <exception>
#include <mutex>
#include <thread>

#include "tracer/stages.h"

namespace pw::tracer {
namespace {

struct Shape {
  std::string path;  // after the move to `start`
  Units start;
  std::array<std::uint64_t, 3> sum{};  // of the region's pixels, as in Region
  std::uint32_t area = 0;              // the region's pixels
  std::uint64_t filled = 0;
  // What the drawing may cover, the widened copy's reach included, in whole
  // pixels clamped to the picture: [x0, x1) by [y0, y1).
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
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

// Batches of regions that one thread takes at a time.
constexpr std::size_t kBatch = 256;

// The outlines found while working out the drawing order, kept for
// drawing the shapes: each corner differs from the one before in one
// coordinate, x and y in turn, so one number a corner keeps it (half what
// the corners take).
class Outlines {
 public:
  explicit Outlines(std::size_t regions) : batches_((regions + kBatch - 1) / kBatch), where_(regions) {}

  // Only the thread working on r's batch keeps or gets it.
  void keep(std::uint32_t r, const std::vector<IPoint>& corners) {
    std::vector<std::int32_t>& to = batches_[r / kBatch];
    Where& at = where_[r];
    if (to.size() + corners.size() >= kNotKept) {
      at.count = kNotKept;
      return;
    }
    at.from = static_cast<std::uint32_t>(to.size());
    at.count = static_cast<std::uint32_t>(corners.size());
    if (corners.empty()) return;
    at.first = corners.front();
    for (std::size_t k = 1; k < corners.size(); ++k) {
      const IPoint a = corners[k - 1], b = corners[k];
      const bool along_y = a.x == b.x;
      if ((k % 2 == 1) != along_y || (along_y ? a.y == b.y : a.y != b.y)) {
        at.count = kNotKept;  // not as expected: traced again when wanted
        to.resize(at.from);
        return;
      }
      to.push_back(along_y ? b.y : b.x);
    }
  }
  // False when the outline has to be traced again.
  bool get(std::uint32_t r, std::vector<IPoint>& corners) const {
    const Where& at = where_[r];
    corners.clear();
    if (at.count == kNotKept) return false;
    if (at.count == 0) return true;
    const std::int32_t* from = batches_[r / kBatch].data() + at.from;
    IPoint p = at.first;
    corners.push_back(p);
    for (std::uint32_t k = 1; k < at.count; ++k) {
      ((k % 2 == 1) ? p.y : p.x) = from[k - 1];
      corners.push_back(p);
    }
    return true;
  }
  void drop_batch(std::size_t b) { batches_[b] = {}; }

 private:
  static constexpr std::uint32_t kNotKept = 0xFFFFFFFFu;
  struct Where {
    std::uint32_t from = 0;  // in its batch
    std::uint32_t count = 0;
    IPoint first;
  };
  std::vector<std::vector<std::int32_t>> batches_;
  std::vector<Where> where_;
};

Shape shape_of(const Segmentation& seg, std::uint32_t r, const std::vector<std::uint32_t>& rank,
               const Settings& settings, const Outlines& outlines, int contrast, Workspace& work) {
  Shape shape;
  if (!outlines.get(r, work.outline)) trace_outline(seg, r, work.outline);
  shape.filled = enclosed_area(work.outline);
  const FitTolerance tolerance = fit_tolerance(contrast);
  remove_staircase(work.outline, work.polygon);
  find_corners(work.polygon, settings.corner_threshold_deg, work.corners);
  const std::size_t chains =
      smooth(work.polygon, work.corners, settings.segment_length, settings.max_iterations, work.chains);
  work.pieces.clear();
  for (std::size_t c = 0; c < chains; ++c) {
    shortcut_hidden(seg, r, rank, settings.segment_length, work.chains[c]);
    splice(work.chains[c], settings.splice_threshold_deg, work.pieces, tolerance);
  }
  const Region& region = seg.regions[r];
  for (int c = 0; c < 3; ++c) shape.sum[c] = region.sum[c];
  shape.area = region.area;
  work.path.clear();
  if (chains > 0 && !work.chains[0].points.empty()) {
    const Point start = work.chains[0].points.front();
    shape.start =
        units_of(closed_path_body(start, work.pieces, settings.path_precision, work.path), settings.path_precision);
    // A curve stays within its control points.
    double lo_x = start.x, hi_x = start.x, lo_y = start.y, hi_y = start.y;
    auto take = [&](Point p) {
      lo_x = std::min(lo_x, p.x), hi_x = std::max(hi_x, p.x);
      lo_y = std::min(lo_y, p.y), hi_y = std::max(hi_y, p.y);
    };
    for (const Piece& piece : work.pieces) {
      take(piece.end);
      if (!piece.line) take(piece.c1), take(piece.c2);
    }
    constexpr double kReach = 3;  // the widened copy's half width, and its anti-aliasing
    auto clamp = [](double v, int hi) { return static_cast<int>(std::clamp(v, 0.0, double(hi))); };
    shape.x0 = clamp(std::floor(lo_x - kReach), seg.width), shape.x1 = clamp(std::ceil(hi_x + kReach), seg.width);
    shape.y0 = clamp(std::floor(lo_y - kReach), seg.height), shape.y1 = clamp(std::ceil(hi_y + kReach), seg.height);
  }
  shape.path = work.path;  // at its size
  work.trim();
  return shape;
}

// Calls each(region, workspace) for every region, on several threads: each
// region on its own, from labels that no longer change. Only this thread
// asks `stop`, with the share done running from `from` to `to`.
template <typename Each>
bool for_each_region(std::size_t count, const Each& each, const std::function<bool(double)>& stop, double from,
                     double to) {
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
        for (std::size_t r = first; r < last; ++r) each(static_cast<std::uint32_t>(r), space);
        if (asks && stop(from + (to - from) * static_cast<double>(last) / static_cast<double>(count))) halt = true;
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

// Every region's shape. Each shape is made knowing which shapes are drawn
// over it, so the drawing order comes first, from the outlines alone.
bool shapes_of(const Segmentation& seg, const Settings& settings, std::vector<Shape>& shapes,
               const std::function<bool(double)>& stop) {
  const std::size_t count = seg.regions.size();
  std::vector<std::uint32_t> rank(count);
  Outlines outlines(count);
  std::vector<std::uint8_t> contrast(count);
  {
    std::vector<std::uint64_t> filled(count);
    auto area = [&](std::uint32_t r, Workspace& work) {
      contrast[r] = static_cast<std::uint8_t>(trace_outline(seg, r, work.outline));
      filled[r] = enclosed_area(work.outline);
      outlines.keep(r, work.outline);
    };
    if (!for_each_region(count, area, stop, 0.4, 0.45)) return false;
    const std::vector<std::uint32_t> order = stacking_order(filled);
    for (std::size_t i = 0; i < count; ++i) rank[order[i]] = static_cast<std::uint32_t>(i);
  }
  shapes.resize(count);
  auto shape = [&](std::uint32_t r, Workspace& work) {
    shapes[r] = shape_of(seg, r, rank, settings, outlines, contrast[r], work);
    if ((r + 1) % kBatch == 0 || r + 1 == count) outlines.drop_batch(r / kBatch);
  };
  return for_each_region(count, shape, stop, 0.45, 0.95);
}

// Shapes of close colours drawn by one path element, one subpath each, in
// the mean colour of their pixels: a shape joins an element drawn earlier
// than its own turn when no element drawn since reaches where it lies (so
// moving it changes nothing), choosing the one whose colour it changes
// least. What a join adds to the squared colour error of the picture's
// pixels is held to a bound that grows with the picture, so a speck may
// take a colour a few steps off where a large shape may not.
struct Element {
  std::array<std::uint64_t, 3> sum{};
  std::uint64_t area = 0;
  std::vector<std::uint32_t> members;
  double mean(int c) const { return double(sum[c]) / double(area); }
  std::array<std::uint8_t, 3> fill() const {
    std::array<std::uint8_t, 3> f{};
    for (int c = 0; c < 3; ++c) f[c] = std::uint8_t((sum[c] + area / 2) / area);
    return f;
  }
};

// `fine` is memory to use for the fine grid: the labels', whose pages are
// in already (new ones are dear to fault in and clear).
std::vector<Element> group_shapes(const std::vector<Shape>& shapes, const std::vector<std::uint32_t>& order, int width,
                                  int height, std::vector<std::uint32_t, HugePages<std::uint32_t>> fine) {
  // The latest element drawn over each cell of a grid: fine cells for small
  // shapes, coarse ones for large shapes (which would take many fine ones),
  // and for each coarse cell the latest over any fine cell in it.
  constexpr int kFine = 2, kCoarse = 64, kPer = kCoarse / kFine;
  constexpr std::int64_t kLargeCells = 16384;
  const int fw = (width + kFine - 1) / kFine, fh = (height + kFine - 1) / kFine;
  const int cw = (width + kCoarse - 1) / kCoarse, ch = (height + kCoarse - 1) / kCoarse;
  constexpr std::uint32_t kNone = 0;  // times count from 1
  fine.assign(std::size_t(fw) * std::size_t(fh), kNone);
  std::vector<std::uint32_t> coarse(std::size_t(cw) * std::size_t(ch), kNone), coarse_fine(coarse.size(), kNone);
  // The latest element by its colour on a grid of 6 bits a channel, and how
  // many of its steps apart colours are looked for.
  constexpr int kLevels = 64, kSteps = 2;
  std::vector<std::uint32_t> latest(kLevels * kLevels * kLevels, kNone);
  auto level = [](double v) {
    return std::clamp(static_cast<int>(std::lround(v * (kLevels - 1) / 255)), 0, kLevels - 1);
  };
  // A join may move a shape's colour this far at most (a distance in 0..255
  // units a channel; about as far as the colour grid's search reaches), and
  // add at most this much to the squared colour error summed over the
  // pixels: 150 for each megapixel the picture has, which draws photos
  // closer to the picture than colours taken from an element's first shape
  // did. It is the error bound that holds a shape of more than a few pixels
  // close to its colour.
  constexpr double kFarthest = 16;
  const double most_error = 150e-6 * double(width) * double(height);
  std::vector<Element> elements;
  struct Candidate {
    std::uint32_t time;
    double error;
  };
  std::vector<Candidate> candidates;
  for (std::uint32_t r : order) {
    const Shape& s = shapes[r];
    if (s.path.empty()) continue;
    double colour[3];
    int at[3];
    for (int c = 0; c < 3; ++c) colour[c] = double(s.sum[c]) / s.area, at[c] = level(colour[c]);
    candidates.clear();
    std::uint32_t oldest = kNone, newest = kNone;
    for (int a = std::max(at[0] - kSteps, 0); a <= std::min(at[0] + kSteps, kLevels - 1); ++a)
      for (int b = std::max(at[1] - kSteps, 0); b <= std::min(at[1] + kSteps, kLevels - 1); ++b)
        for (int c = std::max(at[2] - kSteps, 0); c <= std::min(at[2] + kSteps, kLevels - 1); ++c) {
          const std::uint32_t time = latest[(a * kLevels + b) * kLevels + c];
          if (time == kNone) continue;
          const Element& e = elements[time - 1];
          double apart = 0;
          for (int k = 0; k < 3; ++k) apart += (e.mean(k) - colour[k]) * (e.mean(k) - colour[k]);
          // The error the group's pixels gain as its mean moves to take them.
          const double error = apart * double(s.area) * double(e.area) / double(s.area + e.area);
          if (apart > kFarthest * kFarthest || error > most_error) continue;
          candidates.push_back({time, error});
          oldest = oldest == kNone ? time : std::min(oldest, time);
          newest = std::max(newest, time);
        }
    const int fx0 = s.x0 / kFine, fx1 = std::max(fx0 + 1, (s.x1 + kFine - 1) / kFine);
    const int fy0 = s.y0 / kFine, fy1 = std::max(fy0 + 1, (s.y1 + kFine - 1) / kFine);
    const int cx0 = fx0 / kPer, cx1 = (fx1 + kPer - 1) / kPer, cy0 = fy0 / kPer, cy1 = (fy1 + kPer - 1) / kPer;
    const bool large = std::int64_t(fx1 - fx0) * (fy1 - fy0) > kLargeCells;
    std::uint32_t reached = kNone;  // the latest element over the shape, as far as it matters
    if (!candidates.empty()) {
      // A small shape's fine cells need a look only where their coarse
      // cell's summary says one of them is later than a candidate.
      std::uint32_t summary = kNone;
      for (int y = cy0; y < cy1 && reached <= newest; ++y)
        for (int x = cx0; x < cx1; ++x) {
          const std::size_t i = std::size_t(y) * cw + x;
          reached = std::max(reached, coarse[i]);
          summary = std::max(summary, coarse_fine[i]);
        }
      if (large)
        reached = std::max(reached, summary);
      else if (summary > oldest)
        for (int y = fy0; y < fy1 && reached <= newest; ++y)
          for (int x = fx0; x < fx1; ++x) reached = std::max(reached, fine[std::size_t(y) * fw + x]);
    }
    std::uint32_t time = kNone;
    double least = 0;
    for (const Candidate& c : candidates)
      if (c.time >= reached && (time == kNone || c.error < least || (c.error == least && c.time > time)))
        time = c.time, least = c.error;
    if (time == kNone) {
      elements.emplace_back();
      time = static_cast<std::uint32_t>(elements.size());
    }
    Element& e = elements[time - 1];
    e.members.push_back(r);
    for (int c = 0; c < 3; ++c) e.sum[c] += s.sum[c];
    e.area += s.area;
    std::uint32_t& bucket = latest[(level(e.mean(0)) * kLevels + level(e.mean(1))) * kLevels + level(e.mean(2))];
    bucket = std::max(bucket, time);
    if (large) {
      for (int y = cy0; y < cy1; ++y)
        for (int x = cx0; x < cx1; ++x) coarse[std::size_t(y) * cw + x] = time;
    } else {
      for (int y = fy0; y < fy1; ++y) std::fill_n(fine.data() + std::size_t(y) * fw + fx0, fx1 - fx0, time);
      for (int y = fy0 / kPer; y <= (fy1 - 1) / kPer; ++y)
        for (int x = fx0 / kPer; x <= (fx1 - 1) / kPer; ++x) {
          std::uint32_t& summary = coarse_fine[std::size_t(y) * cw + x];
          summary = std::max(summary, time);
        }
    }
  }
  return elements;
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
  std::vector<std::uint32_t, HugePages<std::uint32_t>> spare = std::move(seg->labels);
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

  std::vector<Element> elements = group_shapes(shapes, order, width, height, std::move(spare));
  const std::string w = std::to_string(width), h = std::to_string(height);
  std::string svg =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"" +
      w + "\" height=\"" + h + "\" viewBox=\"0 0 " + std::to_string(std::int64_t(width) * kUnitsPerPixel) + " " +
      std::to_string(std::int64_t(height) * kUnitsPerPixel) + "\" xmlns:xlink=\"http://www.w3.org/1999/xlink\">\n";
  svg.reserve(svg.size() + path_bytes + 16 * shapes.size() + 32 * elements.size() + 400);
  // The shapes are drawn twice from one copy of them: first all widened by
  // a pixel and a half, in order, then all at their own size over that.
  // Neighbours smoothed apart would otherwise leave hairline gaps (and
  // anti-aliased edges that meet never quite add up to opaque); the widened
  // layer fills them with a neighbour's colour while the shapes themselves
  // keep their size. Each element fills and strokes in its colour, and the
  // layers say how wide the stroke is: a colour inherited as currentColor
  // would save naming it twice, but ImageMagick's own SVG reader knows
  // none and draws such shapes as black outlines on white.
  svg += "<defs>\n<g id=\"shapes\">\n";
  // The moves between an element's shapes are shorter taken in bands of
  // the picture, left to right and back.
  std::int64_t band_height = 10;
  for (int k = 0; k < std::clamp(settings.path_precision, 0, 8); ++k) band_height *= 10;
  for (Element& e : elements) {
    std::sort(e.members.begin(), e.members.end(), [&](std::uint32_t a, std::uint32_t b) {
      const Units p = shapes[a].start, q = shapes[b].start;
      const std::int64_t band = p.y / band_height;
      if (band != q.y / band_height) return band < q.y / band_height;
      if (p.x != q.x) return band % 2 == 0 ? p.x < q.x : p.x > q.x;
      return p.y != q.y ? p.y < q.y : a < b;
    });
  }
  for (const Element& e : elements) {
    // "#rrggbb" without snprintf, which takes far longer on tens of thousands.
    constexpr char kHex[] = "0123456789abcdef";
    const std::array<std::uint8_t, 3> fill = e.fill();
    char colour[7] = {'#'};
    for (int c = 0; c < 3; ++c) colour[1 + 2 * c] = kHex[fill[c] >> 4], colour[2 + 2 * c] = kHex[fill[c] & 15];
    svg += "<path fill=\"";
    svg.append(colour, sizeof colour);
    svg += "\" stroke=\"";
    svg.append(colour, sizeof colour);
    svg += "\" d=\"";
    const Units* before = nullptr;
    for (std::uint32_t r : e.members) {
      Shape& shape = shapes[r];
      move_to(shape.start, before, settings.path_precision, svg);
      svg += shape.path;
      before = &shape.start;
      shape.path = {};
    }
    svg += "\"/>";
  }
  svg +=
      "\n</g>\n</defs>\n"
      "<use xlink:href=\"#shapes\" stroke-width=\"" +
      std::to_string(3 * kUnitsPerPixel) + "\" stroke-linejoin=\"round\"/>\n"
      "<use xlink:href=\"#shapes\" stroke-width=\"0\"/>\n";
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
