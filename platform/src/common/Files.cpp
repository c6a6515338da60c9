#include "platform/Files.h"

bool ForceDirectories(const String& path, SystemError& error) {
  String folder = path;
  while (!folder.empty() && (folder.back() == u'\\' || folder.back() == u'/')) folder.pop_back();
  // "C:" and "" need nothing.
  if (folder.empty() || (folder.size() == 2 && folder[1] == u':') || DirectoryExists(folder)) return true;
  const size_t cut = folder.find_last_of(u"\\/");
  if (cut != String::npos && cut > 0 && !ForceDirectories(folder.substr(0, cut), error)) return false;
  // Another process may have made it meanwhile.
  return CreateDir(folder, error) || DirectoryExists(folder);
}
