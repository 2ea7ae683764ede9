// The bodies of the frontend's eight PDF commands. Each takes its arguments
// already read and answers its result or the typed error, which the
// dispatcher makes the page's text; all of them block on outside tools or the
// PDF engine, so the dispatcher runs them on the blocking pool.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "converters/error.h"
#include "converters/pdf/pdf.h"
#include "converters/request.h"
#include "core/app.h"
#include "core/result.h"

namespace pw::pdf_commands {

template <class T>
using Answer = ConvResult<T>;

// The page as PNG bytes (the dispatcher sends them as a JSON array).
Answer<std::vector<std::uint8_t>> render_pdf_page(AppContext& app, const std::string& input_path,
                                                  std::uint32_t page, std::uint32_t dpi);
Answer<std::uint32_t> get_pdf_page_count(AppContext& app, const std::string& input_path);
// The output path; the file holds the text.
Answer<std::string> pdf_extract_text(AppContext& app, const std::string& input_path, const std::string& output_path);
Answer<std::string> pdf_merge(AppContext& app, const std::vector<std::string>& input_paths,
                              const std::string& output_path);
Answer<std::string> pdf_split(AppContext& app, const std::string& input_path, std::uint32_t start,
                              std::uint32_t end, const std::string& output_path);
Answer<std::string> pdf_reorder_pages(AppContext& app, const std::string& input_path, const std::string& output_path,
                                      const std::vector<std::uint32_t>& page_list, const PageRotations& rotations);
Answer<std::string> pdf_set_metadata(AppContext& app, const std::string& input_path, const std::string& output_path,
                                     const PdfMetadata& metadata);
// quality: "screen", "ebook", "printer" or "prepress".
Answer<std::string> compress_pdf(AppContext& app, const std::string& input_path, const std::string& output_path,
                                 const std::string& quality);

}  // namespace pw::pdf_commands
