/*
 * Maps a ThreadPriority to a Win32 level and applies it to the calling thread; an unlisted value
 * gets the normal level, and failure is ignored.
 */
#include "platform/thread_priority.h"

#include <windows.h>

namespace platform {

void SetCurrentThreadPriority(ThreadPriority priority) {
  int level = THREAD_PRIORITY_NORMAL;
  switch (priority) {
    case ThreadPriority::Normal: level = THREAD_PRIORITY_NORMAL; break;
    case ThreadPriority::AboveNormal: level = THREAD_PRIORITY_ABOVE_NORMAL; break;
    case ThreadPriority::Highest: level = THREAD_PRIORITY_HIGHEST; break;
  }
  (void)::SetThreadPriority(::GetCurrentThread(), level);
}

}  // namespace platform
