# Fails when a platform condition (#if on _WIN32, __linux__, __EMSCRIPTEN__
# and the like) or a platform-suffixed source file (x_posix.cpp, x_win32.cpp)
# sits outside the places made for one platform: platform/ defines the
# contract of platform/platform.h once per platform and CMake picks the
# folder; ui/qt (Linux), ui/win32 (Windows) and web/ (the browser) are
# front ends for one platform each; tests/ states what differs between the
# platforms a test runs on. Everything else asks platform/platform.h.
# Usage: cmake -DSOURCE_DIR=<the source tree> -P check_platform_conditions.cmake

cmake_minimum_required(VERSION 3.25)

if(NOT SOURCE_DIR)
  message(FATAL_ERROR "usage: cmake -DSOURCE_DIR=<source tree> -P check_platform_conditions.cmake")
endif()

set(allowed_folders platform ui/qt ui/win32 web tests)
# Sites not yet moved, each with its reason; remove an entry once it is moved.
set(waiting_files)
set(platform_macros
  _WIN32 _WIN64 WIN32 _WINDOWS _MSC_VER __MINGW32__ __MINGW64__ __CYGWIN__
  __linux__ __linux __gnu_linux__ __unix__ __unix __APPLE__ __MACH__ __FreeBSD__ __NetBSD__ __OpenBSD__
  __ANDROID__ __sun _POSIX_VERSION __EMSCRIPTEN__)
list(JOIN platform_macros "|" macro_alternatives)
set(condition_pattern "^[ \t]*#[ \t]*(if|ifdef|ifndef|elif|elifdef|elifndef)[^\n]*[^A-Za-z0-9_](${macro_alternatives})([^A-Za-z0-9_]|$)")

# The tree's own top-level folders; a build tree inside it (one holding a
# CMakeCache.txt, such as build/ with its fetched headers) is not source.
file(GLOB top_entries LIST_DIRECTORIES true RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/*")
set(source_files)
foreach(entry IN LISTS top_entries)
  if(NOT IS_DIRECTORY "${SOURCE_DIR}/${entry}" OR entry MATCHES "^\\." OR EXISTS "${SOURCE_DIR}/${entry}/CMakeCache.txt")
    continue()
  endif()
  file(GLOB_RECURSE found RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/${entry}/*.c" "${SOURCE_DIR}/${entry}/*.cc"
       "${SOURCE_DIR}/${entry}/*.cpp" "${SOURCE_DIR}/${entry}/*.h" "${SOURCE_DIR}/${entry}/*.hpp")
  list(APPEND source_files ${found})
endforeach()

set(faults)
foreach(file IN LISTS source_files)
  set(allowed FALSE)
  foreach(folder IN LISTS allowed_folders)
    string(FIND "${file}" "${folder}/" at)
    if(at EQUAL 0)
      set(allowed TRUE)
    endif()
  endforeach()
  if(allowed OR file IN_LIST waiting_files)
    continue()
  endif()
  get_filename_component(name "${file}" NAME_WE)
  if(name MATCHES "_(posix|unix|linux|win32|win|windows|mingw|emscripten|wasm)$")
    list(APPEND faults "${file}: a platform's file outside platform/ (put it in platform/<platform>/ behind platform/platform.h)")
  endif()
  file(STRINGS "${SOURCE_DIR}/${file}" lines REGEX "^[ \t]*#[ \t]*(if|elif)")
  foreach(line IN LISTS lines)
    if(line MATCHES "${condition_pattern}")
      string(STRIP "${line}" line)
      list(APPEND faults "${file}: '${line}' (declare what is needed in platform/platform.h and define it in each platform folder)")
    endif()
  endforeach()
endforeach()

if(faults)
  list(LENGTH faults count)
  list(JOIN faults "\n  " listed)
  message(FATAL_ERROR "${count} platform condition(s) outside platform/ and the one-platform front ends:\n  ${listed}")
endif()
list(LENGTH source_files checked)
message(STATUS "no platform condition outside platform/ and the one-platform front ends (${checked} files looked at)")
