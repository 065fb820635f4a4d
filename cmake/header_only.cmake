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
