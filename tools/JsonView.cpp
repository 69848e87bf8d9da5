// The JSON view of typed values: how the vellum tool shows a datum of any type and reads one
// back. It lives with the tool, not the library: JSON is a way of showing data, not a stored form.
#include "JsonView.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <set>
#include <string_view>
#include <utility>

#include "runtime/ATime128.h"
#include "runtime/DSMemory.h"
#include "runtime/HandleAllocation.h"
#include "runtime/PXNumbers.h"
#include "runtime/PXPath.h"
#include "runtime/PXApp.h"
#include "runtime/PXStrings.h"
#include "HexText.h"
#include "vellum.h"

// The reason is kept apart from the full text because Within rebuilds the text from the reason and
// a location that grows as the error moves up; a new error has no location, so its text is the
// bare reason.
JsonViewError::JsonViewError(const std::string& reason) : std::runtime_error(reason), reason_(reason), text_(reason) {}

// Adds one step to the front of the JSON Pointer location, escaping '~' as "~0" and '/' as "~1".
// Inside calls it from the innermost part outward as the exception unwinds. A failure in name 2 of
// "path" therefore gets "2" and then "path", giving "at /path/2: <reason>".
void JsonViewError::Within(const std::string& step) {
  std::string escaped;
  for (const char c : step) {
    if (c == '~') {
      escaped += "~0";
    } else if (c == '/') {
      escaped += "~1";
    } else {
      escaped += c;
    }
  }
  // Prepends rather than appends because the outer steps arrive after the inner ones.
  where_ = "/" + escaped + where_;
  text_ = "at " + where_ + ": " + reason_;
}

using vellum::FXP;
using vellum::FXPMeta;

namespace {

// Data is caller memory of no particular alignment: values are copied in and out.
template <class T>
T Load(const void* data) {
  // memcpy instead of a cast, so no alignment is assumed and no aliasing rule is broken.
  T value;
  std::memcpy(&value, data, sizeof value);
  return value;
}

template <class T>
void Store(void* data, T value) {
  std::memcpy(data, &value, sizeof value);
}

// Byte views of a datum, so that part offsets can be added to it.
const uint8_t* Bytes(const void* data) { return static_cast<const uint8_t*>(data); }
uint8_t* Bytes(void* data) { return static_cast<uint8_t*>(data); }

// The kind of a descriptor, with an enumeration's or units' mark taken off; null for a code no
// kind has.
const TypeCodeInfo* KindOf(const TD& type) { return FindTypeCode(StripTypeCodeModifier(type.GetTypeCode())); }

// The name of the descriptor's own kind, for messages.
std::string KindName(const TD& type) {
  // Uses the full code, modifier included, unlike KindOf, so messages name the exact kind; a code
  // with no entry is named by its number.
  const TypeCodeInfo* info = FindTypeCode(type.GetTypeCode());
  return info != nullptr ? std::string(info->name) : "type code " + std::to_string(type.GetTypeCode());
}

std::string NoView(const TD& type) { return KindName(type) + " values have no JSON view"; }

// "expected ... for <kind>, got <json type>".
[[noreturn]] void Expected(const std::string& what, const TD& type, const JsonValue& value) {
  // Every reading function reports a JSON value of the wrong shape through this, so the messages
  // share one form.
  throw JsonViewError("expected " + what + " for " + KindName(type) + ", got " + std::string(value.type_name()));
}

[[noreturn]] void OutOfMemory() { throw JsonViewError("memory ran out (status 2)"); }

// Runs `convert` for one part of a value, placing any failure at `step`.
template <class Convert>
void Inside(const std::string& step, Convert&& convert) {
  // Catches only JsonViewError, by non-const reference, so Within changes the exception already in
  // flight and the bare throw passes that same object on with the step added.
  try {
    convert();
  } catch (JsonViewError& e) {
    e.Within(step);
    throw;
  }
}

// --- UTF-8 and bytes ---------------------------------------------------------------------------

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool IsUtf8(std::string_view text) {
  // Each multi-byte lead fixes how many continuation bytes follow. Leads C0 and C1, which could
  // only start overlong forms, fall to the final else, as do stray continuation bytes 80 to BF and
  // leads from F5 up. Only the first continuation byte gets narrowed bounds: E0 needs A0 or more
  // (no overlong 3-byte form), ED at most 9F (no surrogates), F0 at least 90, and F4 at most 8F
  // (nothing past U+10FFFF).
  size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<uint8_t>(text[i]);
    if (lead < 0x80) {
      ++i;
      continue;
    }
    size_t extra = 0;
    uint32_t low = 0x80;  // bounds of the first continuation byte
    uint32_t high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      extra = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      extra = 2;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      extra = 3;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    // text.size() - i counts the lead byte too, so it must exceed extra. For "\xE2\x82" at the
    // end, 2 bytes remain and extra is 2, so the cut-off sequence is refused.
    if (text.size() - i <= extra) return false;
    for (size_t k = 1; k <= extra; ++k) {
      const auto c = static_cast<uint8_t>(text[i + k]);
      if (k == 1 ? (c < low || c > high) : (c < 0x80 || c > 0xBF)) return false;
    }
    i += extra + 1;
  }
  return true;
}

