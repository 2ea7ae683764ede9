// Path data as it appears in the SVG.
#include <algorithm>
#include <charconv>
#include <cmath>

#include "tracer/stages.h"

namespace pw::tracer {
namespace {

// Coordinates as whole units of the last decimal place of a pixel, written
// in the drawing's units. Every point is rounded on its own and the steps
// between them are exact differences, so the relative path lands on the
// same points as written out in full.
struct Writer {
  std::string& d;
  int places;
  double scale;
  char last_command = 0;
  bool last_has_point = false;  // the number just written has a decimal point
  bool after_number = false;

  static constexpr std::int64_t kPow[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};

  std::int64_t units(double v) const {
    const double r = round_half_away(v * scale);
    return std::isfinite(r) ? static_cast<std::int64_t>(r) : 0;
  }

  void command(char c) {
    if (c != last_command) {
      d += c;
      last_command = c;
      after_number = false;
    }
  }

  // A number of `units`, as short as it reads: no trailing zeros, no zero
  // before the point.
  struct Text {
    char digits[24];
    int length;
    bool negative, point;
  };
  static Text text(std::int64_t v, int places) {
    v *= kUnitsPerPixel;
    Text t;
    t.negative = v < 0;
    const std::uint64_t magnitude = t.negative ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
    const std::uint64_t unit = static_cast<std::uint64_t>(kPow[places]);
    const std::uint64_t whole = magnitude / unit;
    std::uint64_t fraction = magnitude % unit;
    // Most points lie on the half-pixel grid, whole numbers of units.
    int fraction_digits = fraction == 0 ? 0 : places;
    while (fraction_digits > 0 && fraction % 10 == 0) {
      fraction /= 10;
      --fraction_digits;
    }
    char* out = t.digits;
    if (t.negative) *out++ = '-';
    if (whole != 0 || fraction_digits == 0) out = std::to_chars(out, t.digits + sizeof t.digits, whole).ptr;
    if (fraction_digits > 0) {
      *out++ = '.';
      char* end = out + fraction_digits;
      for (char* p = end; p > out;) {
        *--p = static_cast<char>('0' + fraction % 10);
        fraction /= 10;
      }
      out = end;
    }
    t.length = static_cast<int>(out - t.digits);
    t.point = fraction_digits > 0;
    return t;
  }
  // No space before a minus sign or where a second point starts the next
  // number.
  static bool spaced(const Text& t, bool after_number, bool last_has_point) {
    return after_number && !t.negative && !(t.digits[0] == '.' && last_has_point);
  }
  void number(std::int64_t v) {
    const Text t = text(v, places);
    if (spaced(t, after_number, last_has_point)) d += ' ';
    d.append(t.digits, static_cast<std::size_t>(t.length));
    last_has_point = t.point;
    after_number = true;
  }
  // How many characters a line's numbers take, by a step of whole units.
  static std::size_t line_cost(std::int64_t dx, std::int64_t dy, int places) {
    std::size_t cost = 0;
    bool after = false, point = false;
    for (const std::int64_t v : {dx, dy}) {
      if (v == 0) continue;
      const Text t = text(v, places);
      cost += static_cast<std::size_t>(t.length) + spaced(t, after, point);
      after = true, point = t.point;
    }
    return cost;
  }

