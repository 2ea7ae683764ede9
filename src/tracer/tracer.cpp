// The stages in order, with the size bound and the cancel checks between them.
#include <sched.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <exception>
#include <mutex>
#include <thread>

#include "tracer/stages.h"

namespace pw::tracer {
namespace {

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
  std::array<double, 3> means{};  // of sum and area, kept as they change
  double mean(int c) const { return means[static_cast<std::size_t>(c)]; }
  std::array<std::uint8_t, 3> fill() const {
    std::array<std::uint8_t, 3> f{};
    for (int c = 0; c < 3; ++c) f[c] = std::uint8_t((sum[c] + area / 2) / area);
    return f;
  }
};

// Where a shape lies on the grids of group_shapes, in fine and coarse cells.
struct Cells {
  static constexpr int kFine = 2, kCoarse = 64, kPer = kCoarse / kFine;
  static constexpr std::int64_t kLargeCells = 16384;
  int fx0, fx1, fy0, fy1, cx0, cx1, cy0, cy1;
  bool large;
  explicit Cells(const Shape& s)
      : fx0(s.x0 / kFine),
        fx1(std::max(fx0 + 1, (s.x1 + kFine - 1) / kFine)),
        fy0(s.y0 / kFine),
        fy1(std::max(fy0 + 1, (s.y1 + kFine - 1) / kFine)),
        cx0(fx0 / kPer),
        cx1((fx1 + kPer - 1) / kPer),
        cy0(fy0 / kPer),
        cy1((fy1 + kPer - 1) / kPer),
        large(std::int64_t(fx1 - fx0) * (fy1 - fy0) > kLargeCells) {}
};

// What group_shapes keeps as the elements are made, shape by shape.
class Grouping {
 public:
  // Times count from 1.
  static constexpr std::uint32_t kNone = 0;
  // How many steps of the colour grid apart colours are looked for.
  static constexpr int kSteps = 2;
  static constexpr int kNear = (2 * kSteps + 1) * (2 * kSteps + 1) * (2 * kSteps + 1);

  Grouping(int width, int height, std::vector<std::uint32_t, HugePages<std::uint32_t>> fine)
      : fw_((width + Cells::kFine - 1) / Cells::kFine),
        cw_((width + Cells::kCoarse - 1) / Cells::kCoarse),
        fine_(std::move(fine)),
        most_error_(150e-6 * double(width) * double(height)) {
    const int fh = (height + Cells::kFine - 1) / Cells::kFine, ch = (height + Cells::kCoarse - 1) / Cells::kCoarse;
    fine_.assign(std::size_t(fw_) * std::size_t(fh), kNone);
    coarse_.assign(std::size_t(cw_) * std::size_t(ch), kNone);
    coarse_fine_.assign(coarse_.size(), kNone);
  }

  // The shape joins the element its colour suits best, or starts one.
  void add(std::uint32_t r, const Shape& s) {
    double colour[3];
    int at[3];
    for (int c = 0; c < 3; ++c) colour[c] = double(s.sum[c]) / s.area, at[c] = level(colour[c]);
    // The times of the elements near the colour first: most are older than
    // an element over the shape, and need no distance worked out.
    std::uint32_t near[kNear];
    std::uint32_t oldest = kNone, newest = kNone;
    const int nears = near_colour(at, near, oldest, newest);
    const Cells cells(s);
    const std::uint32_t reached = newest == kNone ? kNone : latest_over(cells, oldest, newest);
    std::uint32_t time = reached <= newest ? closest(colour, double(s.area), near, nears, reached) : kNone;
    if (time == kNone) {
      elements_.emplace_back();
      reach_.emplace_back();
      time = static_cast<std::uint32_t>(elements_.size());
    }
    join(time, r, s);
    cover(cells, time);
  }

  std::vector<Element> take() { return std::move(elements_); }

 private:
  // The colour grid: 6 bits a channel.
  static constexpr int kLevels = 64;
  static_assert(kLevels <= 64);
  // A join may move a shape's colour this far at most (a distance in 0..255
  // units a channel; about as far as the colour grid's search reaches), and
  // add at most most_error_ to the squared colour error summed over the
  // pixels: 150 for each megapixel the picture has, which draws photos
  // closer to the picture than colours taken from an element's first shape
  // did. It is the error bound that holds a shape of more than a few pixels
  // close to its colour.
  static constexpr double kFarthest = 16;
  // What the search reads of each element, on its own: its mean colour and
  // its pixels.
  struct Reach {
    std::array<double, 3> means;
    double area;
  };
  struct Candidate {
    std::uint32_t time;
    double error;
  };

