// The calling thread's scheduling priority.
#pragma once

namespace platform {

enum class ThreadPriority { Normal, AboveNormal, Highest };

// Sets the calling thread's priority. Raising it may need a privilege the user lacks; the thread then
// keeps its priority, which only changes how soon it is scheduled, so a refusal is not reported.
void SetCurrentThreadPriority(ThreadPriority priority);

}  // namespace platform
