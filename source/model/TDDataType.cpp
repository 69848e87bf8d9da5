// Handles: null-safe forwarding to the descriptor's slots, the conversions between read-only and
// writable handles, the common setters and the walks built on traversal.
#include "source/model/TDDataType.h"

#include <cstring>
#include <new>
#include <string>

#include "runtime/PXStrings.h"
#include "runtime/PlacementDelete.h"
#include "source/model/TDAttributes.h"

VELLUM_DIAGNOSTIC_MODULE("TDDataType");

namespace {

// Raw storage sized and aligned for one TDR. GNullTD builds the shared null into it with placement
// new, so no static destructor runs for it; it is destroyed only through the callback registered
// there.
alignas(TDR) unsigned char gNullTDStorage[sizeof(TDR)];

// Runs only the destructor, because the storage is static and must not be freed.
void DestroyNullTD(void* object) { static_cast<TDR*>(object)->~TDR(); }

// A walk that stops at the first descriptor passing `test`.
struct Search {
  // The predicate each visited descriptor is tested against.
  bool (*test)(const TDImp&);
  // When set, the walk does not descend into a refnum's element types.
  bool skipRefnums;
  // Set by VisitSearch on the first hit; Contains reads it rather than the traversal's result.
  bool found;
};

// Returns 1 instead of kTraverseContinue once the test passes, ending the walk at the first match.
// The replacement slot is never written.
TDTraverseValue VisitSearch(TDImp* td, void* context, TDImpPtr*) {
  auto* search = static_cast<Search*>(context);
  if (!search->test(*td)) return kTraverseContinue;
  search->found = true;
  return 1;
}

// Descent is refused only when skipRefnums is set and the descriptor is a refnum; all other
// descriptors are descended into.
bool RecurseSearch(TDImp* td, void* context) {
  // A refnum's element types describe the referenced object, not data.
  return !(static_cast<Search*>(context)->skipRefnums && td->IsRefnum() != 0);
}

// A null handle contains nothing. TraverseTD needs a replacement slot, but the search never fills
// it and it is dropped on return.
bool Contains(const TDImpPtr& imp, bool (*test)(const TDImp&), bool skipRefnums = false) {
  if (!imp) return false;
  Search search{test, skipRefnums, false};
  TDImpPtr replacement;
  imp->TraverseTD(&VisitSearch, &search, &RecurseSearch, &replacement);
  return search.found;
}

struct ContextSearch {
  // Stays null if no visited descriptor holds a context.
  const KoContext* found;
};

// Stops at the first descriptor with a non-null context. Which one is found depends on the order
// in which TraverseTD visits them.
TDTraverseValue VisitForContext(TDImp* td, void* context, TDImpPtr*) {
  const KoContext* held = td->GetContext();
  if (held == nullptr) return kTraverseContinue;
  static_cast<ContextSearch*>(context)->found = held;
  return 1;
}

// The context arrives as the walk's void* and is stored in every visited descriptor. The walk
// always continues, so the whole tree is set.
TDTraverseValue VisitSetContext(TDImp* td, void* context, TDImpPtr*) {
  td->SetContext(static_cast<const KoContext*>(context));
  return kTraverseContinue;
}

bool AlwaysRecurse(TDImp*, void*) { return true; }

// Carries the caller's handle-level callbacks and context through the descriptor-level traversal,
// which only passes one void*.
struct TDRWalk {
  TDR::VisitTDR visit;
  TDR::ShouldRecurseTDR shouldRecurse;
  void* context;
};

TDTraverseValue VisitTDRWalk(TDImp* td, void* context, TDImpPtr*) {
  auto* walk = static_cast<TDRWalk*>(context);
  // Each raw descriptor is wrapped in a shared read-only handle (take 1), and the visitor's result
  // is passed back to the traversal unchanged.
  return walk->visit(TDR(TDImpPtr(td), 1), walk->context);
}

bool RecurseTDRWalk(TDImp* td, void* context) {
  auto* walk = static_cast<TDRWalk*>(context);
  // A null shouldRecurse means descend everywhere.
  return walk->shouldRecurse == nullptr || walk->shouldRecurse(TDR(TDImpPtr(td), 1));
}

struct TDWWalk {
  TDW::VisitTDW visit;
  TDW::ShouldRecurseTDW shouldRecurse;
  void* context;
};

TDTraverseValue VisitTDWWalk(TDImp* td, void* context, TDImpPtr* replacement) {
  auto* walk = static_cast<TDWWalk*>(context);
  // The TDW constructor leaves this handle empty when the descriptor is read-only, so the visitor
  // can receive a null handle.
  TDW writable(TDImpPtr(td), 1);
  bool replaced = false;
  const TDTraverseValue result = walk->visit(writable, walk->context, &replaced);
  // When the visitor reports a replacement, whatever the handle holds after the visit (which the
  // visitor may have reassigned) goes back to the traversal.
  if (replaced && replacement != nullptr) *replacement = writable.GetImpPtr();
  return result;
}

bool RecurseTDWWalk(TDImp* td, void* context) {
  auto* walk = static_cast<TDWWalk*>(context);
  return walk->shouldRecurse == nullptr || walk->shouldRecurse(TDW(TDImpPtr(td), 1));
}

size_t CStrLength(const uint8_t* cString) {
  // A null string has length 0, so SetName(const uint8_t*) treats it as an empty name.
  return cString != nullptr ? std::strlen(reinterpret_cast<const char*>(cString)) : 0;
}

}  // namespace

