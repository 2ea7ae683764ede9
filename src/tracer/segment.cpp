// Colour quantisation, region growing, hierarchical merging and speckle removal.
#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "tracer/stages.h"

namespace pw::tracer {
namespace {

// Union-find whose root is always the smallest index, so the result does not
// depend on the order of the unions.
struct Forest {
  std::vector<std::uint32_t> parent;
  explicit Forest(std::size_t n) : parent(n) {
    for (std::size_t i = 0; i < n; ++i) parent[i] = static_cast<std::uint32_t>(i);
  }
  std::uint32_t find(std::uint32_t i) {
    while (parent[i] != i) {
      parent[i] = parent[parent[i]];
      i = parent[i];
    }
    return i;
  }
};

// Runs work(b) for every b below `count` on up to `threads` threads, this
// one among them; the first exception is rethrown here once all are done.
template <typename Work>
void in_parallel(std::size_t count, unsigned threads, Work&& work) {
  std::atomic<std::size_t> next{0};
  std::exception_ptr failure;
  std::mutex failure_lock;
  auto run = [&] {
    try {
      for (std::size_t b; (b = next.fetch_add(1, std::memory_order_relaxed)) < count;) work(b);
    } catch (...) {
      std::lock_guard lock(failure_lock);
      if (!failure) failure = std::current_exception();
      next = count;
    }
  };
  std::vector<std::thread> helpers;
  const std::size_t extra = std::min<std::size_t>(threads, count) - (count > 0 ? 1 : 0);
  for (std::size_t t = 0; t < extra; ++t) helpers.emplace_back(run);
  run();
  for (std::thread& t : helpers) t.join();
  if (failure) std::rethrow_exception(failure);
}

// The rows are joined into sets in bands of about this many pixels, on
// several threads, then across the seams between the bands: the sets, their
// statistics and so everything after are the same as from one pass.
constexpr std::size_t kBandPixels = std::size_t(1) << 18;

// The largest difference of mean colour in a channel, from a's means.
double colour_distance(const double (&a)[3], const Region& b) {
  double d = 0;
  for (int c = 0; c < 3; ++c) d = std::max(d, std::fabs(a[c] - b.mean(c)));
  return d;
}

void absorb(Region& into, const Region& from) {
  into.area += from.area;
  for (int c = 0; c < 3; ++c) into.sum[c] += from.sum[c];
  into.first_pixel = std::min(into.first_pixel, from.first_pixel);
}

// Renumbers the merged regions in the raster order of their first pixels.
// The regions come numbered in that order and a merged region starts at its
// earliest part's first pixel, so going through the old numbers in order
// meets the merged regions in their new order: the pixels need only a look-up.
void renumber(Segmentation& seg, const std::vector<Region>& by_root, Forest& forest) {
  const std::size_t count = by_root.size();
  std::vector<std::uint32_t> id_of_root(count, kNoRegion), new_id(count);
  std::vector<Region> regions;
  regions.reserve(count);
  for (std::uint32_t r = 0; r < count; ++r) {
    const std::uint32_t root = forest.find(r);
    if (id_of_root[root] == kNoRegion) {
      id_of_root[root] = static_cast<std::uint32_t>(regions.size());
      regions.push_back(by_root[root]);
    }
    new_id[r] = id_of_root[root];
  }
  const std::size_t pixels = seg.labels.size();
  in_parallel((pixels + kBandPixels - 1) / kBandPixels, worker_threads(), [&](std::size_t b) {
    for (std::size_t i = b * kBandPixels, end = std::min(pixels, (b + 1) * kBandPixels); i < end; ++i)
      if (seg.labels[i] != kNoRegion) seg.labels[i] = new_id[seg.labels[i]];
  });
  seg.regions = std::move(regions);
}

// Area and colour sums of a set of pixels. 32-bit sums hold any image of up
// to 2^32 / 255 pixels, which halves the memory of a photo's millions of sets.
// No initialisers: the table of them is made without being written to.
template <typename Sum>
struct Stats {
  std::uint32_t area;
  Sum sum[3];
};

// Whether the mean colours differ by less than `step` in every channel, as
// colour_distance() would say. Decided exactly on the sums, in `Wide`
// integers; only where that is within rounding of the step do the
// floating-point means decide.
template <typename Wide, typename Sum>
bool closer_on(const Stats<Sum>& a, const Stats<Sum>& b, int step) {
  const Wide across = Wide(a.area) * Wide(b.area);
  Wide worst = 0;
  for (int c = 0; c < 3; ++c) {
    Wide d = Wide(a.sum[c]) * Wide(b.area) - Wide(b.sum[c]) * Wide(a.area);
    worst = std::max(worst, d < 0 ? -d : d);
  }
  const Wide limit = Wide(step) * across;
  const Wide margin = worst > limit ? worst - limit : limit - worst;
  if (margin > (across >> 40)) return worst < limit;  // margin * 2^40 > across, for whole numbers
  double d = 0;
  for (int c = 0; c < 3; ++c)
    d = std::max(d, std::fabs(double(a.sum[c]) / double(a.area) - double(b.sum[c]) / double(b.area)));
  return d < step;
}

template <typename Sum>
bool closer_than(const Stats<Sum>& a, const Stats<Sum>& b, int step) {
  // 32-bit sums hold at most 2^32 / 255 pixels, so the areas stay below
  // 2^25: every product fits in 64 bits while the step is small.
  if constexpr (sizeof(Sum) == 4)
    if (step < (1 << 13)) return closer_on<std::int64_t>(a, b, step);
  return closer_on<__int128>(a, b, step);
}

// The table of the sets' statistics, handed out a chunk at a time to the
// threads that fill it, so that the part in use is all at its start: it is
// in large pages, and only that part is ever touched. No set with
// statistics has fewer than two pixels, so half the pixels and a chunk for
// each thread's leftover are enough.
template <typename Sum>
class Table {
 public:
  static constexpr std::uint32_t kChunk = 4096;
  Table(std::size_t pixels, std::size_t takers)
      : size_(pixels / 2 + (takers + 1) * kChunk), stats_(HugePages<Stats<Sum>>().allocate(size_)) {}
  Table(const Table&) = delete;
  Table& operator=(const Table&) = delete;
  ~Table() { reset(); }
  void reset() {
    if (stats_) HugePages<Stats<Sum>>().deallocate(stats_, size_);
    stats_ = nullptr;
  }

