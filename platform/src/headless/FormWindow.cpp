// The headless form: its composition is the screen. An invalidated part is
// composed when the window thread next pumps, as a WM_PAINT would be, or at
// once by Update.
#include <memory>

#include "../graphics/FormWindow.h"
#include "platform/WindowThread.h"

namespace {

// What a screen of the test machines measures (the Xvfb screens of the
// Windows tests), for centring.
constexpr TPoint kScreenSize{1280, 1024};

class HeadlessWindow : public TForm::Window {
 public:
  explicit HeadlessWindow(TForm& form) : form_(form) {}

  void Show() override {}
  void Hide() override {}
  void BoundsChanged() override {}
  void CaptionChanged() override {}

  void Invalidate(const TRect& rect) override {
    dirty_ = UnionRect(dirty_, rect);
    if (paintPosted_) return;
    paintPosted_ = true;
    WindowThread::Post([this, alive = std::weak_ptr<bool>(alive_)] {
      if (alive.expired()) return;
      paintPosted_ = false;
      Update();
    });
  }

  void Update() override {
    const TRect rect = dirty_;
    dirty_ = {};
    if (!rect.IsEmpty()) Compose(form_, rect);
  }

  void Present(const TRect&) override {}
  void* Handle() const override { return nullptr; }
  TPoint ScreenSize() const override { return kScreenSize; }

 private:
  TForm& form_;
  TRect dirty_;
  bool paintPosted_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace

std::unique_ptr<TForm::Window> TForm::Window::Create(TForm& form) { return std::make_unique<HeadlessWindow>(form); }