// --- TD ------------------------------------------------------------------------------------------

TD::TD(const TDImpPtr& p, int32_t take) {
  // With take 0 the handle stays null whatever p holds. Unlike TDR and TDW, a null p needs no
  // separate test here.
  if (take != 0) imp_ = p;
}

TD::TD(TDImpPtr&& p, int32_t take) {
  if (take != 0) imp_ = std::move(p);
}

TDImp* TD::GetImp() const noexcept { return imp_.get(); }

int16_t TD::GetTypeCode() const { return imp_ ? imp_->GetTypeCode() : 0; }

int32_t TD::GetHashValue() const { return imp_ ? imp_->GetHashValue() : 0; }

int32_t TD::IsSameAs(const TD& other) const {
  // Two null handles count as the same (1); exactly one null counts as different (0).
  if (!imp_ || !other.imp_) return !imp_ && !other.imp_ ? 1 : 0;
  return imp_->IsSameAs(*other.imp_);
}

int32_t TD::IsReadOnlyTD() const { return imp_ ? imp_->IsReadOnlyTD() : 0; }

int32_t TD::HasName() const { return imp_ && imp_->GetNameImpPtr() ? 1 : 0; }

// Returns kStatusNoError even when there is no name or no output string; in that case *name is
// left untouched.
int32_t TD::GetName(std::string* name) const {
  if (!imp_) return kStatusNullHandle;
  if (const TDNameImpPtr& n = imp_->GetNameImpPtr(); n && name != nullptr) {
    const uint8_t* text = n->GetNamePStr();
    // The name is length-prefixed: the first byte is the count and the text follows, so bytes
    // {3,'a','b','c'} give "abc".
    name->assign(reinterpret_cast<const char*>(text + 1), text[0]);
  }
  return kStatusNoError;
}

const uint8_t* TD::GetNamePStr() const {
  // Never returns null: a null handle or a missing name gives EmptyPStr().
  if (!imp_ || !imp_->GetNameImpPtr()) return EmptyPStr();
  return imp_->GetNameImpPtr()->GetNamePStr();
}

int32_t TD::HasTypedef() const { return imp_ && imp_->GetTypedefImpPtr() ? 1 : 0; }

// The query goes through UnephemeralizeTD with argument 1, where TDW::UnephemeralizeTD passes 0.
int32_t TD::IsEphemeralTD() const { return imp_ ? imp_->UnephemeralizeTD(1) : 0; }

// Returns the masked bit itself, not 1, so a true result equals kTDFlagNoSelect.
int32_t TD::IsNoSelectTD() const { return imp_ ? static_cast<int32_t>(imp_->Flags() & kTDFlagNoSelect) : 0; }

// Defines one forwarding predicate for each name in the three lists below; each returns 0 for a
// null handle.
#define VELLUM_TD_DEFINE_PREDICATE(name) \
  int32_t TD::name() const { return imp_ ? imp_->name() : 0; }
VELLUM_TD_PREDICATES_FIRST(VELLUM_TD_DEFINE_PREDICATE)
VELLUM_TD_PREDICATES_SECOND(VELLUM_TD_DEFINE_PREDICATE)
VELLUM_TD_PREDICATES_THIRD(VELLUM_TD_DEFINE_PREDICATE)
#undef VELLUM_TD_DEFINE_PREDICATE

