// Refnums: their stored records at each version where the form changes, the kinds older versions
// refuse, round trips of random refnums and of their values, identifiers that do not fit, user
// data, comparison and conversion, and records that lie.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "support/GoldenRows.h"
#include "support/RandomTypes.h"
#include "support/TestDatum.h"
#include "support/TestSupport.h"
#include "support/TypeStringRecords.h"
#include "support/TypeSystemFixture.h"
#include "vellum.h"

namespace {

using TDRefnumTest = TypeSystemTest;

constexpr uint32_t kNow = 0x22308000;  // the running version

// The one-type string of `type` for `version`, or "status N" when saving is refused.
std::string Saved(const TDR& type, uint32_t version) {
  // The version goes into the persist data, so one call site can save at any format version. On
  // success the handle is read into hex text and then disposed. On refusal the status number comes
  // back as text, so a refusal and a record can share one golden column.
  const PersistTDData persist(version);
  UHandle h = nullptr;
  const int32_t status = FlattenOneType(&persist, type, &h, nullptr);
  if (status != kStatusNoError) return "status " + std::to_string(status);
  std::string text = HexBytes(*h, DSGetHandleSize(h));
  DSDisposeHandle(h);
  return text;
}

// Loads `hex` back at `version` and returns the status, so callers can assert on it before they
// use `out`.
int32_t Load(const std::string& hex, TDR* out, uint32_t version) {
  const std::vector<uint8_t> bytes = BytesFromHex(hex);
  const PersistTDData persist(version);
  return UnFlattenOneType(&persist, bytes.data(), static_cast<uint32_t>(bytes.size()), out, nullptr);
}

// A checked-in refnum of an IO-class identifier named `className`.
TDR IORefnum(RefnumKind kind, const std::string& className) {
  // A failed class-name set is reported but still yields a refnum, so the comparison that follows
  // fails with the name in view.
  TDWOMId omid(kind);
  EXPECT_EQ(omid.SetClassName(className), kStatusNoError);
  return TDRRefnum(omid.CheckIn());
}

// Each golden row names a type from kTypes in field 1 and a hex version in field 2. Field 3 holds
// the record expected at that version, and field 4 is "1" when loading that record gives back an
// equal type. kTypes.at throws on a name the map lacks, so a misspelt row fails the test instead
// of being skipped.
TEST_F(TDRefnumTest, RecordsAtEveryVersionSwitch) {
  const std::map<std::string, TDR> kTypes = {
      {"queue iL", TDRContainerRefnum(RefnumKind::Queue, MakeDefaultTDRForTypeCode(3))},
      {"notifier fD", TDRContainerRefnum(RefnumKind::Notifier, GetfD())},
      {"data value", GetDataValRefTD()},
      {"VISA Instr", IORefnum(RefnumKind::Visa, "Instr")},
      {"VISA Instr with user data", WithUserData(IORefnum(RefnumKind::Visa, "Instr"))},
      {"object 122", [] {
         // An object identifier with only its class ID set; no external class is named.
         TDWOMId omid(RefnumKind::KoObj);
         KoObjClassInfo info;
         info.classID = 122;
         EXPECT_EQ(omid.SetKoObjClassInfo(info), kStatusNoError);
         return TDR(TDRRefnum(omid.CheckIn()));
       }()}};
  // Rows must have five fields; field 0 is not read here, and row.where tags each failure with its
  // place in the file.
  for (const GoldenRow& row : ReadGoldenRows("refnum-records.txt", 5)) {
    SCOPED_TRACE(row.where);
    const TDR& type = kTypes.at(row.fields[1]);
    // Base 16, so version text such as "08208004" becomes 0x08208004.
    const auto version = static_cast<uint32_t>(std::stoul(row.fields[2], nullptr, 16));
    EXPECT_EQ(Saved(type, version), row.fields[3]);
    TDR back;
    ASSERT_EQ(Load(row.fields[3], &back, version), kStatusNoError);
    EXPECT_EQ(back == type, row.fields[4] == "1");
  }
}

// Each row pairs a kind with the last version that lacks it. Saving at that version must fail with
// status 42 and a debug message. Saving one version later, for example at 0x08008006 for the first
// row, must succeed with a record that contains the listed bytes.
TEST_F(TDRefnumTest, KindsAnOlderVersionLacksAreRefused) {
  const struct { RefnumKind kind; uint32_t lastVersionWithout; const char* record; } kRows[] = {
      {RefnumKind::FerrelFile, 0x08008005, "00 70 00 22"},
      {RefnumKind::PythonSession, 0x17008000, "00 70 00 23"},
      {RefnumKind::MATLABSession, 0x20008000, "00 70 00 25"},
      {RefnumKind::PythonObject, 0x21008000, "00 70 00 26"}};
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.record);
    const TDR type = TDRRefnum(MakeOMId(row.kind));
    // Collects the debug texts raised while it lives, so the first text can be checked.
    DebugCapture capture;
    EXPECT_EQ(Saved(type, row.lastVersionWithout), "status 42");
    ASSERT_FALSE(capture.Texts().empty());
    EXPECT_EQ(capture.Texts()[0], "Writing type that did not exist in previous version");
    // find instead of equality: the listed bytes are only the refnum's own part of the whole saved
    // string.
    EXPECT_NE(Saved(type, row.lastVersionWithout + 1).find(row.record), std::string::npos);
  }
}

