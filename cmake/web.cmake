# The browser build's own libraries, compiled with Emscripten from Debian's
# source packages (scripts/web_sources.sh unpacks them into a cache folder under
# the build tree; nothing is copied into the repository), and the header-only
# use of the libraries whose headers Debian's -dev packages ship.
#
# Targets: web_imgui (core, the std::string helpers and the OpenGL3 backend on
# WebGL2), web_sodium (libsodium, no threads, no assembly), web_md (libmd's MD5),
# web_fmt and web_spdlog (compiled once: header-only they cost every file of the
# client seconds of compiling) and web_headers (nlohmann/json and stb).

# One cache for the checkout (scripts/bootstrap.sh fills it while it has the
# network; the configure step only fills what is missing).
set(PRIZEDRAW_WEB_SOURCES "${CMAKE_SOURCE_DIR}/build/web-src"
    CACHE PATH "Where the Debian source packages of the browser build are unpacked")
execute_process(
  COMMAND bash "${CMAKE_SOURCE_DIR}/scripts/web_sources.sh" "${PRIZEDRAW_WEB_SOURCES}"
  RESULT_VARIABLE web_sources_result)
if(NOT web_sources_result EQUAL 0)
  message(FATAL_ERROR "The Debian source packages for the browser build could not be "
                      "unpacked (see above); run bash scripts/bootstrap.sh first.")
endif()
file(GLOB IMGUI_SRC_DIR LIST_DIRECTORIES true "${PRIZEDRAW_WEB_SOURCES}/imgui-*")
file(GLOB SODIUM_SRC_DIR LIST_DIRECTORIES true "${PRIZEDRAW_WEB_SOURCES}/libsodium-*")
file(GLOB LIBMD_SRC_DIR LIST_DIRECTORIES true "${PRIZEDRAW_WEB_SOURCES}/libmd-*")
file(GLOB FMT_SRC_DIR LIST_DIRECTORIES true "${PRIZEDRAW_WEB_SOURCES}/fmtlib-*")
file(GLOB SPDLOG_SRC_DIR LIST_DIRECTORIES true "${PRIZEDRAW_WEB_SOURCES}/spdlog-*")
foreach(dir IMGUI_SRC_DIR SODIUM_SRC_DIR LIBMD_SRC_DIR FMT_SRC_DIR SPDLOG_SRC_DIR)
  list(LENGTH ${dir} found)
  if(NOT found EQUAL 1)
    message(FATAL_ERROR "${dir}: expected one unpacked source folder in ${PRIZEDRAW_WEB_SOURCES}")
  endif()
endforeach()

# Headers that Debian ships in /usr/include, each reached through a folder of its
# own so that the browser build never sees the host's C library headers.
set(web_include "${CMAKE_BINARY_DIR}/web-include")
file(MAKE_DIRECTORY "${web_include}")
foreach(dir nlohmann stb)
  if(NOT EXISTS "/usr/include/${dir}")
    message(FATAL_ERROR "/usr/include/${dir} not found: run bash scripts/bootstrap.sh")
  endif()
  file(CREATE_LINK "/usr/include/${dir}" "${web_include}/${dir}" SYMBOLIC)
endforeach()
add_library(web_headers INTERFACE)
target_include_directories(web_headers SYSTEM INTERFACE "${web_include}")

# fmt and spdlog (on the external fmt; the registry's flush worker and the
# thread pool are compiled in, and never started: the client starts no thread).
add_library(web_fmt STATIC "${FMT_SRC_DIR}/src/format.cc" "${FMT_SRC_DIR}/src/os.cc")
target_include_directories(web_fmt SYSTEM PUBLIC "${FMT_SRC_DIR}/include")
target_compile_options(web_fmt PRIVATE -w)
file(GLOB spdlog_sources "${SPDLOG_SRC_DIR}/src/*.cpp")
list(FILTER spdlog_sources EXCLUDE REGEX ".*/fmt\\.cpp$")
add_library(web_spdlog STATIC ${spdlog_sources})
target_include_directories(web_spdlog SYSTEM PUBLIC "${SPDLOG_SRC_DIR}/include")
target_compile_definitions(web_spdlog PUBLIC SPDLOG_COMPILED_LIB SPDLOG_FMT_EXTERNAL
                                             SPDLOG_NO_THREAD_ID)
target_link_libraries(web_spdlog PUBLIC web_fmt)
target_compile_options(web_spdlog PRIVATE -w)

