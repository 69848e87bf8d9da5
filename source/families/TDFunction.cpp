// Function and polymorphic-VI descriptors: identity, copies, the refusals of every data operation,
// the type-string payloads, the dump, the factories and the handles.
#include "source/families/TDFunction.h"

#include <algorithm>
#include <new>
#include <string>

#include "runtime/DebugStream.h"
#include "source/model/TDAttributes.h"
#include "source/model/TypeManager.h"
#include "source/streams/TDDataStreams.h"
#include "vellum/TDCompare.h"

// Names the module that this file's DebugReport calls pass as kDiagnosticModule.
VELLUM_DIAGNOSTIC_MODULE("TDFunction");

namespace {

// A 16-bit count of outputs, and for each its terminal and a 16-bit count of inputs.
constexpr uint64_t kThrallHeaderBytes = 2;
// Each output entry is two 16-bit fields: the output terminal, then how many inputs follow.
constexpr uint64_t kThrallEntryBytes = 4;
// Each listed input is one 16-bit terminal number.
constexpr uint64_t kThrallInputBytes = 2;
// The largest count a 16-bit field can hold. WriteThrallMap refuses a map with more outputs, or an
// output with more inputs, because 65536 would be written as 0.
constexpr size_t kMaxThrallCount = 0xFFFF;

// Which optional fields follow the thrall map.
constexpr uint16_t kHasTimeStamps = 0x0001;
// Set when the record ends with the recursive type's element index. ConstructTD rejects any
// optional bit other than these two.
constexpr uint16_t kHasRecursiveElt = 0x0002;

// The output parameter-table bits a type string keeps, and the input ones, before and after the
// version that added the slice and dynamic-dispatch bits of inputs and the high index bit.
constexpr uint32_t kOutputMask = 0x3EFDFF;
// Each old mask keeps a subset of the bits of its current counterpart. Both old masks are used for
// versions below kParameterTableMaskVersion.
constexpr uint32_t kOldOutputMask = 0x3CFDFF;
constexpr uint32_t kInputMask = 0x3FAE0;
constexpr uint32_t kOldInputMask = 0x1FAE0;

// Masking to 0..31 and returning the value unchanged for 0 avoids a shift by 32, which is
// undefined for a 32-bit value. Example: Rotl(0x80000001, 1) gives 0x00000003.
uint32_t Rotl(uint32_t value, uint32_t by) {
  by &= 31;
  return by == 0 ? value : (value << by) | (value >> (32 - by));
}

// Reports at level 3 when a data operation is asked of a descriptor that has no data. Each caller
// still returns its own status.
void Refuse(int32_t line, const char* message) { DebugReport(kDiagnosticModule, line, 3, message); }

// Two null elements match and a single null does not. Otherwise a shared pointer or structural
// sameness counts as the same.
bool SameElt(const TDImpPtr& a, const TDImpPtr& b) {
  if (!a || !b) return !a && !b;
  return a.get() == b.get() || a->IsSameAs(*b) != 0;
}

// The bits under the high mask, shifted down by 18 and weighted by 32, are added to the low bits.
// Example: a high part of 1 after the shift and a low part of 5 give index 37.
uint32_t IndexField(uint32_t word) { return ((word & kPTabIndexHighMask) >> 18) * 32 + (word & kPTabIndexLowMask); }

// Factories that hand out empty descriptors; they are announced under their type codes just below.
EmptyTypeFactory<TDFunctionImp> gFunctionFactory;
EmptyTypeFactory<TDPolyVIImp> gPolyVIFactory;

// Runs during this file's static initialization, so both factories are announced without any call
// from elsewhere. The bool only exists to force the call.
const bool gAnnounced = [] {
  AnnounceTypeFactory(11, static_cast<uint16_t>(TypeCode::Function), &gFunctionFactory);
  AnnounceTypeFactory(45, static_cast<uint16_t>(TypeCode::PolyVI), &gPolyVIFactory);
  return true;
}();

}  // namespace

// Output words are cut to the output mask, input words to the input mask, and writers and readers
// below a version use the narrower masks. Save and load both apply this, so a stored word never
// carries bits its version lacked. Example: an input word with bit 0x20000 set keeps it now, but
// loses it under an old version because 0x1FAE0 lacks that bit.
uint32_t ValidateParameterTableElement(uint32_t word, uint32_t version) {
  const bool old = version < kParameterTableMaskVersion;
  if ((word & kPTabOutput) != 0) return word & (old ? kOldOutputMask : kOutputMask);
  return word & (old ? kOldInputMask : kInputMask);
}

// Keeps only the bits of one of two fixed masks. A nonzero keep selects 0x9100, which lacks the
// 0x0800 bit that 0x9900 keeps.
uint32_t RemoveCompilerOnlyParameterTableFlags(uint32_t word, int32_t keep) {
  return word & (keep != 0 ? 0x9100u : 0x9900u);
}

// --- TDFunctionImp: identity and copies --------------------------------------------------------------

TDImpPtr TDFunctionImp::NewInstance() const { return MakeCounted<TDFunctionImp>(); }

// Starts from the container hash and mixes in, in this order: pattern and flags, each table word,
// each thrall entry, the timestamps and the recursive element's hash. The rotation between steps
// makes the table order matter.
int32_t TDFunctionImp::ComputeHashValue() const {
  auto hash = static_cast<uint32_t>(TDMultiContainerImp::ComputeHashValue());
  // Flags pass through uint16_t, so a negative int16_t fills only the upper half and is not
  // sign-extended.
  hash = Rotl(hash, 3) + pattern_.ToRawValue() + (static_cast<uint32_t>(static_cast<uint16_t>(flags_)) << 16);
  for (const uint32_t word : ptab_) hash = Rotl(hash, 5) ^ word;
  for (const auto& [output, inputs] : thralls_) {
    hash = Rotl(hash, 7) + output;
    for (const uint16_t input : inputs) hash = Rotl(hash, 1) ^ input;
  }
  // Unsigned arithmetic, so a large seconds value wraps instead of overflowing.
  hash += seconds_ * 31u + milliseconds_;
  // The recursive element contributes only its own hash value, which is not recomputed here.
  if (recursive_) hash = Rotl(hash, 11) + static_cast<uint32_t>(recursive_->GetHashValue());
  return static_cast<int32_t>(hash);
}

// Every field counts, including both timestamps; CmpTD ignores the timestamps. The recursive
// element matches by SameElt, so a structurally equal copy is accepted.
int32_t TDFunctionImp::IsSameAs(const TDImp& other) const {
  if (this == &other) return 1;
  if (other.IsFunction() == 0 || TDMultiContainerImp::IsSameAs(other) == 0) return 0;
  const auto& theirs = static_cast<const TDFunctionImp&>(other);
  return pattern_ == theirs.pattern_ && flags_ == theirs.flags_ && ptab_ == theirs.ptab_ &&
                 thralls_ == theirs.thralls_ && seconds_ == theirs.seconds_ &&
                 milliseconds_ == theirs.milliseconds_ && SameElt(recursive_, theirs.recursive_)
             ? 1
             : 0;
}

