/*
 * Finds the newest release's tag, decides whether it is newer than the running program, and
 * downloads texts over HTTP. fetch_latest_tag asks the API host and passes the answer through
 * tag_from_release_document; is_newer_version compares the tag, and update_base_url builds the
 * download address from it. Each request first goes through split_url and the rule that plain http
 * is for loopback addresses only. The network is reached through an HttpConnector given by the
 * caller or the system's, and environment variables can replace the tag and the base address.
 */
#include "launcher/update_check.hpp"

#include <cctype>
#include <climits>

#include "data/process.hpp"
#include "data/settings_store.hpp"

namespace ksn {

namespace {

constexpr std::string_view default_api_base = "https://api.github.com";
constexpr std::string_view default_web_base = "https://github.com";
constexpr std::string_view repository = KSN_REPOSITORY;
constexpr std::size_t latest_document_limit = 512 * 1024;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// One "%d" conversion: blanks, an optional sign, at least one digit; saturates instead of
// overflowing. Advances pos past what it read.
bool read_int(std::string_view s, std::size_t& pos, int& out) {
  std::size_t i = pos;
  while (i < s.size() && is_space(s[i])) ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  if (i >= s.size() || !is_digit(s[i])) return false;
  long long v = 0;
  for (; i < s.size() && is_digit(s[i]); ++i) {
    // Once v is past 2147483648 further digits are read but not added, so v cannot overflow and
    // the clamp below settles the result. 99999999999 stops at 9999999999 and becomes 2147483647.
    if (v <= static_cast<long long>(INT_MAX) + 1) v = v * 10 + (s[i] - '0');
  }
  if (negative) v = -v;
  out = static_cast<int>(v < INT_MIN ? INT_MIN : v > INT_MAX ? INT_MAX : v);
  // pos moves only on success, so after a failed read the caller is still where it was.
  pos = i;
  return true;
}

std::string without_trailing_slash(std::string text) {
  while (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

}  // namespace

// Needs a lower-case v and at least two numbers; a missing third counts as 0, and text after the
// numbers is ignored. "v1.4" gives 1.4.0, "v2.0.1-rc" gives 2.0.1, and "v3" gives nothing.
std::optional<VersionNumbers> parse_version(std::string_view text) {
  if (text.empty() || text[0] != 'v') return std::nullopt;
  int numbers[3] = {0, 0, 0};
  int count = 0;
  std::size_t pos = 1;
  for (; count < 3; ++count) {
    if (count > 0) {
      if (pos >= text.size() || text[pos] != '.') break;
      ++pos;
    }
    if (!read_int(text, pos, numbers[count])) break;
  }
  if (count < 2) return std::nullopt;
  return VersionNumbers{numbers[0], numbers[1], numbers[2]};
}

// Compares number by number, not as text, so v1.10.0 is newer than v1.9.3. If either side cannot
// be parsed the answer is no, and no update is offered on a guess.
bool version_is_newer(std::string_view current, std::string_view tag) {
  auto have = parse_version(current);
  if (!have || tag.size() < 2) return false;
  auto offered = parse_version(tag);
  if (!offered) return false;
  if (offered->major != have->major) return offered->major > have->major;
  if (offered->minor != have->minor) return offered->minor > have->minor;
  return offered->patch > have->patch;
}


bool is_newer_version(std::string_view tag, std::string_view current) {
  // Under these test conditions any tag counts as newer, before either version is parsed.
  if (update_test_tag_counts() && env_value("KSN_UPDATE_TEST_TAG") && env_value("KSN_UPDATE_BASE")) return true;
  return version_is_newer(current, tag);
}

bool is_newer_version(std::string_view tag) { return is_newer_version(tag, program_version()); }

// Letters, digits, dot, hyphen and underscore only, so a tag put into an address brings no slash,
// query, fragment or percent escape with it.
bool tag_is_safe(std::string_view tag) {
  if (tag.empty()) return false;
  for (char c : tag) {
    bool ok = is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// Searches the text instead of parsing the JSON: from the first "tag_name" key it goes to the next
// colon and takes what stands between the two quotes after it. Escapes are not decoded, and a
// value holding a backslash fails tag_is_safe. The empty text covers every failure.
std::string tag_from_release_document(std::string_view body) {
  if (body.size() <= 9) return {};
  std::size_t key = body.find("\"tag_name\"");
  if (key == std::string_view::npos) return {};
  // 10 is the length of the key with its quotes, so the search starts right behind it.
  std::size_t colon = body.find(':', key + 10);
  if (colon == std::string_view::npos) return {};
  std::size_t open = body.find('"', colon + 1);
  if (open == std::string_view::npos) return {};
  std::size_t close = body.find('"', open + 1);
  if (close == std::string_view::npos) return {};
  std::string_view value = body.substr(open + 1, close - open - 1);
  if (value.size() < 2 || !parse_version(value) || !tag_is_safe(value)) return {};
  return std::string(value);
}

UpdateHosts update_hosts() {
  // The addresses are joined with a leading slash, so one at the end would be doubled. A setting
  // of slashes alone becomes empty and falls back to the default.
  std::string api = without_trailing_slash(config_get("update_api_base"));
  std::string web = without_trailing_slash(config_get("update_web_base"));
  return {api.empty() ? std::string(default_api_base) : api, web.empty() ? std::string(default_web_base) : web};
}

std::string update_base_url(std::string_view tag, const UpdateHosts& hosts) {
  // A base from the environment is returned as it stands; neither tag nor hosts is used then.
  if (auto base = env_value("KSN_UPDATE_BASE")) return *base;
  if (!tag_is_safe(tag)) return {};
  return hosts.web_base + "/" + std::string(repository) + "/releases/download/" + std::string(tag) + "/";
}

std::string update_base_url(std::string_view tag) { return update_base_url(tag, update_hosts()); }

// Splits an http or https address into host, port and path, or gives nothing when a part is
// malformed. User names before the host are refused, the scheme may be in either case, and the
// port defaults to the scheme's.
std::optional<HttpUrl> split_url(std::string_view url) {
  HttpUrl out;
  auto starts_with_nocase = [&](std::string_view prefix) {
    if (url.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
      if (std::tolower(static_cast<unsigned char>(url[i])) != prefix[i]) return false;
    }
    return true;
  };
  std::string_view rest;
  if (starts_with_nocase("https://")) {
    out.secure = true;
    out.port = 443;
    rest = url.substr(8);
  } else if (starts_with_nocase("http://")) {
    out.port = 80;
    rest = url.substr(7);
  } else {
    return std::nullopt;
  }
  // Blanks, control characters and DEL are refused anywhere in the address, so no line break can
  // reach the host or path.
  for (char c : url) {
    if (static_cast<unsigned char>(c) <= ' ' || c == 0x7f) return std::nullopt;
  }
  std::size_t end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  std::string_view tail = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  if (authority.find('@') != std::string_view::npos) return std::nullopt;
  std::string_view port_text;
  if (!authority.empty() && authority[0] == '[') {
    std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    // The brackets are dropped: "[::1]:8080" gives host "::1", the form is_loopback_host compares
    // with, and port 8080.
    out.host = std::string(authority.substr(1, close - 1));
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return std::nullopt;
      port_text = after.substr(1);
      if (port_text.empty()) return std::nullopt;
    }
  } else {
    std::size_t colon = authority.find(':');
    out.host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) {
      port_text = authority.substr(colon + 1);
      if (port_text.empty()) return std::nullopt;
    }
  }
  if (out.host.empty() || out.host.size() >= 256) return std::nullopt;
  if (!port_text.empty()) {
    // Five digits reach at most 99999, so the sum cannot overflow before the range test below.
    if (port_text.size() > 5) return std::nullopt;
    unsigned port = 0;
    for (char c : port_text) {
      if (!is_digit(c)) return std::nullopt;
      port = port * 10 + static_cast<unsigned>(c - '0');
    }
    if (port == 0 || port > 65535) return std::nullopt;
    out.port = static_cast<std::uint16_t>(port);
  }
  std::size_t hash = tail.find('#');
  if (hash != std::string_view::npos) tail = tail.substr(0, hash);
  if (tail.empty() || tail[0] != '/') out.path.push_back('/');
  out.path.append(tail);
  if (out.path.size() >= 2048) return std::nullopt;
  return out;
}

// Accepts only "::1" and four-part addresses starting with 127. Names are not resolved, so
// "localhost" is no loopback host here, and neither is the short form "127.1".
bool is_loopback_host(std::string_view host) {
  if (host == "::1") return true;
  int parts[4];
  std::size_t pos = 0;
  for (int i = 0; i < 4; ++i) {
    if (i > 0) {
      if (pos >= host.size() || host[pos] != '.') return false;
      ++pos;
    }
    std::size_t start = pos;
    int v = 0;
    while (pos < host.size() && is_digit(host[pos]) && pos - start < 3) v = v * 10 + (host[pos++] - '0');
    if (pos == start || v > 255) return false;
    parts[i] = v;
  }
  // The whole text must be used up, or a name such as "127.0.0.1.example.com" would pass.
  return pos == host.size() && parts[0] == 127;
}

// Returns the whole body or, on failure, the empty text with the reason in error. An empty body is
// also a valid answer, and error is not cleared on success, so the caller must empty it beforehand
// to tell the two apart.
std::string http_get(const HttpConnector& connect, std::string_view url, std::string& error) {
  auto parts = split_url(url);
  if (!parts) {
    error = "bad address";
    return {};
  }
  if (!parts->secure && !is_loopback_host(parts->host)) {
    error = "the address is not secure";
    return {};
  }
  auto exchange = connect ? connect(*parts, {}, HttpTimeouts{10000, 10000, 20000, 20000}) : nullptr;
  if (!exchange || !exchange->send()) {
    error = "no connection";
    return {};
  }
  auto status = exchange->status();
  if (!status) {
    error = "no connection";
    return {};
  }
  if (*status != 200) {
    error = "the server answered " + std::to_string(*status);
    return {};
  }
  std::string body;
  char piece[16384];
  for (;;) {
    auto got = exchange->read(piece, sizeof piece);
    // No value means the read failed, while a count of 0 is the regular end.
    if (!got) {
      error = "the download was cut off";
      return {};
    }
    if (*got == 0) break;
    body.append(piece, *got);
    // Tested after each piece, so memory use passes the limit by no more than one piece before the
    // download is dropped.
    if (body.size() > download_limit) {
      error = "the download is too big";
      return {};
    }
  }
  // A connection closed early can look like a regular end; the announced length, when there is
  // one, shows the difference.
  if (auto announced = exchange->content_length(); announced && *announced != body.size()) {
    error = "the download was cut off";
    return {};
  }
  return body;
}

std::string http_get(std::string_view url, std::string& error) { return http_get(system_http_connector(), url, error); }

std::string fetch_latest_tag(const HttpConnector& connect, const UpdateHosts& hosts, std::string_view current) {
  // A test tag without a test base gives no tag at all, and in both cases no request is made.
  if (auto test_tag = env_value("KSN_UPDATE_TEST_TAG")) return env_value("KSN_UPDATE_BASE") ? *test_tag : std::string();
  // A program version that cannot be parsed could not be compared with any tag, so the server is
  // not asked.
  if (!parse_version(current)) return {};
  auto parts = split_url(hosts.api_base + "/repos/" + std::string(repository) + "/releases/latest");
  if (!parts || (!parts->secure && !is_loopback_host(parts->host)) || !connect) return {};
  auto exchange = connect(*parts, "Accept: application/vnd.github+json\r\n", HttpTimeouts{5000, 5000, 5000, 5000});
  if (!exchange || !exchange->send()) return {};
  auto status = exchange->status();
  if (!status || *status != 200) return {};
  std::string body;
  char piece[4096];
  // Reading stops once the limit is reached, at most 4095 bytes past it, and the tag is looked for
  // in what has arrived.
  while (body.size() < latest_document_limit) {
    auto got = exchange->read(piece, sizeof piece);
    if (!got) return {};  // a document cut short is no document
    if (*got == 0) break;
    body.append(piece, *got);
  }
  return tag_from_release_document(body);
}

std::string fetch_latest_tag(const HttpConnector& connect, const UpdateHosts& hosts) {
  return fetch_latest_tag(connect, hosts, program_version());
}

std::string_view project_repository() { return repository; }

std::string latest_release_page(const UpdateHosts& hosts) {
  return hosts.web_base + "/" + std::string(repository) + "/releases/latest";
}

std::string fetch_latest_tag() { return fetch_latest_tag(system_http_connector(), update_hosts()); }

}  // namespace ksn
