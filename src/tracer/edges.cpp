// Shapes drawn from shared edges: the boundary between two regions, from
// one junction to the next, is found from both of them but traced and
// fitted once, and each region's outline is made of its edges (one way
// round or the other), so neighbours meet exactly.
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

// East, south, west, north: turning right is +1 (y points down).
constexpr std::array<IPoint, 4> kStep{{{1, 0}, {0, 1}, {-1, 0}, {0, -1}}};

// An edge's key: where it starts in the grid of pixel corners, times 4,
// plus the direction of its first step; walked from there, it keeps what
// lies on its right there on its right. An edge between two junctions has
// a key from each end and goes by the smaller, whichever of its two sides
// that keeps on the right; an outline without junctions is one closed
// edge, marked, walked with its region on the right.
constexpr std::uint64_t kLoop = std::uint64_t(1) << 63;
// In a region's list of its edges: the region walks it against its key.
constexpr std::uint64_t kReversed = std::uint64_t(1) << 62;

// Regions that one thread takes at a time.
constexpr std::size_t kBatch = 256;

struct Grid {
  const Segmentation& seg;
  int w, h;

  explicit Grid(const Segmentation& s) : seg(s), w(s.width), h(s.height) {}

  // The region of a pixel; kNoRegion off the picture.
  std::uint32_t at(int x, int y) const {
    if (x < 0 || y < 0 || x >= w || y >= h) return kNoRegion;
    return seg.labels[static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x)];
  }
  // The four pixels round a vertex: above left, above right, below left,
  // below right.
  std::array<std::uint32_t, 4> around(IPoint v) const {
    if (v.x > 0 && v.y > 0 && v.x < w && v.y < h) {
      const std::uint32_t* below = seg.labels.data() + static_cast<std::size_t>(v.y) * static_cast<std::size_t>(w) +
                                   static_cast<std::size_t>(v.x);
      const std::uint32_t* above = below - w;
      return {above[-1], above[0], below[-1], below[0]};
    }
    return {at(v.x - 1, v.y - 1), at(v.x, v.y - 1), at(v.x - 1, v.y), at(v.x, v.y)};
  }
  // Where three or more boundaries meet, or two touch at a corner; the
  // picture's corners too, which no edge may cut.
  bool junction(IPoint v, const std::array<std::uint32_t, 4>& p) const {
    const int sides = (p[0] != p[1]) + (p[2] != p[3]) + (p[0] != p[2]) + (p[1] != p[3]);
    if (sides >= 3) return true;
    return sides == 2 && (v.x == 0 || v.x == w) && (v.y == 0 || v.y == h);
  }
  // Of the pixels round a vertex, the one ahead on the right and on the
  // left going `dir`.
  static std::uint32_t ahead_right(const std::array<std::uint32_t, 4>& p, int dir) {
    constexpr int kRight[4] = {3, 2, 0, 1};
    return p[static_cast<std::size_t>(kRight[dir])];
  }
  static std::uint32_t ahead_left(const std::array<std::uint32_t, 4>& p, int dir) {
    constexpr int kLeft[4] = {1, 3, 2, 0};
    return p[static_cast<std::size_t>(kLeft[dir])];
  }
  std::uint64_t key(IPoint v, int dir) const {
    return (std::uint64_t(v.y) * std::uint64_t(w + 1) + std::uint64_t(v.x)) * 4 + std::uint64_t(dir);
  }
  IPoint vertex(std::uint64_t key) const {
    const std::uint64_t id = (key & ~(kLoop | kReversed)) / 4;
    return {static_cast<int>(id % std::uint64_t(w + 1)), static_cast<int>(id / std::uint64_t(w + 1))};
  }
  static int direction(std::uint64_t key) { return static_cast<int>(key & 3); }
  // The pixels on the right and on the left of the step from v.
  std::uint32_t right_of(IPoint v, int dir) const { return ahead_right(around(v), dir); }
  std::uint32_t left_of(IPoint v, int dir) const { return ahead_left(around(v), dir); }
  // The direction on from a vertex, arrived at going `dir`, that keeps
  // `region` on the right; pixels that touch only at a corner are apart.
  static int next(const std::array<std::uint32_t, 4>& p, int dir, std::uint32_t region) {
    if (ahead_right(p, dir) != region) return (dir + 1) & 3;
    if (ahead_left(p, dir) == region) return (dir + 3) & 3;
    return dir;
  }
};

