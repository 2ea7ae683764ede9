// The output formats offered for each input format.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace pw {

// The constant list for an exact lower-case input format; empty when none.
const std::vector<std::string>& output_slice(std::string_view format);

// Every input format that has an output list, in name order.
std::vector<std::string> input_formats();

// Whether speech transcription can run here (the transcription helper's cached status).
// The first call may wait while the status is determined.
class TranscriptionAvailability {
 public:
  virtual ~TranscriptionAvailability() = default;
  virtual bool available() = 0;
};

// The process-wide source that output_formats asks. Until the transcription
// work installs its own, it answers "unavailable". Null restores that default.
void set_transcription_availability(std::shared_ptr<TranscriptionAvailability> source);
std::shared_ptr<TranscriptionAvailability> transcription_availability();

// Command get_output_formats: output_slice of the lower-cased input, plus
// txt, srt, vtt, docx for audio and video inputs when transcription is
// available.
std::vector<std::string> output_formats(std::string_view input_format);
std::vector<std::string> output_formats(std::string_view input_format, TranscriptionAvailability& transcription);

// Whether two lower-case format names are one format spelled two ways
// ("jpg" and "jpeg", "tif" and "tiff"): nothing to convert between them.
bool same_format(std::string_view a, std::string_view b);

}  // namespace pw
