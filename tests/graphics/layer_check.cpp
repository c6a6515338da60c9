// Two real windows of the window layer, for layer_check.sh to look at on an
// X screen with a compositing manager:
//
//   graphics_layer_check LOG COMMANDS FONTFILE FAMILY
//
// The background form (300 x 200 at 200, 150) shows a layered image decoded
// from a PNG straight into its drawn form: an opaque orange block (x 0-149),
// a half-transparent green block (x 150-249, straight colour 0, 255, 0 at
// alpha 128) and a fully transparent strip (x 250-299). The second form is owned by the first and
// cut by its region to a plate (x 20-139, y 20-59) that holds a label in
// FAMILY, a font installed from FONTFILE in memory. The second form follows
// every move of the first.
//
// LOG gets one line per event: "layer kept by the system yes" (or "no": the
// image was decoded into memory of its own), "font before <face> <width> <reference>",
// "font faces <n>", "font after <face> <width> <reference>" (the face GDI
// names for FAMILY, the width of a test line in FAMILY and in Caladea), "ready <left> <top>", "moved <left> <top>" for the
// background form, "front <left> <top>" when the second form followed.
// COMMANDS is a folder where the script drops empty files: "move" (the
// background form moves by 100, 50), "minimize", "restore", "quit". Each is
// deleted once done. Exit code 0 on quit, 3 after two minutes without one.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/Fonts.h"
#include "platform/Forms.h"
#include "platform/StdCtrls.h"
#include "platform/WindowThread.h"

namespace {

std::FILE* g_log = nullptr;

void Log(const std::string& line) {
  std::fprintf(g_log, "%s\n", line.c_str());
  std::fflush(g_log);
}

// The face GDI picks for family (what a label in that family gets).
std::string FaceFor(const std::wstring& family) {
  LOGFONTW lf{};
  lf.lfHeight = -28;
  lf.lfCharSet = DEFAULT_CHARSET;
  lstrcpynW(lf.lfFaceName, family.c_str(), LF_FACESIZE);
  HFONT font = CreateFontIndirectW(&lf);
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, font);
  wchar_t face[LF_FACESIZE] = {};
  GetTextFaceW(dc, LF_FACESIZE, face);
  SelectObject(dc, old);
  DeleteDC(dc);
  DeleteObject(font);
  std::string out;
  for (const wchar_t* c = face; *c; ++c) out.push_back(*c < 128 ? static_cast<char>(*c) : '?');
  return out;
}

// Width of a line of text in family, as the platform's labels measure it.
int WidthIn(const std::u16string& family, int height) {
  TLabel probe;
  TFont font;
  font.name = family;
  font.height = height;
  probe.SetFont(font);
  probe.SetCaption(u"Hamburg Quixotic 0123456789");
  return probe.TextSize().width;
}

bool TakeCommand(const std::string& folder, const char* name) {
  const std::string path = folder + "\\" + name;
  if (GetFileAttributesA(path.c_str()) == INVALID_FILE_ATTRIBUTES) return false;
  DeleteFileA(path.c_str());
  return true;
}

