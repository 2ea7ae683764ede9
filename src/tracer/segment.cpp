// Colour quantisation, region growing, hierarchical merging and speckle removal.
#include <algorithm>
#include <array>
#include <cmath>

#include "tracer/stages.h"

namespace pw::tracer {
namespace {

// Union-find whose root is always the smallest index, so the result does not
// depend on the order of the unions.
struct Forest {
  std::vector<std::uint32_t> parent;
  explicit Forest(std::size_t n) : parent(n) {
    for (std::size_t i = 0; i < n; ++i) parent[i] = static_cast<std::uint32_t>(i);
  }
  std::uint32_t find(std::uint32_t i) {
    while (parent[i] != i) {
      parent[i] = parent[parent[i]];
      i = parent[i];
    }
    return i;
  }
};

double colour_distance(const Region& a, const Region& b) {
  double d = 0;
  for (int c = 0; c < 3; ++c) d = std::max(d, std::fabs(a.mean(c) - b.mean(c)));
  return d;
}

void absorb(Region& into, const Region& from) {
  into.area += from.area;
  for (int c = 0; c < 3; ++c) into.sum[c] += from.sum[c];
  into.first_pixel = std::min(into.first_pixel, from.first_pixel);
}

// Renumbers labels through `root_of` in the raster order of first pixels.
void renumber(Segmentation& seg, const std::vector<Region>& by_root, Forest& forest) {
  std::vector<std::uint32_t> new_id(by_root.size(), kNoRegion);
  std::vector<Region> regions;
  regions.reserve(by_root.size());
  for (std::size_t i = 0; i < seg.labels.size(); ++i) {
    std::uint32_t& label = seg.labels[i];
    if (label == kNoRegion) continue;
    std::uint32_t root = forest.find(label);
    if (new_id[root] == kNoRegion) {
      new_id[root] = static_cast<std::uint32_t>(regions.size());
      regions.push_back(by_root[root]);
      regions.back().first_pixel = static_cast<std::uint32_t>(i);
    }
    label = new_id[root];
  }
  seg.regions = std::move(regions);
}

}  // namespace

std::uint8_t quantise(std::uint8_t value, int bits) {
  bits = std::clamp(bits, 1, 8);
  const unsigned mask = (0xFFu << (8 - bits)) & 0xFFu;
  return static_cast<std::uint8_t>(value & mask);
}

Segmentation segment(const RgbaImage& image, const Settings& settings) {
  Segmentation seg;
  seg.width = image.width;
  seg.height = image.height;
  const std::size_t w = static_cast<std::size_t>(image.width);
  const std::size_t n = w * static_cast<std::size_t>(image.height);
  const std::uint8_t* px = image.pixels.data();

  // Quantised colour per pixel; mostly transparent pixels join no region.
  std::vector<std::uint32_t> colour(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t* p = px + 4 * i;
    if (p[3] < 128) {
      colour[i] = kNoRegion;
      continue;
    }
    colour[i] = (std::uint32_t(quantise(p[0], settings.colour_precision)) << 16) |
                (std::uint32_t(quantise(p[1], settings.colour_precision)) << 8) |
                std::uint32_t(quantise(p[2], settings.colour_precision));
  }

  // Runs of equal colour become the first regions.
  seg.labels.assign(n, kNoRegion);
  std::vector<Region> regions;
  {
    Forest pixels(n);
    for (std::size_t i = 0; i < n; ++i) {
      if (colour[i] == kNoRegion) continue;
      auto join = [&](std::size_t j) {
        std::uint32_t a = pixels.find(static_cast<std::uint32_t>(j)), b = pixels.find(static_cast<std::uint32_t>(i));
        pixels.parent[std::max(a, b)] = std::min(a, b);
      };
      if (i % w > 0 && colour[i - 1] == colour[i]) join(i - 1);
      if (i >= w && colour[i - w] == colour[i]) join(i - w);
    }
    std::size_t roots = 0;
    for (std::size_t i = 0; i < n; ++i) roots += colour[i] != kNoRegion && pixels.find(static_cast<std::uint32_t>(i)) == i;
    regions.reserve(roots);
    // Roots are first pixels, so numbering them in raster order is one pass.
    for (std::size_t i = 0; i < n; ++i) {
      if (colour[i] == kNoRegion) continue;
      std::uint32_t root = pixels.find(static_cast<std::uint32_t>(i));
      if (root == i) {
        seg.labels[i] = static_cast<std::uint32_t>(regions.size());
        regions.emplace_back();
        regions.back().first_pixel = static_cast<std::uint32_t>(i);
      } else {
        seg.labels[i] = seg.labels[root];
      }
      Region& r = regions[seg.labels[i]];
      ++r.area;
      for (int c = 0; c < 3; ++c) r.sum[c] += px[4 * i + c];
    }
  }

  // Borders between regions whose colours differ by less than the step,
  // bucketed by that difference: a linear sort, most similar first.
  const int step = std::max(settings.gradient_step, 0);
  std::vector<std::vector<std::pair<std::uint32_t, std::uint32_t>>> buckets(static_cast<std::size_t>(step));
  auto channel_gap = [](std::uint32_t a, std::uint32_t b) {
    int d = 0;
    for (int shift = 0; shift <= 16; shift += 8)
      d = std::max(d, std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)));
    return d;
  };
  auto consider = [&](std::size_t a, std::size_t b) {
    if (colour[a] == kNoRegion || colour[b] == kNoRegion || colour[a] == colour[b]) return;
    int d = channel_gap(colour[a], colour[b]);
    if (d >= step) return;
    std::pair<std::uint32_t, std::uint32_t> border{seg.labels[a], seg.labels[b]};
    auto& bucket = buckets[static_cast<std::size_t>(d)];
    if (!bucket.empty() && bucket.back() == border) return;  // the same border again
    bucket.push_back(border);
  };
  for (std::size_t i = 0; i < n; ++i) {
    if (i % w > 0) consider(i - 1, i);
    if (i >= w) consider(i - w, i);
  }
  colour = {};

  // Merging compares the regions' current means, so a gradient splits into
  // bands instead of running together end to end.
  Forest forest(regions.size());
  for (auto& bucket : buckets) {
    for (auto [a, b] : bucket) {
      std::uint32_t ra = forest.find(a), rb = forest.find(b);
      if (ra == rb) continue;
      if (colour_distance(regions[ra], regions[rb]) >= step) continue;
      std::uint32_t root = std::min(ra, rb), other = std::max(ra, rb);
      forest.parent[other] = root;
      absorb(regions[root], regions[other]);
    }
    bucket = {};
  }
  renumber(seg, regions, forest);
  return seg;
}

