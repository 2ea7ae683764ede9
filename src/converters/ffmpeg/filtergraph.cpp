// The reading follows libavfilter's own: the graph's tokens and then each
// filter's "key=value:..." list are unescaped in two rounds (backslashes and
// single quotes), so a name hidden by quoting or escaping is still seen.
#include "converters/ffmpeg/filtergraph.h"

#include <algorithm>
#include <cctype>

namespace pw {

namespace {

constexpr std::string_view kSpaces = " \n\t\r";

bool is_space(char c) { return kSpaces.find(c) != std::string_view::npos; }

void skip_spaces(std::string_view& s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
}

// One token up to the first character of `term` outside quotes, with
// leading blanks skipped and trailing ones dropped unless quoted or escaped.
std::string get_token(std::string_view& s, std::string_view term) {
  skip_spaces(s);
  std::string out;
  size_t keep = 0;  // length that trailing-blank trimming must not cut into
  while (!s.empty() && term.find(s.front()) == std::string_view::npos) {
    char c = s.front();
    s.remove_prefix(1);
    if (c == '\\' && !s.empty()) {
      out.push_back(s.front());
      s.remove_prefix(1);
      keep = out.size();
    } else if (c == '\'') {
      while (!s.empty() && s.front() != '\'') {
        out.push_back(s.front());
        s.remove_prefix(1);
      }
      if (!s.empty()) {
        s.remove_prefix(1);
        keep = out.size();
      }
    } else {
      out.push_back(c);
    }
  }
  while (out.size() > keep && is_space(out.back())) out.pop_back();
  return out;
}

bool is_key_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '/' || c == '.';
}

// "key=" at the front of `s` (blanks allowed around the key), consumed.
std::optional<std::string> get_key(std::string_view& s) {
  std::string_view t = s;
  skip_spaces(t);
  size_t n = 0;
  while (n < t.size() && is_key_char(t[n])) ++n;
  std::string key(t.substr(0, n));
  t.remove_prefix(n);
  skip_spaces(t);
  if (t.empty() || t.front() != '=') return std::nullopt;
  t.remove_prefix(1);
  s = t;
  return key;
}

GraphFilter read_filter(std::string name, std::string_view args) {
  GraphFilter f;
  f.name = name.substr(0, name.find('@'));
  while (!args.empty()) {
    auto key = get_key(args);
    std::string value = get_token(args, ":");
    f.options.emplace_back(std::move(key), std::move(value));
    if (!args.empty()) args.remove_prefix(1);  // the ':'
  }
  return f;
}

// Link labels: "[name]" any number of times.
bool skip_labels(std::string_view& s) {
  while (!s.empty() && s.front() == '[') {
    s.remove_prefix(1);
    get_token(s, "]");
    if (s.empty() || s.front() != ']') return false;
    s.remove_prefix(1);
    skip_spaces(s);
  }
  return true;
}

// Filters that load code, read or write files, or open sockets by design.
constexpr std::string_view kRefusedFilters[] = {
    "ladspa",       "lv2",           "frei0r",   "frei0r_src", "movie",     "amovie",        "zmq",
    "azmq",         "sendcmd",       "asendcmd", "subtitles",  "ass",       "vidstabdetect", "vidstabtransform",
    "asr",          "sofalizer",     "dnn_processing", "dnn_detect", "dnn_classify", "sr", "derain",
    "libplacebo",   "program_opencl", "openclsrc", "xfade_opencl", "nnedi", "ocr", "libvmaf", "lensfun",
    "coreimage",    "coreimagesrc",
};

// Filters that are safe but for some options naming files. Unnamed values
// go to the options in their declared order, so only as many unnamed values
// as come before the first such option are allowed.
struct OptionRule {
  std::string_view filter;
  size_t safe_positions;
  std::vector<std::string_view> refused;
};
const std::vector<OptionRule>& option_rules() {
  static const std::vector<OptionRule> rules = {
      {"metadata", 5, {"file"}},          {"ametadata", 5, {"file"}},
      {"curves", 6, {"psfile", "plot"}},  {"drawtext", 0, {"fontfile", "textfile"}},
      {"showcqt", 0, {"fontfile", "axisfile"}}, {"paletteuse", 6, {"debug_kdtree"}},
      {"selectivecolor", 10, {"psfile"}}, {"deshake", 10, {"filename"}},
      {"psnr", 0, {"stats_file", "f"}},   {"ssim", 0, {"stats_file", "f"}},
      {"vmafmotion", 0, {"stats_file"}},  {"signature", 2, {"filename"}},
      {"firequalizer", 0, {"dumpfile"}},  {"flite", 0, {"textfile"}},
      {"lut1d", 0, {"file"}},             {"lut3d", 0, {"file"}},
      {"removelogo", 0, {"filename", "f"}}, {"cover_rect", 0, {"cover"}},
      {"find_rect", 0, {"object"}},       {"arnndn", 0, {"model", "m"}},
      {"cellauto", 0, {"filename", "f"}}, {"life", 0, {"filename", "f"}},
      {"fieldhint", 0, {"hint"}},
  };
  return rules;
}

}  // namespace

