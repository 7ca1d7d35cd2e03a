// The console shows the screens that the runs set themselves only once the run that set them has
// reported, so that it acts on that run's report and not on an earlier one's.
#include "cli/report_gate.h"

#include <gtest/gtest.h>

#include "shell/wizard_data.h"

namespace {

TEST(ReportGateTest, TheScreensTheRunsSetWaitForTheReportOfTheLastRunStarted) {
  cli::ReportGate gate;
  EXPECT_FALSE(gate.MayShow(shell::kStateLanguageChoice)) << "no run has reported yet";
  EXPECT_TRUE(gate.MayShow(shell::kStateInitialisation));

  gate.RunStarted();  // the initialisation
  EXPECT_FALSE(gate.MayShow(shell::kStateLanguageChoice));
  gate.ReportReceived();
  EXPECT_TRUE(gate.MayShow(shell::kStateLanguageChoice));

  gate.RunStarted();  // the search, which ends without a phone
  EXPECT_FALSE(gate.MayShow(shell::kStateNoMobileFound));
  EXPECT_TRUE(gate.MayShow(shell::kStateLookingForMobile));
  gate.ReportReceived();
  EXPECT_TRUE(gate.MayShow(shell::kStateNoMobileFound));

  // The manual update's search run sets state 8 before its report comes: the "no phone" report
  // received before is not the one that leads there.
  gate.RunStarted();
  EXPECT_TRUE(gate.MayShow(shell::kStateManualPreCheck));
  EXPECT_FALSE(gate.MayShow(shell::kStateReady));
  gate.ReportReceived();
  EXPECT_TRUE(gate.MayShow(shell::kStateReady));
}

}  // namespace
