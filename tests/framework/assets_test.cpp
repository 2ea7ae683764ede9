/*
 * Tests how the embedded web assets are found, typed and served. A fixture compresses files with
 * Brotli into the same EmbeddedAsset table the app uses. resolve_asset maps a request to a key or
 * falls back to index.html, and serve_app_asset adds the content type and the
 * Content-Security-Policy header. Further tests check the configured policy text and the window
 * settings read from the app configuration.
 */
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "framework/assets.h"
#include "framework/config.h"
#include "framework/csp.h"

using namespace pw::fw;

namespace {

std::string brotli(const std::string& in) {
  // The buffer is the encoder's worst case plus slack. BrotliEncoderCompress lowers n to the real
  // compressed size, and the string is then cut to that size.
  size_t n = BrotliEncoderMaxCompressedSize(in.size()) + 16;
  std::string out(n, '\0');
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, in.size(),
                                    reinterpret_cast<const uint8_t*>(in.data()), &n,
                                    reinterpret_cast<uint8_t*>(out.data())));
  out.resize(n);
  return out;
}

// A small table built the way the generator builds the real one.
struct Fixture {
  std::vector<std::pair<std::string, std::string>> stored;  // key, compressed
  std::vector<EmbeddedAsset> entries;
  AssetTable table;
  // All strings are stored before any pointer is taken, because growing the vector during the
  // first loop could move the strings' buffers and leave entries pointing at freed memory.
  explicit Fixture(std::map<std::string, std::string> files) {
    for (auto& [k, v] : files) stored.push_back({k, brotli(v)});
    for (auto& [k, c] : stored)
      entries.push_back({k, reinterpret_cast<const unsigned char*>(c.data()), c.size()});
    table = {entries.data(), entries.size()};
  }
};

// The placeholder appears twice, so the test can check that every occurrence gets the same nonce.
const std::string kSplash =
    "<!doctype html><style nonce=\"__PW_STYLE_NONCE__\">p{}</style><p>x</p><style nonce=\"__PW_STYLE_NONCE__\"></style>";

Fixture make_fixture() {
  return Fixture({{"/index.html", "<div id=\"root\"></div>"},
                  {"/about.html", "about"},
                  {"/docs/index.html", "docs"},
                  {"/assets/a b.js", "export {}"},
                  {"/w/m.wasm", std::string("\0asm\1\0\0\0", 8)},
                  {"/f/x.woff2", "wOF2...."},
                  {"/k/katex.min.css", "p{}"},
                  {"/splash.html", kSplash}});
}

}  // namespace

TEST(AssetTable, ResolvesKeysAndFallsBack) {
  Fixture f = make_fixture();
  struct Case {
    const char* request;
    const char* key;
    bool logged;
  } cases[] = {
      {"", "/index.html", false},
      {"/", "/index.html", false},
      {"/about", "/about.html", false},
      {"/docs", "/docs/index.html", false},
      {"/docs/", "/docs/index.html", false},
      {"/assets/a%20b.js", "/assets/a b.js", false},
      {"/assets/a b.js", "/assets/a b.js", false},
      {"/settings", "/index.html", true},
      {"/assets/main-XXXXXXXX.js", "/index.html", true},
      {"/ABOUT.html", "/index.html", true},  // keys are exact
      {"/%2e%2e/etc/passwd", "/index.html", true},
  };
  for (const auto& c : cases) {
    std::vector<std::string> log;
    const EmbeddedAsset* e = resolve_asset(f.table, c.request, [&](const std::string& s) { log.push_back(s); });
    ASSERT_NE(e, nullptr) << c.request;
    EXPECT_EQ(e->key, c.key) << c.request;
    EXPECT_EQ(!log.empty(), c.logged) << c.request;
  }
  std::vector<std::string> log;
  resolve_asset(f.table, "/settings", [&](const std::string& s) { log.push_back(s); });
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0], "Asset `/settings` not found; fallback to index.html");
}

TEST(AssetTable, PercentDecoding) {
  EXPECT_EQ(percent_decode("/a%20b%2Fc"), "/a b/c");
  // A "%" not followed by two hex digits is kept as literal text rather than rejected.
  EXPECT_EQ(percent_decode("/100%"), "/100%");
  EXPECT_EQ(percent_decode("/%zz%4"), "/%zz%4");
}

