// Segmentation: a palette of the picture's colours, connected regions of
// each, then merging on the graph of neighbouring regions. Nothing depends
// on the order the work is done in, so the regions are the same on any
// number of threads.
#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <condition_variable>
#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "tracer/stages.h"

namespace pw::tracer {
namespace {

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

// Area and colour sums of a set of pixels. 32-bit sums hold any image of up
// to 2^32 / 255 pixels, which halves the memory of a photo's millions of sets.
// No initialisers: the table of them is made without being written to.
template <typename Sum>
struct Stats {
  std::uint32_t area;
  Sum sum[3];
};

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

  // Adds pixels, their count and colour sums, to a set.
  void add_pixels(std::uint32_t root, const Stats<Sum>& pixels) { add_into(own_stats(root), pixels); }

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

// The picture's palette: every quantised colour joins the most common
// colour at most the gradient step from it that is not itself joined to
// another, most common first, so a flat area's own colour is never split
// between two entries; a common colour far from every entry starts one.
// Colours of one entry make one region where they touch.
class Palette {
 public:
  Palette(int bits, int step)
      : bits_(bits),
        step_(step),
        red_mask_(((1u << bits) - 1) << (2 * bits)),
        green_mask_(((1u << bits) - 1) << bits),
        blue_mask_((1u << bits) - 1),
        red_shift_(24 - 3 * bits),
        green_shift_(16 - 2 * bits),
        blue_shift_(8 - bits) {}

  // Counting happens on several threads, each into a table of its own;
  // past 6 bits a channel the counts are made from the colours themselves.
  bool tabled() const { return bits_ <= 6; }
  std::size_t table_size() const { return std::size_t(1) << (3 * bits_); }
  // The top bits of each channel of 0xRRGGBB side by side; what lies above
  // the colour is ignored.
  std::uint32_t key(std::uint32_t rgb) const { return keyer()(rgb); }
  // The same as a value of its own: in a loop that stores words, members
  // would be read again for every pixel.
  struct Keyer {
    std::uint32_t red_mask, green_mask, blue_mask;
    int red_shift, green_shift, blue_shift;
    std::uint32_t operator()(std::uint32_t rgb) const {
      return ((rgb >> red_shift) & red_mask) | ((rgb >> green_shift) & green_mask) | ((rgb >> blue_shift) & blue_mask);
    }
    // The keys of n words, `none` for those of no region; four at a time.
    void keys(const std::uint32_t* words, std::size_t n, std::uint32_t none, std::uint32_t* out) const {
      std::size_t i = 0;
#ifdef __SSE2__
      const __m128i rm = _mm_set1_epi32(static_cast<int>(red_mask)), gm = _mm_set1_epi32(static_cast<int>(green_mask)),
                    bm = _mm_set1_epi32(static_cast<int>(blue_mask));
      const __m128i rs = _mm_cvtsi32_si128(red_shift), gs = _mm_cvtsi32_si128(green_shift),
                    bs = _mm_cvtsi32_si128(blue_shift);
      const __m128i nothing = _mm_set1_epi32(-1), instead = _mm_set1_epi32(static_cast<int>(none));
      for (; i + 4 <= n; i += 4) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(words + i));
        const __m128i k =
            _mm_or_si128(_mm_or_si128(_mm_and_si128(_mm_srl_epi32(v, rs), rm), _mm_and_si128(_mm_srl_epi32(v, gs), gm)),
                         _mm_and_si128(_mm_srl_epi32(v, bs), bm));
        const __m128i empty = _mm_cmpeq_epi32(v, nothing);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                         _mm_or_si128(_mm_andnot_si128(empty, k), _mm_and_si128(empty, instead)));
      }
#endif
      for (; i < n; ++i) out[i] = words[i] == kNoRegion ? none : (*this)(words[i]);
    }
  };
  Keyer keyer() const { return {red_mask_, green_mask_, blue_mask_, red_shift_, green_shift_, blue_shift_}; }
  // The entries by key, when tabled, and kNoRegion at table_size().
  const std::uint32_t* entries() const { return tabled() ? entry_.data() : nullptr; }
  std::uint32_t colour_of_key(std::uint32_t key) const {
    const int shift = 8 - bits_;
    const std::uint32_t m = (1u << bits_) - 1;
    return ((key >> (2 * bits_)) & m) << (16 + shift) | ((key >> bits_) & m) << (8 + shift) | (key & m) << shift;
  }

  // From the counts by key (summed over the threads' tables), or from the
  // sorted keys of all opaque pixels.
  void make_from_table(const std::vector<std::uint32_t>& counts) {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> used;  // count, key
    for (std::uint32_t k = 0; k < counts.size(); ++k)
      if (counts[k]) used.push_back({counts[k], k});
    cluster(used);
  }
  void make_from_keys(std::vector<std::uint32_t>& keys) {
    std::sort(keys.begin(), keys.end());
    std::vector<std::pair<std::uint32_t, std::uint32_t>> used;
    for (std::size_t i = 0; i < keys.size();) {
      std::size_t j = i;
      while (j < keys.size() && keys[j] == keys[i]) ++j;
      used.push_back({static_cast<std::uint32_t>(j - i), keys[i]});
      i = j;
    }
    keys = {};
    cluster(used);
  }

  // The entry of a quantised colour's key, which was counted.
  std::uint32_t entry(std::uint32_t key) const {
    if (tabled()) return entry_[key];
    return entry_[static_cast<std::size_t>(std::lower_bound(keys_.begin(), keys_.end(), key) - keys_.begin())];
  }

 private:
  void cluster(std::vector<std::pair<std::uint32_t, std::uint32_t>>& used) {
    // Most common first, then by key: both in one sort key.
    {
      std::vector<std::uint64_t> order(used.size());
      for (std::size_t i = 0; i < used.size(); ++i)
        order[i] = std::uint64_t(0xFFFFFFFFu - used[i].first) << 32 | used[i].second;
      sort_keys(order);
      for (std::size_t i = 0; i < used.size(); ++i)
        used[i] = {0xFFFFFFFFu - static_cast<std::uint32_t>(order[i] >> 32), static_cast<std::uint32_t>(order[i])};
    }
    // Leaders are looked for in the cells of a grid around a colour; a cell
    // is at least the step wide, so those closer lie in the 27 next to it.
    const int cell = std::max(step_, 4);
    const int across = 256 / cell + 1;
    std::vector<std::int32_t> head(std::size_t(across) * across * across, -1);
    std::vector<std::int32_t> next;
    std::vector<std::uint32_t> leader_colour;
    if (tabled())
      entry_.assign(table_size() + 1, kNoRegion);
    else
      keys_.clear(), entry_.clear();
    std::vector<std::pair<std::uint32_t, std::uint32_t>> by_key;  // past 6 bits: key, entry
    // A colour of a wide area (one pixel in kCommonShare or more, and
    // kCommonLeast pixels at least) more than half the step from every
    // entry gets its own: joined to one up to the step away, a grey-green
    // lawn beside a grey margin drew grey. The least keeps small pictures'
    // palettes coarse, where more entries only merged into larger blotches.
    std::uint64_t total = 0;
    for (const auto& u : used) total += u.first;
    const std::uint64_t common = std::max<std::uint64_t>(kCommonLeast, total / kCommonShare);
    for (const auto& [count, k] : used) {
      const std::uint32_t colour = colour_of_key(k);
      const int at[3] = {int(colour >> 16) / cell, int((colour >> 8) & 0xFF) / cell, int(colour & 0xFF) / cell};
      std::int32_t best = -1;
      int nearest = std::numeric_limits<int>::max();
      for (int r = std::max(at[0] - 1, 0); r <= std::min(at[0] + 1, across - 1); ++r)
        for (int g = std::max(at[1] - 1, 0); g <= std::min(at[1] + 1, across - 1); ++g)
          for (int b = std::max(at[2] - 1, 0); b <= std::min(at[2] + 1, across - 1); ++b)
            for (std::int32_t l = head[(std::size_t(r) * across + g) * across + b]; l >= 0; l = next[l]) {
              const std::uint32_t o = leader_colour[static_cast<std::size_t>(l)];
              int d = 0;
              for (int s = 0; s <= 16; s += 8) d = std::max(d, std::abs(int((o >> s) & 0xFF) - int((colour >> s) & 0xFF)));
              if (d <= step_ && (d < nearest || (d == nearest && l < best))) nearest = d, best = l;
            }
      if (best < 0 || (count >= common && nearest > step_ / 2)) {
        best = static_cast<std::int32_t>(leader_colour.size());
        leader_colour.push_back(colour);
        std::int32_t& h = head[(std::size_t(at[0]) * across + at[1]) * across + at[2]];
        next.push_back(h);
        h = best;
      }
      if (tabled())
        entry_[k] = static_cast<std::uint32_t>(best);
      else
        by_key.push_back({k, static_cast<std::uint32_t>(best)});
    }
    if (!tabled()) {
      std::sort(by_key.begin(), by_key.end());
      for (const auto& [k, e] : by_key) keys_.push_back(k), entry_.push_back(e);
    }
  }

  static constexpr std::uint64_t kCommonShare = 3072, kCommonLeast = 1024;
  int bits_, step_;
  std::uint32_t red_mask_, green_mask_, blue_mask_;
  int red_shift_, green_shift_, blue_shift_;
  std::vector<std::uint32_t> entry_;  // by key, or beside keys_
  std::vector<std::uint32_t> keys_;
};

