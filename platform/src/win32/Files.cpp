// Files of the Win32 backend.
#include <algorithm>

#include "Handles.h"
#include "Text.h"
#include "platform/Files.h"
#include "platform/SysUtils.h"

void WriteFileBytes(const String& path, std::string_view data) {
  // Same access as the framework's file creation: exclusive while written.
  Win32::UniqueFile file(CreateFileW(Win32::Wide(path), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                     CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) {
    throw EFCreateError(u"Cannot create file \"" + path + u"\". " +
                        Win32::SystemErrorMessage(GetLastError()));
  }
  // WriteFile takes 32-bit counts.
  constexpr size_t kChunk = 1u << 30;
  size_t done = 0;
  while (done < data.size()) {
    const auto count = static_cast<DWORD>(std::min(kChunk, data.size() - done));
    DWORD written = 0;
    const BOOL ok = WriteFile(file.get(), data.data() + done, count, &written, nullptr);
    if (!ok || written == 0) {
      // A write that succeeds with nothing written leaves no error number.
      const DWORD code = ok ? static_cast<DWORD>(ERROR_WRITE_FAULT) : GetLastError();
      throw Exception(u"Cannot write file \"" + path + u"\". " + Win32::SystemErrorMessage(code));
    }
    done += written;
  }
}

bool FileExists(const String& path) {
  // A folder is not a file.
  const DWORD attributes = GetFileAttributesW(Win32::Wide(path));
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}
