// The tracer's stages, each usable and testable on its own.
#pragma once

#include <array>
#include <cmath>
#include <functional>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tracer/huge_pages.h"
#include "tracer/tracer.h"

namespace pw::tracer {

// Label of pixels that are mostly transparent: they belong to no region.
inline constexpr std::uint32_t kNoRegion = 0xFFFFFFFFu;

struct Region {
  std::uint64_t sum[3] = {0, 0, 0};  // of the original red, green and blue values
  std::uint32_t area = 0;            // images have fewer than 2^32 pixels (see max_pixels)
  std::uint32_t first_pixel = 0;     // first in raster order
  double mean(int channel) const { return area ? double(sum[channel]) / double(area) : 0.0; }
};

// Every pixel's region; regions are 4-connected and numbered in the raster
// order of their first pixel.
struct Segmentation {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t, HugePages<std::uint32_t>> labels;
  std::vector<Region> regions;
};

// How many threads a stage may use: the cores this process may run on,
// at most 8.
unsigned worker_threads();

// std::round(v), to the same double, without the call into the maths
// library that x86-64 makes of it short of SSE4.1: the tracer rounds
// millions of times.
inline double round_half_away(double v) {
  if (!(std::fabs(v) < 4503599627370496.0)) return v;  // 2^52 and past are whole already, as are NaN and infinities
  double whole = static_cast<double>(static_cast<std::int64_t>(v));
  if (std::fabs(v - whole) >= 0.5) whole += v < 0 ? -1.0 : 1.0;
  return std::copysign(whole, v);
}

// Keeps the top `bits` bits of an 8-bit value.
std::uint8_t quantise(std::uint8_t value, int bits);

// Quantises the colours and makes a palette of them, each colour joining
// the most common one within the gradient step; joins neighbours of one
// palette entry into regions; then, on the graph of regions that touch,
// merges neighbours whose mean colours differ by less than the gradient
// step, and regions smaller than the speckle filter into their closest
// neighbour. The result does not depend on the order of the work.
Segmentation segment(const RgbaImage& image, const Settings& settings);
// The same on rows read one after the other; nothing when a row is missing.
std::optional<Segmentation> segment_rows(int width, int height, const RowSource& rows, const Settings& settings);

struct IPoint {
  int x = 0, y = 0;
  bool operator==(const IPoint&) const = default;
};
struct Point {
  double x = 0, y = 0;
  bool operator==(const Point&) const = default;
};

// The outer boundary of a region along pixel edges, clockwise (y down), as
// the vertices where it turns. Holes are not followed: the shapes are
// stacked, so what lies inside is drawn on top.
std::vector<IPoint> trace_outline(const Segmentation& seg, std::uint32_t region);
// The stages below also write into buffers the caller keeps (cleared
// first), so a thread tracing thousands of regions allocates little.
// Returns the outline's contrast: the largest difference in a channel
// between the region's mean colour and that of any region next to it along
// the outline (255 next to transparent pixels; the picture's edge counts
// for nothing).
int trace_outline(const Segmentation& seg, std::uint32_t region, std::vector<IPoint>& out);

// Area enclosed by a closed outline.
std::uint64_t enclosed_area(const std::vector<IPoint>& outline);

// Background first: indices by enclosed area, largest first, ties by index.
std::vector<std::uint32_t> stacking_order(const std::vector<std::uint64_t>& areas);

// Sorts in ascending order, in time linear in the count.
void sort_keys(std::vector<std::uint64_t>& keys);

// Replaces pixel steps with the midpoints of their runs; runs between two
// turns the same way (true edges) keep their end points.
std::vector<Point> remove_staircase(const std::vector<IPoint>& outline);
void remove_staircase(const std::vector<IPoint>& outline, std::vector<Point>& out);
// The same for an open stretch of outline, whose two ends stay where they are.
void remove_staircase_open(const std::vector<IPoint>& corners, std::vector<Point>& out);

// How far a path turns between two directions, in degrees, from their cross
// and dot products; compared with a threshold on the cosine, which needs no
// arc tangent, except within rounding of it, where the angle itself decides.
class TurnTest {
 public:
  explicit TurnTest(double degrees);
  static double degrees_of(double cross, double dot);
  bool at_least(double cross, double dot) const { return decide(cross, dot, false); }
  bool more_than(double cross, double dot) const { return decide(cross, dot, true); }