// Every kind with a factory but the automation, IVI and event-registration ones.
constexpr uint16_t kKinds[] = {0, 1, 2, 3, 4, 5, 8, 9, 11, 13, 14, 16, 17, 18,
                               19, 20, 21, 25, 27, 29, 31, 32, 33, 34, 35, 36, 37, 38};

// kNow is listed too, so some rounds save at the running version.
constexpr uint32_t kVersions[] = {kNow,       0x08206013, 0x08208002, 0x08208004, 0x08300000, 0x08508003,
                                  0x08520000, 0x08604013, 0x09002000, 0x11002194, 0x11002195};

// Builds the identifier from a random kind and fills it according to its class. RC refnums get
// user data half of the time. Pick(n) is used as an index below n, so the name lambda makes up to
// 11 random lowercase letters, possibly none.
TDR RandomRefnum(RandomTypes& random) {
  const auto kind = static_cast<RefnumKind>(kKinds[random.Pick(std::size(kKinds))]);
  TDWOMId omid(kind);
  // Every listed kind must have a factory; a failure prints the kind's number.
  EXPECT_TRUE(omid) << static_cast<int>(kind);
  const auto text = [&random] {
    std::string name(static_cast<size_t>(random.Pick(12)), 'a');
    for (char& c : name) c = static_cast<char>('a' + random.Pick(26));
    return name;
  };
  // A kind without a class falls to the default branch and is checked in with nothing more set.
  switch (omid.GetClass().value_or(OMIdClass::Basic)) {
    case OMIdClass::KoObj: {
      KoObjClassInfo info;
      // Class IDs fall from 0 to 399.
      info.classID = static_cast<int16_t>(random.Pick(400));
      if (random.Pick(2) != 0) {
        // Half of the object identifiers also name an external class, given as
        // "<letters>.lib:<letters>".
        info.extClassType = 0x58436C73;
        EXPECT_EQ(info.extClassName.FromDelimitedName(text() + ".lib:" + text()), kStatusNoError);
        info.isExtClass = true;
      }
      EXPECT_EQ(omid.SetKoObjClassInfo(info), kStatusNoError);
      // Object identifiers go on to the container step, so they may also get an element type.
      [[fallthrough]];
    }
    case OMIdClass::Container:
      // Three rounds in four give the identifier an element type made by random.Make(2); the rest
      // leave it without one.
      if (random.Pick(4) != 0) {
        EXPECT_EQ(omid.SetEltTD(random.Make(2)), kStatusNoError);
      }
      break;
    // User-defined identifiers get a type name, then fall through to get a class name and maybe a
    // tag like IO identifiers.
    case OMIdClass::UserDefined: EXPECT_EQ(omid.SetTypeName(text()), kStatusNoError); [[fallthrough]];
    case OMIdClass::IO:
      EXPECT_EQ(omid.SetClassName(text()), kStatusNoError);
      // One identifier in three gets a tag. It is a plain tag with argument 1 to 4, or a
      // user-defined tag of the "\x05Thing" class, with equal odds.
      if (random.Pick(3) == 0) {
        const std::string tagClass = "\x05Thing";
        const TDR tag = random.Pick(2) == 0 ? TDR(TDRTag(1 + random.Pick(4), nullptr))
                                            : TDR(TDRUserDefinedTag(U(tagClass.c_str())));
        EXPECT_EQ(omid.SetTagTD(tag), kStatusNoError);
      }
      break;
    default: break;
  }
  const TDR refnum = TDRRefnum(omid.CheckIn());
  // Only RC refnums take user data; the second argument of WithUserData is 0, 1 or 2.
  return refnum.IsRCRefnum() != 0 && random.Pick(2) == 0 ? WithUserData(refnum, random.Pick(3)) : refnum;
}