// The largest difference of mean colour in a channel.
template <typename Sum>
double apart(const Stats<Sum>& a, const Stats<Sum>& b) {
  double d = 0;
  for (int c = 0; c < 3; ++c)
    d = std::max(d, std::fabs(double(a.sum[c]) / double(a.area) - double(b.sum[c]) / double(b.area)));
  return d;
}

template <typename Sum>
void add_into(Stats<Sum>& into, const Stats<Sum>& from) {
  into.area += from.area;
  for (int c = 0; c < 3; ++c) into.sum[c] += from.sum[c];
}

// An edge of the graph: two regions that touch, the smaller number first.
using Edge = std::uint64_t;
Edge edge(std::uint32_t a, std::uint32_t b) { return std::uint64_t(std::min(a, b)) << 32 | std::max(a, b); }
std::uint32_t low(Edge e) { return static_cast<std::uint32_t>(e >> 32); }
std::uint32_t high(Edge e) { return static_cast<std::uint32_t>(e); }
// Where an edge goes in a table of the 2^bits last met, by a hash of it.
std::size_t recent_slot(Edge e, int bits) {
  return static_cast<std::size_t>((e * 0x9E3779B97F4A7C15ull) >> (64 - bits));
}

// Edges in blocks, each band's own as it finds them: millions of them are
// written once and then only shrink, and no list of them all is made
// beside the bands' (which would be the most memory the trace takes). The
// blocks are mapped apart, so what they held goes back to the system when
// they go.
class Edges {
 public:
  // What filter() does with an edge.
  enum Verdict { kDrop, kKeep, kMoved };

  Edges() = default;
  Edges(Edges&& other) noexcept : blocks_(std::move(other.blocks_)) { other.blocks_.clear(); }
  Edges& operator=(Edges&&) = delete;
  ~Edges() { release(); }

