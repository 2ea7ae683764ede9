// Outlines along pixel edges, their stacking, staircase removal and corners.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <numbers>

#include "tracer/stages.h"

namespace pw::tracer {
namespace {

// East, south, west, north: turning right is +1 (y points down).
constexpr std::array<IPoint, 4> kStep{{{1, 0}, {0, 1}, {-1, 0}, {0, -1}}};

// Points a thread's working buffers may keep between outlines.
constexpr std::size_t kKeptPoints = 1 << 14;

// What `region` may draw over: 0 nothing, 1 its own pixels, 2 pixels off
// the picture or of shapes drawn over it later (hidden either way).
struct Cover {
  const Segmentation& seg;
  std::uint32_t region;
  const std::vector<std::uint32_t>& rank;

  int at(int x, int y) const {
    if (x < 0 || y < 0 || x >= seg.width || y >= seg.height) return 2;
    const std::uint32_t n =
        seg.labels[static_cast<std::size_t>(y) * static_cast<std::size_t>(seg.width) + static_cast<std::size_t>(x)];
    if (n == region) return 1;
    return n != kNoRegion && rank[n] > rank[region] ? 2 : 0;
  }
  // Whether neither the pixel nor one next to it is something else.
  bool clear_around(int x, int y) const {
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx)
        if (at(x + dx, y + dy) == 0) return false;
    return true;
  }
};

// clear_around() of the pixels in a box, each worked out once: the checks
// of one stretch of outline go over the same pixels again and again.
struct ClearAround {
  const Cover& cover;
  int x0 = 0, y0 = 0, w = 0, h = 0;
  std::vector<std::uint8_t>& known;  // 0 not yet, 1 clear, 2 not

  // Pixels outside the box are worked out each time; so are all of a box
  // too large to clear for each stretch.
  void box(int left, int top, int right, int bottom) {
    x0 = left, y0 = top, w = right - left, h = bottom - top;
    if (std::int64_t(w) * h > std::int64_t(kKeptPoints)) w = h = 0;
    known.assign(static_cast<std::size_t>(w) * static_cast<std::size_t>(h), 0);
  }
  bool operator()(int x, int y) {
    const int dx = x - x0, dy = y - y0;
    if (dx < 0 || dy < 0 || dx >= w || dy >= h) return cover.clear_around(x, y);
    std::uint8_t& k = known[static_cast<std::size_t>(dy) * static_cast<std::size_t>(w) + static_cast<std::size_t>(dx)];
    if (k == 0) k = cover.clear_around(x, y) ? 1 : 2;
    return k == 1;
  }
};

// Whether the line from pts[a] to pts[b] may stand for the points between:
// all it adds to the shape lies outside the region, hidden, and a pixel or
// more from anything else, and it takes nothing from the region.
bool shortcut_hides(ClearAround& clear, const Point* pts, std::size_t a, std::size_t b) {
  double lo = pts[a].y, hi = lo;
  for (std::size_t i = a + 1; i <= b; ++i) lo = std::min(lo, pts[i].y), hi = std::max(hi, pts[i].y);
  // Each row's crossings with the loop of the points and the line back, and
  // the winding of the pixel centres between them: the region's inside
  // winds +1 (clockwise), what the line adds -1.
  static thread_local std::vector<std::pair<double, int>> crossings;
  for (int y = static_cast<int>(std::floor(lo)); y < static_cast<int>(std::ceil(hi)); ++y) {
    const double centre = y + 0.5;
    crossings.clear();
    auto cross = [&](Point p, Point q) {
      if ((p.y <= centre) == (q.y <= centre)) return;
      crossings.push_back({p.x + (centre - p.y) / (q.y - p.y) * (q.x - p.x), q.y > p.y ? 1 : -1});
    };
    for (std::size_t i = a; i < b; ++i) cross(pts[i], pts[i + 1]);
    cross(pts[b], pts[a]);
    const std::size_t count = crossings.size();
    if (count == 0) continue;
    // Few crossings to a row: sorted in place.
    for (std::size_t i = 1; i < count; ++i)
      for (std::size_t j = i; j > 0 && crossings[j] < crossings[j - 1]; --j) std::swap(crossings[j], crossings[j - 1]);
    int winding = 0;  // of the crossings right of the pixel centre: all of them (0) to begin with
    std::size_t passed = 0;
    const int last = static_cast<int>(std::ceil(crossings.back().first));
    for (int x = static_cast<int>(std::floor(crossings.front().first)); x <= last; ++x) {
      while (passed < count && crossings[passed].first < x + 0.5) winding -= crossings[passed++].second;
      if (winding == 0) {
        if (passed == count) break;
        // Nothing between here and the next crossing's pixel.
        x = std::max(x, static_cast<int>(std::floor(crossings[passed].first - 0.5)) - 1);
        continue;
      }
      if (winding > 0 || !clear(x, y)) return false;
    }
  }
  return true;
}

}  // namespace

