/*
 * Connects the tests to the running HTTPS server and gives them temporary folders. TestSite::Get
 * reads the server's info file once per process; afterwards tests change what is served by writing
 * below its root and learn what was asked for from its log. TempFolder takes its path from
 * SameInDeathTestChild, which passes values from a test to its death-test child through
 * environment variables. Paths change form at the edges: LocalPath for those of the Linux side,
 * LocalFromProgramPath for those of the program.
 */
#include "TestSite.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>

namespace fs = std::filesystem;

std::string LocalPath(const std::string& unixPath) {
#ifdef _WIN32
  // "/tmp/x" becomes "Z:\tmp\x".
  std::string path = "Z:" + unixPath;
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return path;
#else
  return unixPath;
#endif
}

std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

const TestSite& TestSite::Get() {
  static const TestSite site = [] {
    TestSite s;
    const char* info = std::getenv("LAUNCHER_TEST_SERVER_INFO");
    if (!info) {
      ADD_FAILURE() << "LAUNCHER_TEST_SERVER_INFO is not set: run the tests through ctest";
      return s;
    }
    std::ifstream in(LocalPath(info));
    std::map<std::string, std::string> values;
    for (std::string line; std::getline(in, line);) {
      // Split at the first "=", so a value may hold more of them; lines without one are skipped.
      const size_t eq = line.find('=');
      if (eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
    }
    s.root_ = LocalPath(values["root"]);
    s.log_ = LocalPath(values["log"]);
    s.good_ = std::atoi(values["good"].c_str());
    s.wrongHost_ = std::atoi(values["wronghost"].c_str());
    s.otherCa_ = std::atoi(values["otherca"].c_str());
    s.refused_ = std::atoi(values["refused"].c_str());
    s.silent_ = std::atoi(values["silent"].c_str());
    // A missing key or an unreadable file leaves an empty value, which atoi turns into 0, and 0 is
    // no usable port.
    if (s.good_ == 0) ADD_FAILURE() << "no test server info in " << info;
    return s;
  }();
  return site;
}

String TestSite::BaseAddress(const std::string& folder, Port port) const {
  const int number = port == Port::Good        ? good_
                     : port == Port::WrongHost ? wrongHost_
                     : port == Port::OtherCa   ? otherCa_
                     : port == Port::Silent    ? silent_
                                               : refused_;
  return AsciiToString("https://127.0.0.1:" + std::to_string(number) + "/" + folder + "/");
}

void TestSite::Write(const std::string& relativePath, const std::string& content) const {
  const fs::path path = fs::path(root_) / fs::u8path(relativePath);
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out << content;
  ASSERT_TRUE(out.good()) << path;
}

// A file that is not there is no error, but other failures throw.
void TestSite::Remove(const std::string& relativePath) const {
  fs::remove(fs::path(root_) / fs::u8path(relativePath));
}

std::vector<std::string> TestSite::Requests(const std::string& pathPrefix) const {
  std::vector<std::string> lines;
  std::ifstream in(log_);
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string kind, method, path;
    fields >> kind >> method >> path;
    // True only for a match at position 0: the prefix "/a/" takes "/a/files.xml" but not "/b/a/x".
    if (path.rfind(pathPrefix, 0) == 0) lines.push_back(line);
  }
  return lines;
}

namespace {

bool InDeathTestChild() { return !GTEST_FLAG_GET(internal_run_death_test).empty(); }

}  // namespace

std::string SameInDeathTestChild(const std::string& key, const std::function<std::string()>& make) {
  static const testing::TestInfo* test = nullptr;
  static std::map<std::string, int> made;
  const testing::TestInfo* now = testing::UnitTest::GetInstance()->current_test_info();
  // Numbering starts again with each test, because the child runs only its own test and would
  // otherwise count differently from the parent.
  if (now != test) {
    test = now;
    made.clear();
  }
  // The first two folders of a test are LAUNCHER_TEST_SAME_FOLDER_0 and _1. Parent and child agree
  // only if both make their calls for a key in the same order.
  const std::string name = "LAUNCHER_TEST_SAME_" + key + "_" + std::to_string(made[key]++);
  if (InDeathTestChild()) {
    // A call the parent had not made before starting the child finds no variable and makes its own
    // value.
    if (const char* value = std::getenv(name.c_str())) return value;
  }
  const std::string value = make();
#ifdef _WIN32
  _putenv_s(name.c_str(), value.c_str());
#else
  setenv(name.c_str(), value.c_str(), 1);
#endif
  return value;
}

TempFolder::TempFolder() {
  path_ = SameInDeathTestChild("FOLDER", [] {
    std::random_device random;
    const fs::path base = fs::temp_directory_path();
    for (;;) {
      const fs::path candidate = base / ("launcher-test-" + std::to_string(random()));
      // create_directory returns false for a folder that exists already, so another number is
      // tried and no two tests share one.
      if (fs::create_directory(candidate)) return candidate.string();
    }
  });
  // The child got the parent's path, and removing it there would take the folder from the parent.
  owned_ = !InDeathTestChild();
}

TempFolder::~TempFolder() {
  std::error_code ignored;
  if (owned_) fs::remove_all(path_, ignored);
}

String TempFolder::ProgramPath() const {
  std::string path = path_;
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  // "/tmp/launcher-test-5" ends up as "\tmp\launcher-test-5\", so a manifest path can be appended
  // directly.
  if (path.back() != '\\') path.push_back('\\');
  return Utf8ToString(path);
}

std::string TempFolder::File(const std::string& name) const { return (fs::path(path_) / name).string(); }

std::string LocalFromProgramPath(const String& path) {
  std::string local = StringToUtf8(path);
#ifndef _WIN32
  // Needed only here: elsewhere a backslash would be an ordinary character of a file name.
  for (char& c : local) {
    if (c == '\\') c = '/';
  }
#endif
  return local;
}