  void push(Edge e) {
    if (blocks_.empty() || blocks_.back().size == kBlock) blocks_.push_back(map_block());
    Block& b = blocks_.back();
    b.data[b.size++] = e;
  }
  void append(Edges&& other) {
    blocks_.insert(blocks_.end(), other.blocks_.begin(), other.blocks_.end());
    other.blocks_.clear();
  }
  // keep(e) for every edge in order, which may change it (kMoved where it
  // now joins other regions); those it drops go. Merging moves the many
  // edges of a boundary onto the same pair, each then weighed every round:
  // a moved edge the same as one kept shortly before goes too.
  template <typename Keep>
  void filter(const Keep& keep) {
    std::vector<Edge>& recent = recent_;
    recent.assign(kRecent, ~Edge(0));
    for (Block& b : blocks_) {
      // In locals: the edges written back are of the size's type, so the
      // block's fields would be read again after every one.
      Edge* const data = b.data;
      const std::size_t size = b.size;
      std::size_t kept = 0;
      for (std::size_t i = 0; i < size; ++i) {
        Edge e = data[i];
        const Verdict verdict = keep(e);
        if (verdict == kDrop) continue;
        if (verdict == kMoved) {
          Edge& seen = recent[recent_slot(e, kRecentBits)];
          if (seen == e) continue;
          seen = e;
        }
        data[kept++] = e;
      }
      b.size = kept;
    }
  }
  void release() {
    for (const Block& b : blocks_) ::munmap(b.data, kBlock * sizeof(Edge));
    blocks_.clear();
    blocks_.shrink_to_fit();
  }

 private:
  static constexpr std::size_t kBlock = 32768;  // 256 KiB
  struct Block {
    Edge* data;
    std::size_t size;
  };
  static Block map_block() {
    void* got = ::mmap(nullptr, kBlock * sizeof(Edge), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (got == MAP_FAILED) throw std::bad_alloc();
    return {static_cast<Edge*>(got), 0};
  }
  // The edges kept last, by a hash of each.
  static constexpr int kRecentBits = 12;
  static constexpr std::size_t kRecent = std::size_t(1) << kRecentBits;
  std::vector<Block> blocks_;
  std::vector<Edge> recent_;
};

// The regions as they merge, on the graph of those that touch: each
// keeps the smallest number of its parts.
template <typename Sum>
class Merging {
 public:
  Merging(std::vector<Stats<Sum>> parts, Edges edges)
      : stats_(std::move(parts)),
        mean_(stats_.size()),
        parent_(stats_.size()),
        best_(stats_.size(), kNone),
        changed_(stats_.size(), 0),
        edges_(std::move(edges)) {
    for (std::uint32_t i = 0; i < parent_.size(); ++i) parent_[i] = i, set_mean(i);
  }

  std::uint32_t find(std::uint32_t i) {
    while (parent_[i] != i) {
      parent_[i] = parent_[parent_[i]];
      i = parent_[i];
    }
    return i;
  }
  const Stats<Sum>& stats(std::uint32_t root) const { return stats_[root]; }
  std::size_t size() const { return stats_.size(); }

  // Neighbours whose mean colours differ by less than `step` merge, in
  // rounds: each region finds its closest such neighbour; a region that
  // others find and that stays put (it found none, or it and the one it
  // found found each other and its number is the smaller) takes them in,
  // closest first, each while their colours are still that close. Merging
  // then goes on from the new means, so a gradient splits into bands
  // instead of running together end to end.
  void merge_closer_than(float step) {
    for (;;) {
      // An edge too far apart is looked at again once one of its regions
      // has changed.
      edges_.filter([&](Edge& e) {
        if (e & kStuck) {
          const Edge plain = e & ~kStuck;
          if (!(changed_[low(plain)] | changed_[high(plain)])) return Edges::kKeep;
          e = plain;
        }
        const Edge was = e;
        e = relabel(e);
        const std::uint32_t a = low(e), b = high(e);
        if (a == b) return Edges::kDrop;
        const Edges::Verdict kept = e == was ? Edges::kKeep : Edges::kMoved;
        const float d = apart(a, b);
        if (!(d < step)) {
          e |= kStuck;
          return kept;
        }
        offer(a, b, d);
        offer(b, a, d);
        return kept;
      });
      clear_changes();
      if (!take_in([&](std::uint32_t into, std::uint32_t part) { return apart(into, part) < step; })) return;
    }
  }

  // Regions smaller than `min_area` merge into their closest neighbour,
  // whatever the colours, smallest first: all those of one area in rounds
  // as above, then those of the next. One with no neighbour (transparency
  // all round) stays.
  void merge_smaller_than(std::uint32_t min_area) {
    for (std::uint32_t area = 1; area < min_area; ++area) {
      for (;;) {
        edges_.filter([&](Edge& e) {
          const Edge was = e & ~kStuck;
          e = relabel(was);
          const std::uint32_t a = low(e), b = high(e);
          if (a == b || (stats_[a].area >= min_area && stats_[b].area >= min_area)) return Edges::kDrop;
          const Edges::Verdict kept = e == was ? Edges::kKeep : Edges::kMoved;
          const bool from_a = stats_[a].area == area, from_b = stats_[b].area == area;
          if (!(from_a || from_b)) return kept;
          const float d = apart(a, b);
          if (from_a) offer(a, b, d);
          if (from_b) offer(b, a, d);
          return kept;
        });
        clear_changes();
        if (!take_in([](std::uint32_t, std::uint32_t) { return true; })) break;
      }
    }
    edges_.release();
  }

 private:
  static constexpr std::uint64_t kNone = ~std::uint64_t(0);
  // The mean colour, kept beside the sums: the rounds weigh millions of
  // pairs, and the sums would need six divisions for each.
  using Mean = std::array<float, 3>;
  void set_mean(std::uint32_t r) {
    const Stats<Sum>& s = stats_[r];
    for (int c = 0; c < 3; ++c) mean_[r][c] = static_cast<float>(double(s.sum[c]) / double(s.area));
  }
  float apart(std::uint32_t a, std::uint32_t b) const {
    const Mean &p = mean_[a], &q = mean_[b];
    return std::max(std::max(std::fabs(p[0] - q[0]), std::fabs(p[1] - q[1])), std::fabs(p[2] - q[2]));
  }
  // Marks an edge whose regions were too far apart when last looked at.
  static constexpr Edge kStuck = Edge(1) << 63;

