# Every system library the project uses, found once and exposed as targets.
# Folders link what they need; only src/platform links the window-system ones.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(fmt REQUIRED)
find_package(spdlog REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(CURL REQUIRED)

pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(CAIRO REQUIRED IMPORTED_TARGET cairo)
pkg_check_modules(PANGO REQUIRED IMPORTED_TARGET pango pangocairo pangoft2)
pkg_check_modules(GDKPIXBUF REQUIRED IMPORTED_TARGET gdk-pixbuf-2.0)
pkg_check_modules(FONTCONFIG REQUIRED IMPORTED_TARGET fontconfig)
pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)
pkg_check_modules(PCRE2 REQUIRED IMPORTED_TARGET libpcre2-8)
# Oniguruma also exports POSIX regcomp/regexec/regfree, which shadow the C
# library's for every other library in the process (the GL driver then mixes
# the two and hangs while a display opens). Code that uses it must keep its
# names out of the global scope (dlopen with RTLD_LOCAL) rather than link it.
pkg_check_modules(ONIG REQUIRED IMPORTED_TARGET oniguruma)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11 xtst)
pkg_check_modules(XDAMAGE REQUIRED IMPORTED_TARGET xdamage)
pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
pkg_check_modules(ICU REQUIRED IMPORTED_TARGET icu-uc)

# Standalone Asio is header-only.
find_path(ASIO_INCLUDE_DIR asio.hpp REQUIRED)
add_library(kelvra_asio INTERFACE)
target_include_directories(kelvra_asio SYSTEM INTERFACE ${ASIO_INCLUDE_DIR})
target_compile_definitions(kelvra_asio INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED)

if(KELVRA_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()
if(KELVRA_BENCH)
  find_package(benchmark REQUIRED)
endif()

# The ONNX Runtime library is placed in the build root by scripts/install-deps.sh
# and loaded at run time; nothing links against it.
set(KELVRA_ORT_LIBRARY "${CMAKE_SOURCE_DIR}/build/onnxruntime/libonnxruntime.so.1"
    CACHE FILEPATH "libonnxruntime.so.1 loaded by the embedding model")
