// The tests' update site: a real HTTPS server on 127.0.0.1 that the test run
// starts (see server-ctl.sh). Tests write the files it serves.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/String.h"

class TestSite {
 public:
  // Silent accepts connections and never answers.
  enum class Port { Good, WrongHost, OtherCa, Refused, Silent };

  // Reads the server's info file named by LAUNCHER_TEST_SERVER_INFO; the test
  // fails when there is none.
  static const TestSite& Get();

  // "https://127.0.0.1:<port>/<folder>/"
  String BaseAddress(const std::string& folder, Port port = Port::Good) const;
  // Writes a file the server then serves at /<relative path>.
  void Write(const std::string& relativePath, const std::string& content) const;
  void Remove(const std::string& relativePath) const;
  // The served folder, as this process names it.
  const std::string& Root() const { return root_; }
  // The request log lines whose path begins with prefix.
  std::vector<std::string> Requests(const std::string& pathPrefix) const;

 private:
  std::string root_;
  std::string log_;
  int good_ = 0, wrongHost_ = 0, otherCa_ = 0, refused_ = 0, silent_ = 0;
};

// A local path of this process for a path the Linux side names ("/tmp/x"):
// unchanged natively, on the Z: drive under Wine.
std::string LocalPath(const std::string& unixPath);

// A value made before a death test that the death test's child must see too.
// The child re-runs its test from the start in a new process (jobs run on
// threads, so death tests re-execute), where a fresh folder or a process id
// would come out different. The parent keeps what make returns in its
// environment, which the child inherits and takes it from. The n-th call of a
// test with a key gives the n-th value of that key.
std::string SameInDeathTestChild(const std::string& key, const std::function<std::string()>& make);

// A fresh empty folder for one test, removed when the object goes (in a
// death test's child: the parent's, left to the parent).
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  // The folder as the program names paths: backslash-separated, trailing "\".
  String ProgramPath() const;
  // A file below it, for the test's own reading and writing.
  std::string File(const std::string& name) const;

 private:
  std::string path_;
  bool owned_ = true;
};

std::string ReadWholeFile(const std::string& path);

// A path the program names (backslashes) as this process opens it.
std::string LocalFromProgramPath(const String& path);
