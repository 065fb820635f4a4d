# CLI11, nlohmann-json and toml++ are header-only. Every build (native, mingw-w64,
# emscripten) takes them from a folder that holds only their headers: a
# cross build must never see /usr/include as a whole.
set(VELMORA_HEADER_ONLY_DIR ${CMAKE_BINARY_DIR}/header-only)
foreach(library CLI nlohmann toml++)
  if(NOT EXISTS /usr/include/${library})
    message(FATAL_ERROR "/usr/include/${library} is missing: run scripts/install-deps.sh build")
  endif()
  file(MAKE_DIRECTORY ${VELMORA_HEADER_ONLY_DIR})
  file(CREATE_LINK /usr/include/${library} ${VELMORA_HEADER_ONLY_DIR}/${library} SYMBOLIC)
endforeach()
add_library(velmora_header_only INTERFACE)
target_include_directories(velmora_header_only SYSTEM INTERFACE ${VELMORA_HEADER_ONLY_DIR})

# cpp-httplib, for the station's server. Linux links Debian's compiled library
# (tools/CMakeLists.txt); a Windows build takes the header-only httplib.h of the
# same version, which scripts/install-deps.sh windows fetches from Debian's
# source package, from its own folder.
if(WIN32)
  set(VELMORA_HTTPLIB_HEADER /usr/local/share/velmora/cpp-httplib/httplib.h CACHE FILEPATH
      "the header-only httplib.h for the Windows build")
  if(NOT EXISTS ${VELMORA_HTTPLIB_HEADER})
    message(FATAL_ERROR "${VELMORA_HTTPLIB_HEADER} is missing: run scripts/install-deps.sh windows")
  endif()
  set(VELMORA_HTTPLIB_DIR ${CMAKE_BINARY_DIR}/header-only-httplib)
  file(MAKE_DIRECTORY ${VELMORA_HTTPLIB_DIR})
  file(CREATE_LINK ${VELMORA_HTTPLIB_HEADER} ${VELMORA_HTTPLIB_DIR}/httplib.h SYMBOLIC)
  add_library(velmora_httplib INTERFACE)
  target_include_directories(velmora_httplib SYSTEM INTERFACE ${VELMORA_HTTPLIB_DIR})
  # The header links its socket library by a pragma, which mingw ignores.
  target_link_libraries(velmora_httplib INTERFACE ws2_32)
endif()