// Shared by clone and check-in. copyOf picks which of the two duplicates the recursive element.
// The hash is cleared first because every field is overwritten. A failed vector or map copy
// returns out-of-memory after the scalar fields are already set.
int32_t TDFunctionImp::CopyFieldsInto(TDFunctionImp& copy, TDImpPtr (TDImp::*copyOf)() const) const {
  copy.ClearHashValid();
  copy.pattern_ = pattern_;
  copy.flags_ = flags_;
  copy.seconds_ = seconds_;
  copy.milliseconds_ = milliseconds_;
  try {
    copy.ptab_ = ptab_;
    copy.thralls_ = thralls_;
  } catch (const std::bad_alloc&) {
    return kStatusOutOfMemory;
  }
  // The target may already hold an element; freeing it first means a source without one leaves the
  // target without one too.
  copy.recursive_.Free();
  if (!recursive_) return kStatusNoError;
  copy.recursive_ = ((*recursive_).*copyOf)();
  // A null result from copyOf is the only failure it can report, and it is taken as out of memory.
  return copy.recursive_ ? kStatusNoError : kStatusOutOfMemory;
}

// The container parts are copied by the base first, and this type's fields follow only if that
// succeeded. The static_cast relies on target holding a TDFunctionImp.
int32_t TDFunctionImp::MemberCloneOrCheckOut(TDImpPtr& target) const {
  const int32_t status = TDMultiContainerImp::MemberCloneOrCheckOut(target);
  return status != kStatusNoError ? status
                                  : CopyFieldsInto(static_cast<TDFunctionImp&>(*target), &TDImp::CloneOrCheckOut);
}

int32_t TDFunctionImp::MemberCheckIn(TDImpPtr& target) const {
  const int32_t status = TDMultiContainerImp::MemberCheckIn(target);
  return status != kStatusNoError ? status : CopyFieldsInto(static_cast<TDFunctionImp&>(*target), &TDImp::CheckIn);
}

// Returns 1 when any non-null element is generic or semi-generic. The recursive element is not
// looked at.
int32_t TDFunctionImp::IsSemiGeneric() const {
  for (int32_t i = 0; i < GetNumElts(); ++i) {
    const TDImpPtr& element = GetEltImpPtr(i);
    if (element && (element->IsGeneric() != 0 || element->IsSemiGeneric() != 0)) return 1;
  }
  return 0;
}

// Not a function, or a different element count, is incompatible at once. Otherwise each element
// pair's result is ORed in. A pair of nulls is skipped, and a single null is incompatible. Any
// difference in pattern, flags, table, thrall map or recursive element adds incompatible, while
// timestamps are not compared. bitsSoFar is ignored.
int32_t TDFunctionImp::CmpTD(const TDImp* source, int32_t flags, int32_t) const {
  const TDFunctionImp* other = AsFunction(source);
  if (other == nullptr || other->GetNumElts() != GetNumElts()) return kCmpIncompatible;
  int32_t result = 0;
  for (int32_t i = 0; i < GetNumElts(); ++i) {
    const TDImpPtr& mine = GetEltImpPtr(i);
    const TDImpPtr& theirs = other->GetEltImpPtr(i);
    if (!mine || !theirs) {
      if (mine || theirs) result |= kCmpIncompatible;
      continue;
    }
    // The second-pass flag is stripped, so each element is compared as on a first pass.
    result |= mine->CmpTDCommon(theirs.get(), flags & ~kCmpFlagSecondPass);
  }
  if (!(pattern_ == other->pattern_) || flags_ != other->flags_ || ptab_ != other->ptab_ ||
      thralls_ != other->thralls_ || !SameElt(recursive_, other->recursive_)) {
    result |= kCmpIncompatible;
  }
  return result;
}

// Container order comes first. Ties are broken by pattern, flags, table, thrall map (vector and
// map compared by their operator<), timestamps, and finally the recursive element. The static_cast
// assumes an equal container order means other is a function.
int32_t TDFunctionImp::CompareForSorting(const TDImp* other) const {
  if (const int32_t order = TDContainerImp::CompareForSorting(other); order != 0) return order;
  const auto& theirs = static_cast<const TDFunctionImp&>(*other);
  if (const int32_t order = pattern_.CompareForSort(theirs.pattern_); order != 0) return order;
  if (flags_ != theirs.flags_) return flags_ < theirs.flags_ ? -1 : 1;
  if (ptab_ != theirs.ptab_) return ptab_ < theirs.ptab_ ? -1 : 1;
  if (thralls_ != theirs.thralls_) return thralls_ < theirs.thralls_ ? -1 : 1;
  if (seconds_ != theirs.seconds_) return seconds_ < theirs.seconds_ ? -1 : 1;
  if (milliseconds_ != theirs.milliseconds_) return milliseconds_ < theirs.milliseconds_ ? -1 : 1;
  return CompareEltsForSorting(recursive_.get(), theirs.recursive_.get());
}

TDTraverseValue TDFunctionImp::TraverseTD(TDVisitFn visit, void* context, TDShouldRecurseFn shouldRecurse,
                                          TDImpPtr* replacement) {
  // The dictionary and the recursive-types table hold two references: only a third is a live use.
  if (recursive_ && GetRefCount() > 2) SetFlagBits(kTDFlagRecursiveMark);
  // The container's own traversal runs first. The recursive element is visited only if that
  // returned continue, an element exists and shouldRecurse, when given, agrees.
  TDTraverseValue result = TDContainerImp::TraverseTD(visit, context, shouldRecurse, replacement);
  if (result != kTraverseContinue || !recursive_) return result;
  if (shouldRecurse != nullptr && !shouldRecurse(this, context)) return result;
  // A local reference keeps the element alive through its traversal even if recursive_ is
  // reassigned meanwhile.
  TDImpPtr element = recursive_;
  TDImpPtr fresh;
  result = element->TraverseTD(visit, context, shouldRecurse, &fresh);
  // A replacement is set on this descriptor when it is writable. A read-only one is cloned into
  // *replacement and the replacement is set on the clone.
  if (fresh) {
    if (IsReadOnlyTD() == 0) {
      SetRecursiveElt(fresh);
    } else if (replacement != nullptr) {
      // Cloned only once, so a replacement already made by the container traversal receives the
      // new element too.
      if (!*replacement) *replacement = CloneOrCheckOut();
      if (*replacement) static_cast<TDFunctionImp*>(replacement->get())->SetRecursiveElt(fresh);
    }
  }
  // A skip returned by the recursive element is turned into continue, so the caller's traversal
  // goes on past this function.
  return result == kTraverseSkipElements ? kTraverseContinue : result;
}

