// Drives one conversion through convert_with_ffmpeg, or prints the ffmpeg
// command that it runs, so a script can time both side by side.
//   bench_ffmpeg_driver convert IN OUT
//   bench_ffmpeg_driver args IN OUT     (one argument per line)
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>

#include "converters/ffmpeg/ffmpeg.h"

namespace fs = std::filesystem;

namespace {

class QuietApp : public pw::AppContext {
 public:
  pw::Result<void, std::string> emit(std::string_view, const nlohmann::json&) override { return {}; }
  pw::StateRegistry& states() override { return states_; }
  fs::path data_dir() override { return fs::temp_directory_path(); }
  fs::path executable_dir() override { return fs::read_symlink("/proc/self/exe").parent_path(); }
  fs::path resource_dir() override { return executable_dir(); }
  bool asset_scope_allows(const fs::path&) override { return true; }
  void asset_scope_allow(const fs::path&) override {}
  bool fs_scope_allows(const fs::path&) override { return true; }
  void fs_scope_allow(const fs::path&) override {}

 private:
  pw::StateRegistry states_;
};

std::string ext(const std::string& p) {
  auto e = fs::path(p).extension().string();
  return e.empty() ? e : e.substr(1);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 || (std::strcmp(argv[1], "convert") && std::strcmp(argv[1], "args"))) {
    std::fprintf(stderr, "usage: %s convert|args IN OUT\n", argv[0]);
    return 2;
  }
  std::string in = fs::absolute(argv[2]).string(), out = fs::absolute(argv[3]).string();
  auto options = pw::default_ffmpeg_options(ext(in), ext(out));
  if (!std::strcmp(argv[1], "args")) {
    for (auto& a : pw::build_args(in, out, options)) std::cout << a << '\n';
    return 0;
  }
  QuietApp app;
  auto r = pw::convert_with_ffmpeg(app, in, out, options);
  if (!r) {
    std::fprintf(stderr, "%s\n", r.error().text().c_str());
    return 1;
  }
  return 0;
}
