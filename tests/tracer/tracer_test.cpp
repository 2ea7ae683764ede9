#include "tracer/tracer.h"

#include <gtest/gtest.h>
#include <png.h>
#include <sched.h>

#include <algorithm>
#include <clocale>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <numbers>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "core/process.h"
#include "comma_locale.h"
#include "recording_app.h"
#include "tracer/stages.h"

namespace pw::tracer {
namespace {

using Rgb = std::array<std::uint8_t, 3>;

// A picture painted by a function of the pixel position.
struct Picture {
  int width, height;
  std::vector<std::uint8_t> rgba;
  Picture(int w, int h, const std::function<Rgb(int, int)>& paint) : width(w), height(h), rgba(4 * w * h) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        Rgb c = paint(x, y);
        std::uint8_t* p = &rgba[4 * (y * w + x)];
        p[0] = c[0], p[1] = c[1], p[2] = c[2], p[3] = 255;
      }
  }
  RgbaImage view() const { return {width, height, rgba}; }
};

constexpr Rgb kWhite{255, 255, 255}, kBlack{0, 0, 0}, kRed{200, 30, 30};

// Rows of characters: '.' white, '#' black, 'r' red.
Picture from_rows(const std::vector<std::string>& rows) {
  return Picture(static_cast<int>(rows[0].size()), static_cast<int>(rows.size()), [&](int x, int y) {
    char c = rows[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)];
    return c == '#' ? kBlack : c == 'r' ? kRed : kWhite;
  });
}

Picture disc(int size, double radius, Rgb inside, Rgb outside) {
  return Picture(size, size, [=](int x, int y) {
    double dx = x + 0.5 - size / 2.0, dy = y + 0.5 - size / 2.0;
    return dx * dx + dy * dy <= radius * radius ? inside : outside;
  });
}

std::uint32_t region_at(const Segmentation& seg, int x, int y) {
  return seg.labels[static_cast<std::size_t>(y * seg.width + x)];
}

// Outline, staircase removal and corners of the region under (x, y).
std::vector<Point> polygon_of(const Picture& pic, int x, int y) {
  Segmentation seg = segment(pic.view(), Settings{});
  return remove_staircase(trace_outline(seg, region_at(seg, x, y)));
}

TEST(Quantise, KeepsTheTopBits) {
  EXPECT_EQ(quantise(0xFF, 6), 0xFC);
  EXPECT_EQ(quantise(0x03, 6), 0x00);
  EXPECT_EQ(quantise(0x81, 1), 0x80);
  EXPECT_EQ(quantise(0x81, 8), 0x81);
}

TEST(Segment, MergesNeighboursCloserThanTheGradientStep) {
  struct Case {
    std::uint8_t left, right;
    std::size_t regions;
  } cases[] = {
      {100, 100, 1}, {100, 102, 1},  // equal once quantised
      {100, 110, 1},                 // 12 apart: below the step
      {100, 140, 2}, {0, 255, 2},
  };
  for (const Case& c : cases) {
    Picture pic(8, 4, [&](int x, int) {
      std::uint8_t v = x < 4 ? c.left : c.right;
      return Rgb{v, v, v};
    });
    Segmentation seg = segment(pic.view(), Settings{});
    EXPECT_EQ(seg.regions.size(), c.regions) << int(c.left) << " | " << int(c.right);
  }
}

// A wide patch the whole step from a more common colour is an area of its
// own, drawn in its own colour, not taken into the common one's entry.
TEST(Segment, AWideAreaOfANearColourKeepsItsOwnColour) {
  constexpr Rgb kGrey{128, 128, 128}, kLawn{112, 128, 112};
  Picture pic(96, 64, [&](int x, int y) { return x >= 24 && x < 72 && y >= 16 && y < 48 ? kLawn : kGrey; });
  Segmentation seg = segment(pic.view(), Settings{});
  ASSERT_EQ(seg.regions.size(), 2u);
  const Region& lawn = seg.regions[region_at(seg, 40, 30)];
  EXPECT_EQ(lawn.area, 48u * 32u);
  for (int c = 0; c < 3; ++c) EXPECT_EQ(lawn.mean(c), kLawn[c]) << c;
  auto svg = trace_to_svg(pic.view());
  ASSERT_TRUE(svg);
  EXPECT_NE(svg->find("fill=\"#708070\""), std::string::npos) << *svg;
  EXPECT_NE(svg->find("fill=\"#808080\""), std::string::npos) << *svg;
}

TEST(Segment, AGradientBecomesBandsNotOneRegion) {
  Picture pic(256, 8, [](int x, int) { return Rgb{std::uint8_t(x), 80, 80}; });
  Segmentation seg = segment(pic.view(), Settings{});
  EXPECT_GT(seg.regions.size(), 4u);
  EXPECT_LT(seg.regions.size(), 20u);
  // Each band is one run across: labels never go back.
  for (int x = 1; x < 256; ++x) EXPECT_GE(region_at(seg, x, 0), region_at(seg, x - 1, 0));
}

TEST(Segment, DiagonalNeighboursAreSeparateRegions) {
  Settings unfiltered;
  unfiltered.filter_speckle = 0;
  Segmentation seg = segment(from_rows({"#.", ".#"}).view(), unfiltered);
  EXPECT_EQ(seg.regions.size(), 4u);
}

TEST(Segment, TransparentPixelsBelongToNoRegion) {
  std::vector<std::uint8_t> rgba(4 * 4, 0);
  rgba[3] = 255;  // one opaque black pixel
  Segmentation seg = segment({2, 2, rgba}, Settings{});
  ASSERT_EQ(seg.regions.size(), 1u);
  EXPECT_EQ(seg.labels[1], kNoRegion);
}