  // A line by a step of whole units: "h" or "v" where it keeps to an axis.
  void line(std::int64_t dx, std::int64_t dy) {
    if (dy == 0) {
      command('h');
      number(dx);
    } else if (dx == 0) {
      command('v');
      number(dy);
    } else {
      command('l');
      number(dx);
      number(dy);
    }
  }
};

}  // namespace

std::string path_data(const std::vector<Chain>& chains, const std::vector<std::vector<Piece>>& pieces, int precision) {
  std::string d;
  if (chains.empty() || chains.front().points.empty()) return d;
  std::vector<Piece> all;
  for (const std::vector<Piece>& some : pieces) all.insert(all.end(), some.begin(), some.end());
  const std::size_t closing = pieces.empty() || pieces.back().empty() ? all.size() : all.size() - 1;
  path_data(chains.front().points.front(), all, closing, precision, d);
  return d;
}

Units units_of(Point p, int precision) {
  const double scale = static_cast<double>(Writer::kPow[std::clamp(precision, 0, 8)]);
  auto one = [&](double v) {
    const double r = round_half_away(v * scale);
    return std::isfinite(r) ? static_cast<std::int64_t>(r) : 0;
  };
  return {one(p.x), one(p.y)};
}

void move_to(Units to, const Units* from, int precision, std::string& d) {
  Writer out{d, std::clamp(precision, 0, 8), 0};
  out.command(from ? 'm' : 'M');
  out.number(from ? to.x - from->x : to.x);
  out.number(from ? to.y - from->y : to.y);
}

void path_body(Point start, const std::vector<Piece>& pieces, std::size_t closing, int precision, std::string& d) {
  Writer out{d, std::clamp(precision, 0, 8), 0};
  out.scale = static_cast<double>(Writer::kPow[out.places]);
  std::int64_t x = out.units(start.x), y = out.units(start.y);
  out.last_command = 'M';
  // Steps from the current point, which every piece ends on.
  auto step = [&](Point p) {
    out.number(out.units(p.x) - x);
    out.number(out.units(p.y) - y);
  };
  for (std::size_t k = 0; k < pieces.size(); ++k) {
    const Piece& piece = pieces[k];
    if (piece.line) {
      if (k == closing && piece.end == start) break;  // "Z" draws it
      out.line(out.units(piece.end.x) - x, out.units(piece.end.y) - y);
    } else if (piece.quadratic) {
      out.command('q');
      step(piece.control);
      step(piece.end);
    } else {
      out.command('c');
      step(piece.c1);
      step(piece.c2);
      step(piece.end);
    }
    x = out.units(piece.end.x);
    y = out.units(piece.end.y);
  }
  d += 'Z';
}

Point closed_path_body(Point start, const std::vector<Piece>& pieces, int precision, std::string& d) {
  const std::size_t n = pieces.size();
  if (n == 0 || !(pieces.back().end == start)) {
    path_body(start, pieces, n, precision, d);
    return start;
  }
  // The line whose numbers are longest, the closing one when none is longer.
  std::size_t costliest = n - 1;
  std::size_t most = 0;
  {
    std::string unused;
    Writer out{unused, std::clamp(precision, 0, 8), 0};
    out.scale = static_cast<double>(Writer::kPow[out.places]);
    Point from = start;
    for (std::size_t k = 0; k < n; ++k) {
      const Piece& piece = pieces[k];
      if (piece.line) {
        const std::size_t cost = Writer::line_cost(out.units(piece.end.x) - out.units(from.x),
                                                   out.units(piece.end.y) - out.units(from.y), out.places);
        if (cost > most || (cost == most && k == n - 1)) most = cost, costliest = k;
      }
      from = piece.end;
    }
  }
  if (costliest == n - 1) {
    path_body(start, pieces, n - 1, precision, d);
    return start;
  }
  static thread_local std::vector<Piece> turned;
  turned.assign(pieces.begin() + static_cast<std::ptrdiff_t>(costliest + 1), pieces.end());
  turned.insert(turned.end(), pieces.begin(), pieces.begin() + static_cast<std::ptrdiff_t>(costliest + 1));
  const Point from = pieces[costliest].end;
  path_body(from, turned, n - 1, precision, d);
  if (turned.capacity() > (1 << 14)) turned = {};
  return from;
}

UnitPiece unit_piece(const Piece& piece, int precision) {
  auto at = [&](Point p) {
    const Units u = units_of(p, precision);
    return UnitPoint{static_cast<std::int32_t>(u.x), static_cast<std::int32_t>(u.y)};
  };
  if (piece.line) return {UnitPiece::kLine, {}, {}, at(piece.end)};
  if (piece.quadratic) return {UnitPiece::kQuadratic, at(piece.control), {}, at(piece.end)};
  return {UnitPiece::kCubic, at(piece.c1), at(piece.c2), at(piece.end)};
}

UnitPiece reversed(const UnitPiece& piece, UnitPoint from) {
  UnitPiece back = piece;
  back.end = from;
  if (piece.kind == UnitPiece::kCubic) std::swap(back.a, back.b);
  return back;
}

Units closed_unit_path(UnitPoint start, const std::vector<UnitPiece>& pieces, int precision, std::string& d) {
  Writer out{d, std::clamp(precision, 0, 8), 1};
  const std::size_t n = pieces.size();
  auto line_cost = [&](UnitPoint from, UnitPoint to) {
    return Writer::line_cost(std::int64_t(to.x) - from.x, std::int64_t(to.y) - from.y, out.places);
  };
  // Begun after the line of the longest numbers, the closing one when none
  // is longer, which "Z" then draws.
  std::size_t begin = 0;
  if (n > 0 && pieces.back().end == start) {
    std::size_t costliest = n - 1, most = 0;
    UnitPoint from = start;
    for (std::size_t k = 0; k < n; ++k) {
      if (pieces[k].kind == UnitPiece::kLine) {
        const std::size_t cost = line_cost(from, pieces[k].end);
        if (cost > most || (cost == most && k == n - 1)) most = cost, costliest = k;
      }
      from = pieces[k].end;
    }
    begin = costliest + 1 == n ? 0 : costliest + 1;
  }
  const UnitPoint first = begin == 0 ? start : pieces[begin - 1].end;
  std::int64_t x = first.x, y = first.y;
  out.last_command = 'M';
  auto step = [&](UnitPoint p) {
    out.number(p.x - x);
    out.number(p.y - y);
  };
  for (std::size_t i = 0; i < n; ++i) {
    const UnitPiece& piece = pieces[begin + i < n ? begin + i : begin + i - n];
    if (piece.kind == UnitPiece::kLine) {
      if (i + 1 == n && piece.end == first) break;  // "Z" draws it
      if (piece.end == UnitPoint{static_cast<std::int32_t>(x), static_cast<std::int32_t>(y)}) continue;
      out.line(piece.end.x - x, piece.end.y - y);
    } else if (piece.kind == UnitPiece::kQuadratic) {
      out.command('q');
      step(piece.a);
      step(piece.end);
    } else {
      out.command('c');
      step(piece.a);
      step(piece.b);
      step(piece.end);
    }
    x = piece.end.x;
    y = piece.end.y;
  }
  d += 'Z';
  return {first.x, first.y};
}

void path_data(Point start, const std::vector<Piece>& pieces, std::size_t closing, int precision, std::string& d) {
  move_to(units_of(start, precision), nullptr, precision, d);
  path_body(start, pieces, closing, precision, d);
}

}  // namespace pw::tracer
