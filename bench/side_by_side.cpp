// One row of bench/side_by_side.sh: our conversion and its command-line
// peer on the same input, in turn (ours, peer, ours, peer ...), so a drift
// in the machine's speed moves both alike. Prints one JSON object.
//
//   bench_side_by_side ROW RUNS WORK INPUT [INPUT2]
//
// Rows, and what "ours" is:
//   webp    convert_file JPEG -> WebP in this process    | cwebp -q 75
//   mp3     convert_file video -> MP3 in this process    | ffmpeg with the converter's arguments
//   remux   convert_file AVI -> MP4 (stream copy)        | ffmpeg with the converter's copy arguments
//   pdfpage render_pdf_page at 150 dpi in this process   | pdftoppm -png -r 150 (page 1)
//   archive convert_archive tar.gz -> zip in this process | bsdtar -c --format zip @in
//   pngpass compress_png(quality 100) in this process    | optipng -o2
//   topng   convert_file picture -> PNG in this process  | ImageMagick's convert
//   trace   the pw-trace program on INPUT                | potrace -s on INPUT2 (a PBM)
// Our conversions run in the process, as in the running application, and
// again as a fresh process of their own (this program with --once), which
// pays the start-up and page faults a running application does not and
// gives our peak memory beside the peer's. Each round runs ours, the peer,
// then our fresh process; one round is a warm-up and is not counted. The
// trace row runs ours as a program only. WORK keeps the outputs: ours.*,
// peer.* and fresh/ours.*.
//
//   bench_side_by_side --once ROW WORK INPUT [INPUT2]  (one conversion, no figures)
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "converters/archive/archive.h"
#include "converters/ffmpeg/ffmpeg.h"
#include "converters/pdf/commands.h"
#include "converters/pipeline/commands.h"
#include "converters/pipeline/pipeline.h"
#include "converters/png/png_pass.h"
#include "converters/runner/runner.h"
#include "recording_app.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

struct Sample {
  double seconds = 0;
  double peak_mib = 0;     // programs only
  double cpu_seconds = 0;  // user and system time, which a busy machine moves less than the wall time
};

double cpu_of(const rusage& u) {
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Runs a program with its output thrown away; wall time, processor time
// and peak memory. The peak comes from /usr/bin/time: a child of this
// process would count the pages it shared with this one before exec. The
// processor time is wait4's, which counts time's child in microseconds
// (time itself prints 10 ms steps).
Sample run_program(std::vector<std::string> argv) {
  const fs::path peak_file = fs::temp_directory_path() / ("pw-peak-" + std::to_string(::getpid()));
  argv.insert(argv.begin(), {"/usr/bin/time", "-f", "%M", "-o", peak_file.string()});
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const double start = now();
  pid_t pid = 0;
  if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) {
    std::fprintf(stderr, "cannot start %s\n", args[0]);
    std::exit(1);
  }
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  rusage usage{};
  while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  Sample s{now() - start, 0, cpu_of(usage)};
  {
    std::ifstream in(peak_file);
    double kib = 0;
    in >> kib;
    s.peak_mib = kib / 1024.0;
  }
  fs::remove(peak_file);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s failed (status %d)\n", args[0], status);
    std::exit(1);
  }
  return s;
}

// In the process: its own processor time and that of the children it
// waited for meanwhile (the tools a conversion runs).
Sample timed(const std::function<void()>& work) {
  rusage self0{}, children0{}, self1{}, children1{};
  ::getrusage(RUSAGE_SELF, &self0);
  ::getrusage(RUSAGE_CHILDREN, &children0);
  const double start = now();
  work();
  const double seconds = now() - start;
  ::getrusage(RUSAGE_SELF, &self1);
  ::getrusage(RUSAGE_CHILDREN, &children1);
  return {seconds, 0, cpu_of(self1) - cpu_of(self0) + cpu_of(children1) - cpu_of(children0)};
}

std::string read_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  if (v.empty()) return 0;
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

[[noreturn]] void die(const std::string& why) {
  std::fprintf(stderr, "%s\n", why.c_str());
  std::exit(1);
}

void convert(pw::AppContext& app, const nlohmann::json& request) {
  auto r = pw::commands::convert_file(app, request.dump());
  if (!r) die("convert_file failed: " + r.error().text());
}

std::string extension(const fs::path& p) {
  auto e = p.extension().string();
  return e.empty() ? e : e.substr(1);
}

// The arguments convert_with_ffmpeg gives ffmpeg for a plain conversion.
std::vector<std::string> ffmpeg_arguments(pw::AppContext& app, const fs::path& in, const fs::path& out) {
  auto options = pw::merge_ffmpeg_options(extension(in), extension(out), pw::FfmpegOptions{}, std::nullopt,
                                          pw::available_encoders(app));
  pw::guard_channel_layout(options);
  return pw::build_args(in.string(), out.string(), options);
}