// Large pictures are segmented a band of rows at a time on several threads:
// the regions are the same on one, two and all cores, whatever crosses the
// bands (flat areas, gradients, noise, transparency), and they are what
// the merging says: connected, their numbers adding up from their pixels
// in the raster order of their first pixels, no two neighbours closer than
// the gradient step, and no speck left beside a neighbour.
TEST(Segment, LargePicturesGiveTheSameRegionsOnAnyNumberOfCores) {
  std::uint32_t seed = 99;
  auto noise = [&] { return int((seed = seed * 1664525u + 1013904223u) >> 28) - 8; };
  auto clamp = [](int v) { return std::uint8_t(std::clamp(v, 0, 255)); };
  struct Case {
    const char* name;
    int width, height;
    std::function<Rgb(int, int)> paint;
    Settings settings;
  };
  Settings fine, unfiltered;
  fine.colour_precision = 8, fine.gradient_step = 40;  // colours counted past the table
  unfiltered.filter_speckle = 0;
  const Case cases[] = {
      {"noisy gradients", 640, 1200,
       [&](int x, int y) {
         return Rgb{clamp(x / 3 + noise()), clamp(y / 5 + noise()), clamp((x + y) / 8)};
       },
       {}},
      {"the same without the speckle filter", 640, 1200,
       [&](int x, int y) {
         return Rgb{clamp(x / 3 + noise()), clamp(y / 5 + noise()), clamp((x + y) / 8)};
       },
       unfiltered},
      {"flat areas and stripes down the picture", 700, 1100,
       [&](int x, int y) -> Rgb {
         if (x < 200) return {40, 120, 200};
         if (x % 50 < 3) return {clamp(y / 5), 30, 30};
         return {clamp(200 + noise()), clamp(x / 4), 90};
       },
       {}},
      {"a finer gradient", 600, 1000, [&](int x, int y) { return Rgb{clamp(y / 4 + noise()), clamp(x / 3), 60}; },
       fine},
      {"one column", 1, 300000, [&](int, int y) { return Rgb{clamp(y / 1200 + noise()), 50, 50}; }, {}},
      {"two long rows", 150000, 2, [&](int x, int y) { return Rgb{clamp(x / 600 + noise()), clamp(y * 9), 50}; },
       {}},
  };
  for (const Case& c : cases) {
    Picture pic(c.width, c.height, c.paint);
    // Holes that cross rows far apart: their pixels belong to no region.
    for (int y = 0; y < c.height; ++y)
      for (int x = 0; x < c.width; ++x)
        if ((x / 37 + y / 301) % 11 == 3 && (x + y) % 7 < 4) pic.rgba[4 * (std::size_t(y) * c.width + x) + 3] = 20;
    std::optional<Segmentation> first;
    // On one core, on two (as on a small machine) and on all of them.
    for (int cores : {1, 2, 0}) {
      cpu_set_t all, few;
      ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
      CPU_ZERO(&few);
      for (int cpu = 0, kept = 0; cpu < CPU_SETSIZE && kept < cores; ++cpu)
        if (CPU_ISSET(cpu, &all)) CPU_SET(cpu, &few), ++kept;
      if (cores > 0) {
        ASSERT_EQ(sched_setaffinity(0, sizeof few, &few), 0);
      }
      Segmentation got = segment(pic.view(), c.settings);
      ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
      if (!first) {
        first = std::move(got);
        continue;
      }
      const std::string where = std::string(c.name) + ", cores " + std::to_string(cores);
      ASSERT_EQ(got.regions.size(), first->regions.size()) << where;
      EXPECT_TRUE(got.labels == first->labels) << where;
      for (std::size_t r = 0; r < got.regions.size(); ++r) {
        const Region &a = got.regions[r], &b = first->regions[r];
        ASSERT_TRUE(a.area == b.area && a.first_pixel == b.first_pixel && a.sum[0] == b.sum[0] &&
                    a.sum[1] == b.sum[1] && a.sum[2] == b.sum[2])
            << where << ", region " << r;
      }
    }

    const Segmentation& seg = *first;
    const int w = c.width, h = c.height;
    std::vector<Region> counted(seg.regions.size());
    std::vector<bool> seen(seg.regions.size());
    for (std::size_t i = 0; i < seg.labels.size(); ++i) {
      const std::uint32_t r = seg.labels[i];
      ASSERT_EQ(r == kNoRegion, pic.rgba[4 * i + 3] < 128) << c.name;
      if (r == kNoRegion) continue;
      ASSERT_LT(r, counted.size()) << c.name;
      if (!seen[r]) counted[r].first_pixel = static_cast<std::uint32_t>(i), seen[r] = true;
      ++counted[r].area;
      for (int ch = 0; ch < 3; ++ch) counted[r].sum[ch] += pic.rgba[4 * i + static_cast<std::size_t>(ch)];
    }
    for (std::size_t r = 0; r < counted.size(); ++r) {
      const Region &a = seg.regions[r], &b = counted[r];
      ASSERT_TRUE(a.area == b.area && a.first_pixel == b.first_pixel && a.sum[0] == b.sum[0] && a.sum[1] == b.sum[1] &&
                  a.sum[2] == b.sum[2] && (r == 0 || a.first_pixel > seg.regions[r - 1].first_pixel))
          << c.name << ", region " << r;
    }
    // Connected: a fill from each first pixel reaches all of its region.
    std::vector<bool> reached(seg.labels.size());
    std::vector<std::uint32_t> todo;
    for (const Region& region : seg.regions) {
      const std::uint32_t r = seg.labels[region.first_pixel];
      std::uint32_t filled = 0;
      todo.assign(1, region.first_pixel);
      reached[region.first_pixel] = true;
      while (!todo.empty()) {
        const std::uint32_t i = todo.back();
        todo.pop_back();
        ++filled;
        const int x = int(i % std::uint32_t(w)), y = int(i / std::uint32_t(w));
        for (auto [nx, ny] : {std::pair{x - 1, y}, {x + 1, y}, {x, y - 1}, {x, y + 1}}) {
          if (nx < 0 || ny < 0 || nx >= w || ny >= h) continue;
          const std::uint32_t j = std::uint32_t(ny) * std::uint32_t(w) + std::uint32_t(nx);
          if (!reached[j] && seg.labels[j] == r) reached[j] = true, todo.push_back(j);
        }
      }
      ASSERT_EQ(filled, region.area) << c.name << ", region " << r;
    }
    // Neighbours: closer than the step only where a speck merged; no speck
    // beside another region.
    const int step = c.settings.gradient_step;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const std::uint32_t a = seg.labels[std::size_t(y) * w + x];
        if (a == kNoRegion) continue;
        for (auto [nx, ny] : {std::pair{x + 1, y}, {x, y + 1}}) {
          if (nx >= w || ny >= h) continue;
          const std::uint32_t b = seg.labels[std::size_t(ny) * w + nx];
          if (b == kNoRegion || b == a) continue;
          const Region &p = seg.regions[a], &q = seg.regions[b];
          ASSERT_FALSE(std::min(p.area, q.area) < std::uint32_t(c.settings.filter_speckle))
              << c.name << ": a speck beside another region at " << x << ", " << y;
          if (c.settings.filter_speckle > 0) continue;
          double d = 0;
          for (int ch = 0; ch < 3; ++ch) d = std::max(d, std::fabs(p.mean(ch) - q.mean(ch)));
          ASSERT_GE(d, step - 1e-3) << c.name << ": neighbours closer than the step at " << x << ", " << y;
        }
      }
  }
}

