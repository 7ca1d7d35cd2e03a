// The single-instance rule on a named mutex with the platform's raise channel beside it: the holder
// listens there, and a later start that finds the mutex taken asks it to come to the front and ends.
#include "shell/gui/single_instance.h"

#include <mutex>
#include <utility>

#include <wx/app.h>

#include "platform/named_mutex.h"
#include "platform/raise_channel.h"

namespace gui {

namespace {

// What the channel's thread and the calls it posts to the GUI thread share; it outlives the instance
// while a posted call is still queued.
struct RaiseTarget {
  std::mutex mutex;
  std::function<void()> raise;

  void Run() {
    std::function<void()> call;
    {
      std::lock_guard<std::mutex> lock(mutex);
      call = raise;
    }
    if (call) call();
  }
};

}  // namespace

class SingleInstance::Impl {
 public:
  explicit Impl(const std::string& name) : name_(name) {
    mutex_ = platform::NamedMutex::Create(name);
    if (!mutex_) return;  // no mutex: the start goes on as the only instance
    switch (mutex_->Wait(0)) {
      case platform::NamedMutex::WaitResult::Acquired:
        owned_ = true;
        channel_ = platform::RaiseChannel::Listen(name, [target = target_] {
          if (wxTheApp != nullptr) wxTheApp->CallAfter([target] { target->Run(); });
        });
        break;
      case platform::NamedMutex::WaitResult::TimedOut:
        another_ = true;
        break;
      case platform::NamedMutex::WaitResult::Failed:
        break;
    }
  }

  ~Impl() { Release(); }

  bool AnotherInstance() const { return another_; }

  // Nobody to tell when it fails: the first instance stays where it is.
  void RaiseOther() const { (void)platform::RaiseChannel::Send(name_); }

  void OnRaiseRequest(std::function<void()> raise) {
    std::lock_guard<std::mutex> lock(target_->mutex);
    target_->raise = std::move(raise);
  }

  void Release() {
    // The channel goes before the mutex, so that a later holder's channel is never removed by us.
    channel_.reset();
    if (owned_) {
      mutex_->Release();
      owned_ = false;
    }
    mutex_.reset();
  }

 private:
  std::string name_;
  std::unique_ptr<platform::NamedMutex> mutex_;
  bool owned_ = false;
  bool another_ = false;
  std::shared_ptr<RaiseTarget> target_ = std::make_shared<RaiseTarget>();
  std::unique_ptr<platform::RaiseChannel> channel_;
};

SingleInstance::SingleInstance(const std::string& name) : impl_(std::make_unique<Impl>(name)) {}
SingleInstance::~SingleInstance() = default;

bool SingleInstance::AnotherInstance() const { return impl_->AnotherInstance(); }
void SingleInstance::RaiseOther() const { impl_->RaiseOther(); }
void SingleInstance::OnRaiseRequest(std::function<void()> raise) { impl_->OnRaiseRequest(std::move(raise)); }
void SingleInstance::Release() { impl_->Release(); }

}  // namespace gui
