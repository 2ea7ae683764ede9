// Numbers and path data as they appear in the SVG.
#include <algorithm>
#include <charconv>
#include <cmath>

#include "tracer/stages.h"

namespace pw::tracer {

std::string format_number(double value, int precision) {
  precision = std::clamp(precision, 0, 8);
  const double scale = std::pow(10.0, precision);
  double rounded = std::round(value * scale) / scale;
  if (rounded == 0 || !std::isfinite(rounded)) rounded = 0;  // no "-0"
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, rounded, std::chars_format::fixed, precision);
  std::string text(buf, ec == std::errc{} ? end : buf);
  if (text.find('.') != std::string::npos) {
    while (!text.empty() && text.back() == '0') text.pop_back();
    if (!text.empty() && text.back() == '.') text.pop_back();
  }
  return text.empty() ? "0" : text;
}

std::string path_data(const std::vector<Chain>& chains, const std::vector<std::vector<Piece>>& pieces, int precision) {
  std::string d;
  auto point = [&](Point p) {
    d += format_number(p.x, precision);
    d += ' ';
    d += format_number(p.y, precision);
  };
  if (chains.empty() || chains.front().points.empty()) return d;
  const Point start = chains.front().points.front();
  d += 'M';
  point(start);
  for (std::size_t c = 0; c < pieces.size(); ++c)
    for (std::size_t k = 0; k < pieces[c].size(); ++k) {
      const Piece& piece = pieces[c][k];
      const bool last = c + 1 == pieces.size() && k + 1 == pieces[c].size();
      if (piece.line) {
        if (last && piece.end == start) break;  // "Z" draws it

        d += 'L';
      } else {
        d += 'C';
        point(piece.c1);
        d += ' ';
        point(piece.c2);
        d += ' ';
      }
      point(piece.end);
    }
  d += 'Z';
  return d;
}

}  // namespace pw::tracer