// A row that cannot be read ends the segmentation of a large picture with
// nothing, wherever it falls among the bands being joined.
TEST(Segment, ARowMissingFromALargePictureGivesNothing) {
  Picture pic(640, 1200, [](int x, int y) { return Rgb{std::uint8_t(x * y), std::uint8_t(x), std::uint8_t(y)}; });
  for (int missing : {0, 408, 409, 900, 1199}) {
    int asked = 0;
    auto seg = segment_rows(
        pic.width, pic.height,
        [&](int y) -> const std::uint8_t* {
          asked = y + 1;
          return y == missing ? nullptr : pic.rgba.data() + 4 * std::size_t(y) * std::size_t(pic.width);
        },
        Settings{});
    EXPECT_FALSE(seg.has_value()) << "row " << missing;
    EXPECT_EQ(asked, missing + 1) << "no row is asked for after the missing one";
  }
}

TEST(Speckles, SmallPatchesJoinTheirClosestNeighbour) {
  Settings unfiltered;
  unfiltered.filter_speckle = 0;
  Picture pic = from_rows({
      "..........",
      ".#......r.",  // a black dot beside nothing but white; red is 4 pixels
      "........rr",
      "..##....r.",
      "...#......",  // black: 3 pixels
      "..........",
  });
  ASSERT_EQ(segment(pic.view(), unfiltered).regions.size(), 4u);
  Segmentation seg = segment(pic.view(), Settings{});
  ASSERT_EQ(seg.regions.size(), 2u);
  EXPECT_EQ(region_at(seg, 1, 1), region_at(seg, 0, 0));
  EXPECT_EQ(region_at(seg, 2, 3), region_at(seg, 0, 0));
  EXPECT_NE(region_at(seg, 8, 1), region_at(seg, 0, 0));
  EXPECT_EQ(seg.regions[region_at(seg, 8, 1)].area, 4u);

  // Specks that touch merge smallest first: the dot and the pair beside it
  // make three pixels, still a speck, which then joins the white.
  seg = segment(from_rows({"......", ".#rr..", "......"}).view(), Settings{});
  ASSERT_EQ(seg.regions.size(), 1u);

  // A dot that joins a region starting after another one moves the joined
  // region ahead of it: regions stay numbered by their first pixels.
  pic = from_rows({"#.......", "rr......", "rr......"});
  ASSERT_EQ(segment(pic.view(), unfiltered).regions.size(), 3u);
  seg = segment(pic.view(), Settings{});
  ASSERT_EQ(seg.regions.size(), 2u);
  EXPECT_EQ(region_at(seg, 0, 0), 0u);
  EXPECT_EQ(region_at(seg, 0, 1), 0u);
  EXPECT_EQ(region_at(seg, 5, 0), 1u);
  EXPECT_EQ(seg.regions[0].first_pixel, 0u);
  EXPECT_EQ(seg.regions[0].area, 5u);
  EXPECT_EQ(seg.regions[1].first_pixel, 1u);
}

TEST(Outline, FollowsARectangleClockwise) {
  Picture pic(10, 10, [](int x, int y) { return x >= 3 && x < 8 && y >= 2 && y < 6 ? kBlack : kWhite; });
  Segmentation seg = segment(pic.view(), Settings{});
  std::vector<IPoint> outline = trace_outline(seg, region_at(seg, 3, 2));
  EXPECT_EQ(outline, (std::vector<IPoint>{{8, 2}, {8, 6}, {3, 6}, {3, 2}}));
  EXPECT_EQ(enclosed_area(outline), 20u);
  // The white background's outer edge is the frame; the rectangle is not cut out.
  EXPECT_EQ(enclosed_area(trace_outline(seg, region_at(seg, 0, 0))), 100u);
}

TEST(Outline, GoesThroughAPinchInsteadOfAcrossIt) {
  // The region touches itself only at a corner; the white pixel in the
  // middle is outside, reached through that corner.
  Picture pic = from_rows({"###", "#.#", "##."});
  Settings unfiltered;
  unfiltered.filter_speckle = 0;
  Segmentation seg = segment(pic.view(), unfiltered);
  std::vector<IPoint> outline = trace_outline(seg, region_at(seg, 0, 0));
  EXPECT_EQ(enclosed_area(outline), 7u);
  EXPECT_EQ(std::count(outline.begin(), outline.end(), IPoint{2, 2}), 2);
}

// Edges between close colours may be fitted more loosely than black
// against white: the contrast is that of the neighbours along the outer
// outline, the strongest of them, and a transparent one is the strongest.
TEST(Outline, ContrastIsTheStrongestNeighbourAlongTheOuterOutline) {
  const Rgb grey{100, 100, 100};
  Picture pic(13, 8, [&](int x, int y) -> Rgb {
    if (y >= 2 && y < 6 && x >= 2 && x < 6) return {140, 110, 100};
    if (y >= 2 && y < 6 && x >= 7 && x < 11) return {100, 100, 30};
    return grey;
  });
  pic.rgba[4 * (3 * 13 + 11) + 3] = 0;  // right of the second square
  Segmentation seg = segment(pic.view(), Settings{});
  struct Case {
    int x, y, contrast;
  } cases[] = {{2, 2, 40}, {7, 2, 255}, {0, 0, 0}};  // the grey's outer outline is the frame
  std::vector<IPoint> outline;
  for (const Case& c : cases)
    EXPECT_EQ(trace_outline(seg, region_at(seg, c.x, c.y), outline), c.contrast) << c.x << "," << c.y;
  const FitTolerance tight;
  EXPECT_EQ(fit_tolerance(255).curve, tight.curve);
  EXPECT_EQ(fit_tolerance(255).line, tight.line);
  EXPECT_GT(fit_tolerance(40).curve, tight.curve);
  EXPECT_LE(fit_tolerance(0).curve, 2 * tight.curve);
  EXPECT_LE(fit_tolerance(0).line, 2 * tight.line);
}

