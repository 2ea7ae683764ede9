// Pieces shared by the pipeline's own files.
#pragma once

#include "converters/pipeline/pipeline.h"
#include "converters/pipeline/reservations.h"

namespace pw::pipeline_detail {

// convert_file_blocking that leaves the output's name held in `hold`, so
// the post-conversion passes run before another conversion may take it.
// `known_format` stands in for detection (see convert_blocking).
ConvResult<ConversionResult> convert_file_held(AppContext& app, const ConvertRequest& request, ReservedOutput& hold,
                                               const std::optional<std::string>& known_format);

// The resolution a PDF's pages are made pictures at.
std::uint32_t raster_dpi(const ConvertRequest& request);

}  // namespace pw::pipeline_detail