  static int level(double v) {
    return std::clamp(static_cast<int>(round_half_away(v * (kLevels - 1) / 255)), 0, kLevels - 1);
  }

  // The times of the latest elements in the colour grid's cells near `at`,
  // into `near`; gives how many.
  int near_colour(const int at[3], std::uint32_t* near, std::uint32_t& oldest, std::uint32_t& newest) const {
    int nears = 0;
    const int a0 = std::max(at[0] - kSteps, 0), a1 = std::min(at[0] + kSteps, kLevels - 1);
    const int b0 = std::max(at[1] - kSteps, 0), b1 = std::min(at[1] + kSteps, kLevels - 1);
    const int c0 = std::max(at[2] - kSteps, 0), c1 = std::min(at[2] + kSteps, kLevels - 1);
    const std::uint64_t blues = (~std::uint64_t(0) >> (63 - c1)) & (~std::uint64_t(0) << c0);
    for (int a = a0; a <= a1; ++a)
      for (int b = b0; b <= b1; ++b)
        for (std::uint64_t left = filled_cells_[a * kLevels + b] & blues; left != 0; left &= left - 1) {
          const std::uint32_t time = latest_[(a * kLevels + b) * kLevels + std::countr_zero(left)];
          near[nears++] = time;
          oldest = oldest == kNone ? time : std::min(oldest, time);
          newest = std::max(newest, time);
        }
    return nears;
  }

  // The latest element over the shape's cells, as far as it matters: once
  // past `newest`, none near its colour may take it.
  std::uint32_t latest_over(const Cells& s, std::uint32_t oldest, std::uint32_t newest) const {
    std::uint32_t reached = kNone;
    // A small shape's fine cells need a look only where their coarse
    // cell's summary says one of them is later than an element near.
    std::uint32_t summary = kNone;
    for (int y = s.cy0; y < s.cy1 && reached <= newest; ++y)
      for (int x = s.cx0; x < s.cx1; ++x) {
        const std::size_t i = std::size_t(y) * cw_ + x;
        reached = std::max(reached, coarse_[i]);
        summary = std::max(summary, coarse_fine_[i]);
      }
    if (s.large)
      reached = std::max(reached, summary);
    else if (summary > oldest)
      for (int y = s.fy0; y < s.fy1 && reached <= newest; ++y)
        for (int x = s.fx0; x < s.fx1; ++x) reached = std::max(reached, fine_[std::size_t(y) * fw_ + x]);
    return reached;
  }

  // Of the elements near, from `reached` on, the one the shape adds the
  // least error to within the bounds (the latest of equals); kNone if none.
  std::uint32_t closest(const double colour[3], double area, const std::uint32_t* near, int nears,
                        std::uint32_t reached) {
    candidates_.clear();
    for (int i = 0; i < nears; ++i) {
      const std::uint32_t time = near[i];
      if (time < reached) continue;
      const Reach& e = reach_[time - 1];
      double apart = 0;
      for (int k = 0; k < 3; ++k) {
        const double d = e.means[static_cast<std::size_t>(k)] - colour[k];
        apart += d * d;
      }
      if (apart > kFarthest * kFarthest) continue;
      // The error the group's pixels gain as its mean moves to take
      // them; no division where it is surely too much.
      const double gained = apart * area * e.area, pixels = area + e.area;
      if (gained > most_error_ * pixels * (1 + 1e-12)) continue;
      const double error = gained / pixels;
      if (error > most_error_) continue;
      candidates_.push_back({time, error});
    }
    std::uint32_t time = kNone;
    double least = 0;
    for (const Candidate& c : candidates_)
      if (time == kNone || c.error < least || (c.error == least && c.time > time)) time = c.time, least = c.error;
    return time;
  }