// The tracer's own rounding gives std::round's doubles, signed zeros,
// halves just below a half and values past 2^52 included.
TEST(Rounding, AsStdRoundToTheBit) {
  std::vector<double> values{0.0, -0.0, 0.5, -0.5, 1.5, -1.5, 2.5, -2.5, 0.3, -0.3, 1e300, -1e-300};
  for (double v : {0.49999999999999994, 4503599627370495.5, 4503599627370496.0, 9007199254740993.0,
                   std::numeric_limits<double>::infinity(), std::numeric_limits<double>::denorm_min()})
    values.push_back(v), values.push_back(-v);
  std::uint64_t seed = 7;
  for (int i = 0; i < 100000; ++i) {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    values.push_back(static_cast<double>(static_cast<std::int64_t>(seed >> 11) - (std::int64_t(1) << 52)) / 1024.0);
    values.push_back(std::nextafter(std::round(values.back()) + 0.5, 0.0));
  }
  for (double v : values) {
    const double want = std::round(v), got = round_half_away(v);
    EXPECT_TRUE(std::memcmp(&want, &got, sizeof want) == 0) << v;
  }
  EXPECT_TRUE(std::isnan(round_half_away(std::nan(""))));
}

TEST(Stacking, LargestEnclosedAreaFirstThenIndex) {
  EXPECT_EQ(stacking_order({5, 9, 9, 1}), (std::vector<std::uint32_t>{1, 2, 0, 3}));
  EXPECT_EQ(stacking_order({70000, 3, 70000 * 70000ull}), (std::vector<std::uint32_t>{2, 0, 1}));
  EXPECT_TRUE(stacking_order({}).empty());
}

TEST(Staircase, KeepsTrueCornersAndStraightensSteps) {
  Picture rect(10, 10, [](int x, int y) { return x >= 2 && x < 8 && y >= 2 && y < 8 ? kBlack : kWhite; });
  EXPECT_EQ(polygon_of(rect, 2, 2), (std::vector<Point>{{8, 2}, {8, 8}, {2, 8}, {2, 2}}));

  // A right triangle: two straight sides and a one-pixel staircase that
  // becomes one diagonal segment.
  Picture triangle(20, 20, [](int x, int y) { return x <= y ? kBlack : kWhite; });
  std::vector<Point> polygon = polygon_of(triangle, 0, 19);
  EXPECT_LE(polygon.size(), 6u);
  for (const Point& p : polygon) EXPECT_TRUE(p.x == 0 || p.y == 20 || std::fabs(p.y - p.x) <= 1.0) << p.x << "," << p.y;
}

TEST(Corners, SharpTurnsOnlyAtRealCorners) {
  std::vector<Point> square{{8, 2}, {8, 8}, {2, 8}, {2, 2}};
  EXPECT_EQ(find_corners(square, 60), std::vector<bool>(4, true));

  Picture round = disc(80, 30, kBlack, kWhite);
  std::vector<Point> polygon = polygon_of(round, 40, 40);
  std::vector<bool> corners = find_corners(polygon, 60);
  EXPECT_EQ(std::count(corners.begin(), corners.end(), true), 0);
}

// The quick cosine test says what the angle itself says, also for turns
// exactly at the threshold and for directions of the pixel grid.
TEST(Corners, TheCosineTestAgreesWithTheAngle) {
  std::uint32_t seed = 99;
  auto next = [&] { return int((seed = seed * 1664525u + 1013904223u) >> 24) - 128; };
  std::vector<std::pair<double, double>> turns;  // cross, dot
  for (int i = 0; i < 20000; ++i) turns.push_back({next() * 0.5, next() * 0.5});
  for (double half : {0.5, 1.0, 1.5}) turns.push_back({half, half});  // 45 degrees
  turns.push_back({std::sqrt(3.0), 1.0});                             // 60 degrees
  turns.push_back({0.0, 0.0});
  for (double threshold : {45.0, 60.0 - 1e-9, 60.0, 0.0, 180.0}) {
    const TurnTest test(threshold);
    for (auto [cross, dot] : turns) {
      const double angle = TurnTest::degrees_of(cross, dot);
      ASSERT_EQ(test.at_least(cross, dot), angle >= threshold) << cross << " " << dot << " " << threshold;
      ASSERT_EQ(test.more_than(cross, dot), angle > threshold) << cross << " " << dot << " " << threshold;
    }
  }
}

TEST(Smooth, RefinesCurvesKeepsCornersAndStraightSides) {
  std::vector<Point> square{{8, 2}, {8, 8}, {2, 8}, {2, 2}};
  std::vector<Chain> sides = smooth(square, std::vector<bool>(4, true), 4.0, 10);
  ASSERT_EQ(sides.size(), 4u);
  for (const Chain& side : sides) {
    EXPECT_FALSE(side.closed);
    EXPECT_EQ(side.points.size(), 2u);  // nothing to add on a straight side
  }

  Picture round = disc(80, 30, kBlack, kWhite);
  std::vector<Point> polygon = polygon_of(round, 40, 40);
  std::vector<Chain> chains = smooth(polygon, std::vector<bool>(polygon.size(), false), 4.0, 10);
  ASSERT_EQ(chains.size(), 1u);
  ASSERT_TRUE(chains[0].closed);
  const auto& pts = chains[0].points;
  EXPECT_GE(pts.size(), polygon.size());
  for (std::size_t i = 0; i < pts.size(); ++i) {
    const Point& a = pts[i];
    const Point& b = pts[(i + 1) % pts.size()];
    EXPECT_LE(std::hypot(b.x - a.x, b.y - a.y), 4.0 + 1e-9);
    EXPECT_NEAR(std::hypot(a.x - 40, a.y - 40), 30, 1.0);
  }
  // The four-point scheme interpolates: the original points stay.
  for (const Point& p : polygon) EXPECT_NE(std::find(pts.begin(), pts.end(), p), pts.end());
}

