// The configuration step that chooses which build of the runtime library a lazily binding host
// loads, and exports the runtime's memory-check switches into the process environment.
//
// This build links pxcore at load time, so nothing here loads anything: the step computes the
// file name per bound library and exports the memory-check keys; a host that binds lazily
// consults PXBindingResolveName from its loader hook.
//
// Sources, in order:
//   1. The command line. "KEY=" counts only at the start of a word and before a word "--". A value
//      starting with '0' or '1' is that one digit; otherwise it runs to the next blank and must be
//      shorter than its destination (kPXBindingFlagSize for a flag, kPXBindingFileNameSize for a
//      library, whose key is its base name). A flag's value must be one digit.
//   2. An INI file: the word after "-pref" (before a word "--") when that file exists, else the
//      executable's path with its extension replaced by ".ini". Its flag and library keys are read
//      only when the command line set neither, from the section named after the executable
//      (no directory, no extension), else, when none is found there, from the section "Tamsin".
//      A flag is one digit; a library file name 1 to 255 characters.
//   3. Each memory-check key, from the executable's section else "Tamsin", 1 to 7 characters,
//      exported with setenv.
// A library without a chosen name gets base name, "_SH" unless use-malloc, "_AT" with the
// allocation tracker, the version suffix and the platform's library suffix.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

constexpr size_t kPXBindingFileNameSize = 256;  // a library row's buffer, terminator included
constexpr size_t kPXBindingFlagSize = 2;        // one digit and the terminator
constexpr size_t kPXBindingMemoryCheckSize = 8;  // up to 7 characters and the terminator

inline constexpr char kPXUseMallocKey[] = "KO_USE_MALLOC";
inline constexpr char kPXAllocTrackerKey[] = "KO_ALLOC_TRACKER";
inline constexpr const char* kPXMemoryCheckKeys[] = {"KoGuardBytes", "KoGuardBytes_Handle", "KoGuardBytes_Ptr",
                                                     "KoGuardBytes_NewDelete", "KoHandleCheck"};
inline constexpr char kPXBindingFallbackSection[] = "Tamsin";

#if defined(_WIN32)
inline constexpr char kPXLibrarySuffix[] = ".dll";
#elif defined(__APPLE__)
inline constexpr char kPXLibrarySuffix[] = ".dylib";
#else
inline constexpr char kPXLibrarySuffix[] = ".so";
#endif

// One lazily bound library. The table ends with a row whose baseName is null.
struct PXBoundLibrary {
  const char* baseName;
  const char* versionSuffix;
  char fileName[kPXBindingFileNameSize];  // the chosen file name, empty until configured
};

struct PXBindingResult {
  std::vector<std::pair<std::string, std::string>> fileNames;    // base name, chosen file name
  int32_t useMalloc = 0;
  int32_t allocTracker = 0;
  bool hookInstalled = false;  // some setting came from the command line or the INI file
  std::vector<std::pair<std::string, std::string>> environment;  // key, value, as exported
};

// The process-wide table. Its rows' file names change only in PXBindingConfigure.
const PXBoundLibrary* PXBoundLibraries();

// Runs the step on `commandLine` (the whole command line, words separated by blanks) for the
// executable at `exePath`, exports the memory-check keys found, and records the decision in the
// process-wide table. Refused values write a diagnostic line and count as absent. Call it before
// the runtime is first used, from one thread; a later call replaces the decision.
PXBindingResult PXBindingConfigure(std::string_view commandLine, std::string_view exePath);
// The same with the arguments as the process received them: each argument is one word.
PXBindingResult PXBindingConfigure(const std::vector<std::string>& args, std::string_view exePath);

// The step on this process's own command line and executable (on Linux from /proc/self; elsewhere
// both are empty). Runs once per process; later calls return the first result.
PXBindingResult PXBindingConfigure();

// What a loader hook loads when asked for `requested`: a row's chosen file name when the hook is
// installed and `requested` is that row's default name, else `requested` itself (null for null).
// The returned text stays valid for the process; a later PXBindingConfigure may rewrite it.
const char* PXBindingResolveName(const char* requested);
