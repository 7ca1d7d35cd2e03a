// A test of the library's diagnostics: the error lists and the trace start fresh and are left fresh.
#pragma once

#include <gtest/gtest.h>

#include "brlplib/shardsrc/error_list.h"
#include "brlplib/shardsrc/trace.h"

namespace brltest {

class FreshDiagnosticsTest : public ::testing::Test {
 protected:
  void SetUp() override { Reset(); }
  void TearDown() override { Reset(); }

 private:
  static void Reset() {
    brl::ResetErrorRecordingForTesting();
    brl::ResetTraceForTesting();
  }
};

}  // namespace brltest
