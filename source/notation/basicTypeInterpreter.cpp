// The textual type notation. The writer knows a small fixed vocabulary; the parser reads more
// (names, enum items, fixed dimensions, typedef links) and never trusts the text: every read is
// bounds-checked and nesting is limited, so hostile text costs a ParseException and nothing else.
#include "source/notation/basicTypeInterpreter.h"

#include <atomic>
#include <cstddef>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/PXTypes.h"
#include "vellum/KoVariant.h"
#include "vellum/QualifiedName.h"
#include "vellum/TDArrayHandles.h"
#include "vellum/TDAttributeHandles.h"
#include "vellum/TDContainerHandles.h"
#include "vellum/TDEnumHandles.h"
#include "vellum/TDFixedPointHandles.h"
#include "vellum/TDKoVariantHandles.h"
#include "vellum/TDMeasureDataHandles.h"
#include "vellum/TDNumericHandles.h"
#include "vellum/TDOtherHandles.h"
#include "vellum/TDRefnumHandles.h"
#include "vellum/TDSimpleHandles.h"
#include "vellum/TDStringHandles.h"
#include "vellum/TDTagHandles.h"
#include "vellum/TypeCodes.h"

namespace {

// These messages travel inside ParseException. InterpretedStringToType catches every
// ParseException and returns the null TDR, so only callers of ParseInterpretedString see the
// message text.
constexpr const char* kEndOfString = "expected valid char, got end of string";
constexpr const char* kUnexpectedChar = "expected specific char, got something else";
constexpr const char* kNoStopChar = "Could not find stop character in string";
constexpr const char* kNeedsLinker = "type requires non-null linker";
constexpr const char* kBadClusterToken = "invalid cluster token";
constexpr const char* kInvalidType = "invalid type";
constexpr const char* kNotAllRead = "entire string not read";
constexpr const char* kTooDeep = "type nesting deeper than 256 levels";
// The attribute of a linked refnum's user data that holds the data type its clause names.
constexpr const char* kDataTypeAttribute = "QX_VAR_DATATYPE";
// Changing kMaxInterpretedNesting breaks the build here until the kTooDeep text is edited to
// match. This keeps the message honest.
static_assert(kMaxInterpretedNesting == 256, "the refusal message names the limit");

// Array descriptors store their dimension count in 16 bits when saved.
constexpr int64_t kMaxDims = 0x7FFF;
// Dimensions of all arrays of one text together. Each dimension costs a word of memory but only
// a digit or two of text, so without this a short text could demand gigabytes.
constexpr int64_t kMaxDimsPerText = 0x10000;
// Each fixed size read by ParseArray is ORed with this bit. Fixed 3 becomes 0x80000003, and the
// largest allowed size gives 0xFFFFFFFE, never the all-ones variable word.
constexpr uint32_t kFixedDimBit = 0x80000000u;
// The largest fixed dimension a size word can hold: fixed 0x7FFFFFFF has every bit set, which is
// the word of a variable dimension.
constexpr int64_t kMaxFixedDim = 0x7FFFFFFE;

// Written with release order by SetGetTDROMIdFromLibraryAndTypeClsidProc and read with acquire
// order by ParseAutomationRefnum. While it is null, automation refnum text parses but yields the
// null descriptor, which the '#' case then refuses.
std::atomic<GetTDROMIdFromLibraryAndTypeClsidProc> gAutomationOMIdProc{nullptr};

// These are the kinds for which WriteRefnum appends ':' and the element type. Any other kind
// except event registration is written as "#" and its number alone.
bool HoldsElement(RefnumKind kind) {
  switch (kind) {
    case RefnumKind::Notifier:
    case RefnumKind::Queue:
    case RefnumKind::UserEvent:
    case RefnumKind::DataValue:
    case RefnumKind::FIFO: return true;
    default: return false;
  }
}

// ---------------------------------------------------------------------------------------------
// Writing

void Write(const TDR& type, std::string& out);

// "#" and the kind; then what the parser needs to build the same refnum again, for the kinds
// whose element the text carries.
void WriteRefnum(const TDR& type, std::string& out) {
  // The kind is written as an unsigned 16-bit decimal. ParseRefnum reads it back with the same
  // 0xFFFF ceiling.
  const auto kind = static_cast<RefnumKind>(TDRRefnum(type.GetImpPtr(), 1).GetRefnumKind());
  out += '#';
  out += std::to_string(static_cast<uint16_t>(kind));
  // Event registrations list their entries as ":{source,type;source,type}", the form
  // ParseEventRegRefnum reads. For example, two entries with sources 1 and 2 of types iL and B
  // give ":{1,iL;2,B}" after the kind. With no entries, nothing follows the kind.
  if (kind == RefnumKind::EventReg) {
    const TDROMId omid = TDRRefnum(type.GetImpPtr(), 1).GetOMId();
    const uint32_t count = omid.GetNumEventRegInfos();
    for (uint32_t i = 0; i < count; ++i) {
      int32_t source = 0;
      TDR element;
      if (!omid.GetEventRegInfo(i, &source, &element)) break;
      out += i == 0 ? ":{" : ";";
      out += std::to_string(source);
      out += ',';
      Write(element, out);
    }
    if (count > 0) out += '}';
    return;
  }
  // The element is fetched before the kind test. Kinds outside HoldsElement, or refnums with a
  // null element, stop after the kind number.
  const TDR element = TDRContainerRefnum(type.GetImpPtr(), 1).GetSubTD();
  if (!HoldsElement(kind) || !element) return;
  // For data values, the external flag comes before the element, for example "#<kind>:1:iL".
  // ParseDataValueRefnum reads the flag with Signed and treats any nonzero value as external.
  if (kind == RefnumKind::DataValue) {
    out += TDRContainerRefnum(type.GetImpPtr(), 1).IsExternal() ? ":1" : ":0";
  }
  out += ':';
  Write(element, out);
}

// Composite forms nest recursively. A 2-D array of iL writes "[2,iL]", a subarray writes "<2,iL>",
// a cluster of iL and B writes "{iL,B}", a pointer writes "&iL", and a null descriptor writes "N".
// No names, typedef links or fixed dimension sizes are emitted by these branches.
void Write(const TDR& type, std::string& out) {
  if (type.IsNull()) {
    out += 'N';
    return;
  }
  const auto code = static_cast<TypeCode>(type.GetTypeCode());
  // A subarray opens with a single '<' followed by digits, so the parser can tell it from an enum,
  // which opens with "<<".
  if (code == TypeCode::Array || code == TypeCode::SubArray) {
    const TDRArrayBase array(type.GetImpPtr(), 1);
    out += code == TypeCode::Array ? '[' : '<';
    out += std::to_string(array.GetNumDims());
    out += ',';
    Write(array.GetEltTD(), out);
    out += code == TypeCode::Array ? ']' : '>';
    return;
  }
  // An empty cluster writes "{}", which ParseCluster accepts through its early Accept('}').
  if (code == TypeCode::Cluster) {
    const TDRMultiContainer cluster(type.GetImpPtr(), 1);
    out += '{';
    for (int32_t i = 0; i < cluster.GetNumElts(); ++i) {
      if (i != 0) out += ',';
      Write(cluster.GetEltTD(i), out);
    }
    out += '}';
    return;
  }
  if (code == TypeCode::PtrTo) {
    out += '&';
    Write(TDRSingleContainer(type.GetImpPtr(), 1).GetEltTD(), out);
    return;
  }
  if (code == TypeCode::Refnum) {
    WriteRefnum(type, out);
    return;
  }
  // Timestamp, digital table and digital waveform have fixed two-letter tokens. An analog waveform
  // with a samples array writes 'W' and the array's element token, e.g. "WfD", which ParseWaveform
  // accepts as a bare numeric. Other measure data fall through to the table lookup.
  if (code == TypeCode::MeasureData) {
    if (type.IsTimestamp() != 0) {
      out += "MT";
      return;
    }
    if (type.IsDigitalTable() != 0) {
      out += "MD";
      return;
    }
    if (type.IsDigitalWaveform() != 0) {
      out += "WD";
      return;
    }
    // The numeric token alone, which is what the parser reads after "W".
    const TDRArray samples(TDRMeasureData(type.GetImpPtr(), 1).GetWaveformWave().GetImpPtr(), 1);
    if (type.IsAnalogWaveform() != 0 && samples) {
      out += 'W';
      Write(samples.GetEltTD(), out);
      return;
    }
  }
  // Kinds without a token of their own are written as '?'. Class instances get theirs with the
  // kind that describes them.
  const TypeCodeInfo* kind = FindTypeCode(static_cast<int32_t>(code));
  // A code missing from the table, or one with empty notation, writes '?'. ParseBody has no case
  // for '?', so such output parses only to kInvalidType.
  if (kind != nullptr && !kind->notation.empty()) {
    out += kind->notation;
  } else {
    out += '?';
  }
}

// ---------------------------------------------------------------------------------------------
// Parsing

class Parser {
 public:
  // Only a view of the text is kept, so the string must outlive the parser. linker_ may be null,
  // and then every token that needs it throws kNeedsLinker.
  Parser(std::string_view text, IVILinkMediator* linker) : text_(text), linker_(linker) {}