// Cookies are big-endian 32-bit numbers; RC refnums hold a reference that means nothing elsewhere
// and flatten as four zero bytes, but VISA refnums, which go by their resource name.
TEST_F(TDRefnumTest, RandomRefnumsAndTheirValuesRoundTrip) {
  // The seed goes into the trace of every failure, so a failing run can be repeated with
  // VELLUM_TEST_SEED.
  const uint32_t seed = PropertySeed();
  SCOPED_TRACE("VELLUM_TEST_SEED=" + std::to_string(seed));
  RandomTypes random(seed);
  // An extra refnum is drawn first, so the first round already has a previous type to compare
  // with.
  TDR previous = RandomRefnum(random);
  // Indexing a kind not seen before default-constructs an empty TDR, so the comparisons also meet
  // a null descriptor.
  std::map<uint16_t, TDR> lastOfKind;
  for (int32_t round = 0; round < 300; ++round) {
    const TDR type = RandomRefnum(random);
    ASSERT_TRUE(type);
    const uint16_t kind = vellum::As<TDRRefnum>(type).GetRefnumKind();
    SCOPED_TRACE(kind);
    // Sorting is a total order on these unnamed refnums: 0 exactly for the same descriptor.
    for (const TDR& other : {previous, lastOfKind[kind]}) {
      // Each pair is checked in both directions, so the order must be antisymmetric as well as
      // zero exactly on equality.
      const int32_t order = type.CompareForSorting(other);
      EXPECT_EQ(order == 0, type == other);
      EXPECT_EQ(order < 0, other.CompareForSorting(type) > 0);
    }
    // The chained assignment updates both comparison partners for the next round.
    previous = lastOfKind[kind] = type;
    // Each version where some record's form changes; a save an older version refuses is skipped.
    const uint32_t version = kVersions[random.Pick(std::size(kVersions))];
    DebugCapture quiet;
    const std::string saved = Saved(type, version);
    // A result that does not start with "status" is a record. Refused saves skip the load check
    // but still run the value round trip below.
    if (saved.rfind("status", 0) != 0) {
      SCOPED_TRACE(saved);
      TDR back;
      ASSERT_EQ(Load(saved, &back, version), kStatusNoError);
      // Versions without the tag field lose an identifier's tag; older ones keep it only when
      // both are user-defined.
      const TDROMId omid = vellum::As<TDRRefnum>(type).GetOMId();
      // A tag field exists from 0x08208004 on, except in [0x08212000, 0x08502032). For example
      // 0x08300000 falls in the gap, while 0x08508003 has the field.
      const bool tagField = version >= 0x08208004 && !(version >= 0x08212000 && version < 0x08502032);
      const bool bothUserDefined =
          omid.GetClass() == OMIdClass::UserDefined && omid.GetTagTD().IsUserDefinedTag() != 0;
      const bool tagLost =
          omid.GetTagTD() && (!tagField || (VersionShouldMutate(version, 0x08604014) && !bothUserDefined));
      // User data is dropped below 0x08508003, in [0x08512000, 0x08602021) and at exactly
      // 0x09002000.
      const bool userDataLost = vellum::As<TDRRCRefnum>(type).GetUserData() != nullptr &&
                                (version < 0x08508003 || (version >= 0x08512000 && version < 0x08602021) || version == 0x09002000);
      // A data value reference saved below 0x08208003 also does not load back equal.
      EXPECT_EQ(back == type, !tagLost && !userDataLost && !(type.IsDataValueRef() != 0 && version < 0x08208003));
    }

    vellum::Value value(type), read(type);
    // RC refnums take 8 bytes of data, all others 4.
    ASSERT_EQ(type.DataSize(), type.IsRCRefnum() != 0 ? 8 : 4);
    std::string expected;
    // The cookie is odd and so never zero, at most 0x7FFFFFFE * 2 + 1 = 0xFFFFFFFD. A value read
    // back as zero therefore cannot pass for it.
    const uint32_t cookie = static_cast<uint32_t>(random.Pick(0x7FFFFFFF)) * 2 + 1;
    if (type.IsVisaRef() != 0) {
      // A VISA value flattens as a four-byte big-endian length and then its name. The name, such
      // as "GPIB0::7::INSTR", is under 256 bytes, so only the last length byte is set.
      const std::string name = "GPIB0::" + std::to_string(random.Pick(30)) + "::INSTR";
      ASSERT_EQ(GetReferenceManagerForVellum()->TextToRefnum(type, name, value.Data()), kStatusNoError);
      expected = HexBytes(std::vector<uint8_t>{0, 0, 0, static_cast<uint8_t>(name.size())}) + " " +
                 HexBytes(reinterpret_cast<const uint8_t*>(name.data()), name.size());
    } else {
      // The cookie is copied in host order, but the expected record writes its most significant
      // byte first. Other RC refnums are expected as four zero bytes.
      std::memcpy(value.Data(), &cookie, 4);
      expected = type.IsRCRefnum() != 0 ? "00 00 00 00"
                                        : HexBytes(std::vector<uint8_t>{static_cast<uint8_t>(cookie >> 24),
                                                                        static_cast<uint8_t>(cookie >> 16),
                                                                        static_cast<uint8_t>(cookie >> 8),
                                                                        static_cast<uint8_t>(cookie)});
    }
    OutputBuf out;
    KoDataWriter writer(&out, kNow, nullptr, 0);
    ASSERT_EQ(writer.WriteData(type, value.Data(), 1), kStatusNoError);
    EXPECT_EQ(HexBytes(out.Data(), out.GetBytesWritten()), expected);
    // FlatDataSize must predict exactly the byte count the writer produced.
    EXPECT_EQ(type.FlatDataSize(&writer, value.Data()), out.GetBytesWritten());
    InputBuf in(out.Data(), out.GetBytesWritten());
    KoDataReader reader(&in, kNow, nullptr, nullptr, 0);
    ASSERT_EQ(reader.ReadData(type, read.Data(), 1), kStatusNoError);
    // Non-RC cookies and VISA names come back as written. Any other RC refnum reads back as a
    // freshly made value of its type.
    const bool kept = type.IsRCRefnum() == 0 || type.IsVisaRef() != 0;
    const vellum::Value zero(type);
    EXPECT_EQ(std::memcmp(read.Data(), kept ? value.Data() : zero.Data(), 8), 0);
  }
}

