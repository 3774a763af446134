#pragma once
// The program's version, the newest release of its project and the release downloads.
//
// The code-hosting service is reached through two base addresses, each a setting: the interface
// base (where the latest-release document lives) and the web base (where release files are
// downloaded). Both default to the public service over HTTPS; tests point them at a server on the
// loopback address. Plain HTTP is accepted only for a loopback host, whatever the settings or the
// environment say, and certificate checks are never switched off.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace ksn {

// The release's version, "v" and three dot-separated numbers, from the build's one setting
// (KSN_VERSION); "dev" in a development build, which never looks for updates.
std::string program_version();

// The up to three numbers after the leading "v" of a version text, read as "%d.%d.%d" reads them;
// nullopt when the text does not start with "v" or gives fewer than two numbers.
struct VersionNumbers {
  int major = 0, minor = 0, patch = 0;
};
std::optional<VersionNumbers> parse_version(std::string_view text);

// True when tag is newer than current by the version rule: both must parse, the tag must hold at
// least two characters; major, minor and patch are compared in order.
bool version_is_newer(std::string_view current, std::string_view tag);

// version_is_newer(current, tag). A test tag (KSN_UPDATE_TEST_TAG with KSN_UPDATE_BASE) counts as
// newer whatever it says only in a test build; the program applies the rule to it.
bool is_newer_version(std::string_view tag, std::string_view current);
// The same for the program's own version.
bool is_newer_version(std::string_view tag);

// True when a tag may stand in an address: made only of letters, digits, ".", "-" and "_", and not
// empty. "v1.2.3/../x" is refused.
bool tag_is_safe(std::string_view tag);

// The tag in a latest-release document, found by text search for "tag_name", or empty when it is
// missing, is not a version tag or holds characters a version cannot hold.
std::string tag_from_release_document(std::string_view body);

// The two base addresses of the code-hosting service, without a trailing "/".
struct UpdateHosts {
  std::string api_base;  // interface: the latest-release document
  std::string web_base;  // web: release downloads
};
// From the settings "update_api_base" and "update_web_base", each falling back to the public
// service when unset or empty.
UpdateHosts update_hosts();

// The project's repository on the service ("owner/name"), named once, in the build's setting
// KSN_REPOSITORY: the update's downloads and documents, the download page and the crash report's
// issue tracker all lie under it.
std::string_view project_repository();
// The page of the latest release for people, which the launcher opens when an install failed:
// web_base + "/" + repository + "/releases/latest".
std::string latest_release_page(const UpdateHosts& hosts);

// The folder address of a release's files, to which a file name is appended: KSN_UPDATE_BASE
// unchanged when it is set, else web_base + "/brightmoor/tidewell/releases/download/" + tag + "/".
// Empty when the tag is not safe.
std::string update_base_url(std::string_view tag, const UpdateHosts& hosts);
std::string update_base_url(std::string_view tag);

// A split address.
struct HttpUrl {
  bool secure = false;  // https
  std::string host;     // without brackets for an IPv6 literal
  std::uint16_t port = 0;
  std::string path;     // from the first "/", with any query; "/" when the address has none
};
// nullopt when the address is not http or https, has no host, has a bad port, or a part is too
// long (host 256, path 2048 characters).
std::optional<HttpUrl> split_url(std::string_view url);

// True for 127.0.0.0/8 and ::1 written as numbers; names are not resolved.
bool is_loopback_host(std::string_view host);

// One request on the wire. The Windows build speaks WinHTTP; the tests supply fakes.
class HttpExchange {
 public:
  virtual ~HttpExchange() = default;
  // Sends the request and receives the response's headers; false when that failed.
  virtual bool send() = 0;
  // The numeric status; nullopt when it cannot be read.
  virtual std::optional<int> status() = 0;
  // The Content-Length the server announced, when it announced one.
  virtual std::optional<std::uint64_t> content_length() = 0;
  // Reads up to size bytes into out: the count read (0 at the end of the body), or nullopt when
  // the read failed.
  virtual std::optional<std::size_t> read(char* out, std::size_t size) = 0;
};

struct HttpTimeouts {
  int resolve_ms, connect_ms, send_ms, receive_ms;
};

// Opens a client, connects and opens a GET request for url with the extra header lines (each
// ending in CR LF, or empty); nullptr when any of these fails.
using HttpConnector = std::function<std::unique_ptr<HttpExchange>(const HttpUrl& url, std::string_view extra_headers,
                                                                  const HttpTimeouts& timeouts)>;

// The platform's connector: WinHTTP on Windows; elsewhere one that never connects.
HttpConnector system_http_connector();

inline constexpr std::uint64_t download_limit = 64ull << 20;

// Downloads url: the body, or an empty string with a short English reason in error (left untouched
// on success): "bad address", "the address is not secure" (plain HTTP to a host that is not
// loopback), "no connection", "the server answered N", "the download is too big" (over
// download_limit) or "the download was cut off" (a read failed, or fewer bytes came than
// announced). A 200 with an empty body returns empty without a reason.
std::string http_get(const HttpConnector& connect, std::string_view url, std::string& error);
std::string http_get(std::string_view url, std::string& error);

// The newest release's tag from the interface base, or empty when it cannot be had (no message).
// A test tag is returned without a request when KSN_UPDATE_BASE is set too; otherwise nothing is
// asked when current is not a version (a development build).
std::string fetch_latest_tag(const HttpConnector& connect, const UpdateHosts& hosts, std::string_view current);
// The same for the program's own version.
std::string fetch_latest_tag(const HttpConnector& connect, const UpdateHosts& hosts);
std::string fetch_latest_tag();

// Whether the test tag may bypass the version rule: false in the program, true in the tests, which
// link their own definition in place of the library's.
bool update_test_tag_counts();

}  // namespace ksn
