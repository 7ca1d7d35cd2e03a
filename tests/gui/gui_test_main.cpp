// The main of the window tests: GoogleTest inside an initialised wxWidgets application (on the
// virtual X server that the test command starts). wxWidgets' log goes to standard error, so that no
// modal log box can stop a run; PNG pictures can be written.
#include <gtest/gtest.h>

#include <cstring>
#include <wx/app.h>
#include <wx/image.h>
#include <wx/init.h>
#include <wx/log.h>

// The window system's libraries keep caches for the life of the process that LeakSanitizer reports
// as leaks; they are not ours.
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions() {
  return "leak:libdbus\nleak:libglib\nleak:libgobject\nleak:libgio\nleak:libgtk\nleak:libgdk\n"
         "leak:libfontconfig\nleak:libpango\nleak:libcairo\nleak:libharfbuzz\nleak:libatk\n"
         "leak:libX11\nleak:libxcb\nleak:libwx_\n";
}

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  bool listing = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--gtest_list_tests", 18) == 0) listing = true;
  }
  if (listing) return RUN_ALL_TESTS();

  wxApp::SetInstance(new wxApp());
  if (!wxEntryStart(argc, argv)) {
    std::fprintf(stderr, "cannot start the window system (no display?)\n");
    return 1;
  }
  wxTheApp->CallOnInit();
  delete wxLog::SetActiveTarget(new wxLogStderr());
  wxInitAllImageHandlers();
  const int result = RUN_ALL_TESTS();
  wxEntryCleanup();
  return result;
}