 private:
  bool decide(double cross, double dot, bool strict) const;
  double degrees_, cosine_;
};

// For each point of a closed polygon, whether it turns by at least `threshold_deg`.
std::vector<bool> find_corners(const std::vector<Point>& polygon, double threshold_deg);
void find_corners(const std::vector<Point>& polygon, double threshold_deg, std::vector<bool>& out);
// The same for an open polyline, whose ends are corners.
void find_corners_open(const std::vector<Point>& polyline, double threshold_deg, std::vector<bool>& out);

// A piece of outline between two corners (open), or a whole outline
// without corners (closed; the first point is not repeated).
struct Chain {
  std::vector<Point> points;
  bool closed = false;
};

// Cuts the polygon at its corners and refines each chain with four-point
// subdivision until no segment is longer than `segment_length`, at most
// `iterations` rounds. Corners stay where they are.
std::vector<Chain> smooth(const std::vector<Point>& polygon, const std::vector<bool>& corners, double segment_length,
                          int iterations);
// The chains into out[0 .. count), reusing the point buffers of chains
// already there; returns the count.
std::size_t smooth(const std::vector<Point>& polygon, const std::vector<bool>& corners, double segment_length,
                   int iterations, std::vector<Chain>& out);
// The same for an open polyline, whose ends are corners.
std::size_t smooth_open(const std::vector<Point>& polyline, const std::vector<bool>& corners, double segment_length,
                        int iterations, std::vector<Chain>& out);

struct Piece {
  bool line = false;
  Point c1, c2, end;       // controls unused for a line
  bool quadratic = false;  // a quadratic curve with this one control, c1 and c2 raised from it
  Point control{};
};

// How far a piece may pass from the points it stands for, in pixels. A
// line takes a third of a curve's numbers, so it gets nearly a curve's
// room; nearly, as edges straightened by half a pixel draw black-and-white
// pictures less true, where 0.3 draws them as close as the pixel-tight
// lines did.
struct FitTolerance {
  double line = 0.3, curve = 0.5;
  // How much farther than fitted a piece may pass once its points are
  // moved onto a coarser grid (within the room above).
  double snap = 0.05;
};
// The tolerance for an outline between colours that differ by `contrast`
// (0..255, the largest difference in a channel) at most: an edge moved
// between close colours changes the drawing less, so it may move further.
FitTolerance fit_tolerance(int contrast);

// A chain as lines and cubic curves from its first point; a new piece
// starts whenever the direction has turned more than `splice_threshold_deg`.
// Their points then lie on the coarsest grid, and curves are quadratic,
// where they still pass as close to the chain.
std::vector<Piece> splice(const Chain& chain, double splice_threshold_deg, const FitTolerance& tolerance = {});
// Appends the pieces to `out`.
void splice(const Chain& chain, double splice_threshold_deg, std::vector<Piece>& out,
            const FitTolerance& tolerance = {});

// Path data of one closed outline.
std::string path_data(const std::vector<Chain>& chains, const std::vector<std::vector<Piece>>& pieces, int precision);
// The same appended to `d`, for the pieces of all chains one after the
// other from `start`; pieces[closing] is the one that may end at the start,
// where "Z" draws it (none when closing is past the end).
void path_data(Point start, const std::vector<Piece>& pieces, std::size_t closing, int precision, std::string& d);
// The drawing's user unit is half a pixel: the points the fit prefers,
// on the half-pixel grid, are then written as whole numbers.
constexpr int kUnitsPerPixel = 2;
// A point in whole units of the last decimal place (of a pixel).
struct Units {
  std::int64_t x = 0, y = 0;
};
Units units_of(Point p, int precision);
// The move that starts a subpath: "M" and the point, or "m" and the step
// from `from`, where the subpath before started (and closed).
void move_to(Units to, const Units* from, int precision, std::string& d);
// What path_data writes after the move.
void path_body(Point start, const std::vector<Piece>& pieces, std::size_t closing, int precision, std::string& d);
// The same for pieces that close back on `start`, begun where "Z" can draw
// the line of the longest numbers; gives where it begins.
Point closed_path_body(Point start, const std::vector<Piece>& pieces, int precision, std::string& d);

// A point in whole units of the last decimal place, and a piece of path
// from the end of the one before.
struct UnitPoint {
  std::int32_t x = 0, y = 0;
  bool operator==(const UnitPoint&) const = default;
};
struct UnitPiece {
  enum Kind : std::uint8_t { kLine, kQuadratic, kCubic };
  Kind kind = kLine;
  UnitPoint a, b;  // the controls a curve has
  UnitPoint end;
};
UnitPiece unit_piece(const Piece& piece, int precision);
// The piece drawn back to `from`, where it starts.
UnitPiece reversed(const UnitPiece& piece, UnitPoint from);
// Path data of the closed outline from `start` (after the move to where it
// begins, which it gives): begun where "Z" can draw the line of the longest
// numbers.
Units closed_unit_path(UnitPoint start, const std::vector<UnitPiece>& pieces, int precision, std::string& d);

struct Shape {
  std::string path;  // after the move to `start`
  Units start;
  std::array<std::uint64_t, 3> sum{};  // of the region's pixels, as in Region
  std::uint32_t area = 0;              // the region's pixels
  std::uint64_t filled = 0;            // what its outer boundary encloses
  // What the drawing may cover, anti-aliasing included, in whole pixels
  // clamped to the picture: [x0, x1) by [y0, y1).
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

// Every region's shape: its outer boundary (what lies inside is drawn on
// top), made of the edges it shares with its neighbours, each traced and
// fitted once. Only this thread asks `stop`, with the share done; false
// when it said stop.
bool shapes_of(const Segmentation& seg, const Settings& settings, std::vector<Shape>& shapes,
               const std::function<bool(double)>& stop);

}  // namespace pw::tracer
