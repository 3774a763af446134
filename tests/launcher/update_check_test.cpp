/*
 * Checks how an update is found and fetched: which tag counts as newer, how a tag is read from a
 * release document, which addresses are accepted, and how a download ends in each kind of failure.
 * No test needs a network. The HTTP functions take a connector, and serve supplies one that plays
 * back a scripted Answer through FakeExchange and notes the request in Recorded. Environment
 * variables that change the result are set or removed for the length of a scope. As the tests are
 * themselves a development build, cases about a release pass the current version explicitly.
 */
#include <gtest/gtest.h>

#include <deque>

#include "launcher/known_versions.hpp"
#include "launcher/update_check.hpp"
#include "support/scoped_env.hpp"

namespace ksn {
namespace {

using test::ScopedEnv;

TEST(UpdateVersion, ADevelopmentBuildIsDev) {
  // Before the fix, every build called itself v0.2.2, so a development build looked for updates
  // and a release could not be told from one. The tests are development builds.
  ASSERT_TRUE(is_development_build());
  EXPECT_EQ(program_version(), "dev");
  // The test tag can override the version rule, so it is removed before the plain rule is checked.
  ScopedEnv no_tag("KSN_UPDATE_TEST_TAG", std::nullopt);
  EXPECT_FALSE(is_newer_version("v99.0.0"));
}

// Parts are compared as numbers, so 10 is above 2. A missing part counts as zero: v0.2 is below
// v0.2.2. A suffix is ignored, which makes v0.2.2-rc equal and not newer. The v must be lower
// case, a number too large for 32 bits still compares as larger, and nothing is newer than dev.
TEST(UpdateVersion, Rule) {
  struct Case {
    const char* current;
    const char* tag;
    bool newer;
  } cases[] = {
      {"v0.2.2", "v0.2.10", true},   {"v0.2.2", "v0.3", true},     {"v0.2.2", "v1.0.0", true},
      {"v0.2.2", "v0.2.3-rc1", true}, {"v0.2.2", "v0.2.2", false},  {"v0.2.2", "v0.2", false},
      {"v0.2.2", "v0.2.2-rc", false}, {"v0.2.2", "V0.3", false},    {"v0.2.2", "v0", false},
      {"v0.2.2", "v", false},         {"v0.2.2", "", false},        {"v0.2.2", "latest", false},
      {"v0.2.2", "v0.1.99", false},   {"v0.2.2", "v-1.5.0", false}, {"v0.2.2", "v 0. 3", true},
      {"v1.2.3", "v1.10.0", true},    {"dev", "v9.9.9", false},     {"v0.2.2", "v0.2.99999999999", true},
  };
  for (const auto& c : cases) EXPECT_EQ(version_is_newer(c.current, c.tag), c.newer) << c.current << " vs " << c.tag;
}

// A tag ends up inside an address, so separators, query marks, percent signs, blanks and the empty
// text are refused. Reading a document is stricter still: the value must be a closed string with a
// lower-case v and more than one number, so v3 gives nothing. Blanks around the colon are
// accepted.
TEST(UpdateVersion, TagsInAddressesAndDocuments) {
  struct Case {
    const char* text;
    bool safe;
  } tags[] = {{"v1.2.3", true}, {"v1.2.3-rc_1", true}, {"v1.2.3/../x", false}, {"v1.2.3?x", false},
              {"v1.2 3", false}, {"v1.2.3%2f", false}, {"", false}, {"v1.2.3\\x", false}};
  for (const auto& c : tags) EXPECT_EQ(tag_is_safe(c.text), c.safe) << c.text;

  struct Doc {
    std::string body;
    const char* tag;
  } docs[] = {
      {R"({"url":"x","tag_name": "v0.2.2","name":"v0.2.2"})", "v0.2.2"},
      {R"({"tag_name"   :   "v0.3.0"})", "v0.3.0"},
      {R"({"tag_name":"latest"})", ""},
      {R"({"name":"v0.3.0"})", ""},
      {R"({"tag_name":"v0.3.0)", ""},
      {R"({"tag_name":"v1.2.3/../x"})", ""},
      {R"({"tag_name":"V0.3.0"})", ""},
      {R"({"tag_name":"v3"})", ""},
      {R"("tag_name")", ""},
  };
  for (const auto& d : docs) EXPECT_EQ(tag_from_release_document(d.body), d.tag) << d.body;
}

TEST(UpdateVersion, BaseAddress) {
  ScopedEnv no_base("KSN_UPDATE_BASE", std::nullopt);
  UpdateHosts hosts{"https://api.example.test", "https://web.example.test"};
  // The address ends in a slash, so a file name can be appended directly.
  EXPECT_EQ(update_base_url("v0.3.0", hosts), "https://web.example.test/brightmoor/tidewell/releases/download/v0.3.0/");
  EXPECT_EQ(update_base_url("v0.3.0/../../evil", hosts), "");
  // The download page for people lies in the same repository as the downloads.
  EXPECT_EQ(project_repository(), "brightmoor/tidewell");
  EXPECT_EQ(latest_release_page(hosts), "https://web.example.test/brightmoor/tidewell/releases/latest");
  // From here the override is returned unchanged and the tag is not looked at. This object is
  // destroyed before no_base, so the two changes to the same variable are undone in reverse order.
  ScopedEnv base("KSN_UPDATE_BASE", "http://127.0.0.1:8000/rel/");
  EXPECT_EQ(update_base_url("anything at all", hosts), "http://127.0.0.1:8000/rel/");
}

// The tag v0.0.1 is older than v0.2.2, so it can only count as newer through the override.
TEST(UpdateVersion, TestTagCountsOnlyWithBaseAndInTestBuilds) {
  ScopedEnv tag("KSN_UPDATE_TEST_TAG", "v0.0.1");
  {
    ScopedEnv no_base("KSN_UPDATE_BASE", std::nullopt);
    // The null connector is never called: without a base address the override does not apply, and
    // a development build does not ask a server.
    EXPECT_EQ(fetch_latest_tag(nullptr, {}), "");
    EXPECT_FALSE(is_newer_version("v0.0.1", "v0.2.2"));
    EXPECT_TRUE(is_newer_version("v99.0.0", "v0.2.2"));
  }
  ScopedEnv base("KSN_UPDATE_BASE", "http://127.0.0.1:1/");
  // With both variables set, the tag comes straight from the environment, again without a
  // connection.
  EXPECT_EQ(fetch_latest_tag(nullptr, {}), "v0.0.1");
  // The tests link the test build's switch (test_build_switch.cpp); the program's answers false.
  EXPECT_TRUE(update_test_tag_counts());
  // The current version defaults to dev, for which the plain rule would say no.
  EXPECT_TRUE(is_newer_version("v0.0.1"));
}

// The scheme may be in any case, https without a port means 443, and a missing path becomes "/",
// also in front of a bare query. The fragment and the brackets of an IPv6 host are dropped.
TEST(UpdateHttp, SplitsAddresses) {
  struct Case {
    const char* url;
    bool ok;
    // The defaults let a refused address be listed with only its text and false.
    bool secure = false;
    const char* host = "";
    int port = 0;
    const char* path = "";
  } cases[] = {
      {"https://example.test/a/b.zip", true, true, "example.test", 443, "/a/b.zip"},
      {"HTTP://127.0.0.1:8080", true, false, "127.0.0.1", 8080, "/"},
      {"http://[::1]:99/x?y#z", true, false, "::1", 99, "/x?y"},
      {"https://h?q", true, true, "h", 443, "/?q"},
      {"ftp://example.test/", false},
      {"https://", false},
      {"https://:443/", false},
      {"https://h:0/", false},
      {"https://h:65536/", false},
      {"https://h:/", false},
      {"https://user@h/", false},
      {"https://h/a b", false},
      {"example.test/x", false},
  };
  for (const auto& c : cases) {
    auto u = split_url(c.url);
    ASSERT_EQ(u.has_value(), c.ok) << c.url;
    if (!u) continue;
    EXPECT_EQ(u->secure, c.secure) << c.url;
    EXPECT_EQ(u->host, c.host) << c.url;
    EXPECT_EQ(u->port, c.port) << c.url;
    EXPECT_EQ(u->path, c.path) << c.url;
  }
  // Both lengths are just too long: a host of 256 characters, and a path of 2048 counting its
  // slash.
  EXPECT_FALSE(split_url("https://" + std::string(256, 'h') + "/"));
  EXPECT_FALSE(split_url("https://h/" + std::string(2047, 'p')));
  // Only numeric addresses count as loopback: four valid decimal parts starting with 127, or ::1.
  // A name such as localhost does not, since what it resolves to is not fixed.
  for (const char* host : {"127.0.0.1", "127.255.0.9", "::1"}) EXPECT_TRUE(is_loopback_host(host)) << host;
  for (const char* host : {"localhost", "128.0.0.1", "127.0.0.1.example.test", "127.0.0.256", "1270.0.0.1", "0x7f.0.0.1", ""})
    EXPECT_FALSE(is_loopback_host(host)) << host;
}

// A server answer played back piece by piece; nullopt in pieces is a read that fails.
struct Answer {
  // The defaults describe a 200 answer with an empty body and no announced length, so a case names
  // only what differs. Designated initializers must follow the order of these members.
  bool connects = true;
  bool sends = true;
  std::optional<int> status = 200;
  std::optional<std::uint64_t> length = {};
  std::deque<std::optional<std::string>> pieces = {};
};

// Filled in when the connector is called. A host that is still empty afterwards shows that no
// connection was tried.
struct Recorded {
  HttpUrl url;
  std::string headers;
  HttpTimeouts timeouts{};
  int connects = 0;
};

class FakeExchange final : public HttpExchange {
 public:
  explicit FakeExchange(Answer a) : a_(std::move(a)) {}
  bool send() override { return a_.sends; }
  std::optional<int> status() override { return a_.status; }
  std::optional<std::uint64_t> content_length() override { return a_.length; }
  // Returns up to size bytes of the front piece, 0 at the end and nullopt for a failure. A piece
  // "abcd" read with size 3 gives 3 bytes, then 1. An empty string must not be used as a piece,
  // because its 0 would look like the end.
  std::optional<std::size_t> read(char* out, std::size_t size) override {
    if (a_.pieces.empty()) return 0;
    auto& front = a_.pieces.front();
    // The failing entry stays at the front, so further reads fail too.
    if (!front) return std::nullopt;
    std::size_t n = std::min(size, front->size() - used_);
    std::copy(front->data() + used_, front->data() + used_ + n, out);
    used_ += n;
    // A used-up piece is removed and the offset reset, so one read never spans two pieces.
    if (used_ == front->size()) {
      a_.pieces.pop_front();
      used_ = 0;
    }
    return n;
  }

