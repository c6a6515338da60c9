/*
 * Builds the launcher's resources in memory, prepares a folder and settings record for a test, and
 * creates and drives the two windows. Constructing a LauncherFolder registers the shared resources
 * on first use, then replaces the settings record, the program name and the current folder. Those
 * belong to the whole process, so the folder has to exist before LauncherWindows, and a second
 * folder alive at the same time would take over from the first. Pack images carry their id in
 * their colour, which lets PackIdOf tell from a displayed picture which image was chosen.
 */
#include "LauncherFixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>

#include "SettingsWriter.h"
#include "moltrane/ImagePackWriter.h"
#include "platform/Headless.h"
#include "platform/Resources.h"
#include "platform/SysUtils.h"
#include "platform/WindowThread.h"
#include "LauncherStrings.h"

namespace fs = std::filesystem;

namespace {

const std::string kEmptyManifest = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<files>\n</files>\n";

// The length is passed explicitly because PNG data contains zero bytes, and the bytes are copied
// before the stream goes out of scope.
std::string PngBytes(const TPngImage& image) {
  TMemoryStream stream;
  image.SaveToStream(stream);
  return std::string(reinterpret_cast<const char*>(stream.Memory()), static_cast<size_t>(stream.Size()));
}

TPngImage Solid(TPngFormat format, int width, int height, TRgba colour) {
  TPngImage image(format, width, height);
  // A palette picture needs no pixel writes: with a single palette entry, 0 is the only valid
  // index, and a new image is taken to start with it.
  if (format == TPngFormat::Palette) {
    image.SetPalette({colour});
    return image;
  }
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) image.SetPixel(x, y, colour);
  }
  return image;
}

struct StoredPictureShape {
  const char16_t* name;
  TPngFormat format;
  int width, height;
};

// The sizes and formats the layout's pictures are drawn in.
const StoredPictureShape kStoredPictures[] = {
    {u"CLOSEBTN_PICTURE", TPngFormat::RGBA, 26, 26},
    {u"CLOSEBTN_OVERPICT", TPngFormat::RGBA, 26, 26},
    {u"MINBTN_PICTURE", TPngFormat::RGBA, 22, 22},
    {u"MINBTN_OVERPICT", TPngFormat::RGBA, 22, 22},
    {u"ENGBTN_PICTURE", TPngFormat::Palette, 19, 12},
    {u"SECONDLANGBTN_PICTURE", TPngFormat::Palette, 19, 12},
    {u"WEBSITEBTN_PICTURE", TPngFormat::RGB, 20, 17},
    {u"WEBSITEBTN_OVERPICT", TPngFormat::RGB, 20, 17},
    {u"ACCOUNTBTN_OVERPICT", TPngFormat::RGBA, 77, 77},
    {u"ACCOUNTBTN_DOWNPICT", TPngFormat::RGBA, 77, 77},
    {u"DISCORDBTN_PICTURE", TPngFormat::RGB, 21, 17},
    {u"DISCORDBTN_OVERPICT", TPngFormat::RGB, 21, 17},
    {u"FACEBOOKBTN_OVERPICT", TPngFormat::RGBA, 34, 34},
    {u"FACEBOOKBTN_DOWNPICT", TPngFormat::RGBA, 34, 34},
    {u"INSTAGRAMBTN_OVERPICT", TPngFormat::RGBA, 34, 34},
    {u"INSTAGRAMBTN_DOWNPICT", TPngFormat::RGBA, 34, 34},
    {u"SHOPBTN_PICTURE", TPngFormat::RGB, 18, 16},
    {u"SHOPBTN_OVERPICT", TPngFormat::RGB, 18, 16},
    {u"SETTINGSBTN_OVERPICT", TPngFormat::RGBA, 34, 34},
    {u"SETTINGSBTN_DOWNPICT", TPngFormat::RGBA, 34, 34},
    {u"FILE_PROGRESS_BACKGROUND", TPngFormat::RGB, 553, 7},
    {u"FILE_PROGRESS_BAR", TPngFormat::RGB, 553, 7},
    {u"FILE_PROGRESS_PEAK", TPngFormat::Palette, 62, 9},
    {u"TOTAL_PROGRESS_BACKGROUND", TPngFormat::RGB, 566, 32},
    {u"TOTAL_PROGRESS_BAR", TPngFormat::RGB, 566, 32},
    {u"TOTAL_PROGRESS_PEAK", TPngFormat::RGBA, 76, 32},
    {u"TOTAL_PROGRESS_DECORATION", TPngFormat::RGBA, 566, 32},
};