  // Parsing starts at nesting level 1. Nothing skips blanks after the top-level type, so trailing
  // blanks count as unread text: "iL " is refused with kNotAllRead.
  TDR ParseAll() {
    TDR result = ParseType(1);
    if (pos_ < text_.size()) throw ParseException(kNotAllRead);
    return result;
  }

 private:
  static bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
  static bool IsDigit(char c) { return c >= '0' && c <= '9'; }

  void SkipSpace() {
    while (pos_ < text_.size() && IsSpace(text_[pos_])) ++pos_;
  }
  bool AtEnd() const { return pos_ >= text_.size(); }
  // Every read past the end goes through here, so running out of text becomes
  // ParseException(kEndOfString) rather than an out-of-range access.
  char Peek() const {
    if (AtEnd()) throw ParseException(kEndOfString);
    return text_[pos_];
  }
  // The character after the current one, or 0 at the end (no token uses 0).
  char PeekNext() const { return pos_ + 1 < text_.size() ? text_[pos_ + 1] : '\0'; }
  // Next does not skip blanks. Multi-character tokens such as "iL" or "MT" must therefore be
  // contiguous, while Expect and Accept tolerate blanks before their character.
  char Next() {
    const char c = Peek();
    ++pos_;
    return c;
  }
  void Expect(char wanted) {
    SkipSpace();
    if (Next() != wanted) throw ParseException(kUnexpectedChar);
  }
  // Consumes `wanted` when it comes next (after blanks).
  bool Accept(char wanted) {
    SkipSpace();
    if (!AtEnd() && text_[pos_] == wanted) {
      ++pos_;
      return true;
    }
    return false;
  }