  Edge relabel(Edge e) {
    const std::uint32_t a = low(e), b = high(e);
    if (!(changed_[a] | changed_[b])) return e;
    return edge(find(a), find(b));
  }
  void clear_changes() {
    for (std::uint32_t r : changes_) changed_[r] = 0;
    changes_.clear();
  }
  // The closest neighbour so far, by distance, then number.
  void offer(std::uint32_t r, std::uint32_t other, float d) {
    const std::uint64_t key = std::uint64_t(std::bit_cast<std::uint32_t>(d)) << 32 | other;
    if (best_[r] == kNone) offered_.push_back(r);
    best_[r] = std::min(best_[r], key);
  }
  std::uint32_t choice(std::uint32_t r) const {
    return best_[r] == kNone ? r : static_cast<std::uint32_t>(best_[r]);
  }
  bool stays(std::uint32_t r) const {
    const std::uint32_t c = choice(r);
    return c == r || (choice(c) == r && r < c);
  }

  void mark(std::uint32_t r) {
    if (!changed_[r]) changed_[r] = 1, changes_.push_back(r);
  }

  // Every region that found one that stays moves into it, closest first,
  // as far as `still` allows; true when any did. Each region is in one
  // such move at most, as the one that stays or as the one that moves.
  // The regions that stay touch nothing of each other's moves, so they
  // take theirs in any order; only each one's own are sorted.
  template <typename Still>
  bool take_in(const Still& still) {
    moves_.clear();
    for (std::uint32_t r : offered_)
      if (!stays(r) && stays(choice(r))) moves_.push_back({best_[r], r, kLast});
    for (std::uint32_t r : offered_) best_[r] = kNone;
    offered_.clear();
    // Each staying region's moves gathered as a list through the moves,
    // its head in the region's (now unused) best_.
    takers_.clear();
    for (std::size_t i = 0; i < moves_.size(); ++i) {
      std::uint64_t& head = best_[moves_[i].into()];
      if (head == kNone)
        takers_.push_back(moves_[i].into());
      else
        moves_[i].next = static_cast<std::uint32_t>(head);
      head = i;
    }
    bool any = false;
    for (const std::uint32_t into : takers_) {
      own_.clear();
      for (std::uint32_t i = static_cast<std::uint32_t>(best_[into]); i != kLast; i = moves_[i].next)
        own_.push_back({moves_[i].key, moves_[i].part});
      best_[into] = kNone;
      std::sort(own_.begin(), own_.end());
      std::uint32_t root = into;
      for (const auto& [key, part] : own_) {
        if (!still(root, part)) continue;
        const std::uint32_t keep = std::min(root, part), gone = std::max(root, part);
        Stats<Sum> both = stats_[root];
        add_into(both, stats_[part]);
        stats_[keep] = both;
        set_mean(keep);
        parent_[gone] = keep;
        mark(keep), mark(gone);
        root = keep;
        any = true;
      }
    }
    return any;
  }

  // A region's move into the one it found: the key it found it by holds
  // that one's number.
  static constexpr std::uint32_t kLast = 0xFFFFFFFFu;
  struct Move {
    std::uint64_t key;
    std::uint32_t part;
    std::uint32_t next;  // the next move into the same region, or kLast
    std::uint32_t into() const { return static_cast<std::uint32_t>(key); }
  };
  std::vector<Stats<Sum>> stats_;
  std::vector<Mean> mean_;
  std::vector<std::uint32_t> parent_;
  std::vector<std::uint64_t> best_;
  std::vector<std::uint8_t> changed_;
  std::vector<std::uint32_t> changes_, offered_;
  Edges edges_;
  std::vector<Move> moves_;
  std::vector<std::uint32_t> takers_;
  std::vector<std::pair<std::uint64_t, std::uint32_t>> own_;  // key, part
};

// The picture in bands of rows, as the steps below share it out to threads.
struct Bands {
  std::size_t w, h, n;
  std::size_t rows, count, pixels;  // rows a band, bands, pixels a band
  unsigned threads;

  Bands(std::size_t width, std::size_t height)
      : w(width),
        h(height),
        n(width * height),
        rows(std::clamp<std::size_t>(kBandPixels / width, 1, height)),
        count((height + rows - 1) / rows),
        pixels(rows * width),
        threads(worker_threads()) {}
  std::size_t begin(std::size_t b) const { return b * pixels; }
  std::size_t end(std::size_t b) const { return std::min(n, (b + 1) * pixels); }
};

// A row of RGBA pixels as words: the colour as red, green, blue, tagged as
// a set of one, or kNoRegion where the pixel is transparent.
template <typename Sum>
void write_words(const std::uint8_t* row, std::size_t w, std::uint32_t* out) {
  using Pixels = Sets<Sum>;
  std::size_t x = 0;
#ifdef __SSE2__
  // Four pixels at a time: red and blue change places, and a pixel whose
  // alpha's top bit is clear (below 128) has no region.
  {
    const __m128i low_byte = _mm_set1_epi32(0xFF), green = _mm_set1_epi32(0xFF00);
    const __m128i tag = _mm_set1_epi32(static_cast<int>(Pixels::single(0)));
    for (; x + 4 <= w; x += 4) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 4 * x));
      const __m128i rgb =
          _mm_or_si128(_mm_or_si128(_mm_slli_epi32(_mm_and_si128(v, low_byte), 16), _mm_and_si128(v, green)),
                       _mm_or_si128(_mm_and_si128(_mm_srli_epi32(v, 16), low_byte), tag));
      const __m128i opaque = _mm_srai_epi32(v, 31);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x),
                       _mm_or_si128(_mm_and_si128(opaque, rgb), _mm_andnot_si128(opaque, _mm_set1_epi32(-1))));
    }
  }