// The depth becomes at least the recursive element's depth plus one. Counts are summed in 64 bits
// and clamped. Example: a count of 0xFFFFFFF0 plus 0x20 gives UINT32_MAX instead of wrapping to
// 0x10.
void TDFunctionImp::ComputeNesting(uint32_t* depth, uint32_t* count) const {
  TDContainerImp::ComputeNesting(depth, count);
  if (!recursive_) return;
  *depth = std::max(*depth, recursive_->NestingDepth() + 1);
  *count = static_cast<uint32_t>(std::min<uint64_t>(uint64_t{*count} + recursive_->ExpandedCount(), UINT32_MAX));
}

// --- TDFunctionImp: the interface fields -------------------------------------------------------------

uint32_t TDFunctionImp::GetPTabElt(int32_t index) const {
  // A negative or past-the-end index yields 0, the same as a parameter without an entry; saving
  // relies on this to write 0 for missing words.
  return index >= 0 && static_cast<size_t>(index) < ptab_.size() ? ptab_[static_cast<size_t>(index)] : 0;
}

// An index equal to the size is allowed and appends. The hash is cleared only when the insert took
// place.
int32_t TDFunctionImp::InsertPTabEltAt(uint32_t word, int32_t index) {
  if (index < 0 || static_cast<size_t>(index) > ptab_.size()) return kStatusBadArgument;
  try {
    ptab_.insert(ptab_.begin() + index, word);
  } catch (const std::bad_alloc&) {
    return kStatusOutOfMemory;
  }
  ClearHashValid();
  return kStatusNoError;
}

int32_t TDFunctionImp::ReplacePTabEltAt(uint32_t word, int32_t index) {
  // Unlike insertion, the index must name an existing word.
  if (index < 0 || static_cast<size_t>(index) >= ptab_.size()) return kStatusBadArgument;
  ptab_[static_cast<size_t>(index)] = word;
  ClearHashValid();
  return kStatusNoError;
}

int32_t TDFunctionImp::RemovePTabElt(int32_t index) {
  if (index < 0 || static_cast<size_t>(index) >= ptab_.size()) return kStatusBadArgument;
  ptab_.erase(ptab_.begin() + index);
  ClearHashValid();
  return kStatusNoError;
}

void TDFunctionImp::RemoveAllPTabElts() {
  ptab_.clear();
  ClearHashValid();
}

// A negative count reserves nothing. A length_error from asking beyond the vector's maximum is
// reported as out of memory too. Contents are unchanged, so the hash stays valid.
int32_t TDFunctionImp::ReservePTabCount(int32_t count) {
  try {
    ptab_.reserve(static_cast<size_t>(std::max(count, 0)));
  } catch (const std::bad_alloc&) {
    return kStatusOutOfMemory;
  } catch (const std::length_error&) {
    return kStatusOutOfMemory;
  }
  return kStatusNoError;
}

void TDFunctionImp::SetPattern(ConPanePattern pattern) {
  pattern_ = pattern;
  ClearHashValid();
}

void TDFunctionImp::SetFunctionFlags(int16_t flags) {
  flags_ = flags;
  ClearHashValid();
}

void TDFunctionImp::SetTimeStamps(uint32_t seconds, uint32_t milliseconds) {
  seconds_ = seconds;
  milliseconds_ = milliseconds;
  ClearHashValid();
}

// No self-containment check is done here; TDWFunction::SetRecursiveType does it before calling.
void TDFunctionImp::SetRecursiveElt(const TDImpPtr& type) {
  recursive_ = type;
  ClearHashValid();
}

// operator[] creates the output's entry if it is missing. An input already listed is not added
// again, so inputs keep their first-added order. Example: adding (2,5), (2,7), (2,5) leaves output
// 2 with 5 and 7. The hash is cleared even when nothing changed.
int32_t TDFunctionImp::AddSourceForThrall(uint16_t output, uint16_t input) {
  try {
    Inputs& inputs = thralls_[output];
    if (std::find(inputs.begin(), inputs.end(), input) == inputs.end()) inputs.push_back(input);
  } catch (const std::bad_alloc&) {
    return kStatusOutOfMemory;
  }
  ClearHashValid();
  return kStatusNoError;
}

void TDFunctionImp::ClearAllThralls() {
  thralls_.clear();
  ClearHashValid();
}

// Assigning the map to itself returns at once. The copy is made before the swap, so a failed copy
// leaves the current map as it was.
int32_t TDFunctionImp::SetThrallMap(const ThrallMap& map) {
  if (&map == &thralls_) return kStatusNoError;
  try {
    ThrallMap copy(map);
    thralls_.swap(copy);
  } catch (const std::bad_alloc&) {
    return kStatusOutOfMemory;
  }
  ClearHashValid();
  return kStatusNoError;
}

void TDFunctionImp::PrintThrallMap(const uint8_t* prefix) const {
  const std::string lead = PrefixText(prefix);
  (VELLUM_DEBUG(0) << lead << "thrall map has " << thralls_.size() << " elements").Process();
  for (const auto& [output, inputs] : thralls_) {
    // Each output gives one line such as "output 2 <- 5 7".
    std::string line = lead + "\toutput " + std::to_string(output) + " <-";
    for (const uint16_t input : inputs) line += " " + std::to_string(input);
    DebugReport(kDiagnosticModule, __LINE__, 0, line);
  }
}

void TDFunctionImp::PrintDebugStr(const uint8_t* prefix) const {
  const std::string lead = PrefixText(prefix);
  DebugReport(kDiagnosticModule, __LINE__, 0, lead + "type = function");
  (VELLUM_DEBUG(0) << lead << "pattern = ").AppendHex32(pattern_.ToRawValue()).Process();
  (VELLUM_DEBUG(0) << lead << "flags = ").AppendHex32(static_cast<uint16_t>(flags_)).Process();
  (VELLUM_DEBUG(0) << lead << "number of ptab elements = " << ptab_.size()).Process();
  for (const uint32_t word : ptab_) (VELLUM_DEBUG(0) << lead << "\tptab element ").AppendHex32(word).Process();
  (VELLUM_DEBUG(0) << lead << "timestamp seconds = " << seconds_).Process();
  (VELLUM_DEBUG(0) << lead << "timestamp milliseconds = " << milliseconds_).Process();
  PrintThrallMap(prefix);
  if (recursive_) {
    DebugReport(kDiagnosticModule, __LINE__, 0, lead + "recursive element = {");
    const std::string inner = lead + "\t";
    // The nested dump gets the lead plus one tab, so it is indented one level inside the braces.
    recursive_->PrintDebugStr(reinterpret_cast<const uint8_t*>(inner.c_str()));
    DebugReport(kDiagnosticModule, __LINE__, 0, lead + "}");
  }
  // Container fields come last, after this type's own fields.
  TDMultiContainerImp::PrintDebugStr(prefix);
}

// --- TDFunctionImp: data, which a function does not have ---------------------------------------------

int32_t TDFunctionImp::GetAlignment(ITargetPlatformAlignment*) const {
  // Alignment has no meaning without data; 0 is returned after the report.
  Refuse(__LINE__, "What's the caller doing?");
  return 0;
}

