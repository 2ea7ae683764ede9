/*
 * Builds small test PDFs by writing PostScript and converting it with Ghostscript. It reads
 * results back by running poppler's command-line tools, decoding PNG headers and opening ZIP
 * archives with minizip. Every external program goes through run_ok, which records a failed run as
 * a failed test expectation instead of throwing. ToolOverrides points PW_TOOL_OVERRIDE_DIR at a
 * directory for its lifetime, where marker files and shell scripts change which tools the code
 * under test finds.
 */
#include "fixtures.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unzip.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "core/process.h"
#include "recording_app.h"

namespace fs = std::filesystem;

namespace pw::test {

namespace {

// Writes the PostScript beside the target as path plus ".ps", converts it with gs's pdfwrite
// device under -dSAFER, then removes the source. The path is returned even if gs failed; run_ok
// has already recorded that failure.
fs::path ps_to_pdf(const fs::path& path, const std::string& ps) {
  fs::path src = path;
  src += ".ps";
  write_file(src, ps);
  run_ok({"gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=pdfwrite", "-sOutputFile=" + path.string(),
          src.string()});
  fs::remove(src);
  return path;
}

// Reads four bytes starting at at as a big-endian unsigned number; the caller must keep at + 3
// inside b.
std::uint32_t be32(const std::string& b, size_t at) {
  return (std::uint32_t(static_cast<unsigned char>(b[at])) << 24) |
         (std::uint32_t(static_cast<unsigned char>(b[at + 1])) << 16) |
         (std::uint32_t(static_cast<unsigned char>(b[at + 2])) << 8) | std::uint32_t(static_cast<unsigned char>(b[at + 3]));
}

}  // namespace

// Runs with a two-minute limit. Answers an empty string if the program could not be started. If it
// ran but exited unsuccessfully, the failure is recorded with its standard error and its output is
// still returned.
std::string run_ok(const std::vector<std::string>& argv) {
  Command cmd(argv.front(), {argv.begin() + 1, argv.end()});
  auto r = run_capture(cmd, std::chrono::minutes(2));
  EXPECT_TRUE(r.ok()) << argv.front();
  if (!r.ok()) return {};
  EXPECT_TRUE(r->status.success()) << argv.front() << ": " << r->err;
  return r->out;
}

fs::path make_pdf(const fs::path& path, const std::vector<std::string>& labels, int width, int height) {
  std::ostringstream ps;
  ps << "%!PS\n<< /PageSize [" << width << " " << height << "] >> setpagedevice\n"
     << "/Helvetica findfont 72 scalefont setfont\n";
  // Each label is shown at x 36, half-way up the page, then showpage ends the page, so labels
  // {"A","B","C"} give three pages.
  for (const auto& l : labels) ps << "36 " << height / 2 << " moveto (" << l << ") show showpage\n";
  return ps_to_pdf(path, ps.str());
}

fs::path make_image_only_pdf(const fs::path& path, const std::string& words) {
  std::ostringstream ps;
  ps << "%!PS\n<< /PageSize [612 792] >> setpagedevice\n/Helvetica-Bold findfont 48 scalefont setfont\n"
     << "72 600 moveto (" << words << ") false charpath fill showpage\n";
  return ps_to_pdf(path, ps.str());
}

fs::path make_blank_pdf(const fs::path& path) {
  return ps_to_pdf(path, "%!PS\n<< /PageSize [612 792] >> setpagedevice\nshowpage\n");
}

// Dropping all white space makes the result independent of layout and page breaks, so three pages
// A, B, C read as "ABC".
std::string pdf_letters(const fs::path& pdf) {
  std::string out;
  for (char c : run_ok({"pdftotext", pdf.string(), "-"}))
    if (!std::isspace(static_cast<unsigned char>(c))) out.push_back(c);
  return out;
}

std::map<std::string, std::string> pdf_info(const fs::path& pdf) {
  std::map<std::string, std::string> info;
  std::istringstream in(run_ok({"pdfinfo", "-enc", "UTF-8", pdf.string()}));
  for (std::string line; std::getline(in, line);) {
    // The key is the text before the first colon and the value is the rest with leading spaces
    // removed. Lines without a colon are skipped, and a repeated key keeps its last value.
    auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    auto value = line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(' '));
    info[line.substr(0, colon)] = value;
  }
  return info;
}