#endif
  for (; x < w; ++x) {
    const std::uint8_t* p = row + 4 * x;
    out[x] = p[3] < 128 ? kNoRegion : Pixels::single((std::uint32_t(p[0]) << 16) | (std::uint32_t(p[1]) << 8) | p[2]);
  }
}

// The colours of band b's pixels counted into `table`, by palette key.
void count_band(const Bands& bands, std::size_t b, const std::uint32_t* const word, const Palette& palette,
                std::vector<std::uint32_t>& table) {
  const auto no_key = static_cast<std::uint32_t>(palette.table_size());
  // One counter more, at no_key, for the pixels of no region.
  if (table.empty()) table.assign(palette.table_size() + 1, 0);
  std::uint32_t* const at = table.data();
  const Palette::Keyer key = palette.keyer();
  std::array<std::uint32_t, 1024> keys;
  for (std::size_t i = bands.begin(b), end = bands.end(b); i < end; i += keys.size()) {
    const std::size_t m = std::min(keys.size(), end - i);
    key.keys(word + i, m, no_key, keys.data());
    for (std::size_t j = 0; j < m; ++j) ++at[keys[j]];
  }
}

// Reads the rows into the words; false if one could not be read. Where the
// palette is made from a table, the colours are counted a band at a time as
// soon as its rows are in, by each thread into a table of its own.
template <typename Sum>
bool read_colours(const Bands& bands, const RowSource& rows, std::uint32_t* const word, const Palette& palette,
                  std::vector<std::vector<std::uint32_t>>& counts) {
  const std::size_t w = bands.w, h = bands.h, band_count = bands.count;
  const std::size_t counters = std::min<std::size_t>(bands.threads, band_count);
  counts.resize(palette.tabled() ? counters : 0);
  std::mutex ready_lock;
  std::condition_variable ready_changed;
  std::size_t ready = 0;  // bands whose rows are all in
  bool unreadable = false;
  std::atomic<std::size_t> next{0};
  std::exception_ptr failure;
  auto count_bands = [&](std::size_t t) {
    try {
      for (std::size_t b; (b = next.fetch_add(1)) < band_count;) {
        {
          std::unique_lock lock(ready_lock);
          ready_changed.wait(lock, [&] { return ready > b || unreadable; });
          if (unreadable) return;
        }
        count_band(bands, b, word, palette, counts[t]);
      }
    } catch (...) {
      std::lock_guard lock(ready_lock);
      if (!failure) failure = std::current_exception();
      next = band_count;
    }
  };
  std::vector<std::thread> helpers;
  if (palette.tabled())
    for (std::size_t t = 1; t < counters; ++t) helpers.emplace_back(count_bands, t);
  for (std::size_t y = 0; y < h; ++y) {
    const std::uint8_t* row = rows(static_cast<int>(y));
    if (!row) {
      std::lock_guard lock(ready_lock);
      unreadable = true;
      break;
    }
    write_words<Sum>(row, w, word + y * w);
    if (y + 1 == h || (y + 1) % bands.rows == 0) {
      {
        std::lock_guard lock(ready_lock);
        ready = y / bands.rows + 1;
      }
      ready_changed.notify_all();
    }
  }
  ready_changed.notify_all();
  if (palette.tabled()) count_bands(0);
  for (std::thread& t : helpers) t.join();
  helpers.clear();
  if (failure) std::rethrow_exception(failure);
  return !unreadable;
}

// The palette from the threads' counts, or else from every pixel's colour.
void make_palette(const std::uint32_t* const word, std::size_t n, std::vector<std::vector<std::uint32_t>> counts,
                  Palette& palette) {
  if (palette.tabled()) {
    // A thread that found no band to count has no table.
    std::vector<std::uint32_t> all(palette.table_size(), 0);
    for (const std::vector<std::uint32_t>& table : counts)
      if (!table.empty())
        for (std::size_t k = 0; k < all.size(); ++k) all[k] += table[k];
    counts = {};
    palette.make_from_table(all);
  } else {
    std::vector<std::uint32_t> keys;
    for (std::size_t i = 0; i < n; ++i)
      if (word[i] != kNoRegion) keys.push_back(palette.key(word[i]));
    palette.make_from_keys(keys);
  }
}

// The colour sums of the pixels from i to stop, each of whose words then
// points to `root`.
template <typename Sum>
Stats<Sum> take_run(std::uint32_t* const word, std::uint32_t i, const std::uint32_t stop, const std::uint32_t root) {
  Stats<Sum> run{stop - i, {0, 0, 0}};
#ifdef __SSE2__
  // Four pixels at a time: each channel's bytes summed by their
  // absolute differences from zero.
  if (stop - i >= 4) {
    const __m128i red = _mm_set1_epi32(0xFF0000), green = _mm_set1_epi32(0xFF00), blue = _mm_set1_epi32(0xFF);
    const __m128i zero = _mm_setzero_si128(), to_root = _mm_set1_epi32(static_cast<int>(root));
    __m128i r = zero, g = zero, b = zero;
    for (; i + 4 <= stop; i += 4) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(word + i));
      r = _mm_add_epi64(r, _mm_sad_epu8(_mm_and_si128(v, red), zero));
      g = _mm_add_epi64(g, _mm_sad_epu8(_mm_and_si128(v, green), zero));
      b = _mm_add_epi64(b, _mm_sad_epu8(_mm_and_si128(v, blue), zero));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(word + i), to_root);
    }
    auto total = [](__m128i v) {
      return Sum(static_cast<std::uint32_t>(_mm_cvtsi128_si32(v))) +
             Sum(static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(v, 8))));
    };
    run.sum[0] += total(r), run.sum[1] += total(g), run.sum[2] += total(b);
  }
#endif
  for (; i < stop; ++i) {
    const std::uint32_t rgb = word[i];
    run.sum[0] += (rgb >> 16) & 0xFF, run.sum[1] += (rgb >> 8) & 0xFF, run.sum[2] += rgb & 0xFF;
    word[i] = root;
  }
  return run;
}