# Dear ImGui: what the desktop gets from libimgui-dev, less the SDL2 backend.
add_library(web_imgui STATIC
  "${IMGUI_SRC_DIR}/imgui.cpp" "${IMGUI_SRC_DIR}/imgui_draw.cpp"
  "${IMGUI_SRC_DIR}/imgui_tables.cpp" "${IMGUI_SRC_DIR}/imgui_widgets.cpp"
  "${IMGUI_SRC_DIR}/misc/cpp/imgui_stdlib.cpp"
  "${IMGUI_SRC_DIR}/backends/imgui_impl_opengl3.cpp")
target_include_directories(web_imgui SYSTEM PUBLIC
  "${IMGUI_SRC_DIR}" "${IMGUI_SRC_DIR}/backends" "${IMGUI_SRC_DIR}/misc/cpp")
# WebGL2 is OpenGL ES 3.0.
target_compile_definitions(web_imgui PUBLIC IMGUI_IMPL_OPENGL_ES3)
target_compile_options(web_imgui PRIVATE -w)

# libsodium: every source file; the ones for x86 instruction sets compile to
# nothing without their HAVE_ macros. Randomness comes from the browser's
# crypto.getRandomValues (randombytes.c does that under Emscripten).
file(GLOB_RECURSE sodium_sources "${SODIUM_SRC_DIR}/src/libsodium/*.c")
list(FILTER sodium_sources EXCLUDE REGEX "randombytes/(internal|sysrandom)/")
# version.h is made beside the headers it includes, in the unpacked copy.
set(sodium_include "${SODIUM_SRC_DIR}/src/libsodium/include")
set(VERSION 1.0.18)
set(SODIUM_LIBRARY_VERSION_MAJOR 10)
set(SODIUM_LIBRARY_VERSION_MINOR 3)
set(SODIUM_LIBRARY_MINIMAL_DEF "")
configure_file("${SODIUM_SRC_DIR}/src/libsodium/include/sodium/version.h.in"
               "${sodium_include}/sodium/version.h" @ONLY)
add_library(web_sodium STATIC ${sodium_sources})
target_include_directories(web_sodium SYSTEM PUBLIC "${sodium_include}")
target_include_directories(web_sodium PRIVATE "${sodium_include}/sodium")
target_compile_definitions(web_sodium PRIVATE CONFIGURED=1 NATIVE_LITTLE_ENDIAN=1
                                              HAVE_INLINE_ASM=0 SODIUM_STATIC=1)
target_compile_definitions(web_sodium PUBLIC SODIUM_STATIC=1)
target_compile_options(web_sodium PRIVATE -w)

# libmd: MD5 only (the device identifier).
file(WRITE "${CMAKE_BINARY_DIR}/web-md/config.h" "/* browser build: little endian, POSIX */\n")
add_library(web_md STATIC "${LIBMD_SRC_DIR}/src/md5.c")
target_include_directories(web_md SYSTEM PUBLIC "${LIBMD_SRC_DIR}/include")
target_include_directories(web_md PRIVATE "${CMAKE_BINARY_DIR}/web-md")
target_compile_options(web_md PRIVATE -w)

# The names the client's CMake files link by, for the libraries above. The
# browser build has no threads: Threads::Threads links nothing.
add_library(fmt::fmt ALIAS web_fmt)
add_library(spdlog::spdlog ALIAS web_spdlog)
add_library(nlohmann_json::nlohmann_json ALIAS web_headers)
add_library(PkgConfig::SODIUM ALIAS web_sodium)
add_library(web_no_threads INTERFACE)
add_library(Threads::Threads ALIAS web_no_threads)

# libc++ 13's missing C++20 pieces (cmake/web/compat), for every target.
add_compile_options(
  "SHELL:-isystem ${CMAKE_SOURCE_DIR}/cmake/web/compat"
  "SHELL:-include ${CMAKE_SOURCE_DIR}/cmake/web/compat/web_compat.h"
  -Wno-deprecated-experimental-coroutine
  # The client catches what the JSON reader and its guards throw.
  -fexceptions)
add_link_options(-fexceptions)
# The browser's link waits for its connection (link_client_web.cpp, Asyncify).
add_compile_definitions(PRIZEDRAW_WEB_CAN_WAIT)

# The client's files spend most of their compile time reading the same large
# headers (nlohmann/json, spdlog, fmt, the standard library): in the browser
# build each library reads them once, precompiled.
function(prizedraw_web_precompile)
  foreach(target ${ARGN})
    target_precompile_headers(${target} PRIVATE
      <nlohmann/json.hpp> <spdlog/spdlog.h> <fmt/format.h>
      <algorithm> <functional> <map> <memory> <optional> <string> <vector>)
  endforeach()
endfunction()
