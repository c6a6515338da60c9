// A real window with an image button and a progress bar, for
// window_check.sh to drive with the X pointer and look at on the screen.
//
//   graphics_window_check LOG QUIT
//
// Writes one line to LOG for each thing that happens ("ready <left> <top>"
// with the client area's screen position, then "enter <state>", "leave
// <state>", "down <state>", "up <state>", "click") and ends with exit code 0
// once the file QUIT exists (exit code 3 if that takes over two minutes).
//
// The button (60 x 40 at client 20, 20) is blue when normal, green under
// the pointer, red when pressed, grey when disabled. The bar (280 x 24 at
// client 20, 100, 0 to 100) shows yellow over dark blue, with a white peak.
// A click moves the bar from 25 to 75 and disables the button.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "ALProgressBar.h"
#include "ImgBtn.h"
#include "platform/ExtCtrls.h"
#include "platform/Forms.h"
#include "platform/WindowThread.h"

namespace {

std::FILE* g_log = nullptr;

void Log(const std::string& line) {
  std::fprintf(g_log, "%s\n", line.c_str());
  std::fflush(g_log);
}

TPngImage Solid(TPngFormat format, int w, int h, TRgba colour) {
  TPngImage image(format, w, h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) image.SetPixel(x, y, colour);
  }
  return image;
}

TPicture& Picture(TRgba colour) {
  static TPicture picture;
  picture.Assign(Solid(TPngFormat::RGB, 60, 40, colour));
  return picture;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  g_log = std::fopen(argv[1], "wb");  // "\n" line ends for the script
  if (!g_log) return 2;
  const std::string quitFile = argv[2];
  WindowThread::Bind();

  TForm form;
  form.SetBorderStyle(TFormBorderStyle::bsNone);
  form.SetCaption(u"Graphics window check");
  form.SetColor(ColorRgb(48, 48, 48));
  form.SetBounds(100, 100, 320, 160);

  TImgBtn button;
  button.SetName(u"CheckBtn");
  button.SetBounds(20, 20, 60, 40);
  button.SetParent(&form);
  button.SetUpPict(Picture({0, 0, 255, 255}));
  button.SetOverPict(Picture({0, 200, 0, 255}));
  button.SetDownPict(Picture({220, 0, 0, 255}));
  button.SetDisPict(Picture({128, 128, 128, 255}));
  button.SetEnabled(true);
  const auto state = [&] { return std::to_string(static_cast<int>(button.CurrentState())); };
  button.SetOnMouseEnter([&](TObject* sender) {
    button.OnMouseEnter(sender);
    Log("enter " + state());
  });
  button.SetOnMouseLeave([&](TObject* sender) {
    button.OnMouseLeave(sender);
    Log("leave " + state());
  });
  button.SetOnMouseDown([&](TObject*, TMouseButton, TShiftState, int, int) { Log("down " + state()); });
  button.SetOnMouseUp([&](TObject*, TMouseButton, TShiftState, int, int) { Log("up " + state()); });

  TALProgressBar bar;
  bar.SetParent(&form);
  bar.SetBounds(20, 100, 280, 24);
  bar.SetBackground(Solid(TPngFormat::RGB, 280, 24, {20, 30, 90, 255}));
  bar.SetBar(Solid(TPngFormat::RGB, 280, 24, {250, 210, 0, 255}));
  bar.SetPeak(Solid(TPngFormat::RGBA, 16, 24, {255, 255, 255, 255}));
  bar.SetPosition(25);

  button.SetOnClick([&](TObject*) {
    Log("click");
    bar.SetPosition(75);
    button.SetEnabled(false);
  });

  form.Show();
  // Above any other test's window that may share the screen.
  const auto window = static_cast<HWND>(form.Handle());
  SetWindowPos(window, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  form.Update();
  POINT origin{0, 0};
  ClientToScreen(window, &origin);
  Log("ready " + std::to_string(origin.x) + " " + std::to_string(origin.y));

  bool quit = false;
  TTimer watch;
  watch.SetInterval(50);
  watch.SetOnTimer([&](TObject*) { quit = GetFileAttributesA(quitFile.c_str()) != INVALID_FILE_ATTRIBUTES; });
  const bool ended = WindowThread::PumpUntil([&] { return quit; }, std::chrono::minutes(2));
  Log(ended ? "end" : "timeout");
  std::fclose(g_log);
  return ended ? 0 : 3;
}