// The refusals below differ only in result. InflateDefData, CopyData, CopyDataConvertCore and
// ResetToDefaultData return kStatusNullHandle, while DeflateData and ShrinkData return 0.
int32_t TDFunctionImp::InflateDefData(void*, int32_t, int32_t, int32_t) const {
  Refuse(__LINE__, "InflateDefData makes no sense on a function TD!");
  return kStatusNullHandle;
}

int32_t TDFunctionImp::DeflateData(void*, void*, int32_t, const HandleAllocationInterface&) const {
  Refuse(__LINE__, "DeflateData makes no sense on a function TD!");
  return 0;
}

int32_t TDFunctionImp::ShrinkData(void*, void*, int32_t, const HandleAllocationInterface&) const {
  Refuse(__LINE__, "ShrinkData makes no sense on a function TD!");
  return 0;
}

int32_t TDFunctionImp::CopyData(const void*, void*, int32_t, const KoContext*) const {
  Refuse(__LINE__, "CopyData makes no sense on a function TD!");
  return kStatusNullHandle;
}

int32_t TDFunctionImp::CopyDataConvertCore(const TDImp*, const void*, void*, int32_t) const {
  Refuse(__LINE__, "CopyDataConvert makes no sense on a function TD!");
  return kStatusNullHandle;
}

int32_t TDFunctionImp::ResetToDefaultData(void*) const {
  Refuse(__LINE__, "ResetToDefaultData makes no sense on a function TD!");
  return kStatusNullHandle;
}

void TDFunctionImp::ReadFlatData(KoDataReader* reader, void*, int32_t count) const {
  // An empty request, or a reader already in error, returns quietly. Only a real read reports and
  // marks the reader, so one failure is not reported twice.
  if (count <= 0 || reader->GetError() != kStatusNoError) return;
  Refuse(__LINE__, "ReadData makes no sense on a functions TD!");
  reader->SetError(kStatusBadArgument);
}

// What was written must read back: a function has no datum to write either.
void TDFunctionImp::WriteFlatData(KoDataWriter* writer, const void*, int32_t count) const {
  if (count <= 0 || writer->GetError() != kStatusNoError) return;
  Refuse(__LINE__, "WriteData makes no sense on a functions TD!");
  writer->SetError(kStatusBadArgument);
}

// --- TDFunctionImp: type strings ---------------------------------------------------------------------

int32_t TDFunctionImp::FlattenTDForSaving(TDDataWriter* writer, int32_t* index) const {
  // When a recursive element exists and this function is not yet in the save table, the element's
  // record is saved first. This puts it in the table before this record refers to it. The index
  // check stops a function already being saved from saving its element again.
  if (writer == nullptr) return kStatusNullHandle;
  if (recursive_ && writer->GetSaveTableIndex(this) < 0) {
    uint32_t recursiveIndex = 0;
    if (const int32_t status = SaveTDRecord(recursive_.get(), writer, &recursiveIndex); status != kStatusNoError)
      return status;
  }
  return TDContainerImp::FlattenTDForSaving(writer, index);
}

// Counts the header plus each entry, without the 32-bit size word that precedes the map. Example:
// output 2 with inputs 5 and 7, plus output 4 with none, gives 2 + (4 + 4) + (4 + 0) = 14 bytes.
uint64_t TDFunctionImp::ThrallMapFlatSize() const {
  uint64_t size = kThrallHeaderBytes;
  for (const auto& entry : thralls_) size += kThrallEntryBytes + kThrallInputBytes * entry.second.size();
  return size;
}

int32_t TDFunctionImp::WriteThrallMap(TDDataWriter* writer) const {
  const uint64_t size = ThrallMapFlatSize();
  // Any count that would not fit its 16-bit field, or a total past INT32_MAX, stops the save
  // before a byte is written.
  bool tooMany = thralls_.size() > kMaxThrallCount || size > INT32_MAX;
  for (const auto& entry : thralls_) tooMany = tooMany || entry.second.size() > kMaxThrallCount;
  if (tooMany) {
    (VELLUM_DEBUG(2) << "The thrall map is too large to save: " << thralls_.size() << " outputs").Process();
    writer->SetError(kStatusBadArgument);
    return kStatusBadArgument;
  }
  // The size word is not counted in the size it states. A reader uses it to bound and check the
  // map.
  writer->WriteU32(static_cast<uint32_t>(size));
  const size_t start = writer->GetBytesWritten();
  writer->WriteU16(static_cast<uint16_t>(thralls_.size()));
  for (const auto& [output, inputs] : thralls_) {
    writer->WriteU16(output);
    writer->WriteU16(static_cast<uint16_t>(inputs.size()));
    for (const uint16_t input : inputs) writer->WriteU16(input);
  }
  if (writer->GetError() != kStatusNoError) return writer->GetError();
  // A mismatch between the computed and written sizes is only reported; the save still succeeds.
  const size_t written = writer->GetBytesWritten() - start;
  if (written != size) {
    (VELLUM_DEBUG(3) << "The thrall map wrote the wrong number of bytes!  We calculated it would write " << size
                     << " bytes but it wrote " << written)
        .Process();
  }
  return kStatusNoError;
}

// The layout after the container parts is: pattern (16 bits), flags (16 bits), table words, the
// thrall map, a 16-bit optional mask, then timestamps and the recursive element's index if
// present. ConstructTD reads this same order.
int32_t TDFunctionImp::FlattenTDPartsForSaving(TDDataWriter* writer) const {
  if (const int32_t status = TDMultiContainerImp::FlattenTDPartsForSaving(writer); status != kStatusNoError)
    return status;
  writer->WriteU16(pattern_.ToRawValue());
  writer->WriteI16(flags_);
  // One word per parameter; a parameter without a table entry saves a word of 0.
  const uint32_t version = writer->GetVersion();
  // Words follow the element count, not the table size. Example: three elements and a two-word
  // table save a 0 as the third word, and table words past the element count are not saved.
  for (int32_t i = 0; i < GetNumElts(); ++i) {
    const uint32_t word = ValidateParameterTableElement(GetPTabElt(i), version);
    if (version < kWideConnectorWordsVersion) {
      // Before the wide version only the low 16 bits of each word are stored.
      writer->WriteU16(static_cast<uint16_t>(word));
    } else {
      writer->WriteU32(word);
    }
  }
  if (const int32_t status = WriteThrallMap(writer); status != kStatusNoError) return status;
  // Timestamps take space only when either is nonzero; with both zero no timestamp words are
  // written.
  const uint16_t optional = static_cast<uint16_t>(((seconds_ | milliseconds_) != 0 ? kHasTimeStamps : 0) |
                                                  (recursive_ ? kHasRecursiveElt : 0));
  writer->WriteU16(optional);
  if ((optional & kHasTimeStamps) != 0) {
    writer->WriteU32(seconds_);
    writer->WriteU32(milliseconds_);
  }
  if (recursive_) return WriteEltIndex(writer, recursive_);
  // Returns any error the writer gathered from the unchecked writes above.
  return writer->GetError();
}