// A thread reuses its buffers from shape to shape: what a larger or
// different shape left in them must not show in the next one.
TEST(Stages, BuffersLeftByAnotherShapeChangeNothing) {
  const Picture pic = from_rows({"..........", ".####.....", ".####..rr.", ".####..rr.", "......rrr.", ".........."});
  const Picture round = disc(60, 24, kBlack, kWhite);
  const Segmentation a = segment(pic.view(), Settings{}), b = segment(round.view(), Settings{});
  std::vector<IPoint> outline;
  std::vector<Point> polygon;
  std::vector<bool> corners;
  std::vector<Chain> chains;
  const std::vector<std::pair<const Segmentation*, std::uint32_t>> shapes{
      {&b, region_at(b, 30, 30)}, {&a, region_at(a, 2, 2)}, {&a, region_at(a, 8, 4)}, {&b, region_at(b, 30, 30)}};
  for (auto [seg, region] : shapes) {
    trace_outline(*seg, region, outline);
    ASSERT_EQ(outline, trace_outline(*seg, region));
    remove_staircase(outline, polygon);
    ASSERT_EQ(polygon, remove_staircase(outline));
    find_corners(polygon, 60, corners);
    ASSERT_EQ(corners, find_corners(polygon, 60));
    // With its corners, and as one closed chain without any.
    for (const std::vector<bool>& cut : {corners, std::vector<bool>(polygon.size(), false)}) {
      const std::size_t count = smooth(polygon, cut, 4.0, 10, chains);
      const std::vector<Chain> fresh = smooth(polygon, cut, 4.0, 10);
      ASSERT_EQ(count, fresh.size());
      for (std::size_t c = 0; c < count; ++c) {
        ASSERT_EQ(chains[c].points, fresh[c].points);
        ASSERT_EQ(chains[c].closed, fresh[c].closed);
      }
    }
  }
  // Pieces are appended after what is there.
  std::vector<Piece> pieces{{true, {}, {}, {1, 1}}};
  splice(chains[0], 45, pieces);
  const std::vector<Piece> alone = splice(chains[0], 45);
  ASSERT_EQ(pieces.size(), alone.size() + 1);
  EXPECT_EQ(pieces.back().end, alone.back().end);
}

TEST(Splice, CirclesBecomeCurvesAndLinesStayLines) {
  Chain circle{{}, true};
  for (int i = 0; i < 200; ++i) {
    double a = 2 * std::numbers::pi * i / 200;
    circle.points.push_back({50 + 20 * std::cos(a), 50 + 20 * std::sin(a)});
  }
  // Splices every 45 degrees, but stretches one curve fits closely enough
  // join: a circle needs no more curves than a drawing program would give it.
  std::vector<Piece> pieces = splice(circle, 45);
  EXPECT_GE(pieces.size(), 2u);
  EXPECT_LE(pieces.size(), 4u);
  Point from = circle.points.front();
  for (const Piece& piece : pieces) {
    ASSERT_FALSE(piece.line);
    if (piece.quadratic) {  // its control is what the path data writes: the same curve
      EXPECT_NEAR(piece.c1.x, from.x + 2.0 / 3 * (piece.control.x - from.x), 1e-9);
      EXPECT_NEAR(piece.c1.y, from.y + 2.0 / 3 * (piece.control.y - from.y), 1e-9);
      EXPECT_NEAR(piece.c2.x, piece.end.x + 2.0 / 3 * (piece.control.x - piece.end.x), 1e-9);
      EXPECT_NEAR(piece.c2.y, piece.end.y + 2.0 / 3 * (piece.control.y - piece.end.y), 1e-9);
    }
    for (double t = 0; t <= 1.0; t += 0.125) {
      double s = 1 - t;
      double x = s * s * s * from.x + 3 * s * s * t * piece.c1.x + 3 * s * t * t * piece.c2.x + t * t * t * piece.end.x;
      double y = s * s * s * from.y + 3 * s * s * t * piece.c1.y + 3 * s * t * t * piece.c2.y + t * t * t * piece.end.y;
      EXPECT_NEAR(std::hypot(x - 50, y - 50), 20, 0.5);
    }
    from = piece.end;
  }
  EXPECT_EQ(from, circle.points.front());

  std::vector<Piece> line = splice({{{0, 0}, {1, 1}, {2, 2}, {3, 3.05}}, false}, 45);
  ASSERT_EQ(line.size(), 1u);
  EXPECT_TRUE(line[0].line);
  EXPECT_EQ(line[0].end, (Point{3, 3.05}));
}

// The points a path's data reaches, read the way an SVG renderer reads it,
// in pixels.
std::vector<Point> points_of(const std::string& d) {
  std::vector<Point> points;
  Point at;
  char command = 0;
  std::vector<double> args;
  auto flush = [&] {
    const std::size_t need = command == 'c' ? 6 : command == 'q' ? 4 : command == 'h' || command == 'v' ? 1 : 2;
    while (args.size() >= need) {
      if (command == 'M')
        at = {args[0], args[1]}, command = 'l';  // pairs after a move are lines
      else if (command == 'l')
        at = {at.x + args[0], at.y + args[1]};
      else if (command == 'h')
        at.x += args[0];
      else if (command == 'v')
        at.y += args[0];
      else if (command == 'c') {
        points.push_back({at.x + args[0], at.y + args[1]});
        points.push_back({at.x + args[2], at.y + args[3]});
        at = {at.x + args[4], at.y + args[5]};
      } else if (command == 'q') {
        points.push_back({at.x + args[0], at.y + args[1]});
        at = {at.x + args[2], at.y + args[3]};
      }
      points.push_back(at);
      args.erase(args.begin(), args.begin() + static_cast<std::ptrdiff_t>(need));
    }
  };
  const std::regex token(R"([MlhvcqZ]|-?(\d+\.?\d*|\.\d+))");
  for (auto it = std::sregex_iterator(d.begin(), d.end(), token); it != std::sregex_iterator(); ++it) {
    const std::string t = it->str();
    if (std::isalpha(static_cast<unsigned char>(t[0]))) {
      command = t[0];
      continue;
    }
    args.push_back(std::stod(t) / kUnitsPerPixel);
    flush();
  }
  EXPECT_TRUE(args.empty()) << d;
  return points;
}