// Text that is valid UTF-8 becomes a JSON string. Anything else becomes {"bytes": "<lowercase
// hex>"}, so that no byte is lost or changed by the JSON encoder.
JsonValue BytesToJson(std::string_view bytes) {
  if (IsUtf8(bytes)) return JsonValue(std::string(bytes));
  JsonValue object = JsonValue::object();
  object["bytes"] = LowerHex(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  return object;
}

// The bytes of {"bytes": "<hex>"}, or nothing when `value` is not of that form.
bool HexObjectBytes(const JsonValue& value, std::string* bytes) {
  // Only an object with exactly the one member "bytes" counts. Anything else returns false so the
  // caller can try other forms, but a "bytes" member that is not a valid hex string throws rather
  // than falling through.
  if (!value.is_object() || value.size() != 1 || !value.contains("bytes")) return false;
  const JsonValue& hex = value["bytes"];
  if (!hex.is_string()) throw JsonViewError("\"bytes\" must be a string of hex digits");
  std::vector<uint8_t> parsed;
  if (const std::string problem = ParseHex(hex.get_ref<const std::string&>(), &parsed); !problem.empty())
    throw JsonViewError("\"bytes\": " + problem);
  bytes->assign(parsed.begin(), parsed.end());
  return true;
}

// The bytes of a string-like value: a JSON string or {"bytes": "<hex>"}.
std::string JsonToBytes(const TD& type, const JsonValue& value) {
  // A JSON string is taken as its bytes as they stand; it is the only way to give text, and the
  // hex object is the way to give any bytes.
  if (value.is_string()) return value.get<std::string>();
  std::string bytes;
  if (HexObjectBytes(value, &bytes)) return bytes;
  Expected("a string or {\"bytes\": hex}", type, value);
}

// --- numbers -----------------------------------------------------------------------------------

template <class T>
JsonValue IntegerToJson(const void* data) {
  // Widens to 64 bits with the signedness of T, so every 8- to 64-bit integer maps onto one JSON
  // integer without change.
  const T value = Load<T>(data);
  if constexpr (std::numeric_limits<T>::is_signed) {
    return JsonValue(static_cast<int64_t>(value));
  } else {
    return JsonValue(static_cast<uint64_t>(value));
  }
}

template <class T>
void JsonToInteger(const TD& type, const JsonValue& value, void* data) {
  // For an unsigned T, kMin is 0, so any negative JSON integer fails the signed branch below.
  constexpr auto kMin = static_cast<int64_t>(std::numeric_limits<T>::min());
  constexpr auto kMax = static_cast<uint64_t>(std::numeric_limits<T>::max());
  // nlohmann keeps a non-negative integer as unsigned and a negative one as signed.
  if (value.is_number_unsigned()) {
    const auto n = value.get<uint64_t>();
    if (n > kMax) throw JsonViewError(std::to_string(n) + " does not fit " + KindName(type));
    Store(data, static_cast<T>(n));
  } else if (value.is_number_integer()) {
    const auto n = value.get<int64_t>();
    // n > 0 is tested before the unsigned cast so that a negative n is never turned into a huge
    // unsigned value; for T = uint64_t, kMax is 2^64 - 1 and no positive int64_t exceeds it.
    if (n < kMin || (n > 0 && static_cast<uint64_t>(n) > kMax)) throw JsonViewError(std::to_string(n) + " does not fit " + KindName(type));
    Store(data, static_cast<T>(n));
  } else if (value.is_number()) {
    throw JsonViewError(value.dump() + " is not an integer that fits " + KindName(type));
  } else {
    Expected("an integer", type, value);
  }
}

// The names of the values a JSON number cannot hold.
JsonValue SpecialToJson(bool nan, bool negative) {
  // Only the sign of an infinity is kept; every NaN, whatever its sign, is written as "NaN".
  if (nan) return JsonValue("NaN");
  return JsonValue(negative ? "-Infinity" : "Infinity");
}

// A special value's name read back; false when `text` is none of them.
template <class Float>
bool SpecialFromText(std::string_view text, Float* value) {
  // The match is exact and case-sensitive: "nan" or "+Infinity" are not special names and fall to
  // the caller's error.
  if (text == "NaN") {
    *value = std::numeric_limits<Float>::quiet_NaN();
  } else if (text == "Infinity") {
    *value = std::numeric_limits<Float>::infinity();
  } else if (text == "-Infinity") {
    *value = -std::numeric_limits<Float>::infinity();
  } else {
    return false;
  }
  return true;
}

JsonValue DoubleToJson(double value) {
  // Finite doubles go into the JSON number as they are; the JSON library's own printing decides
  // the digits.
  if (!std::isfinite(value)) return SpecialToJson(std::isnan(value), std::signbit(value));
  return JsonValue(value);
}

// The JSON number holds a double; the float's own shortest digits go into it, which prints them
// back unchanged, unless reading them as a double would round to another float.
JsonValue FloatToJson(float value) {
  // to_chars is given one byte less than the buffer so the terminating NUL always fits. With no
  // precision given it writes the float's shortest round-trip digits.
  if (!std::isfinite(value)) return SpecialToJson(std::isnan(value), std::signbit(value));
  char digits[64];
  const std::to_chars_result written = std::to_chars(digits, digits + sizeof digits - 1, value);
  *written.ptr = '\0';
  const double shortest = std::strtod(digits, nullptr);
  // For 0.1f the digits "0.1" read as the double 0.1, which narrows back to 0.1f, so JSON prints
  // 0.1 rather than 0.100000001490116. When the double read from the digits would narrow to a
  // different float, the exact widened value is used instead.
  return JsonValue(static_cast<float>(shortest) == value ? shortest : static_cast<double>(value));
}

double JsonToDouble(const TD& type, const JsonValue& value) {
  // Any JSON number is accepted, so an integer beyond 2^53 is rounded on its way to double.
  if (value.is_number()) return value.get<double>();
  double special = 0;
  if (value.is_string() && SpecialFromText(value.get_ref<const std::string&>(), &special)) return special;
  Expected("a number, \"NaN\", \"Infinity\" or \"-Infinity\"", type, value);
}

// A finite number too large for a float, such as 1e39, would narrow to infinity; that is refused,
// while the text "Infinity" still reads as infinity.
float JsonToFloat(const TD& type, const JsonValue& value) {
  const double wide = JsonToDouble(type, value);
  const auto narrow = static_cast<float>(wide);
  if (std::isfinite(wide) && !std::isfinite(narrow))
    throw JsonViewError(value.dump() + " is beyond the range of " + KindName(type));
  return narrow;
}

// An extended value is 80 bits: a sign and 15-bit exponent, then a 64-bit significand with an
// explicit integer bit. Shown as number text it comes back canonical; the encodings that are not
// (unnormals, pseudo-denormals, NaN payloads) are shown as their bits instead, sign first.
constexpr size_t kExtendedBytes = 10;

// Writes the 10 bytes from the last to the first, two hex digits each, 20 digits in all.
std::string ExtendedBits(const uint8_t* ten) {
  std::string hex;
  for (size_t i = kExtendedBytes; i-- > 0;) hex += LowerHex(ten + i, 1);
  return hex;
}

// The caller has already found a "bits" member. The hex must parse to exactly 10 bytes, and
// reverse_copy undoes the byte order ExtendedBits used, so the two round-trip.
void ExtendedFromBits(const TD& type, const JsonValue& value, uint8_t* ten) {
  const JsonValue& bits = value["bits"];
  std::vector<uint8_t> bytes;
  if (!bits.is_string() || !ParseHex(bits.get_ref<const std::string&>(), &bytes).empty() ||
      bytes.size() != kExtendedBytes)
    Expected("{\"bits\": \"<20 hex digits>\"}", type, value);
  std::reverse_copy(bytes.begin(), bytes.end(), ten);
}

// The fewest significant digits that read back to the same value; 21 always do, as they tell
// every 64-bit significand apart.
JsonValue ExtendedNumberText(long double value) {
  // Tries 1 to 21 significant digits and keeps the first that strtold reads back to the same
  // value; 0.5 stops at "0.5". If none matches, the 21-digit text from the last pass is what is
  // returned.
  if (!std::isfinite(value)) return SpecialToJson(std::isnan(value), std::signbit(value));
  char text[64];
  for (int digits = 1; digits <= 21; ++digits) {
    std::snprintf(text, sizeof text, "%.*Lg", digits, value);
    if (std::strtold(text, nullptr) == value) break;
  }
  return JsonValue(text);
}

// Decides between text and bits by converting the 10 bytes to long double and back. Only when that
// gives the same bytes would number text read back to this encoding; any other encoding keeps its
// exact bits.
JsonValue ExtendedToJson(const void* data) {
  const uint8_t* ten = Bytes(data);
  uint8_t back[kExtendedBytes] = {};
  LongDoubleToExtended(ExtendedToLongDouble(ten), back);
  if (std::memcmp(back, ten, kExtendedBytes) == 0) return ExtendedNumberText(ExtendedToLongDouble(ten));
  JsonValue object = JsonValue::object();
  object["bits"] = ExtendedBits(ten);
  return object;
}

// The bits object is checked first and writes the bytes directly, bypassing long double. JSON
// integers convert from their own 64-bit types rather than through double, so values past 2^53 are
// not first rounded to a double.
void JsonToExtended(const TD& type, const JsonValue& value, void* data) {
  long double result = 0;
  if (value.is_object() && value.size() == 1 && value.contains("bits")) {
    ExtendedFromBits(type, value, Bytes(data));
    return;
  }
  if (value.is_number_unsigned()) {
    result = static_cast<long double>(value.get<uint64_t>());
  } else if (value.is_number_integer()) {
    result = static_cast<long double>(value.get<int64_t>());
  } else if (value.is_number()) {
    result = static_cast<long double>(value.get<double>());
  } else if (value.is_string()) {
    const std::string& text = value.get_ref<const std::string&>();
    if (!SpecialFromText(text, &result)) {
      // strtold would skip leading white space, so text starting with it, or empty text, is
      // refused up front rather than read.
      const bool blank = text.empty() || std::isspace(static_cast<unsigned char>(text[0])) != 0;
      char* end = nullptr;
      // strtold sets errno only on a range error, so errno is cleared before the call to tell this
      // call's result apart.
      errno = 0;
      result = blank ? 0 : std::strtold(text.c_str(), &end);
      // The whole string must be consumed, so "1.5x" is refused rather than read as 1.5.
      if (blank || end != text.c_str() + text.size())
        throw JsonViewError("\"" + text + "\" is not a decimal number for " + KindName(type));
      // A value too small only loses digits; one too large would silently become infinite.
      if (errno == ERANGE && std::isinf(result))
        throw JsonViewError("\"" + text + "\" is beyond the range of " + KindName(type));
    }
  } else {
    // Any other JSON type, such as a boolean, array or other object, ends here.
    Expected("a decimal string, a number, \"NaN\", \"Infinity\", \"-Infinity\" or {\"bits\": \"<20 hex digits>\"}",
             type, value);
  }
  LongDoubleToExtended(result, Bytes(data));
}

// The two parts of a complex value at `data`, each `partSize` bytes.
template <class ShowPart>
JsonValue ComplexToJson(const void* data, size_t partSize, ShowPart&& show) {
  // A complex value is a two-element JSON array [re, im]; the imaginary part starts partSize bytes
  // after the real one.
  JsonValue pair = JsonValue::array();
  pair.push_back(show(Bytes(data)));
  pair.push_back(show(Bytes(data) + partSize));
  return pair;
}

template <class ReadPart>
void JsonToComplex(const TD& type, const JsonValue& value, void* data, size_t partSize, ReadPart&& read) {
  // Each part is read under the step "0" or "1", so a bad imaginary part is reported at "/1".
  if (!value.is_array() || value.size() != 2) Expected("[re, im]", type, value);
  Inside("0", [&] { read(value[0], Bytes(data)); });
  Inside("1", [&] { read(value[1], Bytes(data) + partSize); });
}

// One Float part of `bytes` bytes (4, 8 or the 10-byte extended form).
JsonValue FloatPartToJson(uint8_t bytes, const void* data) {
  // Any part size other than 4 or 8 is taken to be the 10-byte extended form.
  if (bytes == sizeof(float)) return FloatToJson(Load<float>(data));
  if (bytes == sizeof(double)) return DoubleToJson(Load<double>(data));
  return ExtendedToJson(data);
}

void JsonToFloatPart(const TD& type, uint8_t bytes, const JsonValue& value, void* data) {
  if (bytes == sizeof(float)) return Store(data, JsonToFloat(type, value));
  if (bytes == sizeof(double)) return Store(data, JsonToDouble(type, value));
  JsonToExtended(type, value, data);
}

// Calls `visit` with a zero of the C integer type of `form` and `bytes` (1, 2, 4 or 8).
template <class Visit>
decltype(auto) WithIntegerType(ValueForm form, uint8_t bytes, Visit&& visit) {
  // Maps a part size to the matching fixed-width integer type; any size other than 1, 2 or 4 is
  // read as 64 bits.
  const bool isSigned = form == ValueForm::SignedInteger;
  switch (bytes) {
    case 1: return isSigned ? visit(int8_t{}) : visit(uint8_t{});
    case 2: return isSigned ? visit(int16_t{}) : visit(uint16_t{});
    case 4: return isSigned ? visit(int32_t{}) : visit(uint32_t{});
    default: return isSigned ? visit(int64_t{}) : visit(uint64_t{});
  }
}

// --- strings and paths -------------------------------------------------------------------------

int32_t StringBound(const TD& type) {
  // A descriptor that is not a string-base descriptor is treated as an unbounded, variable string.
  const TDRStringBase string = vellum::As<TDRStringBase>(type);
  return string ? string.GetBound() : vellum::bound::kVariable;
}

// The shown length is the count field clamped to 0 and to the bytes the block actually holds after
// its 4-byte count. A count of 10 in an 8-byte block shows 4 bytes. A null handle, or a null
// master pointer, shows as "".
JsonValue StringToJson(const void* data) {
  const auto h = Load<LStrHandle>(data);
  if (h == nullptr || *h == nullptr) return JsonValue("");
  const size_t held = DSGetHandleSize(reinterpret_cast<UHandle>(h));
  const size_t room = held > sizeof(int32_t) ? held - sizeof(int32_t) : 0;
  const size_t length = std::min(static_cast<size_t>(std::max((*h)->cnt, 0)), room);
  return BytesToJson(std::string_view(reinterpret_cast<const char*>((*h)->str), length));
}

// A variable string takes any length; a bounded one at most its bound, kept in its block of
// bound + 4 bytes; a fixed one its length exactly, shorter bytes padded with zeros.
void JsonToString(const TD& type, const JsonValue& value, void* data) {
  // A variable string goes through ToLStr, which may allocate or move the handle, so the handle is
  // stored back into the datum. An out-of-memory status is reported as such; any other failure
  // status is reported as the string being too long.
  const std::string bytes = JsonToBytes(type, value);
  const int32_t bound = StringBound(type);
  auto h = Load<LStrHandle>(data);
  if (vellum::bound::IsVariable(bound)) {
    const int32_t status = StringUtils::ToLStr(bytes, &h);
    if (status == kStatusOutOfMemory) OutOfMemory();
    if (status != kStatusNoError) throw JsonViewError(std::to_string(bytes.size()) + " bytes are too long a string");
    Store(data, h);
    return;
  }
  // For a bounded string of bound 8, 10 bytes fail with "10 bytes do not fit ... of at most 8"; a
  // fixed one says "fixed size" instead.
  const int32_t limit = vellum::bound::Length(bound);
  if (bytes.size() > static_cast<size_t>(limit)) {
    throw JsonViewError(std::to_string(bytes.size()) + " bytes do not fit " + KindName(type) + " of " +
                        (vellum::bound::IsFixed(bound) ? "fixed size " : "at most ") + std::to_string(limit));
  }
  // The block is always sized for the whole bound, 4 bytes of count plus limit, whatever the
  // value's length.
  const size_t need = sizeof(int32_t) + static_cast<size_t>(limit);
  // No block stands for the empty string, as default data of a bound (or fixed size) of 0 has it.
  if (bytes.empty() && h == nullptr && (limit == 0 || !vellum::bound::IsFixed(bound))) return;
  auto block = reinterpret_cast<UHandle>(h);
  // An existing block of exactly the needed size is reused; otherwise it is resized, or allocated
  // when null, and the new handle is stored.
  if (block == nullptr || DSGetHandleSize(block) != need) {
    if (DSSetHandleSizeOrNewHandle(&block, need) != kStatusNoError) OutOfMemory();
    h = reinterpret_cast<LStrHandle>(block);
    Store(data, h);
  }
  // The whole bound is zeroed before the copy, so a fixed string is padded with zeros and no bytes
  // from an earlier, longer value remain.
  std::memset((*h)->str, 0, static_cast<size_t>(limit));
  std::memcpy((*h)->str, bytes.data(), bytes.size());
  (*h)->cnt = vellum::bound::IsFixed(bound) ? limit : static_cast<int32_t>(bytes.size());
}

// Indexed by path type, which the static_assert ties to the codes 0 to 3.
constexpr const char* kPathTypeNames[] = {"absolute", "relative", "not a path", "unc"};
static_assert(kAbsPath == 0 && kRelPath == 1 && kNotAPath == 2 && kUNCPath == 3);

// A null path, a path whose type cannot be read, or a type outside 0 to 3 is shown as "not a path"
// with no names. Names are shown by BytesToJson, so a name that is not UTF-8 becomes a hex object.
JsonValue PathToJson(const void* data) {
  const auto path = Load<Path>(data);
  int32_t pathType = kNotAPath;
  JsonValue names = JsonValue::array();
  if (path != nullptr && FGetPathType(path, &pathType) == kStatusNoError) {
    for (const PathRef::Name& name : path->names) names.push_back(BytesToJson(std::string_view(name)));
  }
  if (pathType < 0 || pathType > kUNCPath) pathType = kNotAPath;
  JsonValue object = JsonValue::object();
  object["path"] = std::move(names);
  object["type"] = kPathTypeNames[pathType];
  return object;
}

// A path owned here until it is stored.
class PathOwner {
 public:
  // Owns the path being built: the destructor destroys it unless Release has handed it on, so a
  // throw partway through building frees the partial path.
  PathOwner() = default;
  ~PathOwner() { FDestroyPath(&path_); }
  PathOwner(const PathOwner&) = delete;
  PathOwner& operator=(const PathOwner&) = delete;
  Path* Out() { return &path_; }
  Path Get() const { return path_; }
  Path Release() { return std::exchange(path_, nullptr); }

 private:
  Path path_ = nullptr;
};

// "path" is required and "type" is optional, defaulting to absolute; any other member is refused
// by name.
void JsonToPath(const TD& type, const JsonValue& value, void* data) {
  if (!value.is_object() || !value.contains("path")) Expected("{\"path\": [name, ...], \"type\": ...}", type, value);
  int32_t pathType = kAbsPath;
  for (const auto& [key, member] : value.items()) {
    if (key == "path") continue;
    if (key != "type") throw JsonViewError("a path has no member \"" + key + "\"");
    bool known = false;
    // A "type" that is not a string, or not one of the four names, leaves known false and is
    // refused.
    for (int32_t t = 0; t <= kUNCPath && member.is_string(); ++t) {
      if (member.get_ref<const std::string&>() == kPathTypeNames[t]) {
        pathType = t;
        known = true;
      }
    }
    if (!known)
      throw JsonViewError("a path's \"type\" is one of \"absolute\", \"relative\", \"unc\" or \"not a path\"");
  }
  const JsonValue& names = value["path"];
  if (!names.is_array()) throw JsonViewError("a path's \"path\" must be an array of names");
  PathOwner fresh;
  // "not a path" must come with an empty name list and is made directly, without appending names.
  if (pathType == kNotAPath) {
    if (!names.empty()) throw JsonViewError("\"not a path\" has no names");
    if (FNotAPath(fresh.Out()) != kStatusNoError) OutOfMemory();
  } else {
    if (FEmptyPath(fresh.Out()) != kStatusNoError) OutOfMemory();
    if (const int32_t status = FSetPathType(fresh.Get(), pathType); status != kStatusNoError)
      throw JsonViewError("cannot make the path (status " + std::to_string(status) + ")");
    // Each name is read under "/path/<i>". It is passed as a length byte followed by its bytes,
    // which is why names stop at 255 bytes and the buffer is 256.
    for (size_t i = 0; i < names.size(); ++i) {
      Inside("path", [&] {
        Inside(std::to_string(i), [&] {
          const std::string name = JsonToBytes(type, names[i]);
          if (name.size() > 255) throw JsonViewError("a path name is at most 255 bytes");
          uint8_t pstr[256];
          pstr[0] = static_cast<uint8_t>(name.size());
          std::memcpy(pstr + 1, name.data(), name.size());
          const int32_t status = FAppendName(fresh.Get(), pstr);
          if (status == kStatusOutOfMemory) OutOfMemory();
          if (status != kStatusNoError)
            throw JsonViewError("not a path name: names are 1 to 255 bytes, without NUL, '/' or '\\'");
        });
      });
    }
  }
  // The old path is destroyed only once the new one is complete, so a failed read leaves the
  // datum's old path in place.
  auto old = Load<Path>(data);
  FDestroyPath(&old);
  Store(data, fresh.Release());
}

// --- containers --------------------------------------------------------------------------------

JsonValue HexObject(const void* data, size_t size) {
  // Byte blocks are always shown as hex, even when their bytes happen to be text.
  JsonValue object = JsonValue::object();
  object["bytes"] = LowerHex(Bytes(data), size);
  return object;
}

// The hex must decode to exactly the type's data size (a negative size counts as 0); a shorter or
// longer value is refused, not padded or cut.
void JsonToBlock(const TD& type, const JsonValue& value, void* data) {
  std::string bytes;
  if (!HexObjectBytes(value, &bytes)) Expected("{\"bytes\": hex}", type, value);
  const auto size = static_cast<size_t>(std::max(type.DataSize(), 0));
  if (bytes.size() != size)
    throw JsonViewError(KindName(type) + " holds " + std::to_string(size) + " bytes, not " + std::to_string(bytes.size()));
  std::memcpy(data, bytes.data(), size);
}

// The elements of the array at `data`: their count, where the first lies (null when none) and the
// dimension sizes.
struct ArrayContents {
  // Sizes of each dimension, read from the start of the array's block.
  std::vector<int32_t> dims;
  // Product of the dimension sizes.
  int64_t count = 0;
  // The first element, or null when the handle is null.
  uint8_t* first = nullptr;
};

// The block starts with nDims 32-bit sizes, then the elements. A null handle gives all-zero sizes
// and no elements. Otherwise the sizes are copied out, multiplied with an overflow check, and the
// end of the last element is checked against the block size. For sizes [3, 4] and 8-byte elements,
// count is 12 and the first element's offset plus 96 must not exceed the block.
ArrayContents ContentsOf(const TDRArray& array, const void* data) {
  ArrayContents contents;
  const int32_t nDims = array.GetNumDims();
  contents.dims.assign(static_cast<size_t>(std::max(nDims, 0)), 0);
  const auto h = Load<UHandle>(data);
  if (h == nullptr) return contents;
  const size_t blockSize = DSGetHandleSize(h);
  if (blockSize < contents.dims.size() * sizeof(int32_t)) throw JsonViewError("the array's block is damaged");
  if (!contents.dims.empty()) std::memcpy(contents.dims.data(), *h, contents.dims.size() * sizeof(int32_t));
  int32_t overflow = 0;
  contents.count = NArrayElts(nDims, contents.dims.data(), &overflow);
  if (overflow != 0) throw JsonViewError("the array's sizes overflow");
  contents.first = static_cast<uint8_t*>(array.GetFirstElementPtr(h));
  const auto eltSize = static_cast<uint64_t>(std::max(array.GetEltTD().DataSize(), 0));
  if (contents.count > 0 &&
      (contents.first == nullptr ||
       static_cast<uint64_t>(contents.first - *h) + eltSize * static_cast<uint64_t>(contents.count) > blockSize))
    throw JsonViewError("the array's block is smaller than its sizes say");
  return contents;
}

// A one-dimensional array is a plain JSON array. Any other rank is {"dims": [...], "elements":
// [...]}, with the elements flattened in stored order.
JsonValue ArrayToJson(const TD& type, const void* data, bool named) {
  const TDRArray array = vellum::As<TDRArray>(type);
  const TDR element = array.GetEltTD();
  if (!array || !element) throw JsonViewError("the array type has no element");
  const ArrayContents contents = ContentsOf(array, data);
  const int64_t eltSize = element.DataSize();
  JsonValue elements = JsonValue::array();
  for (int64_t i = 0; i < contents.count; ++i) elements.push_back(DataToJson(element, contents.first + i * eltSize, named));
  if (contents.dims.size() == 1) return elements;
  JsonValue object = JsonValue::object();
  object["dims"] = contents.dims;
  object["elements"] = std::move(elements);
  return object;
}

// The dimension sizes and elements a JSON value gives for an array of `nDims` dimensions.
std::vector<int32_t> ArrayShape(const TD& type, const JsonValue& value, int32_t nDims, const JsonValue** elements) {
  // Only a one-dimensional array may be given as a plain list, and its length must fit a 32-bit
  // size.
  if (value.is_array() && nDims == 1) {
    if (value.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
      throw JsonViewError("too many elements for an array");
    *elements = &value;
    return {static_cast<int32_t>(value.size())};
  }
  const bool shaped = value.is_object() && value.size() == 2 && value.contains("dims") && value.contains("elements");
  if (!shaped) {
    Expected(nDims == 1 ? "an array or {\"dims\": [...], \"elements\": [...]}" : "{\"dims\": [...], \"elements\": [...]}",
             type, value);
  }
  const JsonValue& dims = value["dims"];
  if (!dims.is_array() || dims.size() != static_cast<size_t>(nDims))
    throw JsonViewError("\"dims\" must list " + std::to_string(nDims) + " size(s)");
  std::vector<int32_t> sizes;
  // The product, held below 2^32 (any larger count cannot match the elements given).
  uint64_t product = 1;
  for (const JsonValue& d : dims) {
    // Sizes must be JSON integers from 0 to 2147483647; negatives and fractions are refused with
    // the same message.
    if (!d.is_number_integer() || d.get<int64_t>() < 0 || d.get<int64_t>() > std::numeric_limits<int32_t>::max())
      throw JsonViewError("\"dims\" must hold sizes from 0 to 2147483647");
    sizes.push_back(static_cast<int32_t>(d.get<int64_t>()));
    product = std::min<uint64_t>(product * static_cast<uint64_t>(sizes.back()), uint64_t{1} << 32);
  }
  const JsonValue& list = value["elements"];
  if (!list.is_array()) throw JsonViewError("\"elements\" must be an array");
  if (list.size() != product) {
    throw JsonViewError("\"dims\" call for " + (product >> 32 != 0 ? std::string("more than 2^32") : std::to_string(product)) +
                        " element(s), \"elements\" holds " + std::to_string(list.size()));
  }
  *elements = &list;
  return sizes;
}

// Checks each given size against the type's size word for that dimension: a fixed dimension must
// match exactly, and a bounded one must not exceed its limit.
void JsonToArray(const TD& type, const JsonValue& value, void* data) {
  const TDRArray array = vellum::As<TDRArray>(type);
  const TDR element = array.GetEltTD();
  if (!array || !element) throw JsonViewError("the array type has no element");
  const int32_t nDims = array.GetNumDims();
  const JsonValue* elements = nullptr;
  const std::vector<int32_t> dims = ArrayShape(type, value, nDims, &elements);
  for (int32_t d = 0; d < nDims; ++d) {
    const int32_t word = array.GetDimSize(d);
    const int32_t limit = vellum::bound::Length(word);
    const int32_t given = dims[static_cast<size_t>(d)];
    const std::string which = nDims == 1 ? std::string("the array") : "dimension " + std::to_string(d);
    if (vellum::bound::IsFixed(word) && given != limit)
      throw JsonViewError(which + " has fixed size " + std::to_string(limit) + ", not " + std::to_string(given));
    if (vellum::bound::IsBounded(word) && given > limit)
      throw JsonViewError(which + " holds at most " + std::to_string(limit) + " elements, not " + std::to_string(given));
  }
  // The element count is that of the JSON list, which ArrayShape already matched to the product of
  // the sizes.
  const auto count = static_cast<int32_t>(elements->size());
  auto h = Load<UHandle>(data);
  // A variable array is resized to the new sizes. The handle is stored back before the status is
  // checked, so a block that moved is not lost even when sizing fails.
  if (array.BoundedOrFixed() == vellum::bound::kVariable) {
    const int32_t status = array.SetArraySize(&h, count, dims.data());
    Store(data, h);
    if (status == kStatusOutOfMemory) OutOfMemory();
    if (status != kStatusNoError) throw JsonViewError("cannot size the array (status " + std::to_string(status) + ")");
  } else {
    // Bounded and fixed arrays keep the block their default data preallocated.
    if (h == nullptr) {
      if (count == 0) return;
      throw JsonViewError("the array has no preallocated block");
    }
    if (DSGetHandleSize(h) < dims.size() * sizeof(int32_t)) throw JsonViewError("the array's block is damaged");
    // Only the size header is rewritten here; the elements are read in the loop below.
    if (!dims.empty()) std::memcpy(*h, dims.data(), dims.size() * sizeof(int32_t));
  }
  if (count == 0) return;
  // ContentsOf reads the sizes just written, so the element pointer and the size check both use
  // the new shape; a preallocated block too small for it is refused there.
  const ArrayContents contents = ContentsOf(array, data);
  const int64_t eltSize = element.DataSize();
  // A plain list reports element errors at "/<i>", a shaped object at "/elements/<i>".
  const bool plain = value.is_array();
  for (int32_t i = 0; i < count; ++i) {
    const auto convert = [&] { JsonToData(element, (*elements)[static_cast<size_t>(i)], contents.first + i * eltSize); };
    if (plain) {
      Inside(std::to_string(i), convert);
    } else {
      Inside("elements", [&] { Inside(std::to_string(i), convert); });
    }
  }
}

// The element names, when every element has one, all differ and all can be JSON keys.
bool ElementNames(const TDRCluster& cluster, std::vector<std::string>* names) {
  // Fails on any unnamed element, name lookup error, non-UTF-8 name or repeated name; names are
  // collected in element order.
  std::set<std::string> seen;
  for (int32_t i = 0; i < cluster.GetNumElts(); ++i) {
    std::string name;
    const TDR element = cluster.GetEltTD(i);
    if (!element || element.GetName(&name) != kStatusNoError || name.empty() || !IsUtf8(name)) return false;
    if (!seen.insert(name).second) return false;
    names->push_back(name);
  }
  return true;
}

// Becomes an object only when names are asked for, the cluster has elements, and ElementNames
// succeeds; otherwise it is a positional array, and an empty cluster is [].
JsonValue ClusterToJson(const TD& type, const void* data, bool named) {
  const TDRCluster cluster = vellum::As<TDRCluster>(type);
  const int32_t n = cluster.GetNumElts();
  std::vector<std::string> names;
  const bool asObject = named && n > 0 && ElementNames(cluster, &names);
  JsonValue result = asObject ? JsonValue::object() : JsonValue::array();
  for (int32_t i = 0; i < n; ++i) {
    JsonValue element = DataToJson(cluster.GetEltTD(i), Bytes(data) + cluster.GetEltOffset(i), named);
    if (asObject) {
      result[names[static_cast<size_t>(i)]] = std::move(element);
    } else {
      result.push_back(std::move(element));
    }
  }
  return result;
}

// Either form is read whatever form was written. An array is positional and must have exactly n
// items. An object needs usable names, refuses keys that name no element, and needs every element
// present.
void JsonToCluster(const TD& type, const JsonValue& value, void* data) {
  const TDRCluster cluster = vellum::As<TDRCluster>(type);
  const int32_t n = cluster.GetNumElts();
  const auto convert = [&](int32_t i, const JsonValue& part) {
    JsonToData(cluster.GetEltTD(i), part, Bytes(data) + cluster.GetEltOffset(i));
  };
  if (value.is_array()) {
    if (value.size() != static_cast<size_t>(n))
      throw JsonViewError("the cluster has " + std::to_string(n) + " element(s), the array " + std::to_string(value.size()));
    for (int32_t i = 0; i < n; ++i) Inside(std::to_string(i), [&] { convert(i, value[static_cast<size_t>(i)]); });
    return;
  }
  if (!value.is_object()) Expected("an array or an object", type, value);
  std::vector<std::string> names;
  if (!ElementNames(cluster, &names))
    throw JsonViewError("the cluster's elements lack distinct names: give them as an array");
  for (const auto& [key, part] : value.items()) {
    bool known = false;
    // Each key is compared with every name, so the check takes keys times names comparisons.
    for (const std::string& name : names) known = known || name == key;
    if (!known) throw JsonViewError("the cluster has no element named \"" + key + "\"");
  }
  for (int32_t i = 0; i < n; ++i) {
    const std::string& name = names[static_cast<size_t>(i)];
    if (!value.contains(name)) throw JsonViewError("element \"" + name + "\" is missing");
    Inside(name, [&] { convert(i, value[name]); });
  }
}

// The blocks lie back to back, each one element data size apart; one JSON item is shown per block.
JsonValue RepeatedToJson(const TD& type, const void* data, bool named) {
  const TDRRepeatedBlock repeated = vellum::As<TDRRepeatedBlock>(type);
  const TDR element = repeated.GetEltTD();
  if (!element) throw JsonViewError("the repeated block has no element");
  const int64_t stride = element.DataSize();
  JsonValue result = JsonValue::array();
  for (uint32_t k = 0; k < repeated.GetNumBlocks(); ++k) result.push_back(DataToJson(element, Bytes(data) + stride * k, named));
  return result;
}

// The JSON array must have exactly as many items as the type repeats its block; each is read under
// "/<k>".
void JsonToRepeated(const TD& type, const JsonValue& value, void* data) {
  const TDRRepeatedBlock repeated = vellum::As<TDRRepeatedBlock>(type);
  const TDR element = repeated.GetEltTD();
  if (!element) throw JsonViewError("the repeated block has no element");
  if (!value.is_array()) Expected("an array", type, value);
  if (value.size() != repeated.GetNumBlocks())
    throw JsonViewError("the block repeats " + std::to_string(repeated.GetNumBlocks()) + " time(s), not " +
                        std::to_string(value.size()));
  const int64_t stride = element.DataSize();
  for (uint32_t k = 0; k < repeated.GetNumBlocks(); ++k)
    Inside(std::to_string(k), [&] { JsonToData(element, value[k], Bytes(data) + stride * k); });
}

// --- refnums ----------------------------------------------------------------------------------

// The kinds that hold a pointer-sized reference take 8 bytes here; the others a 32-bit cookie.
bool HoldsWideReference(const TD& type) { return type.DataSize() == 8; }

// Tag-style refnums name their object by its resource-name text when the reference manager knows
// one; every other value is its number.
JsonValue RefnumToJson(const TD& type, const void* data) {
  // A tag refnum is shown as text only when the reference manager can name it; otherwise it falls
  // through to its number, like every other refnum.
  if (type.IsRefnumTag() != 0) {
    std::string text;
    if (GetReferenceManagerForVellum()->RefnumToText(type, data, &text) == kStatusNoError) return BytesToJson(text);
  }
  if (HoldsWideReference(type)) return JsonValue(Load<uint64_t>(data));
  return JsonValue(Load<uint32_t>(data));
}

// For a tag refnum, a JSON number is always taken as the raw value and any other JSON value as the
// name text. Other refnums take only an unsigned integer of 64 or 32 bits, matching their data
// size.
void JsonToRefnum(const TD& type, const JsonValue& value, void* data) {
  if (type.IsRefnumTag() != 0 && !value.is_number()) {
    const std::string text = JsonToBytes(type, value);
    const int32_t status = GetReferenceManagerForVellum()->TextToRefnum(type, text, data);
    if (status == kStatusOutOfMemory) OutOfMemory();
    if (status != kStatusNoError)
      throw JsonViewError("no refnum is named " + value.dump() + " (status " + std::to_string(status) + ")");
    return;
  }
  if (HoldsWideReference(type)) return JsonToInteger<uint64_t>(type, value, data);
  JsonToInteger<uint32_t>(type, value, data);
}

// --- fixed point ---------------------------------------------------------------------------------

// One part of a fixed-point value: the exact decimal text, or {"value": text, "overflow": bool}
// when the type keeps an overflow status.
JsonValue FixedPointPartToJson(const TDRFixedPoint& type, const uint8_t* part) {
  // The overflow status is bit 0 of the byte right after the 8 value bytes.
  JsonValue text(type.GetValue(part).toDecimalString());
  if (!type.OverflowStatusAllocated()) return text;
  JsonValue object = JsonValue::object();
  object["value"] = std::move(text);
  object["overflow"] = (part[8] & 1) != 0;
  return object;
}

// With a status, the object must have exactly "value" and "overflow", the latter a boolean. The
// text is parsed in the type's own word length, integer word length and signedness, must be
// consumed to its end, and must lie within the type's range. The status byte is written only after
// the value, as 0 or 1.
void JsonToFixedPointPart(const TDRFixedPoint& type, const JsonValue& value, uint8_t* part) {
  const bool withStatus = type.OverflowStatusAllocated();
  const JsonValue* text = &value;
  if (withStatus) {
    if (!value.is_object() || value.size() != 2 || !value.contains("value") || !value.contains("overflow") ||
        !value["overflow"].is_boolean()) {
      Expected("{\"value\": decimal string, \"overflow\": true or false}", type, value);
    }
    text = &value["value"];
  }
  if (!text->is_string()) Expected("a decimal string", type, *text);
  const std::string digits = text->get<std::string>();
  const FXPMeta format(static_cast<int>(type.WordLength()), type.IntegerWordLength(), type.IsSigned() != 0);
  const char* end = nullptr;
  const FXP parsed = FXP::fromDecimalString(format, digits.c_str(), &end);
  // Empty text is refused apart, since for "" the parse end already equals the end of the text.
  if (digits.empty() || end != digits.c_str() + digits.size())
    throw JsonViewError("\"" + digits + "\" is not a decimal number that fits " + KindName(type));
  if (parsed < type.RangeMin() || parsed > type.RangeMax())
    throw JsonViewError("\"" + digits + "\" is outside the range of " + ToString(type));
  type.SetValue(part, parsed);
  if (withStatus) part[8] = value["overflow"].get<bool>() ? 1 : 0;
}

JsonValue FixedPointToJson(const TDR& type, const void* data) {
  // For a complex type the imaginary part's offset comes from the complex descriptor; both parts
  // use the same part descriptor.
  const TDRFixedPoint fxp(type.GetImpPtr(), 1);
  if (type.IsComplex() == 0) return FixedPointPartToJson(fxp, Bytes(data));
  const auto partSize = static_cast<size_t>(TDRComplexFixedPoint(type.GetImpPtr(), 1).GetOffsetOfImaginaryData());
  return ComplexToJson(data, partSize, [&](const uint8_t* part) { return FixedPointPartToJson(fxp, part); });
}

void JsonToFixedPoint(const TDR& type, const JsonValue& value, void* data) {
  const TDRFixedPoint fxp(type.GetImpPtr(), 1);
  if (type.IsComplex() == 0) return JsonToFixedPointPart(fxp, value, Bytes(data));
  const auto partSize = static_cast<size_t>(TDRComplexFixedPoint(type.GetImpPtr(), 1).GetOffsetOfImaginaryData());
  JsonToComplex(type, value, data, partSize,
                [&](const JsonValue& part, uint8_t* at) { JsonToFixedPointPart(fxp, part, at); });
}

// --- variants ----------------------------------------------------------------------------------

// Variants nest through their data and attributes, in JSON as in flattened data: both views stop
// at the depth flattened data allows.
class VariantNesting {
 public:
  // Depth is counted per thread. The check comes before the increment, and a constructor that
  // throws never runs its destructor, so the count stays balanced. Each VariantToJson and
  // JsonToVariant call holds one while it runs, so nesting through data and through attributes
  // both count.
  VariantNesting() {
    if (depth_ >= static_cast<int>(kMaxTypeNestingDepth))
      throw JsonViewError("variants nested deeper than " + std::to_string(kMaxTypeNestingDepth) + " levels");
    ++depth_;
  }
  ~VariantNesting() { --depth_; }
  VariantNesting(const VariantNesting&) = delete;
  VariantNesting& operator=(const VariantNesting&) = delete;

 private:
  static inline thread_local int depth_ = 0;
};

// The notation when it reads back as this very descriptor, otherwise the type string.
JsonValue VariantTypeToJson(const TDR& type) {
  // The notation is kept only when parsing it yields an equal descriptor; otherwise the flattened
  // type string is shown as a hex object.
  std::string text = TypeToInterpretedString(type);
  if (InterpretedStringToType(text) == type) return JsonValue(std::move(text));
  vellum::OwnedHandle flat;
  if (const int32_t status = FlattenOneType(nullptr, type, flat.Out(), nullptr); status != kStatusNoError)
    throw JsonViewError("cannot write the variant's type string (status " + std::to_string(status) + ")");
  return HexObject(flat.Bytes().data(), flat.Bytes().size());
}

// Mirrors VariantTypeToJson: a string is parsed as notation, and a {"bytes": ...} object is
// unflattened as a type string.
TDR JsonToVariantType(const JsonValue& value) {
  if (value.is_string()) {
    TDR type = InterpretedStringToType(value.get_ref<const std::string&>());
    if (!type) throw JsonViewError("\"type\": no type reads from \"" + value.get<std::string>() + "\"");
    return type;
  }
  std::string bytes;
  if (!HexObjectBytes(value, &bytes)) throw JsonViewError("\"type\" must be notation text or {\"bytes\": type string}");
  TDR type;
  const int32_t status = UnFlattenOneType(nullptr, reinterpret_cast<const uint8_t*>(bytes.data()),
                                          static_cast<uint32_t>(bytes.size()), &type, nullptr);
  if (status != kStatusNoError || !type) throw JsonViewError("\"type\": the type string does not read back");
  return type;
}

// A datum without a view of its own travels as its flattened bytes.
JsonValue FlattenedToJson(const TDR& type, const void* data) {
  // Written with the running application's version, the same version JsonToFlattened reads with.
  OutputBuf out;
  KoDataWriter writer(&out, PXApp::Instance().GetVersion(), nullptr, 0);
  if (const int32_t status = writer.WriteData(type, data, 1); status != kStatusNoError)
    throw JsonViewError("cannot flatten the variant's datum (status " + std::to_string(status) + ")");
  return HexObject(out.Bytes().data(), out.Bytes().size());
}

// The hex must hold exactly one flattened datum; leftover bytes are refused with their count.
void JsonToFlattened(const TDR& type, const JsonValue& value, void* data) {
  std::string bytes;
  if (!HexObjectBytes(value, &bytes)) throw JsonViewError(NoView(type) + ": give its flattened data as {\"bytes\": hex}");
  InputBuf in(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  KoDataReader reader(&in, PXApp::Instance().GetVersion(), nullptr, nullptr, 0);
  if (const int32_t status = reader.ReadData(type, data, 1); status != kStatusNoError)
    throw JsonViewError("the flattened datum does not read back (status " + std::to_string(status) + ")");
  if (reader.BytesLeft() != 0) throw JsonViewError(std::to_string(reader.BytesLeft()) + " bytes follow the flattened datum");
}

// A null variant is JSON null, and a variant with no type is shown as the void type. A datum is
// shown in its own view when JsonViewRefusal allows it and as flattened hex otherwise. Each
// attribute is shown recursively, and its errors are placed at "/attributes/<name>".
JsonValue VariantToJson(const KoVariant* variant, bool named) {
  if (variant == nullptr) return JsonValue(nullptr);
  const VariantNesting nesting;
  const TDR type = variant->GetType().IsNull() ? GetVoidTD() : variant->GetType();
  JsonValue object = JsonValue::object();
  object["type"] = VariantTypeToJson(type);
  Inside("value", [&] {
    if (variant->GetData() == nullptr) {
      object["value"] = JsonValue(nullptr);
    } else {
      object["value"] = JsonViewRefusal(type).empty() ? DataToJson(type, variant->GetData(), named)
                                                      : FlattenedToJson(type, variant->GetData());
    }
  });
  JsonValue attributes = JsonValue::object();
  for (auto it = variant->GetAttrMapBegin(); it != variant->GetAttrMapEnd(); ++it) {
    const std::string name(it->first.data(), it->first.size());
    Inside("attributes", [&] { Inside(name, [&] { attributes[name] = VariantToJson(it->second.get(), named); }); });
  }
  object["attributes"] = std::move(attributes);
  return object;
}

// A fresh variant read from `value`; null for JSON null.
KoVariantPtr JsonToVariant(const JsonValue& value) {
  // The type is read first because SetContents makes a default datum of that type. A non-null data
  // pointer afterwards means the type has data, and only then is "value" required. "attributes" is
  // optional.
  if (value.is_null()) return KoVariantPtr();
  if (!value.is_object() || !value.contains("type")) throw JsonViewError("expected null or {\"type\": ..., \"value\": ...} for a variant");
  const VariantNesting nesting;
  KoVariantPtr variant(KoVariant::Create());
  if (variant == nullptr) OutOfMemory();
  TDR type;
  Inside("type", [&] { type = JsonToVariantType(value["type"]); });
  if (const int32_t status = variant->SetContents(nullptr, type, 0, 0, 0, 0, 0, nullptr); status != kStatusNoError)
    throw JsonViewError("cannot store a datum of the variant's type (status " + std::to_string(status) + ")");
  if (void* data = KoVariantGetDataPtr(variant.get())) {
    if (!value.contains("value")) throw JsonViewError("a variant of a type with data needs a \"value\"");
    Inside("value", [&] {
      if (JsonViewRefusal(type).empty()) {
        JsonToData(type, value["value"], data);
      } else {
        JsonToFlattened(type, value["value"], data);
      }
    });
  }
  if (!value.contains("attributes")) return variant;
  const JsonValue& attributes = value["attributes"];
  if (!attributes.is_object()) throw JsonViewError("\"attributes\" must be an object of variants by name");
  for (const auto& [name, attribute] : attributes.items()) {
    // The structured bindings are rebound as init-captures because C++17 lambdas cannot capture
    // structured bindings directly.
    Inside("attributes", [&, &name = name, &attribute = attribute] { Inside(name, [&] {
      if (name.empty()) throw JsonViewError("an attribute needs a name");
      const KoVariantPtr read = JsonToVariant(attribute);
      const KoVariant empty;
      // A null attribute is stored as an empty variant rather than skipped.
      if (const int32_t status = variant->SetAttribute(name, read != nullptr ? *read : empty, nullptr, 0); status != kStatusNoError)
        throw JsonViewError("cannot store the attribute (status " + std::to_string(status) + ")");
    }); });
  }
  return variant;
}

// The slot holds a pointer to the variant, possibly null, not the variant itself.
JsonValue VariantSlotToJson(const void* data, bool named) { return VariantToJson(Load<const KoVariant*>(data), named); }

// A variant read as empty is stored as a null pointer. The old variant is released only after the
// new one is fully read, so a failed read leaves the slot as it was.
void JsonToVariantSlot(const JsonValue& value, void* data) {
  KoVariantPtr read = JsonToVariant(value);
  if (read != nullptr && read->IsEmpty()) read.reset();
  if (KoVariant* old = Load<KoVariant*>(data)) old->Release();
  Store(data, read.release());
}

// --- measurement data ------------------------------------------------------------------------------
// A timestamp is ISO 8601 UTC text, "1970-01-01T00:00:00.5Z": the host counts seconds from
// 1970-01-01T00:00:00Z. The fraction of a second is 64 bits, and every such binary fraction has a
// decimal expansion of at most 64 digits: the text carries that expansion exactly (trailing zeros
// dropped), so it reads back to the same 128 bits. Years beyond 0000 to 9999 carry a sign.

__extension__ typedef __int128 Int128;
// The signed type carries the day and second arithmetic so that days times 86400 cannot overflow
// before the range check; the unsigned one lets the fraction times 10 keep its carry in the high
// bits.
__extension__ typedef unsigned __int128 UInt128;

constexpr int64_t kHostEpochDays = 0;  // the time counts from 1970-01-01T00:00:00Z, as the POSIX clock does
// No leap seconds: each day counts exactly 86400 seconds.
constexpr int64_t kSecondsPerDay = 86400;

// Days from 1970-01-01 of a proleptic Gregorian date, and back.
Int128 DaysFromCivil(Int128 y, int m, int d) {
  // Counts years from March, so January and February belong to the previous year and the leap day
  // falls at a year's end. Tracing 1970-01-01: y = 1969, era = 4, yoe = 369, doy = 306, doe =
  // 135080, and 4 * 146097 + 135080 - 719468 = 0.
  y -= m <= 2 ? 1 : 0;
  const Int128 era = (y >= 0 ? y : y - 399) / 400;
  const Int128 yoe = y - era * 400;
  // Day of the year counted from March 1: March 1 gives (153 * 0 + 2) / 5 + 0 = 0, and January 1
  // gives (153 * 10 + 2) / 5 = 306.
  const Int128 doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const Int128 doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// Inverse of DaysFromCivil. For days = 0: z = 719468, era = 4, doe = 135080, yoe = 369, doy = 306,
// mp = 10, so day 1, month 1, year 369 + 1600 + 1 = 1970.
void CivilFromDays(int64_t days, int64_t* year, int* month, int* day) {
  const Int128 z = static_cast<Int128>(days) + 719468;
  const Int128 era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<int64_t>(z - era * 146097);
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  *day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  *month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  *year = static_cast<int64_t>(static_cast<Int128>(yoe) + era * 400 + (*month <= 2 ? 1 : 0));
}

// Seconds are split into days and a second of the day by floor division. -1 second gives days -1
// and rest 86399, which prints 1969-12-31T23:59:59Z.
std::string TimestampText(const ATime128& time) {
  const Int128 seconds = time.seconds;
  Int128 days = seconds / kSecondsPerDay;
  Int128 rest = seconds % kSecondsPerDay;
  if (rest < 0) {
    rest += kSecondsPerDay;
    --days;
  }
  int64_t year = 0;
  int month = 0;
  int day = 0;
  CivilFromDays(static_cast<int64_t>(days + kHostEpochDays), &year, &month, &day);
  char head[64];
  // Years under 0 take '-' and years over 9999 take '+', with at least four digits, so year -1
  // prints "-0001".
  const char* sign = year < 0 ? "-" : (year > 9999 ? "+" : "");
  const uint64_t magnitude = year < 0 ? 0 - static_cast<uint64_t>(year) : static_cast<uint64_t>(year);
  const auto r = static_cast<int>(rest);
  std::snprintf(head, sizeof head, "%s%04llu-%02d-%02dT%02d:%02d:%02d", sign, static_cast<unsigned long long>(magnitude),
                month, day, r / 3600, r / 60 % 60, r % 60);
  std::string text = head;
  // Each pass multiplies the 64-bit fraction by 10, takes the top bits as the next digit and keeps
  // the low 64 bits. Every pass removes a factor of two, so it ends within 64 digits. A fraction
  // of 2^63 gives 5 * 2^64, digit 5 and remainder 0, so the text ends ".5Z".
  if (time.fraction != 0) {
    text += '.';
    UInt128 f = time.fraction;
    while (f != 0) {
      f *= 10;
      text += static_cast<char>('0' + static_cast<int>(f >> 64));
      // Keeps only the low 64 bits, the part still to be expanded.
      f &= ~uint64_t{0};
    }
  }
  return text + "Z";
}

// The fraction 0.digits as 64 bits, rounded to nearest; *carry when it rounds up to a second.
uint64_t FractionBits(std::string digits, bool* carry) {
  uint64_t bits = 0;
  // Doubles the decimal fraction in place and returns the digit carried out of it, which is the
  // next binary digit. For "5", the first call leaves "0" and returns 1, so the result is 2^63.
  const auto doubled = [&digits] {
    int c = 0;
    for (size_t i = digits.size(); i-- > 0;) {
      const int v = (digits[i] - '0') * 2 + c;
      digits[i] = static_cast<char>('0' + v % 10);
      c = v / 10;
    }
    return c;
  };
  // Sixty-four doublings give the 64 bits, most significant first.
  for (int i = 0; i < 64; ++i) bits = (bits << 1) | static_cast<uint64_t>(doubled());
  *carry = false;
  // A sixty-fifth doubling decides the rounding; a 1 rounds up, so ties go up. When all 64 bits
  // were set, the increment wraps to 0 and carry asks the caller to add a whole second.
  if (doubled() != 0) {
    *carry = bits == ~uint64_t{0};
    ++bits;
  }
  return bits;
}

// Reads exactly count digits; running out of text or meeting a non-digit throws the same format
// message.
int ReadDigits(std::string_view text, size_t* at, size_t count) {
  if (*at + count > text.size()) throw JsonViewError("a timestamp is ISO 8601 text such as \"2024-05-01T12:00:00Z\"");
  int value = 0;
  for (size_t i = 0; i < count; ++i) {
    const char c = text[*at + i];
    if (c < '0' || c > '9') throw JsonViewError("a timestamp is ISO 8601 text such as \"2024-05-01T12:00:00Z\"");
    value = value * 10 + (c - '0');
  }
  *at += count;
  return value;
}

// Fields after the year have fixed widths, while the year takes an optional sign and 4 to 20
// digits. Past 20 digits the loop stops and the next character is not '-', so the text is refused.
ATime128 TimestampFromText(std::string_view text) {
  const std::string malformed = "a timestamp is ISO 8601 text such as \"2024-05-01T12:00:00Z\"";
  size_t at = 0;
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    ++at;
  }
  Int128 year = 0;
  const size_t yearStart = at;
  while (at < text.size() && text[at] >= '0' && text[at] <= '9' && at - yearStart < 20) year = year * 10 + (text[at++] - '0');
  // Fewer than four year digits, or no '-' right after them, is malformed.
  if (at - yearStart < 4 || at >= text.size() || text[at] != '-') throw JsonViewError(malformed);
  ++at;
  const auto expect = [&](char c) {
    if (at >= text.size() || text[at] != c) throw JsonViewError(malformed);
    ++at;
  };
  const int month = ReadDigits(text, &at, 2);
  expect('-');
  const int day = ReadDigits(text, &at, 2);
  expect('T');
  const int hour = ReadDigits(text, &at, 2);
  expect(':');
  const int minute = ReadDigits(text, &at, 2);
  expect(':');
  const int second = ReadDigits(text, &at, 2);
  std::string digits;
  // The fraction is optional, but a '.' must be followed by at least one digit; any number of
  // digits is taken.
  if (at < text.size() && text[at] == '.') {
    ++at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') digits += text[at++];
    if (digits.empty()) throw JsonViewError(malformed);
  }
  expect('Z');
  if (at != text.size()) throw JsonViewError(malformed);
  // February is allowed 29 days here; whether the year is a leap year is checked once the sign is
  // applied.
  static constexpr int kMonthDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12 || day < 1 || day > kMonthDays[month - 1] || hour > 23 || minute > 59 || second > 59)
    throw JsonViewError("the timestamp \"" + std::string(text) + "\" names no time");
  if (negative) year = -year;
  // C++ remainders of negative years keep their sign, but divisibility still comes out right, so
  // year 0 and -4 count as leap years.
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (month == 2 && day == 29 && !leap) throw JsonViewError("the timestamp \"" + std::string(text) + "\" names no time");
  const Int128 days = DaysFromCivil(year, month, day) - kHostEpochDays;
  bool carry = false;
  ATime128 time;
  // A fraction that rounds up to a whole second adds one to the seconds instead.
  time.fraction = digits.empty() ? 0 : FractionBits(digits, &carry);
  const Int128 seconds = days * kSecondsPerDay + hour * 3600 + minute * 60 + second + (carry ? 1 : 0);
  // The count must fit the 64-bit seconds field; the 128-bit sum is checked before it is narrowed.
  if (seconds < std::numeric_limits<int64_t>::min() || seconds > std::numeric_limits<int64_t>::max())
    throw JsonViewError("the timestamp \"" + std::string(text) + "\" is out of range");
  time.seconds = static_cast<int64_t>(seconds);
  return time;
}

JsonValue TimestampToJson(const void* data) { return JsonValue(TimestampText(Load<ATime128>(data))); }

// Text, or a number of seconds since the host's epoch.
void JsonToTimestamp(const TD& type, const JsonValue& value, void* data) {
  // A JSON number is taken as seconds since the epoch and converted from a double, so it is
  // rounded like one.
  if (value.is_string()) return Store(data, TimestampFromText(value.get<std::string>()));
  if (value.is_number()) return Store(data, ATime128FromDouble(value.get<double>()));
  Expected("ISO 8601 text", type, value);
}

// Waveforms and their kin: an object keyed by element name, whatever --named says.
JsonValue MeasureDataToJson(const TDR& type, const void* data, bool named) {
  // The measurement datum's element is read as a cluster. When its names are unusable this falls
  // back to ClusterToJson, which follows the named flag.
  const TDRCluster cluster(TDRMeasureData(type.GetImpPtr(), 1).GetEltTD().GetImpPtr(), 1);
  std::vector<std::string> names;
  if (!cluster || !ElementNames(cluster, &names)) return ClusterToJson(cluster, data, named);
  JsonValue result = JsonValue::object();
  for (int32_t i = 0; i < cluster.GetNumElts(); ++i)
    result[names[static_cast<size_t>(i)]] = DataToJson(cluster.GetEltTD(i), Bytes(data) + cluster.GetEltOffset(i), named);
  return result;
}

// A default datum of `type` for the scope: what a JSON element is read into before it is
// inserted into its collection.
class Element {
 public:
  // The buffer has at least one byte so that a zero-size type still has a valid pointer. It starts
  // as the type's default data, and the destructor deflates whatever it holds at scope end, also
  // when a conversion throws.
  explicit Element(const TDR& type) : type_(type), bytes_(static_cast<size_t>(std::max(type.DataSize(), 1))) {
    if (type.InflateDefData(bytes_.data(), 0, 1, 0) != kStatusNoError) OutOfMemory();
  }
  ~Element() { type_.DeflateData(bytes_.data(), bytes_.data() + bytes_.size(), 1, NormalHandleAllocator()); }
  Element(const Element&) = delete;
  Element& operator=(const Element&) = delete;
  void* Data() { return bytes_.data(); }

 private:
  TDR type_;
  std::vector<uint8_t> bytes_;
};

// Sets are arrays in the set's order; maps arrays of [key, value] pairs in key order.
JsonValue CollectionToJson(const TDR& type, const void* data, bool named) {
  // A null set or map is shown as []. Maps yield one [key, value] array per entry, in the map's
  // iteration order.
  JsonValue result = JsonValue::array();
  if (type.IsSetCollection() != 0) {
    const GSet* set = Load<const GSet*>(data);
    if (set == nullptr) return result;
    const TDR element = vellum::As<TDRSetCollection>(type).GetEltTD();
    void* it = nullptr;
    if (set->IteratorCreate(&it) != kStatusNoError) OutOfMemory();
    for (; !set->IteratorAtEnd(it); set->IteratorNext(it)) result.push_back(DataToJson(element, set->IteratorGet(it), named));
    set->IteratorDestroy(&it);
    return result;
  }
  const GMap* map = Load<const GMap*>(data);
  if (map == nullptr) return result;
  const TDRMapCollection mapType = vellum::As<TDRMapCollection>(type);
  void* it = nullptr;
  if (map->IteratorCreate(&it) != kStatusNoError) OutOfMemory();
  for (; !map->IteratorAtEnd(it); map->IteratorNext(it)) {
    JsonValue entry = JsonValue::array();
    entry.push_back(DataToJson(mapType.GetKeyTD(), map->IteratorGet(it), named));
    entry.push_back(DataToJson(mapType.GetValueTD(), map->IteratorGetValue(it), named));
    result.push_back(std::move(entry));
  }
  map->IteratorDestroy(&it);
  return result;
}

// Built by inserting, so that any order of input gives the collection's own order; a repeated
// element or key is refused.
void JsonToCollection(const TDR& type, const JsonValue& value, void* data) {
  // The datum is reset to default data first, so the old contents are gone before any element is
  // read, and [] leaves the default.
  if (!value.is_array()) Expected("an array", type, value);
  if (type.ResetToDefaultData(data) != kStatusNoError) OutOfMemory();
  if (value.empty()) return;
  if (type.IsSetCollection() != 0) {
    const TDR element = vellum::As<TDRSetCollection>(type).GetEltTD();
    GSet* set = Load<GSet*>(data);
    // A set that does not exist yet is created for the element type and stored before the inserts.
    if (set == nullptr && (set = GSet::Factory(kStdSetChoose, element, nullptr, nullptr)) == nullptr) OutOfMemory();
    Store(data, set);
    for (size_t i = 0; i < value.size(); ++i) {
      Inside(std::to_string(i), [&] {
        Element read(element);
        JsonToData(element, value[i], read.Data());
        bool present = false;
        if (set->Insert(read.Data(), kDataOwnershipSwap, &present) != kStatusNoError) OutOfMemory();
        // The element has already been inserted when present is found, and the whole read fails at
        // "/<i>".
        if (present) throw JsonViewError("the element is in the set already");
      });
    }
    return;
  }
  const TDRMapCollection mapType = vellum::As<TDRMapCollection>(type);
  GMap* map = Load<GMap*>(data);
  // A map that does not exist yet is created for the key and value types; when that fails it is
  // reported as the types being unable to hold data.
  if (map == nullptr &&
      (map = GMap::Factory(kStdMapChoose, mapType.GetKeyTD(), mapType.GetValueTD(), nullptr, nullptr, nullptr)) == nullptr)
    throw JsonViewError("the map's key and value types cannot hold data");
  Store(data, map);
  for (size_t i = 0; i < value.size(); ++i) {
    Inside(std::to_string(i), [&] {
      const JsonValue& entry = value[i];
      // Each entry must be a two-item array; errors in its key or value are reported at "/<i>/0"
      // or "/<i>/1".
      if (!entry.is_array() || entry.size() != 2) throw JsonViewError("expected a [key, value] pair");
      Element key(mapType.GetKeyTD());
      Element item(mapType.GetValueTD());
      Inside("0", [&] { JsonToData(mapType.GetKeyTD(), entry[0], key.Data()); });
      Inside("1", [&] { JsonToData(mapType.GetValueTD(), entry[1], item.Data()); });
      bool existed = false;
      if (map->Insert(key.Data(), kDataOwnershipSwap, item.Data(), kDataOwnershipSwap, &existed, nullptr) != kStatusNoError)
        OutOfMemory();
      if (existed) throw JsonViewError("the key is in the map already");
    });
  }
}

}  // namespace

// --- the kinds, once -----------------------------------------------------------------------------

std::string JsonViewRefusal(const TDR& type) {
  // An empty result means DataToJson and JsonToData handle the type; otherwise it is the reason
  // they would refuse it. The special kinds are tested in the same order as in DataToJson.
  // Containers recurse into their elements, so one nested element without a view refuses the whole
  // type, with that element's reason.
  if (!type) return "the null type has no values";
  if (type.IsRefnum() != 0) return std::string();
  if (type.IsFixedPoint() != 0) return std::string();
  if (type.IsKoVariant() != 0) return std::string();
  if (type.IsTimestamp() != 0) return std::string();
  if (type.IsMDT() != 0) {
    const TDR element = TDRMeasureData(type.GetImpPtr(), 1).GetEltTD();
    return element ? JsonViewRefusal(element) : NoView(type);
  }
  if (type.IsSetCollection() != 0) return JsonViewRefusal(vellum::As<TDRSetCollection>(type).GetEltTD());
  if (type.IsMapCollection() != 0) {
    const TDRMapCollection map = vellum::As<TDRMapCollection>(type);
    // A map must describe exactly two elements, its key and its value.
    if (map.GetNumElts() != 2) return NoView(type);
    if (std::string refusal = JsonViewRefusal(map.GetKeyTD()); !refusal.empty()) return refusal;
    return JsonViewRefusal(map.GetValueTD());
  }
  const TypeCodeInfo* kind = KindOf(type);
  if (kind == nullptr) return NoView(type);
  switch (kind->form) {
    case ValueForm::Array:
      return JsonViewRefusal(vellum::As<TDRArray>(type).GetEltTD());
    case ValueForm::RepeatedBlock:
      return JsonViewRefusal(vellum::As<TDRRepeatedBlock>(type).GetEltTD());
    case ValueForm::Cluster: {
      const TDRCluster cluster = vellum::As<TDRCluster>(type);
      for (int32_t i = 0; i < cluster.GetNumElts(); ++i) {
        if (std::string refusal = JsonViewRefusal(cluster.GetEltTD(i)); !refusal.empty()) return refusal;
      }
      return std::string();
    }
    case ValueForm::Nothing:
    case ValueForm::SignedInteger:
    case ValueForm::UnsignedInteger:
    case ValueForm::Float:
    case ValueForm::Complex:
    case ValueForm::Boolean:
    case ValueForm::StringHandle:
    case ValueForm::Path:
    case ValueForm::ByteBlock:
      return std::string();
    case ValueForm::NoGenericView:
      return NoView(type);
  }
  // Reached only for a form value that matches none of the cases above.
  return NoView(type);
}

// Special kinds are tried before the generic forms; only the first test checks that the type is
// non-null. The named flag is passed down unchanged, and only clusters and measurement data act on
// it.
JsonValue DataToJson(const TDR& type, const void* data, bool named) {
  if (type && type.IsRefnum() != 0) return RefnumToJson(type, data);
  if (type.IsFixedPoint() != 0) return FixedPointToJson(type, data);
  if (type.IsKoVariant() != 0) return VariantSlotToJson(data, named);
  if (type.IsTimestamp() != 0) return TimestampToJson(data);
  if (type.IsMDT() != 0) return MeasureDataToJson(type, data, named);
  if (type.IsSetCollection() != 0 || type.IsMapCollection() != 0) return CollectionToJson(type, data, named);
  const TypeCodeInfo* kind = KindOf(type);
  if (kind == nullptr) throw JsonViewError(NoView(type));
  // The size of one part: the whole value for a number, each half for a complex one. For a complex
  // double it is 8, and the imaginary part starts 8 bytes in.
  const uint8_t bytes = kind->partBytes;
  switch (kind->form) {
    case ValueForm::SignedInteger:
    case ValueForm::UnsignedInteger:
      return WithIntegerType(kind->form, bytes, [&](auto zero) { return IntegerToJson<decltype(zero)>(data); });
    case ValueForm::Float: return FloatPartToJson(bytes, data);
    case ValueForm::Complex:
      return ComplexToJson(data, bytes, [bytes](const uint8_t* part) { return FloatPartToJson(bytes, part); });
    // Any nonzero byte is shown as true.
    case ValueForm::Boolean: return JsonValue(Load<uint8_t>(data) != 0);
    case ValueForm::StringHandle: return StringToJson(data);
    case ValueForm::Path: return PathToJson(data);
    case ValueForm::Array: return ArrayToJson(type, data, named);
    case ValueForm::Cluster: return ClusterToJson(type, data, named);
    case ValueForm::RepeatedBlock: return RepeatedToJson(type, data, named);
    // The whole datum is shown as hex, using the descriptor's data size.
    case ValueForm::ByteBlock: return HexObject(data, static_cast<size_t>(std::max(type.DataSize(), 0)));
    case ValueForm::Nothing: return JsonValue(nullptr);
    case ValueForm::NoGenericView: break;
  }
  throw JsonViewError(NoView(type));
}

// Mirrors DataToJson kind for kind. Each reader writes into the datum at data, replacing handles,
// paths, variants and collections in place as its own code describes.
void JsonToData(const TDR& type, const JsonValue& value, void* data) {
  if (type && type.IsRefnum() != 0) return JsonToRefnum(type, value, data);
  if (type.IsFixedPoint() != 0) return JsonToFixedPoint(type, value, data);
  if (type.IsKoVariant() != 0) return JsonToVariantSlot(value, data);
  if (type.IsTimestamp() != 0) return JsonToTimestamp(type, value, data);
  // Measurement data is read as its element cluster, so it takes an array as well as the object it
  // is shown as.
  if (type.IsMDT() != 0) return JsonToCluster(TDRMeasureData(type.GetImpPtr(), 1).GetEltTD(), value, data);
  if (type.IsSetCollection() != 0 || type.IsMapCollection() != 0) return JsonToCollection(type, value, data);
  const TypeCodeInfo* kind = KindOf(type);
  if (kind == nullptr) throw JsonViewError(NoView(type));
  const uint8_t bytes = kind->partBytes;
  switch (kind->form) {
    case ValueForm::SignedInteger:
    case ValueForm::UnsignedInteger:
      return WithIntegerType(kind->form, bytes, [&](auto zero) { JsonToInteger<decltype(zero)>(type, value, data); });
    case ValueForm::Float: return JsonToFloatPart(type, bytes, value, data);
    case ValueForm::Complex:
      return JsonToComplex(type, value, data, bytes,
                           [&](const JsonValue& part, uint8_t* at) { JsonToFloatPart(type, bytes, part, at); });
    case ValueForm::Boolean:
      if (!value.is_boolean()) Expected("true or false", type, value);
      // Only a JSON boolean is taken, and it is stored as the byte 0 or 1.
      return Store<uint8_t>(data, value.get<bool>() ? 1 : 0);
    case ValueForm::StringHandle: return JsonToString(type, value, data);
    case ValueForm::Path: return JsonToPath(type, value, data);
    case ValueForm::Array: return JsonToArray(type, value, data);
    case ValueForm::Cluster: return JsonToCluster(type, value, data);
    case ValueForm::RepeatedBlock: return JsonToRepeated(type, value, data);
    case ValueForm::ByteBlock: return JsonToBlock(type, value, data);
    case ValueForm::Nothing:
      // A kind that holds nothing takes only null and writes nothing.
      if (!value.is_null()) Expected("null", type, value);
      return;
    case ValueForm::NoGenericView: break;
  }
  // Reached for kinds with no generic view, and for form values outside the cases above.
  throw JsonViewError(NoView(type));
}
