// What pandoc may be told from the page: its own options, read as pandoc's
// option parser reads them, with every option that runs a program or reads
// or writes a path the user did not pick refused.
#include <array>
#include <cctype>
#include <optional>

#include "converters/documents/internal.h"

namespace fs = std::filesystem;

namespace pw::documents {

namespace {

// How an option gets its value. Nothing is a bare flag. Value comes after "=" or, failing that,
// from the next word. OptionalValue comes only after "=", so a bare "--mathjax" leaves the next
// word alone.
enum class Takes { Nothing, Value, OptionalValue };
// What vet_pandoc_args does with an option once its value is known. Runs and ReadsPath are refused
// outright, Pass copies the words unchanged, and the rest check or rewrite the value.
enum class Rule {
  Pass,
  Runs,       // runs another program or writes files
  ReadsPath,  // reads (or writes) a file or folder it names
  Format,     // a reader or writer by name, never a Lua program
  Metadata,   // KEY[:VALUE] whose key must not name a file
  Variable,   // as Metadata, and the value reaches templates raw
  Engine,     // a PDF engine by name, found on the path
  Media,      // kept inside the output's folder
  Style,      // a highlight style by name, never a file
  NoUrl,      // a flag whose optional value is a URL to fetch
};

// One row of the table: the long name long_option matches, the letter short_option matches, how
// the value is found, and which Rule judges it.
struct Option {
  std::string_view name;
  char letter;  // 0: none
  Takes takes;
  Rule rule;
};

// pandoc 2.17's options.
constexpr Option kOptions[] = {
    {"from", 'f', Takes::Value, Rule::Format},
    {"read", 'r', Takes::Value, Rule::Format},
    {"to", 't', Takes::Value, Rule::Format},
    {"write", 'w', Takes::Value, Rule::Format},
    {"output", 'o', Takes::Value, Rule::Runs},
    {"data-dir", 0, Takes::Value, Rule::ReadsPath},
    {"metadata", 'M', Takes::Value, Rule::Metadata},
    {"metadata-file", 0, Takes::Value, Rule::ReadsPath},
    {"defaults", 'd', Takes::Value, Rule::Runs},
    {"file-scope", 0, Takes::Nothing, Rule::Pass},
    {"sandbox", 0, Takes::Nothing, Rule::Pass},
    {"standalone", 's', Takes::Nothing, Rule::Pass},
    {"template", 0, Takes::Value, Rule::ReadsPath},
    {"variable", 'V', Takes::Value, Rule::Variable},
    {"wrap", 0, Takes::Value, Rule::Pass},
    {"ascii", 0, Takes::Nothing, Rule::Pass},
    {"toc", 0, Takes::Nothing, Rule::Pass},
    {"table-of-contents", 0, Takes::Nothing, Rule::Pass},
    {"toc-depth", 0, Takes::Value, Rule::Pass},
    {"number-sections", 'N', Takes::Nothing, Rule::Pass},
    {"number-offset", 0, Takes::Value, Rule::Pass},
    {"top-level-division", 0, Takes::Value, Rule::Pass},
    {"extract-media", 0, Takes::Value, Rule::Media},
    {"resource-path", 0, Takes::Value, Rule::ReadsPath},
    {"include-in-header", 'H', Takes::Value, Rule::ReadsPath},
    {"include-before-body", 'B', Takes::Value, Rule::ReadsPath},
    {"include-after-body", 'A', Takes::Value, Rule::ReadsPath},
    {"no-highlight", 0, Takes::Nothing, Rule::Pass},
    {"highlight-style", 0, Takes::Value, Rule::Style},
    {"syntax-definition", 0, Takes::Value, Rule::ReadsPath},
    {"dpi", 0, Takes::Value, Rule::Pass},
    {"eol", 0, Takes::Value, Rule::Pass},
    {"columns", 0, Takes::Value, Rule::Pass},
    {"preserve-tabs", 'p', Takes::Nothing, Rule::Pass},
    {"tab-stop", 0, Takes::Value, Rule::Pass},
    {"pdf-engine", 0, Takes::Value, Rule::Engine},
    {"pdf-engine-opt", 0, Takes::Value, Rule::Runs},
    {"reference-doc", 0, Takes::Value, Rule::ReadsPath},
    {"self-contained", 0, Takes::Nothing, Rule::Pass},
    {"request-header", 0, Takes::Value, Rule::Pass},
    {"no-check-certificate", 0, Takes::Nothing, Rule::Pass},
    {"abbreviations", 0, Takes::Value, Rule::ReadsPath},
    {"indented-code-classes", 0, Takes::Value, Rule::Pass},
    {"default-image-extension", 0, Takes::Value, Rule::Pass},
    {"filter", 'F', Takes::Value, Rule::Runs},
    {"lua-filter", 'L', Takes::Value, Rule::Runs},
    {"shift-heading-level-by", 0, Takes::Value, Rule::Pass},
    {"base-header-level", 0, Takes::Value, Rule::Pass},
    {"strip-empty-paragraphs", 0, Takes::Nothing, Rule::Pass},
    {"track-changes", 0, Takes::Value, Rule::Pass},
    {"strip-comments", 0, Takes::Nothing, Rule::Pass},
    {"reference-links", 0, Takes::Nothing, Rule::Pass},
    {"reference-location", 0, Takes::Value, Rule::Pass},
    {"atx-headers", 0, Takes::Nothing, Rule::Pass},
    {"markdown-headings", 0, Takes::Value, Rule::Pass},
    {"listings", 0, Takes::Nothing, Rule::Pass},
    {"incremental", 'i', Takes::Nothing, Rule::Pass},
    {"slide-level", 0, Takes::Value, Rule::Pass},
    {"section-divs", 0, Takes::Nothing, Rule::Pass},
    {"html-q-tags", 0, Takes::Nothing, Rule::Pass},
    {"email-obfuscation", 0, Takes::Value, Rule::Pass},
    {"id-prefix", 0, Takes::Value, Rule::Pass},
    {"title-prefix", 'T', Takes::Value, Rule::Pass},
    {"css", 'c', Takes::Value, Rule::ReadsPath},
    {"epub-subdirectory", 0, Takes::Value, Rule::Pass},
    {"epub-cover-image", 0, Takes::Value, Rule::ReadsPath},
    {"epub-metadata", 0, Takes::Value, Rule::ReadsPath},
    {"epub-embed-font", 0, Takes::Value, Rule::ReadsPath},
    {"epub-chapter-level", 0, Takes::Value, Rule::Pass},
    {"ipynb-output", 0, Takes::Value, Rule::Pass},
    {"citeproc", 'C', Takes::Nothing, Rule::Pass},
    {"bibliography", 0, Takes::Value, Rule::ReadsPath},
    {"csl", 0, Takes::Value, Rule::ReadsPath},
    {"citation-abbreviations", 0, Takes::Value, Rule::ReadsPath},
    {"natbib", 0, Takes::Nothing, Rule::Pass},
    {"biblatex", 0, Takes::Nothing, Rule::Pass},
    {"mathml", 0, Takes::Nothing, Rule::Pass},
    {"webtex", 0, Takes::OptionalValue, Rule::NoUrl},
    {"mathjax", 0, Takes::OptionalValue, Rule::NoUrl},
    {"katex", 0, Takes::OptionalValue, Rule::NoUrl},
    {"gladtex", 0, Takes::Nothing, Rule::Pass},
    {"trace", 0, Takes::Nothing, Rule::Pass},
    {"dump-args", 0, Takes::Nothing, Rule::Pass},
    {"ignore-args", 0, Takes::Nothing, Rule::Pass},
    {"verbose", 0, Takes::Nothing, Rule::Pass},
    {"quiet", 0, Takes::Nothing, Rule::Pass},
    {"fail-if-warnings", 0, Takes::Nothing, Rule::Pass},
    {"log", 0, Takes::Value, Rule::Runs},
    {"bash-completion", 0, Takes::Nothing, Rule::Pass},
    {"list-input-formats", 0, Takes::Nothing, Rule::Pass},
    {"list-output-formats", 0, Takes::Nothing, Rule::Pass},
    {"list-extensions", 0, Takes::OptionalValue, Rule::Format},
    {"list-highlight-languages", 0, Takes::Nothing, Rule::Pass},
    {"list-highlight-styles", 0, Takes::Nothing, Rule::Pass},
    {"print-default-template", 'D', Takes::Value, Rule::Format},
    {"print-default-data-file", 0, Takes::Value, Rule::ReadsPath},
    {"print-highlight-style", 0, Takes::Value, Rule::Style},
    {"version", 'v', Takes::Nothing, Rule::Pass},
    {"help", 'h', Takes::Nothing, Rule::Pass},
};

// Reasons shared by the many rows refused for the same cause; they follow "is not allowed: " in
// the message.
const char* const kRuns = "it runs another program or writes files outside the output";
const char* const kReadsPath = "it reads or writes a file the user did not pick";

// Every refusal goes through here, so each message quotes the argument with its value, as in -o
// out.pdf, before the reason.
ConversionError refused(std::string_view arg, std::string_view why) {
  return ConversionError::failed("the pandoc argument \"" + std::string(arg) + "\" is not allowed: " +
                                 std::string(why));
}

// pandoc takes an exact name, else the one option the name begins.
const Option* long_option(std::string_view name) {
  // An exact name returns at once. Otherwise the first row the name begins is kept, and a second
  // one makes the name ambiguous: "--stand" finds only standalone, while "--ta" begins both
  // table-of-contents and tab-stop and finds nothing.
  const Option* found = nullptr;
  for (const auto& o : kOptions) {
    if (o.name == name) return &o;
    if (o.name.starts_with(name)) {
      if (found) return nullptr;  // ambiguous: pandoc refuses it too
      found = &o;
    }
  }
  // An empty name never matches, and a name that begins no row gives none as well.
  return name.empty() ? nullptr : found;
}

// Letters are distinct across the table, so the first match is the only one.
const Option* short_option(char letter) {
  for (const auto& o : kOptions)
    if (o.letter == letter) return &o;
  return nullptr;
}

// True when text is non-empty and each byte is a letter, a digit or one of extra. The cast to
// unsigned char keeps high bytes in isalnum's range. With "_+-", "markdown+smart" passes, while
// "./x.lua" fails on '.' and '/'.
bool only(std::string_view text, std::string_view extra) {
  if (text.empty()) return false;
  for (char c : text)
    if (!std::isalnum(static_cast<unsigned char>(c)) && extra.find(c) == std::string_view::npos) return false;
  return true;
}

}  // namespace

// The key ends at the first ':' or '=' and is trimmed and lower-cased, so " CSL : x.csl" gives
// "csl". The result is the matched key, or none when the key names no file.
std::optional<std::string> file_named_by_key(std::string_view key_value) {
  std::string key(key_value.substr(0, key_value.find_first_of(":=")));
  key = ascii_lower(text::trim(key));
  // Keys whose value pandoc reads as a file: citations, and the style
  // sheets and cover that HTML and EPUB writers embed.
  for (std::string_view k : {"bibliography", "csl", "citation-abbreviations", "css", "stylesheet", "cover-image"})
    if (key == k) return key;
  return std::nullopt;
}

bool raw_template_text_safe(std::string_view value) {
  // Templates take variables as they are: a backslash (or TeX's ^^5c) would
  // be a TeX command such as \input, a "<" an HTML element that embeds a file.
  return value.find_first_of("\\^<>") == std::string_view::npos;
}

// Letters, digits, '-' and '_' only: "breeze-dark" passes, while "my.theme" and "a/b" do not.
bool plain_style_name(std::string_view name) { return only(name, "-_"); }

// Two distinct failures. A name not on the known list is refused as running a program, and a known
// one missing from the path is a tool-not-found error. On success the result is what
// pdf_engine_on_path found.
ConvResult<std::string> named_pdf_engine(std::string_view engine) {
  if (!is_known_pdf_engine(engine)) return fail(refused("--pdf-engine=" + std::string(engine), kRuns));
  auto found = pdf_engine_on_path(engine);
  if (!found) return fail(ConversionError::tool_not_found(std::string(engine)));
  return *found;
}

// Returns the words for pandoc in order, some values rewritten; the first refused word fails the
// whole call. output_folder serves only to anchor --extract-media.
ConvResult<std::vector<std::string>> vet_pandoc_args(const std::vector<std::string>& words,
                                                     const fs::path& output_folder) {
  std::vector<std::string> out;
  // Checks one option's value and adds what pandoc gets.
  auto take = [&](const Option& o, const std::string& shown, const std::vector<std::string>& as_given,
                  const std::optional<std::string>& value) -> ConvStatus {
    switch (o.rule) {
      case Rule::Runs: return fail(refused(shown, kRuns));
      case Rule::ReadsPath: return fail(refused(shown, kReadsPath));
      case Rule::Format:
        // Only a name such as "markdown+smart-raw_html" passes. A bare --list-extensions has no
        // value and passes too.
        if (value && !only(*value, "_+-")) return fail(refused(shown, "readers and writers are named, never a file"));
        break;
      case Rule::Metadata:
      case Rule::Variable:
        // "--metadata=Bibliography:refs.bib" is refused here, since its key names a file.
        if (file_named_by_key(*value)) return fail(refused(shown, kReadsPath));
        if (o.rule == Rule::Variable && !raw_template_text_safe(*value))
          return fail(refused(shown, "its value would reach the document as TeX or HTML code"));
        break;
      case Rule::Style:
        if (!plain_style_name(*value)) return fail(refused(shown, "a highlight style is named, never a file"));
        break;
      case Rule::NoUrl:
        // The bare flag passes; any "=URL" is refused.
        if (value) return fail(refused(shown, "it would fetch or embed what the address names"));
        break;
      case Rule::Engine: {
        auto engine = named_pdf_engine(*value);
        if (!engine) {
          // A known engine that is missing keeps its own error, so the message says it is not
          // installed rather than forbidden.
          if (engine.error().kind() == ConversionError::Kind::ToolNotFound) return fail(engine.error());
          return fail(refused(shown, kRuns));
        }
        // The value found on the path replaces the name given.
        out.push_back("--pdf-engine=" + *engine);
        return {};
      }
      case Rule::Media: {
        // Normalizing first folds "..". So "img/../../x" becomes "../x" and is refused by its
        // first element, while "img/../x" becomes "x" and is kept.
        fs::path media = fs::path(*value).lexically_normal();
        if (media.is_absolute() || media.empty() || *media.begin() == "..")
          return fail(refused(shown, "media may only go into a folder beside the output"));
        // pandoc gets the folder joined under output_folder, not the value as given.
        out.push_back("--extract-media=" + (output_folder / media).string());
        return {};
      }
      case Rule::Pass: break;
    }
    // Words pass as written, so an abbreviation such as "--stand" reaches pandoc unchanged and
    // resolves there to the same row.
    out.insert(out.end(), as_given.begin(), as_given.end());
    return {};
  };

  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& w = words[i];
    // Checked before the dash test below, which would also reject "+RTS", so these words get their
    // own reason.
    if (w.starts_with("+RTS") || w.starts_with("--RTS") || w == "-RTS")
      return fail(refused(w, "it changes how pandoc itself runs"));
    // "-" alone and any word not starting with '-' would be taken as an input file, and after "--"
    // every following word would be one.
    if (w.size() < 2 || w[0] != '-' || w == "--")
      return fail(refused(w, "it would be read as another input file"));

    if (w.starts_with("--")) {
      std::string name = w.substr(2);
      std::optional<std::string> value;
      // The name ends at the first '=', so "--metadata=a=b" gives the name "metadata" and the
      // value "a=b".
      if (size_t eq = name.find('='); eq != std::string::npos) {
        value = name.substr(eq + 1);
        name.resize(eq);
      }
      const Option* o = long_option(name);
      // Unknown and ambiguous names alike are refused.
      if (!o) return fail(refused(w, "it is not an option of this pandoc"));
      std::vector<std::string> given{w};
      std::string shown = w;
      // "--toc=2" is refused, since toc is a flag.
      if (o->takes == Takes::Nothing && value) return fail(refused(w, "it takes no value"));
      // Only a required value takes the next word; an OptionalValue without "=" stays a flag.
      if (o->takes == Takes::Value && !value) {
        if (i + 1 >= words.size()) return fail(refused(w, "it needs a value"));
        // The next word is the value whatever it looks like, and ++i keeps the outer loop from
        // reading it again as an option.
        value = words[++i];
        given.push_back(*value);
        shown += " " + *value;
      }
      PW_TRY(take(*o, shown, given, value));
      continue;
    }

    // Short options, several in one word; one that takes a value takes the
    // rest of the word, or the next word.
    for (size_t k = 1; k < w.size(); ++k) {
      // Each letter after the dash is its own option, so "-sN" holds standalone and
      // number-sections.
      const Option* o = short_option(w[k]);
      if (!o) return fail(refused(w, "it is not an option of this pandoc"));
      if (o->takes == Takes::Nothing) {
        // A run of flags is pushed once, as the whole word, when its last letter is reached. If a
        // value-taking letter follows them, they ride along in that word's as_given instead.
        if (k + 1 == w.size()) out.push_back(w);
        continue;
      }
      std::vector<std::string> given{w};
      // For "-Mkey=v" the value is "key=v". For a bare "-M" it is empty, and the next word is
      // taken.
      std::string value = w.substr(k + 1), shown = w;
      if (value.empty()) {
        if (i + 1 >= words.size()) return fail(refused(w, "it needs a value"));
        value = words[++i];
        given.push_back(value);
        shown += " " + value;
      }
      PW_TRY(take(*o, shown, given, value));
      // The value used the rest of the word, so no letters remain to read as options.
      break;
    }
  }
  return out;
}

}  // namespace pw::documents