namespace {

// Reports at level 2 and marks the reader corrupt, so later reads by the caller also see the
// failure. The same status is returned for convenience.
int32_t CorruptRecord(TDDataReader* reader, int32_t line, const char* message) {
  DebugReport(kDiagnosticModule, line, 2, message);
  reader->SetError(kStatusCorruptData);
  return kStatusCorruptData;
}

}  // namespace

// Reads the size and checks it against the bytes left. Each field is then bounds-checked before it
// is read. Inputs go through AddSourceForThrall, so duplicates in the stream collapse. The bytes
// consumed must equal the size exactly. Example: a 14-byte map declared as 16 ends two bytes short
// and is corrupt.
int32_t TDFunctionImp::ReadThrallMap(TDDataReader* reader) {
  uint32_t size = 0;
  if (const int32_t status = reader->ReadU32(&size); status != kStatusNoError) return status;
  if (size > reader->BytesLeft()) return CorruptRecord(reader, __LINE__, "The thrall map runs past its record.");
  const size_t start = reader->Position();
  // Every field is checked against the map's own size before it is read or room is made for it.
  auto fits = [&](uint64_t bytes) { return reader->Position() - start + bytes <= size; };
  const char* overrun = "How could we have read more bytes than the size of the thrall map?";
  if (!fits(kThrallHeaderBytes)) return CorruptRecord(reader, __LINE__, overrun);
  uint16_t outputs = 0;
  reader->ReadU16(&outputs);
  for (uint32_t k = 0; k < outputs; ++k) {
    if (!fits(kThrallEntryBytes)) return CorruptRecord(reader, __LINE__, overrun);
    uint16_t output = 0;
    uint16_t count = 0;
    reader->ReadU16(&output);
    reader->ReadU16(&count);
    // At most 65535 inputs of 2 bytes each, computed in 64 bits, so the product cannot overflow.
    if (!fits(kThrallInputBytes * count)) return CorruptRecord(reader, __LINE__, overrun);
    try {
      thralls_[output];  // an output may list no input
    } catch (const std::bad_alloc&) {
      return kStatusOutOfMemory;
    }
    for (uint32_t i = 0; i < count; ++i) {
      uint16_t input = 0;
      reader->ReadU16(&input);
      if (const int32_t status = AddSourceForThrall(output, input); status != kStatusNoError) return status;
    }
  }
  // The unchecked 16-bit reads surface here through the reader's error state.
  if (reader->GetError() != kStatusNoError) return reader->GetError();
  if (reader->Position() - start != size) return CorruptRecord(reader, __LINE__, "The thrall map ends before its size.");
  return kStatusNoError;
}

// Reads the layout FlattenTDPartsForSaving writes. The element count comes from the container
// parts the base has just read.
int32_t TDFunctionImp::ConstructTD(TDDataReader* reader) {
  if (const int32_t status = TDMultiContainerImp::ConstructTD(reader); status != kStatusNoError) return status;
  uint16_t pattern = 0;
  int16_t flags = 0;
  reader->ReadU16(&pattern);
  if (const int32_t status = reader->ReadI16(&flags); status != kStatusNoError) return status;
  pattern_ = ConPanePattern::FromRawValue(pattern);
  flags_ = flags;
  const uint32_t version = reader->GetVersion();
  const size_t width = version < kWideConnectorWordsVersion ? 2 : 4;
  const auto count = static_cast<size_t>(GetNumElts());
  // A corrupt element count is caught before reserving. Example: 10 four-byte words with only 30
  // bytes left fails, since 10 > 30 / 4 = 7.
  if (count > reader->BytesLeft() / width) return CorruptRecord(reader, __LINE__, "The parameter table runs past its record.");
  if (const int32_t status = ReservePTabCount(static_cast<int32_t>(count)); status != kStatusNoError) return status;
  for (size_t i = 0; i < count; ++i) {
    uint32_t word = 0;
    if (width == 2) {
      uint16_t narrow = 0;
      reader->ReadU16(&narrow);
      word = narrow;
    } else {
      reader->ReadU32(&word);
    }
    // Bits a writer of this version would not keep are not taken either.
    ptab_.push_back(ValidateParameterTableElement(word, version));
  }
  if (reader->GetError() != kStatusNoError) return reader->GetError();
  if (const int32_t status = ReadThrallMap(reader); status != kStatusNoError) return status;
  uint16_t optional = 0;
  if (const int32_t status = reader->ReadU16(&optional); status != kStatusNoError) return status;
  // Unknown optional bits mean a layout this code cannot skip, so the record is rejected.
  if ((optional & ~(kHasTimeStamps | kHasRecursiveElt)) != 0)
    return CorruptRecord(reader, __LINE__, "Unknown optional fields in a function record.");
  if ((optional & kHasTimeStamps) != 0) {
    reader->ReadU32(&seconds_);
    if (const int32_t status = reader->ReadU32(&milliseconds_); status != kStatusNoError) return status;
  }
  if ((optional & kHasRecursiveElt) != 0) {
    // The element is taken from the load table. It must have been loaded ahead of this record,
    // which is the order FlattenTDForSaving saves in.
    recursive_ = reader->RetrieveTDFromLoadTable();
    if (!recursive_) return reader->GetError() != kStatusNoError ? reader->GetError() : kStatusNullHandle;
  }
  // The hash is cleared only after every field has been read.
  ClearHashValid();
  return kStatusNoError;
}

int32_t TDFunctionImp::ConvertTDIndicesToTDImpPtrs(FlatDataCacheHelper*) const {
  // Function descriptors always report themselves uncacheable to the flat-data cache.
  return FlatDataCacheHelper::kUncacheable;
}

// --- TDPolyVIImp --------------------------------------------------------------------------------------

TDImpPtr TDPolyVIImp::NewInstance() const { return MakeCounted<TDPolyVIImp>(); }

int32_t TDPolyVIImp::ComputeHashValue() const {
  // The timestamp is multiplied by a fixed odd constant and added in unsigned arithmetic, so
  // overflow wraps.
  return static_cast<int32_t>(static_cast<uint32_t>(TDImp::ComputeHashValue()) + timeStamp_ * 0x9E3779B1u);
}

// Two polyVIs are the same only when the base fields and their timestamps match.
int32_t TDPolyVIImp::IsSameAs(const TDImp& other) const {
  if (this == &other) return 1;
  if (other.IsPolyVI() == 0 || TDImp::IsSameAs(other) == 0) return 0;
  return timeStamp_ == static_cast<const TDPolyVIImp&>(other).timeStamp_ ? 1 : 0;
}

int32_t TDPolyVIImp::MemberCloneOrCheckOut(TDImpPtr& target) const {
  // The timestamp is set before the base copy runs, and is set whatever the base later returns.
  static_cast<TDPolyVIImp&>(*target).timeStamp_ = timeStamp_;
  return TDImp::MemberCloneOrCheckOut(target);
}

int32_t TDPolyVIImp::MemberCheckIn(TDImpPtr& target) const {
  static_cast<TDPolyVIImp&>(*target).timeStamp_ = timeStamp_;
  return TDImp::MemberCheckIn(target);
}