TEST_F(TDRefnumTest, IdentifiersThatDoNotFit) {
  // A default refnum reports kind 39.
  EXPECT_EQ(TDRRefnum().GetRefnumKind(), 39);
  TDWOMId element(RefnumKind::Queue);
  ASSERT_EQ(element.SetEltTD(GetiL()), kStatusNoError);
  TDWRefnum queue(element);
  // The refnum holds its own copy of the identifier it was made around.
  ASSERT_EQ(element.SetEltTD(GetfD()), kStatusNoError);
  {
    DebugCapture capture;
    // Replacing the identifier with one of another kind is refused with a single message, and the
    // refnum keeps its old identifier, as the next check shows.
    EXPECT_EQ(queue.SetOMId(MakeOMId(RefnumKind::Notifier, GetiL())), kStatusBadArgument);
    EXPECT_EQ(capture.Texts(), std::vector<std::string>{"Can't replace an OMId with one of a different refnum kind."});
  }
  EXPECT_TRUE(queue.CheckIn() == TDRContainerRefnum(RefnumKind::Queue, GetiL()));
  // A new identifier of the same kind leaves no stale hash behind.
  EXPECT_EQ(queue.SetOMId(MakeOMId(RefnumKind::Queue, GetfD())), kStatusNoError);
  EXPECT_TRUE(queue.CheckIn() == TDRContainerRefnum(RefnumKind::Queue, GetfD()));
  // A container identifier may hold no element yet.
  const TDWContainerRefnum empty(TDWRefnum(TDWOMId(RefnumKind::Queue)).GetImpPtr(), 1);
  // The wrapper is made from the implementation pointer and 1, and must be valid even though no
  // element type was set.
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty.GetSubTD());
}

