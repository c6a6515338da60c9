#include <gtest/gtest.h>

#include "ShownBoxes.h"
#include "TestResources.h"
#include "platform/WindowThread.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  // Jobs run on threads of their own; fork-based death tests must re-execute.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  WindowThread::Bind();
  StartAnsweringMessageBoxes();
  InstallTestResources();
  return RUN_ALL_TESTS();
}
