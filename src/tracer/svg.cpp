// Path data as it appears in the SVG.

#include "core/numbers.h"
#include "tracer/stages.h"

namespace pw::tracer {

std::string path_data(const std::vector<Chain>& chains, const std::vector<std::vector<Piece>>& pieces, int precision) {
  std::string d;
  auto point = [&](Point p) {
    numbers::append_rounded(d, p.x, precision);
    d += ' ';
    numbers::append_rounded(d, p.y, precision);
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