  // Each array may have up to 0x7FFF dimensions, and all arrays of one text draw on the shared
  // dimsLeft_ budget. For "[30000,[30000,[30000,iL]]]" the budget goes from 65536 to 35536, then
  // to 5536, then to -24464, so the third array throws.
  int32_t Dimensions() {
    SkipSpace();
    const int64_t dims = Unsigned(kMaxDims);
    dimsLeft_ -= dims;
    if (dimsLeft_ < 0) throw ParseException(kInvalidType);
    return static_cast<int32_t>(dims);
  }

  // An optional '-' and decimal digits, within 32 bits.
  int32_t Signed() {
    SkipSpace();
    const bool negative = PeekIs('-');
    if (negative) ++pos_;
    const int64_t magnitude = Unsigned(negative ? int64_t{0x80000000} : int64_t{0x7FFFFFFF});
    return static_cast<int32_t>(negative ? -magnitude : magnitude);
  }

  // A digit must come at the very position, with no blank skipping. The value is checked after
  // each digit, and since every max is at most 2^31, the 64-bit arithmetic cannot overflow. With
  // max 0x7FFF, "40000" fails at its fifth digit. Leading zeros are accepted.
  int64_t Unsigned(int64_t max) {
    if (!IsDigit(Peek())) throw ParseException(kUnexpectedChar);
    int64_t value = 0;
    while (!AtEnd() && IsDigit(text_[pos_])) {
      value = value * 10 + (text_[pos_] - '0');
      if (value > max) throw ParseException(kInvalidType);
      ++pos_;
    }
    return value;
  }

  // A double-quoted string; \" and \\ stand for the character, other backslashes stay as written.
  std::string Quoted() {
    Expect('"');
    std::string value;
    for (;;) {
      // An unterminated quote ends here with kNoStopChar, as does a trailing lone backslash, which
      // is appended as written before the loop reaches the end.
      if (AtEnd()) throw ParseException(kNoStopChar);
      const char c = text_[pos_++];
      if (c == '"') return value;
      // For example, the quoted text a\"b yields a"b, while a\nb keeps both the backslash and the
      // n.
      if (c == '\\' && !AtEnd() && (text_[pos_] == '"' || text_[pos_] == '\\')) {
        value += text_[pos_++];
        continue;
      }
      value += c;
    }
  }

  // This turns a null result from getters or constructors into kInvalidType. As a result, the null
  // descriptor survives only where 'N' is deliberately allowed.
  static TDR Required(const TDR& type) {
    if (type.IsNull()) throw ParseException(kInvalidType);
    return type;
  }
  // A null from CheckIn also becomes kInvalidType, so every built descriptor that is returned is
  // non-null.
  static TDR CheckedIn(const TDW& type) { return Required(type.CheckIn()); }
  // The name is set on the checked-out writable form and then checked back in. A null checkout or
  // a failing SetName is refused.
  static TDR WithName(const TDR& type, std::string_view name) {
    TDW named = type.CheckOut();
    if (named.IsNull() || named.SetName(name) != kStatusNoError) throw ParseException(kInvalidType);
    return CheckedIn(named);
  }