TEST(AssetTable, ContentTypes) {
  Fixture f = make_fixture();
  std::vector<CspDirective> policy = make_app_config().csp;
  struct Case {
    const char* path;
    const char* type;
  } cases[] = {{"/assets/a%20b.js", "text/javascript"}, {"/w/m.wasm", "application/wasm"},
               {"/f/x.woff2", "font/woff2"},          {"/k/katex.min.css", "text/css"},
               {"/about", "text/html"},               {"/nope.js", "text/html"}};
  // A missing "/nope.js" is served as the index fallback, so its type is text/html, not
  // JavaScript.
  for (const auto& c : cases) EXPECT_EQ(serve_app_asset(f.table, c.path, policy).content_type, c.type) << c.path;
  // Content wins over the extension.
  EXPECT_EQ(content_type_for("/x.bin", "\x89PNG\r\n\x1a\nrest"), "image/png");
}

TEST(AssetTable, SplashGetsFreshNoncesInBodyAndPolicy) {
  Fixture f = make_fixture();
  std::vector<CspDirective> policy = make_app_config().csp;
  std::set<std::string> seen;
  // Three requests must give three different nonces, so a nonce is made per response and not once
  // per process.
  for (int i = 0; i < 3; ++i) {
    SchemeResponse r = serve_app_asset(f.table, "/splash.html", policy);
    ASSERT_EQ(r.status, 200);
    std::string csp;
    for (auto& [k, v] : r.headers)
      if (k == "Content-Security-Policy") csp = v;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(csp, m, std::regex("style-src 'self' 'unsafe-inline' 'nonce-([A-Za-z0-9+/]+)'")))
        << csp;
    std::string nonce = m[1];
    // At least 22 base64 characters hold at least 128 bits.
    EXPECT_GE(nonce.size(), 22u);
    // Both style elements carry the one nonce of this response.
    std::string tag = "<style nonce=\"" + nonce + "\">";
    EXPECT_NE(r.body.find(tag), std::string::npos);
    EXPECT_NE(r.body.rfind("<style nonce=\"" + nonce + "\"></style>"), std::string::npos);
    EXPECT_EQ(r.body.find("__PW_STYLE_NONCE__"), std::string::npos);
    // The first script-src found is the configured one, so no nonce was added to scripts.
    EXPECT_EQ(csp.find("script-src 'self' 'wasm-unsafe-eval';"), csp.find("script-src")) << "no script nonce added";
    seen.insert(nonce);
  }
  EXPECT_EQ(seen.size(), 3u);

  // The main page has no placeholder: its policy is the configured one.
  SchemeResponse index = serve_app_asset(f.table, "/index.html", policy);
  ASSERT_FALSE(index.headers.empty());
  // The policy header comes first in the headers, and without a placeholder it equals the
  // configured text exactly.
  EXPECT_EQ(index.headers[0].second, csp_text(policy));
}

TEST(Csp, ConfiguredPolicyText) {
  std::string csp = csp_text(make_app_config().csp);
  for (const char* part : {"base-uri 'none'", "default-src 'self'", "object-src 'none'",
                           "script-src 'self' 'wasm-unsafe-eval'", "style-src 'self' 'unsafe-inline'",
                           "worker-src 'self' blob:", "font-src 'self' data:"}) {
    EXPECT_NE(csp.find(part), std::string::npos) << part;
  }
  // The preview server may feed media but not images.
  std::smatch m;
  ASSERT_TRUE(std::regex_search(csp, m, std::regex("img-src ([^;]*)")));
  EXPECT_EQ(m[1].str().find("127.0.0.1"), std::string::npos);
  ASSERT_TRUE(std::regex_search(csp, m, std::regex("media-src ([^;]*)")));
  EXPECT_NE(m[1].str().find("http://127.0.0.1:*"), std::string::npos);
}

TEST(Config, WindowsFromTheConfigurationOnItsOwnThread) {
  // The configuration is built on a separate thread, and the result comes back as a Result that
  // must be checked before use.
  auto c = build_config_on_own_thread();
  ASSERT_TRUE(c.ok());
  const WindowConfig* main = c->window("main");
  const WindowConfig* splash = c->window("splash");
  ASSERT_TRUE(main && splash);
  EXPECT_EQ(main->page, "index.html");
  EXPECT_EQ(std::pair(main->width, main->height), std::pair(1440, 720));
  EXPECT_EQ(main->min_size, (std::pair{1180, 620}));
  EXPECT_FALSE(main->visible);
  EXPECT_TRUE(main->center);
  EXPECT_EQ(splash->page, "splash.html");
  EXPECT_EQ(std::pair(splash->width, splash->height), std::pair(380, 260));
  EXPECT_TRUE(splash->visible && splash->always_on_top && splash->skip_taskbar && !splash->decorations);
  EXPECT_FALSE(splash->resizable || splash->minimizable || splash->closable);
  EXPECT_EQ(c->version, "1.8.0");
}