// A junction met going round an outline, and the directions in and out.
struct Junction {
  IPoint v;
  int in, out;
};

// Appends the keys of region r's edges to `uses` (with kReversed where r
// walks one against its key); gives the area the outer boundary encloses.
std::uint64_t walk_outer(const Grid& g, std::uint32_t r, std::vector<std::uint64_t>& uses,
                         std::vector<Junction>& junctions) {
  junctions.clear();
  const std::uint32_t first = g.seg.regions[r].first_pixel;
  const IPoint v0{static_cast<int>(first % static_cast<std::uint32_t>(g.w)),
                  static_cast<int>(first / static_cast<std::uint32_t>(g.w))};
  // The first pixel's top edge is on the outer boundary: nothing of the
  // region lies above it or to its left.
  IPoint v = v0;
  int dir = 0;
  std::int64_t twice = 0;
  const std::size_t limit = 4 * (static_cast<std::size_t>(g.w) + 1) * (static_cast<std::size_t>(g.h) + 1);
  for (std::size_t steps = 0; steps < limit; ++steps) {
    const IPoint u{v.x + kStep[static_cast<std::size_t>(dir)].x, v.y + kStep[static_cast<std::size_t>(dir)].y};
    twice += std::int64_t(v.x) * u.y - std::int64_t(u.x) * v.y;
    v = u;
    const std::array<std::uint32_t, 4> p = g.around(v);
    const int next = Grid::next(p, dir, r);
    if (g.junction(v, p)) junctions.push_back({v, dir, next});
    dir = next;
    if (v == v0 && next == 0) break;
  }
  if (junctions.empty()) {
    uses.push_back(kLoop | g.key(v0, 0));
  } else {
    const std::size_t m = junctions.size();
    for (std::size_t i = 0; i < m; ++i) {
      const Junction& from = junctions[i];
      const Junction& to = junctions[i + 1 == m ? 0 : i + 1];
      const std::uint64_t start = g.key(from.v, from.out), end = g.key(to.v, (to.in + 2) & 3);
      const std::uint64_t key = std::min(start, end);
      uses.push_back(key == start ? key : key | kReversed);
    }
  }
  return static_cast<std::uint64_t>(std::llabs(twice) / 2);
}

// The corners of an edge from its key, in the key's direction, and the
// regions on its two sides (either may be kNoRegion, not both: the walk
// keeps whichever is on the right there).
void walk_edge(const Grid& g, std::uint64_t key, std::vector<IPoint>& corners, std::uint32_t& right,
               std::uint32_t& left) {
  corners.clear();
  const std::size_t limit = 4 * (static_cast<std::size_t>(g.w) + 1) * (static_cast<std::size_t>(g.h) + 1);
  const IPoint v0 = g.vertex(key);
  IPoint v = v0;
  int dir = Grid::direction(key);
  right = g.right_of(v, dir), left = g.left_of(v, dir);
  const bool loop = (key & kLoop) != 0;
  if (!loop) corners.push_back(v);
  for (std::size_t steps = 0; steps < limit; ++steps) {
    v.x += kStep[static_cast<std::size_t>(dir)].x, v.y += kStep[static_cast<std::size_t>(dir)].y;
    const std::array<std::uint32_t, 4> p = g.around(v);
    if (!loop && g.junction(v, p)) {
      corners.push_back(v);
      return;
    }
    const int next = Grid::next(p, dir, right);
    if (next != dir) corners.push_back(v);
    dir = next;
    if (loop && v == v0 && next == 0) return;
  }
}

// The largest difference in a channel between the regions' mean colours;
// 255 beside transparency.
int contrast_of(const Segmentation& seg, std::uint32_t a, std::uint32_t b) {
  if (a == kNoRegion || b == kNoRegion) return 255;
  int most = 0;
  for (int c = 0; c < 3; ++c)
    most = std::max(
        most, static_cast<int>(round_half_away(std::fabs(seg.regions[a].mean(c) - seg.regions[b].mean(c)))));
  return most;
}

// What hidden_under_chord works in.
struct ChordScratch {
  std::vector<int> rows;  // where each row's steps begin in `xs`
  std::vector<int> xs;    // where the boundary steps down or up, row by row
  std::vector<double> crossings;
};

