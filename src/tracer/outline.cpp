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

void sort_keys(std::vector<std::uint64_t>& keys) {
  const std::size_t n = keys.size();
  // Few keys sort faster by comparison than by the counting passes.
  if (n < 4096) {
    std::sort(keys.begin(), keys.end());
    return;
  }
  // Least significant digit first, 11 bits at a time, skipping the digits
  // in which all keys agree (most keys here use a few of their 64 bits).
  std::uint64_t differ = 0;
  for (const std::uint64_t k : keys) differ |= k ^ keys[0];
  std::vector<std::uint64_t> spare(n);
  constexpr int kBits = 11;
  for (int shift = 0; shift < 64; shift += kBits) {
    if (((differ >> shift) & ((1u << kBits) - 1)) == 0) continue;
    std::size_t count[(1u << kBits) + 1] = {};
    for (const std::uint64_t k : keys) ++count[((k >> shift) & ((1u << kBits) - 1)) + 1];
    for (std::size_t d = 0; d < (1u << kBits); ++d) count[d + 1] += count[d];
    for (const std::uint64_t k : keys) spare[count[(k >> shift) & ((1u << kBits) - 1)]++] = k;
    keys.swap(spare);
  }
}

std::vector<std::uint32_t> stacking_order(const std::vector<std::uint64_t>& areas) {
  const std::size_t n = areas.size();
  std::vector<std::uint32_t> order(n);
  const bool narrow = std::all_of(areas.begin(), areas.end(), [](std::uint64_t a) { return a <= 0xFFFFFFFFu; });
  if (!narrow) {
    for (std::size_t i = 0; i < n; ++i) order[i] = static_cast<std::uint32_t>(i);
    std::sort(order.begin(), order.end(),
              [&](std::uint32_t a, std::uint32_t b) { return areas[a] != areas[b] ? areas[a] > areas[b] : a < b; });
    return order;
  }
  // Largest area first, then index: both in one key.
  std::vector<std::uint64_t> keys(n);
  for (std::size_t i = 0; i < n; ++i) keys[i] = (0xFFFFFFFFu - areas[i]) << 32 | i;
  sort_keys(keys);
  for (std::size_t i = 0; i < n; ++i) order[i] = static_cast<std::uint32_t>(keys[i]);
  return order;
}

std::vector<Point> remove_staircase(const std::vector<IPoint>& outline) {
  std::vector<Point> kept;
  remove_staircase(outline, kept);
  return kept;
}

namespace {

// Both kinds of outline: a closed one round from its first corner, or an
// open one whose two ends stay where they are.
void remove_staircase(const std::vector<IPoint>& corners, bool closed, std::vector<Point>& kept) {
  const std::size_t n = corners.size();
  kept.clear();
  if (n < (closed ? 4u : 3u)) {
    for (const IPoint& p : corners) kept.push_back({double(p.x), double(p.y)});
    return;
  }
  // Working buffers kept by the thread, up to a size.
  static thread_local std::vector<int> turn;
  static thread_local std::vector<Point> out;
  out.clear();
  auto next = [&](std::size_t i) { return i + 1 == n ? 0 : i + 1; };
  // Run i goes from corners[i] to corners[i + 1]; turn[i] is the turn at
  // corners[i] (none at the ends of an open outline).
  auto run_unit = [&](std::size_t i) {
    const IPoint& a = corners[i];
    const IPoint& b = corners[next(i)];
    return IPoint{(b.x > a.x) - (b.x < a.x), (b.y > a.y) - (b.y < a.y)};
  };
  turn.assign(n, 0);
  for (std::size_t i = closed ? 0 : 1; i < (closed ? n : n - 1); ++i) {
    const IPoint in = run_unit(i == 0 ? n - 1 : i - 1), outd = run_unit(i);
    turn[i] = in.x * outd.y - in.y * outd.x > 0 ? 1 : -1;
  }
  // A step: a run between turns of opposite ways. The runs at the ends of
  // an open outline have an end that stays, so are none.
  auto stair = [&](std::size_t i) {  // i < 2n where closed
    if (!closed) return i >= 1 && i + 2 < n && turn[i] != turn[i + 1];
    const std::size_t a = i >= n ? i - n : i;
    return turn[a] != turn[next(a)];
  };
  auto push = [&](Point p) {
    if (out.empty() || !(out.back() == p)) out.push_back(p);
  };
  for (std::size_t i = 0; i < (closed ? n : n - 1); ++i) {
    const IPoint& a = corners[i];
    const IPoint& b = corners[next(i)];
    const IPoint u = run_unit(i);
    if (stair(i)) {
      push({(a.x + b.x) / 2.0, (a.y + b.y) / 2.0});
      continue;
    }
    const bool step_before = closed ? stair(i + n - 1) : i > 0 && stair(i - 1), step_after = stair(i + 1);
    const int length = std::abs(b.x - a.x) + std::abs(b.y - a.y);
    if (length == 1 && step_before && step_after) {
      push({(a.x + b.x) / 2.0, (a.y + b.y) / 2.0});
      continue;
    }
    push(step_before ? Point{a.x + 0.5 * u.x, a.y + 0.5 * u.y} : Point{double(a.x), double(a.y)});
    if (step_after) push({b.x - 0.5 * u.x, b.y - 0.5 * u.y});
  }
  if (closed) {
    if (out.size() > 1 && out.front() == out.back()) out.pop_back();
  } else {
    push({double(corners[n - 1].x), double(corners[n - 1].y)});
  }

  // Points on a straight line between their neighbours carry nothing; the
  // ends of an open outline stay.
  const std::size_t m = out.size();
  for (std::size_t i = 0; i < m; ++i) {
    if (closed ? m > 3 : i > 0 && i + 1 < m) {
      const Point& p = out[i == 0 ? m - 1 : i - 1];
      const Point& q = out[i];
      const Point& r = out[i + 1 == m ? 0 : i + 1];
      const double cross = (q.x - p.x) * (r.y - q.y) - (q.y - p.y) * (r.x - q.x);
      const double dot = (q.x - p.x) * (r.x - q.x) + (q.y - p.y) * (r.y - q.y);
      if (std::fabs(cross) < 1e-9 && dot > 0) continue;
    }
    kept.push_back(out[i]);
  }
  if (out.capacity() > kKeptPoints) out = {}, turn = {};
}

}  // namespace

void remove_staircase(const std::vector<IPoint>& outline, std::vector<Point>& kept) {
  remove_staircase(outline, true, kept);
}

void remove_staircase_open(const std::vector<IPoint>& corners, std::vector<Point>& kept) {
  remove_staircase(corners, false, kept);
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

void find_corners_open(const std::vector<Point>& polyline, double threshold_deg, std::vector<bool>& corner) {
  const std::size_t n = polyline.size();
  corner.assign(n, true);
  const TurnTest sharp(threshold_deg - 1e-9);
  for (std::size_t i = 1; i + 1 < n; ++i) {
    const Point& p = polyline[i - 1];
    const Point& q = polyline[i];
    const Point& r = polyline[i + 1];
    const double ax = q.x - p.x, ay = q.y - p.y, bx = r.x - q.x, by = r.y - q.y;
    corner[i] = sharp.at_least(ax * by - ay * bx, ax * bx + ay * by);
  }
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

}  // namespace pw::tracer
