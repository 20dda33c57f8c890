// The USBTMC interfaces the kernel knows, from sysfs: each
// /sys/class/usbmisc/usbtmcN/device is the USB interface (bInterfaceNumber,
// bInterfaceProtocol); its parent is the device (idVendor, idProduct,
// serial, manufacturer, product).
#include <dirent.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

#include "transport/usbtmc/usbtmc.hpp"

namespace kelox::visa::usbtmc {
namespace {

constexpr const char* classDir = "/sys/class/usbmisc";
constexpr std::size_t maxInterfaces = 256;

// A file that is missing or can't be opened gives an empty string, so optional texts such as the
// serial number just come out empty.
std::string firstLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

// The whole text must parse as hex and fit 16 bits: "0aad" gives 2733, "12g" fails at the g. On
// failure *value keeps what the caller put there.
bool hexValue(const std::string& text, unsigned* value) {
  if (text.empty()) return false;
  char* end = nullptr;
  const unsigned long v = std::strtoul(text.c_str(), &end, 16);
  if (*end != '\0' || v > 0xFFFF) return false;
  *value = static_cast<unsigned>(v);
  return true;
}

}  // namespace

// Works in two passes, because lowest can only be decided once all interfaces of a device have
// been collected.
std::vector<Present> presentInterfaces() {
  std::vector<std::pair<long, Present>> found;
  DIR* dir = opendir(classDir);
  if (dir == nullptr) return {};
  while (const dirent* e = readdir(dir)) {
    const std::string name = e->d_name;
    // A bare "usbtmc" has to go here: strtol would read its empty remainder as number 0.
    if (name.rfind("usbtmc", 0) != 0 || name.size() == 6) continue;
    char* end = nullptr;
    const long number = std::strtol(name.c_str() + 6, &end, 10);
    if (*end != '\0' || number < 0) continue;
    const std::string interface = std::string(classDir) + "/" + name + "/device";
    Present p;
    p.node = "/dev/" + name;
    unsigned ifnum = 0, protocol = 0;
    if (!hexValue(firstLine(interface + "/bInterfaceNumber"), &ifnum)) continue;
    // The result is ignored on purpose of the default: an unreadable protocol stays 0 and the
    // interface is still listed.
    hexValue(firstLine(interface + "/bInterfaceProtocol"), &protocol);
    p.interface = static_cast<int>(ifnum);
    p.protocol = static_cast<int>(protocol);
    // device is a symbolic link, so ".." leads to the parent of its target, not back to usbtmcN.
    const std::string device = interface + "/..";
    if (!hexValue(firstLine(device + "/idVendor"), &p.vendorId) ||
        !hexValue(firstLine(device + "/idProduct"), &p.productId))
      continue;
    p.serial = firstLine(device + "/serial");
    p.manufacturer = firstLine(device + "/manufacturer");
    p.product = firstLine(device + "/product");
    found.emplace_back(number, std::move(p));
    if (found.size() == maxInterfaces) break;
  }
  closedir(dir);
  // readdir gives no order; sorting by number puts usbtmc2 before usbtmc10, which sorting by name
  // would not.
  std::sort(found.begin(), found.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  // The lowest interface of each device (same ids and serial).
  std::map<std::string, int> lowest;
  const auto key = [](const Present& p) {
    return std::to_string(p.vendorId) + ":" + std::to_string(p.productId) + ":" + p.serial;
  };
  for (const auto& [n, p] : found) {
    // emplace leaves an existing entry alone: interface 2 and then 0 of one device stores 2, then
    // lowers it to 0.
    auto [it, added] = lowest.emplace(key(p), p.interface);
    if (!added) it->second = std::min(it->second, p.interface);
  }
  std::vector<Present> out;
  for (auto& [n, p] : found) {
    // Must come before the move below, since key reads the serial. openDevice relies on this flag
    // when a name gives no interface number.
    p.lowest = lowest[key(p)] == p.interface;
    out.push_back(std::move(p));
  }
  return out;
}

}  // namespace kelox::visa::usbtmc