// What one thread works in from edge to edge.
struct Workspace {
  std::vector<IPoint> corners;
  std::vector<Point> polygon;
  std::vector<bool> corner;
  std::vector<Chain> chains;
  std::vector<Piece> pieces;
  std::vector<std::uint64_t> uses;
  std::vector<Junction> junctions;
  std::vector<UnitPiece> edge, outline;
  std::string path;
  // A region's uses of its edges as the outline is put together.
  struct Use {
    std::uint64_t key;
    bool reversed, under;  // under: the region beside it is drawn later
    std::size_t first, last;  // its pieces in `outline`
    UnitPoint from, to;
  };
  std::vector<Use> round;
  std::vector<IPoint> stretch;
  ChordScratch chord;

  // Lets go of what one very large edge needed.
  void trim() {
    constexpr std::size_t kKept = 1 << 14;
    if (corners.capacity() > kKept) corners = {};
    if (polygon.capacity() > kKept) polygon = {};
    if (corner.capacity() > kKept) corner = {};
    if (pieces.capacity() > kKept) pieces = {};
    if (outline.capacity() > kKept) outline = {}, edge = {};
    if (stretch.capacity() > kKept) stretch = {};
    if (chord.xs.capacity() > kKept || chord.rows.capacity() > kKept) chord = {};
    if (edge.capacity() > kKept) edge = {};
    if (path.capacity() > 16 * kKept) path = {};
    for (Chain& chain : chains)
      if (chain.points.capacity() > kKept) chain.points = {};
  }
};

