// Archive to archive without a folder between: each member goes from the
// reader straight into the writer.
//
// The last copy of a repeated name wins, as unpacking over a folder would
// have it, but a stream cannot know a later copy is coming. So the first
// pass writes as it reads; at the first repeated name it stops writing and
// only reads headers to the end, noting where each name's last copy is.
// Then a second pass writes the output afresh, taking only those copies.
// Archives without repeated names are read once.
#include "converters/archive/pack.h"

#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string_view>
#include <unordered_map>

#include "converters/archive/reader.h"
#include "converters/archive/text.h"
#include "core/paths.h"

namespace fs = std::filesystem;

namespace pw::archive {

namespace {

// Every name seen so far, as a tree of components. A node is keyed by its
// parent and a hash of its component, so memory stays a few words a name
// however long the names are.
class NameIndex {
 public:
  struct Node {
    bool file = false, dir = false;
    std::uint64_t last = 0;  // the ordinal of the file's last copy
  };

  NameIndex() : nodes_(1) {}

  // The node of `rel`, and of each folder above it, made when `add`; a file
  // on the way fails as unpacking would.
  ConvResult<std::uint32_t> find(const fs::path& rel, bool add) {
    std::uint32_t at = 0;
    for (auto it = rel.begin(); it != rel.end(); ++it) {
      if (at != 0) {
        if (nodes_[at].file) return fail(ConversionError::io(errno_text(ENOTDIR)));
        nodes_[at].dir = true;
      }
      const Key key{at, std::hash<std::string_view>{}(it->native())};
      auto found = children_.find(key);
      if (found == children_.end()) {
        if (!add) return fail(ConversionError::failed("archive changed while it was read"));
        found = children_.emplace(key, static_cast<std::uint32_t>(nodes_.size())).first;
        nodes_.emplace_back();
      }
      at = found->second;
    }
    return at;
  }
  Node& operator[](std::uint32_t at) { return nodes_[at]; }

 private:
  struct Key {
    std::uint32_t parent;
    std::size_t hash;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    std::size_t operator()(const Key& k) const { return k.hash ^ (std::size_t{k.parent} * 0x9e3779b97f4a7c15ull); }
  };
  std::vector<Node> nodes_;
  std::unordered_map<Key, std::uint32_t, KeyHash> children_;
};

class RepackSink final : public Sink {
 public:
  enum class Pass { Writing, Scanning, LastCopies };

  RepackSink(PackWriter& writer, NameIndex& names, Pass pass) : writer_(writer), names_(names), pass_(pass) {}

  Pass pass() const { return pass_; }

  ConvStatus make_dir(const fs::path& rel) override {
    if (pass_ == Pass::LastCopies) return {};
    auto at = names_.find(rel, true);
    if (!at) return fail(at.error());
    auto& node = names_[*at];
    if (node.file) return fail(ConversionError::io(errno_text(ENOTDIR)));
    node.dir = true;
    return {};
  }

  ConvResult<bool> open_file(const fs::path& rel, const MemberInfo& info) override {
    auto at = names_.find(rel, pass_ != Pass::LastCopies);
    if (!at) return fail(at.error());
    auto& node = names_[*at];
    if (pass_ == Pass::LastCopies) {
      if (node.last != info.ordinal) return false;
    } else {
      if (node.dir) return fail(ConversionError::io(errno_text(EISDIR)));
      if (node.file) pass_ = Pass::Scanning;
      node.file = true;
      node.last = info.ordinal;
      if (pass_ == Pass::Scanning) return false;
    }
    if (!info.size && writer_.needs_size())
      return fail(ConversionError::failed("archive entry without a size: " + to_lossy_utf8(rel.native())));
    name_ = to_lossy_utf8(rel.generic_string());
    size_ = info.size;
    written_ = 0;
    PackEntry entry;
    entry.name = name_;
    entry.perm = info.perm & 0777;  // set-id and sticky bits are not carried into another archive
    entry.uid = info.uid;
    entry.gid = info.gid;
    entry.uname = info.uname;
    entry.gname = info.gname;
    entry.mtime = info.mtime;
    entry.size = info.size.value_or(0);
    PW_TRY(writer_.begin(entry));
    return true;
  }

  ConvStatus write(const char* data, std::size_t n) override {
    written_ += n;
    return writer_.write(data, n);
  }

  // A member whose data is not the size its header gave would be cut or
  // padded in a tar; that is a damaged archive.
  ConvStatus close_file() override {
    if (size_ && *size_ != written_)
      return fail(ConversionError::failed("archive entry " + name_ + " does not match its size"));
    return writer_.end();
  }

 private:
  PackWriter& writer_;
  NameIndex& names_;
  Pass pass_;
  std::string name_;
  std::optional<std::uint64_t> size_;
  std::uint64_t written_ = 0;
};

}  // namespace

ConvStatus repack(const fs::path& input, std::string_view format, Packer packer, const fs::path& output,
                  const WorkTick& tick, std::vector<std::string>* left_out) {
  Utf8NamesScope names_as_utf8;
  NameIndex names;
  // The share shown stays where the first pass stopped writing, and the
  // second pass fills what is left.
  double shown = 0, base = 0;
  const RepackSink* current = nullptr;
  WorkTick pass_tick;
  if (tick) {
    pass_tick = [&](double f) {
      if (current && current->pass() != RepackSink::Pass::Scanning) shown = base + (1 - base) * f;
      return tick(shown);
    };
  }

  auto writer = open_writer(packer, output);
  if (!writer) return fail(writer.error());
  RepackSink first(**writer, names, RepackSink::Pass::Writing);
  current = &first;
  PW_TRY(read_archive(input, format, first, pass_tick, left_out));
  if (first.pass() == RepackSink::Pass::Writing) return (*writer)->finish();

  writer->reset();
  auto again = open_writer(packer, output);
  if (!again) return fail(again.error());
  RepackSink second(**again, names, RepackSink::Pass::LastCopies);
  current = &second;
  base = shown;
  PW_TRY(read_archive(input, format, second, pass_tick));
  return (*again)->finish();
}

}  // namespace pw::archive
