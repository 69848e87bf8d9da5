// Handles of function descriptors (the calling interface of a subroutine: its parameters, their
// connector-pane placement and flags, which outputs may share which inputs' data) and of the
// polymorphic-VI descriptor. Neither describes data: every data operation on them is refused.
#pragma once

#include <cstdint>
#include <vector>

#include "vellum/TDContainerHandles.h"
#include "vellum/TDHandles.h"

// Where the connectors of a subroutine sit: a pane layout (a resource id counted from 4800) and
// one of its eight permutations, packed in 16 bits as ((resource id - 4800) << 3) | permutation.
class ConPanePattern {
 public:
  static constexpr int32_t kFirstResourceId = 4800;

  constexpr ConPanePattern() = default;
  // ((resourceId - 4800) x 8 + permutation), truncated to 16 bits.
  static constexpr ConPanePattern FromResource(int32_t resourceId, int32_t permutation) {
    // In unsigned arithmetic, which wraps as the truncation asks for any id a host may pass.
    const uint32_t offset = static_cast<uint32_t>(resourceId) - static_cast<uint32_t>(kFirstResourceId);
    return ConPanePattern(static_cast<uint16_t>((offset * 8u + static_cast<uint32_t>(permutation)) & 0xFFFFu));
  }
  static constexpr ConPanePattern FromRawValue(uint16_t raw) { return ConPanePattern(raw); }
  static constexpr ConPanePattern kInvalid() { return ConPanePattern(0xFFFF); }

  constexpr uint16_t ToRawValue() const { return raw_; }
  constexpr int32_t ResourceId() const { return (static_cast<int16_t>(raw_) >> 3) + kFirstResourceId; }
  constexpr int32_t Permutation() const { return raw_ & 7; }  // ConPanePermutation
  constexpr bool operator==(const ConPanePattern& other) const { return raw_ == other.raw_; }
  // The signed difference of the raw values.
  constexpr int32_t CompareForSort(const ConPanePattern& other) const {
    return static_cast<int32_t>(static_cast<int16_t>(raw_)) - static_cast<int32_t>(static_cast<int16_t>(other.raw_));
  }

 private:
  constexpr explicit ConPanePattern(uint16_t raw) : raw_(raw) {}
  uint16_t raw_ = 0;
};

// Function-wide flags (a signed 16-bit word).
constexpr int16_t kFunctionFlagAsync = 0x0100;
constexpr int16_t kFunctionFlagNonFunctional = 0x0200;
constexpr int16_t kFunctionFlagSubroutine = 0x0400;
constexpr int16_t kFunctionFlagSubSystem = 0x0800;
constexpr int16_t kFunctionFlagReentrantWithStaticAppEvent = 0x1000;

// Bits of a parameter-table word. The parameter's index field is bits 0-4 (low) and 18-21 (high).
constexpr uint32_t kPTabIndexLowMask = 0x0000001F;
constexpr uint32_t kPTabIndexHighMask = 0x003C0000;
constexpr uint32_t kPTabOutput = 0x00000100;  // clear: an input
constexpr uint32_t kPTabStomps = 0x00000200;
constexpr uint32_t kPTabInplace = 0x00000400;
constexpr uint32_t kPTabRecommended = 0x00000800;
constexpr uint32_t kPTabRequired = 0x00001000;
constexpr uint32_t kPTabDynamicDispatch = 0x00008000;
constexpr uint32_t kPTabResizes = 0x00010000;
constexpr uint32_t kPTabPassSlice = 0x00020000;

// Type strings before this version hold each parameter-table word in 16 bits; later in 32.
constexpr uint32_t kWideConnectorWordsVersion = 0x10004017;
// Before this version fewer parameter-table bits were saved.
constexpr uint32_t kParameterTableMaskVersion = 0x11004030;

// `word` masked to the bits a type string of `version` keeps for such a parameter.
uint32_t ValidateParameterTableElement(uint32_t word, uint32_t version);
// Only the bits 0x9100 when `keep` is nonzero, 0x9900 otherwise.
uint32_t RemoveCompilerOnlyParameterTableFlags(uint32_t word, int32_t keep);

struct FunctionKind {
  static bool Admit(const TDImp& type);
  static TDImpPtr New(const uint8_t* name);
};
struct PolyVIKind {
  static bool Admit(const TDImp& type);
  static TDImpPtr New(const uint8_t* name);
};

class TDRFunction;
class TDWFunction;
class TDRPolyVI;
class TDWPolyVI;

// What both function handles answer. On a null handle every predicate is false and every count 0.
template <class Self>
class TDFunctionQueries {
 public:
  int32_t GetNumPTabElts() const;
  // 0 beyond the table.
  uint32_t GetPTabElt(int32_t index) const;
  // Copies at most `capacity` words into `buffer`; the number copied.
  int32_t GetAllPTabElts(uint32_t* buffer, int32_t capacity) const;

  // A parameter beyond the table reads as a word of 0, so it is an input.
  bool IsParameterAnOutput(int32_t index) const;
  bool IsParameterAnInput(int32_t index) const;
  bool DoesParameterStomp(int32_t index) const;
  bool IsParameterInplace(int32_t index) const;
  bool IsParameterRecommended(int32_t index) const;
  bool IsParameterRequired(int32_t index) const;
  bool IsDynamicDispatchParameter(int32_t index) const;
  bool DoesParameterResize(int32_t index) const;
  bool ShouldPassSlice(int32_t index) const;
  // The index field, (bits 18-21) x 32 + (bits 0-4).
  uint32_t GetParameterInplaceIndex(int32_t index) const;
  // Not in place and with a non-zero index field.
  bool IsParameterReferencing(int32_t index) const;
  // The index field when it is non-zero; 0xFFFFFFFF when it is zero or there is no such parameter.
  uint32_t GetParameterReferencedIndex(int32_t index) const;

