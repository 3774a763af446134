// Outside Windows there is no downloader and no restart: the portable updater is tested with fakes.
#include "launcher/update_check.hpp"
#include "launcher/update_install.hpp"

namespace ksn {

HttpConnector system_http_connector() {
  return [](const HttpUrl&, std::string_view, const HttpTimeouts&) -> std::unique_ptr<HttpExchange> { return nullptr; };
}

std::string program_file_name() { return {}; }

bool restart_program() { return false; }

}  // namespace ksn