std::vector<IPoint> trace_outline(const Segmentation& seg, std::uint32_t region) {
  std::vector<IPoint> corners;
  trace_outline(seg, region, corners);
  return corners;
}

int trace_outline(const Segmentation& seg, std::uint32_t region, std::vector<IPoint>& corners) {
  corners.clear();
  if (region >= seg.regions.size()) return 0;
  const int w = seg.width, h = seg.height;
  auto label = [&](int x, int y) {
    return seg.labels[static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x)];
  };
  auto inside = [&](int x, int y) { return x >= 0 && y >= 0 && x < w && y < h && label(x, y) == region; };
  // The contrast: every neighbour met on the left (outside) of an edge,
  // weighed once in a row (the picture's edge counts for nothing).
  const Region& own = seg.regions[region];
  const double mean[3] = {own.mean(0), own.mean(1), own.mean(2)};
  int contrast = 0;
  std::uint32_t last = region;  // the neighbour last weighed
  auto weigh = [&](int x, int y) {
    if (x < 0 || y < 0 || x >= w || y >= h) return;
    const std::uint32_t other = label(x, y);
    if (other == region || other == last) return;
    last = other;
    if (other == kNoRegion) {
      contrast = 255;
      return;
    }
    for (int c = 0; c < 3; ++c)
      contrast = std::max(contrast, static_cast<int>(round_half_away(std::fabs(mean[c] - seg.regions[other].mean(c)))));
  };
  // The first pixel's top edge is on the outer boundary: nothing of the
  // region lies above it or to its left.
  const std::uint32_t first = own.first_pixel;
  const IPoint start{static_cast<int>(first % static_cast<std::uint32_t>(w)),
                     static_cast<int>(first / static_cast<std::uint32_t>(w))};
  IPoint v{start.x + 1, start.y};
  int dir = 0;
  // A safety bound: no boundary is longer than every pixel edge.
  const std::size_t limit = 4 * (static_cast<std::size_t>(w) + 1) * (static_cast<std::size_t>(h) + 1);
  for (std::size_t steps = 0; steps < limit; ++steps) {
    const IPoint a = kStep[static_cast<std::size_t>(dir)];
    const IPoint r = kStep[static_cast<std::size_t>((dir + 1) % 4)];
    // The two pixels ahead of the vertex, on the right and on the left.
    const int right_x = (2 * v.x + a.x + r.x) >> 1, right_y = (2 * v.y + a.y + r.y) >> 1;
    const int left_x = (2 * v.x + a.x - r.x) >> 1, left_y = (2 * v.y + a.y - r.y) >> 1;
    const bool ahead_right = inside(right_x, right_y);
    const bool ahead_left = inside(left_x, left_y);
    // The edge taken next has outside on its left: the pixel ahead on the
    // left going straight on, the one ahead on the right turning right, and
    // turning left the one the edge before had.
    int next = dir;
    if (ahead_right && ahead_left) {
      next = (dir + 3) % 4;
    } else if (!ahead_right) {
      next = (dir + 1) % 4;  // also where pixels touch only at a corner: 4-connected
      if (contrast < 255) weigh(right_x, right_y);
    } else if (contrast < 255) {
      weigh(left_x, left_y);
    }
    if (next != dir) corners.push_back(v);
    if (v == start && next == 0) break;
    dir = next;
    v.x += kStep[static_cast<std::size_t>(dir)].x;
    v.y += kStep[static_cast<std::size_t>(dir)].y;
  }
  return contrast;
}

