// Choosing the runtime library's file name from the command line and an INI file, and exporting
// the memory-check keys; PXBinding.h gives the order of the sources.
#include "runtime/PXBinding.h"

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>

#include "runtime/DebugStream.h"
#include "runtime/PXInternal.h"
#include "runtime/PXStrings.h"

VELLUM_DIAGNOSTIC_MODULE("PXBinding");

namespace {

constexpr std::string_view kEndOfOptions = "--";
constexpr std::string_view kPrefOption = "-pref";
// An INI file is a few lines written by hand; anything larger is not one (or is a device that
// never ends), and reading it would only cost time and memory.
constexpr uintmax_t kMaxIniBytes = 1u << 20;

#if defined(_WIN32)
constexpr std::string_view kPathSeparators = "/\\";
#else
constexpr std::string_view kPathSeparators = "/";
#endif

struct BindingState {
  std::mutex mutex;  // guards the rows' file names and hookInstalled
  PXBoundLibrary rows[2] = {{"pxcore", "_22_3", {}}, {nullptr, nullptr, {}}};
  bool hookInstalled = false;
};

BindingState& TheState() {
  static pxinternal::NoDestructor<BindingState> state;
  return state.get();
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

void Refuse(int32_t line, std::string_view what, std::string_view key, std::string_view where) {
  (DebugStream(kDiagnosticModule, line, 2) << what << " for " << key << " in " << where).Process();
}

// Section and key names match without regard to ASCII case, as people who edit INI files by hand
// expect. Lines before the first section, lines without '=' and comment lines (';' or '#') are
// skipped; the first line for a key in a section wins.
class IniFile {
 public:
  bool Load(const std::string& path) {
    std::error_code ec;
    const uintmax_t size = std::filesystem::file_size(path, ec);
    if (ec || size > kMaxIniBytes) {
      Refuse(__LINE__, ec ? "unreadable file" : "file too large", "settings", path);
      return false;
    }
    // Read no more than was measured, so a file that grows meanwhile costs nothing more.
    std::string data(static_cast<size_t>(size), '\0');
    std::ifstream in(path, std::ios::binary);
    if (!in.read(data.data(), static_cast<std::streamsize>(size))) {
      Refuse(__LINE__, "unreadable file", "settings", path);
      return false;
    }
    Sections::iterator section = sections_.end();
    std::string_view rest = data;
    if (rest.substr(0, 3) == "\xEF\xBB\xBF") rest.remove_prefix(3);
    while (!rest.empty()) {
      const size_t end = std::min(rest.find('\n'), rest.size());
      const std::string_view text = Trim(rest.substr(0, end));
      rest.remove_prefix(std::min(end + 1, rest.size()));
      if (text.empty() || text.front() == ';' || text.front() == '#') continue;
      if (text.front() == '[') {
        const size_t close = text.find(']');
        section = close == std::string_view::npos
                      ? sections_.end()
                      : sections_.try_emplace(std::string(Trim(text.substr(1, close - 1)))).first;
        continue;
      }
      const size_t eq = text.find('=');
      if (section == sections_.end() || eq == std::string_view::npos) continue;
      section->second.try_emplace(std::string(Trim(text.substr(0, eq))), std::string(Trim(text.substr(eq + 1))));
    }
    return true;
  }

  const std::string* Find(std::string_view section, std::string_view key) const {
    const auto s = sections_.find(section);
    if (s == sections_.end()) return nullptr;
    const auto k = s->second.find(key);
    return k == s->second.end() ? nullptr : &k->second;
  }

 private:
  struct CaseInsensitiveLess {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const {
      return StringUtils::CaseInsensitiveCompare(a, b) < 0;
    }
  };
  using Keys = std::map<std::string, std::string, CaseInsensitiveLess>;
  using Sections = std::map<std::string, Keys, CaseInsensitiveLess>;
  Sections sections_;
};

// The words before the first word "--".
std::vector<std::string_view> OptionWords(const std::vector<std::string_view>& words) {
  std::vector<std::string_view> kept;
  for (std::string_view w : words) {
    if (w == kEndOfOptions) break;
    kept.push_back(w);
  }
  return kept;
}

// The value of the first word "key=...", or nothing when there is none or it is refused. A word
// merely ending in "key=" does not count: "XKO_USE_MALLOC=1" sets nothing.
std::optional<std::string> CommandLineValue(const std::vector<std::string_view>& words, std::string_view key,
                                            size_t destinationSize) {
  for (std::string_view w : words) {
    if (w.size() <= key.size() || w.substr(0, key.size()) != key || w[key.size()] != '=') continue;
    const std::string_view value = w.substr(key.size() + 1);
    if (value.empty()) return std::nullopt;
    // A flag's '0' or '1' stands alone; a file name that starts with a digit is kept whole.
    if (destinationSize == kPXBindingFlagSize && (value[0] == '0' || value[0] == '1')) return std::string(1, value[0]);
    if (value.size() >= destinationSize) {
      Refuse(__LINE__, "value too long", key, "the command line");
      return std::nullopt;
    }
    // A file name or an environment value ends at its first NUL: one inside would be cut short.
    if (value.find('\0') != std::string_view::npos) {
      Refuse(__LINE__, "value holds a NUL", key, "the command line");
      return std::nullopt;
    }
    return std::string(value);
  }
  return std::nullopt;
}

// One digit, as a flag is written; anything else is refused.
std::optional<int32_t> FlagValue(const std::optional<std::string>& text, std::string_view key,
                                 std::string_view where) {
  if (!text) return std::nullopt;
  if (text->size() == 1 && IsDigit((*text)[0])) return (*text)[0] - '0';
  Refuse(__LINE__, "not one digit", key, where);
  return std::nullopt;
}

// Text of 1 to size-1 characters from the section; an empty or overlong value counts as absent.
std::optional<std::string> IniValue(const IniFile& ini, std::string_view section, std::string_view key,
                                    size_t destinationSize) {
  const std::string* value = ini.Find(section, key);
  if (!value || value->empty()) return std::nullopt;
  if (value->size() >= destinationSize) {
    Refuse(__LINE__, "value too long", key, section);
    return std::nullopt;
  }
  if (value->find('\0') != std::string::npos) {
    Refuse(__LINE__, "value holds a NUL", key, section);
    return std::nullopt;
  }
  return *value;
}

struct Settings {
  std::optional<int32_t> useMalloc;
  std::optional<int32_t> allocTracker;
  std::vector<std::optional<std::string>> fileNames;  // one per row

  bool Any() const {
    if (useMalloc || allocTracker) return true;
    for (const std::optional<std::string>& name : fileNames)
      if (name) return true;
    return false;
  }
};

Settings FromCommandLine(const std::vector<std::string_view>& words, const PXBoundLibrary* rows) {
  Settings s;
  constexpr std::string_view where = "the command line";
  s.useMalloc = FlagValue(CommandLineValue(words, kPXUseMallocKey, kPXBindingFlagSize), kPXUseMallocKey, where);
  s.allocTracker =
      FlagValue(CommandLineValue(words, kPXAllocTrackerKey, kPXBindingFlagSize), kPXAllocTrackerKey, where);
  for (const PXBoundLibrary* row = rows; row->baseName; ++row)
    s.fileNames.push_back(CommandLineValue(words, row->baseName, kPXBindingFileNameSize));
  return s;
}

Settings FromSection(const IniFile& ini, std::string_view section, const PXBoundLibrary* rows) {
  Settings s;
  s.useMalloc = FlagValue(IniValue(ini, section, kPXUseMallocKey, kPXBindingFileNameSize), kPXUseMallocKey, section);
  s.allocTracker =
      FlagValue(IniValue(ini, section, kPXAllocTrackerKey, kPXBindingFileNameSize), kPXAllocTrackerKey, section);
  for (const PXBoundLibrary* row = rows; row->baseName; ++row)
    s.fileNames.push_back(IniValue(ini, section, row->baseName, kPXBindingFileNameSize));
  return s;
}

// Where the file name starts in a path.
size_t NameStart(std::string_view path) {
  const size_t separator = path.find_last_of(kPathSeparators);
  return separator == std::string_view::npos ? 0 : separator + 1;
}

// The path up to the end of the file name's stem: without a final ".extension" (a leading dot
// starts a name, not an extension).
std::string_view WithoutExtension(std::string_view path) {
  const size_t start = NameStart(path);
  const size_t dot = path.rfind('.');
  return dot == std::string_view::npos || dot <= start ? path : path.substr(0, dot);
}

std::string IniPath(const std::vector<std::string_view>& words, std::string_view exePath) {
  for (size_t i = 0; i + 1 < words.size(); ++i) {
    if (words[i] != kPrefOption) continue;
    const std::string pref(words[i + 1]);
    std::error_code ec;
    if (std::filesystem::is_regular_file(pref, ec)) return pref;
    break;
  }
  if (exePath.empty()) return std::string();
  return std::string(WithoutExtension(exePath)) + ".ini";
}

std::string ComposedName(const PXBoundLibrary& row, int32_t useMalloc, int32_t allocTracker) {
  std::string name = row.baseName;
  if (useMalloc == 0) name += "_SH";
  if (allocTracker != 0) name += "_AT";
  name += row.versionSuffix;
  name += kPXLibrarySuffix;
  return name.size() < kPXBindingFileNameSize ? name : std::string();
}

void ExportToEnvironment(const std::string& key, const std::string& value) {
#if defined(_WIN32)
  const int failed = _putenv_s(key.c_str(), value.c_str());
#else
  const int failed = setenv(key.c_str(), value.c_str(), 1);
#endif
  if (failed != 0) Refuse(__LINE__, "could not export", key, "the environment");
}

std::vector<std::string_view> SplitWords(std::string_view line) {
  std::vector<std::string_view> words;
  size_t i = 0;
  while (i < line.size()) {
    if (IsBlank(line[i])) {
      ++i;
      continue;
    }
    size_t end = i;
    while (end < line.size() && !IsBlank(line[end])) ++end;
    words.push_back(line.substr(i, end - i));
    i = end;
  }
  return words;
}

PXBindingResult Configure(const std::vector<std::string_view>& allWords, std::string_view exePath) {
  BindingState& state = TheState();
  const PXBoundLibrary* rows = state.rows;
  const std::vector<std::string_view> words = OptionWords(allWords);
  PXBindingResult result;

  Settings settings = FromCommandLine(words, rows);
  const bool fromCommandLine = settings.Any();
  IniFile ini;
  const std::string iniPath = IniPath(words, exePath);
  std::error_code ec;
  const bool haveIni = !iniPath.empty() && std::filesystem::exists(iniPath, ec) && ini.Load(iniPath);
  const std::string exeSection(WithoutExtension(exePath).substr(NameStart(exePath)));
  bool fromIni = false;
  if (haveIni && !fromCommandLine) {
    settings = FromSection(ini, exeSection, rows);
    if (!settings.Any()) settings = FromSection(ini, kPXBindingFallbackSection, rows);
    fromIni = settings.Any();
  }
  if (haveIni) {
    for (const char* key : kPXMemoryCheckKeys) {
      std::optional<std::string> value = IniValue(ini, exeSection, key, kPXBindingMemoryCheckSize);
      if (!value) value = IniValue(ini, kPXBindingFallbackSection, key, kPXBindingMemoryCheckSize);
      if (!value) continue;
      ExportToEnvironment(key, *value);
      result.environment.emplace_back(key, std::move(*value));
    }
  }

  result.useMalloc = settings.useMalloc.value_or(0);
  result.allocTracker = settings.allocTracker.value_or(0);
  result.hookInstalled = fromCommandLine || fromIni || !result.environment.empty();
  size_t index = 0;
  for (const PXBoundLibrary* row = rows; row->baseName; ++row, ++index) {
    const std::optional<std::string>& chosen = settings.fileNames[index];
    result.fileNames.emplace_back(row->baseName,
                                  chosen ? *chosen : ComposedName(*row, result.useMalloc, result.allocTracker));
  }

  std::lock_guard lock(state.mutex);
  index = 0;
  for (PXBoundLibrary* row = state.rows; row->baseName; ++row, ++index) {
    const std::string& name = result.fileNames[index].second;
    name.copy(row->fileName, kPXBindingFileNameSize - 1);
    row->fileName[name.size()] = '\0';
  }
  state.hookInstalled = result.hookInstalled;
  return result;
}

}  // namespace

const PXBoundLibrary* PXBoundLibraries() { return TheState().rows; }

PXBindingResult PXBindingConfigure(std::string_view commandLine, std::string_view exePath) {
  return Configure(SplitWords(commandLine), exePath);
}

PXBindingResult PXBindingConfigure(const std::vector<std::string>& args, std::string_view exePath) {
  const std::vector<std::string_view> words(args.begin(), args.end());
  return Configure(words, exePath);
}

PXBindingResult PXBindingConfigure() {
  static const PXBindingResult result = [] {
    std::vector<std::string> args;
    std::string exePath;
#if defined(__linux__)
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (size_t start = 0; start < all.size();) {
      const size_t end = std::min(all.find('\0', start), all.size());
      args.emplace_back(all, start, end - start);
      start = end + 1;
    }
    std::error_code ec;
    exePath = std::filesystem::read_symlink("/proc/self/exe", ec).string();
#endif
    return PXBindingConfigure(args, exePath);
  }();
  return result;
}

const char* PXBindingResolveName(const char* requested) {
  if (!requested) return nullptr;
  BindingState& state = TheState();
  std::lock_guard lock(state.mutex);
  if (!state.hookInstalled) return requested;
  for (const PXBoundLibrary* row = state.rows; row->baseName; ++row)
    if (row->fileName[0] != '\0' && ComposedName(*row, 0, 0) == requested) return row->fileName;
  return requested;
}
