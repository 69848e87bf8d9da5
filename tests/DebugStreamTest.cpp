// Diagnostic messages: module names, formatting, emission through the sink.
#include "runtime/DebugStream.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/TestSupport.h"

// Sets the module name that VELLUM_DEBUG reports for this file, which the sink test below expects
// as "DebugStreamTest".
VELLUM_DIAGNOSTIC_MODULE("DebugStreamTest");

namespace {

struct Widget {
  int id;
};
// With this overload in place, s << Widget{7} appends "[Widget 7]".
void ToDebugStream(DebugStream& s, const Widget& w) { s << "[Widget " << w.id << "]"; }

TEST(DebugStreamTest, ModuleNames) {
  // The module is the last path component, after either separator, with only its final extension
  // removed: "archive.tar.gz" gives "archive.tar".
  const std::pair<const char*, const char*> kCases[] = {
      {"/work/main/source/TD.cpp", "TD"}, {"C:\\build\\source\\KoVariant.cpp", "KoVariant"},
      {"dir/archive.tar.gz", "archive.tar"}, {"NoExtension", "NoExtension"}, {"", ""}};
  for (const auto& [file, module] : kCases) {
    EXPECT_EQ(DebugModuleName(file), module) << file;
    EXPECT_EQ(DebugStream(file, 1, 0).Module(), module) << file;
  }
  // A null file name gives an empty module rather than a crash.
  EXPECT_EQ(DebugModuleName(nullptr), "");
}

TEST(DebugStreamTest, Formatting) {
  DebugStream s("x.cpp", 1, 0);
  // Doubles come out in short general form: 0.1, 1e+20, 2, and 1/3 as 0.333333.
  s << 0.1 << " " << 1e20 << " " << 2.0 << " " << 1.0 / 3 << "|";
  // 8-bit integers print as numbers rather than characters, giving -5 and 200 run together as
  // "-5200".
  s << int8_t{-5} << uint8_t{200} << ' ' << INT64_MIN << ' ' << UINT64_MAX << "|";
  // AppendHex32 writes 0x followed by 8 lower-case digits, so 0x1A becomes 0x0000001a; each Append
  // call returns the stream, which allows chaining.
  s.AppendHex32(0x1A).Append(" ").AppendHex32(0xDEADBEEF).Append("|");
  // The first byte is a length of 3, so only "abc" of "abcdef" is taken; a null string appends
  // nothing.
  s.AppendPStr(reinterpret_cast<const uint8_t*>("\x03" "abcdef")).AppendPStr(nullptr);
  // A null const char* appends nothing, and booleans print as 1 and 0, giving the "abc10" ending.
  s << std::string("a") << std::string_view("b") << "c" << static_cast<const char*>(nullptr) << true << false;
  s << Widget{7};
  EXPECT_EQ(s.Text(), "0.1 1e+20 2 0.333333|-5200 -9223372036854775808 18446744073709551615|0x0000001a 0xdeadbeef|"
                      "abcabc10[Widget 7]");
}

TEST(DebugStreamTest, ProcessEmitsOnceThroughTheSink) {
  DebugCapture capture;
  DebugStream s("/src/source/TDCluster.cpp", 120, 3);
  s << "bad count " << 5;
  EXPECT_TRUE(capture.Messages().empty()) << "nothing is emitted before Process";
  // The second Process adds nothing: only three messages are captured in total.
  s.Process();
  s.Process();
  (VELLUM_DEBUG(2) << "macro").Process();
  // DebugReport emits at once, and takes its module from the file stem.
  DebugReport("KoVariant.cpp", 9, 4, "Insane KoVariant_ must abort");
  const std::vector<DebugMessage> m = capture.Messages();
  ASSERT_EQ(m.size(), 3u);
  EXPECT_EQ(m[0].module, "TDCluster");
  EXPECT_EQ(m[0].line, 120);
  EXPECT_EQ(m[0].level, 3);
  EXPECT_EQ(m[0].text, "bad count 5");
  EXPECT_EQ(m[1].module, "DebugStreamTest");
  EXPECT_EQ(m[1].text, "macro");
  EXPECT_EQ(m[2].module, "KoVariant");
}

TEST(DebugStreamTest, DefaultSinkWritesOneLineToStderr) {
  // A default-constructed sink restores the built-in output: "Module(line) level: text" and a
  // newline on stderr.
  SetDebugSink(DebugSink());
  ::testing::internal::CaptureStderr();
  DebugReport("dir/TD.cpp", 42, 3, "Reregistering a type factory");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "TD(42) 3: Reregistering a type factory\n");
}

TEST(DebugStreamTest, SinkMayReportAndBeReplacedFromOtherThreads) {
  DebugCapture outer;
  std::atomic<int> nested{0};
  // A sink that itself reports must not deadlock: it is called outside the runtime's lock.
  SetDebugSink([&nested](const DebugMessage& m) {
    if (m.text == "outer") {
      ++nested;
      // The sink replaces itself while it runs and then reports; the inner message reaches the
      // replacement, so nested ends at 2.
      SetDebugSink(DebugSink([&nested](const DebugMessage&) { ++nested; }));
      DebugReport("a.cpp", 1, 0, "inner");
    }
  });
  DebugReport("a.cpp", 1, 0, "outer");
  EXPECT_EQ(nested.load(), 2);

  // A new capture takes over from the replacement sink before the threads start.
  DebugCapture capture;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < 50; ++i) DebugReport("T.cpp", t, 0, "x");
    });
  for (std::thread& t : threads) t.join();
  // 8 threads × 50 reports = 400, and none may be lost.
  EXPECT_EQ(capture.Messages().size(), 400u);
}

}  // namespace
