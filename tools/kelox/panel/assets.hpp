// The panel's web files, compiled in at build time from tools/kelox/web.
#pragma once

#include <cstddef>
#include <string_view>

namespace kelox::tool {

struct Asset {
  const char* path;  // "/index.html", "/vendor/uplot/uPlot.iife.min.js"
  const unsigned char* data;
  std::size_t size;
};

const Asset* findAsset(std::string_view path);

}  // namespace kelox::tool
