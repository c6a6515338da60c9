// A launcher without a screen: the resources the executable carries, made by
// the test (string table, fonts, the layout's stored pictures, an image pack
// and a settings record), a fresh folder that stands in for the launcher's
// own, and the two windows built as the program entry builds them.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "TestSite.h"
#include "MainWnd.h"
#include "platform/Graphics.h"

// The colour that identifies pack image id in the fixture pack: every
// opaque pixel of that image has it.
TRgba PackColour(int id);
// The pack id whose colour a picture shows at (x, y); -1000 for none.
int PackIdOf(const TPicture& picture, int x = 4, int y = 4);

// The fixture skin (pack image -1), 950 x 800: opaque except a transparent
// band along the left edge (x < 10) and alpha 128 over x 10..19.
constexpr int kSkinTransparentBand = 10;

struct LauncherSetup {
  String gamePath = u"game\\client.exe";
  String baseAddress;  // empty: a site folder of this test serving an empty manifest
  String newsAddress = u"https://news.varnholt.example/";
  bool placeShortcut = false;  // as "VARNHOLT" on the desktop
  std::vector<std::pair<std::u16string, std::u16string>> extraFields;
};

// Registers the resources once per process and gives each test its own
// launcher folder (also the current folder while it lives).
//
// A death test's child runs the test again from its start: with shareKey
// (an environment variable's name) the child finds the folder its parent
// made, so that the parent can look at what the child left there.
class LauncherFolder {
 public:
  explicit LauncherFolder(const LauncherSetup& setup = LauncherSetup(), const char* shareKey = nullptr);
  ~LauncherFolder();
  LauncherFolder(const LauncherFolder&) = delete;
  LauncherFolder& operator=(const LauncherFolder&) = delete;

  // The launcher's folder as the program names it, with trailing "\".
  String ProgramPath() const;
  // A file below it (slashes), for the test's own reading and writing.
  std::string File(const std::string& relative) const;
  void Write(const std::string& relative, const std::string& content) const;
  std::string Read(const std::string& relative) const;
  bool Exists(const std::string& relative) const;
  // The site folder of this launcher's default base address.
  const std::string& SiteFolder() const { return siteFolder_; }

 private:
  std::unique_ptr<TempFolder> owned_;
  std::string path_;  // with a trailing "/"
  std::string siteFolder_;
  std::string previousFolder_;
};

// The two windows, built as the program entry builds them: the background
// window, then the control window. Destroys them in the program's order.
class LauncherWindows {
 public:
  LauncherWindows();
  ~LauncherWindows();
  LauncherWindows(const LauncherWindows&) = delete;
  LauncherWindows& operator=(const LauncherWindows&) = delete;

  TMainForm& Background() { return *background_; }
  TMainForm& Controls() { return *controls_; }
  // Pumps the window thread until the control window's job has ended.
  void WaitForJob();

 private:
  std::unique_ptr<TMainForm> background_;
  std::unique_ptr<TMainForm> controls_;
};

// Clicks a control of the form with the left button at its centre, through
// the form's mouse handling as the window system delivers it.
void ClickControl(TForm& form, const TControl& control);

// The stored picture for a layout resource name, as the fixture made it.
const TPngImage& FixturePicture(const char16_t* resourceName);