  // Every nested construct passes level + 1. Level 256 is still accepted, and a 257th level throws
  // kTooDeep before anything else is read. A quoted prefix such as "x":iL names the body.
  TDR ParseType(int32_t level) {
    if (level > kMaxInterpretedNesting) throw ParseException(kTooDeep);
    SkipSpace();
    if (Peek() == '"') {
      std::string name = Quoted();
      Expect(':');
      SkipSpace();
      TDR body = ParseBody(level);
      if (body.IsNull()) return body;  // "N": nothing to name
      return WithName(body, name);
    }
    return ParseBody(level);
  }

  // ParseType has already skipped blanks, so the token's first character is read directly.
  TDR ParseBody(int32_t level) {
    const char c = Next();
    switch (c) {
      case '(': return ParseTypedef(level);
      case '[': return ParseArray(level);
      case '<': return PeekIs('<') ? ParseEnum() : ParseSubArray(level);
      case '{': return ParseCluster(level);
      case '&': {
        TDWPtrTo pointer;
        // A pointer to "N" is refused, because the element must be non-null.
        if (pointer.SetEltTD(Required(ParseType(level + 1))) != kStatusNoError) throw ParseException(kInvalidType);
        return CheckedIn(pointer);
      }
      case '@': return ParseArrayDataPtr(level);
      case 's': return Required(GetSubStringTD());
      case 'S':
        // The comma operator steps past the 'c' or 'p' before building the descriptor. "Sc" and
        // "Sp" select TDRCStr and TDRPStr, and a bare "S" selects the default string.
        if (PeekIs('c')) return ++pos_, Required(TDRCStr());
        if (PeekIs('p')) return ++pos_, Required(TDRPStr());
        return Required(GetStringTD());
      case 'P': return Required(GetPathTD());
      case 'B': return Required(GetBoolTD());
      case 'b': return Required(TDRBooleanU16());
      // The null descriptor is returned unwrapped. Every nesting caller except the linked-refnum
      // clauses applies Required, so "N" is accepted only at the top, under a name, or as such a
      // clause.
      case 'N': return TDR();
      case 'v': return Required(GetVoidTD());
      case '*': return Required(TDRPtr());
      case 'i':
      case 'u':
      case 'f':
      case 'c':
      case 'e': return ParseNumeric(c);
      case 'T': return ParseTag();
      case 'C': {
        // 'C' needs the linker and a quoted class name. For 'x', the character right after ':' is
        // taken as is, so a blank there is passed to LinkCharacter.
        if (linker_ == nullptr) throw ParseException(kNeedsLinker);
        return Required(linker_->LinkClass(Quoted()));
      }
      case 'x': {
        if (linker_ == nullptr) throw ParseException(kNeedsLinker);
        Expect(':');
        return Required(linker_->LinkCharacter(Next()));
      }
      // ParseRefnum returns the null descriptor for unknown kinds and for refnums it cannot build.
      // Required turns that into kInvalidType here.
      case '#': return Required(ParseRefnum(level));
      case 'V': return Required(GetKoVariantTD());
      // The letter after 'M' is read without blank skipping, matching the writer's "MT" and "MD".
      case 'M': {
        const char kind = Next();
        if (kind == 'T') return Required(GetAbsTimeTD());
        if (kind == 'D') return Required(TDRMeasureData(kMDTFlavorDigitalTable));
        throw ParseException(kInvalidType);
      }
      case 'W': return ParseWaveform(level);
      default: throw ParseException(kInvalidType);
    }
  }

  // "WD", "W" and a numeric token, or "W" and a one-dimensional array of a numeric.
  TDR ParseWaveform(int32_t level) {
    // Accept skips blanks, so "W D" also means digital waveform. "WfD" and "W[1,fD]" both give the
    // analog flavor of fD, while "W[2,fD]" is refused. A flavor of 0, or a non-basic numeric, is
    // refused as well.
    if (Accept('D')) return Required(TDRMeasureData(kMDTFlavorDigitalWaveform));
    const TDR samples = Required(ParseType(level + 1));
    const TDRArray array(samples.GetImpPtr(), 1);
    if (array && array.GetNumDims() != 1) throw ParseException(kInvalidType);
    const TDR numeric = array ? array.GetEltTD() : samples;
    const int16_t flavor = vellum::measuredata::AnalogFlavorOf(numeric.GetTypeCode());
    if (flavor == 0 || numeric.IsBasicNumeric() == 0) throw ParseException(kInvalidType);
    return Required(TDRMeasureData(flavor));
  }

