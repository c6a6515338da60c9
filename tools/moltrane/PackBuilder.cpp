/*
 * Turns a folder of numbered PNG files into one pack file, in a single pass through
 * RunPackBuilder. The folder is read into a map keyed by id, the pictures are checked against the
 * skin rules, and only then is the pack built, checked once more and written. Faults in single
 * pictures collect in a list so that one run reports them together, while notes do not stop the
 * run. Other failures travel as InputError or WriteError, and RunPackBuilder turns these two into
 * exit codes.
 */
#include "PackBuilder.h"

#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>

#include "ImagePack.h"
#include "Moltrane.h"
#include "SkinImages.h"
#include "moltrane/ImagePackWriter.h"
#include "platform/Classes.h"
#include "platform/String.h"
#include "platform/SysUtils.h"

namespace fs = std::filesystem;

namespace {

constexpr int kExitWriteFailed = 1;
// Far above any skin picture (the whole window is under 3 MB as raw
// pixels); only keeps a stray file from filling memory.
constexpr uintmax_t kMaxPictureBytes = uintmax_t{64} << 20;

struct PackOptions {
  std::string images;
  std::string out;
};

PackOptions ParsePackArguments(const std::vector<std::string>& args) {
  std::map<std::string, std::string> given;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg != "--images" && arg != "--out") throw InputError("pack: unknown argument \"" + arg + "\"");
    if (i + 1 == args.size()) throw InputError("pack: " + arg + " needs a value");
    if (given.count(arg)) throw InputError("pack: " + arg + " is given twice");
    // The increment steps over the value, so a value that looks like an option is taken as it
    // stands: "--images --out" names a folder "--out" and then fails because --out is missing.
    given[arg] = args[++i];
  }
  for (const char* required : {"--images", "--out"}) {
    if (!given.count(required) || given[required].empty()) {
      throw InputError(std::string("pack: ") + required + " is missing");
    }
  }
  return {given["--images"], given["--out"]};
}

// The id a file name stands for: "<id>.png" with the id written as a whole
// number without leading zeros or plus sign, within 32 bits. False for
// any other name.
bool IdOfName(const std::string& name, int32_t& id) {
  if (name.size() < 5) return false;
  std::string extension = name.substr(name.size() - 4);
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (extension != ".png") return false;
  const std::string digits = name.substr(0, name.size() - 4);
  const size_t start = !digits.empty() && digits[0] == '-' ? 1 : 0;
  // Ten digits are enough for a 32-bit number and few enough that std::stoll cannot overflow:
  // 9999999999 still converts and is then refused by the range check below.
  if (digits.size() == start || digits.size() - start > 10) return false;
  for (size_t i = start; i < digits.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(digits[i]))) return false;
  }
  if (digits[start] == '0' && digits.size() - start > 1) return false;
  const long long value = std::stoll(digits);
  // "-0" would be a second spelling of id 0, so it is refused; 2147483648 has ten digits but lies
  // one above INT32_MAX.
  if (value < INT32_MIN || value > INT32_MAX || (value == 0 && start == 1)) return false;
  id = static_cast<int32_t>(value);
  return true;
}

// RunPackBuilder asks this before IdOfName, so that notes.txt earns only a note while skin.png, a
// PNG without an id, counts as a problem.
bool HasPngExtension(const std::string& name) {
  if (name.size() < 4) return false;
  std::string extension = name.substr(name.size() - 4);
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return extension == ".png";
}

// Failure shows only in problem, which is left untouched on success; the caller must pass it in
// empty and use the returned bytes only if it still is. The size is checked before the buffer is
// allocated.
std::string ReadPicture(const fs::path& file, std::string& problem) {
  std::error_code error;
  const uintmax_t size = fs::file_size(file, error);
  if (error || size > kMaxPictureBytes) {
    problem = error ? "cannot read: " + error.message() : "larger than 64 MiB";
    return {};
  }
  std::ifstream in(file, std::ios::binary);
  std::string bytes(static_cast<size_t>(size), '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!in || in.gcount() != static_cast<std::streamsize>(bytes.size())) problem = "cannot read";
  return bytes;
}

// One file of the folder. png keeps the file's own bytes, which are what goes into the pack; image
// serves only the checks. decodeError has a meaning only while decoded is false.
struct Picture {
  std::string name;  // the file's name, for messages
  std::string png;
  bool decoded = false;
  std::string decodeError;
  TPngImage image;
};

// Writes to a neighbouring temporary file and renames it over out, so a failed write leaves an
// existing pack as it was. The temporary file is removed on both failure paths.
void WritePack(const fs::path& out, const std::string& pack) {
  fs::path temporary = out;
  temporary += ".moltrane-tmp";
  std::error_code error;
  {
    std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
    file.write(pack.data(), static_cast<std::streamsize>(pack.size()));
    // Closing before the test flushes the buffer, so a full disk shows up here. A file that could
    // not be opened ends in the same branch, since writing to a failed stream does nothing.
    file.close();
    if (!file) {
      fs::remove(temporary, error);
      throw WriteError("cannot write " + out.u8string());
    }
  }
  fs::rename(temporary, out, error);
  if (error) {
    std::error_code ignored;
    fs::remove(temporary, ignored);
    throw WriteError("cannot write " + out.u8string() + ": " + error.message());
  }
}

}  // namespace

