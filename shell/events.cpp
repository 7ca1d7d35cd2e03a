/*
 * Keeps one process-wide observer behind a mutex and hands it each published event.
 */
#include "shell/events.h"

#include <mutex>

namespace shell {
namespace {

std::mutex& ObserverMutex() {
  static std::mutex mutex;
  return mutex;
}

ShellEventObserver& Observer() {
  static ShellEventObserver observer;
  return observer;
}

}  // namespace

void SetShellEventObserver(ShellEventObserver observer) {
  std::lock_guard lock(ObserverMutex());
  Observer() = std::move(observer);
}

void PublishShellEvent(const ShellEvent& event) {
  // The call goes through a copy after unlocking, so an observer may publish or replace itself
  // without deadlock.
  ShellEventObserver observer;
  {
    std::lock_guard lock(ObserverMutex());
    observer = Observer();
  }
  if (observer) observer(event);
}

}  // namespace shell
