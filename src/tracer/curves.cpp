// Subdivision smoothing and splicing into lines and cubic curves.
#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "tracer/stages.h"

namespace pw::tracer {
namespace {

// Both coordinates in one register: the fitting weighs millions of points,
// and one instruction does for both (the same arithmetic, so the same
// numbers).
using Pair = double __attribute__((vector_size(16)));
Pair pair(Point a) { return Pair{a.x, a.y}; }
Point point(Pair v) { return {v[0], v[1]}; }
Point operator+(Point a, Point b) { return point(pair(a) + pair(b)); }
Point operator-(Point a, Point b) { return point(pair(a) - pair(b)); }
Point operator*(double k, Point a) { return point(k * pair(a)); }
double dot(Pair a, Pair b) {
  const Pair m = a * b;
  return m[0] + m[1];
}
double dot(Point a, Point b) { return dot(pair(a), pair(b)); }
// The square root of the squares: hypot guards against overflow no point
// here comes near, at several times the cost.
double length(Point a) { return std::sqrt(a.x * a.x + a.y * a.y); }
// Whether |a| <= limit (or < limit when strict), as length() would say: on
// the square where that is clear, which needs no square root.
bool within(Point a, double limit, bool strict = false) {
  const double squared = a.x * a.x + a.y * a.y, bound = limit * limit;
  if (squared < bound * (1 - 1e-9)) return true;
  if (squared > bound * (1 + 1e-9)) return false;
  return strict ? length(a) < limit : length(a) <= limit;
}
Point unit(Point a) {
  double l = length(a);
  return l > 1e-12 ? Point{a.x / l, a.y / l} : Point{0, 0};
}

// Whether p lies within `limit` of the segment a-b.
bool near_segment(Point p, Point a, Point b, double limit) {
  Point ab = b - a;
  double l2 = dot(ab, ab);
  double t = l2 > 0 ? std::clamp(dot(p - a, ab) / l2, 0.0, 1.0) : 0.0;
  return within(p - (a + t * ab), limit);
}

// Working buffers kept by a thread between chains up to this many points,
// so a long outline's do not stay behind.
constexpr std::size_t kKeptPoints = 1 << 14;

// One round of the four-point scheme; false when no segment needed it.
bool subdivide(std::vector<Point>& pts, bool closed, double segment_length) {
  const std::size_t n = pts.size();
  if (n < 2) return false;
  auto at = [&](std::ptrdiff_t i) -> Point {
    const std::ptrdiff_t m = static_cast<std::ptrdiff_t>(n);
    // Closed: -m <= i < 2m here.
    if (closed) return pts[static_cast<std::size_t>(i < 0 ? i + m : i >= m ? i - m : i)];
    if (i < 0) return 2.0 * pts[0] - pts[1];  // mirrored past the ends
    if (i >= m) return 2.0 * pts[n - 1] - pts[n - 2];
    return pts[static_cast<std::size_t>(i)];
  };
  // A buffer kept per thread: each round swaps it with the points.
  static thread_local std::vector<Point> out;
  out.clear();
  out.reserve(2 * n);
  bool changed = false;
  const std::size_t segments = closed ? n : n - 1;
  for (std::size_t s = 0; s < segments; ++s) {
    const std::ptrdiff_t i = static_cast<std::ptrdiff_t>(s);
    Point p1 = at(i), p2 = at(i + 1);
    out.push_back(p1);
    if (within(p2 - p1, segment_length)) continue;
    Point q = (1.0 / 16.0) * (9.0 * (p1 + p2) - (at(i - 1) + at(i + 2)));
    // On a straight stretch the new point adds nothing.
    if (within(q - 0.5 * (p1 + p2), 1e-3, true)) continue;
    out.push_back(q);
    changed = true;
  }
  if (!closed) out.push_back(pts[n - 1]);
  if (changed) pts.swap(out);
  if (out.capacity() > kKeptPoints) out = {};
  return changed;
}

// Bernstein weights of a cubic at t.
struct Weights {
  double b0, b1, b2, b3;
};
Weights bernstein(double t) {
  double s = 1 - t;
  return {s * s * s, 3 * s * s * t, 3 * s * t * t, t * t * t};
}
Point bezier(Point p0, Point c1, Point c2, Point p3, double t) {
  Weights w = bernstein(t);
  return w.b0 * p0 + w.b1 * c1 + w.b2 * c2 + w.b3 * p3;
}

struct Cubic {
  Point p0, c1, c2, p3;
  Point at(double t) const { return bezier(p0, c1, c2, p3, t); }
};

// Moves t up to `steps` Newton steps towards the parameter of the curve's
// point nearest q, and gives the least squared distance met (and its miss):
// no less than q's distance from the curve, and nearer it than the distance
// at the parameter it started from.
// The differences of a curve's points that its derivatives weigh, the
// same for every point measured against it.
struct Differences {
  Point first[3], second[2];
  explicit Differences(const Cubic& b)
      : first{b.c1 - b.p0, b.c2 - b.c1, b.p3 - b.c2}, second{b.c2 - 2.0 * b.c1 + b.p0, b.p3 - 2.0 * b.c2 + b.c1} {}
};

double nearer(const Cubic& b, const Differences& e, Point q, double& t, int steps, Point& miss) {
  // In pairs throughout, the same arithmetic in the same order.
  const Pair p0 = pair(b.p0), c1 = pair(b.c1), c2 = pair(b.c2), p3 = pair(b.p3), to = pair(q);
  const Pair f0 = pair(e.first[0]), f1 = pair(e.first[1]), f2 = pair(e.first[2]);
  const Pair s0 = pair(e.second[0]), s1 = pair(e.second[1]);
  auto off = [&](double u) {
    const Weights w = bernstein(u);
    return w.b0 * p0 + w.b1 * c1 + w.b2 * c2 + w.b3 * p3 - to;
  };
  Pair m = off(t);
  double best = dot(m, m);
  for (int i = 0; i < steps; ++i) {
    const double s = 1 - t;
    const Pair d1 = (3 * s * s) * f0 + (6 * s * t) * f1 + (3 * t * t) * f2;
    const Pair d2 = (6 * s) * s0 + (6 * t) * s1;
    const double slope = dot(d1, d1) + dot(m, d2);
    if (!(std::fabs(slope) > 1e-12)) break;
    const double next = std::clamp(t - dot(m, d1) / slope, 0.0, 1.0);
    if (next == t) break;
    const Pair at = off(next);
    const double squared = dot(at, at);
    if (!(squared < best)) break;
    t = next, m = at, best = squared;
  }
  miss = point(m);
  return best;
}

// What fit() reads: the points, their tangents and the length of the step
// into each point (step[k] = |q[k] - q[k-1]|), worked out once per chain.
struct FitInput {
  const std::vector<Point>& q;
  const std::vector<Point>& tangent;
  const std::vector<double>& step;
  std::vector<double>& u;          // scratch for the parameters
  std::vector<std::size_t>& ends;  // the index of the point each piece ends on
  const FitTolerance& tolerance;
};

// One piece for q[first..last] with end tangents t0 (forward) and t1
// (backward): a line where every point is near the chord, else the cubic
// whose handles fit the points best. `worst_at` is the point farthest from
// it and the result how far that is (0 for a line); once a point is surely
// farther than `above`, how far that one is.
double fit_one(const FitInput& in, std::size_t first, std::size_t last, Point t0, Point t1, Piece& piece,
               std::size_t& worst_at, double above = std::numeric_limits<double>::infinity()) {
  const std::vector<Point>& q = in.q;
  const Point p0 = q[first], p3 = q[last];
  worst_at = first;
  bool straight = true;
  for (std::size_t k = first + 1; k < last && straight; ++k) straight = near_segment(q[k], p0, p3, in.tolerance.line);
  if (straight) {
    piece = {true, {}, {}, p3};
    return 0;
  }
  // Chord-length parameters, then the least-squares lengths of the two
  // tangent handles.
  std::vector<double>& u = in.u;
  u.assign(last - first + 1, 0.0);
  for (std::size_t k = first + 1; k <= last; ++k) u[k - first] = u[k - first - 1] + in.step[k];
  const double total = u.back();
  for (double& v : u) v = total > 0 ? v / total : 0;
  const double chord = length(p3 - p0);
  // The handles for the parameters in u.
  auto handles = [&](Cubic& b) {
    double c00 = 0, c01 = 0, c11 = 0, x0 = 0, x1 = 0;
    const Pair from = pair(p0), to = pair(p3), out = pair(t0), in = pair(t1);
    for (std::size_t k = first; k <= last; ++k) {
      Weights w = bernstein(u[k - first]);
      const Pair a1 = w.b1 * out, a2 = w.b2 * in;
      const Pair rest = pair(q[k]) - ((w.b0 + w.b1) * from + (w.b2 + w.b3) * to);
      c00 += dot(a1, a1);
      c01 += dot(a1, a2);
      c11 += dot(a2, a2);
      x0 += dot(a1, rest);
      x1 += dot(a2, rest);
    }
    const double det = c00 * c11 - c01 * c01;
    double alpha1 = chord / 3, alpha2 = chord / 3;
    if (std::fabs(det) > 1e-12) {
      double a = (x0 * c11 - x1 * c01) / det, b2 = (c00 * x1 - c01 * x0) / det;
      if (a > 1e-3 * chord && b2 > 1e-3 * chord && a < 2 * total && b2 < 2 * total) {
        alpha1 = a;
        alpha2 = b2;
      }
    }
    b = {p0, p0 + alpha1 * t0, p3 + alpha2 * t1, p3};
  };
  Cubic b;
  handles(b);
  // Each point's parameter moved towards where the curve passes nearest it,
  // and the handles fitted again: the curve then follows the points closer.
  Point ignored;
  {
    const Differences diffs(b);
    for (std::size_t k = first + 1; k < last; ++k) nearer(b, diffs, q[k], u[k - first], 1, ignored);
  }
  handles(b);
  const Differences diffs(b);
  const Point c1 = b.c1, c2 = b.c2;
  // The farthest point from the curve (the first of equals), found on
  // squared distances; only where two are within rounding of each other do
  // their lengths decide.
  bool any = false;
  Point worst_miss{0, 0};
  double worst_squared = 0, worst = -1;  // worst: its length, once worked out
  // Past this, the root of the squares is past `above` whatever rounding does.
  const double enough = above * above * (1 + 1e-9);
  for (std::size_t k = first + 1; k < last && !(worst_squared > enough); ++k) {
    Point miss;
    const double squared = nearer(b, diffs, q[k], u[k - first], 1, miss);
    double e = -1;
    bool further;
    if (!any)
      further = squared > 0 || (squared == 0 && (miss.x != 0 || miss.y != 0));
    else if (squared > worst_squared * (1 + 1e-9))
      further = true;
    else if (squared < worst_squared * (1 - 1e-9))
      further = false;
    else {
      if (worst < 0) worst = length(worst_miss);
      e = length(miss);
      further = e > worst;
    }
    if (further) {
      any = true;
      worst_miss = miss;
      worst_squared = squared;
      worst = e;
      worst_at = k;
    }
  }
  if (!any)
    worst = 0;
  else if (worst < 0)
    worst = length(worst_miss);
  piece = {false, c1, c2, p3};
  return worst;
}

// Fits q[first..last], splitting where one piece is not close enough.
void fit(const FitInput& in, std::size_t first, std::size_t last, Point t0, Point t1, std::vector<Piece>& out) {
  Piece piece;
  std::size_t worst_at = first;
  const double worst = fit_one(in, first, last, t0, t1, piece, worst_at);
  if (worst > in.tolerance.curve && last - first >= 3) {
    std::size_t mid = std::clamp(worst_at, first + 1, last - 1);
    fit(in, first, mid, t0, -1.0 * in.tangent[mid], out);
    fit(in, mid, last, in.tangent[mid], t1, out);
    return;
  }
  out.push_back(piece);
  in.ends.push_back(last);
}

Point rounded(Point p, double grid) { return {round_half_away(p.x / grid) * grid, round_half_away(p.y / grid) * grid}; }

// How far the piece from `start` passes from q[first..last] at most, from
// the chord-length parameters on, as the fit measured it;
// once it is surely past `above`, how far it is so far.
double deviation(const FitInput& in, std::size_t first, std::size_t last, Point start, const Piece& piece,
                 double above = std::numeric_limits<double>::infinity()) {
  const std::vector<Point>& q = in.q;
  double worst = std::max(dot(start - q[first], start - q[first]), dot(piece.end - q[last], piece.end - q[last]));
  // Past this, the root of the squares is past `above` whatever rounding does.
  const double enough = above * above * (1 + 1e-9);
  if (worst > enough) return std::sqrt(worst);
  if (piece.line) {
    const Point ab = piece.end - start;
    const double l2 = dot(ab, ab);
    for (std::size_t k = first + 1; k < last; ++k) {
      const double t = l2 > 0 ? std::clamp(dot(q[k] - start, ab) / l2, 0.0, 1.0) : 0.0;
      const Point miss = q[k] - (start + t * ab);
      worst = std::max(worst, dot(miss, miss));
      if (worst > enough) break;
    }
    return std::sqrt(worst);
  }
  double total = 0;
  for (std::size_t k = first + 1; k <= last; ++k) total += in.step[k];
  double along = 0;
  const Cubic b{start, piece.c1, piece.c2, piece.end};
  const Differences diffs(b);
  Point miss;
  for (std::size_t k = first + 1; k < last; ++k) {
    along += in.step[k];
    double t = total > 0 ? along / total : 0;
    worst = std::max(worst, nearer(b, diffs, q[k], t, 2, miss));
    if (worst > enough) break;
  }
  return std::sqrt(worst);
}

// Puts each piece's points on the coarsest of a few grids, and makes curves
// quadratic, where the piece still passes nearly as close to the chain as
// fitted (and within the fit's tolerance): such numbers are shorter, and a
// quadratic takes two fewer. The chain's last point stays where it is, as
// the next chain starts there.
void simplify(const FitInput& in, std::vector<Piece>& pieces, std::size_t first_piece) {
  // Cheapest first, as written.
  struct Try {
    bool quadratic;
    double grid;
  };
  constexpr Try kTries[] = {{true, 1}, {true, .5}, {false, 1}, {true, .1}, {false, .5}, {false, .1}};
  Point start = in.q[0];
  std::size_t from = 0;
  for (std::size_t k = first_piece; k < pieces.size(); ++k) {
    Piece& piece = pieces[k];
    const std::size_t to = in.ends[k - first_piece];
    const bool last = k + 1 == pieces.size();
    const double limit = std::min(piece.line ? in.tolerance.line : in.tolerance.curve,
                                  deviation(in, from, to, start, piece) + in.tolerance.snap);
    for (const Try& t : kTries) {
      if (piece.line && t.quadratic) continue;
      Piece moved = piece;
      if (!last) moved.end = rounded(piece.end, t.grid);
      if (t.quadratic) {
        // The control where the cubic's two handles, raised, would meet.
        moved.quadratic = true;
        moved.control = rounded(0.25 * (3.0 * piece.c1 - start + 3.0 * piece.c2 - piece.end), t.grid);
        moved.c1 = start + (2.0 / 3.0) * (moved.control - start);
        moved.c2 = moved.end + (2.0 / 3.0) * (moved.control - moved.end);
      } else if (!piece.line) {
        moved.c1 = rounded(piece.c1, t.grid);
        moved.c2 = rounded(piece.c2, t.grid);
      }
      if (deviation(in, from, to, start, moved, limit) <= limit) {
        piece = moved;
        break;
      }
    }
    start = piece.end;
    from = to;
  }
}

}  // namespace

FitTolerance fit_tolerance(int contrast) {
  // Tight from half the range up, as between black and white; below that
  // the room grows as the contrast falls, to twice the tight room at most.
  constexpr double kTightFrom = 128, kMostTimes = 2;
  const FitTolerance tight;
  const double times = std::clamp(kTightFrom / std::max(contrast, 1), 1.0, kMostTimes);
  // Moving points onto a coarser grid may take half the extra room.
  return {tight.line * times, tight.curve * times, tight.snap + 0.5 * (times - 1) * tight.curve};
}

std::vector<Chain> smooth(const std::vector<Point>& polygon, const std::vector<bool>& corners, double segment_length,
                          int iterations) {
  std::vector<Chain> chains;
  chains.resize(smooth(polygon, corners, segment_length, iterations, chains));
  return chains;
}

std::size_t smooth(const std::vector<Point>& polygon, const std::vector<bool>& corners, double segment_length,
                   int iterations, std::vector<Chain>& chains) {
  std::size_t count = 0;
  // The next chain, in a slot of `chains` whose buffer is reused.
  auto next_chain = [&](bool closed) -> std::vector<Point>& {
    if (count == chains.size()) chains.emplace_back();
    Chain& chain = chains[count++];
    chain.closed = closed;
    chain.points.clear();
    return chain.points;
  };
  const std::size_t n = polygon.size();
  if (n == 0) return 0;
  std::size_t first_corner = n;
  for (std::size_t i = 0; i < n; ++i)
    if (corners[i]) {
      first_corner = i;
      break;
    }
  if (first_corner == n) {
    next_chain(true).assign(polygon.begin(), polygon.end());
  } else {
    // From each corner to the next, both included; the last one ends back
    // at the first corner.
    std::size_t from = 0;  // steps from the first corner
    for (std::size_t k = 1; k <= n; ++k) {
      if (!corners[first_corner + k >= n ? first_corner + k - n : first_corner + k]) continue;
      std::vector<Point>& points = next_chain(false);
      points.reserve(k - from + 1);
      for (std::size_t t = from; t <= k; ++t)
        points.push_back(polygon[first_corner + t >= n ? first_corner + t - n : first_corner + t]);
      from = k;
    }
  }
  for (std::size_t c = 0; c < count; ++c)
    for (int round = 0; round < iterations; ++round)
      if (!subdivide(chains[c].points, chains[c].closed, segment_length)) break;
  return count;
}

std::size_t smooth_open(const std::vector<Point>& polyline, const std::vector<bool>& corners, double segment_length,
                        int iterations, std::vector<Chain>& chains) {
  std::size_t count = 0;
  const std::size_t n = polyline.size();
  if (n < 2) return 0;
  std::size_t from = 0;
  for (std::size_t k = 1; k < n; ++k) {
    if (!corners[k] && k + 1 < n) continue;
    if (count == chains.size()) chains.emplace_back();
    Chain& chain = chains[count++];
    chain.closed = false;
    chain.points.assign(polyline.begin() + static_cast<std::ptrdiff_t>(from),
                        polyline.begin() + static_cast<std::ptrdiff_t>(k) + 1);
    for (int round = 0; round < iterations; ++round)
      if (!subdivide(chain.points, false, segment_length)) break;
    from = k;
  }
  return count;
}

std::vector<Piece> splice(const Chain& chain, double splice_threshold_deg, const FitTolerance& tolerance) {
  std::vector<Piece> pieces;
  splice(chain, splice_threshold_deg, pieces, tolerance);
  return pieces;
}

void splice(const Chain& chain, double splice_threshold_deg, std::vector<Piece>& pieces,
            const FitTolerance& tolerance) {
  // A closed chain is followed round to its first point again.
  static thread_local std::vector<Point> looped;
  const std::vector<Point>* points = &chain.points;
  if (chain.closed && !chain.points.empty()) {
    looped.assign(chain.points.begin(), chain.points.end());
    looped.push_back(chain.points.front());
    points = &looped;
  }
  const std::vector<Point>& q = *points;
  const std::size_t m = q.size();
  if (m < 2) return;
  // A tangent for every point; a closed chain wraps around its start.
  // Working buffers kept per thread, as splice runs once per chain.
  static thread_local std::vector<Point> tangent;
  static thread_local std::vector<double> step, scratch;
  tangent.assign(m, Point{});
  for (std::size_t i = 0; i < m; ++i) {
    Point before, after;
    if (i == 0)
      before = chain.closed && m > 2 ? q[m - 2] : q[0];
    else
      before = q[i - 1];
    if (i == m - 1)
      after = chain.closed && m > 2 ? q[1] : q[m - 1];
    else
      after = q[i + 1];
    tangent[i] = unit(after - before);
  }
  if (!chain.closed) {
    tangent[0] = unit(q[1] - q[0]);
    tangent[m - 1] = unit(q[m - 1] - q[m - 2]);
  }
  // Each step's length once: the parameters of every fit and the
  // directions below are made of them.
  step.assign(m, 0.0);
  for (std::size_t k = 1; k < m; ++k) step[k] = length(q[k] - q[k - 1]);
  auto direction = [&](std::size_t k) {  // unit() of the step into q[k]
    const Point a = q[k] - q[k - 1];
    const double l = step[k];
    return l > 1e-12 ? Point{a.x / l, a.y / l} : Point{0, 0};
  };
  static thread_local std::vector<std::size_t> ends;
  ends.clear();
  const std::size_t first_piece = pieces.size();
  const FitInput in{q, tangent, step, scratch, ends, tolerance};
  // The splice points: where the direction has turned too far since the
  // last one.
  static thread_local std::vector<std::size_t> cuts;
  cuts.assign(1, 0);
  Point base = direction(1);
  const TurnTest too_far(splice_threshold_deg);
  for (std::size_t k = 1; k + 1 < m; ++k) {
    Point d = direction(k + 1);
    if (too_far.more_than(base.x * d.y - base.y * d.x, dot(base, d))) {
      cuts.push_back(k);
      base = d;
    }
  }
  cuts.push_back(m - 1);
  // Neighbouring stretches that one piece fits as closely as the fit asks
  // become that one piece: a gentle bend needs one curve, not one per
  // splice.
  std::size_t from = 0;  // index into cuts
  while (from + 1 < cuts.size()) {
    std::size_t to = from + 1;
    Piece joined;
    bool have_joined = false;
    while (to + 1 < cuts.size()) {
      Piece piece;
      std::size_t worst_at;
      const std::size_t a = cuts[from], b = cuts[to + 1];
      if (fit_one(in, a, b, tangent[a], -1.0 * tangent[b], piece, worst_at, tolerance.curve) > tolerance.curve) break;
      joined = piece;
      have_joined = true;
      ++to;
    }
    if (have_joined) {
      pieces.push_back(joined);
      ends.push_back(cuts[to]);
    } else {
      fit(in, cuts[from], cuts[to], tangent[cuts[from]], -1.0 * tangent[cuts[to]], pieces);
    }
    from = to;
  }
  simplify(in, pieces, first_piece);
  if (tangent.capacity() > kKeptPoints) tangent = {}, step = {}, scratch = {}, looped = {}, cuts = {}, ends = {};
}

}  // namespace pw::tracer