int32_t TD::IsErrorCluster(int32_t strict) const { return imp_ ? imp_->IsErrorCluster(strict) : 0; }

int32_t TD::IsGeneric() const { return imp_ ? imp_->IsGeneric() : 0; }

int32_t TD::HasEnum() const { return imp_ ? imp_->HasEnum() : 0; }

int32_t TD::HasUnits() const { return imp_ ? imp_->HasUnits() : 0; }

bool TD::HoldsContext() const { return imp_ && imp_->HoldsContext(); }

const KoContext* TD::GetContext() const { return imp_ ? imp_->GetContext() : nullptr; }

int32_t TD::CmpTD(const TD& other, int32_t flags) const {
  // The same pointer, including two nulls, compares equal (0). Exactly one null gives
  // kCmpIncompatible before the descriptor is asked.
  if (imp_ == other.imp_) return 0;
  if (!imp_ || !other.imp_) return kCmpIncompatible;
  return imp_->CmpTDCommon(other.imp_.get(), flags);
}

int32_t TD::CompareForSorting(const TD& other) const {
  // Raw pointers are passed, so either may be null.
  return CompareEltsForSorting(imp_.get(), other.imp_.get());
}

int32_t TD::PrintDebugStr(const uint8_t* prefix) const {
  // The prefix must be NUL-terminated because it is read as a C string. The descriptor's own
  // output is indented by one extra tab.
  const std::string text = prefix != nullptr ? std::string(reinterpret_cast<const char*>(prefix)) : std::string();
  DebugReport(kDiagnosticModule, __LINE__, 0, text + "TypeDescriptor {");
  if (!imp_) {
    DebugReport(kDiagnosticModule, __LINE__, 0, text + "\tNULL");
  } else {
    const std::string inner = text + "\t";
    imp_->PrintDebugStr(reinterpret_cast<const uint8_t*>(inner.c_str()));
  }
  DebugReport(kDiagnosticModule, __LINE__, 0, text + "\t}");
  return 0;
}

int32_t TD::PrintDebugStr() const { return PrintDebugStr(nullptr); }

int32_t TD::Accept(ITDVisitor* visitor) const {
  // Returns 1 only when the visitor was actually dispatched.
  if (!imp_ || visitor == nullptr) return 0;
  imp_->Accept(visitor);
  return 1;
}

int32_t TD::ContainsBooleanTD() const {
  return Contains(imp_, [](const TDImp& t) { return t.IsBool() != 0; }) ? 1 : 0;
}

int32_t TD::ContainsTypedef() const {
  return Contains(imp_, [](const TDImp& t) { return static_cast<bool>(t.GetTypedefImpPtr()); }) ? 1 : 0;
}

int32_t TD::ContainsVariantAsData() const {
  // skipRefnums is true, so a variant reachable only through a refnum's element types does not
  // count.
  return Contains(imp_, [](const TDImp& t) { return t.IsKoVariant() != 0; }, true) ? 1 : 0;
}

// A null handle gives 0, but a type with no typedef links at all gives 1, since nothing unpathized
// was found.
int32_t TD::TypedefsPathized() const {
  if (!imp_) return 0;
  const bool unpathized = Contains(imp_, [](const TDImp& t) {
    const TDTypedefImpPtr& link = t.GetTypedefImpPtr();
    return link && !link->IsPathized();
  });
  return unpathized ? 0 : 1;
}

// --- TDR -----------------------------------------------------------------------------------------

TDR::TDR(const TDImpPtr& p, int32_t take) {
  // Both a nonzero take and a non-null pointer are needed; otherwise the handle stays null.
  if (take != 0 && p) imp_ = p;
}

TDR::TDR(TDImpPtr&& p, int32_t take) {
  if (take != 0 && p) imp_ = std::move(p);
}

TDW TDR::CheckOut() const {
  if (!imp_) return TDWNull();
  // The TDW constructor refuses read-only descriptors, so the result is null if CloneOrCheckOut
  // hands back a read-only one.
  return TDW(imp_->CloneOrCheckOut(), 1);
}

TDRName TDR::GetName() const { return imp_ ? TDRName(imp_->GetNameImpPtr(), 1) : TDRName(); }

TDRTypedef TDR::GetTypedef() const { return imp_ ? TDRTypedef(imp_->GetTypedefImpPtr(), 1) : TDRTypedef(); }

bool TDR::HoldsContextRecursive() const {
  return Contains(imp_, [](const TDImp& t) { return t.HoldsContext(); });
}