  // Unlike Accept, PeekIs neither skips blanks nor consumes the character.
  bool PeekIs(char wanted) const { return !AtEnd() && text_[pos_] == wanted; }

  // The form is "(" quoted path ":" type ")". The inner type is parsed first, then the path must
  // parse as a delimited qualified name before the typedef link is attached.
  TDR ParseTypedef(int32_t level) {
    const std::string path = Quoted();
    Expect(':');
    TDR inner = Required(ParseType(level + 1));
    Expect(')');
    QualifiedName name;
    if (name.FromDelimitedName(path) != kStatusNoError) throw ParseException(kInvalidType);
    TDW linked = inner.CheckOut();
    TDWTypedef link(name, 0, nullptr);
    if (linked.IsNull() || !link || linked.SetTypedef(link) != kStatusNoError) throw ParseException(kInvalidType);
    return CheckedIn(linked);
  }

  // The variable form is "[2,iL]"; the fixed form lists one size per dimension after '#', as in
  // "[2#,3,4,iL]". Sizes are collected before the element because the array can only be built once
  // the element is known.
  TDR ParseArray(int32_t level) {
    const int32_t dims = Dimensions();
    bool fixed = false;
    std::vector<uint32_t> sizes;
    if (Accept('#')) {
      fixed = true;
      for (int32_t i = 0; i < dims; ++i) {
        Expect(',');
        SkipSpace();
        sizes.push_back(static_cast<uint32_t>(Unsigned(kMaxFixedDim)) | kFixedDimBit);
      }
    }
    Expect(',');
    TDR element = Required(ParseType(level + 1));
    Expect(']');
    TDWArray array(dims, element);
    if (array.IsNull()) throw ParseException(kInvalidType);
    if (fixed) {
      for (int32_t i = 0; i < dims; ++i) {
        // With the fixed bit set, the cast makes the value negative as int32_t. SetDimSize
        // receives the same bit pattern.
        if (array.SetDimSize(i, static_cast<int32_t>(sizes[static_cast<size_t>(i)])) != kStatusNoError) {
          throw ParseException(kInvalidType);
        }
      }
    }
    return CheckedIn(array);
  }

  // The form is "<dims,elt>", and its dimension count draws on the same per-text budget as arrays.
  TDR ParseSubArray(int32_t level) {
    const int32_t dims = Dimensions();
    Expect(',');
    TDR element = Required(ParseType(level + 1));
    Expect('>');
    return CheckedIn(TDWSubArray(dims, element));
  }

  // After "<<": an unsigned integer of the token's width with enum items and a name.
  TDR ParseEnum() {
    // This consumes the second '<' that ParseBody only peeked at.
    ++pos_;
    if (Next() != 'e') throw ParseException(kInvalidType);
    const char width = Next();
    TDWEnum items;
    const std::string name = Quoted();
    // The comma after the name is optional. Both <<eW"Mode","Off","On">> and
    // <<eW"Mode""Off","On">> give a 16-bit unsigned enum named Mode with items Off and On, while
    // <<eB"n">> has no items.
    Accept(',');
    if (!Accept('>')) {
      for (;;) {
        const std::string item = Quoted();
        if (items.AppendString(item.data(), item.size()) != kStatusNoError) throw ParseException(kInvalidType);
        if (Accept(',')) continue;
        Expect('>');
        break;
      }
    }
    // The first '>' closes the item list, either at the Accept above or at the loop's Expect. This
    // line consumes the second one.
    Expect('>');
    TDW numeric;
    // The width character is validated only here, after the name and all the items have been
    // parsed.
    switch (width) {
      case 'B': numeric = TDWUInt8(items, nullptr); break;
      case 'W': numeric = TDWUInt16(items, nullptr); break;
      case 'L': numeric = TDWUInt32(items, nullptr); break;
      default: throw ParseException(kInvalidType);
    }
    if (numeric.IsNull() || numeric.SetName(name) != kStatusNoError) throw ParseException(kInvalidType);
    return CheckedIn(numeric);
  }

  // Elements are separated by ','. Any other separator throws kBadClusterToken, and running out of
  // text throws kEndOfString from Next.
  TDR ParseCluster(int32_t level) {
    TDWCluster cluster;
    if (cluster.IsNull()) throw ParseException(kInvalidType);
    if (Accept('}')) return CheckedIn(cluster);
    for (;;) {
      TDR element = Required(ParseType(level + 1));
      if (cluster.AppendEltTD(element) != kStatusNoError) throw ParseException(kInvalidType);
      SkipSpace();
      const char separator = Next();
      if (separator == '}') break;
      if (separator != ',') throw ParseException(kBadClusterToken);
    }
    return CheckedIn(cluster);
  }