// A map keeps its elements in place as others are added, so references handed out by
// FixturePicture stay valid for the rest of the process.
std::map<String, TPngImage>& FixturePictures() {
  static std::map<String, TPngImage> pictures;
  return pictures;
}

// Sizes of the pack images the window uses.
struct PackShape {
  int id;
  int width, height;
};
const PackShape kPackImages[] = {
    {50, 25, 17},  {51, 25, 17},  {55, 24, 17},  {56, 24, 17},  {52, 26, 26},  {53, 26, 26},
    {54, 26, 26},  {152, 26, 26}, {153, 26, 26}, {154, 26, 26}, {57, 104, 99}, {58, 104, 99},
    {59, 104, 99}, {157, 104, 99}, {158, 104, 99}, {159, 104, 99},
};

// The colour is the same in all three bands, so any difference between them comes from alpha
// alone.
TPngImage FixtureSkin() {
  TPngImage skin(TPngFormat::RGBA, 950, 800);
  for (int y = 0; y < 800; ++y) {
    for (int x = 0; x < 950; ++x) {
      uint8_t a = 255;
      if (x < kSkinTransparentBand) a = 0;
      else if (x < 2 * kSkinTransparentBand) a = 128;
      skin.SetPixel(x, y, {200, 100, 50, a});
    }
  }
  return skin;
}

// The skin goes in under id -1, followed by one plain image per table entry. The remainder test
// below picks out 52 and 152 together, since both leave 52 when divided by 100.
std::string FixturePack() {
  std::vector<moltrane::PackImage> images;
  images.push_back({-1, PngBytes(FixtureSkin())});
  for (const PackShape& shape : kPackImages) {
    TPngImage image = Solid(TPngFormat::RGBA, shape.width, shape.height, PackColour(shape.id));
    // The disabled Full-check pictures have a fully transparent top-left
    // pixel: the region must leave it to the background window.
    if (shape.id % 100 == 52) image.SetPixel(0, 0, {0, 0, 0, 0});
    images.push_back({shape.id, PngBytes(image)});
  }
  return moltrane::BuildImagePack(images);
}

// A missing file gives an empty string, just as an empty file does; use Exists to tell them apart.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Any TrueType file stands in for the fonts the build embeds.
std::string StandInFont() {
  for (const char* path : {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
                           "/usr/share/fonts/truetype/liberation/LiberationSerif-Regular.ttf"}) {
    std::string bytes = ReadFile(path);
    if (!bytes.empty()) return bytes;
  }
  // Without the explicit 4 the constructor would stop at the leading zero and give an empty
  // string. The result is 4 + 252 = 256 bytes.
  return std::string("\0\1\0\0", 4) + std::string(252, '\0');
}

void RegisterResourcesOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    RegisterLauncherStrings();
    const std::string font = StandInFont();
    Headless::RegisterNamedRcData(u"CALADEA", font);
    Headless::RegisterNamedRcData(u"PTSERIF", font);
    // Each picture gets its own red value: 10, 18, 26 and so on, up to 218 for the 27th. The sum
    // wraps at 256, and values would repeat from the 33rd entry on.
    uint8_t shade = 10;
    for (const StoredPictureShape& shape : kStoredPictures) {
      TPngImage picture = Solid(shape.format, shape.width, shape.height, {shade, 30, 60, 255});
      shade = static_cast<uint8_t>(shade + 8);
      // Encode before the next statement, which moves the picture into the map.
      Headless::RegisterNamedRcData(shape.name, PngBytes(picture));
      FixturePictures().emplace(shape.name, std::move(picture));
    }
    Headless::RegisterRcData(kImagePackResourceId, FixturePack());
  });
}

}  // namespace

// The low byte of the id goes into red and the next into green; 77 in blue marks the pixel as a
// pack colour. Id 157 gives (157, 0, 77) and id 300 would give (44, 1, 77).
TRgba PackColour(int id) {
  return {static_cast<uint8_t>(id & 0xFF), static_cast<uint8_t>(id >> 8 & 0xFF), 77, 255};
}

// Reverses PackColour. The skin (blue 50), the stored pictures (blue 60) and the cleared corner of
// image 52 (blue 0) all lack the marker and give -1000. Only the upper bounds are checked, so x
// and y must not be negative.
int PackIdOf(const TPicture& picture, int x, int y) {
  const TPngImage* png = picture.Png();
  if (!png || x >= png->Width() || y >= png->Height()) return -1000;
  const TRgba p = png->Pixel(x, y);
  if (p.b != 77) return -1000;
  return p.r | (p.g << 8);
}