  // kInvalid on a null handle.
  ConPanePattern GetPattern() const;
  int16_t GetFlags() const;
  bool IsAsyncFunc() const;
  bool IsNonFunctionalFunc() const;
  bool IsSubroutine() const;
  bool IsSubSystem() const;
  bool IsReentrantWithStaticAppEvent() const;
  // 0, or 42 (both left as they are) for a null handle.
  [[nodiscard]] int32_t GetTimeStamps(uint32_t* seconds, uint32_t* milliseconds) const;
  // The descriptor the function uses where its type refers to itself; null when none.
  TDR GetRecursiveType() const;

  // The thrall map: for each output terminal, the input terminals whose data it may share.
  int32_t ThrallMapNumOutputTerms() const;
  // The output terminals, in increasing order.
  std::vector<uint16_t> GetThrallTerms() const;
  // The inputs of the `n`th output terminal (in increasing order of outputs) as [*begin, *end),
  // valid while the descriptor lives unchanged. 0; 1 beyond the map; 42 for a null handle.
  [[nodiscard]] int32_t GetSourcesForNthOutputTerm(int32_t n, const uint16_t** begin, const uint16_t** end) const;
  // Whether `input` is the only input of `output`.
  bool IsThralledToAndOnlyThralledTo(uint16_t output, uint16_t input) const;
  // Writes the map to the debug stream (level 0).
  void PrintThrallMap() const;

 private:
  const TD& Handle() const { return static_cast<const Self&>(*this); }
};

// Elements are the parameters' descriptors, in parameter order (TDRMultiContainer).
class TDRFunction : public TDRTyped<TDRFunction, TDWFunction, TDRMultiContainer, FunctionKind>,
                    public TDFunctionQueries<TDRFunction> {
 public:
  using TDRTyped::TDRTyped;
};

// The setters change a writable descriptor only: each returns 0, or 42 for a null or read-only
// handle; those that grow something return 2 when memory runs out (nothing changed then).
class TDWFunction : public TDWTyped<TDRFunction, TDWFunction, TDWMultiContainer, FunctionKind>,
                    public TDFunctionQueries<TDWFunction> {
 public:
  using TDWTyped::TDWTyped;

  [[nodiscard]] int32_t AppendPTabElt(uint32_t word);
  // At `index` (0 to the count); 1 beyond.
  [[nodiscard]] int32_t InsertPTabEltAt(uint32_t word, int32_t index);
  [[nodiscard]] int32_t ReplacePTabEltAt(uint32_t word, int32_t index);
  [[nodiscard]] int32_t RemovePTabElt(int32_t index);
  [[nodiscard]] int32_t RemoveAllPTabElts();
  [[nodiscard]] int32_t ReservePTabCount(int32_t count);

  [[nodiscard]] int32_t SetPattern(ConPanePattern pattern);
  [[nodiscard]] int32_t SetFlags(int16_t flags);
  [[nodiscard]] int32_t SetAsyncFunc(bool on);
  [[nodiscard]] int32_t SetNonFunctionalFunc(bool on);
  [[nodiscard]] int32_t SetSubroutine(bool on);
  [[nodiscard]] int32_t SetSubSystem(bool on);
  [[nodiscard]] int32_t SetReentrantWithStaticAppEvent(bool on);
  [[nodiscard]] int32_t SetTimeStamps(uint32_t seconds, uint32_t milliseconds);
  // The descriptor is held, not copied; a null one removes it. 1, after a diagnostic, when it
  // would hold this function.
  [[nodiscard]] int32_t SetRecursiveType(const TD& type);

  // Adds `input` to `output`'s list unless it is there already.
  [[nodiscard]] int32_t AddSourceForThrall(uint16_t output, uint16_t input);
  [[nodiscard]] int32_t ClearAllThralls();
  // This map becomes a copy of `other`'s (a function; 42 for anything else).
  [[nodiscard]] int32_t SetThrallMap(const TD& other);
};

// A descriptor that carries only a 32-bit timestamp.
class TDRPolyVI : public TDRTyped<TDRPolyVI, TDWPolyVI, TDR, PolyVIKind> {
 public:
  using TDRTyped::TDRTyped;
  // 0 for a null handle.
  uint32_t GetTimeStamp() const;
};
class TDWPolyVI : public TDWTyped<TDRPolyVI, TDWPolyVI, TDW, PolyVIKind> {
 public:
  using TDWTyped::TDWTyped;
  uint32_t GetTimeStamp() const;
  // 0, or 42 for a null or read-only handle.
  [[nodiscard]] int32_t SetTimeStamp(uint32_t timeStamp);
};

// The function of a connector pane: `connector` itself when it is a function, or the function that
// is element 1 of a cluster; otherwise a diagnostic (level 3) and the null handle.
TDRFunction GetConnectorPaneTypeMap(const TDR& connector);

// The shared empty function descriptor, built on first use and released when the service stops.
const TDR& GetFctnTD();