// The whole record is the 32-bit timestamp; ConstructTD reads back exactly that.
int32_t TDPolyVIImp::FlattenTDPartsForSaving(TDDataWriter* writer) const { return writer->WriteU32(timeStamp_); }

int32_t TDPolyVIImp::ConstructTD(TDDataReader* reader) {
  const int32_t status = reader->ReadU32(&timeStamp_);
  // The hash is cleared even when the read fails.
  ClearHashValid();
  return status;
}

void TDPolyVIImp::SetTimeStamp(uint32_t timeStamp) {
  timeStamp_ = timeStamp;
  ClearHashValid();
}

int32_t TDPolyVIImp::CompareForSorting(const TDImp* other) const {
  // Only the timestamp orders polyVIs. other is assumed to be a polyVI.
  const uint32_t theirs = static_cast<const TDPolyVIImp&>(*other).timeStamp_;
  return timeStamp_ == theirs ? 0 : timeStamp_ < theirs ? -1 : 1;
}

void TDPolyVIImp::PrintDebugStr(const uint8_t* prefix) const {
  const std::string lead = PrefixText(prefix);
  DebugReport(kDiagnosticModule, __LINE__, 0, lead + "type = polyVI");
  (VELLUM_DEBUG(0) << lead << "timestamp = " << timeStamp_).Process();
  TDImp::PrintDebugStr(prefix);
}

int32_t TDPolyVIImp::GetAlignment(ITargetPlatformAlignment*) const {
  Refuse(__LINE__, "What's the caller doing?");
  return 0;
}

int32_t TDPolyVIImp::InflateDefData(void*, int32_t, int32_t, int32_t) const {
  Refuse(__LINE__, "InflateDefData makes no sense on a polyVI TD.");
  return kStatusNullHandle;
}

int32_t TDPolyVIImp::DeflateData(void*, void*, int32_t, const HandleAllocationInterface&) const {
  Refuse(__LINE__, "DeflateData makes no sense on a polyVI TD.");
  return 0;
}

int32_t TDPolyVIImp::ShrinkData(void*, void*, int32_t, const HandleAllocationInterface&) const {
  Refuse(__LINE__, "ShrinkData makes no sense on a polyVI TD.");
  return 0;
}

uint32_t TDPolyVIImp::FlatDataSize(KoDataWriter*, const void*) const {
  // Returns a size of 0 after reporting.
  Refuse(__LINE__, "FlatDataSize makes no sense on a polyVI TD.");
  return 0;
}

void TDPolyVIImp::ReadFlatData(KoDataReader* reader, void*, int32_t count) const {
  if (count <= 0 || reader->GetError() != kStatusNoError) return;
  Refuse(__LINE__, "ReadData does not handle polyVIs!");
  reader->SetError(kStatusBadArgument);
}

void TDPolyVIImp::WriteFlatData(KoDataWriter* writer, const void*, int32_t count) const {
  if (count <= 0 || writer->GetError() != kStatusNoError) return;
  Refuse(__LINE__, "WriteData does not handle polyVIs!");
  writer->SetError(kStatusBadArgument);
}

// --- free functions and handles ----------------------------------------------------------------------

const TDFunctionImp* AsFunction(const TDImp* type) {
  // Null for a null pointer and for any descriptor that is not a function.
  return type != nullptr && type->IsFunction() != 0 ? static_cast<const TDFunctionImp*>(type) : nullptr;
}

namespace {

// Null for an empty handle, a read-only descriptor or a non-function. Every TDWFunction setter
// goes through this via Edit.
TDFunctionImp* WritableFunction(const TD& type) {
  TDImp* imp = type.GetImp();
  if (imp == nullptr || imp->IsReadOnlyTD() != 0 || imp->IsFunction() == 0) return nullptr;
  return static_cast<TDFunctionImp*>(imp);
}

TDPolyVIImp* WritablePolyVI(const TD& type) {
  TDImp* imp = type.GetImp();
  if (imp == nullptr || imp->IsReadOnlyTD() != 0 || imp->IsPolyVI() == 0) return nullptr;
  return static_cast<TDPolyVIImp*>(imp);
}

// 0 for an empty handle or a non-polyVI, which cannot be told apart from a stored timestamp of 0.
uint32_t PolyVITimeStamp(const TD& type) {
  const TDImp* imp = type.GetImp();
  return imp != nullptr && imp->IsPolyVI() != 0 ? static_cast<const TDPolyVIImp*>(imp)->GetTimeStamp() : 0;
}

// A parameter's word, and whether there is a function to ask.
struct Word {
  bool function;
  uint32_t bits;
};

// The function flag lets IsParameterAnInput tell "no function" from "output bit clear", which bits
// alone cannot.
Word WordOf(const TD& type, int32_t index) {
  const TDFunctionImp* function = AsFunction(type.GetImp());
  return {function != nullptr, function != nullptr ? function->GetPTabElt(index) : 0};
}

// False for a non-function and for an index outside the table, since both give a word of 0.
bool HasBit(const TD& type, int32_t index, uint32_t bit) { return (WordOf(type, index).bits & bit) != 0; }

bool HasFunctionFlag(const TD& type, int16_t flag) {
  const TDFunctionImp* function = AsFunction(type.GetImp());
  return function != nullptr && (function->GetFlags() & flag) != 0;
}

// Runs `change` on the writable function the handle holds; 42 when there is none.
template <class Change>
int32_t Edit(const TD& type, Change change) {
  TDFunctionImp* function = WritableFunction(type);
  if (function == nullptr) return kStatusNullHandle;
  return change(*function);
}

// Sets or clears only the bits in flag and keeps the rest. Example: flags 0x0005 with flag 0x0004
// cleared become 0x0001.
int32_t SetFunctionFlag(const TD& type, int16_t flag, bool on) {
  return Edit(type, [&](TDFunctionImp& f) {
    f.SetFunctionFlags(static_cast<int16_t>(on ? (f.GetFlags() | flag) : (f.GetFlags() & ~flag)));
    return kStatusNoError;
  });
}

}  // namespace

// Admission is by type kind alone. New builds a named, empty descriptor of the matching class.
bool FunctionKind::Admit(const TDImp& type) { return type.IsFunction() != 0; }
TDImpPtr FunctionKind::New(const uint8_t* name) { return MakeNamedTD<TDFunctionImp>(name); }
bool PolyVIKind::Admit(const TDImp& type) { return type.IsPolyVI() != 0; }
TDImpPtr PolyVIKind::New(const uint8_t* name) { return MakeNamedTD<TDPolyVIImp>(name); }

template <class Self>
int32_t TDFunctionQueries<Self>::GetNumPTabElts() const {
  // Counts table words, which can differ from the element count; a non-function gives 0.
  const TDFunctionImp* function = AsFunction(Handle().GetImp());
  return function != nullptr ? static_cast<int32_t>(function->GetPTab().size()) : 0;
}