TEST_F(TDRefnumTest, ComparisonAndConversion) {
  const TDR queue = TDRContainerRefnum(RefnumKind::Queue, GetiL());
  const TDR notifier = TDRContainerRefnum(RefnumKind::Notifier, GetiL());
  const TDR generic = TDRRefnum(MakeOMId(RefnumKind::Generic));
  const TDR visa = IORefnum(RefnumKind::Visa, "Instr");
  const struct { const char* name; TDR dst, src; int32_t bits; } kRows[] = {
      {"VISA from String", visa, GetStringTD(), kCmpNeedsConversion},
      {"queue from Int32", queue, GetiL(), kCmpIncompatible},
      {"generic from queue", generic, queue, kCmpMinor},
      {"queue from generic", queue, generic, kCmpMinor},
      {"queue from notifier", queue, notifier, kCmpRefnumKindsDiffer},
      {"VISA from queue", visa, queue, kCmpRefnumKindsDiffer},
      {"data value from the named one", TDRContainerRefnum(RefnumKind::DataValue, GetfD()), GetDataValRefTD(), 0}};
  // Flags 0 for every row; the row name is printed when the bits differ.
  for (const auto& row : kRows) EXPECT_EQ(row.dst.CmpTD(row.src, 0), row.bits) << row.name;

  // Refused conversions leave the destination as it was.
  const TDR orrin = IORefnum(RefnumKind::Orrin, "ORRIN");
  // The Int64 type is built from its type code, as there is no getter for it here.
  const TDR int64 = MakeDefaultTDRForTypeCode(static_cast<int32_t>(TypeCode::Int64));
  // result starts at zero, so a refused conversion is seen to write nothing. An accepted one must
  // give back 0x8BADF00D.
  const struct { const char* name; TDR from, to; int32_t status; uint64_t result; } kConversions[] = {
      {"queue into Int32", queue, GetiL(), kStatusNoError, 0x8BADF00D},
      {"generic into queue", generic, queue, kStatusNoError, 0x8BADF00D},
      {"queue into notifier", queue, notifier, kStatusBadArgument, 0},
      {"queue into Int64", queue, int64, kStatusBadArgument, 0},
      {"ORRIN into Int32", orrin, GetiL(), kStatusBadArgument, 0},
      {"ORRIN into Int64", orrin, int64, kStatusNoError, 0x8BADF00D},
      {"ORRIN into queue", orrin, queue, kStatusBadArgument, 0},
      {"user-defined into Int64", IORefnum(RefnumKind::UserDefined, "Thing"), int64, kStatusNoError, 0x8BADF00D}};
  for (const auto& row : kConversions) {
    const uint64_t value = 0x8BADF00D;
    uint64_t result = 0;
    // Swallows the debug messages the refused rows raise, so only the status and result are
    // judged.
    DebugCapture quiet;
    EXPECT_EQ(row.from.CopyDataConvert(row.to, &value, &result, 0), row.status) << row.name;
    EXPECT_EQ(result, row.result) << row.name;
  }
  DebugCapture capture;
  uint32_t cookie = 1, other = 0;
  EXPECT_EQ(queue.CopyDataConvert(notifier, &cookie, &other, 0), kStatusBadArgument);
  // A refused refnum-to-refnum conversion logs the numbers of both kinds.
  EXPECT_EQ(capture.Texts(), std::vector<std::string>{"CopyDataConvert refkind=11, refkindSrc=18"});
  // A VISA refnum goes into text by its resource name.
  vellum::Value session(visa), text(GetStringTD());
  // The session is made from the resource name by the reference manager, the same path the random
  // round trip uses.
  ASSERT_EQ(GetReferenceManagerForVellum()->TextToRefnum(visa, "ASRL1::INSTR", session.Data()), kStatusNoError);
  ASSERT_EQ(visa.CopyDataConvert(GetStringTD(), session.Data(), text.Data(), 0), kStatusNoError);
  std::vector<uint8_t> flat;
  ASSERT_EQ(vellum::FlattenData(text, &flat), kStatusNoError);
  EXPECT_EQ(HexBytes(flat), "00 00 00 0C 41 53 52 4C 31 3A 3A 49 4E 53 54 52");
  // And back: the text names the same object.
  vellum::Value back(visa);
  // Converting the text back must reproduce all 8 bytes of the session.
  ASSERT_EQ(GetStringTD().CopyDataConvert(visa, text.Data(), back.Data(), 0), kStatusNoError);
  EXPECT_EQ(std::memcmp(back.Data(), session.Data(), 8), 0);
}