TEST(PathData, RelativeStepsLandOnTheRoundedPoints) {
  // Steps that need no separator (a minus, a second point) and ones that do,
  // runs of the same command, a quadratic, level and plumb lines, a closing
  // line.
  const Chain chain{{{10.004, 20.5}}, false};
  const std::vector<Piece> pieces{{true, {}, {}, {10.004, 25}},
                                  {true, {}, {}, {3.5, 25}},
                                  {false, {3.25, 24.75}, {3.3, 24.1}, {3.5, 23.5}},
                                  {false, {3.75, 23.25}, {4.505, 22}, {5, 21.999}},
                                  {false, {}, {}, {6.5, 21}, true, {5.75, 21.25}},
                                  {true, {}, {}, {4, 20}},
                                  {true, {}, {}, {4.5, 20.25}},
                                  {true, {}, {}, {-1.5, -0.75}},
                                  {true, {}, {}, {10.004, 20.5}}};
  const std::string d = path_data({chain}, {pieces}, 2);
  EXPECT_EQ(d.front(), 'M');
  EXPECT_EQ(d.back(), 'Z');
  std::vector<Point> expected;
  for (const Piece& p : pieces) {
    if (p.quadratic)
      expected.push_back(p.control);
    else if (!p.line)
      expected.insert(expected.end(), {p.c1, p.c2});
    expected.push_back(p.end);
  }
  expected.pop_back();  // the closing line is the "Z"
  for (Point& p : expected) p = {std::round(p.x * 100) / 100, std::round(p.y * 100) / 100};
  expected.insert(expected.begin(), Point{10.0, 20.5});
  const std::vector<Point> read = points_of(d);
  ASSERT_EQ(read.size(), expected.size()) << d;
  for (std::size_t i = 0; i < read.size(); ++i) {
    EXPECT_NEAR(read[i].x, expected[i].x, 1e-9) << d << " point " << i;
    EXPECT_NEAR(read[i].y, expected[i].y, 1e-9) << d << " point " << i;
  }
}

// A closed outline is begun where "Z" draws the line of the longest numbers,
// and draws the same.
TEST(PathData, AClosedPathBeginsWhereZCanDrawItsLongestLine) {
  const Point start{1, 1};
  const std::vector<Piece> pieces{{true, {}, {}, {31.25, 17.75}},
                                  {false, {32, 20}, {30, 22}, {28, 22}},
                                  {true, {}, {}, {1, 22}},
                                  {true, {}, {}, {1, 1}}};
  std::string d;
  const Point from = closed_path_body(start, pieces, 2, d);
  EXPECT_EQ(from, (Point{31.25, 17.75}));
  EXPECT_EQ(d.find("60.5"), std::string::npos) << d;  // 30.25 pixels
  EXPECT_EQ(d.back(), 'Z');
  // The corners and controls in the same cycle.
  const std::vector<Point> read = points_of("M62.5 35.5" + d);
  const std::vector<Point> expected{{31.25, 17.75}, {32, 20}, {30, 22}, {28, 22}, {1, 22}, {1, 1}};
  EXPECT_EQ(read, expected) << d;

  // Nothing longer than the closing line: begun where it was. Half pixels
  // are whole units of the drawing.
  const std::vector<Piece> square{
      {true, {}, {}, {3.5, 1}}, {true, {}, {}, {3.5, 3.5}}, {true, {}, {}, {1, 3.5}}, {true, {}, {}, {1, 1}}};
  d.clear();
  EXPECT_EQ(closed_path_body(start, square, 2, d), start);
  EXPECT_EQ(d, "h5v5h-5Z");
}

int count_of(const std::string& text, const std::string& part) {
  int n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(Trace, StacksShapesBackgroundFirstWithoutHoles) {
  // A black ring with a red disc inside it, on white.
  Picture pic(60, 60, [](int x, int y) {
    double r = std::hypot(x + 0.5 - 30, y + 0.5 - 30);
    return r < 10 ? kRed : r < 20 ? kBlack : kWhite;
  });
  auto svg = trace_to_svg(pic.view());
  ASSERT_TRUE(svg.ok()) << svg.error();
  EXPECT_EQ(count_of(*svg, "<path "), 3);
  EXPECT_EQ(count_of(*svg, "M"), 3);  // one outline per path: nothing cut out
  std::size_t white = svg->find("#ffffff"), black = svg->find("#000000"), red = svg->find("#c81e1e");
  ASSERT_NE(red, std::string::npos);
  EXPECT_LT(white, black);
  EXPECT_LT(black, red);
  EXPECT_NE(svg->find("width=\"60\" height=\"60\" viewBox=\"0 0 120 120\""), std::string::npos);
}

// Who draws an SVG: librsvg, or ImageMagick's own reader (which knows less
// of SVG than browsers do).
enum class Renderer { kRsvg, kImageMagick };

// The drawing rendered as 8-bit RGBA; empty (and a test failure) when it
// cannot be rendered at the expected size.
std::vector<std::uint8_t> rendered(const std::string& svg, int width, int height, Renderer renderer = Renderer::kRsvg) {
  test::TestHome home;
  const auto drawing = test::write_file(home.path() / "drawing.svg", svg);
  const auto picture = home.path() / "drawing.png";
  auto run = run_capture(renderer == Renderer::kRsvg
                             ? Command("rsvg-convert", {"-o", picture.string(), drawing.string()})
                             : Command("convert", {"MSVG:" + drawing.string(), "PNG32:" + picture.string()}));
  EXPECT_TRUE(run && run->status.success()) << (run ? run->err : run.error());
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, picture.c_str())) {
    ADD_FAILURE() << "no PNG of the drawing";
    return {};
  }
  image.format = PNG_FORMAT_RGBA;
  std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(image));
  const bool read = png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr);
  EXPECT_TRUE(read);
  EXPECT_EQ(image.width, static_cast<unsigned>(width));
  EXPECT_EQ(image.height, static_cast<unsigned>(height));
  if (!read || image.width != static_cast<unsigned>(width) || image.height != static_cast<unsigned>(height)) return {};
  return pixels;
}

