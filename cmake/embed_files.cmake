# Writes a C++ source that holds files as byte arrays, so that a program
# serves its page from itself and reads nothing at run time.
# Usage: cmake -DOUTPUT=out.cpp -DSOURCE_DIR=dir -DFILES="a.html;b.js" -P embed_files.cmake
# The source defines velmora::cli::kEmbeddedFiles (tools/cli/embedded_files.h).
cmake_minimum_required(VERSION 3.25)
set(body "")
set(table "")
set(index 0)
foreach(name IN LISTS FILES)
  file(READ ${SOURCE_DIR}/${name} hex HEX)
  string(LENGTH "${hex}" digits)
  math(EXPR size "${digits} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" bytes "${bytes}")
  string(APPEND body "const unsigned char kFile${index}[] = {\n${bytes}0};\n")
  string(APPEND table "    {\"${name}\", kFile${index}, ${size}},\n")
  math(EXPR index "${index} + 1")
endforeach()
file(WRITE ${OUTPUT}.new "// Made by cmake/embed_files.cmake from ${SOURCE_DIR}; do not edit.\n"
  "#include \"tools/cli/embedded_files.h\"\n\nnamespace velmora::cli {\n\nnamespace {\n\n${body}\n}  // namespace\n\n"
  "const std::vector<EmbeddedFile> kEmbeddedFiles = {\n${table}};\n\n}  // namespace velmora::cli\n")
file(COPY_FILE ${OUTPUT}.new ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.new)
