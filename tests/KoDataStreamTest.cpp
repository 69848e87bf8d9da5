// The stream state of flattened data: the variable-size field, options, versions, persist
// contexts, sticky errors and the writer's closing diagnostic.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "support/GoldenRows.h"
#include "support/TestDatum.h"
#include "support/TestSupport.h"
#include "runtime/BinData.h"
#include "runtime/PXApp.h"
#include "vellum/DataStreams.h"
#include "vellum/TypeStrings.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Stream version given to every reader and writer in this file that does not test versions itself.
constexpr uint32_t kVersion = 0x21008000;
// One shared byte-order helper, passed by address to every stream below.
const BigEndianizer kBigEndian;

TEST(KoDataStreamTest, VariableSizeField) {
  // Each golden row has four fields. The second is the value, or "-" when the bytes must not read.
  // The third is the bytes in hex. The fourth is "1" when the writer must produce exactly those
  // bytes; otherwise the row is checked by reading only.
  for (const GoldenRow& row : ReadGoldenRows("size-fields.txt", 4)) {
    SCOPED_TRACE(row.where);
    const bool reads = row.fields[1] != "-";
    const int32_t expected = reads ? std::stoi(row.fields[1]) : 0;
    const Bytes bytes = BytesFromHex(row.fields[2]);
    if (row.fields[3] == "1") {
      OutputBuf out;
      KoDataWriter writer(&out, kVersion, &kBigEndian, 0);
      EXPECT_EQ(writer.WriteVariableSizeField(expected), 0);
      EXPECT_EQ(out.Bytes(), bytes);
      // The size that GetSizeOfVariableSizeField predicts, without writing, must match what the
      // writer actually produced.
      EXPECT_EQ(KoDataWriter::GetSizeOfVariableSizeField(expected), static_cast<int32_t>(bytes.size()));
    }
    InputBuf in(bytes.data(), bytes.size());
    KoDataReader reader(&in, kVersion, nullptr, &kBigEndian, 0);
    // The value starts at -7, so a failed read can be seen clearing it to 0, which is `expected`
    // for refused rows.
    int32_t value = -7;
    EXPECT_EQ(reader.ReadVariableSizeField(&value), reads ? 0 : kStatusCorruptData);
    EXPECT_EQ(value, expected) << "a failed read clears its destination";
    if (reads) {
      // A successful read consumes the whole field and nothing more.
      EXPECT_EQ(reader.Position(), bytes.size());
    }
  }
  // A negative value has no form that reads back: refused rather than written as two bytes that
  // a reader would take for the start of a four-byte field.
  DebugCapture capture;
  OutputBuf out;
  KoDataWriter writer(&out, kVersion, &kBigEndian, 0);
  // The refusal is also recorded as the writer's error, and no byte is written.
  EXPECT_EQ(writer.WriteVariableSizeField(-2), kStatusBadArgument);
  EXPECT_EQ(writer.GetError(), kStatusBadArgument);
  EXPECT_TRUE(out.Bytes().empty());
}

TEST(KoDataStreamTest, ErrorsAreSticky) {
  // One four-byte field (high bit set in its first byte), then a two-byte field 00 07, then a lone
  // 0x80 that starts a four-byte field with too few bytes after it.
  const Bytes bytes = {0x80, 0x00, 0x01, 0x00, 0x00, 0x07, 0x80};
  InputBuf in(bytes.data(), bytes.size());
  KoDataReader reader(&in, kVersion, nullptr, &kBigEndian, 0);
  int32_t value = 0;
  // A null destination still reads and skips the field.
  EXPECT_EQ(reader.ReadVariableSizeField(nullptr), 0);  // skipped
  ASSERT_EQ(reader.ReadVariableSizeField(&value), 0);
  EXPECT_EQ(value, 7);
  EXPECT_EQ(reader.ReadVariableSizeField(&value), kStatusCorruptData);  // one byte left
  reader.GetInputBuf()->Seek(4);
  // Seeking back to the valid 00 07 does not help: once a read has failed, the reader keeps
  // returning the same error and clears the destination.
  EXPECT_EQ(reader.ReadVariableSizeField(&value), kStatusCorruptData);
  EXPECT_EQ(value, 0);

  // The writer stops writing after an error and says so, once, when it ends; not without one.
  DebugCapture capture;
  OutputBuf out;
  {
    // `fine` writes 00 01 and never fails, so it must not print the closing message when it is
    // destroyed.
    KoDataWriter fine(&out, kVersion, &kBigEndian, 0);
    EXPECT_EQ(fine.WriteVariableSizeField(1), 0);
    KoDataWriter writer(&out, kVersion, &kBigEndian, 0);
    writer.SetError(kStatusCorruptData);
    // 40000 would need the four-byte form, but the writer already has an error and writes nothing.
    EXPECT_EQ(writer.WriteVariableSizeField(40000), kStatusCorruptData);
    EXPECT_EQ(writer.WriteBool(true), kStatusCorruptData);
    // The message comes only from the destructor, so nothing is captured while both writers are
    // alive.
    EXPECT_TRUE(capture.Messages().empty());
  }
  EXPECT_EQ(out.Bytes(), (Bytes{0x00, 0x01}));
  // Exactly one message is printed, by the writer that had the error, when the scope closes.
  EXPECT_EQ(capture.Texts(), std::vector<std::string>{"KoDataWriter finished with 74 error"});
}