std::vector<int> page_rotations(const fs::path& pdf) {
  std::vector<int> rot;
  // -f and -l make pdfinfo print a line per page, such as "Page    2 rot:  90". Only lines
  // starting with "Page" and holding " rot:" count, and stoi reads the number after those five
  // characters, giving 90.
  std::istringstream in(run_ok({"pdfinfo", "-f", "1", "-l", "999", pdf.string()}));
  for (std::string line; std::getline(in, line);) {
    auto at = line.find(" rot:");
    if (line.rfind("Page", 0) == 0 && at != std::string::npos) rot.push_back(std::stoi(line.substr(at + 5)));
  }
  return rot;
}

std::pair<std::uint32_t, std::uint32_t> png_size_of_bytes(const std::string& b) {
  // After the 8-byte PNG signature come the IHDR chunk's length and type, so the width sits at
  // byte 16 and the height at byte 20. Input shorter than 24 bytes, or without the signature,
  // gives {0, 0}.
  if (b.size() < 24 || b.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) return {0, 0};
  return {be32(b, 16), be32(b, 20)};
}

std::pair<std::uint32_t, std::uint32_t> png_size(const fs::path& png) { return png_size_of_bytes(read_file(png)); }

std::vector<std::string> zip_entries(const fs::path& zip) {
  std::vector<std::string> names;
  unzFile z = unzOpen64(zip.c_str());
  if (!z) return names;
  // Walks the entries until unzGoToNextFile stops returning UNZ_OK; an archive that cannot be
  // opened yields an empty list.
  for (int rc = unzGoToFirstFile(z); rc == UNZ_OK; rc = unzGoToNextFile(z)) {
    char name[512];
    unzGetCurrentFileInfo64(z, nullptr, name, sizeof name, nullptr, 0, nullptr, 0);
    names.emplace_back(name);
  }
  unzClose(z);
  return names;
}

std::string zip_entry(const fs::path& zip, const std::string& name) {
  std::string out;
  unzFile z = unzOpen64(zip.c_str());
  if (!z) return out;
  // The 1 asks for a case-sensitive name match; a missing entry or a failed open leaves out empty.
  if (unzLocateFile(z, name.c_str(), 1) == UNZ_OK && unzOpenCurrentFile(z) == UNZ_OK) {
    char buf[65536];
    // Reads 64 KiB at a time until unzReadCurrentFile returns zero at the end, or a negative
    // error.
    for (int n; (n = unzReadCurrentFile(z, buf, sizeof buf)) > 0;) out.append(buf, n);
    unzCloseCurrentFile(z);
  }
  unzClose(z);
  return out;
}

// The environment variable is set with overwrite here, and the destructor unsets it.
ToolOverrides::ToolOverrides(const fs::path& dir) : dir_(dir) {
  fs::create_directories(dir_);
  ::setenv("PW_TOOL_OVERRIDE_DIR", dir_.c_str(), 1);
}
ToolOverrides::~ToolOverrides() { ::unsetenv("PW_TOOL_OVERRIDE_DIR"); }
// An empty file named after the tool with ".absent" added makes the tool lookup report it as not
// found.
void ToolOverrides::make_absent(const std::string& tool) { write_file(dir_ / (tool + ".absent"), ""); }
// Prefixes a /bin/sh shebang and sets mode 0755 so the override is an executable script.
void ToolOverrides::make_script(const std::string& tool, const std::string& body) {
  fs::path p = write_file(dir_ / tool, "#!/bin/sh\n" + body);
  ::chmod(p.c_str(), 0755);
}

}  // namespace pw::test