std::uint64_t enclosed_area(const std::vector<IPoint>& outline) {
  std::int64_t twice = 0;
  for (std::size_t i = 0; i < outline.size(); ++i) {
    const IPoint& p = outline[i];
    const IPoint& q = outline[i + 1 == outline.size() ? 0 : i + 1];
    twice += std::int64_t(p.x) * q.y - std::int64_t(q.x) * p.y;
  }
  return static_cast<std::uint64_t>(std::llabs(twice) / 2);
}

std::vector<std::uint32_t> stacking_order(const std::vector<std::uint64_t>& areas) {
  // Radix sort on (largest area first, then index): linear in the count.
  const std::size_t n = areas.size();
  std::vector<std::uint32_t> order(n), spare(n);
  for (std::size_t i = 0; i < n; ++i) order[i] = static_cast<std::uint32_t>(i);
  std::vector<std::uint64_t> key(n);
  for (std::size_t i = 0; i < n; ++i) key[i] = ~areas[i];
  for (int shift = 0; shift < 64; shift += 16) {
    std::vector<std::size_t> count(65537, 0);
    bool all_same = true;
    for (std::size_t i = 0; i < n; ++i) {
      std::size_t digit = (key[order[i]] >> shift) & 0xFFFF;
      ++count[digit + 1];
      if (digit != ((key[order[0]] >> shift) & 0xFFFF)) all_same = false;
    }
    if (all_same) continue;
    for (std::size_t d = 0; d < 65536; ++d) count[d + 1] += count[d];
    for (std::size_t i = 0; i < n; ++i) spare[count[(key[order[i]] >> shift) & 0xFFFF]++] = order[i];
    order.swap(spare);
  }
  return order;
}

std::vector<Point> remove_staircase(const std::vector<IPoint>& outline) {
  std::vector<Point> kept;
  remove_staircase(outline, kept);
  return kept;
}

void remove_staircase(const std::vector<IPoint>& outline, std::vector<Point>& kept) {
  const std::size_t n = outline.size();
  kept.clear();
  if (n < 4) {
    for (const IPoint& p : outline) kept.push_back({double(p.x), double(p.y)});
    return;
  }
  // Working buffers kept by the thread, up to a size.
  static thread_local std::vector<int> turn;
  static thread_local std::vector<Point> out;
  out.clear();
  // Run i goes from outline[i] to outline[i + 1]; turn[i] is the turn at outline[i].
  auto run_unit = [&](std::size_t i) {
    const IPoint& a = outline[i];
    const IPoint& b = outline[i + 1 == n ? 0 : i + 1];
    return IPoint{(b.x > a.x) - (b.x < a.x), (b.y > a.y) - (b.y < a.y)};
  };
  turn.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    IPoint in = run_unit(i == 0 ? n - 1 : i - 1), outd = run_unit(i);
    turn[i] = in.x * outd.y - in.y * outd.x > 0 ? 1 : -1;
  }
  // A step: a run between turns of opposite ways.
  auto stair = [&](std::size_t i) {  // i < 2n
    const std::size_t a = i >= n ? i - n : i;
    return turn[a] != turn[a + 1 == n ? 0 : a + 1];
  };
  auto push = [&](Point p) {
    if (out.empty() || !(out.back() == p)) out.push_back(p);
  };
  for (std::size_t i = 0; i < n; ++i) {
    const IPoint& a = outline[i];
    const IPoint& b = outline[i + 1 == n ? 0 : i + 1];
    const IPoint u = run_unit(i);
    if (stair(i)) {
      push({(a.x + b.x) / 2.0, (a.y + b.y) / 2.0});
      continue;
    }
    const bool step_before = stair(i + n - 1), step_after = stair(i + 1);
    const int length = std::abs(b.x - a.x) + std::abs(b.y - a.y);
    if (length == 1 && step_before && step_after) {
      push({(a.x + b.x) / 2.0, (a.y + b.y) / 2.0});
      continue;
    }
    push(step_before ? Point{a.x + 0.5 * u.x, a.y + 0.5 * u.y} : Point{double(a.x), double(a.y)});
    if (step_after) push({b.x - 0.5 * u.x, b.y - 0.5 * u.y});
  }
  if (out.size() > 1 && out.front() == out.back()) out.pop_back();

  // Points on a straight line between their neighbours carry nothing.
  const std::size_t m = out.size();
  for (std::size_t i = 0; i < m; ++i) {
    const Point& p = out[i == 0 ? m - 1 : i - 1];
    const Point& q = out[i];
    const Point& r = out[i + 1 == m ? 0 : i + 1];
    double cross = (q.x - p.x) * (r.y - q.y) - (q.y - p.y) * (r.x - q.x);
    double dot = (q.x - p.x) * (r.x - q.x) + (q.y - p.y) * (r.y - q.y);
    if (m > 3 && std::fabs(cross) < 1e-9 && dot > 0) continue;
    kept.push_back(q);
  }
  if (out.capacity() > kKeptPoints) out = {}, turn = {};
}