// The sets of each band, joined from runs of one palette entry, with the
// entries of each band's first and last rows kept for the seams.
template <typename Sum>
struct BandSets {
  std::vector<Slots<Sum>> slots;
  std::vector<std::size_t> sets;  // how many sets each band has, when joined
  std::vector<std::uint32_t> seam_rows;
};

// Band b's runs of one palette entry joined into sets.
template <typename Sum>
void join_band(const Bands& bands, std::size_t b, std::uint32_t* const word, const Palette& palette, Table<Sum>& table,
               BandSets<Sum>& out) {
  using Pixels = Sets<Sum>;
  const std::size_t w = bands.w, h = bands.h;
  const Palette::Keyer key = palette.keyer();
  const std::uint32_t* const entries = palette.entries();
  const auto no_key = static_cast<std::uint32_t>(palette.table_size());
  Pixels sets(word, table.get(), Slots<Sum>(table));
  std::size_t started = 0;  // sets
  const std::size_t y0 = b * bands.rows, y1 = std::min(h, y0 + bands.rows);
  std::vector<std::uint32_t> above(w, kNoRegion), here(w, kNoRegion);
  for (std::size_t y = y0; y < y1; ++y) {
    const std::uint32_t start = static_cast<std::uint32_t>(y * w);
    key.keys(word + start, w, no_key, here.data());
    if (entries)
      for (std::size_t x = 0; x < w; ++x) here[x] = entries[here[x]];
    else
      for (std::size_t x = 0; x < w; ++x) here[x] = here[x] == no_key ? kNoRegion : palette.entry(here[x]);
    if (y == y0) std::copy(here.begin(), here.end(), out.seam_rows.begin() + 2 * b * w);
    if (y + 1 == y1) std::copy(here.begin(), here.end(), out.seam_rows.begin() + (2 * b + 1) * w);
    const bool inner = y > y0;
    // A run of one entry at a time: its first pixel's set, joined with
    // those of the runs of that entry above it, then the rest of its
    // pixels added at once.
    for (std::size_t x = 0; x < w;) {
      const std::uint32_t c = here[x];
      std::size_t end = x + 1;
      while (end < w && here[end] == c) ++end;
      if (c == kNoRegion) {
        x = end;
        continue;
      }
      const std::uint32_t first = start + static_cast<std::uint32_t>(x);
      std::uint32_t root;
      std::size_t rest = x;  // the first pixel that joins the set
      if (inner && above[x] == c) {
        root = sets.find(first - static_cast<std::uint32_t>(w));
      } else {
        root = first;  // its word is its colour already
        ++rest;
        ++started;
      }
      if (inner)
        for (std::size_t k = x + 1; k < end; ++k)
          if (above[k] == c && above[k - 1] != c) {
            const std::uint32_t r = sets.find(start + static_cast<std::uint32_t>(k) - static_cast<std::uint32_t>(w));
            if (r != root) root = sets.unite(root, r);
          }
      if (rest < end)
        sets.add_pixels(root, take_run<Sum>(word, start + static_cast<std::uint32_t>(rest),
                                            start + static_cast<std::uint32_t>(end), root));
      x = end;
    }
    above.swap(here);
  }
  out.slots[b] = std::move(sets.slots());
  out.sets[b] = started - sets.unions();
}

// The bands' sets as one: equal entries join across the seams.
template <typename Sum>
void join_seams(const Bands& bands, const std::vector<std::uint32_t>& seam_rows, Sets<Sum>& sets) {
  const std::size_t w = bands.w;
  for (std::size_t b = 1; b < bands.count; ++b) {
    const std::uint32_t* last = seam_rows.data() + (2 * b - 1) * w;
    const std::uint32_t* first = seam_rows.data() + 2 * b * w;
    const std::uint32_t start = static_cast<std::uint32_t>(b * bands.pixels);
    for (std::size_t x = 0; x < w; ++x) {
      if (first[x] == kNoRegion || first[x] != last[x]) continue;
      const std::uint32_t i = start + static_cast<std::uint32_t>(x);
      const std::uint32_t r = sets.find(i), above = sets.find(i - static_cast<std::uint32_t>(w));
      if (r != above) sets.unite(r, above);
    }
  }
}

// The sets as parts, numbered in the raster order of their first pixels,
// which are their roots: every other pixel points to an earlier one. Each
// pixel's word becomes its part's number.
template <typename Sum>
struct Parts {
  std::vector<Stats<Sum>> stats;
  std::vector<std::uint32_t> singles;  // the pixel of each part of one, in order
};

// Numbering in one pass, for few threads.
template <typename Sum>
void number_in_order(const Bands& bands, std::uint32_t* const word, const Sets<Sum>& sets, std::size_t sets_left,
                     Parts<Sum>& parts) {
  parts.stats.reserve(sets_left);
  for (std::uint32_t i = 0; i < bands.n; ++i) {
    const std::uint32_t p = word[i];
    if (p == kNoRegion) continue;
    if (!Sets<Sum>::is_root_word(p)) {
      word[i] = word[p];
      continue;
    }
    parts.stats.push_back(sets.stats(i));
    if (parts.stats.back().area == 1) parts.singles.push_back(i);
    word[i] = static_cast<std::uint32_t>(parts.stats.size() - 1);
  }
}

