# cmake -DOUT=file.cpp -DROOT=dir -P embed_assets.cmake FILE...
# Writes the asset table of the panel: each file as a byte array under its
# path relative to ROOT.
set(body "")
set(table "")
set(index 0)
math(EXPR last "${CMAKE_ARGC} - 1")
foreach(i RANGE 0 ${last})
  if(CMAKE_ARGV${i} STREQUAL "-P")
    math(EXPR first "${i} + 2")
  endif()
endforeach()
foreach(i RANGE ${first} ${last})
  set(file "${CMAKE_ARGV${i}}")
  file(RELATIVE_PATH rel "${ROOT}" "${file}")
  file(READ "${file}" hex HEX)
  string(LENGTH "${hex}" length)
  math(EXPR size "${length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(APPEND body "const unsigned char asset${index}[] = {${bytes}0};\n")
  string(APPEND table "    {\"/${rel}\", asset${index}, ${size}},\n")
  math(EXPR index "${index} + 1")
endforeach()
file(WRITE "${OUT}.tmp" "// Generated from the panel's web files; do not edit.\n#include \"panel/assets.hpp\"\n\n"
  "namespace kelox::tool {\nnamespace {\n${body}\nconst Asset kAssets[] = {\n${table}};\n}  // namespace\n\n"
  "const Asset* findAsset(std::string_view path) {\n  for (const Asset& a : kAssets)\n"
  "    if (path == a.path) return &a;\n  return nullptr;\n}\n\n}  // namespace kelox::tool\n")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