  Stats<Sum>* get() const { return stats_; }
  // The first slot of a chunk no one has had.
  std::uint32_t chunk() {
    const std::size_t first = next_.fetch_add(kChunk, std::memory_order_relaxed);
    if (first + kChunk > size_) throw std::length_error("the tracer's table of regions is full");
    return static_cast<std::uint32_t>(first);
  }

 private:
  std::size_t size_;
  Stats<Sum>* stats_;  // untouched until used
  std::atomic<std::size_t> next_{0};
};

// Where the statistics of sets go in their table: slots let go of, then
// the rest of a chunk, then a new chunk. A slot let go of holds the next one
// in its area, so the millions that merging lets go of take no memory of
// their own.
template <typename Sum>
class Slots {
 public:
  Slots() = default;
  explicit Slots(Table<Sum>& table) : table_(&table), stats_(table.get()) {}
  std::uint32_t take() {
    if (free_ != kNone) {
      const std::uint32_t slot = free_;
      free_ = stats_[slot].area;
      return slot;
    }
    if (next_ == end_) {
      next_ = table_->chunk();
      end_ = next_ + Table<Sum>::kChunk;
    }
    return next_++;
  }
  void give(std::uint32_t slot) {
    if (free_ == kNone) bottom_ = slot;
    stats_[slot].area = free_;
    free_ = slot;
  }
  // Takes over the slots another has let go of; the rest of its chunk
  // stays unused (and untouched).
  void add(Slots&& other) {
    if (!table_) table_ = other.table_, stats_ = other.stats_;
    if (other.free_ != kNone) {
      stats_[other.bottom_].area = free_;
      if (free_ == kNone) bottom_ = other.bottom_;
      free_ = other.free_;
    }
    other = {};
  }

 private:
  static constexpr std::uint32_t kNone = 0xFFFFFFFFu;
  Table<Sum>* table_ = nullptr;
  Stats<Sum>* stats_ = nullptr;
  std::uint32_t free_ = kNone, bottom_ = kNone;  // the top of the stack let go of, and its last
  std::uint32_t next_ = 0, end_ = 0;             // the rest of the chunk in hand
};

// Disjoint sets of pixels kept in the label image itself, one 32-bit word
// per pixel: the index of an earlier pixel of its set, or, at the set's
// first pixel (its root), that pixel's colour while it is alone or else the
// index of the set's statistics. Most sets in a photo stay single pixels and
// need nothing more. Transparent pixels hold kNoRegion. Several of these
// may work on one image at once, each on its own rows with its own slots.
template <typename Sum>
class Sets {
 public:
  static constexpr std::uint32_t kTag = 0xC0000000u, kValue = 0x3FFFFFFFu;
  static constexpr std::uint32_t kSingle = 0x40000000u, kStats = 0x80000000u;

