// The pictures a window draws, each made once from its bitmap resource on first use and kept for the
// program's run, and the header picture: the last one asked for that the program has (without it the
// screen draws none). The window gives the making of its own picture type.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>

namespace shell {

// `Picture` answers Empty(): true when the program has no such bitmap or it could not be read.
template <typename Picture>
class PictureCache {
 public:
  using Make = std::function<std::unique_ptr<Picture>(int bitmapId)>;
  explicit PictureCache(Make make) : make_(std::move(make)) {}

  Picture& Get(int bitmapId) {
    std::unique_ptr<Picture>& picture = pictures_[bitmapId];
    if (!picture) picture = make_(bitmapId);
    return *picture;
  }

  // WizardSurface::LoadHeaderPicture.
  void LoadHeader(int bitmapId) {
    if (!Get(bitmapId).Empty()) header_ = bitmapId;
  }
  std::optional<int> Header() const { return header_; }

 private:
  Make make_;
  std::map<int, std::unique_ptr<Picture>> pictures_;
  std::optional<int> header_;
};

}  // namespace shell