void remove_speckles(Segmentation& seg, int min_area) {
  if (min_area <= 1 || seg.regions.empty()) return;
  const std::size_t small = static_cast<std::size_t>(min_area);
  const std::size_t count = seg.regions.size();
  const int w = seg.width, h = seg.height;

  // Small regions keep the list of their pixels (fewer than min_area).
  std::vector<std::int32_t> slot(count, -1);
  std::vector<std::vector<std::uint32_t>> pixels;
  std::vector<std::vector<std::uint32_t>> by_area(small);
  for (std::uint32_t r = 0; r < count; ++r) {
    if (seg.regions[r].area < small) {
      slot[r] = static_cast<std::int32_t>(pixels.size());
      pixels.emplace_back();
      by_area[seg.regions[r].area].push_back(r);
    }
  }
  for (std::size_t i = 0; i < seg.labels.size(); ++i) {
    std::uint32_t r = seg.labels[i];
    if (r != kNoRegion && slot[r] >= 0) pixels[static_cast<std::size_t>(slot[r])].push_back(static_cast<std::uint32_t>(i));
  }

  Forest forest(count);
  std::vector<Region>& regions = seg.regions;
  for (std::size_t area = 1; area < small; ++area) {
    // Merging can put a region into a later bucket, never into this one.
    for (std::size_t k = 0; k < by_area[area].size(); ++k) {
      std::uint32_t r = by_area[area][k];
      if (forest.find(r) != r || regions[r].area != area) continue;
      std::uint32_t best = kNoRegion;
      double best_distance = 0;
      for (std::uint32_t p : pixels[static_cast<std::size_t>(slot[r])]) {
        int x = static_cast<int>(p % static_cast<std::uint32_t>(w)), y = static_cast<int>(p / static_cast<std::uint32_t>(w));
        const std::array<std::array<int, 2>, 4> around{{{x - 1, y}, {x + 1, y}, {x, y - 1}, {x, y + 1}}};
        for (auto [nx, ny] : around) {
          if (nx < 0 || ny < 0 || nx >= w || ny >= h) continue;
          std::uint32_t label = seg.labels[static_cast<std::size_t>(ny) * static_cast<std::size_t>(w) + static_cast<std::size_t>(nx)];
          if (label == kNoRegion) continue;
          std::uint32_t other = forest.find(label);
          if (other == r) continue;
          double d = colour_distance(regions[r], regions[other]);
          bool better = best == kNoRegion || d < best_distance ||
                        (d == best_distance && (regions[other].area > regions[best].area ||
                                                (regions[other].area == regions[best].area && other < best)));
          if (better) {
            best = other;
            best_distance = d;
          }
        }
      }
      if (best == kNoRegion) continue;  // nothing around it but transparency
      forest.parent[r] = best;
      absorb(regions[best], regions[r]);
      if (regions[best].area < small) {
        auto& mine = pixels[static_cast<std::size_t>(slot[r])];
        auto& theirs = pixels[static_cast<std::size_t>(slot[best])];
        theirs.insert(theirs.end(), mine.begin(), mine.end());
        by_area[regions[best].area].push_back(best);
      }
    }
  }

  std::vector<Region> by_root = std::move(seg.regions);
  renumber(seg, by_root, forest);
}

}  // namespace pw::tracer