  Sets(std::uint32_t* words, Stats<Sum>* table, Slots<Sum> slots)
      : word_(words), stats_(table), slots_(std::move(slots)) {}

  static std::uint32_t single(std::uint32_t rgb) { return kSingle | rgb; }
  static bool is_root_word(std::uint32_t word) { return (word & kTag) != 0; }

  std::uint32_t find(std::uint32_t i) {
    for (;;) {
      const std::uint32_t p = word_[i];
      if (is_root_word(p)) return i;
      const std::uint32_t g = word_[p];
      if (is_root_word(g)) return p;
      word_[i] = g;  // halve the path
      i = g;
    }
  }

  Stats<Sum> stats(std::uint32_t root) const {
    const std::uint32_t word = word_[root];
    if ((word & kTag) == kStats) return stats_[word & kValue];
    Stats<Sum> one;
    one.area = 1;
    one.sum[0] = (word >> 16) & 0xFF, one.sum[1] = (word >> 8) & 0xFF, one.sum[2] = word & 0xFF;
    return one;
  }

  void add_pixel(std::uint32_t root, std::uint32_t rgb) {
    Stats<Sum>& s = own_stats(root);
    ++s.area;
    s.sum[0] += (rgb >> 16) & 0xFF, s.sum[1] += (rgb >> 8) & 0xFF, s.sum[2] += rgb & 0xFF;
  }

  // Joins two roots; the earlier pixel stays the root and is returned.
  std::uint32_t unite(std::uint32_t a, std::uint32_t b) {
    const std::uint32_t root = std::min(a, b), other = std::max(a, b);
    const std::uint32_t other_word = word_[other];
    if ((other_word & kTag) == kStats && (word_[root] & kTag) == kSingle) {
      // Reuse the other's statistics rather than copying them.
      const Stats<Sum> one = stats(root);
      word_[root] = other_word;
      add_into(stats_[other_word & kValue], one);
    } else {
      const Stats<Sum> from = stats(other);
      add_into(own_stats(root), from);
      if ((other_word & kTag) == kStats) slots_.give(other_word & kValue);
    }
    word_[other] = root;
    ++unions_;
    return root;
  }

  Slots<Sum>& slots() { return slots_; }
  // How many unite() has made: each is one set fewer.
  std::size_t unions() const { return unions_; }

 private:
  static void add_into(Stats<Sum>& into, const Stats<Sum>& from) {
    into.area += from.area;
    for (int c = 0; c < 3; ++c) into.sum[c] += from.sum[c];
  }

  Stats<Sum>& own_stats(std::uint32_t root) {
    const std::uint32_t word = word_[root];
    if ((word & kTag) == kStats) return stats_[word & kValue];
    const std::uint32_t slot = slots_.take();
    stats_[slot] = stats(root);
    word_[root] = kStats | slot;
    return stats_[slot];
  }

  std::uint32_t* word_;
  Stats<Sum>* stats_;
  Slots<Sum> slots_;
  std::size_t unions_ = 0;
};

// The colour gap between neighbours in steps of the quantisation, for the
// left and the top neighbour of each pixel; 0 where they do not take part in
// merging. Half a byte each where the steps that merge fit, else a byte.
class Borders {
 public:
  Borders(std::size_t pixels, int top_class) : narrow_(top_class <= 15), cells_(narrow_ ? pixels : 2 * pixels) {}
  void set(std::size_t i, std::uint8_t left, std::uint8_t top) {
    if (narrow_)
      cells_[i] = static_cast<std::uint8_t>(left | (top << 4));
    else
      cells_[2 * i] = left, cells_[2 * i + 1] = top;
  }
  std::uint8_t left(std::size_t i) const { return narrow_ ? cells_[i] & 0x0F : cells_[2 * i]; }
  std::uint8_t top(std::size_t i) const { return narrow_ ? cells_[i] >> 4 : cells_[2 * i + 1]; }