// The same for a stream copy of the first video and audio streams.
std::vector<std::string> ffmpeg_copy_arguments(const fs::path& ffmpeg, const fs::path& in, const fs::path& out) {
  pw::ProbeInfo probe = pw::probe_input(ffmpeg, in.string());
  if (!probe.video_codec) die("the remux input has no video");
  pw::FfmpegOptions o = pw::default_ffmpeg_options(extension(in), extension(out));
  o.video_codec = "copy";
  o.preset.reset();
  o.pixel_format.reset();
  o.audio_codec = "copy";
  o.audio_bitrate.reset();
  std::string mapping = "-sn -dn -map_chapters -1 -map 0:V:0";
  if (probe.audio_stream) mapping += " -map " + *probe.audio_stream;
  mapping += pw::copy_video_fixup(extension(out), *probe.video_codec);
  o.custom_args = mapping;
  return pw::build_args(in.string(), out.string(), o);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  const bool once = !args.empty() && args[0] == "--once";
  if (once) args[0] = "1";  // --once ROW ...: one run, no figures
  else if (args.size() > 1) std::swap(args[0], args[1]);
  if (args.size() < 4) die("usage: bench_side_by_side ROW RUNS WORK INPUT [INPUT2] | --once ROW WORK INPUT [INPUT2]");
  const std::string row = args[1];
  const int runs = std::max(1, std::atoi(args[0].c_str()));
  const fs::path work = fs::absolute(args[2]);
  const fs::path input = fs::absolute(args[3]);
  const fs::path input2 = args.size() > 4 ? fs::absolute(args[4]) : fs::path();
  fs::create_directories(work);

  pw::test::RecordingApp app(work);
  app.states().manage(std::make_shared<pw::ActiveConversions>());

  std::function<Sample()> ours, peer;
  fs::path ours_out, peer_out;
  bool compare_bytes = false;

  if (row == "webp") {
    ours_out = work / "ours.webp";
    peer_out = work / "peer.webp";
    compare_bytes = true;
    nlohmann::json request = {{"inputPath", input.string()}, {"outputFormat", "webp"},
                              {"outputPath", ours_out.string()}, {"autoOverwrite", true}};
    ours = [&, request] { return timed([&] { convert(app, request); }); };
    peer = [&] { return run_program({"cwebp", "-quiet", "-q", "75", input.string(), "-o", peer_out.string()}); };
  } else if (row == "mp3" || row == "remux") {
    const bool remux = row == "remux";
    ours_out = work / (remux ? "ours.mp4" : "ours.mp3");
    peer_out = work / (remux ? "peer.mp4" : "peer.mp3");
    nlohmann::json request = {{"inputPath", input.string()}, {"outputFormat", remux ? "mp4" : "mp3"},
                              {"outputPath", ours_out.string()}, {"autoOverwrite", true},
                              {"videoOptions", nlohmann::json::object()}};
    ours = [&, request] { return timed([&] { convert(app, request); }); };
    auto args = remux ? ffmpeg_copy_arguments("ffmpeg", input, peer_out) : ffmpeg_arguments(app, input, peer_out);
    args.insert(args.begin(), "ffmpeg");
    args.insert(args.begin() + 1, "-y");
    peer = [args] { return run_program(args); };
  } else if (row == "pdfpage") {
    ours_out = work / "ours.png";
    peer_out = work / "peer.png";
    ours = [&] {
      return timed([&] {
        auto png = pw::pdf_commands::render_pdf_page(app, input.string(), 1, 150);
        if (!png) die("render_pdf_page failed: " + png.error().text());
        std::ofstream(ours_out, std::ios::binary).write(reinterpret_cast<const char*>(png->data()),
                                                        static_cast<std::streamsize>(png->size()));
      });
    };
    peer = [&] {
      return run_program({"pdftoppm", "-png", "-r", "150", "-f", "1", "-l", "1", "-singlefile", input.string(),
                          (work / "peer").string()});
    };
  } else if (row == "archive") {
    ours_out = work / "ours.zip";
    peer_out = work / "peer.zip";
    ours = [&] {
      fs::remove(ours_out);
      return timed([&] {
        auto r = pw::convert_archive(input, ours_out);
        if (!r) die("convert_archive failed: " + r.error().text());
      });
    };
    peer = [&] {
      fs::remove(peer_out);
      return run_program({"bsdtar", "-c", "--format", "zip", "-f", peer_out.string(), "@" + input.string()});
    };
  } else if (row == "pngpass") {
    ours_out = work / "ours.png";
    peer_out = work / "peer.png";
    ours = [&] {
      fs::copy_file(input, ours_out, fs::copy_options::overwrite_existing);
      return timed([&] {
        auto r = pw::compress_png(ours_out, 100);
        if (!r) die("compress_png failed: " + r.error().text());
      });
    };
    peer = [&] {
      fs::copy_file(input, peer_out, fs::copy_options::overwrite_existing);
      return run_program({"optipng", "-quiet", "-o2", peer_out.string()});
    };
  } else if (row == "topng") {
    ours_out = work / "ours.png";
    peer_out = work / "peer.png";
    nlohmann::json request = {{"inputPath", input.string()}, {"outputFormat", "png"},
                              {"outputPath", ours_out.string()}, {"autoOverwrite", true}};
    ours = [&, request] { return timed([&] { convert(app, request); }); };
    peer = [&] { return run_program({"convert-im6.q16", input.string(), peer_out.string()}); };
  } else if (row == "trace") {
    const char* tracer = std::getenv("PW_TRACE_PROGRAM");
    if (!tracer) die("set PW_TRACE_PROGRAM to the pw-trace program");
    ours_out = work / "ours.svg";
    peer_out = work / "peer.svg";
    const std::string program = tracer;
    ours = [&, program] { return run_program({program, input.string(), ours_out.string()}); };
    peer = [&] { return run_program({"potrace", "-s", input2.string(), "-o", peer_out.string()}); };
  } else {
    die("unknown row " + row);
  }

  if (once) {
    ours();
    return 0;
  }
  std::function<Sample()> fresh;
  if (row != "trace") {
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    std::vector<std::string> argv = {self, "--once", row, (work / "fresh").string(), input.string()};
    if (!input2.empty()) argv.push_back(input2.string());
    fresh = [argv] { return run_program(argv); };
  }

  ours();
  peer();
  if (fresh) fresh();
  std::vector<double> ours_s, peer_s, ratios, ours_peak, peer_peak, ours_cpu, peer_cpu, cpu_ratios;
  std::vector<double> fresh_s, fresh_ratios, fresh_cpu, fresh_cpu_ratios, fresh_peak;
  for (int i = 0; i < runs; ++i) {
    Sample a = ours(), b = peer();
    ours_s.push_back(a.seconds);
    peer_s.push_back(b.seconds);
    ratios.push_back(a.seconds / b.seconds);
    ours_peak.push_back(a.peak_mib);
    peer_peak.push_back(b.peak_mib);
    ours_cpu.push_back(a.cpu_seconds);
    peer_cpu.push_back(b.cpu_seconds);
    if (b.cpu_seconds > 0) cpu_ratios.push_back(a.cpu_seconds / b.cpu_seconds);
    if (fresh) {
      Sample c = fresh();
      fresh_s.push_back(c.seconds);
      fresh_ratios.push_back(c.seconds / b.seconds);
      fresh_cpu.push_back(c.cpu_seconds);
      fresh_peak.push_back(c.peak_mib);
      if (b.cpu_seconds > 0) fresh_cpu_ratios.push_back(c.cpu_seconds / b.cpu_seconds);
    }
  }
  auto spread = [](nlohmann::json& out, const std::string& key, const std::vector<double>& v) {
    if (v.empty()) return;
    out[key] = median(v);
    out[key + "_min"] = *std::min_element(v.begin(), v.end());
    out[key + "_max"] = *std::max_element(v.begin(), v.end());
  };
  nlohmann::json out = {{"row", row},
                        {"runs", runs},
                        {"ours_ms", median(ours_s) * 1000},
                        {"peer_ms", median(peer_s) * 1000},
                        {"ours_bytes", fs::file_size(ours_out)},
                        {"peer_bytes", fs::file_size(peer_out)}};
  spread(out, "ratio", ratios);
  spread(out, "cpu_ratio", cpu_ratios);
  if (median(ours_peak) > 0) out["ours_peak_mib"] = median(ours_peak);
  if (median(peer_peak) > 0) out["peer_peak_mib"] = median(peer_peak);
  if (median(ours_cpu) > 0) out["ours_cpu_ms"] = median(ours_cpu) * 1000;
  if (median(peer_cpu) > 0) out["peer_cpu_ms"] = median(peer_cpu) * 1000;
  if (fresh) {
    out["fresh_ms"] = median(fresh_s) * 1000;
    out["fresh_cpu_ms"] = median(fresh_cpu) * 1000;
    out["ours_peak_mib"] = median(fresh_peak);
    spread(out, "fresh_ratio", fresh_ratios);
    spread(out, "fresh_cpu_ratio", fresh_cpu_ratios);
  }
  if (compare_bytes) out["same_bytes"] = read_bytes(ours_out) == read_bytes(peer_out);
  std::cout << out.dump() << std::endl;
  return 0;
}
