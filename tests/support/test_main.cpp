// The main of every test program. Tests never show a dialog: a message box would hang a run under
// Wine, so the program's dialog function is answered by the tests themselves.

#include <gtest/gtest.h>

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
