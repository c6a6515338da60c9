// Headless windowed controls have no window: the control's properties are
// all there is to look at.
#include "../graphics/WinControlWindow.h"

namespace {

class HeadlessChild : public TWinControl::Window {
 public:
  void ParentChanged(TForm*) override {}
  void Placed() override {}
  void ZOrder(bool) override {}
  void Invalidate() override {}
  void* Handle() const override { return nullptr; }
};

}  // namespace

std::unique_ptr<TWinControl::Window> TWinControl::Window::Create(TWinControl&) {
  return std::make_unique<HeadlessChild>();
}
