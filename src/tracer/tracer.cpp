// The stages in order, with the size bound and the cancel checks between them.
#include <array>
#include <cstdio>

#include "tracer/stages.h"

namespace pw::tracer {

Result<std::string, std::string> trace_to_svg(const RgbaImage& image, const Settings& settings,
                                              const CancelCheck& cancelled) {
  if (image.width <= 0 || image.height <= 0) return fail(std::string("the image has no pixels"));
  const std::uint64_t count = std::uint64_t(image.width) * std::uint64_t(image.height);
  if (count > settings.max_pixels)
    return fail("the image is too large to trace: " + std::to_string(image.width) + "x" +
                std::to_string(image.height) + " pixels, the limit is " + std::to_string(settings.max_pixels));
  if (count > 0xFFFFFFFFull) return fail(std::string("the image is too large to trace"));
  if (image.pixels.size() < count * 4) return fail(std::string("the pixel buffer is shorter than the image"));
  auto stop = [&](double done) { return cancelled && cancelled(done); };

  if (stop(0)) return fail(std::string(kCancelledText));
  Segmentation seg = segment(image, settings);
  if (stop(0.3)) return fail(std::string(kCancelledText));
  remove_speckles(seg, settings.filter_speckle);
  if (stop(0.4)) return fail(std::string(kCancelledText));

  const std::size_t regions = seg.regions.size();
  std::vector<std::string> paths(regions);
  std::vector<std::array<char, 8>> fills(regions);
  std::vector<std::uint64_t> filled(regions);
  for (std::uint32_t r = 0; r < regions; ++r) {
    // Checked now and then, not per region: a photo has many.
    if ((r & 1023) == 1023 && stop(0.4 + 0.55 * r / static_cast<double>(regions)))
      return fail(std::string(kCancelledText));
    std::vector<IPoint> outline = trace_outline(seg, r);
    filled[r] = enclosed_area(outline);
    std::vector<Point> polygon = remove_staircase(outline);
    std::vector<bool> corners = find_corners(polygon, settings.corner_threshold_deg);
    std::vector<Chain> chains = smooth(polygon, corners, settings.segment_length, settings.max_iterations);
    std::vector<std::vector<Piece>> pieces;
    pieces.reserve(chains.size());
    for (const Chain& chain : chains) pieces.push_back(splice(chain, settings.splice_threshold_deg));
    const Region& region = seg.regions[r];
    char* fill = fills[r].data();
    std::snprintf(fill, fills[r].size(), "#%02x%02x%02x", unsigned((region.sum[0] + region.area / 2) / region.area),
                  unsigned((region.sum[1] + region.area / 2) / region.area),
                  unsigned((region.sum[2] + region.area / 2) / region.area));
    paths[r] = path_data(chains, pieces, settings.path_precision);
  }
  if (stop(0.95)) return fail(std::string(kCancelledText));

  const std::string w = std::to_string(image.width), h = std::to_string(image.height);
  std::string svg = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                    "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"" + w + "\" height=\"" + h +
                    "\" viewBox=\"0 0 " + w + " " + h + "\" xmlns:xlink=\"http://www.w3.org/1999/xlink\">\n";
  // Each shape is drawn twice: first all of them widened by a pixel, in
  // order, then all at their own size over that. Neighbours smoothed apart
  // would otherwise leave hairline gaps (and anti-aliased edges that meet
  // never quite add up to opaque); the widened layer fills them with a
  // neighbour's colour while the shapes themselves keep their size.
  const std::vector<std::uint32_t> order = stacking_order(filled);
  svg += "<g stroke-width=\"2\" stroke-linejoin=\"round\">\n";
  for (std::size_t k = 0; k < order.size(); ++k) {
    const std::string id = std::to_string(k);
    svg += "<use xlink:href=\"#s" + id + "\" stroke=\"" + fills[order[k]].data() + "\"/>\n";
  }
  svg += "</g>\n";
  for (std::size_t k = 0; k < order.size(); ++k) {
    const std::uint32_t r = order[k];
    svg += "<path id=\"s" + std::to_string(k) + "\" d=\"" + paths[r] + "\" fill=\"" + fills[r].data() + "\"/>\n";
  }
  svg += "</svg>\n";
  return svg;
}

}  // namespace pw::tracer
