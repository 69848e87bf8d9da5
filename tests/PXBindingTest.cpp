// The runtime library binding's configuration step: command line, INI file and sections, name
// composition, the exported memory-check keys and the name a loader hook would load.
#include "runtime/PXBinding.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/TestSupport.h"

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Appends kPXLibrarySuffix to a stem, so the expected names follow the platform's library naming;
// for example, Name("pxcore_22_3") is that stem with the suffix added.
std::string Name(const std::string& stem) { return stem + kPXLibrarySuffix; }

// One scenario: the command line, the contents of the two INI files, and the result the binding
// should report for them.
struct BindingCase {
  const char* name;
  std::string commandLine;  // "{pref}" stands for a second INI file's path
  const char* besideExeIni;  // null: no file beside the executable
  // The contents written to the second INI file, whose path the command line names with "-pref";
  // null means that file is absent.
  const char* prefIni;
  std::string fileName;
  // The expected hookInstalled. The memory-check case expects it true even though the file name
  // stays the default, and every case that expects false also expects the default name.
  bool hook;
  // The memory-check key/value pairs expected both in the result and in this process's
  // environment; empty means none may be set.
  Pairs environment;
};

TEST(PXBindingTest, ChoosesTheFileNameAndExportsMemoryChecks) {
  // A value exactly kPXBindingFileNameSize characters long, which the OverlongValuesRefused case
  // expects to be refused, leaving the default name.
  const std::string overlong(kPXBindingFileNameSize, 'x');
  // The cases show how settings edit this default: KO_USE_MALLOC=1 drops "_SH", and
  // KO_ALLOC_TRACKER=1 adds "_AT" after it, giving "pxcore_SH_AT_22_3".
  const std::string dflt = Name("pxcore_SH_22_3");
  const BindingCase cases[] = {
      {"NoSettingsNoIni", "app", nullptr, nullptr, dflt, false, {}},
      {"UseMallocDropsShared", "app KO_USE_MALLOC=1", nullptr, nullptr, Name("pxcore_22_3"), true, {}},
      {"TrackerAddsAT", "app KO_ALLOC_TRACKER=1x", nullptr, nullptr, Name("pxcore_SH_AT_22_3"), true, {}},
      {"AfterDoubleDashIgnored", "app -- KO_USE_MALLOC=1", nullptr, nullptr, dflt, false, {}},
      {"KeyInsideWordIgnored", "app XKO_USE_MALLOC=1 libpxcore=a.so", nullptr, nullptr, dflt, false, {}},
      {"ValueRunsToNextBlank", "app pxcore=custom.so\tmore", nullptr, nullptr, "custom.so", true, {}},
      {"FileNameStartingWithDigitKeptWhole", "app pxcore=10.so", nullptr, nullptr, "10.so", true, {}},
      {"OverlongValuesRefused", "app KO_USE_MALLOC=22 KO_ALLOC_TRACKER= pxcore=" + overlong, nullptr, nullptr,
       dflt, false, {}},
      {"PrefFileBeforeBesideExe", "app -pref {pref}", "[app]\nKO_ALLOC_TRACKER=1\n", "[app]\nKO_USE_MALLOC=1\n",
       Name("pxcore_22_3"), true, {}},
      {"MissingPrefFallsBackBesideExe", "app -pref /nonexistent/p.ini", "[app]\nKO_ALLOC_TRACKER=1\n", nullptr,
       Name("pxcore_SH_AT_22_3"), true, {}},
      {"PrefAfterDoubleDashIgnored", "app -- -pref {pref}", nullptr, "[app]\nKO_USE_MALLOC=1\n", dflt, false, {}},
      {"CommandLineSuppressesIniKeys", "app KO_ALLOC_TRACKER=1",
       "[app]\nKO_USE_MALLOC=1\npxcore=other.so\nKoGuardBytes=4\n", nullptr, Name("pxcore_SH_AT_22_3"), true,
       {{"KoGuardBytes", "4"}}},
      {"ExeSectionBeforeTamsin", "app", "[Tamsin]\npxcore=t.so\n[ APP ]\r\n  PXCORE = e.so \r\n", nullptr, "e.so",
       true, {}},
      {"TamsinWhenExeSectionHasNone", "app", "[app]\nother=1\npxcore=\n[tamsin]\nKO_USE_MALLOC=1\n", nullptr,
       Name("pxcore_22_3"), true, {}},
      {"MemoryChecksExeSectionThenTamsin", "app",
       "; note\nKoGuardBytes_Ptr=0\n[app]\nKoGuardBytes=16\nno equals sign\nKoHandleCheck=12345678\n"
       "[Tamsin]\nKoGuardBytes=99\nKoGuardBytes_Ptr=2\n",
       nullptr, dflt, true, {{"KoGuardBytes", "16"}, {"KoGuardBytes_Ptr", "2"}}},
      {"BadIniValuesFallBack", "app", "[app]\nKO_USE_MALLOC=yes\nKO_ALLOC_TRACKER=12\npxcore=\n[broken\npxcore=b.so\n",
       nullptr, dflt, false, {}},
  };
  // The process id keeps INI files apart when several test processes run at once.
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("vellum_binding_test_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string pref = (dir / "pref.ini").string();
  // The old file is removed first, so a null text leaves no file from an earlier case behind.
  const auto write = [](const std::filesystem::path& path, const char* text) {
    std::filesystem::remove(path);
    if (text) std::ofstream(path) << text;
  };
  // Collects debug output across all the cases; it is checked after the loop.
  const DebugCapture capture;
  for (const BindingCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Earlier cases export these keys with setenv, so each case starts with none of them set.
    for (const char* key : kPXMemoryCheckKeys) unsetenv(key);
    write(dir / "app.ini", c.besideExeIni);
    write(pref, c.prefIni);
    // substr(3) drops the literal "app" and keeps the rest, leading blank included. The binding is
    // told the executable is app.bin, and app.ini is written beside it with the same stem.
    std::string commandLine = (dir / "app.bin").string() + c.commandLine.substr(3);
    // 6 is the length of "{pref}".
    if (const size_t at = commandLine.find("{pref}"); at != std::string::npos) commandLine.replace(at, 6, pref);
    const PXBindingResult r = PXBindingConfigure(commandLine, (dir / "app.bin").string());
    EXPECT_EQ(r.fileNames, (Pairs{{"pxcore", c.fileName}}));
    EXPECT_EQ(r.hookInstalled, c.hook);
    EXPECT_EQ(r.environment, c.environment);
    for (const char* key : kPXMemoryCheckKeys) {
      const char* value = getenv(key);
      std::string expected;
      // Takes the value of the last pair with this key, or leaves it empty, so an unset variable
      // compares equal to an empty string.
      for (const auto& [k, v] : c.environment) expected = k == key ? v : expected;
      EXPECT_EQ(value ? std::string(value) : std::string(), expected) << key;
    }
    // With the hook installed, asking for the default name yields the chosen file; without it, the
    // name passes through unchanged. Any other name always passes through.
    EXPECT_STREQ(PXBindingResolveName(dflt.c_str()), c.hook ? c.fileName.c_str() : dflt.c_str());
    EXPECT_STREQ(PXBindingResolveName("other.so"), "other.so");
  }
  for (const char* key : kPXMemoryCheckKeys) unsetenv(key);
  std::filesystem::remove_all(dir);
  // Only the MemoryChecks case sets KoHandleCheck (to 12345678), and that key is missing from its
  // expected environment; this message shows it was refused as too long.
  EXPECT_TRUE(capture.Contains("value too long for KoHandleCheck"));
  EXPECT_EQ(PXBindingResolveName(nullptr), nullptr);
  // The bound-library list holds the single entry "pxcore" and ends with an entry whose baseName
  // is null.
  EXPECT_STREQ(PXBoundLibraries()[0].baseName, "pxcore");
  EXPECT_EQ(PXBoundLibraries()[1].baseName, nullptr);
}

TEST(PXBindingTest, ArgumentsAreWordsAndTheProcessStepRunsOnce) {
  // The vector form takes each argument as one word, so the blank inside "with blank.so" is kept;
  // in the string form a value ends at the next blank or tab.
  const PXBindingResult r =
      PXBindingConfigure(std::vector<std::string>{"/none/app", "pxcore=with blank.so"}, "/none/app");
  EXPECT_EQ(r.fileNames, (Pairs{{"pxcore", "with blank.so"}}));
  // The overload with no arguments works on this process itself; a second call must give the same
  // names, because the process step runs only once.
  const PXBindingResult first = PXBindingConfigure();
  EXPECT_EQ(PXBindingConfigure().fileNames, first.fileNames);
  ASSERT_EQ(first.fileNames.size(), 1u);
}

}  // namespace