// Numbering on more threads, a band each: first every pixel points straight
// to its root: a pixel's word only ever moves to an earlier pixel of its
// set, so one looked at from another band while that band's thread
// rewrites it leads to the same root either way.
template <typename Sum>
void number_in_bands(const Bands& bands, std::uint32_t* const word, const Sets<Sum>& sets, Parts<Sum>& parts) {
  using Pixels = Sets<Sum>;
  const std::size_t band_count = bands.count;
  std::vector<std::size_t> first_id(band_count + 1, 0);
  in_parallel(band_count, bands.threads, [&](std::size_t b) {
    std::size_t roots = 0;
    for (std::size_t i = bands.begin(b), end = bands.end(b); i < end; ++i) {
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
  parts.stats.resize(first_id[band_count]);
  std::vector<std::uint32_t> first_pixel(first_id[band_count]);
  // A root's word becomes its number, tagged so that it still reads as a
  // root until every pixel has looked it up.
  in_parallel(band_count, bands.threads, [&](std::size_t b) {
    std::uint32_t id = static_cast<std::uint32_t>(first_id[b]);
    for (std::size_t i = bands.begin(b), end = bands.end(b); i < end; ++i) {
      const std::uint32_t p = word[i];
      if (p == kNoRegion || !Pixels::is_root_word(p)) continue;
      parts.stats[id] = sets.stats(static_cast<std::uint32_t>(i));
      first_pixel[id] = static_cast<std::uint32_t>(i);
      word[i] = Pixels::kTag | id++;
    }
  });
  in_parallel(band_count, bands.threads, [&](std::size_t b) {
    for (std::size_t i = bands.begin(b), end = bands.end(b); i < end; ++i) {
      const std::uint32_t p = word[i];
      if (!Pixels::is_root_word(p)) word[i] = word[p] & Pixels::kValue;
    }
  });
  for (std::uint32_t id = 0; id < first_pixel.size(); ++id) {
    word[first_pixel[id]] = id;
    if (parts.stats[id].area == 1) parts.singles.push_back(first_pixel[id]);
  }
}

// The picture's sets: runs of one palette entry joined in bands, then
// across the seams, and numbered as parts.
template <typename Sum>
Parts<Sum> find_parts(const Bands& bands, std::uint32_t* const word, const Palette& palette) {
  Table<Sum> table(bands.n, bands.count);
  BandSets<Sum> found{std::vector<Slots<Sum>>(bands.count), std::vector<std::size_t>(bands.count),
                      std::vector<std::uint32_t>(2 * bands.count * bands.w, kNoRegion)};
  in_parallel(bands.count, bands.threads, [&](std::size_t b) { join_band(bands, b, word, palette, table, found); });
  Sets<Sum> sets(word, table.get(), Slots<Sum>());
  for (Slots<Sum>& slots : found.slots) sets.slots().add(std::move(slots));
  found.slots = {};
  join_seams(bands, found.seam_rows, sets);
  found.seam_rows = {};
  Parts<Sum> parts;
  if (bands.threads <= 2 || bands.count == 1) {
    std::size_t sets_left = 0;
    for (const std::size_t count : found.sets) sets_left += count;
    number_in_order(bands, word, sets, sets_left - sets.unions(), parts);
  } else {
    number_in_bands(bands, word, sets, parts);
  }
  table.reset();
  return parts;
}

// Most parts of a photo are single pixels. Each joins the closest part
// of two or more pixels next to it closer than the gradient step, as
// the parts are before any joins (so no choice depends on another), and
// the graph is made of what is left. They are looked up from the list of
// their pixels made as the parts were numbered, not by going through
// every pixel.
template <typename Sum>
void join_singles(const Bands& bands, std::uint32_t* const word, int step, Parts<Sum>& found) {
  const std::size_t w = bands.w, h = bands.h;
  std::vector<Stats<Sum>>& parts = found.stats;
  std::vector<std::uint32_t>& singles = found.singles;
  std::vector<std::uint32_t> join(parts.size());
  for (std::uint32_t p = 0; p < join.size(); ++p) join[p] = p;
  const double limit = step;
  constexpr std::size_t kSingles = std::size_t(1) << 16;  // a thread's share at a time
  in_parallel((singles.size() + kSingles - 1) / kSingles, bands.threads, [&](std::size_t b) {
    for (std::size_t k = b * kSingles, end = std::min(singles.size(), (b + 1) * kSingles); k < end; ++k) {
      const std::size_t i = singles[k], y = i / w, x = i % w;
      const std::uint32_t p = word[i];
      std::uint32_t best = p;
      double nearest = limit;
      auto weigh = [&](std::uint32_t q) {
        if (q == kNoRegion || parts[q].area < 2) return;
        const double d = apart(parts[p], parts[q]);
        if (d < nearest || (d == nearest && best != p && q < best)) nearest = d, best = q;
      };
      if (x > 0) weigh(word[i - 1]);
      if (x + 1 < w) weigh(word[i + 1]);
      if (y > 0) weigh(word[i - w]);
      if (y + 1 < h) weigh(word[i + w]);
      join[p] = best;
    }
  });
  singles = {};
  // A part that joined another is left with no area.
  for (std::uint32_t p = 0; p < join.size(); ++p)
    if (join[p] != p) add_into(parts[join[p]], parts[p]), parts[p].area = 0;
  // What is left numbered in order, and every pixel relabelled.
  std::vector<std::uint32_t> number(parts.size());
  std::uint32_t kept = 0;
  for (std::uint32_t p = 0; p < join.size(); ++p)
    if (parts[p].area != 0) parts[kept] = parts[p], number[p] = kept++;
  for (std::uint32_t p = 0; p < join.size(); ++p) join[p] = number[join[p]];
  number = {};
  in_parallel(bands.count, bands.threads, [&](std::size_t b) {
    for (std::size_t i = bands.begin(b), end = bands.end(b); i < end; ++i)
      if (word[i] != kNoRegion) word[i] = join[word[i]];
  });
  parts.resize(kept);
  parts.shrink_to_fit();
}

// Band b's pairs of sets that touch, each to take(edge). A border is left
// out where the same two sets met at its first corner already, on a
// border found before it, or where the same pair was found shortly
// before: a boundary is then mostly listed once. Only which pairs touch
// matters to the merging, not how often or in what order.
template <typename Take>
void band_edges(const Bands& bands, std::size_t b, const std::uint32_t* const word, Take&& take) {
  const std::size_t w = bands.w, h = bands.h;
  constexpr int kRecentBits = 12;
  std::array<Edge, std::size_t(1) << kRecentBits> recent;
  recent.fill(~Edge(0));
  auto found = [&](std::uint32_t a, std::uint32_t c) {
    const Edge e = edge(a, c);
    Edge& seen = recent[recent_slot(e, kRecentBits)];
    if (seen == e) return;
    seen = e;
    take(e);
  };
  const std::size_t y0 = b * bands.rows, y1 = std::min(h, y0 + bands.rows);
  for (std::size_t y = y0; y < y1; ++y) {
    const std::uint32_t* row = word + y * w;
    const std::uint32_t* up = y > 0 ? row - w : nullptr;
    for (std::size_t x = 0; x < w; ++x) {
#ifdef __SSE2__
      // Inside a set, four pixels at a time: each the same as the pixel
      // on its left and the one above it.
      if (up && x > 0) {
        while (x + 4 <= w) {
          const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x));
          const __m128i left = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x - 1));
          const __m128i above = _mm_loadu_si128(reinterpret_cast<const __m128i*>(up + x));
          const __m128i same = _mm_and_si128(_mm_cmpeq_epi32(here, left), _mm_cmpeq_epi32(here, above));
          if (_mm_movemask_epi8(same) != 0xFFFF) break;
          x += 4;
        }
        if (x >= w) break;
      }
#endif
      const std::uint32_t a = row[x];
      if (a == kNoRegion) continue;
      const std::uint32_t l = x > 0 ? row[x - 1] : kNoRegion, t = up ? up[x] : kNoRegion;
      const std::uint32_t d = up && x > 0 ? up[x - 1] : kNoRegion;  // above on the left
      // The left border, l|a, meets at its top the borders d|t and d/l.
      if (l != a && l != kNoRegion && !(d == a || (d == l && t == a))) found(a, l);
      // The top border, t/a, meets at its left d|t, d/l and l|a.
      if (t != a && t != kNoRegion && !(d == a || (d == t && l == a) || l == t)) found(a, t);
    }
  }
}