Result<std::vector<GraphFilter>, std::string> parse_filter_graph(std::string_view graph) {
  const std::string not_understood = "ffmpeg filter graph not understood: " + std::string(graph);
  std::string_view s = graph;
  skip_spaces(s);
  // A leading "sws_flags=...;" sets scaler flags for the graph.
  if (s.substr(0, 10) == "sws_flags=") {
    auto semi = s.find(';');
    if (semi == std::string_view::npos) return fail(not_understood);
    s.remove_prefix(semi + 1);
  }
  std::vector<GraphFilter> filters;
  while (true) {
    skip_spaces(s);
    if (!skip_labels(s)) return fail(not_understood);
    std::string name = get_token(s, "=,;[");
    std::string args;
    bool has_args = !s.empty() && s.front() == '=';
    if (has_args) {
      s.remove_prefix(1);
      args = get_token(s, "[],;");
    }
    if (name.empty() || name.front() == '@') return fail(not_understood);
    filters.push_back(read_filter(std::move(name), args));
    if (!skip_labels(s)) return fail(not_understood);
    skip_spaces(s);
    if (s.empty()) break;
    char sep = s.front();
    s.remove_prefix(1);
    if (sep != ',' && sep != ';') return fail(not_understood);
  }
  return filters;
}

std::optional<std::string> refused_filter_graph(std::string_view graph) {
  auto filters = parse_filter_graph(graph);
  if (!filters) return filters.error();
  for (const auto& f : *filters) {
    if (std::find(std::begin(kRefusedFilters), std::end(kRefusedFilters), f.name) != std::end(kRefusedFilters))
      return "ffmpeg filter not allowed: " + f.name + " (it can load code or open files or sockets)";
    const auto& rules = option_rules();
    auto rule = std::find_if(rules.begin(), rules.end(), [&](const OptionRule& r) { return r.filter == f.name; });
    size_t position = 0;
    bool named = false;
    for (const auto& [key, value] : f.options) {
      const std::string option_text = "ffmpeg filter option not allowed: " + f.name + " ";
      if (key) {
        named = true;
        // Newer ffmpeg reads "/option=path" from a file.
        if (key->find('/') != std::string::npos || key->empty())
          return option_text + *key + " (it reads or writes a file)";
        if (rule != rules.end() && std::find(rule->refused.begin(), rule->refused.end(), *key) != rule->refused.end())
          return option_text + *key + " (it reads or writes a file)";
        continue;
      }
      // After a named option ffmpeg takes no more unnamed ones; it fails then.
      if (!named && rule != rules.end() && position >= rule->safe_positions)
        return option_text + "without a name (name each option of this filter)";
      ++position;
    }
  }
  return std::nullopt;
}

}  // namespace pw