  // The target is always parsed. If it is not an array, the result is a one-dimensional data
  // pointer to void that keeps nothing of the target. If it is an array, the dimension count,
  // element and every dimension size, fixed or not, are copied.
  TDR ParseArrayDataPtr(int32_t level) {
    TDR target = Required(ParseType(level + 1));
    if (target.GetTypeCode() != static_cast<int16_t>(TypeCode::Array)) {
      return CheckedIn(TDWArrayDataPtr(1, GetVoidTD()));
    }
    const TDRArray array(target.GetImpPtr(), 1);
    TDWArrayDataPtr pointer(array.GetNumDims(), array.GetEltTD());
    if (pointer.IsNull()) throw ParseException(kInvalidType);
    for (int32_t i = 0; i < array.GetNumDims(); ++i) {
      if (pointer.SetDimSize(i, array.GetDimSize(i)) != kStatusNoError) throw ParseException(kInvalidType);
    }
    return CheckedIn(pointer);
  }

  // Numeric tokens are two characters, plus "cfx" and "fx" followed by their lengths. "iP" and
  // "uP" are 64-bit integers marked by SetIntPtrT. The 'e' tokens give unnamed unsigned integers
  // with an empty enum.
  TDR ParseNumeric(char first) {
    const char second = Next();
    switch (first) {
      case 'i':
      case 'u': {
        const bool isSigned = first == 'i';
        switch (second) {
          case 'B': return Required(isSigned ? GetiB() : GetuB());
          case 'W': return Required(isSigned ? GetiW() : GetuW());
          case 'L': return Required(isSigned ? GetiL() : GetuL());
          case 'Q': return Required(isSigned ? GetiQ() : GetuQ());
          case 'P': {
            const TDW wide = isSigned ? TDW(TDWInt64()) : TDW(TDWUInt64());
            TDWNumeric pointerSized(wide.GetImpPtr(), 1);
            if (pointerSized.IsNull()) throw ParseException(kInvalidType);
            pointerSized.SetIntPtrT();
            return CheckedIn(pointerSized);
          }
          default: throw ParseException(kInvalidType);
        }
      }
      case 'f':
        switch (second) {
          case 'S': return Required(GetfS());
          case 'D': return Required(GetfD());
          case 'X': return Required(GetfX());
          case 'x': return ParseFixedPoint(false);
          default: throw ParseException(kInvalidType);
        }
      case 'c':
        switch (second) {
          case 'f':
            if (Next() != 'x') throw ParseException(kInvalidType);
            return ParseFixedPoint(true);
          case 'S': return Required(GetcS());
          case 'D': return Required(GetcD());
          case 'X': return Required(GetcX());
          default: throw ParseException(kInvalidType);
        }
      default: {  // 'e'
        TDWEnum empty;
        switch (second) {
          case 'B': return CheckedIn(TDWUInt8(empty, nullptr));
          case 'W': return CheckedIn(TDWUInt16(empty, nullptr));
          case 'L': return CheckedIn(TDWUInt32(empty, nullptr));
          default: throw ParseException(kInvalidType);
        }
      }
    }
  }

  // After "fx" or "cfx": one character ('o' allocates the overflow status), one character ('-'
  // makes the values signed), the word length, ';' and the integer word length. The writer puts
  // "fxp", which stops at the end for want of the lengths.
  TDR ParseFixedPoint(bool complex) {
    // Any character other than 'o' means no overflow status, and any character other than '-'
    // means unsigned. For "fxo-16;4" (within the library limits), overflow status is on, the
    // values are signed, the word length is 16 and the integer word length is 4.
    const bool overflowStatus = Next() == 'o';
    const bool isSigned = Next() == '-';
    const int64_t wl = Unsigned(vellum::FXPMaxWordLength());
    Expect(';');
    SkipSpace();
    const bool negative = Accept('-');
    // The parse ceiling covers the most negative integer word length. The positive upper bound and
    // the rejection of a zero word length are checked on the next line.
    const int64_t magnitude = Unsigned(-static_cast<int64_t>(vellum::FXPMinIntegerWordLength()));
    const int64_t iwl = negative ? -magnitude : magnitude;
    if (wl < 1 || iwl > vellum::FXPMaxIntegerWordLength()) throw ParseException(kInvalidType);
    const auto length = static_cast<uint16_t>(wl);
    const auto integer = static_cast<int16_t>(iwl);
    TDWFixedPoint type = complex ? TDWFixedPoint(TDWComplexFixedPoint(isSigned ? 1 : 0, length, integer, 0))
                                 : TDWFixedPoint(isSigned ? 1 : 0, length, integer, 0);
    if (type.IsNull() || type.SetAllocateOverflowStatus(overflowStatus) != kStatusNoError) {
      throw ParseException(kInvalidType);
    }
    return CheckedIn(type);
  }