template <class Self>
uint32_t TDFunctionQueries<Self>::GetPTabElt(int32_t index) const {
  return WordOf(Handle(), index).bits;
}

template <class Self>
int32_t TDFunctionQueries<Self>::GetAllPTabElts(uint32_t* buffer, int32_t capacity) const {
  // Copies at most capacity words and returns how many it copied. Example: five words with
  // capacity 3 copy three and return 3. An empty handle, null buffer or nonpositive capacity
  // return 0.
  const TDFunctionImp* function = AsFunction(Handle().GetImp());
  if (function == nullptr || buffer == nullptr || capacity <= 0) return 0;
  const auto n = std::min(function->GetPTab().size(), static_cast<size_t>(capacity));
  std::copy_n(function->GetPTab().begin(), n, buffer);
  return static_cast<int32_t>(n);
}

template <class Self>
bool TDFunctionQueries<Self>::IsParameterAnOutput(int32_t index) const { return HasBit(Handle(), index, kPTabOutput); }
template <class Self>
bool TDFunctionQueries<Self>::IsParameterAnInput(int32_t index) const {
  // For a function, an index outside the table gives word 0, so it reads as an input.
  const Word word = WordOf(Handle(), index);
  return word.function && (word.bits & kPTabOutput) == 0;
}
template <class Self>
bool TDFunctionQueries<Self>::DoesParameterStomp(int32_t index) const { return HasBit(Handle(), index, kPTabStomps); }
template <class Self>
bool TDFunctionQueries<Self>::IsParameterInplace(int32_t index) const { return HasBit(Handle(), index, kPTabInplace); }
template <class Self>
bool TDFunctionQueries<Self>::IsParameterRecommended(int32_t index) const {
  return HasBit(Handle(), index, kPTabRecommended);
}
template <class Self>
bool TDFunctionQueries<Self>::IsParameterRequired(int32_t index) const { return HasBit(Handle(), index, kPTabRequired); }
template <class Self>
bool TDFunctionQueries<Self>::IsDynamicDispatchParameter(int32_t index) const {
  return HasBit(Handle(), index, kPTabDynamicDispatch);
}
template <class Self>
bool TDFunctionQueries<Self>::DoesParameterResize(int32_t index) const { return HasBit(Handle(), index, kPTabResizes); }
template <class Self>
bool TDFunctionQueries<Self>::ShouldPassSlice(int32_t index) const { return HasBit(Handle(), index, kPTabPassSlice); }

template <class Self>
uint32_t TDFunctionQueries<Self>::GetParameterInplaceIndex(int32_t index) const {
  // Returns the index field whether or not the inplace bit is set.
  return IndexField(WordOf(Handle(), index).bits);
}

template <class Self>
bool TDFunctionQueries<Self>::IsParameterReferencing(int32_t index) const {
  const uint32_t word = WordOf(Handle(), index).bits;
  // A referencing parameter is one that is not inplace and has a nonzero index field; a field of 0
  // means no reference.
  return (word & kPTabInplace) == 0 && IndexField(word) != 0;
}

template <class Self>
uint32_t TDFunctionQueries<Self>::GetParameterReferencedIndex(int32_t index) const {
  const uint32_t field = IndexField(WordOf(Handle(), index).bits);
  // A field of 0 is returned as 0xFFFFFFFF.
  return field != 0 ? field : 0xFFFFFFFF;
}

template <class Self>
ConPanePattern TDFunctionQueries<Self>::GetPattern() const {
  const TDFunctionImp* function = AsFunction(Handle().GetImp());
  // A non-function yields the invalid pattern.
  return function != nullptr ? function->GetPattern() : ConPanePattern::kInvalid();
}

template <class Self>
int16_t TDFunctionQueries<Self>::GetFlags() const {
  const TDFunctionImp* function = AsFunction(Handle().GetImp());
  return function != nullptr ? function->GetFlags() : 0;
}

template <class Self>
bool TDFunctionQueries<Self>::IsAsyncFunc() const { return HasFunctionFlag(Handle(), kFunctionFlagAsync); }
template <class Self>
bool TDFunctionQueries<Self>::IsNonFunctionalFunc() const { return HasFunctionFlag(Handle(), kFunctionFlagNonFunctional); }
template <class Self>
bool TDFunctionQueries<Self>::IsSubroutine() const { return HasFunctionFlag(Handle(), kFunctionFlagSubroutine); }
template <class Self>
bool TDFunctionQueries<Self>::IsSubSystem() const { return HasFunctionFlag(Handle(), kFunctionFlagSubSystem); }
template <class Self>
bool TDFunctionQueries<Self>::IsReentrantWithStaticAppEvent() const {
  return HasFunctionFlag(Handle(), kFunctionFlagReentrantWithStaticAppEvent);
}

template <class Self>
int32_t TDFunctionQueries<Self>::GetTimeStamps(uint32_t* seconds, uint32_t* milliseconds) const {
  const TDFunctionImp* function = AsFunction(Handle().GetImp());
  if (function == nullptr) return kStatusNullHandle;
  // Either pointer may be null to skip that value.
  if (seconds != nullptr) *seconds = function->GetSeconds();
  if (milliseconds != nullptr) *milliseconds = function->GetMilliseconds();
  return kStatusNoError;
}

template <class Self>
TDR TDFunctionQueries<Self>::GetRecursiveType() const {
  const TDFunctionImp* function = AsFunction(Handle().GetImp());
  // An empty TDR for a non-function. A function without a recursive element gives a TDR over a
  // null pointer.
  return function != nullptr ? TDR(function->GetRecursiveElt(), 1) : TDR();
}

template <class Self>
int32_t TDFunctionQueries<Self>::ThrallMapNumOutputTerms() const {
  const TDFunctionImp* function = AsFunction(Handle().GetImp());
  return function != nullptr ? static_cast<int32_t>(function->GetThrallMap().size()) : 0;
}

template <class Self>
std::vector<uint16_t> TDFunctionQueries<Self>::GetThrallTerms() const {
  // Outputs come in the map's iteration order, the same order that n counts in
  // GetSourcesForNthOutputTerm.
  std::vector<uint16_t> outputs;
  if (const TDFunctionImp* function = AsFunction(Handle().GetImp()))
    for (const auto& entry : function->GetThrallMap()) outputs.push_back(entry.first);
  return outputs;
}

template <class Self>
int32_t TDFunctionQueries<Self>::GetSourcesForNthOutputTerm(int32_t n, const uint16_t** begin,
                                                            const uint16_t** end) const {
  // n counts outputs in iteration order, not by terminal number, and std::next walks n entries.
  // begin and end point into the map's own storage and are valid only until the map changes. An
  // output with no inputs gives begin equal to end.
  const TDFunctionImp* function = AsFunction(Handle().GetImp());
  if (function == nullptr) return kStatusNullHandle;
  const auto& map = function->GetThrallMap();
  if (n < 0 || static_cast<size_t>(n) >= map.size() || begin == nullptr || end == nullptr) return kStatusBadArgument;
  const auto& inputs = std::next(map.begin(), n)->second;
  *begin = inputs.data();
  *end = inputs.data() + inputs.size();
  return kStatusNoError;
}