// RC refnums that differ in their user data only are told apart by the host's function, unless
// the comparison is exact. A new identifier with a tag takes the refnum's user data into the tag,
// unless the tag has its own.
TEST_F(TDRefnumTest, UserDataAreJudgedByTheHostAndMoveIntoTheIdentifiersTag) {
  const TDR visa = IORefnum(RefnumKind::Visa, "Instr");
  const TDR five = WithUserData(visa);
  // Without a host comparison function, differing user data reads as needing conversion.
  EXPECT_EQ(five.CmpTD(visa, 0), kCmpNeedsConversion);
  // The comma expression stores the bits and then returns no error. The host answers minor only
  // when the first identifier is valid, the first side has user data and the second has none;
  // otherwise it answers incompatible.
  TDRRCRefnum::SetComparisonFunc([](const TDROMId& a, const TDROMId&, const KoVariant* x, const KoVariant* y,
                                    const KoContext*, const KoContext*, int32_t* bits) {
    return *bits = a && x != nullptr && y == nullptr ? kCmpMinor : kCmpIncompatible, kStatusNoError; });
  // With flags 0x40001 the host's answer is used; with flags 1 it is not, and the result is the
  // same as with no function.
  EXPECT_EQ(five.CmpTD(visa, 0x40001), kCmpMinor);
  EXPECT_EQ(five.CmpTD(visa, 1), kCmpNeedsConversion);
  // The function is process-wide, so it is cleared before other tests run.
  TDRRCRefnum::SetComparisonFunc(nullptr);
  KoVariantPtr copy;
  // The copy must be a separate object from the user data the refnum keeps.
  EXPECT_EQ(vellum::As<TDRRCRefnum>(five).GetUserDataCopy(&copy), kStatusNoError);
  EXPECT_TRUE(copy != nullptr && copy.get() != vellum::As<TDRRCRefnum>(five).GetUserData());

  TDWOMId tagged(RefnumKind::Visa);
  // The two statuses are ORed, so one assertion covers both setters.
  ASSERT_EQ(tagged.SetClassName("Instr") | tagged.SetTagTD(GetTagTD()), kStatusNoError);
  TDWRCRefnum moved = vellum::As<TDWRCRefnum>(five.CheckOut());
  ASSERT_EQ(moved.SetOMId(tagged.CheckIn()), kStatusNoError);
  // The refnum's own user data is gone and now sits on the identifier's tag.
  EXPECT_TRUE(moved.GetUserData() == nullptr && moved.GetTagTD() == WithUserData(GetTagTD()));
  // This refnum has its own user data, but the new identifier's tag already carries some. The
  // tag's data wins with a warning, and the result equals the moved refnum.
  TDWRCRefnum superseded = vellum::As<TDWRCRefnum>(WithUserData(visa, 8).CheckOut());
  DebugCapture capture;
  ASSERT_EQ(superseded.SetOMId(moved.GetOMId()), kStatusNoError);
  EXPECT_EQ(capture.Texts(), std::vector<std::string>{"User Data on OMId's TagTD will supercede Refnum's local User Data!"});
  EXPECT_TRUE(superseded.CheckIn() == moved.CheckIn());
}