  // visit(i, top) for every border of a pixel in [from, to) with the gap
  // k, in order, a pixel's left border before its top one. Each border
  // comes on its own: a visit need not ask which of the two a pixel has.
  template <typename Visit>
  void each_border_with_gap(std::uint8_t k, std::size_t from, std::size_t to, Visit&& visit) const {
    std::size_t i = from;
#ifdef __SSE2__
    if (narrow_) {
      const __m128i low = _mm_set1_epi8(0x0F), want = _mm_set1_epi8(static_cast<char>(k));
      for (; i + 16 <= to; i += 16) {
        const __m128i cells = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cells_.data() + i));
        const __m128i lefts = _mm_cmpeq_epi8(_mm_and_si128(cells, low), want);
        const __m128i tops = _mm_cmpeq_epi8(_mm_and_si128(_mm_srli_epi16(cells, 4), low), want);
        // Bit 2j: pixel j's left border, bit 2j + 1: its top one.
        const std::uint32_t both = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_unpacklo_epi8(lefts, tops))) |
                                   static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_unpackhi_epi8(lefts, tops))) << 16;
        for (std::uint32_t m = both; m != 0; m &= m - 1) {
          const int bit = std::countr_zero(m);
          visit(i + static_cast<std::size_t>(bit >> 1), (bit & 1) != 0);
        }
      }
    }
#endif
    for (; i < to; ++i) {
      if (left(i) == k) visit(i, false);
      if (top(i) == k) visit(i, true);
    }
  }

 private:
  bool narrow_;
  std::vector<std::uint8_t, HugePages<std::uint8_t>> cells_;
};

// The gap between two quantised colours in steps of 2^shift, as merging
// classes it: 0 past top_class.
std::uint8_t gap_class(std::uint32_t a, std::uint32_t b, int shift, int top_class) {
  int d = 0;
  for (int s = 0; s <= 16; s += 8) d = std::max(d, std::abs(int((a >> s) & 0xFF) - int((b >> s) & 0xFF)));
  const int k = d >> shift;
  return k > top_class ? 0 : static_cast<std::uint8_t>(k);
}

// gap_class() of a[x] and b[x] for every x below `count`, into out[x]; 0
// where either is transparent. Four at a time where SSE2 is there.
void gap_classes(const std::uint32_t* a, const std::uint32_t* b, std::uint8_t* out, std::size_t count, int shift,
                 int top_class) {
  std::size_t x = 0;
#ifdef __SSE2__
  const __m128i none = _mm_set1_epi32(-1), low = _mm_set1_epi32(0xFF), top = _mm_set1_epi32(top_class);
  const __m128i by = _mm_cvtsi32_si128(shift);
  for (; x + 4 <= count; x += 4) {
    const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + x));
    const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + x));
    // Each channel's difference, then the largest of the three in the low byte.
    const __m128i diff = _mm_or_si128(_mm_subs_epu8(va, vb), _mm_subs_epu8(vb, va));
    const __m128i d =
        _mm_and_si128(_mm_max_epu8(diff, _mm_max_epu8(_mm_srli_epi32(diff, 8), _mm_srli_epi32(diff, 16))), low);
    __m128i k = _mm_srl_epi32(d, by);
    k = _mm_andnot_si128(
        _mm_or_si128(_mm_cmpgt_epi32(k, top), _mm_or_si128(_mm_cmpeq_epi32(va, none), _mm_cmpeq_epi32(vb, none))), k);
    k = _mm_packus_epi16(_mm_packs_epi32(k, k), k);
    const std::uint32_t four = static_cast<std::uint32_t>(_mm_cvtsi128_si32(k));
    std::memcpy(out + x, &four, 4);
  }
#endif
  for (; x < count; ++x) out[x] = a[x] == kNoRegion || b[x] == kNoRegion ? 0 : gap_class(a[x], b[x], shift, top_class);
}