// Neighbouring shapes leave no gap: the drawing of a picture of many small
// patches, rendered, is opaque everywhere the picture is.
TEST(Trace, NeighbouringShapesMeetWithoutSeams) {
  // Patches of the colour of their nearest of 60 scattered seeds.
  std::uint32_t seed = 7;
  auto next = [&] { return (seed = seed * 1664525u + 1013904223u) >> 8; };
  struct Seed {
    int x, y;
    Rgb colour;
  };
  std::vector<Seed> seeds;
  for (int k = 0; k < 60; ++k)
    seeds.push_back({int(next() % 120), int(next() % 90),
                     Rgb{std::uint8_t(next() % 8 * 32), std::uint8_t(next() % 8 * 32), std::uint8_t(next() % 4 * 64)}});
  Picture pic(120, 90, [&](int x, int y) {
    const Seed* best = &seeds[0];
    for (const Seed& s : seeds)
      if (std::hypot(s.x - x, s.y - y) < std::hypot(best->x - x, best->y - y)) best = &s;
    return best->colour;
  });
  auto svg = trace_to_svg(pic.view());
  ASSERT_TRUE(svg.ok()) << svg.error();
  ASSERT_GT(count_of(*svg, "Z"), 40);  // shapes, each a closed subpath

  const std::vector<std::uint8_t> pixels = rendered(*svg, 120, 90);
  ASSERT_FALSE(pixels.empty());
  int see_through = 0;
  for (std::size_t i = 3; i < pixels.size(); i += 4) see_through += pixels[i] != 255;
  EXPECT_EQ(see_through, 0);
}

// Coarser pieces keep the drawing true to the picture: curved and slanted
// edges, thin bands and a patchwork render back with few pixels of
// another shape's colour, and opaque throughout.
TEST(Trace, TheDrawingRendersBackCloseToThePicture) {
  // Patches of 5 by 5 pixels, each of one of 16 colours.
  auto patch = [](int x, int y) {
    std::uint32_t h = std::uint32_t(x / 5) * 73856093u ^ std::uint32_t(y / 5) * 19349663u;
    h = (h ^ (h >> 13)) * 1274126177u;
    return Rgb{std::uint8_t((h >> 8) % 4 * 80), std::uint8_t((h >> 16) % 4 * 80), 120};
  };
  Picture pic(160, 120, [&](int x, int y) -> Rgb {
    const double fx = x + 0.5, fy = y + 0.5;
    if (std::hypot(fx - 40, fy - 40) < 25) return {220, 40, 40};
    if (std::hypot((fx - 110) / 35, (fy - 45) / 18) < 1) return {30, 60, 200};
    if (std::fabs(fx - 0.6 * fy - 60) < 2.5) return {20, 20, 20};  // a thin slanted band
    if (y >= 80 && x >= 90) return patch(x, y);
    return {240, 230, 200};
  });
  auto svg = trace_to_svg(pic.view());
  ASSERT_TRUE(svg.ok()) << svg.error();
  const std::vector<std::uint8_t> drawn = rendered(*svg, pic.width, pic.height);
  ASSERT_FALSE(drawn.empty());
  int wrong = 0, see_through = 0;
  for (std::size_t i = 0; i < drawn.size(); i += 4) {
    see_through += drawn[i + 3] != 255;
    int d = 0;
    for (int c = 0; c < 3; ++c) d = std::max(d, std::abs(int(drawn[i + c]) - int(pic.rgba[i + c])));
    wrong += d > 60;
  }
  EXPECT_EQ(see_through, 0);
  EXPECT_LT(wrong, pic.width * pic.height / 80);
}

// A shape goes straight across where shapes drawn after it cover it, and
// keeps every pixel of its own: a blue field under a green bar, with a red
// and a yellow disc on the line between them and a tongue of blue up into
// the bar, on grey. Blue is drawn before the others, so it need not follow
// the discs' arcs, but it must go round its tongue.
TEST(Trace, AShapeGoesStraightUnderTheShapesDrawnOverIt) {
  const Rgb grey{128, 128, 128}, blue{30, 60, 200}, green{40, 160, 60}, yellow{230, 200, 40};
  Picture pic(80, 60, [&](int x, int y) -> Rgb {
    if (std::hypot(x + 0.5 - 24, y - 14) < 7) return kRed;
    if (std::hypot(x + 0.5 - 56, y - 14) < 7) return yellow;
    if (x < 10 || x >= 70 || y < 4 || y >= 50) return grey;
    if (y < 14 && !(x >= 36 && x < 44 && y >= 6)) return green;
    return blue;
  });
  auto svg = trace_to_svg(pic.view());
  ASSERT_TRUE(svg.ok()) << svg.error();
  const std::size_t at = svg->find("fill=\"#1e3cc8\"");
  ASSERT_NE(at, std::string::npos) << *svg;
  const std::string field = svg->substr(at, svg->find("/>", at) - at);
  EXPECT_EQ(field.find_first_of("cCsSqQtT", field.find("d=")), std::string::npos) << field;
  EXPECT_NE(svg->find_first_of("cCsSqQ", svg->find("fill=\"#c81e1e\"")), std::string::npos);

  const std::vector<std::uint8_t> drawn = rendered(*svg, pic.width, pic.height);
  ASSERT_FALSE(drawn.empty());
  for (int y = 2; y < pic.height - 2; ++y)
    for (int x = 2; x < pic.width - 2; ++x) {
      const std::uint8_t* want = &pic.rgba[4 * std::size_t(y * pic.width + x)];
      bool inner = true;  // two pixels from any other colour
      for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx)
          inner = inner && std::equal(want, want + 3, &pic.rgba[4 * std::size_t((y + dy) * pic.width + x + dx)]);
      if (!inner) continue;
      const std::uint8_t* got = &drawn[4 * std::size_t(y * pic.width + x)];
      for (int c = 0; c < 3; ++c) ASSERT_LE(std::abs(int(got[c]) - int(want[c])), 8) << x << ", " << y;
    }
}