// What a refnum embeds is the host's to say; without its function the question fails aloud.
TEST_F(TDRefnumTest, EmbeddedDataTypeAsksTheHost) {
  // The read-only RC wrapper is built straight from the implementation pointer of a checked-in
  // VISA refnum.
  const TDRRCRefnum visa(IORefnum(RefnumKind::Visa, "Instr").GetImpPtr(), 1);
  TDR type;
  {
    DebugCapture capture;
    EXPECT_EQ(visa.GetEmbeddedDataType(&type), kStatusBadArgument);
    EXPECT_EQ(capture.Texts(), std::vector<std::string>{"TDRCRefnumImp::GetEmbeddedDataType proc not set!"});
  }
  // The host function answers Int32 for every refnum; it is cleared after use because it is
  // process-wide.
  TDWRCRefnum::SetGetEmbeddedDataTypeFunc([](const TD&, TDR* embedded) {
    *embedded = GetiL();
    return kStatusNoError;
  });
  EXPECT_EQ(visa.GetEmbeddedDataType(&type), kStatusNoError);
  EXPECT_EQ(type, GetiL());
  TDWRCRefnum::SetGetEmbeddedDataTypeFunc(nullptr);
}

// Cookies meant nothing before they were kept, and VISA values went by name only later.
TEST_F(TDRefnumTest, ValuesOfOlderVersions) {
  const TDR queue = TDRContainerRefnum(RefnumKind::Queue, GetiL());
  const TDR visa = IORefnum(RefnumKind::Visa, "Instr");
  vellum::Value session(visa);
  ASSERT_EQ(GetReferenceManagerForVellum()->TextToRefnum(visa, "ASRL1::INSTR", session.Data()), kStatusNoError);
  const uint64_t cookie = 0x8BADF00D;
  // The first two rows are one version apart: the same four bytes are written, but only the later
  // version reads the cookie back. A VISA session saved at 0x0601FFFF flattens as four zero bytes
  // and reads back as zero.
  const struct { const char* name; TDR type; const void* data; uint32_t version; const char* flat; uint64_t read; } kRows[] = {
      {"cookie", queue, &cookie, 0x06002000, "8B AD F0 0D", 0x8BADF00D},
      {"cookie before cookies", queue, &cookie, 0x06001FFF, "8B AD F0 0D", 0},
      {"VISA before names", visa, session.Data(), 0x0601FFFF, "00 00 00 00", 0}};
  for (const auto& row : kRows) {
    std::vector<uint8_t> flat;
    ASSERT_EQ(vellum::FlattenData(row.type, row.data, &flat, row.version), kStatusNoError) << row.name;
    EXPECT_EQ(HexBytes(flat), row.flat) << row.name;
    // read starts at 1, so a zero afterwards shows the reader wrote it.
    uint64_t read = 1;
    ASSERT_EQ(vellum::UnflattenData(row.type, flat, &read, row.version), kStatusNoError) << row.name;
    EXPECT_EQ(read, row.read) << row.name;
  }
}

// A reference manager that keeps user-defined refnums at 8 bytes on every platform.
class WideUserDefinedRefnums final : public IReferenceManagerForVellum {
 public:
  // Returning true makes the manager's size count for user-defined refnums.
  bool HandlesUserDefinedRefnums() const override { return true; }
  int32_t UserDefinedRefnumSize() const override { return 8; }
};