template <typename Sum>
std::optional<Segmentation> segment_with(int width, int height, const RowSource& rows, const Settings& settings) {
  Segmentation seg;
  seg.width = width;
  seg.height = height;
  const std::size_t w = static_cast<std::size_t>(width), h = static_cast<std::size_t>(height);
  const std::size_t n = w * h;
  if (n == 0) return seg;
  const int bits = std::clamp(settings.colour_precision, 1, 8);
  const int shift = 8 - bits;
  const int step = std::max(settings.gradient_step, 0);
  // Neighbours' quantised colours differ by whole steps of 2^shift; those
  // fewer than `step` apart are candidates for merging.
  const int top_class = step > 0 ? std::min((step - 1) >> shift, 255 >> shift) : 0;
  const std::uint8_t mask = quantise(0xFF, bits);
  const std::uint32_t colour_mask = std::uint32_t(mask) * 0x010101u;
  auto class_of = [&](std::uint32_t a, std::uint32_t b) { return gap_class(a, b, shift, top_class); };

  const std::size_t band_rows = std::clamp<std::size_t>(kBandPixels / w, 1, h);
  const std::size_t band_count = (h + band_rows - 1) / band_rows;
  const std::size_t band_pixels = band_rows * w;
  Table<Sum> table(n, band_count);

  using Pixels = Sets<Sum>;
  // Each pixel's word starts as its colour, written as the rows are read;
  // each band turns them into sets as soon as its rows are all there.
  seg.labels.assign(n, kNoRegion);
  std::uint32_t* const word = seg.labels.data();
  std::vector<Slots<Sum>> band_slots(band_count);
  std::vector<std::size_t> band_sets(band_count);  // how many sets each band has, when joined
  std::vector<std::array<bool, 256>> band_gaps(band_count);
  Borders borders(n, top_class);
  // The top gaps of each band's first row, and whether its pixels have the
  // colour of the ones above: the other band's words are sets by then.
  std::vector<std::uint8_t> seam_gaps((band_count - 1) * w);
  std::vector<bool> seam_same((band_count - 1) * w);

  // Runs of equal quantised colour join into sets, and every border's gap
  // is noted for the merging below.
  auto join_band = [&](std::size_t b) {
    Pixels sets(word, table.get(), Slots<Sum>(table));
    std::array<bool, 256>& gap_seen = band_gaps[b];
    std::size_t started = 0;  // sets
    const std::size_t y0 = b * band_rows, y1 = std::min(h, y0 + band_rows);
    std::vector<std::uint32_t> above(w, kNoRegion), here(w, kNoRegion);
    // Each pixel's gap to the one on its left and to the one above.
    std::vector<std::uint8_t> left_gaps(w, 0), top_gaps(w, 0);
    for (std::size_t y = y0; y < y1; ++y) {
      const std::uint32_t start = static_cast<std::uint32_t>(y * w);
      for (std::size_t x = 0; x < w; ++x) {
        const std::uint32_t v = word[start + x];
        here[x] = v == kNoRegion ? kNoRegion : v & colour_mask;
      }
      const bool inner = y > y0;
      gap_classes(here.data(), here.data() + 1, left_gaps.data() + 1, w - 1, shift, top_class);
      if (inner) gap_classes(above.data(), here.data(), top_gaps.data(), w, shift, top_class);
      std::uint32_t run_root = 0;
      for (std::size_t x = 0; x < w; ++x) {
        const std::uint32_t c = here[x];
        if (c == kNoRegion) continue;
        const std::uint32_t i = start + static_cast<std::uint32_t>(x);
        const bool left_same = x > 0 && here[x - 1] == c;
        const bool top_same = inner && above[x] == c;
        const std::uint8_t left_gap = left_gaps[x], top_gap = top_gaps[x];
        if (left_gap | top_gap) {
          borders.set(i, left_gap, top_gap);
          gap_seen[left_gap] = gap_seen[top_gap] = true;
        }
        if (!left_same && !top_same) {
          run_root = i;  // its word is its colour already
          ++started;
          continue;
        }
        std::uint32_t root;
        if (left_same) {
          root = run_root;
          // Joined already through the pixel above-left when it matches too.
          if (top_same && above[x - 1] != c) {
            const std::uint32_t r = sets.find(i - static_cast<std::uint32_t>(w));
            if (r != root) root = sets.unite(root, r);
          }
        } else {
          root = sets.find(i - static_cast<std::uint32_t>(w));
        }
        sets.add_pixel(root, word[i] & 0xFFFFFFu);
        word[i] = root;
        run_root = root;
      }
      above.swap(here);
    }
    band_slots[b] = std::move(sets.slots());
    band_sets[b] = started - sets.unions();
  };

  // The rows are read here, in order, and each band is taken up by a
  // thread as soon as its rows are in.
  const unsigned threads = worker_threads();
  std::mutex ready_lock;
  std::condition_variable ready_changed;
  std::size_t ready = 0;  // bands whose rows are all in
  bool unreadable = false;
  std::atomic<std::size_t> next{0};
  std::exception_ptr failure;
  auto join_bands = [&] {
    try {
      for (std::size_t b; (b = next.fetch_add(1)) < band_count;) {
        {
          std::unique_lock lock(ready_lock);
          ready_changed.wait(lock, [&] { return ready > b || unreadable; });
          if (unreadable) return;
        }
        join_band(b);
      }
    } catch (...) {
      std::lock_guard lock(ready_lock);
      if (!failure) failure = std::current_exception();
      next = band_count;
    }
  };
  std::vector<std::thread> helpers;
  for (std::size_t t = 1; t < std::min<std::size_t>(threads, band_count); ++t) helpers.emplace_back(join_bands);
  {
    std::vector<std::uint32_t> last(w, kNoRegion);  // the quantised row above a seam
    for (std::size_t y = 0; y < h; ++y) {
      const std::uint8_t* row = rows(static_cast<int>(y));
      if (!row) {
        std::lock_guard lock(ready_lock);
        unreadable = true;
        break;
      }
      std::uint32_t* out = word + y * w;
      for (std::size_t x = 0; x < w; ++x) {
        const std::uint8_t* p = row + 4 * x;
        out[x] =
            p[3] < 128 ? kNoRegion : Pixels::single((std::uint32_t(p[0]) << 16) | (std::uint32_t(p[1]) << 8) | p[2]);
      }
      const std::size_t b = y / band_rows;
      if (y > 0 && y == b * band_rows) {
        for (std::size_t x = 0; x < w; ++x) {
          const std::uint32_t a = last[x], c = out[x] == kNoRegion ? kNoRegion : out[x] & colour_mask;
          if (a == kNoRegion || c == kNoRegion) continue;
          if (a == c)
            seam_same[(b - 1) * w + x] = true;
          else
            seam_gaps[(b - 1) * w + x] = class_of(a, c);
        }
      }
      if (y + 1 == std::min(h, (b + 1) * band_rows)) {
        if (b + 1 < band_count)
          for (std::size_t x = 0; x < w; ++x) last[x] = out[x] == kNoRegion ? kNoRegion : out[x] & colour_mask;
        {
          std::lock_guard lock(ready_lock);
          ready = b + 1;
        }
        ready_changed.notify_all();
      }
    }
  }
  ready_changed.notify_all();
  join_bands();
  for (std::thread& t : helpers) t.join();
  if (failure) std::rethrow_exception(failure);
  if (unreadable) return std::nullopt;

  // The bands' sets as one: equal colours join across the seams, and the
  // seams' gaps go where the merging looks for them.
  Pixels sets(word, table.get(), Slots<Sum>());
  for (Slots<Sum>& slots : band_slots) sets.slots().add(std::move(slots));
  band_slots = {};
  std::array<bool, 256> gap_seen{};
  for (const auto& seen : band_gaps)
    for (std::size_t k = 0; k < seen.size(); ++k) gap_seen[k] = gap_seen[k] || seen[k];
  for (std::size_t b = 1; b < band_count; ++b) {
    const std::uint32_t start = static_cast<std::uint32_t>(b * band_pixels);
    for (std::size_t x = 0; x < w; ++x) {
      const std::uint32_t i = start + static_cast<std::uint32_t>(x);
      if (seam_same[(b - 1) * w + x]) {
        const std::uint32_t r = sets.find(i), above = sets.find(i - static_cast<std::uint32_t>(w));
        if (r != above) sets.unite(r, above);
      } else if (const std::uint8_t gap = seam_gaps[(b - 1) * w + x]; gap != 0) {
        borders.set(i, borders.left(i), gap);
        gap_seen[gap] = true;
      }
    }
  }
  seam_gaps = {};
  seam_same = {};

  // Merging compares the regions' current means, so a gradient splits into
  // bands instead of running together end to end. Most similar borders
  // first, each gap in raster order, the left neighbour before the top one.
  const std::uint32_t up = static_cast<std::uint32_t>(w);
  auto closer = [&](std::uint32_t a, std::uint32_t b) { return closer_than(sets.stats(a), sets.stats(b), step); };
  for (int k = 1; k <= top_class; ++k) {
    if (!gap_seen[static_cast<std::size_t>(k)]) continue;
    borders.each_border_with_gap(static_cast<std::uint8_t>(k), 0, n, [&](std::size_t at, bool top) {
      const std::uint32_t i = static_cast<std::uint32_t>(at);
      const std::uint32_t here = sets.find(i), other = sets.find(i - (top ? up : 1));
      if (other != here && closer(other, here)) sets.unite(other, here);
    });
  }
  borders = Borders(0, 0);

  // Regions numbered in the raster order of their first pixels, which are
  // their roots. On one or two threads in one pass: every other pixel
  // points to an earlier one, numbered by the time it is reached.
  if (threads <= 2 || band_count == 1) {
    std::size_t sets_left = 0;
    for (const std::size_t count : band_sets) sets_left += count;
    seg.regions.reserve(sets_left - sets.unions());
    for (std::uint32_t i = 0; i < n; ++i) {
      const std::uint32_t p = word[i];
      if (p == kNoRegion) continue;
      if (!Pixels::is_root_word(p)) {
        word[i] = word[p];
        continue;
      }
      const Stats<Sum> s = sets.stats(i);
      Region r;
      r.area = s.area;
      for (int c = 0; c < 3; ++c) r.sum[c] = s.sum[c];
      r.first_pixel = i;
      word[i] = static_cast<std::uint32_t>(seg.regions.size());
      seg.regions.push_back(r);
    }
    return seg;
  }
  // On more, first every pixel points straight to its root: a pixel's
  // word only ever moves to an earlier pixel of its set, so one looked at
  // from another band while that band's thread rewrites it leads to the
  // same root either way.
  std::vector<std::size_t> first_id(band_count + 1, 0);
  in_parallel(band_count, threads, [&](std::size_t b) {
    std::size_t roots = 0;
    for (std::size_t i = b * band_pixels, end = std::min(n, (b + 1) * band_pixels); i < end; ++i) {
      std::atomic_ref<std::uint32_t> at(word[i]);
      std::uint32_t p = at.load(std::memory_order_relaxed);
      if (Pixels::is_root_word(p)) {
        roots += p != kNoRegion;
        continue;
      }
      for (std::uint32_t q;
           !Pixels::is_root_word(q = std::atomic_ref<std::uint32_t>(word[p]).load(std::memory_order_relaxed));)
        p = q;
      at.store(p, std::memory_order_relaxed);
    }
    first_id[b + 1] = roots;
  });
  for (std::size_t b = 0; b < band_count; ++b) first_id[b + 1] += first_id[b];
  seg.regions.resize(first_id[band_count]);
  // A root's word becomes its number, tagged so that it still reads as a
  // root until every pixel has looked it up.
  in_parallel(band_count, threads, [&](std::size_t b) {
    std::uint32_t id = static_cast<std::uint32_t>(first_id[b]);
    for (std::size_t i = b * band_pixels, end = std::min(n, (b + 1) * band_pixels); i < end; ++i) {
      const std::uint32_t p = word[i];
      if (p == kNoRegion || !Pixels::is_root_word(p)) continue;
      const Stats<Sum> s = sets.stats(static_cast<std::uint32_t>(i));
      Region& r = seg.regions[id];
      r.area = s.area;
      for (int c = 0; c < 3; ++c) r.sum[c] = s.sum[c];
      r.first_pixel = static_cast<std::uint32_t>(i);
      word[i] = Pixels::kTag | id++;
    }
  });
  table.reset();
  in_parallel(band_count, threads, [&](std::size_t b) {
    for (std::size_t i = b * band_pixels, end = std::min(n, (b + 1) * band_pixels); i < end; ++i) {
      const std::uint32_t p = word[i];
      if (!Pixels::is_root_word(p)) word[i] = word[p] & Pixels::kValue;
    }
  });
  for (std::uint32_t id = 0; id < seg.regions.size(); ++id) word[seg.regions[id].first_pixel] = id;
  return seg;
}

}  // namespace