// Registers first, so it also works before any LauncherFolder exists. An unknown name throws
// std::out_of_range.
const TPngImage& FixturePicture(const char16_t* resourceName) {
  RegisterResourcesOnce();
  return FixturePictures().at(resourceName);
}

LauncherFolder::LauncherFolder(const LauncherSetup& setup, const char* shareKey) {
  RegisterResourcesOnce();
  const char* shared = shareKey ? std::getenv(shareKey) : nullptr;
  if (shared && *shared) {
    // owned_ stays null here: the folder belongs to the parent process, not to this object.
    path_ = shared;
  } else {
    owned_ = std::make_unique<TempFolder>();
    path_ = owned_->File("");
    if (path_.back() != '/') path_ += '/';
    // Set in this process's environment so that a child started later inherits it.
    if (shareKey) setenv(shareKey, path_.c_str(), 1);
  }
  static int serial = 0;
  // The process id separates a death test's child from its parent, and the serial separates
  // launchers within one process.
  siteFolder_ = "window-" + std::to_string(CurrentProcessId()) + "-" + std::to_string(++serial);
  SettingsFields fields;
  fields.newsAddress = setup.newsAddress;
  if (setup.baseAddress.empty()) {
    TestSite::Get().Write(siteFolder_ + "/files.xml", kEmptyManifest);
    fields.baseAddress = TestSite::Get().BaseAddress(siteFolder_);
  } else {
    fields.baseAddress = setup.baseAddress;
  }
  fields.shortcutName = u"VARNHOLT";
  fields.skipShortcut = !setup.placeShortcut;
  fields.spareFlag = false;
  fields.gamePath = setup.gamePath;
  fields.extraFields = setup.extraFields;
  Headless::RegisterRcData(kSettingsResourceId, EncodeSettingsRecord(fields));
  Headless::SetApplicationExeName(ProgramPath() + u"launcher.exe");
  // "game\client.exe" gives "game\", which is created below the launcher's folder; a bare
  // "client.exe" gives nothing to create.
  const String gameFolder = ExtractFilePath(setup.gamePath);
  if (!gameFolder.empty()) fs::create_directories(File(StringToUtf8(gameFolder)));
  previousFolder_ = fs::current_path().string();
  fs::current_path(path_);
  Headless::TakeMessageBoxes();
}

// Leaves the folder before owned_ is destroyed, as members go after this body. The error code
// keeps a failed change from throwing out of the destructor.
LauncherFolder::~LauncherFolder() {
  std::error_code ignored;
  fs::current_path(previousFolder_, ignored);
}

String LauncherFolder::ProgramPath() const {
  std::string path = path_;
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return Utf8ToString(path);
}

std::string LauncherFolder::File(const std::string& relative) const {
  std::string path = relative;
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  return path_ + path;
}

// The temporary stream closes at the end of its statement, so the content is written out before a
// caller goes on. Binary mode keeps line endings as given.
void LauncherFolder::Write(const std::string& relative, const std::string& content) const {
  const fs::path path = fs::u8path(File(relative));
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

std::string LauncherFolder::Read(const std::string& relative) const { return ReadFile(File(relative)); }

bool LauncherFolder::Exists(const std::string& relative) const { return fs::exists(fs::u8path(File(relative))); }

LauncherWindows::LauncherWindows() {
  background_.reset(new TMainForm(&MainForm));
  background_->Show();
  controls_.reset(new TMainForm(&MainFormFG));
  controls_->Show();
}

// The control window goes first, while its owner, the background window, still exists.
LauncherWindows::~LauncherWindows() {
  controls_.reset();
  background_.reset();
}

void LauncherWindows::WaitForJob() {
  TMainForm& form = Controls();
  // Pumping instead of joining lets calls handed to this thread run while it waits. A form without
  // a job counts as ended. A failed assertion leaves only this function, not the calling test.
  const bool ended = WindowThread::PumpUntil([&] { return !form.job || form.job->Finished(); },
                                             std::chrono::seconds(60));
  ASSERT_TRUE(ended) << "the update job did not end";
}

// Left and Top are used as form coordinates, so the control should sit directly on the form. With
// Left 10 and Width 26 the click lands at x = 23. The release passes no button state, as the
// button is up by then.
void ClickControl(TForm& form, const TControl& control) {
  const int x = control.Left() + control.Width() / 2;
  const int y = control.Top() + control.Height() / 2;
  form.HandleMouseMove(x, y, 0);
  form.HandleMouseDown(TMouseButton::mbLeft, x, y, ssLeft);
  form.HandleMouseUp(TMouseButton::mbLeft, x, y, 0);
}
