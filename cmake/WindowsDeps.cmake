# Imported targets for the static Windows libraries that
# scripts/build-windows-deps.sh builds into LAUNCHER_WIN_DEPS.
set(LAUNCHER_WIN_DEPS "$ENV{LAUNCHER_WIN_DEPS}" CACHE PATH "Prefix of the cross-built Windows libraries")
if(NOT EXISTS "${LAUNCHER_WIN_DEPS}/lib/libcurl.a")
  message(FATAL_ERROR "LAUNCHER_WIN_DEPS (${LAUNCHER_WIN_DEPS}) holds no cross-built libraries; run scripts/build-windows-deps.sh")
endif()

function(launcher_import name file)
  add_library(${name} STATIC IMPORTED GLOBAL)
  set_target_properties(${name} PROPERTIES
    IMPORTED_LOCATION "${LAUNCHER_WIN_DEPS}/lib/${file}"
    INTERFACE_INCLUDE_DIRECTORIES "${LAUNCHER_WIN_DEPS}/include")
  if(ARGN)
    set_property(TARGET ${name} PROPERTY INTERFACE_LINK_LIBRARIES ${ARGN})
  endif()
endfunction()

launcher_import(ZLIB::ZLIB libz.a)
launcher_import(BZip2::BZip2 libbz2.a)
launcher_import(pugixml::pugixml libpugixml.a)
launcher_import(PNG::PNG libpng16.a ZLIB::ZLIB)
launcher_import(OpenSSL::Crypto libcrypto.a ws2_32 crypt32 bcrypt advapi32 user32)
launcher_import(OpenSSL::SSL libssl.a OpenSSL::Crypto)
launcher_import(CURL::libcurl libcurl.a OpenSSL::SSL ZLIB::ZLIB ws2_32 crypt32 bcrypt advapi32)
set_property(TARGET CURL::libcurl APPEND PROPERTY INTERFACE_COMPILE_DEFINITIONS CURL_STATICLIB)
launcher_import(GTest::gtest libgtest.a)
launcher_import(GTest::gmock libgmock.a GTest::gtest)