// Booleans took a 16-bit word, 0x8000 for true, before 0x04502004.
TEST(KoDataStreamTest, BooleansAtTheirVersionSwitch) {
  // From 0x04502004 on, true and false take one byte each, 01 and 00. Before that, each takes the
  // 16-bit word from the comment above: 80 00 and 00 00.
  for (const auto& [version, bytes] : {std::pair<uint32_t, Bytes>{0x04502004, {0x01, 0x00}}, {0x04502003, {0x80, 0x00, 0x00, 0x00}}}) {
    SCOPED_TRACE(version);
    OutputBuf out;
    KoDataWriter writer(&out, version, &kBigEndian, 0);
    EXPECT_EQ(writer.WriteBool(true), 0);
    EXPECT_EQ(writer.WriteBool(false), 0);
    EXPECT_EQ(out.Bytes(), bytes);
    InputBuf in(bytes.data(), bytes.size());
    KoDataReader reader(&in, version, nullptr, &kBigEndian, 0);
    EXPECT_EQ(reader.ReadBool(), 1);
    EXPECT_EQ(reader.ReadBool(), 0);
    // The reader must consume exactly what the writer produced for that version.
    EXPECT_EQ(reader.BytesLeft(), 0u);
  }
}

TEST(KoDataStreamTest, StreamsUseTheCallersContextAndVersion) {
  // The context pointer is only compared, never used, so any address will do.
  const KoContext* context = reinterpret_cast<const KoContext*>(&kBigEndian);  // any address
  const PersistTDData persist(0x08208003, context, kPersistDeferIndices);
  OutputBuf out;
  InputBuf in(nullptr, 0);
  // A writer or reader built from persist data takes its context from that data. `plain` is given
  // the context directly.
  KoDataWriter writer(&persist, &out, &kBigEndian, 0);
  KoDataReader reader(&persist, &in, &kBigEndian, 7);
  KoDataReader plain(&in, 0x07108001, context, &kBigEndian, 0);
  for (const KoContext* each : {writer.GetContext(), reader.GetContext(), plain.GetContext()}) EXPECT_EQ(each, context);
  // With null persist data, the writer falls back to the application's version.
  EXPECT_EQ(KoDataWriter(static_cast<const PersistTDData*>(nullptr), &out, &kBigEndian, 0).GetVersion(), PXApp::Instance().GetVersion());
  {
    // Overrides nest: the inner one sets the version, and its destructor puts back the outer one's
    // version.
    KoDataReader::VersionOverride outer(&reader, 0x07108001);
    {
      KoDataReader::VersionOverride inner(&reader, 0x08002184);
      EXPECT_EQ(reader.GetVersion(), 0x08002184u);
    }
    // While an override is active, the reader points to persist data other than the caller's. It
    // carries the overridden version, so the caller's persist stays unchanged.
    EXPECT_EQ(reader.GetPersistTDData()->GetVersion(), 0x07108001u);
    EXPECT_EQ(persist.GetVersion(), 0x08208003u) << "the caller's context is never changed";
  }
  // Once the last override ends, the reader's version and persist data are the caller's again.
  EXPECT_EQ(reader.GetVersion(), 0x08208003u);
  EXPECT_EQ(reader.GetPersistTDData(), &persist);
  // An override on a null reader must construct and destroy without doing anything.
  KoDataReader::VersionOverride none(nullptr, 1);  // harmless
}

TEST(KoDataStreamTest, CountingAndMissingBuffers) {
  DebugCapture capture;
  PreflightOutputBuf counter;
  // This flag makes both size-only queries below true. The writer only counts bytes in the
  // preflight buffer.
  KoDataWriter counting(&counter, kVersion, &kBigEndian, kKoDataWriterDeterminingSizeWithoutData);
  EXPECT_TRUE(counting.IsOnlyDeterminingSize() && counting.IsDeterminingSizeWithoutData());
  counting.WriteVariableSizeField(5);
  counting.WriteVariableSizeField(1 << 20);
  // 5 fits the two-byte form and 1 << 20 needs four, so 2 + 4 = 6 bytes are counted.
  EXPECT_EQ(counter.GetBytesWritten(), 6u);
  KoDataWriter writer(static_cast<OutputBuf*>(nullptr), kVersion, &kBigEndian, 0);
  // A writer without an output buffer fails its writes, and a reader without an input buffer fails
  // its reads. The failed read still clears its destination from 9 to 0.
  EXPECT_NE(writer.WriteVariableSizeField(1), 0);
  EXPECT_FALSE(writer.IsOnlyDeterminingSize() || writer.IsDeterminingSizeWithoutData());
  KoDataReader reader(static_cast<InputBuf*>(nullptr), kVersion, nullptr, &kBigEndian, 0);
  int32_t value = 9;
  EXPECT_NE(reader.ReadVariableSizeField(&value), 0);
  EXPECT_EQ(value, 0);
}

}  // namespace
