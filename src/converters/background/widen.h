// The segmentation network is stored with fp16 weights, as published;
// OpenCV's DNN importer, which the tests and the bench run the network with
// beside oneDNN, reads only fp32 ones, so the model's bytes are rewritten
// with every fp16 initializer widened to fp32 before it loads them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pw::background_detail {

// The ONNX model `model` with each fp16 initializer of its graph stored as
// fp32 (the same values); everything else byte for byte as it was. None when
// the bytes are not a well-formed model.
std::optional<std::string> widen_fp16_initializers(std::string_view model);

}  // namespace pw::background_detail
