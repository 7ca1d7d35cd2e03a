#include "platform/thread_priority.h"

#include <sys/resource.h>
#include <unistd.h>

namespace platform {

// The priorities stand in as nice values of the calling thread.
void SetCurrentThreadPriority(ThreadPriority priority) {
  int nice = 0;
  switch (priority) {
    case ThreadPriority::Normal: nice = 0; break;
    case ThreadPriority::AboveNormal: nice = -1; break;
    case ThreadPriority::Highest: nice = -2; break;
  }
  (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), nice);
}

}  // namespace platform