template <class Self>
bool TDFunctionQueries<Self>::IsThralledToAndOnlyThralledTo(uint16_t output, uint16_t input) const {
  const TDFunctionImp* function = AsFunction(Handle().GetImp());
  if (function == nullptr) return false;
  const auto found = function->GetThrallMap().find(output);
  // True only when the output lists exactly one input and that input is the one given.
  return found != function->GetThrallMap().end() && found->second.size() == 1 && found->second.front() == input;
}

template <class Self>
void TDFunctionQueries<Self>::PrintThrallMap() const {
  if (const TDFunctionImp* function = AsFunction(Handle().GetImp())) function->PrintThrallMap(nullptr);
}

// The template members are defined in this file, so both handle classes are instantiated here.
template class TDFunctionQueries<TDRFunction>;
template class TDFunctionQueries<TDWFunction>;

int32_t TDWFunction::AppendPTabElt(uint32_t word) {
  // GetNumPTabElts is the table size, so the index given is one past the end and the word is
  // appended.
  return Edit(*this, [&](TDFunctionImp& f) { return f.InsertPTabEltAt(word, GetNumPTabElts()); });
}
int32_t TDWFunction::InsertPTabEltAt(uint32_t word, int32_t index) {
  return Edit(*this, [&](TDFunctionImp& f) { return f.InsertPTabEltAt(word, index); });
}
int32_t TDWFunction::ReplacePTabEltAt(uint32_t word, int32_t index) {
  return Edit(*this, [&](TDFunctionImp& f) { return f.ReplacePTabEltAt(word, index); });
}
int32_t TDWFunction::RemovePTabElt(int32_t index) {
  return Edit(*this, [&](TDFunctionImp& f) { return f.RemovePTabElt(index); });
}
int32_t TDWFunction::RemoveAllPTabElts() {
  return Edit(*this, [](TDFunctionImp& f) {
    f.RemoveAllPTabElts();
    return kStatusNoError;
  });
}
int32_t TDWFunction::ReservePTabCount(int32_t count) {
  return Edit(*this, [&](TDFunctionImp& f) { return f.ReservePTabCount(count); });
}
int32_t TDWFunction::SetPattern(ConPanePattern pattern) {
  return Edit(*this, [&](TDFunctionImp& f) {
    f.SetPattern(pattern);
    return kStatusNoError;
  });
}
int32_t TDWFunction::SetFlags(int16_t flags) {
  return Edit(*this, [&](TDFunctionImp& f) {
    f.SetFunctionFlags(flags);
    return kStatusNoError;
  });
}
int32_t TDWFunction::SetAsyncFunc(bool on) { return SetFunctionFlag(*this, kFunctionFlagAsync, on); }
int32_t TDWFunction::SetNonFunctionalFunc(bool on) { return SetFunctionFlag(*this, kFunctionFlagNonFunctional, on); }
int32_t TDWFunction::SetSubroutine(bool on) { return SetFunctionFlag(*this, kFunctionFlagSubroutine, on); }
int32_t TDWFunction::SetSubSystem(bool on) { return SetFunctionFlag(*this, kFunctionFlagSubSystem, on); }
int32_t TDWFunction::SetReentrantWithStaticAppEvent(bool on) {
  return SetFunctionFlag(*this, kFunctionFlagReentrantWithStaticAppEvent, on);
}
int32_t TDWFunction::SetTimeStamps(uint32_t seconds, uint32_t milliseconds) {
  return Edit(*this, [&](TDFunctionImp& f) {
    f.SetTimeStamps(seconds, milliseconds);
    return kStatusNoError;
  });
}
int32_t TDWFunction::SetRecursiveType(const TD& type) {
  return Edit(*this, [&](TDFunctionImp& f) {
    // A non-empty type that would end up containing this function is refused. An empty handle
    // skips the check and its pointer is stored.
    if (type && f.WouldContainItself(*type.GetImp())) {
      DebugReport(kDiagnosticModule, __LINE__, 3, "SetRecursiveType: an element cannot hold its own container");
      return kStatusBadArgument;
    }
    f.SetRecursiveElt(type.GetImpPtr());
    return kStatusNoError;
  });
}
int32_t TDWFunction::AddSourceForThrall(uint16_t output, uint16_t input) {
  return Edit(*this, [&](TDFunctionImp& f) { return f.AddSourceForThrall(output, input); });
}
int32_t TDWFunction::ClearAllThralls() {
  return Edit(*this, [](TDFunctionImp& f) {
    f.ClearAllThralls();
    return kStatusNoError;
  });
}
int32_t TDWFunction::SetThrallMap(const TD& other) {
  // The source only has to be a function and may be read-only. Passing this same function makes
  // SetThrallMap return early.
  const TDFunctionImp* from = AsFunction(other.GetImp());
  if (from == nullptr) return kStatusNullHandle;
  return Edit(*this, [&](TDFunctionImp& f) { return f.SetThrallMap(from->GetThrallMap()); });
}

uint32_t TDRPolyVI::GetTimeStamp() const { return PolyVITimeStamp(*this); }
uint32_t TDWPolyVI::GetTimeStamp() const { return PolyVITimeStamp(*this); }
int32_t TDWPolyVI::SetTimeStamp(uint32_t timeStamp) {
  // Fails with kStatusNullHandle for an empty handle, a read-only descriptor or a non-polyVI.
  TDPolyVIImp* polyVI = WritablePolyVI(*this);
  if (polyVI == nullptr) return kStatusNullHandle;
  polyVI->SetTimeStamp(timeStamp);
  return kStatusNoError;
}

TDRFunction GetConnectorPaneTypeMap(const TDR& connector) {
  // A function is returned as it is. A cluster must hold a function as element 1. Anything else is
  // reported at level 3 and gives an empty TDRFunction.
  if (connector.IsFunction() != 0) return TDRFunction(connector.GetImpPtr(), 1);
  if (connector.IsClust() == 0) {
    DebugReport(kDiagnosticModule, __LINE__, 3, "Invalid connectorTDR. Must be a TDRFunction or TDRCluster.");
    return TDRFunction(TDImpPtr(), 0);
  }
  const TDRMultiContainer cluster(connector.GetImpPtr(), 1);
  const TDR element = cluster.GetEltTD(1);
  if (element.IsFunction() == 0) {
    DebugReport(kDiagnosticModule, __LINE__, 3, "Invalid connectorTDR cluster. Must have a TDRFunction in element 1.");
    return TDRFunction(TDImpPtr(), 0);
  }
  return TDRFunction(element.GetImpPtr(), 1);
}

const TDR& GetFctnTD() {
  // A function-local static, so every call passes SharedGlobalType the same entry. The lambda
  // supplies an empty function descriptor for it.
  static GlobalTypeEntry entry;
  return SharedGlobalType(entry, [] { return TDImpPtr(MakeCounted<TDFunctionImp>()); });
}
