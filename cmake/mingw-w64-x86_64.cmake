# CMake toolchain file: Windows x86-64 with MinGW-w64 (posix thread model) on
# Debian 12, tests run through Wine.
#
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
#         -DLAUNCHER_WIN_DEPS="$(scripts/build-windows-deps.sh)" ...
#
# LAUNCHER_WIN_DEPS (cache variable, or environment variable of the same name)
# is the prefix of the statically cross-built libraries (curl, OpenSSL, bzip2,
# pugixml, libpng, zlib, GoogleTest) made by scripts/build-windows-deps.sh.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(LAUNCHER_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${LAUNCHER_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${LAUNCHER_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${LAUNCHER_MINGW_TRIPLET}-windres)

# Prefix of the cross-built dependencies: cache variable first, then the
# environment. try_compile projects get it passed on.
if(NOT LAUNCHER_WIN_DEPS AND DEFINED ENV{LAUNCHER_WIN_DEPS})
  set(LAUNCHER_WIN_DEPS "$ENV{LAUNCHER_WIN_DEPS}" CACHE PATH
      "Prefix of the cross-built Windows dependencies")
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES LAUNCHER_WIN_DEPS)

set(CMAKE_FIND_ROOT_PATH /usr/${LAUNCHER_MINGW_TRIPLET})
if(LAUNCHER_WIN_DEPS)
  list(PREPEND CMAKE_FIND_ROOT_PATH "${LAUNCHER_WIN_DEPS}")
  # pkg-config must see the Windows .pc files only, never the host's.
  set(ENV{PKG_CONFIG_LIBDIR} "${LAUNCHER_WIN_DEPS}/lib/pkgconfig")
  set(ENV{PKG_CONFIG_PATH} "")
  set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
endif()

# Libraries, headers and packages come from the Windows roots only; programs
# (build tools) always from the host.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Runs the built .exe files (tests, gtest_discover_tests). /usr/bin/wine is
# Debian's wrapper; with only the 64-bit Wine installed it runs
# /usr/lib/wine/wine64. Set WINEDEBUG=-all in the test environment: otherwise
# the wrapper prints a hint about the missing 32-bit Wine on stderr.
if(NOT LAUNCHER_WINE)
  set(LAUNCHER_WINE /usr/bin/wine)
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR "${LAUNCHER_WINE}")