const KoContext* TDR::GetContextRecursive() const {
  // Gives the first context the walk meets, or null if no descriptor holds one.
  if (!imp_) return nullptr;
  ContextSearch search{nullptr};
  TDImpPtr replacement;
  imp_->TraverseTD(&VisitForContext, &search, &AlwaysRecurse, &replacement);
  return search.found;
}

TDTraverseValue TDR::TraverseTDR(VisitTDR visit, void* context, ShouldRecurseTDR shouldRecurse) const {
  // A null handle or visitor returns kTraverseContinue without calling anything. The replacement
  // slot is ignored, because a read-only walk never fills it.
  if (!imp_ || visit == nullptr) return kTraverseContinue;
  TDRWalk walk{visit, shouldRecurse, context};
  TDImpPtr replacement;
  return imp_->TraverseTD(&VisitTDRWalk, &walk, &RecurseTDRWalk, &replacement);
}

// --- TDW -----------------------------------------------------------------------------------------

TDW::TDW(const TDImpPtr& p, int32_t take) {
  // Read-only descriptors are refused, so a TDW holds either nothing or a writable descriptor.
  if (take != 0 && p && p->IsReadOnlyTD() == 0) imp_ = p;
}

TDW::TDW(TDImpPtr&& p, int32_t take) {
  if (take != 0 && p && p->IsReadOnlyTD() == 0) imp_ = std::move(p);
}

TDR TDW::CheckIn() const {
  // A null writable handle checks in as the shared null.
  if (!imp_) return GNullTD();
  return TDR(imp_->CheckIn(), 1);
}

TDW TDW::Clone() const {
  // GNullTD holds no descriptor, so its CheckOut yields the null writable handle.
  if (!imp_) return GNullTD().CheckOut();
  return TDW(imp_->CloneOrCheckOut(), 1);
}

TDWName TDW::GetName() const { return imp_ ? TDWName(imp_->GetNameImpPtr(), 1) : TDWName(); }

TDWTypedef TDW::GetTypedef() const { return imp_ ? TDWTypedef(imp_->GetTypedefImpPtr(), 1) : TDWTypedef(); }

int32_t TDW::SetName(std::string_view name) {
  if (!imp_) return kStatusNullHandle;
  // The hash is invalidated before any change, because the name takes part in identity.
  imp_->ClearHashValid();
  // An empty name removes the name rather than storing an empty one.
  if (name.empty()) {
    imp_->SetNameImpPtr(TDNameImpPtr());
    return kStatusNoError;
  }
  const auto* bytes = reinterpret_cast<const uint8_t*>(name.data());
  // A name that is not interned belongs to this descriptor alone and is edited in place. An
  // interned one may be shared, so it is replaced with a fresh object instead. The hash is cleared
  // again after the text changes.
  if (const TDNameImpPtr& existing = imp_->GetNameImpPtr(); existing && !existing->IsInterned()) {
    const int32_t status = existing->SetText(bytes, name.size());
    imp_->ClearHashValid();
    return status;
  }
  TDNameImpPtr fresh = TDNameImp::Make(bytes, name.size());
  // On allocation failure the old name stays attached and kStatusOutOfMemory is returned.
  if (!fresh) return kStatusOutOfMemory;
  imp_->SetNameImpPtr(fresh);
  return kStatusNoError;
}

int32_t TDW::SetName(const uint8_t* cString) {
  if (!imp_) return kStatusNullHandle;
  // For a null string the length is 0, so the pointer past EmptyPStr's count byte is never read,
  // and the name is removed.
  return SetName(std::string(reinterpret_cast<const char*>(cString != nullptr ? cString : EmptyPStr() + 1),
                             CStrLength(cString)));
}

int32_t TDW::SetNamePStr(const uint8_t* pString) {
  if (!imp_) return kStatusNullHandle;
  // A one-byte length allows at most 255 characters plus the terminator. A null pString leaves the
  // buffer zeroed, which is an empty C string and so removes the name.
  uint8_t buffer[256] = {};
  if (pString != nullptr) PToCStr(pString, buffer);
  return SetName(buffer);
}

int32_t TDW::SetName(const TDWName& name) {
  if (!imp_) return kStatusNullHandle;
  imp_->SetNameImpPtr(name.GetNameImpPtr());
  return kStatusNoError;
}

int32_t TDW::RemoveName() {
  if (!imp_) return kStatusNullHandle;
  imp_->SetNameImpPtr(TDNameImpPtr());
  return kStatusNoError;
}