std::uint8_t quantise(std::uint8_t value, int bits) {
  bits = std::clamp(bits, 1, 8);
  const unsigned mask = (0xFFu << (8 - bits)) & 0xFFu;
  return static_cast<std::uint8_t>(value & mask);
}

std::optional<Segmentation> segment_rows(int width, int height, const RowSource& rows, const Settings& settings) {
  const std::uint64_t n = std::uint64_t(width) * std::uint64_t(height);
  if (n * 255 <= std::numeric_limits<std::uint32_t>::max())
    return segment_with<std::uint32_t>(width, height, rows, settings);
  return segment_with<std::uint64_t>(width, height, rows, settings);
}

Segmentation segment(const RgbaImage& image, const Settings& settings) {
  const std::size_t stride = 4 * static_cast<std::size_t>(image.width);
  auto seg = segment_rows(
      image.width, image.height, [&](int y) { return image.pixels.data() + stride * static_cast<std::size_t>(y); },
      settings);
  return std::move(*seg);
}

void remove_speckles(Segmentation& seg, int min_area) {
  if (min_area <= 1 || seg.regions.empty()) return;
  const std::size_t small = static_cast<std::size_t>(min_area);
  const std::size_t count = seg.regions.size();
  const int w = seg.width, h = seg.height;

  // Small regions keep the list of their pixels (fewer than min_area), all
  // in one pool: a region's list is `size` pixels from `start`.
  struct List {
    std::size_t start = 0;
    std::uint32_t size = 0;
  };
  std::vector<std::int32_t> slot(count, -1);
  std::vector<List> lists;
  std::vector<std::vector<std::uint32_t>> by_area(small);
  std::size_t listed = 0;
  for (std::uint32_t r = 0; r < count; ++r) {
    if (seg.regions[r].area < small) {
      slot[r] = static_cast<std::int32_t>(lists.size());
      lists.push_back({listed, 0});
      listed += seg.regions[r].area;
      by_area[seg.regions[r].area].push_back(r);
    }
  }
  // Their pixels are found a band at a time on every core, then listed in
  // raster order.
  const std::size_t pixels = seg.labels.size(), bands = (pixels + kBandPixels - 1) / kBandPixels;
  const unsigned threads = worker_threads();
  std::vector<std::vector<std::uint32_t>> found(bands);
  in_parallel(bands, threads, [&](std::size_t b) {
    for (std::size_t i = b * kBandPixels, end = std::min(pixels, (b + 1) * kBandPixels); i < end; ++i) {
      const std::uint32_t r = seg.labels[i];
      if (r != kNoRegion && slot[r] >= 0) found[b].push_back(static_cast<std::uint32_t>(i));
    }
  });
  std::vector<std::uint32_t> pool(listed);
  for (std::vector<std::uint32_t>& band : found) {
    for (std::uint32_t i : band) {
      List& list = lists[static_cast<std::size_t>(slot[seg.labels[i]])];
      pool[list.start + list.size++] = i;
    }
    band = {};
  }

  Forest forest(count);
  std::vector<Region>& regions = seg.regions;
  for (std::size_t area = 1; area < small; ++area) {
    // Merging can put a region into a later bucket, never into this one.
    for (std::size_t k = 0; k < by_area[area].size(); ++k) {
      std::uint32_t r = by_area[area][k];
      if (forest.find(r) != r || regions[r].area != area) continue;
      std::uint32_t best = kNoRegion, last = kNoRegion;
      double best_distance = 0;
      // Its own mean colour does not change while its neighbours are weighed.
      const double mean[3] = {regions[r].mean(0), regions[r].mean(1), regions[r].mean(2)};
      const List mine = lists[static_cast<std::size_t>(slot[r])];
      for (std::size_t at = mine.start; at < mine.start + mine.size; ++at) {
        const std::uint32_t p = pool[at];
        int x = static_cast<int>(p % static_cast<std::uint32_t>(w)),
            y = static_cast<int>(p / static_cast<std::uint32_t>(w));
        const std::array<std::array<int, 2>, 4> around{{{x - 1, y}, {x + 1, y}, {x, y - 1}, {x, y + 1}}};
        for (auto [nx, ny] : around) {
          if (nx < 0 || ny < 0 || nx >= w || ny >= h) continue;
          std::uint32_t label =
              seg.labels[static_cast<std::size_t>(ny) * static_cast<std::size_t>(w) + static_cast<std::size_t>(nx)];
          if (label == kNoRegion) continue;
          std::uint32_t other = forest.find(label);
          // Neighbours weighed before lose again: the best only gets better.
          if (other == r || other == best || other == last) continue;
          last = other;
          const double d = colour_distance(mean, regions[other]);
          bool better = best == kNoRegion || d < best_distance ||
                        (d == best_distance && (regions[other].area > regions[best].area ||
                                                (regions[other].area == regions[best].area && other < best)));
          if (better) {
            best = other;
            best_distance = d;
          }
        }
      }
      if (best == kNoRegion) continue;  // nothing around it but transparency
      forest.parent[r] = best;
      absorb(regions[best], regions[r]);
      if (regions[best].area < small) {
        // Theirs, then mine, at the end of the pool.
        List& theirs = lists[static_cast<std::size_t>(slot[best])];
        const std::size_t start = pool.size();
        for (std::size_t at = theirs.start; at < theirs.start + theirs.size; ++at) pool.push_back(pool[at]);
        for (std::size_t at = mine.start; at < mine.start + mine.size; ++at) pool.push_back(pool[at]);
        theirs = {start, theirs.size + mine.size};
        by_area[regions[best].area].push_back(best);
      }
    }
  }

  std::vector<Region> by_root = std::move(seg.regions);
  renumber(seg, by_root, forest);
}

}  // namespace pw::tracer