TurnTest::TurnTest(double degrees) : degrees_(degrees) {
  // Each outline and each chain makes one, for the same two thresholds.
  static thread_local std::array<std::pair<double, double>, 2> known{
      {{std::nan(""), 0}, {std::nan(""), 0}}};  // degrees, cosine
  for (const auto& [d, c] : known)
    if (d == degrees) {
      cosine_ = c;
      return;
    }
  cosine_ = std::cos(degrees * std::numbers::pi / 180.0);
  known[1] = known[0];
  known[0] = {degrees, cosine_};
}

double TurnTest::degrees_of(double cross, double dot) {
  return std::fabs(std::atan2(cross, dot)) * 180.0 / std::numbers::pi;
}

bool TurnTest::decide(double cross, double dot, bool strict) const {
  // The cosine falls as the turn grows; a margin far above the rounding of
  // either side keeps the quick answer the same as the angle's.
  constexpr double kMargin = 1e-7;
  const double cosine = dot / std::sqrt(cross * cross + dot * dot);
  if (cosine < cosine_ - kMargin) return true;
  if (cosine > cosine_ + kMargin) return false;
  const double angle = degrees_of(cross, dot);
  return strict ? angle > degrees_ : angle >= degrees_;
}

std::vector<bool> find_corners(const std::vector<Point>& polygon, double threshold_deg) {
  std::vector<bool> corner;
  find_corners(polygon, threshold_deg, corner);
  return corner;
}

void find_corners(const std::vector<Point>& polygon, double threshold_deg, std::vector<bool>& corner) {
  const std::size_t n = polygon.size();
  corner.assign(n, n < 3);
  if (n < 3) return;
  const TurnTest sharp(threshold_deg - 1e-9);
  for (std::size_t i = 0; i < n; ++i) {
    const Point& p = polygon[i == 0 ? n - 1 : i - 1];
    const Point& q = polygon[i];
    const Point& r = polygon[i + 1 == n ? 0 : i + 1];
    double ax = q.x - p.x, ay = q.y - p.y, bx = r.x - q.x, by = r.y - q.y;
    corner[i] = sharp.at_least(ax * by - ay * bx, ax * bx + ay * by);
  }
}

