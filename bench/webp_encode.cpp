// WebP encoding in the process against cwebp on the same PNG.
// bench/webp_vs_cwebp.sh runs this and prints the time ratio.
#include <benchmark/benchmark.h>
#include <png.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <vector>

#include "converters/sips/sips.h"
#include "core/paths.h"
#include "core/process.h"

namespace {

// Full HD: one RGB picture is 1920 * 1080 * 3 = 6,220,800 bytes before encoding.
constexpr int kW = 1920, kH = 1080;

// A photo-like picture: smooth shading with fine noise, 8-bit RGB.
std::vector<std::uint8_t> picture() {
  std::vector<std::uint8_t> rgb(static_cast<size_t>(kW) * kH * 3);
  // A fixed seed gives the same pixels, and so the same PNG, on every run.
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> noise(-12, 12);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      auto* p = &rgb[(static_cast<size_t>(y) * kW + x) * 3];
      // Red waves between 28 and 228 around 128; with noise of at most 12 either way it stays
      // within 16..240, so the clamp only acts on the green and blue ramps near their ends.
      int r = 128 + static_cast<int>(100 * std::sin(x / 97.0) * std::cos(y / 131.0));
      // Integer ramps: at x = 1919, 1919 * 255 / 1920 gives 254, so green stops just short of 255
      // before noise.
      int g = (x * 255) / kW;
      int b = (y * 255) / kH;
      p[0] = static_cast<std::uint8_t>(std::clamp(r + noise(rng), 0, 255));
      p[1] = static_cast<std::uint8_t>(std::clamp(g + noise(rng), 0, 255));
      p[2] = static_cast<std::uint8_t>(std::clamp(b + noise(rng), 0, 255));
    }
  return rgb;
}

// libpng's write callback: appends each chunk of encoded bytes to the vector that png_set_write_fn
// set as the io pointer.
void write_vec(png_structp png, png_bytep d, png_size_t n) {
  auto* v = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
  v->insert(v->end(), d, d + n);
}

const std::vector<std::uint8_t>& png_bytes() {
  // Built on the first call and kept, so the PNG encode runs once, before any timed loop, and both
  // benchmarks read the same bytes.
  static std::vector<std::uint8_t> out = [] {
    std::vector<std::uint8_t> v;
    auto rgb = picture();
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_write_fn(png, &v, write_vec, nullptr);
    png_set_IHDR(png, info, kW, kH, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < kH; ++y) png_write_row(png, &rgb[static_cast<size_t>(y) * kW * 3]);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return v;
  }();
  return out;
}

std::filesystem::path png_file() {
  static std::filesystem::path p = [] {
    auto dir = pw::make_temp_dir("pw-bench-");
    // If no temporary folder can be made, the file goes straight into the system's temporary
    // folder.
    auto path = (dir ? *dir : std::filesystem::temp_directory_path()) / "picture.png";
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(png_bytes().data()), static_cast<std::streamsize>(png_bytes().size()));
    return path;
  }();
  return p;
}

// PNG bytes in, WebP bytes out: the same work cwebp does on the file.
void BM_OursPngToWebp(benchmark::State& state) {
  // The PNG is already in memory, so reading the file is not timed here, while cwebp reads it from
  // disk.
  const auto& png = png_bytes();
  size_t size = 0;
  for (auto _ : state) {
    auto r = pw::encode_png_to_webp(png, static_cast<std::uint32_t>(state.range(0)));
    if (!r) {
      state.SkipWithError(r.error().text().c_str());
      return;
    }
    size = r->size();
    benchmark::DoNotOptimize(r->data());
  }
  state.counters["bytes_out"] = static_cast<double>(size);
}
BENCHMARK(BM_OursPngToWebp)->Arg(75)->Arg(90)->Unit(benchmark::kMillisecond)->UseRealTime();

// cwebp -q Q on the same PNG file, as a process (its start-up included).
void BM_CwebpPngToWebp(benchmark::State& state) {
  if (!pw::find_on_path("cwebp")) {
    state.SkipWithError("cwebp is not installed");
    return;
  }
  auto in = png_file();
  auto out = in.parent_path() / "cwebp.webp";
  for (auto _ : state) {
    auto r = pw::run_capture(pw::Command("cwebp", {"-quiet", "-q", std::to_string(state.range(0)), in.string(), "-o",
                                                   out.string()}));
    if (!r || !r->status.success()) {
      state.SkipWithError("cwebp failed");
      return;
    }
  }
  // bytes_out is the size of the last output cwebp wrote.
  state.counters["bytes_out"] = static_cast<double>(std::filesystem::file_size(out));
}
BENCHMARK(BM_CwebpPngToWebp)->Arg(75)->Arg(90)->Unit(benchmark::kMillisecond)->UseRealTime();

// The encoder alone on pixels already decoded.
void BM_OursRgbaToWebp(benchmark::State& state) {
  // The RGB picture is widened to RGBA with opaque alpha outside the loop, so only encoding is
  // timed, at quality 75.
  auto rgb = picture();
  std::vector<std::uint8_t> rgba(static_cast<size_t>(kW) * kH * 4);
  for (size_t i = 0; i < static_cast<size_t>(kW) * kH; ++i) {
    rgba[4 * i] = rgb[3 * i];
    rgba[4 * i + 1] = rgb[3 * i + 1];
    rgba[4 * i + 2] = rgb[3 * i + 2];
    rgba[4 * i + 3] = 255;
  }
  for (auto _ : state) {
    auto r = pw::encode_rgba_to_webp(rgba.data(), kW, kH, 75);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_OursRgbaToWebp)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