int RunPackBuilder(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  try {
    const PackOptions options = ParsePackArguments(args);
    const fs::path folder = fs::u8path(options.images);
    std::error_code error;
    if (!fs::is_directory(folder, error))
      throw InputError("pack: --images: no such folder: " + options.images);

    std::vector<std::string> problems;
    std::vector<std::string> notes;
    std::map<int32_t, Picture> pictures;
    fs::directory_iterator it(folder, error);
    for (; !error && it != fs::directory_iterator(); it.increment(error)) {
      const std::string name = it->path().filename().u8string();
      if (!HasPngExtension(name)) {
        notes.push_back(name + ": not a .png file, left out");
        continue;
      }
      int32_t id = 0;
      if (!IdOfName(name, id)) {
        problems.push_back(name + ": not named <id>.png (such as -1.png or 57.png)");
        continue;
      }
      if (!it->is_regular_file(error)) {
        problems.push_back(name + ": not a file");
        continue;
      }
      std::string problem;
      Picture picture;
      picture.name = name;
      picture.png = ReadPicture(it->path(), problem);
      if (!problem.empty()) {
        problems.push_back(name + ": " + problem);
        continue;
      }
      TMemoryStream stream;
      stream.Write(picture.png.data(), picture.png.size());
      stream.SetPosition(0);
      // A picture that does not decode is still kept in the map with its error, so that the checks
      // below see it as broken and not as absent.
      try {
        picture.image.LoadFromStream(stream);
        picture.decoded = true;
      } catch (const Exception& e) {
        picture.decodeError = StringToUtf8(e.Message());
      }
      // The message uses name, not picture.name, because emplace may already have moved from
      // picture even when the id was taken. The first file listed keeps the id.
      const auto [at, added] = pictures.emplace(id, std::move(picture));
      if (!added)
        problems.push_back(name + ": id " + std::to_string(id) + " is given twice (also " + at->second.name +
                           ")");
    }
    if (error) throw InputError("pack: cannot list " + options.images + ": " + error.message());

    // Hands pictures to SkinImageProblems from the map: false means the folder has none for the
    // id, and a stored decoding error is thrown again as EPngError.
    const auto source = [&](int32_t id, TPngImage& image) {
      const auto found = pictures.find(id);
      if (found == pictures.end()) return false;
      if (!found->second.decoded) throw EPngError(Utf8ToString(found->second.decodeError));
      image = found->second.image;
      return true;
    };
    for (const SkinImageIssue& issue : SkinImageProblems(source)) {
      const auto found = pictures.find(issue.Id);
      problems.push_back(found == pictures.end() ? issue.Text : found->second.name + ": " + issue.Text);
    }
    // Ids with a rule were covered by SkinImageProblems; here the rest must at least decode, and
    // get a note if they do.
    for (const auto& [id, picture] : pictures) {
      if (FindSkinImageRule(id)) continue;
      if (!picture.decoded) {
        problems.push_back(picture.name + ": does not decode as PNG (" + picture.decodeError + ")");
      } else {
        notes.push_back(picture.name + ": id " + std::to_string(id) +
                        " is not used by the window, packed all the same");
      }
    }
    for (const std::string& note : notes) err << "Moltrane pack: note: " << note << "\n";
    if (!problems.empty()) {
      std::string message = "pack: the window cannot use the pictures in " + options.images + ":";
      for (const std::string& problem : problems) message += "\n  " + problem;
      throw InputError(message);
    }

    std::vector<moltrane::PackImage> images;
    // The map yields ids in ascending order. The bytes are moved out, so picture.png must not be
    // read after this loop.
    for (auto& [id, picture] : pictures) images.push_back({id, std::move(picture.png)});
    std::string pack;
    try {
      pack = moltrane::BuildImagePack(images);
    } catch (const moltrane::ImagePackError& e) {
      throw InputError(std::string("pack: ") + e.what());
    }
    // What Moltrane --pack-file will say of it.
    const std::string problem = ImagePackProblem(pack);
    if (!problem.empty()) throw InputError("pack: the pack made is refused: " + problem);
    WritePack(fs::u8path(options.out), pack);
    out << "Moltrane pack: wrote " << options.out << " (" << images.size() << " pictures, " << pack.size()
        << " bytes)\n";
    return kExitOk;
  } catch (const InputError& e) {
    err << "Moltrane: error: " << e.what() << "\n(Moltrane --help shows the options)\n";
    return kExitBadInput;
  } catch (const WriteError& e) {
    err << "Moltrane: error: " << e.what() << "\n";
    return kExitWriteFailed;
  }
}
