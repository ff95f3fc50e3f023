#pragma once
#include <cstdio>

namespace vantorelle {

// A one-line terminal progress bar, redrawn only when its text changes.
class ProgressBar {
  public:
    explicit ProgressBar(std::FILE* out, int width = 40) : out_(out), width_(width) {}
    void update(float fraction);
    void finish();

  private:
    std::FILE* out_;
    int width_;
    int lastPermille_ = -1;
};

}  // namespace vantorelle
