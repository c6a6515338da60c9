// The headless form: its composition is the screen. An invalidated part is
// composed when the window thread next pumps, as a WM_PAINT would be, or at
// once by Update. The forms keep a stacking order, so that tests can ask
// which form a screen point reaches (Headless::FormAt) and drag windows as
// the window system would.
#include <algorithm>
#include <memory>
#include <vector>

#include "../graphics/FormWindow.h"
#include "platform/Headless.h"
#include "platform/WindowThread.h"

namespace {

// What a screen of the test machines measures (the Xvfb screens of the
// Windows tests), for centring.
constexpr TPoint kScreenSize{1280, 1024};

class HeadlessWindow;

// Bottom first. Window thread only, like the forms.
std::vector<HeadlessWindow*>& Stack() {
  static std::vector<HeadlessWindow*> stack;
  return stack;
}

class HeadlessWindow : public TForm::Window {
 public:
  explicit HeadlessWindow(TForm& form) : form_(form) { Stack().insert(Stack().begin(), this); }
  ~HeadlessWindow() override {
    auto& stack = Stack();
    stack.erase(std::remove(stack.begin(), stack.end(), this), stack.end());
  }

  TForm& Form() const { return form_; }

  void Show() override { Raise(); }
  void Hide() override {}
  void BoundsChanged() override {}
  void CaptionChanged() override {}
  void BorderStyleChanged() override {}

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
  void* Handle() override { return nullptr; }
  TPoint ScreenSize() const override { return kScreenSize; }

  void OwnerChanged() override { Raise(); }
  void EnabledChanged() override {}
  void Minimize() override { form_.HandleMinimized(true); }
  void Restore() override {
    form_.HandleMinimized(false);
    Raise();
  }
  bool ShowLayered(const TGraphic&, uint32_t&) override { return true; }
  void RegionChanged() override {}
  void ColorKeyChanged() override {}

  void PlaceAt(int left, int top) override {
    Raise();
    if (left != form_.Left() || top != form_.Top()) form_.HandleMoved(left, top);
  }

  bool ReadScreenRect(TRect& rect) const override {
    rect = {form_.Left(), form_.Top(), form_.Left() + form_.ClientWidth(), form_.Top() + form_.ClientHeight()};
    return true;
  }

  // To the top of the stack, and the forms it owns above it, as Windows
  // keeps owned windows above their owner.
  void Raise() {
    auto& stack = Stack();
    stack.erase(std::remove(stack.begin(), stack.end(), this), stack.end());
    stack.push_back(this);
    for (HeadlessWindow* other : std::vector<HeadlessWindow*>(stack)) {
      if (other != this && other->form_.OwnerForm() == &form_) other->Raise();
    }
  }

  // Whether the form shows a pixel at screen (x, y).
  bool Takes(int x, int y) {
    if (!form_.Showing()) return false;
    const int cx = x - form_.Left();
    const int cy = y - form_.Top();
    if (const TGraphic* layered = form_.LayeredImage()) {
      if (cx < 0 || cy < 0 || cx >= layered->Width() || cy >= layered->Height()) return false;
      if (const TRegion* region = form_.WindowRegion(); region && !region->Contains(cx, cy)) return false;
      return PixelA(layered->DrawnPixel(cx, cy)) != 0;
    }
    if (cx < 0 || cy < 0 || cx >= form_.ClientWidth() || cy >= form_.ClientHeight()) return false;
    if (const TRegion* region = form_.WindowRegion(); region && !region->Contains(cx, cy)) return false;
    if (form_.TransparentColor()) {
      Update();
      const TPixel shown = form_.Composition().Pixel(cx, cy) | 0xFF000000u;
      if (shown == ColorToPixel(form_.TransparentColorValue())) return false;
    }
    return true;
  }

 private:
  TForm& form_;
  TRect dirty_;
  bool paintPosted_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

HeadlessWindow* WindowAt(int x, int y) {
  auto& stack = Stack();
  for (auto it = stack.rbegin(); it != stack.rend(); ++it) {
    if ((*it)->Takes(x, y)) return *it;
  }
  return nullptr;
}

}  // namespace

std::unique_ptr<TForm::Window> TForm::Window::Create(TForm& form) { return std::make_unique<HeadlessWindow>(form); }

std::shared_ptr<TSystemPixels> MakeSystemPixels(int, int) { return nullptr; }

namespace Headless {

TForm* FormAt(int x, int y) {
  HeadlessWindow* window = WindowAt(x, y);
  return window ? &window->Form() : nullptr;
}

TForm* DragWindow(int x, int y, int dx, int dy) {
  HeadlessWindow* window = WindowAt(x, y);
  if (!window) return nullptr;
  TForm& form = window->Form();
  if (form.HandleHitTest(x, y) != THitTest::htCaption) return nullptr;
  // The window system activates the window it drags, then moves it.
  window->Raise();
  form.HandleMoved(form.Left() + dx, form.Top() + dy);
  return &form;
}

}  // namespace Headless