  // The tag kind follows 'T' with no blank allowed. A user-defined tag takes a quoted class,
  // stored with a length byte and clipped to 255 bytes: a 300-character class keeps its first 255.
  // Any other kind must lie between 1 and 23.
  TDR ParseTag() {
    const auto kind = static_cast<TagType>(Unsigned(0x7FFFFFFF));
    if (kind == kTagTypeUserDefined) {
      const std::string tagClass = Quoted();
      TDWUserDefinedTag tag(nullptr);
      if (tag.IsNull()) throw ParseException(kInvalidType);
      std::string pstr(1, static_cast<char>(tagClass.size() > 255 ? 255 : tagClass.size()));
      pstr.append(tagClass, 0, static_cast<uint8_t>(pstr[0]));
      if (tag.SetTagClass(reinterpret_cast<const uint8_t*>(pstr.data())) != kStatusNoError) {
        throw ParseException(kInvalidType);
      }
      return CheckedIn(tag);
    }
    if (kind < 1 || kind > 23) throw ParseException(kInvalidType);
    return Required(TDRTag(kind, nullptr));
  }

  // After "#": the kind, then what that kind's text holds. The null descriptor for kinds the
  // notation has no form for and for refnums nothing here can build.
  TDR ParseRefnum(int32_t level) {
    // Kinds are 16 bits wide; none above 38 has a form here.
    const int64_t number = Unsigned(0xFFFF);
    const auto kind = static_cast<RefnumKind>(number);
    // The first group carries no payload and is built from the kind alone.
    switch (number) {
      case 0:
      case 2:
      case 4:
      case 5:
      case 16:
      case 27:
      case 34:
      case 35: return TDRRefnum(MakeOMId(kind));
      case 7: return ParseAutomationRefnum();
      case 8:
        // Object references with a connector description need function descriptors, which this
        // library does not build yet.
        if (Accept(':')) throw ParseException(kInvalidType);
        return TDRRefnum(MakeOMId(kind));
      case 15:
      case 20:
      // These kinds are resolved by the linker, with optional clause types.
      case 21: return ParseLinkedRefnum(static_cast<int32_t>(number), level);
      case 17:
      case 18:
      case 33:
        // For these kinds, ':' and a non-null element are mandatory.
        Expect(':');
        return TDRContainerRefnum(kind, Required(ParseType(level + 1)));
      case 23: return ParseEventRegRefnum(level);
      case 24: {
        if (linker_ == nullptr) throw ParseException(kNeedsLinker);
        Expect(':');
        const std::string first = Quoted();
        Expect(':');
        // The two quoted strings are handed to the linker with ':' as the selector. A null result
        // is refused by the '#' case.
        return linker_->LinkRefnum(24, first, ':', Quoted());
      }
      case 25: {
        // The element is optional and defaults to the string type. The refnum is then named "User
        // Event".
        const TDR element = Accept(':') ? Required(ParseType(level + 1)) : Required(GetStringTD());
        return WithName(Required(TDRContainerRefnum(kind, element)), "User Event");
      }
      case 32: return ParseDataValueRefnum(level);
      default: return TDR();
    }
  }

  // ":" library ":" major "." minor ":" quoted ":" quoted, resolved by the installed procedure.
  TDR ParseAutomationRefnum() {
    // The whole text is read before the procedure is consulted, so malformed text still throws
    // even when no procedure is installed. Versions may be negative.
    Expect(':');
    const std::string library = Quoted();
    Expect(':');
    const int32_t major = Signed();
    Expect('.');
    const int32_t minor = Signed();
    Expect(':');
    const std::string first = Quoted();
    Expect(':');
    const std::string second = Quoted();
    const GetTDROMIdFromLibraryAndTypeClsidProc proc = gAutomationOMIdProc.load(std::memory_order_acquire);
    if (proc == nullptr) return TDR();
    return TDRRefnum(proc(library, major, minor, first, second));
  }

