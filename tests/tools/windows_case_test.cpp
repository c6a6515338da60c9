// The site's case rule against the system's, in the Windows build: every
// UTF-16 unit folds to what the system's uppercase table gives it, and
// CompareStringOrdinal, ignoring case, finds each unit equal to its folded
// form. A unit folded differently would let the site publish two files a
// player's disk holds as one, or refuse two it holds apart.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "SitePaths.h"

namespace {

TEST(WindowsCase, EveryUnitFoldsAsTheSystemFoldsIt) {
  using UpcaseFn = WCHAR(WINAPI*)(WCHAR);
  const FARPROC found = GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "RtlUpcaseUnicodeChar");
  ASSERT_NE(found, nullptr);
  const auto systemUpcase = reinterpret_cast<UpcaseFn>(reinterpret_cast<void*>(found));
  int wrong = 0;
  for (char32_t c = 0; c < 0x10000; ++c) {
    const WCHAR unit = static_cast<WCHAR>(c);
    const WCHAR folded = static_cast<WCHAR>(site::FoldCase(c));
    const WCHAR expected = systemUpcase(unit);
    const bool same = CompareStringOrdinal(&unit, 1, &folded, 1, TRUE) == CSTR_EQUAL;
    if ((folded != expected || !same) && ++wrong <= 20) {
      ADD_FAILURE() << std::hex << "U+" << static_cast<unsigned>(c) << " folds to U+"
                    << static_cast<unsigned>(folded) << ", the system's table gives U+"
                    << static_cast<unsigned>(expected) << (same ? "" : "; CompareStringOrdinal differs");
    }
  }
  EXPECT_EQ(wrong, 0);
}

TEST(WindowsCase, CharactersBeyondTheTableOfUnitsStayApart) {
  // Deseret capital and small long I, each two units.
  const std::wstring capital = L"\U00010400.txt";
  const std::wstring small = L"\U00010428.txt";
  EXPECT_NE(CompareStringOrdinal(capital.data(), static_cast<int>(capital.size()), small.data(),
                                 static_cast<int>(small.size()), TRUE),
            CSTR_EQUAL);
  EXPECT_NE(site::FoldKey(u8"\U00010400.txt"), site::FoldKey(u8"\U00010428.txt"));
}

}  // namespace
