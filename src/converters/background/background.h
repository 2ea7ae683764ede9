// Background removal: a salient-object segmentation network (IS-Net, ONNX
// with fp16 weights in resource_dir()/models, widened to fp32 as it loads)
// run in process with oneDNN at 704x704, its mask scaled up to the picture.
// The network is loaded once for the process; inference is serialised
// behind the same lock because its buffers serve one run at a time.
#pragma once

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "converters/active.h"
#include "converters/error.h"
#include "core/app.h"
#include "core/result.h"

namespace pw {

// Where the network is looked for: `resource_dir`/models/isnet-fp16.onnx.
std::filesystem::path background_model_path(const std::filesystem::path& resource_dir);

// Whether a cut-out can be made: the network loads. The first call loads it;
// the answer holds for the life of the process. The overload without an
// application uses the resources beside the running executable, which is
// where the application keeps them.
bool background_removal_available(AppContext& app);
bool background_removal_available();

// The sentence given when it cannot.
std::string background_removal_unavailable_text();

// Writes the cut-out of `input` to `output` (replacing it) as an 8-bit RGBA
// PNG tagged sRGB, the size of the input: background transparent, or every
// pixel over opaque white when `white` is set. Error: a sentence for the user.
// Callers check availability first. `tick`, when given, hears the share
// done between the steps; its false (a cancel) stops the cut-out with
// kCancelledText.
Result<void, std::string> remove_background(AppContext& app, const std::filesystem::path& input,
                                            const std::filesystem::path& output, bool white,
                                            const WorkTick& tick = {});
Result<void, std::string> remove_background(const std::filesystem::path& input, const std::filesystem::path& output,
                                            bool white, const WorkTick& tick = {});

namespace background_detail {
// How many times this process has read the network from disk.
int model_loads();
// How many times it has run the network: a picture already cut out, its
// file unchanged, reuses its mask.
int network_runs();
// How long the steps of this thread's last cut-out took, in milliseconds; a
// step it did not take (the network, for a picture cut out before) is 0.
struct CutOutTimes {
  double decode = 0, resize = 0, network = 0, upscale = 0, composite = 0, encode = 0;
};
CutOutTimes last_cut_out_times();
}  // namespace background_detail

namespace commands {
// remove_background_preview { inputPath } -> the cut-out's path ("pw-cutout-
// XXXXXX.png" in the private temporary folder, kept until the cache sweep).
// Blocks for the whole cut-out, so the dispatcher runs it on the blocking pool.
Result<nlohmann::ordered_json, std::string> remove_background_preview(AppContext& app, const std::string& input_path);
}  // namespace commands

}  // namespace pw