 private:
  Answer a_;
  std::size_t used_ = 0;
};

// The answer is copied into the connector, and each connection gets a fresh copy to use up. The
// record is held by reference, so it must outlive the connector. A null result stands for a failed
// connection.
HttpConnector serve(Answer answer, Recorded& rec) {
  return [answer, &rec](const HttpUrl& url, std::string_view headers, const HttpTimeouts& t) -> std::unique_ptr<HttpExchange> {
    rec.url = url;
    rec.headers = std::string(headers);
    rec.timeouts = t;
    ++rec.connects;
    if (!answer.connects) return nullptr;
    return std::make_unique<FakeExchange>(answer);
  };
}

TEST(UpdateHttp, Downloads) {
  // A body of exactly this size is accepted, and a single byte more is an error.
  const std::string limit_body(download_limit, 'b');
  struct Case {
    const char* what;
    std::string url;
    Answer answer;
    std::string body;
    std::string error;
  } cases[] = {
      {"body in pieces", "https://h/f", {.pieces = {"ab", "cd"}}, "abcd", ""},
      {"announced length met", "http://127.0.0.1:9/f", {.length = 4, .pieces = {"abcd"}}, "abcd", ""},
      {"exactly the limit", "https://h/f", {.pieces = {limit_body}}, limit_body, ""},
      {"one byte more", "https://h/f", {.pieces = {limit_body, "x"}}, "", "the download is too big"},
      {"empty body", "https://h/f", {}, "", ""},
      {"bad address", "htp://h/f", {}, "", "bad address"},
      {"plain http elsewhere", "http://example.test/f", {}, "", "the address is not secure"},
      {"plain http to a name", "http://localhost:9/f", {}, "", "the address is not secure"},
      {"no connection", "https://h/f", {.connects = false}, "", "no connection"},
      {"send fails", "https://h/f", {.sends = false}, "", "no connection"},
      {"no status", "https://h/f", {.status = std::nullopt}, "", "no connection"},
      {"not found", "https://h/f", {.status = 404, .pieces = {"gone"}}, "", "the server answered 404"},
      {"server error", "https://h/f", {.status = 500}, "", "the server answered 500"},
      {"read fails part-way", "https://h/f", {.pieces = {"abc", std::nullopt}}, "", "the download was cut off"},
      {"fewer bytes than announced", "https://h/f", {.length = 10, .pieces = {"abc"}}, "", "the download was cut off"},
  };
  // A failed download returns an empty body even if some bytes had arrived, so "abc" before a cut
  // is dropped.
  for (auto& c : cases) {
    Recorded rec;
    std::string error;
    std::string body = http_get(serve(c.answer, rec), c.url, error);
    // Compared with EXPECT_TRUE so that a mismatch prints the size and not a body as large as the
    // limit.
    EXPECT_TRUE(body == c.body) << c.what << ": " << body.size() << " bytes";
    EXPECT_EQ(error, c.error) << c.what;
  }
  Recorded rec;
  // Success leaves the error text alone, so a caller has to clear it beforehand.
  std::string error = "untouched";
  http_get(serve({.pieces = {"x"}}, rec), "https://h:444/a?b", error);
  EXPECT_EQ(error, "untouched");
  EXPECT_EQ(rec.url.host, "h");
  EXPECT_EQ(rec.url.port, 444);
  EXPECT_EQ(rec.url.path, "/a?b");
  EXPECT_EQ(rec.headers, "");
  EXPECT_EQ(rec.timeouts.resolve_ms, 10000);
  EXPECT_EQ(rec.timeouts.receive_ms, 20000);
}

// Each failure gives an empty tag without a reason. The first split cuts the document inside the
// key, after {"tag, so the pieces have to be joined before the search. The failing read comes
// after 16 characters, in the middle of the version.
TEST(UpdateHttp, LatestTag) {
  ScopedEnv no_tag("KSN_UPDATE_TEST_TAG", std::nullopt);
  const UpdateHosts hosts{"https://api.example.test", "https://web.example.test"};
  const std::string doc = R"({"tag_name":"v0.3.0"})";
  struct Case {
    const char* what;
    UpdateHosts hosts;
    Answer answer;
    const char* tag;
  } cases[] = {
      {"document", hosts, {.pieces = {doc}}, "v0.3.0"},
      {"document in pieces", hosts, {.pieces = {doc.substr(0, 5), doc.substr(5)}}, "v0.3.0"},
      {"other status", hosts, {.status = 403, .pieces = {doc}}, ""},
      {"read fails", hosts, {.pieces = {doc.substr(0, 16), std::nullopt}}, ""},
      {"no connection", hosts, {.connects = false}, ""},
      {"plain http elsewhere", {"http://api.example.test", ""}, {.pieces = {doc}}, ""},
      {"plain http to loopback", {"http://127.0.0.1:5", ""}, {.pieces = {doc}}, "v0.3.0"},
      // Reading stops at 512 KiB: a key that starts past it is never seen.
      {"key past the limit", hosts, {.pieces = {std::string(512 * 1024, ' '), doc}}, ""},
  };
  for (auto& c : cases) {
    Recorded rec;
    // A release version is passed in, as the default would end the check before any request.
    EXPECT_EQ(fetch_latest_tag(serve(c.answer, rec), c.hosts, "v0.2.2"), c.tag) << c.what;
  }
  // A development build asks nothing.
  Recorded unasked;
  EXPECT_EQ(fetch_latest_tag(serve({.pieces = {doc}}, unasked), hosts), "");
  EXPECT_EQ(unasked.url.host, "");
  Recorded rec;
  // The result is ignored here. The call only fills the record, to check the address, the header
  // with its line ending and the timeout.
  fetch_latest_tag(serve({.pieces = {doc}}, rec), hosts, "v0.2.2");
  EXPECT_EQ(rec.url.host, "api.example.test");
  EXPECT_EQ(rec.url.path, "/repos/brightmoor/tidewell/releases/latest");
  EXPECT_TRUE(rec.url.secure);
  EXPECT_EQ(rec.headers, "Accept: application/vnd.github+json\r\n");
  EXPECT_EQ(rec.timeouts.connect_ms, 5000);
}

}  // namespace
}  // namespace ksn