void shortcut_hidden(const Segmentation& seg, std::uint32_t region, const std::vector<std::uint32_t>& rank,
                     double spacing, Chain& chain) {
  std::vector<Point>& points = chain.points;
  const std::size_t n = points.size();
  if (n < 3 || region >= seg.regions.size()) return;
  const Cover cover{seg, region, rank};
  // Edges with a hidden pixel just outside their middle (outside is on the
  // left: y points down and outlines run clockwise).
  const std::size_t edges = chain.closed ? n : n - 1;
  static thread_local std::vector<char> hidden;
  hidden.assign(n, 0);
  bool any = false;
  for (std::size_t i = 0; i < edges; ++i) {
    const Point p = points[i], q = points[i + 1 == n ? 0 : i + 1];
    const double dx = q.x - p.x, dy = q.y - p.y;
    // The pixel from a square root, which is quicker than hypot and lands
    // in the same pixel unless within rounding of a pixel's edge.
    const double quick = std::sqrt(dx * dx + dy * dy);
    double x = 0.5 * (p.x + q.x) + 0.75 * dy / quick, y = 0.5 * (p.y + q.y) - 0.75 * dx / quick;
    auto near_edge = [](double v) { return !(std::fabs(v - round_half_away(v)) >= 1e-7); };
    if (!(quick > 0) || near_edge(x) || near_edge(y)) {
      const double l = std::hypot(dx, dy);
      if (!(l > 0)) continue;
      x = 0.5 * (p.x + q.x) + 0.75 * dy / l, y = 0.5 * (p.y + q.y) - 0.75 * dx / l;
    }
    hidden[i] = cover.at(static_cast<int>(std::floor(x)), static_cast<int>(std::floor(y))) == 2;
    any = any || hidden[i];
  }
  if (!any) {
    // Nothing to cut across: a closed chain still starts after its first edge, as below.
    if (chain.closed) std::rotate(points.begin(), points.begin() + 1, points.end());
    return;
  }
  // An open chain keeps its ends; a closed one is followed from the end of
  // an edge that shows, so that no hidden stretch wraps.
  std::size_t first = 0;
  if (chain.closed) {
    while (first < n && hidden[first]) ++first;
    if (first == n) return;  // nothing of it shows
    ++first;
  }
  const std::size_t end = chain.closed ? first + n : n - 1;  // the last point (the first again when closed)
  // The points as one run from the start of the check, round the loop
  // once more where closed, so a shortcut's points need no wrapping.
  static thread_local std::vector<Point> run;
  run.resize(end + 1);
  for (std::size_t i = 0; i <= end; ++i) run[i] = points[i < n ? i : i - n];
  static thread_local std::vector<Point> kept;
  kept.assign(1, points[first % n]);
  static thread_local std::vector<std::uint8_t> known;
  ClearAround clear{cover, 0, 0, 0, 0, known};
  // A shortcut spans this many points at most, which bounds the pixels each
  // check reads.
  constexpr std::size_t kLongest = 64;
  for (std::size_t i = first; i < end;) {
    std::size_t to = i + 1;
    if (hidden[i % n]) {
      std::size_t stretch = i + 1;  // where the hidden edges from i end
      while (stretch < end && stretch - i < kLongest && hidden[stretch % n]) ++stretch;
      {
        double lo_x = run[i].x, hi_x = lo_x, lo_y = run[i].y, hi_y = lo_y;
        for (std::size_t k = i + 1; k <= stretch; ++k) {
          lo_x = std::min(lo_x, run[k].x), hi_x = std::max(hi_x, run[k].x);
          lo_y = std::min(lo_y, run[k].y), hi_y = std::max(hi_y, run[k].y);
        }
        clear.box(static_cast<int>(std::floor(lo_x)), static_cast<int>(std::floor(lo_y)),
                  static_cast<int>(std::ceil(hi_x)) + 1, static_cast<int>(std::ceil(hi_y)));
      }
      // The farthest point a shortcut reaches: doubling, then halving.
      std::size_t good = i + 1, bad = stretch + 1;
      for (std::size_t b = i + 2; b <= stretch; b = std::min(stretch, i + 2 * (b - i))) {
        if (!shortcut_hides(clear, run.data(), i, b)) {
          bad = b;
          break;
        }
        good = b;
        if (b == stretch) break;
      }
      while (bad - good > 1) {
        const std::size_t mid = good + (bad - good) / 2;
        (shortcut_hides(clear, run.data(), i, mid) ? good : bad) = mid;
      }
      to = good;
    }
    // Points along a shortcut no farther apart than the chain's, so that a
    // curve fitted across it stays near it.
    if (to > i + 1) {
      const Point a = points[i % n], b = points[to % n];
      const double steps = std::ceil(std::hypot(b.x - a.x, b.y - a.y) / spacing);
      for (double k = 1; k < steps; ++k) kept.push_back({a.x + (b.x - a.x) * k / steps, a.y + (b.y - a.y) * k / steps});
    }
    if (to < end || !chain.closed) kept.push_back(points[to % n]);
    i = to;
  }
  points.assign(kept.begin(), kept.end());
  if (hidden.capacity() > kKeptPoints) hidden = {}, kept = {}, run = {};
  if (known.capacity() > kKeptPoints) known = {};
}

}  // namespace pw::tracer
