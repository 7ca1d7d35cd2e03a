// The single-instance rule: the named mutex "Q27" taken when the application starts; a second start
// finds it taken, asks the first instance to bring its window to the front and ends.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace gui {

class SingleInstance {
 public:
  // Takes the mutex and, when it is ours, listens on the platform's raise channel for the requests of
  // later starts.
  explicit SingleInstance(const std::string& name = "Q27");
  ~SingleInstance();

  // The another-instance flag: the mutex already existed.
  bool AnotherInstance() const;
  // Asks the instance that holds the mutex to bring its window to the front.
  void RaiseOther() const;
  // Called (on the GUI thread, through the event loop) when a later start asks us to come to the front.
  void OnRaiseRequest(std::function<void()> raise);
  // Closes the mutex handle (an allowed close does this before the frame closes).
  void Release();

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace gui
