# System packages Korvane builds against; nothing is downloaded at configure time.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(CURL REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(simdjson REQUIRED)
find_package(ICU REQUIRED COMPONENTS uc i18n)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
pkg_check_modules(LIBISAL REQUIRED IMPORTED_TARGET libisal)
find_package(ZLIB REQUIRED)

find_path(PROTOZERO_INCLUDE_DIR protozero/pbf_reader.hpp REQUIRED)
add_library(kvn_protozero INTERFACE IMPORTED)
target_include_directories(kvn_protozero SYSTEM INTERFACE ${PROTOZERO_INCLUDE_DIR})

# Debian builds cpp-httplib as a shared library (with TLS, zlib and brotli); pkg-config says how.
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
add_library(kvn_httplib INTERFACE IMPORTED)
target_link_libraries(kvn_httplib INTERFACE PkgConfig::HTTPLIB Threads::Threads)

find_path(STB_INCLUDE_DIR stb_image.h PATH_SUFFIXES stb REQUIRED)
add_library(kvn_stb INTERFACE IMPORTED)
target_include_directories(kvn_stb SYSTEM INTERFACE ${STB_INCLUDE_DIR})

# The GUI pieces are only needed by src/app and src/main.
find_package(OpenGL REQUIRED)
find_package(glfw3 REQUIRED)
find_package(Fontconfig REQUIRED)
find_package(Freetype REQUIRED)
pkg_check_modules(IMGUI REQUIRED IMPORTED_TARGET imgui)

if(KVN_BUILD_TESTS)
    find_package(GTest REQUIRED)
endif()
if(KVN_BUILD_BENCH)
    find_package(benchmark REQUIRED)
endif()
