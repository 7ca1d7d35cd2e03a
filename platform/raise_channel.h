// The channel by which a later start of the program asks the running one to bring its window to the
// front.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace platform {

class RaiseChannel {
 public:
  // Listens under `name` (the single-instance mutex's name); `onRequest` runs on the channel's own
  // thread for every request. Nothing when the channel cannot be set up.
  static std::unique_ptr<RaiseChannel> Listen(const std::string& name, std::function<void()> onRequest);
  // Sends one request to whoever listens under `name`; false when nobody does.
  static bool Send(const std::string& name);

  virtual ~RaiseChannel() = default;
};

}  // namespace platform
