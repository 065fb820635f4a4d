#pragma once
// The station page's files, built into the program (cmake/embed_files.cmake
// writes them from web/ at build time).

#include <cstddef>
#include <vector>

namespace velmora::cli {

struct EmbeddedFile {
  const char* name;  // "station.js", as the page asks for it
  const unsigned char* data;
  std::size_t size;
};

extern const std::vector<EmbeddedFile> kEmbeddedFiles;

}  // namespace velmora::cli