  // ":" quoted, one character, quoted, then optional ":" clause types. The first non-null clause
  // type becomes the refnum's user data, when the linker gives an RC refnum: a variant whose
  // attribute "QX_VAR_DATATYPE" holds that type's default datum.
  TDR ParseLinkedRefnum(int32_t kind, int32_t level) {
    // The linker is checked before anything else is read, so even malformed text fails with
    // kNeedsLinker when no linker is given.
    if (linker_ == nullptr) throw ParseException(kNeedsLinker);
    Expect(':');
    const std::string first = Quoted();
    // The selector is the character right after the closing quote, with no blank skipping.
    const char selector = Next();
    const std::string second = Quoted();
    TDR dataType;
    while (Accept(':')) {
      // Clauses are not wrapped in Required, so an "N" clause is skipped. For ":N:iL:B", the data
      // type is iL, and B is parsed and validated but then ignored.
      const TDR clause = ParseType(level + 1);
      if (!dataType) dataType = clause;
    }
    const TDR refnum = linker_->LinkRefnum(kind, first, selector, second);
    // The linker's result is returned unchanged when no clause type was given or it is not an RC
    // refnum. A null result is then refused by the '#' case.
    if (!dataType || !TDRRCRefnum(refnum.GetImpPtr(), 1)) return refnum;
    KoVariant datum;
    KoVariant userData;
    TDWRCRefnum writable(refnum.CheckOut().GetImpPtr(), 1);
    // Any failure while attaching the user data is reported as bad_alloc, which
    // InterpretedStringToType also maps to the null descriptor.
    if (!writable || datum.SetContents(nullptr, dataType, 0, 0, 0, 0, 0, nullptr) != kStatusNoError ||
        userData.SetAttribute(kDataTypeAttribute, datum, nullptr, 0) != kStatusNoError ||
        writable.SetUserData(&userData) != kStatusNoError)
      throw std::bad_alloc();
    return CheckedIn(writable);
  }

  // Optional ":" "{" entries "}", each a source kind "," type, separated by ";".
  TDR ParseEventRegRefnum(int32_t level) {
    TDWOMId omid(RefnumKind::EventReg);
    if (!omid) throw std::bad_alloc();
    if (Accept(':')) {
      Expect('{');
      do {
        const int32_t source = Signed();
        Expect(',');
        const TDR element = Required(ParseType(level + 1));
        // Out of memory is reported as bad_alloc and any other failing status as kInvalidType.
        // Entries are separated by ';' because ',' already separates the source from the type.
        const int32_t status = omid.AppendEventRegInfo(source, element);
        if (status == kStatusOutOfMemory) throw std::bad_alloc();
        if (status != kStatusNoError) throw ParseException(kInvalidType);
      } while (Accept(';'));
      Expect('}');
    }
    return WithName(Required(TDRRefnum(omid.CheckIn())), "Event Registration Refnum");
  }

  // ":" number ":" type: the data live outside the process when the number is not 0.
  TDR ParseDataValueRefnum(int32_t level) {
    Expect(':');
    // Any nonzero value, including a negative one, marks the data as external.
    const bool external = Signed() != 0;
    Expect(':');
    const TDR refnum = Required(TDRContainerRefnum(RefnumKind::DataValue, Required(ParseType(level + 1))));
    if (!external) return refnum;
    TDWContainerRefnum writable(refnum.CheckOut().GetImpPtr(), 1);
    if (writable.SetExternal(true) != kStatusNoError) throw ParseException(kInvalidType);
    return CheckedIn(writable);
  }

  // Fields: a view of the caller's text; the index of the next unread character, which only grows;
  // the dimension budget shared by every array of this one text; and the optional linker.
  std::string_view text_;
  size_t pos_ = 0;
  int64_t dimsLeft_ = kMaxDimsPerText;
  IVILinkMediator* linker_;
};

}  // namespace

// The release store pairs with the acquire load in ParseAutomationRefnum. A parse that has already
// loaded the pointer keeps using the old procedure, and storing null disables automation refnums.
void SetGetTDROMIdFromLibraryAndTypeClsidProc(GetTDROMIdFromLibraryAndTypeClsidProc proc) {
  gAutomationOMIdProc.store(proc, std::memory_order_release);
}

// A null descriptor writes "N", and a kind without notation writes '?'.
std::string TypeToInterpretedString(const TDR& type) {
  std::string out;
  Write(type, out);
  return out;
}

// With no linker, class, 'x' and linker-resolved refnum tokens all fail, and this overload returns
// the null descriptor.
TDR InterpretedStringToType(const std::string& text) { return InterpretedStringToType(text, nullptr); }

// ParseException and bad_alloc propagate to the caller. The temporary parser's view of `text`
// stays valid for the whole call.
TDR ParseInterpretedString(const std::string& text, IVILinkMediator* linker) {
  return Parser(text, linker).ParseAll();
}

// Only these two exception types are caught. A refused text and a text that is simply "N" (or a
// named "N") both return the null descriptor, so callers cannot tell them apart.
TDR InterpretedStringToType(const std::string& text, IVILinkMediator* linker) {
  try {
    return ParseInterpretedString(text, linker);
  } catch (const ParseException&) {
    return TDR();
  } catch (const std::bad_alloc&) {
    return TDR();
  }
}
