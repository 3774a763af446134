// The updater's Windows side: requests through WinHTTP (synchronous, the system's automatic proxy,
// certificate checks left on) and the restart of the program's own file.
#include <windows.h>
#include <winhttp.h>

#include "data/text_convert.hpp"
#include "launcher/update_check.hpp"
#include "launcher/update_install.hpp"

namespace ksn {

namespace {

// Sole owner of one WinHTTP handle, with null for none. Declaring the moves removes the copies, so
// no two objects can close the same handle.
class WinHttpHandle {
 public:
  WinHttpHandle() = default;
  explicit WinHttpHandle(HINTERNET h) : h_(h) {}
  ~WinHttpHandle() {
    if (h_) WinHttpCloseHandle(h_);
  }
  WinHttpHandle(WinHttpHandle&& o) noexcept : h_(o.h_) { o.h_ = nullptr; }
  // Without the self check, a move onto itself would close the handle and then lose it.
  WinHttpHandle& operator=(WinHttpHandle&& o) noexcept {
    if (this != &o) {
      if (h_) WinHttpCloseHandle(h_);
      h_ = o.h_;
      o.h_ = nullptr;
    }
    return *this;
  }
  HINTERNET get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }

 private:
  HINTERNET h_ = nullptr;
};

// One request and its response. connect_winhttp fills the members; send has to succeed before
// status, content_length or read has a response to look at.
class WinHttpExchange final : public HttpExchange {
 public:
  // Members close in reverse order: the request, the connection, the client.
  WinHttpHandle session, connection, request;
  // Kept here until send, because connect_winhttp only opens the request and does not attach these
  // to it.
  std::wstring headers;

  bool send() override {
    const wchar_t* extra = headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str();
    // A length of -1 lets WinHTTP count the characters up to the terminating null; with no headers
    // the length has to be 0.
    DWORD length = headers.empty() ? 0 : static_cast<DWORD>(-1L);
    // The session is synchronous, so this returns once the response headers have arrived or a step
    // has failed. An HTTP error such as 404 still counts as sent and shows up in status.
    return WinHttpSendRequest(request.get(), extra, length, WINHTTP_NO_REQUEST_DATA, 0, 0, 0) &&
           WinHttpReceiveResponse(request.get(), nullptr);
  }
  std::optional<int> status() override {
    DWORD code = 0, size = sizeof code;
    if (!WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                             &code, &size, WINHTTP_NO_HEADER_INDEX)) {
      return std::nullopt;
    }
    return static_cast<int>(code);
  }
  std::optional<std::uint64_t> content_length() override {
    wchar_t text[32];
    DWORD size = sizeof text;
    // Asked for as text because the numeric form holds only 32 bits, too few for a length of 4 GiB
    // or more. size counts bytes, not characters; a missing header or one too long for the buffer
    // gives nullopt.
    if (!WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_CONTENT_LENGTH, WINHTTP_HEADER_NAME_BY_INDEX, text, &size,
                             WINHTTP_NO_HEADER_INDEX)) {
      return std::nullopt;
    }
    std::uint64_t v = 0;
    int digits = 0;
    for (const wchar_t* c = text; *c; ++c) {
      // At most 18 digits, leading zeros included, keeps v below 10^18, so the 64-bit sum cannot
      // overflow. "42" gives 4, then 4 * 10 + 2 = 42.
      if (*c < L'0' || *c > L'9' || ++digits > 18) return std::nullopt;
      v = v * 10 + static_cast<std::uint64_t>(*c - L'0');
    }
    if (digits == 0) return std::nullopt;
    return v;
  }
  // May deliver fewer bytes than asked for; 0 is the end of the body, nullopt a failed read.
  std::optional<std::size_t> read(char* out, std::size_t size) override {
    DWORD got = 0;
    if (!WinHttpReadData(request.get(), out, static_cast<DWORD>(size), &got)) return std::nullopt;
    return static_cast<std::size_t>(got);
  }
};

// Prepares the request without sending it. On an early return the exchange's destructor closes
// whatever was opened so far.
std::unique_ptr<HttpExchange> connect_winhttp(const HttpUrl& url, std::string_view extra_headers, const HttpTimeouts& t) {
  auto exchange = std::make_unique<WinHttpExchange>();
  // Plain HTTP reaches this point only for a loopback address: such a request goes through no
  // proxy and follows no redirect, so that it can never be sent on to another host unencrypted.
  // Secure requests keep the system's certificate checks and never follow a redirect to plain HTTP.
  const DWORD access = url.secure ? WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY : WINHTTP_ACCESS_TYPE_NO_PROXY;
  exchange->session = WinHttpHandle(WinHttpOpen(L"tidewell", access, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
  if (!exchange->session) return nullptr;
  DWORD redirects = url.secure ? WINHTTP_OPTION_REDIRECT_POLICY_DISALLOW_HTTPS_TO_HTTP : WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
  // Set on the session before the request is opened, so that the request inherits it; if it cannot
  // be set, there is no exchange rather than one with the default redirect policy.
  if (!WinHttpSetOption(exchange->session.get(), WINHTTP_OPTION_REDIRECT_POLICY, &redirects, sizeof redirects)) return nullptr;
  exchange->connection = WinHttpHandle(WinHttpConnect(exchange->session.get(), to_wide(url.host).c_str(), url.port, 0));
  if (!exchange->connection) return nullptr;
  exchange->request = WinHttpHandle(WinHttpOpenRequest(exchange->connection.get(), L"GET", to_wide(url.path).c_str(), nullptr,
                                                       WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                                       url.secure ? WINHTTP_FLAG_SECURE : 0));
  if (!exchange->request) return nullptr;
  WinHttpSetTimeouts(exchange->request.get(), t.resolve_ms, t.connect_ms, t.send_ms, t.receive_ms);
  exchange->headers = to_wide(extra_headers);
  return exchange;
}

}  // namespace

HttpConnector system_http_connector() { return connect_winhttp; }

std::string program_file_name() {
  wchar_t path[520];
  const DWORD length = GetModuleFileNameW(nullptr, path, 520);
  // A path that does not fit is cut and reported with the full buffer size, so 519 characters is
  // the longest accepted.
  if (length == 0 || length >= 520) return {};
  const std::wstring full(path, length);
  const std::size_t slash = full.find_last_of(L"\\/");
  // For "C:\Apps\kestrin.exe" the last slash is at 7, and the name starts at 8.
  return to_utf8(slash == std::wstring::npos ? full : full.substr(slash + 1));
}

bool restart_program() {
  wchar_t path[520];
  DWORD length = GetModuleFileNameW(nullptr, path, 520);
  if (length == 0 || length >= 520) return false;
  // The quotes keep a path with spaces together as the first argument. CreateProcessW may write
  // into the command line, so it gets this string's own buffer.
  std::wstring command = L"\"" + std::wstring(path, length) + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(path, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info)) return false;
  // Closing these handles does not end the new process; it only gives up this one's hold on it.
  // This process runs on until the caller ends it.
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  return true;
}

}  // namespace ksn
