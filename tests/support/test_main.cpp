// The main of every test program. Tests never show a dialog: a message box would hang a run under
// Wine, so a test that reaches one installs the answerer of its dialog function (host/dialogs.hpp,
// the launcher's set_launcher_answerer) itself.

#include <gtest/gtest.h>

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