// Shapes of one colour are drawn by one element where that changes nothing
// in the drawing: not where a shape drawn in between lies under one of them.
// A speck of a colour a little off joins too; a larger shape keeps its own
// colour.
TEST(Trace, ShapesOfOneColourShareAnElementWhereTheStackingAllows) {
  // On white: a large red square, a black square with a red disc on it, a
  // red disc far off, a red speck a little lighter and a lighter disc.
  const Rgb speck{202, 30, 30}, lighter{206, 30, 30};
  auto in_disc = [](int x, int y, double cx, double cy) { return std::hypot(x + 0.5 - cx, y + 0.5 - cy) < 6; };
  Picture pic(600, 400, [&](int x, int y) -> Rgb {
    if (x >= 10 && x < 70 && y >= 20 && y < 80) return kRed;
    if (in_disc(x, y, 130, 50)) return kRed;
    if (x >= 110 && x < 150 && y >= 30 && y < 70) return kBlack;
    if (in_disc(x, y, 175, 15)) return kRed;
    if (x >= 450 && x < 452 && y >= 300 && y < 302) return speck;
    if (in_disc(x, y, 250, 250)) return lighter;
    return kWhite;
  });
  auto svg = trace_to_svg(pic.view());
  ASSERT_TRUE(svg.ok()) << svg.error();
  // White, the large square with the far disc, black, the disc on black
  // with the speck (whose colour it changes least), the lighter disc: each
  // element's colour and shapes.
  std::vector<std::pair<std::string, int>> elements;
  const std::regex element(R"re(<path (?:fill|color)="(#[0-9a-f]{6})"[^>]* d="([^"]*)")re");
  for (auto it = std::sregex_iterator(svg->begin(), svg->end(), element); it != std::sregex_iterator(); ++it)
    elements.push_back({(*it)[1], count_of((*it)[2], "Z")});
  const std::vector<std::pair<std::string, int>> expected{
      {"#ffffff", 1}, {"#c81e1e", 2}, {"#000000", 1}, {"#c81e1e", 2}, {"#ce1e1e", 1}};
  EXPECT_EQ(elements, expected) << *svg;

  // In the picture's colours, also as ImageMagick's own reader draws it.
  for (const Renderer renderer : {Renderer::kRsvg, Renderer::kImageMagick}) {
    const std::vector<std::uint8_t> drawn = rendered(*svg, pic.width, pic.height, renderer);
    ASSERT_FALSE(drawn.empty());
    struct Probe {
      int x, y;
      Rgb colour;
    } probes[] = {{40, 50, kRed},      {130, 50, kRed},  {115, 35, kBlack}, {175, 15, kRed},
                  {250, 250, lighter}, {450, 300, kRed}, {100, 90, kWhite}};
    for (const Probe& p : probes) {
      const std::uint8_t* px = &drawn[4 * (std::size_t(p.y) * pic.width + std::size_t(p.x))];
      for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(px[c], p.colour[c], 4) << p.x << "," << p.y << " channel " << c << " renderer " << int(renderer);
      EXPECT_EQ(px[3], 255);
    }
  }
}

// The bytes do not depend on how many threads do the work, nor on the
// locale's decimal point: a picture of many bands and many batches of
// regions, traced on one core, on four and under de_DE.
TEST(Trace, SameBytesOnAnyNumberOfThreadsAndInAnyLocale) {
  std::uint32_t seed = 77;
  auto noise = [&] { return int((seed = seed * 1664525u + 1013904223u) >> 27) - 16; };
  auto clamp = [](int v) { return std::uint8_t(std::clamp(v, 0, 255)); };
  Picture pic(700, 1000, [&](int x, int y) {
    const double r = std::hypot(x - 350.0, y - 260.0);
    return Rgb{clamp(int(r / 2) + noise()), clamp(x / 3 + noise()), clamp(int(128 + 100 * std::sin(y / 17.0)))};
  });
  cpu_set_t all;
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  auto on_cores = [&](int cores) {
    cpu_set_t few;
    CPU_ZERO(&few);
    for (int cpu = 0, kept = 0; cpu < CPU_SETSIZE && kept < cores; ++cpu)
      if (CPU_ISSET(cpu, &all)) CPU_SET(cpu, &few), ++kept;
    EXPECT_EQ(sched_setaffinity(0, sizeof few, &few), 0);
    EXPECT_EQ(worker_threads(), unsigned(std::min(cores, CPU_COUNT(&all))));
    auto svg = trace_to_svg(pic.view());
    EXPECT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
    return svg.ok() ? *svg : svg.error();
  };
  const std::string one = on_cores(1);
  ASSERT_GT(count_of(one, "Z"), 2000);
  EXPECT_TRUE(one == on_cores(4));
  ASSERT_TRUE(test::use_comma_locale());
  const std::string german = on_cores(4);
  std::setlocale(LC_ALL, "C");
  EXPECT_TRUE(one == german);
}

TEST(Trace, SameInputSameBytes) {
  std::uint32_t seed = 12345;
  Picture noisy(64, 48, [&](int x, int y) {
    seed = seed * 1664525u + 1013904223u;
    int n = int(seed >> 27) - 16;
    return Rgb{std::uint8_t(std::clamp(x * 4 + n, 0, 255)), std::uint8_t(std::clamp(y * 5 + n, 0, 255)), 90};
  });
  auto a = trace_to_svg(noisy.view());
  auto b = trace_to_svg(noisy.view());
  ASSERT_TRUE(a.ok());
  ASSERT_TRUE(b.ok());
  EXPECT_EQ(*a, *b);
}

TEST(Trace, RefusesOversizedEmptyAndCancelled) {
  Picture pic = disc(40, 10, kBlack, kWhite);
  Settings small;
  small.max_pixels = 1000;
  auto big = trace_to_svg(pic.view(), small);
  ASSERT_FALSE(big.ok());
  EXPECT_EQ(big.error(), "the image is too large to trace: 40x40 pixels, the limit is 1000");

  auto empty = trace_to_svg({0, 0, {}});
  ASSERT_FALSE(empty.ok());

  // Few pixels, but a side too long for the drawing's numbers.
  auto thin = trace_rows_to_svg(30'000'000, 1, [](int) -> const std::uint8_t* { return nullptr; });
  ASSERT_FALSE(thin.ok());
  EXPECT_EQ(thin.error(), "the image is too large to trace");

  int asked = 0;
  auto cancelled = trace_to_svg(pic.view(), Settings{}, [&](double) { return ++asked == 3; });
  ASSERT_FALSE(cancelled.ok());
  EXPECT_EQ(cancelled.error(), kCancelledText);
}

TEST(Trace, TransparentPicturesGiveAnEmptyDrawing) {
  std::vector<std::uint8_t> clear(4 * 9, 0);
  auto svg = trace_to_svg({3, 3, clear});
  ASSERT_TRUE(svg.ok());
  EXPECT_EQ(count_of(*svg, "<path "), 0);
  EXPECT_NE(svg->find("</svg>"), std::string::npos);
}

}  // namespace
}  // namespace pw::tracer
