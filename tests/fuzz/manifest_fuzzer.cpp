// The manifest parser on any body a server may send: it either accepts the
// body, refuses it, or raises the errors the job reports (invalid hash,
// timestamp conversion). What it accepts only ever names plain relative
// paths, each once.
#include <cstddef>
#include <cstdint>

#include "FuzzSupport.h"
#include "file_utils.h"
#include "platform/SysUtils.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzStartUp();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TMemoryStream body;
  body.Write(data, size);
  body.SetPosition(0);
  FileSet files;
  File self;
  try {
    if (ParseManifest(body, files, self)) {
      // No self element leaves the self entry's path empty.
      FUZZ_CHECK(self.path.empty() || IsPlainRelativePath(self.path));
      FUZZ_CHECK(self.path.size() < 4096);
      const File* previous = nullptr;
      for (const File& f : files) {
        FUZZ_CHECK(IsPlainRelativePath(f.path));
        FUZZ_CHECK(f.path.size() < 4096);
        // The set's order: strictly increasing, so no path twice.
        if (previous) FUZZ_CHECK(CompareTextLocale(previous->path, f.path) < 0);
        previous = &f;
      }
    }
  } catch (const EConvertError&) {
    // A timestamp that is not hexadecimal digits.
  } catch (const Exception& e) {
    FUZZ_CHECK(e.Message().rfind(u"Invalid hash: ", 0) == 0);
  }
  ForgetMessageBoxes();
  return 0;
}