  // The shape into the element of `time`, whose colour moves in the grid.
  void join(std::uint32_t time, std::uint32_t r, const Shape& s) {
    Element& e = elements_[time - 1];
    e.members.push_back(r);
    for (int c = 0; c < 3; ++c) e.sum[c] += s.sum[c];
    e.area += s.area;
    for (int c = 0; c < 3; ++c) e.means[static_cast<std::size_t>(c)] = double(e.sum[c]) / double(e.area);
    reach_[time - 1] = {e.means, double(e.area)};
    const int la = level(e.mean(0)), lb = level(e.mean(1)), lc = level(e.mean(2));
    std::uint32_t& bucket = latest_[(la * kLevels + lb) * kLevels + lc];
    bucket = std::max(bucket, time);
    filled_cells_[la * kLevels + lb] |= std::uint64_t(1) << lc;
  }

  // The element of `time` is the latest over the shape's cells.
  void cover(const Cells& s, std::uint32_t time) {
    if (s.large) {
      for (int y = s.cy0; y < s.cy1; ++y)
        for (int x = s.cx0; x < s.cx1; ++x) coarse_[std::size_t(y) * cw_ + x] = time;
    } else {
      for (int y = s.fy0; y < s.fy1; ++y) std::fill_n(fine_.data() + std::size_t(y) * fw_ + s.fx0, s.fx1 - s.fx0, time);
      for (int y = s.fy0 / Cells::kPer; y <= (s.fy1 - 1) / Cells::kPer; ++y)
        for (int x = s.fx0 / Cells::kPer; x <= (s.fx1 - 1) / Cells::kPer; ++x) {
          std::uint32_t& summary = coarse_fine_[std::size_t(y) * cw_ + x];
          summary = std::max(summary, time);
        }
    }
  }

  // The latest element drawn over each cell of a grid: fine cells for small
  // shapes, coarse ones for large shapes (which would take many fine ones),
  // and for each coarse cell the latest over any fine cell in it.
  int fw_, cw_;
  std::vector<std::uint32_t, HugePages<std::uint32_t>> fine_;
  std::vector<std::uint32_t> coarse_, coarse_fine_;
  // The latest element by its colour, and which of a row of the colour
  // grid's cells (red and green fixed) have one, a bit for each blue
  // level: most cells near a colour are empty.
  std::vector<std::uint32_t> latest_ = std::vector<std::uint32_t>(kLevels * kLevels * kLevels, kNone);
  std::vector<std::uint64_t> filled_cells_ = std::vector<std::uint64_t>(kLevels * kLevels, 0);
  const double most_error_;
  std::vector<Element> elements_;
  std::vector<Reach> reach_;
  std::vector<Candidate> candidates_;
};

// `fine` is memory to use for the fine grid: the labels', whose pages are
// in already (new ones are dear to fault in and clear).
std::vector<Element> group_shapes(const std::vector<Shape>& shapes, const std::vector<std::uint32_t>& order, int width,
                                  int height, std::vector<std::uint32_t, HugePages<std::uint32_t>> fine) {
  Grouping grouping(width, height, std::move(fine));
  for (std::uint32_t r : order)
    if (!shapes[r].path.empty()) grouping.add(r, shapes[r]);
  return grouping.take();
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
  // Points are kept in 32-bit hundredths of a pixel.
  constexpr int kLongestSide = 20'000'000;
  if (count > 0xFFFFFFFFull || width > kLongestSide || height > kLongestSide)
    return fail(std::string("the image is too large to trace"));
  auto stop = [&](double done) { return cancelled && cancelled(done); };

  if (stop(0)) return fail(std::string(kCancelledText));
  std::optional<Segmentation> seg = segment_rows(width, height, rows, settings);
  if (!seg) return fail(std::string(kUnreadableText));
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
  // No stroke said outright: ImageMagick's own SVG reader outlines shapes
  // in black unless told not to.
  std::string svg =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"" +
      w + "\" height=\"" + h + "\" viewBox=\"0 0 " + std::to_string(std::int64_t(width) * kUnitsPerPixel) + " " +
      std::to_string(std::int64_t(height) * kUnitsPerPixel) + "\" stroke=\"none\">\n";
  svg.reserve(svg.size() + path_bytes + 16 * shapes.size() + 32 * elements.size() + 16);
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
  svg += "\n</svg>\n";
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
