// Runs the runtime binding's configuration step on arbitrary bytes: the first line is the command
// line, the rest the INI file beside the executable. Whatever it chooses must fit its buffers.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>

#include "runtime/DebugStream.h"
#include "runtime/PXBinding.h"

namespace {

// This process's folder for the INI file, removed when the process ends.
struct TempFolder {
  TempFolder() : path(std::filesystem::temp_directory_path() / ("vellum_fuzz_binding_" + std::to_string(getpid()))) {
    std::filesystem::create_directories(path);
  }
  ~TempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  std::filesystem::path path;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const TempFolder folder = [] {
    SetDebugSink([](const DebugMessage&) {});
    return TempFolder();
  }();
  const std::filesystem::path& dir = folder.path;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t newline = input.find('\n');
  const std::string_view commandLine = input.substr(0, newline);
  const std::string_view ini = newline == std::string_view::npos ? std::string_view() : input.substr(newline + 1);
  std::ofstream file(dir / "app.ini", std::ios::binary | std::ios::trunc);
  file.write(ini.data(), static_cast<std::streamsize>(ini.size()));
  file.close();
  const PXBindingResult r = PXBindingConfigure(commandLine, (dir / "app").string());
  if (r.fileNames.size() != 1 || r.fileNames[0].second.empty() ||
      r.fileNames[0].second.size() >= kPXBindingFileNameSize)
    std::abort();
  for (const auto& [key, value] : r.environment)
    if (value.empty() || value.size() >= kPXBindingMemoryCheckSize) std::abort();
  const std::string composed = std::string("pxcore_SH_22_3") + kPXLibrarySuffix;
  if (!r.hookInstalled && r.fileNames[0].second != composed) std::abort();
  const std::string& expected = r.hookInstalled ? r.fileNames[0].second : composed;
  if (std::strcmp(PXBindingResolveName(composed.c_str()), expected.c_str()) != 0) std::abort();
  return 0;
}