// On the narrow platform, queue and VISA refnums take 4 bytes with 4-byte alignment. A
// user-defined refnum is also 4 bytes there but 8 on the host.
TEST_F(TDRefnumTest, SizesOnAPlatformOfFourBytePointers) {
  TestPlatform narrow(8, 0, 4);
  const TDR queue = TDRContainerRefnum(RefnumKind::Queue, GetiL());
  const TDR visa = IORefnum(RefnumKind::Visa, "Instr");
  const TDR userDefined = IORefnum(RefnumKind::UserDefined, "Generic Thing");
  EXPECT_EQ(std::vector<int32_t>({queue.DataSize(&narrow), queue.GetAlignment(&narrow), visa.DataSize(&narrow),
                                  visa.GetAlignment(&narrow), userDefined.DataSize(&narrow), userDefined.DataSize()}),
            std::vector<int32_t>({4, 4, 4, 4, 4, 8}));
  WideUserDefinedRefnums wide;
  // With the wide manager installed, only the user-defined size changes on the narrow platform.
  SetReferenceManager(&wide);
  EXPECT_EQ(userDefined.DataSize(&narrow), 8);
  EXPECT_EQ(visa.DataSize(&narrow), 4);
  // The manager is global and is cleared so later tests get the default sizes.
  SetReferenceManager(nullptr);
}

// The fixture's check at stop finds what a refusal leaks: a type read for the first time stays
// interned until then, so no row counts blocks of its own.
TEST_F(TDRefnumTest, RecordsThatLieAreRefused) {
  // Field 1 is the hex body of a record with code 0x70, and field 2 the decimal status the load
  // must return. Field 3 is debug text the load must print, or "-" when none is checked.
  for (const GoldenRow& row : ReadGoldenRows("refnum-refusals.txt", 4)) {
    SCOPED_TRACE(row.where);
    DebugCapture capture;
    const records::Loaded loaded = records::Load(records::OneRecordWith(0x70, BytesFromHex(row.fields[1])));
    EXPECT_EQ(loaded.status, std::stoi(row.fields[2]));
    EXPECT_FALSE(loaded.type);
    if (row.fields[3] != "-") {
      EXPECT_TRUE(capture.Contains(row.fields[3]));
    }
  }
  // An IO identifier's tag must be a tag: here the record before it is an Int32.
  DebugCapture capture;
  const records::Loaded loaded = records::Load(BytesFromHex(
      "00 00 00 02 00 05 00 03 00 00 0E 00 70 00 0E 05 49 6E 73 74 72 00 01 00 00 00 01 00 01"));
  // The load is refused as corrupt, and the debug text names the reason.
  EXPECT_EQ(loaded.status, kStatusCorruptData);
  EXPECT_TRUE(capture.Contains("An IO identifier's tag descriptor is not a tag"));
}

TEST_F(TDRefnumTest, SavingAndLoadingSurviveRunningOutOfMemory) {
  const TDR queue = TDRContainerRefnum(RefnumKind::Queue, MakeDefaultTDRForTypeCode(3));
  SweepAllocationFailures({kStatusOutOfMemory}, [&] {
    const PersistTDData persist(kNow);
    UHandle h = nullptr;
    // Every step returns its status at once, so a failed allocation in saving or loading surfaces
    // as that status.
    int32_t status = FlattenOneType(&persist, queue, &h, nullptr);
    if (status != kStatusNoError) return status;
    TDR back;
    status = UnFlattenOneType(&persist, h, &back, nullptr);
    DSDisposeHandle(h);
    // A load that succeeds but gives back a different type returns -1, so a wrong result is never
    // taken for success.
    return status == kStatusNoError && !(back == queue) ? -1 : status;
  }, [] {});
  // A user-defined refnum with a tag, loaded while no interned copy of it or its tag exists.
  std::vector<uint8_t> bytes;
  {
    // The block scope destroys the identifier and the checked-in refnum before the sweep. The load
    // then has to intern the refnum and its tag anew.
    TDWOMId omid(RefnumKind::UserDefinedTag);
    ASSERT_EQ(omid.SetClassName("Generic Tag Thing") | omid.SetTypeName("Thing") |
                  omid.SetTagTD(TDRUserDefinedTag(U("\x05Thing"))),
              kStatusNoError);
    bytes = BytesFromHex(Saved(WithUserData(TDRRefnum(omid.CheckIn())), kNow));
  }
  // Only the load runs under the sweep here; the bytes were saved once beforehand.
  SweepAllocationFailures(kStatusOutOfMemory, [&] {
    const PersistTDData persist(kNow);
    TDR back;
    return UnFlattenOneType(&persist, bytes.data(), static_cast<uint32_t>(bytes.size()), &back, nullptr);
  });
}

}  // namespace
