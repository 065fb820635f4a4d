// GoogleTest main for the window tests: the common controls are registered
// once, as the application does before it opens its window.

#include <windows.h>
#include <commctrl.h>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::InitCommonControls();
  return RUN_ALL_TESTS();
}