// The graph: every pair of sets that touch, found a band at a time.
Edges find_edges(const Bands& bands, const std::uint32_t* const word) {
  std::vector<Edges> found(bands.count);
  in_parallel(bands.count, bands.threads, [&](std::size_t b) {
    Edges& out = found[b];
    band_edges(bands, b, word, [&](Edge e) { out.push(e); });
  });
  Edges edges;
  for (Edges& band : found) edges.append(std::move(band));
  return edges;
}

// What is left of the merging as the regions, numbered in the raster order
// of their first pixels, and every pixel's word as its region's number.
template <typename Sum>
void number_regions(const Bands& bands, std::uint32_t* const word, Merging<Sum>& merging, Segmentation& seg) {
  const std::size_t n = bands.n;
  const std::size_t count = merging.size();
  std::vector<std::uint32_t> id(count);
  std::uint32_t left = 0;
  for (std::uint32_t r = 0; r < count; ++r) id[r] = merging.find(r) == r ? left++ : id[merging.find(r)];
  std::vector<std::uint32_t> first(left, kNoRegion);
  for (std::uint32_t i = 0, found = 0; found < left; ++i)
    if (word[i] != kNoRegion && first[id[word[i]]] == kNoRegion) first[id[word[i]]] = i, ++found;
  std::vector<std::uint32_t> order(left);
  for (std::uint32_t r = 0; r < left; ++r) order[r] = r;
  std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) { return first[a] < first[b]; });
  std::vector<std::uint32_t> place(left);
  for (std::uint32_t k = 0; k < left; ++k) place[order[k]] = k;
  seg.regions.resize(left);
  for (std::uint32_t r = 0; r < count; ++r) {
    if (merging.find(r) != r) continue;
    const Stats<Sum>& s = merging.stats(r);
    Region& region = seg.regions[place[id[r]]];
    region.area = s.area;
    for (int c = 0; c < 3; ++c) region.sum[c] = s.sum[c];
    region.first_pixel = first[id[r]];
  }
  for (std::uint32_t r = 0; r < count; ++r) id[r] = place[id[r]];
  in_parallel((n + kBandPixels - 1) / kBandPixels, bands.threads, [&](std::size_t b) {
    for (std::size_t i = b * kBandPixels, end = std::min(n, (b + 1) * kBandPixels); i < end; ++i)
      if (word[i] != kNoRegion) word[i] = id[word[i]];
  });
}

template <typename Sum>
std::optional<Segmentation> segment_with(int width, int height, const RowSource& rows, const Settings& settings) {
  Segmentation seg;
  seg.width = width;
  seg.height = height;
  if (std::size_t(width) * std::size_t(height) == 0) return seg;
  const Bands bands(static_cast<std::size_t>(width), static_cast<std::size_t>(height));
  const int step = std::max(settings.gradient_step, 0);
  // Each pixel's word starts as its colour, written as the rows are read.
  seg.labels.assign(bands.n, kNoRegion);
  std::uint32_t* const word = seg.labels.data();
  Palette palette(std::clamp(settings.colour_precision, 1, 8), step);
  std::vector<std::vector<std::uint32_t>> counts;
  if (!read_colours<Sum>(bands, rows, word, palette, counts)) return std::nullopt;
  make_palette(word, bands.n, std::move(counts), palette);
  Parts<Sum> parts = find_parts<Sum>(bands, word, palette);
  join_singles(bands, word, step, parts);
  Merging<Sum> merging(std::move(parts.stats), find_edges(bands, word));
  merging.merge_closer_than(static_cast<float>(step));
  merging.merge_smaller_than(static_cast<std::uint32_t>(std::max(settings.filter_speckle, 0)));
  number_regions(bands, word, merging, seg);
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

}  // namespace pw::tracer
