#include "converters/naming.h"

#include <sys/stat.h>

#include "converters/pathtext.h"
#include "core/paths.h"
#include "core/text.h"

namespace pw {

namespace {

// Anything at all counts: files, folders, dangling links.
bool something_at(const std::filesystem::path& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0 || ::stat(p.c_str(), &st) == 0;
}

std::filesystem::path folder_or_dot(const std::filesystem::path& p) {
  auto parent = parent_folder(p);
  return parent ? *parent : std::filesystem::path(".");
}

// Names are bytes: one that is not UTF-8 is kept as it is, never repaired,
// or the file it names could not be found again.
std::string or_empty(const std::optional<std::string>& bytes) { return bytes ? *bytes : std::string(); }

// The input stays intact: an output that is the input file gets the next
// free name.
ConvResult<std::string> avoid_input(const std::string& input, std::string planned) {
  if (!same_file(input, planned)) return planned;
  return resolve_collision(planned, false);
}

// An archive made from an archive is named for what it is: a ZIP of
// "tree.tar.gz" is "tree.zip", and "gz" is a gzip-compressed tar,
// "tree.tar.gz", which gunzip unpacks to "tree.tar".
bool is_archive_output(std::string_view format) {
  return format == "zip" || format == "tar" || format == "gz" || format == "gzip";
}

// "tree.tar" of "tree.tar.gz", "tree.TAR" of "tree.TAR.BZ2": "tree".
std::string without_tar(std::string stem) {
  if (stem.size() > 4 && text::ascii_lower(std::string_view(stem).substr(stem.size() - 4)) == ".tar") stem.resize(stem.size() - 4);
  return stem;
}

}  // namespace

ConvResult<std::string> resolve_collision(const std::filesystem::path& path, bool overwrite) {
  if (overwrite || !something_at(path)) return path.string();
  std::string stem = or_empty(file_stem_bytes(path));
  std::string ext = or_empty(extension_bytes(path));
  std::filesystem::path folder = folder_or_dot(path);
  for (int n = 1; n <= kMaxCollisionSuffix; ++n) {
    std::filesystem::path candidate = folder / (stem + "_" + std::to_string(n) + "." + ext);
    if (!something_at(candidate)) return candidate.string();
  }
  return fail(ConversionError::failed("no free name for " + path_text(path) + ": " + lossy_utf8(stem) + "_1." +
                                      lossy_utf8(ext) + " to " + lossy_utf8(stem) + "_" +
                                      std::to_string(kMaxCollisionSuffix) + "." + lossy_utf8(ext) + " all exist in " +
                                      path_text(folder)));
}

ConvResult<std::string> resolve_output(const std::string& path, bool auto_overwrite) {
  return resolve_collision(path, auto_overwrite);
}

ConvResult<std::string> plan_output_path(const ConvertRequest& request) {
  auto plan = plan_output(request);
  if (!plan) return fail(plan.error());
  return std::move(plan->path);
}

ConvResult<OutputPlan> plan_output(const ConvertRequest& request) {
  const std::string& out_format = request.output_format;

  // A path the caller chose is its own base.
  auto given_plan = [](ConvResult<std::string> path) -> ConvResult<OutputPlan> {
    if (!path) return fail(path.error());
    return OutputPlan{*path, *path};
  };
  if (request.output_path) {
    std::filesystem::path given = *request.output_path;
    auto stem = file_stem_bytes(given);
    if (!stem || stem->size() <= kMaxStemBytes) return given_plan(avoid_input(request.input_path, *request.output_path));
    auto own_ext = extension_bytes(given);
    std::string ext = own_ext ? *own_ext : out_format;
    std::string name = std::string(utf8_prefix(*stem, kMaxStemBytes)) + "." + ext;
    return given_plan(avoid_input(request.input_path, (folder_or_dot(given) / name).string()));
  }

  std::filesystem::path input = request.input_path;
  auto stem = file_stem_bytes(input);
  if (!stem) return fail(ConversionError::failed("could not determine file stem"));
  std::string whole_stem = *stem;
  std::string ext = out_format;
  if (is_archive_output(out_format)) {
    whole_stem = without_tar(std::move(whole_stem));
    if (out_format == "gz" || out_format == "gzip") ext = "tar.gz";
  }
  std::string cut(utf8_prefix(whole_stem, kMaxStemBytes));

  std::filesystem::path folder;
  if (request.output_dir) {
    folder = *request.output_dir;
  } else {
    auto parent = parent_folder(input);
    if (!parent) return fail(ConversionError::failed("could not determine parent directory"));
    folder = *parent;
  }
  std::filesystem::path planned = folder / (cut + "." + ext);
  auto resolved = resolve_collision(planned, is_true(request.auto_overwrite));
  if (!resolved.ok()) return fail(resolved.error());
  auto path = avoid_input(request.input_path, std::move(resolved.value()));
  if (!path) return fail(path.error());
  auto base = avoid_input(request.input_path, planned.string());
  return OutputPlan{*path, base ? *base : *path};
}

}  // namespace pw