// Calls each(index, workspace) for every index below `count`, on several
// threads, a batch at a time. Only this thread asks `stop`, with the share
// done running from `from` to `to`.
template <typename Each>
bool in_batches(std::size_t count, const Each& each, const std::function<bool(double)>& stop, double from,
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
        const std::size_t batch = next.fetch_add(1, std::memory_order_relaxed);
        const std::size_t first = batch * kBatch;
        if (first >= count) return;
        each(batch, first, std::min(count, first + kBatch), space);
        if (asks && stop &&
            stop(from + (to - from) * static_cast<double>(std::min(count, first + kBatch)) / static_cast<double>(count)))
          halt = true;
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

// Whether the pixels the straight line from p to q passes through are all
// of regions drawn after `under`: between where it crosses the grid's
// lines, the crossings of columns and those of rows each come in order, and
// are taken together in order. This is the cheaper look and rules out a
// good share: hidden_under_chord takes it first, and a stretch of several
// edges takes it before they are followed.
bool line_hidden(const Grid& g, IPoint p, IPoint q, std::uint32_t under, const std::vector<std::uint32_t>& rank) {
  const std::uint32_t own = rank[under];
  auto after = [&](int x, int y) {
    const std::uint32_t r = g.at(x, y);
    return r != kNoRegion && rank[r] > own;
  };
  const double dx = q.x - p.x, dy = q.y - p.y;
  auto column = [&](int k) { return (k - p.x) / dx; };
  auto line_row = [&](int k) { return (k - p.y) / dy; };
  const int cx0 = std::min(p.x, q.x) + 1, cx1 = std::max(p.x, q.x);  // columns [cx0, cx1)
  const int ry0 = std::min(p.y, q.y) + 1, ry1 = std::max(p.y, q.y);
  // The next column and row the line crosses, from its start.
  int next_x = dx > 0 ? cx0 : cx1 - 1, next_y = dy > 0 ? ry0 : ry1 - 1;
  const int step_x = dx > 0 ? 1 : -1, step_y = dy > 0 ? 1 : -1;
  int columns_left = std::max(cx1 - cx0, 0), rows_left = std::max(ry1 - ry0, 0);
  double t = 0;
  for (;;) {
    double next;
    if (columns_left > 0 && (rows_left == 0 || column(next_x) <= line_row(next_y))) {
      next = column(next_x), next_x += step_x, --columns_left;
    } else if (rows_left > 0) {
      next = line_row(next_y), next_y += step_y, --rows_left;
    } else {
      next = 1.0;
    }
    if (next > t) {
      const double mid = (t + next) / 2;
      const int x = static_cast<int>(std::floor(p.x + dx * mid)), y = static_cast<int>(std::floor(p.y + dy * mid));
      if (!after(x, y)) return false;
      t = next;
    }
    if (columns_left == 0 && rows_left == 0 && next == 1.0) break;
  }
  return true;
}

// Whether the region drawn first beside a stretch of boundary (`under`)
// may draw it as the straight line between its ends: the line and what
// lies between it and the boundary may cover only pixels of regions drawn
// after it, which paint over it, and none of its own, which it would lose.
// Large stretches are not looked at.
bool hidden_under_chord(const Grid& g, const std::vector<IPoint>& corners, std::uint32_t under,
                        const std::vector<std::uint32_t>& rank, ChordScratch& scratch) {
  const IPoint p = corners.front(), q = corners.back();
  if (p == q) return false;
  int x0 = p.x, x1 = p.x, y0 = p.y, y1 = p.y;
  for (const IPoint& c : corners)
    x0 = std::min(x0, c.x), x1 = std::max(x1, c.x), y0 = std::min(y0, c.y), y1 = std::max(y1, c.y);
  constexpr std::int64_t kMostPixels = 1 << 16;
  if (std::int64_t(x1 - x0) * (y1 - y0) > kMostPixels) return false;
  const std::uint32_t own = rank[under];
  if (!line_hidden(g, p, q, under, rank)) return false;
  const double dx = q.x - p.x, dy = q.y - p.y;
  // Pixels whose centres lie between the boundary and the line: on each
  // row, in and out where the boundary's vertical steps and the line cross
  // it. The steps go into their rows by counting.
  std::vector<int>& rows = scratch.rows;
  std::vector<int>& xs = scratch.xs;
  rows.assign(static_cast<std::size_t>(y1 - y0) + 2, 0);
  for (std::size_t i = 0; i + 1 < corners.size(); ++i) {
    const IPoint a = corners[i], b = corners[i + 1];
    if (a.x == b.x)
      for (int y = std::min(a.y, b.y); y < std::max(a.y, b.y); ++y) ++rows[static_cast<std::size_t>(y - y0) + 2];
  }
  for (std::size_t r = 2; r < rows.size(); ++r) rows[r] += rows[r - 1];
  xs.resize(static_cast<std::size_t>(rows.back()));
  for (std::size_t i = 0; i + 1 < corners.size(); ++i) {
    const IPoint a = corners[i], b = corners[i + 1];
    if (a.x == b.x)
      for (int y = std::min(a.y, b.y); y < std::max(a.y, b.y); ++y)
        xs[static_cast<std::size_t>(rows[static_cast<std::size_t>(y - y0) + 1]++)] = a.x;
  }
  // rows[r] now begins row y0 + r, and rows[r + 1] ends it.
  std::vector<double>& crossings = scratch.crossings;
  const std::size_t w = static_cast<std::size_t>(g.w);
  for (int y = y0; y < y1; ++y) {
    const std::size_t r = static_cast<std::size_t>(y - y0);
    const int first = rows[r], last = rows[r + 1];
    if (first == last) continue;
    crossings.assign(xs.begin() + first, xs.begin() + last);
    const double cy = y + 0.5;
    if (dy != 0 && std::min(p.y, q.y) < cy && std::max(p.y, q.y) > cy) crossings.push_back(p.x + dx * (cy - p.y) / dy);
    // A row has a few crossings, mostly two or three: sorted in place.
    for (std::size_t i = 1; i < crossings.size(); ++i)
      for (std::size_t j = i; j > 0 && crossings[j] < crossings[j - 1]; --j) std::swap(crossings[j], crossings[j - 1]);
    const bool inside = y >= 0 && y < g.h;
    const std::uint32_t* row = inside ? g.seg.labels.data() + static_cast<std::size_t>(y) * w : nullptr;
    // The region last found drawn after, whose pixels need no second look.
    std::uint32_t later = kNoRegion;
    for (std::size_t c = 0; c + 1 < crossings.size(); c += 2) {
      // The pixels whose centres lie between the two crossings: x + 0.5 < c
      // is x < ceil(c - 0.5), exactly, at a picture's coordinates.
      const int from = static_cast<int>(std::ceil(crossings[c] - 0.5));
      const int to = static_cast<int>(std::ceil(crossings[c + 1] - 0.5));
      if (from >= to) continue;
      if (!inside || from < 0 || to > g.w) return false;
      for (int x = from; x < to; ++x) {
        const std::uint32_t region = row[x];
        if (region == later && later != kNoRegion) continue;
        if (region == kNoRegion || rank[region] <= own) return false;
        later = region;
      }
    }
  }
  return true;
}

// An edge's fitted pieces from its key's start, in units.
void fit_edge(const Grid& g, std::uint64_t key, const Settings& settings, Workspace& work, UnitPoint& start,
              std::vector<UnitPiece>& out, std::uint32_t& right, std::uint32_t& left) {
  walk_edge(g, key, work.corners, right, left);
  const FitTolerance tolerance = fit_tolerance(contrast_of(g.seg, right, left));
  work.pieces.clear();
  std::size_t chains = 0;
  if (key & kLoop) {
    remove_staircase(work.corners, work.polygon);
    find_corners(work.polygon, settings.corner_threshold_deg, work.corner);
    chains = smooth(work.polygon, work.corner, settings.segment_length, settings.max_iterations, work.chains);
  } else {
    remove_staircase_open(work.corners, work.polygon);
    find_corners_open(work.polygon, settings.corner_threshold_deg, work.corner);
    chains = smooth_open(work.polygon, work.corner, settings.segment_length, settings.max_iterations, work.chains);
  }
  for (std::size_t c = 0; c < chains; ++c)
    splice(work.chains[c], settings.splice_threshold_deg, work.pieces, tolerance);
  const Point begin = chains > 0 && !work.chains[0].points.empty() ? work.chains[0].points.front()
                                                                      : Point{double(work.corners[0].x),
                                                                              double(work.corners[0].y)};
  const Units at = units_of(begin, settings.path_precision);
  start = {static_cast<std::int32_t>(at.x), static_cast<std::int32_t>(at.y)};
  for (const Piece& piece : work.pieces) out.push_back(unit_piece(piece, settings.path_precision));
}

// Each region's edges, a batch of regions at a time: their keys one after
// the other, and where each region's begin.
struct Found {
  std::vector<std::uint64_t> uses;
  std::vector<std::uint32_t> first;  // per region of the batch, and one past
};

// Each edge fitted, a batch at a time, packed: where it starts, which
// side may draw it as a straight line (1 the right, 2 the left, 0
// neither), the regions on its right and left, then each piece's kind
// and as many points as it has.
struct Fitted {
  std::vector<std::int32_t> data;
  std::vector<std::uint32_t> first;  // per edge of the batch, and one past
};

// What shapes_of finds, step by step: the regions' edges, every edge once,
// the order the shapes are drawn in, the edges fitted, then the outlines.
class EdgeShapes {
 public:
  EdgeShapes(const Segmentation& seg, const Settings& settings)
      : seg_(seg), settings_(settings), grid_(seg), count_(seg.regions.size()) {}

  bool find_uses(const std::function<bool(double)>& stop) {
    found_.resize((count_ + kBatch - 1) / kBatch);
    filled_.resize(count_);
    auto outer = [&](std::size_t b, std::size_t from, std::size_t to, Workspace& work) {
      Found& f = found_[b];
      for (std::size_t r = from; r < to; ++r) {
        f.first.push_back(static_cast<std::uint32_t>(f.uses.size()));
        filled_[r] = walk_outer(grid_, static_cast<std::uint32_t>(r), f.uses, work.junctions);
      }
      f.first.push_back(static_cast<std::uint32_t>(f.uses.size()));
      f.uses.shrink_to_fit();
    };
    return in_batches(count_, outer, stop, 0.4, 0.5);
  }

  // Every edge once, by its key.
  void list_edges() {
    std::size_t total = 0;
    for (const Found& f : found_) total += f.uses.size();
    edges_.reserve(total);
    for (const Found& f : found_)
      for (const std::uint64_t use : f.uses) edges_.push_back(use & ~kReversed);
    sort_keys(edges_);
    edges_.erase(std::unique(edges_.begin(), edges_.end()), edges_.end());
    edges_.shrink_to_fit();
  }

  // The order the shapes are drawn in, for the straight lines below. The
  // first is drawn as the whole picture where that is opaque, so what it
  // would go straight across is not looked for.
  void rank_shapes() {
    std::uint64_t area = 0;
    for (const Region& r : seg_.regions) area += r.area;
    opaque_ = area == std::uint64_t(seg_.width) * std::uint64_t(seg_.height);
    rank_.resize(count_);
    const std::vector<std::uint32_t> order = stacking_order(filled_);
    for (std::uint32_t k = 0; k < order.size(); ++k) rank_[order[k]] = k;
  }

  bool fit_edges(const std::function<bool(double)>& stop) {
    fitted_.resize((edges_.size() + kBatch - 1) / kBatch);
    auto fit = [&](std::size_t b, std::size_t from, std::size_t to, Workspace& work) {
      Fitted& f = fitted_[b];
      for (std::size_t e = from; e < to; ++e) {
        f.first.push_back(static_cast<std::uint32_t>(f.data.size()));
        pack_edge(edges_[e], work, f.data);
      }
      work.trim();
      f.first.push_back(static_cast<std::uint32_t>(f.data.size()));
      f.data.shrink_to_fit();
    };
    return in_batches(edges_.size(), fit, stop, 0.5, 0.85);
  }

  // Each region's outline from its edges, as path data.
  bool outline(std::vector<Shape>& shapes, const std::function<bool(double)>& stop) {
    shapes.resize(count_);
    auto shape = [&](std::size_t b, std::size_t from, std::size_t to, Workspace& work) {
      const Found& f = found_[b];
      for (std::size_t r = from; r < to; ++r) {
        gather_uses(static_cast<std::uint32_t>(r), f, r - from, work);
        straighten_runs(static_cast<std::uint32_t>(r), work);
        finish_shape(static_cast<std::uint32_t>(r), work, shapes[r]);
      }
      work.trim();
    };
    return in_batches(count_, shape, stop, 0.85, 0.95);
  }

  // The shape drawn first lies under all others, which cover the picture
  // with it: drawn as the whole picture, it fills in behind the seams that
  // anti-aliased edges leave between neighbours.
  void box_first(std::vector<Shape>& shapes) const {
    if (!(opaque_ && count_ > 0)) return;
    Shape& s = shapes[static_cast<std::size_t>(std::find(rank_.begin(), rank_.end(), 0u) - rank_.begin())];
    const Units far = units_of({double(seg_.width), double(seg_.height)}, settings_.path_precision);
    const std::int32_t x = static_cast<std::int32_t>(far.x), y = static_cast<std::int32_t>(far.y);
    const std::vector<UnitPiece> box{{UnitPiece::kLine, {}, {}, {x, 0}},
                                     {UnitPiece::kLine, {}, {}, {x, y}},
                                     {UnitPiece::kLine, {}, {}, {0, y}},
                                     {UnitPiece::kLine, {}, {}, {0, 0}}};
    s.path.clear();
    s.start = closed_unit_path({0, 0}, box, settings_.path_precision, s.path);
    s.x0 = s.y0 = 0, s.x1 = seg_.width, s.y1 = seg_.height;
  }

 private:
  // One edge fitted and packed onto `data`.
  void pack_edge(std::uint64_t key, Workspace& work, std::vector<std::int32_t>& data) const {
    UnitPoint start;
    work.edge.clear();
    std::uint32_t right = kNoRegion, left = kNoRegion;
    fit_edge(grid_, key, settings_, work, start, work.edge, right, left);
    std::int32_t straight = 0;
    const bool bent = work.edge.size() > 1 || (work.edge.size() == 1 && work.edge[0].kind != UnitPiece::kLine);
    if (bent && !(key & kLoop) && right != kNoRegion && left != kNoRegion) {
      const bool right_under = rank_[right] < rank_[left];
      const std::uint32_t under = right_under ? right : left;
      if (!(opaque_ && rank_[under] == 0) && hidden_under_chord(grid_, work.corners, under, rank_, work.chord))
        straight = right_under ? 1 : 2;
    }
    data.push_back(start.x), data.push_back(start.y), data.push_back(straight);
    data.push_back(static_cast<std::int32_t>(right)), data.push_back(static_cast<std::int32_t>(left));
    for (const UnitPiece& piece : work.edge) {
      data.push_back(piece.kind);
      if (piece.kind != UnitPiece::kLine) data.push_back(piece.a.x), data.push_back(piece.a.y);
      if (piece.kind == UnitPiece::kCubic) data.push_back(piece.b.x), data.push_back(piece.b.y);
      data.push_back(piece.end.x), data.push_back(piece.end.y);
    }
  }

  // Every use's pieces of region r (the k-th of its batch), the way the
  // region goes round, into work.edge, and the uses into work.round.
  void gather_uses(std::uint32_t r, const Found& f, std::size_t k, Workspace& work) const {
    const bool boxed = opaque_ && rank_[r] == 0;  // drawn as the whole picture
    work.edge.clear();
    work.round.clear();
    for (std::uint32_t u = f.first[k]; u < f.first[k + 1]; ++u) {
      const std::uint64_t use = f.uses[u];
      const std::uint64_t key = use & ~kReversed;
      const bool back = (use & kReversed) != 0;
      const std::size_t e =
          static_cast<std::size_t>(std::lower_bound(edges_.begin(), edges_.end(), key) - edges_.begin());
      const Fitted& packed = fitted_[e / kBatch];
      const std::int32_t* at = packed.data.data() + packed.first[e % kBatch];
      const std::int32_t* const end = packed.data.data() + packed.first[e % kBatch + 1];
      const UnitPoint edge_start{at[0], at[1]};
      const bool straight = at[2] == (back ? 2 : 1);
      const std::uint32_t beside = static_cast<std::uint32_t>(back ? at[3] : at[4]);
      const std::size_t first = work.edge.size();
      for (at += 5; at < end;) {
        UnitPiece piece;
        piece.kind = static_cast<UnitPiece::Kind>(*at++);
        if (piece.kind != UnitPiece::kLine) piece.a = {at[0], at[1]}, at += 2;
        if (piece.kind == UnitPiece::kCubic) piece.b = {at[0], at[1]}, at += 2;
        piece.end = {at[0], at[1]}, at += 2;
        work.edge.push_back(piece);
      }
      const UnitPoint edge_end = work.edge.size() > first ? work.edge.back().end : edge_start;
      if (straight) work.edge.resize(first), work.edge.push_back({UnitPiece::kLine, {}, {}, edge_end});
      if (back) {
        // Drawn back from its end: each piece reversed, in reverse order.
        std::reverse(work.edge.begin() + static_cast<std::ptrdiff_t>(first), work.edge.end());
        for (std::size_t i = first; i < work.edge.size(); ++i)
          work.edge[i] = reversed(work.edge[i], i + 1 < work.edge.size() ? work.edge[i + 1].end : edge_start);
      }
      const bool under = !boxed && !(key & kLoop) && beside != kNoRegion && rank_[beside] > rank_[r];
      work.round.push_back(
          {key, back, under, first, work.edge.size(), back ? edge_end : edge_start, back ? edge_start : edge_end});
    }
  }

  // Region r's outline into work.outline from its uses: runs of edges
  // beside regions drawn later, as long a stretch as may go straight, of
  // two edges or more, are one line.
  void straighten_runs(std::uint32_t r, Workspace& work) const {
    work.outline.clear();
    const std::size_t uses = work.round.size();
    // The use whose corners work.corners holds, the way round: a stretch
    // that stops short of an edge starts the next one with it.
    std::size_t walked = uses;
    for (std::size_t i = 0; i < uses;) {
      const std::size_t last = work.round[i].under ? straight_run(r, i, work, walked) : i;
      if (last > i) {
        work.outline.push_back({UnitPiece::kLine, {}, {}, work.round[last].to});
      } else {
        const Workspace::Use& use = work.round[i];
        work.outline.insert(work.outline.end(), work.edge.begin() + static_cast<std::ptrdiff_t>(use.first),
                            work.edge.begin() + static_cast<std::ptrdiff_t>(use.last));
      }
      i = last + 1;
    }
  }

  // The last use of the longest run from use i (beside a region drawn
  // later) that region r may draw as one straight line, i itself if none.
  std::size_t straight_run(std::uint32_t r, std::size_t i, Workspace& work, std::size_t& walked) const {
    constexpr std::size_t kLongest = 8;
    const std::size_t uses = work.round.size();
    std::size_t last = i;
    work.stretch.clear();
    while (last + 1 < uses && last + 1 - i < kLongest && work.round[last + 1].under) {
      // The straight line first, which needs no walk along the edges.
      IPoint from, to;
      if (begins(work, i, from) && ends(work, last + 1, to) && !line_hidden(grid_, from, to, r, rank_)) break;
      if (work.stretch.empty()) add_to_stretch(work, i, walked);
      const std::size_t kept = work.stretch.size();
      add_to_stretch(work, last + 1, walked);
      if (!hidden_under_chord(grid_, work.stretch, r, rank_, work.chord)) {
        work.stretch.resize(kept);
        break;
      }
      ++last;
    }
    return last;
  }

  // Use u's corners the way round onto work.stretch, walked unless
  // work.corners holds them already.
  void add_to_stretch(Workspace& work, std::size_t u, std::size_t& walked) const {
    if (u != walked) {
      std::uint32_t right = kNoRegion, left = kNoRegion;
      walk_edge(grid_, work.round[u].key, work.corners, right, left);
      if (work.round[u].reversed) std::reverse(work.corners.begin(), work.corners.end());
      walked = u;
    }
    if (!work.stretch.empty()) work.stretch.pop_back();  // the junction they share
    work.stretch.insert(work.stretch.end(), work.corners.begin(), work.corners.end());
  }

  // Where a use begins and ends the way round, where the keys say so
  // without a walk: a key starts at one of its edge's junctions (the use's
  // start when walked with the key, its end when against), and a use ends
  // where the next begins.
  bool begins(const Workspace& work, std::size_t u, IPoint& v) const {
    const Workspace::Use& before = work.round[u == 0 ? work.round.size() - 1 : u - 1];
    if (!work.round[u].reversed) return v = grid_.vertex(work.round[u].key), true;
    if (before.reversed) return v = grid_.vertex(before.key), true;
    return false;
  }
  bool ends(const Workspace& work, std::size_t u, IPoint& v) const {
    const Workspace::Use& after = work.round[u + 1 == work.round.size() ? 0 : u + 1];
    if (work.round[u].reversed) return v = grid_.vertex(work.round[u].key), true;
    if (!after.reversed) return v = grid_.vertex(after.key), true;
    return false;
  }

  // Region r's shape: its colour, its outline as path data and the box
  // that holds what it draws.
  void finish_shape(std::uint32_t r, Workspace& work, Shape& s) const {
    const UnitPoint start = work.round.empty() ? UnitPoint{} : work.round[0].from;
    const Region& region = seg_.regions[r];
    for (int c = 0; c < 3; ++c) s.sum[c] = region.sum[c];
    s.area = region.area;
    s.filled = filled_[r];
    work.path.clear();
    s.start = closed_unit_path(start, work.outline, settings_.path_precision, work.path);
    s.path = work.path;
    // A curve stays within its control points; anti-aliasing reaches a
    // pixel further.
    const double scale = std::pow(10.0, std::clamp(settings_.path_precision, 0, 8));
    std::int64_t lo_x = start.x, hi_x = start.x, lo_y = start.y, hi_y = start.y;
    auto take = [&](UnitPoint p) {
      lo_x = std::min<std::int64_t>(lo_x, p.x), hi_x = std::max<std::int64_t>(hi_x, p.x);
      lo_y = std::min<std::int64_t>(lo_y, p.y), hi_y = std::max<std::int64_t>(hi_y, p.y);
    };
    for (const UnitPiece& piece : work.outline) {
      take(piece.end);
      if (piece.kind != UnitPiece::kLine) take(piece.a);
      if (piece.kind == UnitPiece::kCubic) take(piece.b);
    }
    auto clamp = [](double v, int hi) { return static_cast<int>(std::clamp(v, 0.0, double(hi))); };
    s.x0 = clamp(std::floor(double(lo_x) / scale - 1), seg_.width);
    s.x1 = clamp(std::ceil(double(hi_x) / scale + 1), seg_.width);
    s.y0 = clamp(std::floor(double(lo_y) / scale - 1), seg_.height);
    s.y1 = clamp(std::ceil(double(hi_y) / scale + 1), seg_.height);
  }

  const Segmentation& seg_;
  const Settings& settings_;
  const Grid grid_;
  const std::size_t count_;
  std::vector<Found> found_;
  std::vector<std::uint64_t> filled_;
  std::vector<std::uint64_t> edges_;
  bool opaque_ = false;
  std::vector<std::uint32_t> rank_;
  std::vector<Fitted> fitted_;
};

}  // namespace

bool shapes_of(const Segmentation& seg, const Settings& settings, std::vector<Shape>& shapes,
               const std::function<bool(double)>& stop) {
  EdgeShapes edges(seg, settings);
  if (!edges.find_uses(stop)) return false;
  edges.list_edges();
  edges.rank_shapes();
  if (!edges.fit_edges(stop)) return false;
  if (!edges.outline(shapes, stop)) return false;
  edges.box_first(shapes);
  return true;
}

}  // namespace pw::tracer