TPngImage Solid(int w, int h, TRgba colour) {
  TPngImage image(TPngFormat::RGB, w, h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) image.SetPixel(x, y, colour);
  }
  return image;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) return 2;
  g_log = std::fopen(argv[1], "wb");
  if (!g_log) return 2;
  const std::string commands = argv[2];
  std::ifstream fontIn(argv[3], std::ios::binary);
  const std::string fontFile((std::istreambuf_iterator<char>(fontIn)), std::istreambuf_iterator<char>());
  const std::string familyUtf8 = argv[4];
  const std::wstring family(familyUtf8.begin(), familyUtf8.end());
  WindowThread::Bind();

  // The private copy has the metrics of the host's Caladea: once installed,
  // text in its family measures as Caladea's does, and not before. (The two
  // measurements use different sizes: Wine keeps the stand-in it found for
  // a font it was asked for before the family existed.)
  const std::u16string privateFamily(family.begin(), family.end());
  Log("font before " + FaceFor(family) + " " + std::to_string(WidthIn(privateFamily, -25)) + " " +
      std::to_string(WidthIn(u"Caladea", -25)));
  Log("font faces " + std::to_string(InstallPrivateFont(fontFile)));
  Log("font after " + FaceFor(family) + " " + std::to_string(WidthIn(privateFamily, -27)) + " " +
      std::to_string(WidthIn(u"Caladea", -27)));

  TForm back;
  back.SetBorderStyle(TFormBorderStyle::bsNone);
  back.SetCaption(u"Layer check");
  back.SetBounds(200, 150, 300, 200);
  // Decoded from a PNG straight into its drawn form, as the launcher's skin
  // is: the window shows it from the system's memory it was decoded into.
  TPngImage straight(TPngFormat::RGBA, 300, 200);
  for (int y = 0; y < 200; ++y) {
    for (int x = 0; x < 300; ++x) {
      const TRgba orange{230, 120, 20, 255};
      const TRgba halfGreen{0, 255, 0, 128};
      straight.SetPixel(x, y, x < 150 ? orange : x < 250 ? halfGreen : TRgba{0, 0, 0, 0});
    }
  }
  TMemoryStream png;
  straight.SaveToStream(png);
  TDrawnImage skin;
  skin.LoadFromBytes({reinterpret_cast<const char*>(png.Memory()), static_cast<size_t>(png.Size())});
  Log(std::string("layer kept by the system ") + (skin.Premultiplied().system ? "yes" : "no"));
  uint32_t error = 0;
  if (!back.SetLayeredImage(skin, error)) Log("layered failed " + std::to_string(error));

  TForm front;
  front.SetBorderStyle(TFormBorderStyle::bsNone);
  front.SetCaption(u"Layer check controls");
  front.SetBounds(200, 150, 300, 200);
  front.SetOwnerForm(&back);
  front.SetColor(clWhite);
  TImage plate;
  plate.SetBounds(20, 20, 120, 40);
  plate.Picture().Assign(Solid(120, 40, {40, 40, 60, 255}));
  plate.SetParent(&front);
  TLabel label;
  label.SetBounds(26, 24, 110, 34);
  TFont font;
  font.name = std::u16string(family.begin(), family.end());
  font.height = -26;
  font.color = ColorRgb(250, 250, 250);
  font.quality = TFontQuality::fqAntialiased;
  label.SetFont(font);
  label.SetCaption(u"Hamburg");
  label.SetParent(&front);
  TRegion region;
  region.Union(plate.BoundsRect());
  front.SetWindowRegion(region);
  front.SetTransparentColorValue(clWhite);
  front.SetTransparentColor(true);

  back.SetOnMove([&](TObject*) {
    Log("moved " + std::to_string(back.Left()) + " " + std::to_string(back.Top()));
    TRect rect;
    if (front.Handle() && back.ReadScreenRect(rect)) {
      front.PlaceAt(rect.left, rect.top);
      Log("front " + std::to_string(front.Left()) + " " + std::to_string(front.Top()));
    }
  });
  back.SetOnHitTest([](int, int, THitTest& answer) {
    answer = THitTest::htCaption;
    return true;
  });
  Application::SetMainForm(&back);
  back.Show();
  front.Show();
  front.Update();
  Log("styles " + std::to_string(GetWindowLongPtrW(static_cast<HWND>(back.Handle()), GWL_EXSTYLE)) + " " +
      std::to_string(GetWindowLongPtrW(static_cast<HWND>(front.Handle()), GWL_EXSTYLE)));
  Log("ready " + std::to_string(back.Left()) + " " + std::to_string(back.Top()));

  bool quit = false;
  TTimer watch;
  watch.SetInterval(50);
  watch.SetOnTimer([&](TObject*) {
    if (TakeCommand(commands, "move")) back.PlaceAt(back.Left() + 100, back.Top() + 50);
    if (TakeCommand(commands, "minimize")) {
      Application::Minimize();
      Log("minimized " + std::to_string(back.Minimized()) + " " + std::to_string(front.Showing()));
    }
    if (TakeCommand(commands, "restore")) {
      back.Restore();
      Log("restored " + std::to_string(back.Minimized()) + " " + std::to_string(front.Showing()) + " " +
          std::to_string(IsWindowVisible(static_cast<HWND>(front.Handle()))));
    }
    if (TakeCommand(commands, "quit")) quit = true;
  });
  const bool ended = WindowThread::PumpUntil([&] { return quit; }, std::chrono::minutes(2));
  Log(ended ? "end" : "timeout");
  std::fclose(g_log);
  return ended ? 0 : 3;
}
