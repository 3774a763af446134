// ksn_headless GAME_FOLDER [SAVE_FOLDER]: runs the game of the folder headless, on the steady
// clock, with a window side that records, a present side that keeps the scenes, no pads and every
// message box answered with No; the test switches (KSN_SHOTS, KSN_PRESSES, ...) work as in the
// program. Prints how the game ended; exit code 0 for a normal end, 1 for a script error, 2 for a
// failed start.

#include <cstdio>
#include <string>

#include "host/dialogs.hpp"
#include "host/game_host.hpp"
#include "host/headless.hpp"

namespace {

class NoPads final : public ksn::PadSide {
 public:
  void start(const ksn::ControlsOptions&, const std::string&) override {}
  std::uint32_t poll(std::array<int, 4>&) override { return 0; }
  void rumble(double, int) override {}
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fputs("usage: ksn_headless GAME_FOLDER [SAVE_FOLDER]\n", stderr);
    return 64;
  }
  ksn::set_message_answerer([](const std::string& text, unsigned) {
    std::printf("message: %s\n", text.c_str());
    return ksn::answer_no;
  });
  auto present = std::make_shared<ksn::HeadlessPresent>();
  ksn::HostServices services;
  services.window = std::make_shared<ksn::HeadlessWindow>();
  services.present = present;
  services.pads = std::make_shared<NoPads>();
  if (argc == 3) services.save_dir_option = argv[2];
  const ksn::GameReport report = ksn::run_game(argv[1], services);
  present->wait_ended();
  static const char* const ends[] = {"normal end", "script error", "failed start"};
  const int end = static_cast<int>(report.end);
  std::printf("%s; %zu scenes shown\n", ends[end], present->kept()->scenes().size());
  if (!report.error.empty()) std::printf("error: %s\n", report.error.c_str());
  if (!report.report_path.empty()) std::printf("report: %s\n", report.report_path.c_str());
  return end;
}