int32_t TDW::SetTypedef(const TDWTypedef& typedefLink) {
  if (!imp_) return kStatusNullHandle;
  imp_->SetTypedefImpPtr(typedefLink.GetTypedefImpPtr());
  return kStatusNoError;
}

int32_t TDW::RemoveTypedef() {
  if (!imp_) return kStatusNullHandle;
  imp_->SetTypedefImpPtr(TDTypedefImpPtr());
  return kStatusNoError;
}

int32_t TDW::SetNoSelectMask(int32_t mask) {
  if (!imp_) return kStatusNullHandle;
  imp_->ClearHashValid();
  // Any nonzero mask sets the single kTDFlagNoSelect bit; the mask's bit pattern is not used.
  if (mask != 0) {
    imp_->SetFlagBits(kTDFlagNoSelect);
  } else {
    imp_->ClearFlagBits(kTDFlagNoSelect);
  }
  return kStatusNoError;
}

int32_t TDW::SetGenericness(int32_t generic) {
  if (!imp_) return kStatusNullHandle;
  imp_->ClearHashValid();
  imp_->SetGenericness(generic);
  return kStatusNoError;
}

// A null handle gives kStatusNullHandle; otherwise the descriptor's status is returned.
int32_t TDW::EphemeralizeTD() { return imp_ ? imp_->EphemeralizeTD(0) : kStatusNullHandle; }

int32_t TDW::UnephemeralizeTD() { return imp_ ? imp_->UnephemeralizeTD(0) : kStatusNullHandle; }

void TDW::SetContextRecursive(const KoContext* context) {
  if (!imp_) return;
  TDImpPtr replacement;
  // The const_cast only lets the pointer travel through the walk's void*; VisitSetContext casts it
  // back to const.
  imp_->TraverseTD(&VisitSetContext, const_cast<KoContext*>(context), &AlwaysRecurse, &replacement);
}

TDTraverseValue TDW::TraverseTDW(VisitTDW visit, void* context, ShouldRecurseTDW shouldRecurse) {
  if (!imp_ || visit == nullptr) return kTraverseContinue;
  TDWWalk walk{visit, shouldRecurse, context};
  TDImpPtr replacement;
  const TDTraverseValue result = imp_->TraverseTD(&VisitTDWWalk, &walk, &RecurseTDWWalk, &replacement);
  // The handle adopts a replacement only if the traversal produced one and it is writable; a
  // read-only replacement is dropped and the old descriptor kept.
  if (replacement && replacement->IsReadOnlyTD() == 0) imp_ = replacement;
  return result;
}

// --- shared nulls and typed-handle support -----------------------------------------------------

const TDR& GNullTD() {
  // A function-local static, initialised once even under concurrent first calls. It places the
  // null TDR in gNullTDStorage and registers its destruction.
  static TDR* const null = [] {
    auto* created = ::new (static_cast<void*>(gNullTDStorage)) TDR();
    RegisterPlacementDelete(&DestroyNullTD, created);
    return created;
  }();
  return *null;
}

const TDImpPtr& GNullImpPtr() {
  // The shared null pointers live in function-local statics, so callers can return a const
  // reference to a null without a temporary.
  static const TDImpPtr null;
  return null;
}

const TDNameImpPtr& GNullNameImpPtr() {
  static const TDNameImpPtr null;
  return null;
}

const TDTypedefImpPtr& GNullTypedefImpPtr() {
  static const TDTypedefImpPtr null;
  return null;
}

const TDUnitsImpPtr& GNullUnitsImpPtr() {
  static const TDUnitsImpPtr null;
  return null;
}

const TDEnumImpPtr& GNullEnumImpPtr() {
  static const TDEnumImpPtr null;
  return null;
}

const TDOMIdImpPtr& GNullOMIdImpPtr() {
  static const TDOMIdImpPtr null;
  return null;
}

namespace vellum::detail {

TDImpPtr Admitted(TDImpPtr p, int32_t check, bool (*admit)(const TDImp&)) {
  // Passes p through only when check is nonzero, p is non-null and admit accepts it; every other
  // case gives a null pointer.
  if (check == 0 || !p || !admit(*p)) return TDImpPtr();
  return p;
}

// A null fresh pointer stays null instead of being checked in.
TDImpPtr CheckInNew(const TDImpPtr& fresh) { return fresh ? fresh->CheckIn() : TDImpPtr(); }

}  // namespace vellum::detail
