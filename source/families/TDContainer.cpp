// Containers: what every descriptor made of other descriptors shares (identity, order, check-in,
// traversal, ephemeral marking, the Boolean mutation) and the editing of their elements.
#include "source/families/TDContainer.h"

#include <algorithm>
#include <bit>
#include <new>
#include <string>

#include "runtime/DebugStream.h"
#include "runtime/PXStrings.h"
#include "source/model/TDAttributes.h"
#include "source/streams/TDDataStreams.h"

VELLUM_DIAGNOSTIC_MODULE("TDContainer");

namespace {

// One element's part of a container's hash, at position `i`; an absent element adds nothing.
uint32_t MixEltHash(uint32_t hash, const TDImpPtr& element, size_t i) {
  // Each present element's hash is added to the running hash, and the sum is rotated left by the
  // element's position modulo 32. The same elements in another order thus usually hash
  // differently. For example, position 33 rotates by 1, the same as position 1.
  if (!element) return hash;
  return std::rotl(static_cast<uint32_t>(element->GetHashValue()) + hash, static_cast<int>(i % 32));
}

// Identical pointers match, two nulls included. A null against a present element does not match.
// Otherwise the elements' own IsSameAs decides.
bool SameElt(const TDImpPtr& a, const TDImpPtr& b) {
  if (a.get() == b.get()) return true;
  if (!a || !b) return false;
  return a->IsSameAs(*b) != 0;
}

// Context for VisitSearch. The walk looks for a descriptor that is `target` itself or passes
// `test`, and `found` records that one was met.
struct Search {
  const TDImp* target;  // an object to find by identity, or null
  bool (*test)(const TDImp&);
  bool found;
};

// On a match this records `found` and returns 1. Any other descriptor returns kTraverseContinue,
// so the walk goes on into its elements.
TDTraverseValue VisitSearch(TDImp* td, void* context, TDImpPtr*) {
  auto* search = static_cast<Search*>(context);
  if (td != search->target && (search->test == nullptr || !search->test(*td))) return kTraverseContinue;
  search->found = true;
  return 1;
}

// Walks `tree`, its root included. VisitSearch never fills the replacement slot passed here.
bool Holds(TDImp& tree, const TDImp* target, bool (*test)(const TDImp&)) {
  Search search{target, test, false};
  TDImpPtr replacement;
  tree.TraverseTD(&VisitSearch, &search, nullptr, &replacement);
  return search.found;
}

// Whether mutating `element` toward the given Boolean width would change anything.
bool HoldsBooleanToChange(TDImp& element, int32_t toSixteenBit) {
  // Toward 16-bit, an element needs the change when it holds a plain Boolean. Toward the other
  // width, it needs it when it holds a 16-bit Boolean.
  if (toSixteenBit != 0) return Holds(element, nullptr, [](const TDImp& t) { return t.IsBool() != 0; });
  return Holds(element, nullptr, [](const TDImp& t) { return t.IsBoolU16() != 0; });
}

// Null for a null handle, for an interned (read-only) descriptor and for one that is not a single
// container. The editing handles report each of these as kStatusNullHandle.
TDSingleContainerImp* WritableSingle(const TD& type) {
  TDImp* imp = type.GetImp();
  if (imp == nullptr || imp->IsReadOnlyTD() != 0 || imp->IsSingleContainer() == 0) return nullptr;
  return static_cast<TDSingleContainerImp*>(imp);
}

// As WritableSingle, for multi containers.
TDMultiContainerImp* WritableMulti(const TD& type) {
  TDImp* imp = type.GetImp();
  if (imp == nullptr || imp->IsReadOnlyTD() != 0 || imp->IsMultiContainer() == 0) return nullptr;
  return static_cast<TDMultiContainerImp*>(imp);
}

// An element is refused when it would hold its own container: the two would keep each other
// alive and every walk over them would never end.
int32_t RefuseSelfContainment(const TDContainerImp& container, const TD& element, const char* operation) {
  // A null element passes here. AppendEltTD and the other multi editors refuse it themselves,
  // while SetEltTD uses it to clear the element. A refusal is logged at debug level 3 with the
  // operation's name and returned as kStatusBadArgument.
  if (!element || !container.WouldContainItself(*element.GetImp())) return kStatusNoError;
  (VELLUM_DEBUG(3) << operation << ": an element cannot hold its own container").Process();
  return kStatusBadArgument;
}

}  // namespace

// --- TDContainerImp ------------------------------------------------------------------------------

int32_t TDContainerImp::ComputeHashValue() const {
  // Starts from the base descriptor's hash and mixes in each element by its position. An absent
  // element leaves the hash unchanged but still uses up a position, so the rotation of the later
  // elements stays the same.
  uint32_t hash = static_cast<uint32_t>(TDImp::ComputeHashValue());
  const int32_t count = GetNumElts();
  for (int32_t i = 0; i < count; ++i) hash = MixEltHash(hash, GetEltImpPtr(i), static_cast<size_t>(i));
  return static_cast<int32_t>(hash);
}

// The base comparison must agree first. Then the other object must be a container with the same
// count and the same elements, pairwise and in order. An absent element matches only an absent
// one.
int32_t TDContainerImp::IsSameAs(const TDImp& other) const {
  if (this == &other) return 1;
  if (TDImp::IsSameAs(other) == 0) return 0;
  const TDContainerImp* that = AsContainer(&other);
  if (that == nullptr) return 0;
  const int32_t count = GetNumElts();
  if (count != that->GetNumElts()) return 0;
  for (int32_t i = 0; i < count; ++i) {
    if (!SameElt(GetEltImpPtr(i), that->GetEltImpPtr(i))) return 0;
  }
  return 1;
}

namespace {

// Applies `change` to every present element. An interned element is never changed: a writable
// copy is changed and takes its place (when memory runs out the element stays as it was).
// `worthCopying` says whether an interned element needs the change at all.
template <class Change, class Worth>
int32_t ChangeElements(TDContainerImp& container, Change change, Worth worthCopying) {
  // `changed` becomes 1 when any call of `change` reports a change. Writable elements are changed
  // in place.
  int32_t changed = 0;
  const int32_t count = container.GetNumElts();
  for (int32_t i = 0; i < count; ++i) {
    TDImpPtr element = container.GetEltImpPtr(i);
    if (!element) continue;
    // An interned element is skipped unless `worthCopying` finds some part of it that the change
    // would affect, so unaffected elements are not cloned.
    const bool copied = element->IsReadOnlyTD() != 0;
    if (copied) {
      if (!worthCopying(*element)) continue;
      // When CloneOrCheckOut gives null, the element stays as it was and the loop goes on with the
      // next one.
      element = element->CloneOrCheckOut();
      if (!element) continue;
    }
    // `change` may put a new object into `result` (MutateBooleanTD passes its own pointer). A new
    // object or a fresh copy is stored back. A writable element changed in place is not
    // reassigned, so the cached hash is not cleared for it.
    TDImpPtr result = element;
    if (change(result) != 0) changed = 1;
    if (copied || result.get() != element.get()) container.SetEltImpPtr(i, result);
  }
  return changed;
}

}  // namespace

// Returns the base's previous state. With queryOnly 0, the mark is also set on every element, and
// an interned element is copied only when some part of it is still unmarked.
int32_t TDContainerImp::EphemeralizeTD(int32_t queryOnly) {
  const int32_t old = TDImp::EphemeralizeTD(queryOnly);
  if (queryOnly == 0) {
    ChangeElements(
        *this, [](TDImpPtr& e) { return e->EphemeralizeTD(0); },
        [](TDImp& e) { return Holds(e, nullptr, [](const TDImp& t) { return (t.Flags() & kTDFlagEphemeral) == 0; }); });
  }
  return old;
}

// The reverse of EphemeralizeTD. An interned element is copied only when some part of it still
// carries the ephemeral flag.
int32_t TDContainerImp::UnephemeralizeTD(int32_t queryOnly) {
  const int32_t old = TDImp::UnephemeralizeTD(queryOnly);
  if (queryOnly == 0) {
    ChangeElements(
        *this, [](TDImpPtr& e) { return e->UnephemeralizeTD(0); },
        [](TDImp& e) { return Holds(e, nullptr, [](const TDImp& t) { return (t.Flags() & kTDFlagEphemeral) != 0; }); });
  }
  return old;
}

// The pointer argument is unused here, because the container changes its elements in place,
// copying interned ones. Returns 1 when any element changed.
int32_t TDContainerImp::MutateBooleanTD(TDImpPtr*, int32_t toSixteenBit) {
  return ChangeElements(
      *this, [toSixteenBit](TDImpPtr& e) { return e->MutateBooleanTD(&e, toSixteenBit); },
      [toSixteenBit](TDImp& e) { return HoldsBooleanToChange(e, toSixteenBit); });
}

// A descriptor that is not a container compares as equal (0). Otherwise the count difference
// decides first: 2 elements against 5 gives -3, so the shorter container sorts first. Equal counts
// go element by element, and the first nonzero difference decides.
int32_t TDContainerImp::CompareForSorting(const TDImp* other) const {
  const TDContainerImp* that = AsContainer(other);
  if (that == nullptr) return 0;
  const int32_t count = GetNumElts();
  if (count != that->GetNumElts()) return count - that->GetNumElts();
  for (int32_t i = 0; i < count; ++i) {
    const int32_t difference = CompareEltsForSorting(GetEltImpPtr(i).get(), that->GetEltImpPtr(i).get());
    if (difference != 0) return difference;
  }
  return 0;
}

// Lossless only between containers of the same kind and the same count. At each position, the
// element must be absent on both sides or convert losslessly to the other.
bool TDContainerImp::ConversionIsLossless(const TDImp* dst) const {
  const TDContainerImp* to = AsContainer(dst);
  if (to == nullptr) return false;
  if (IsSingleContainer() != to->IsSingleContainer() || IsMultiContainer() != to->IsMultiContainer()) return false;
  const int32_t count = GetNumElts();
  if (count != to->GetNumElts()) return false;
  for (int32_t i = 0; i < count; ++i) {
    const TDImpPtr& from = GetEltImpPtr(i);
    const TDImpPtr& into = to->GetEltImpPtr(i);
    if (!from || !into) {
      if (from || into) return false;
      continue;
    }
    if (!from->ConversionIsLossless(into.get())) return false;
  }
  return true;
}

// The visitor sees the container before its elements. kTraverseSkipElements skips the elements but
// is reported upward as kTraverseContinue, so the parent's walk goes on. Any other value that is
// not kTraverseContinue ends the walk and is passed up.
TDTraverseValue TDContainerImp::TraverseTD(TDVisitFn visit, void* context, TDShouldRecurseFn shouldRecurse,
                                           TDImpPtr* replacement) {
  TDTraverseValue result = visit(this, context, replacement);
  if (result != kTraverseContinue) return result == kTraverseSkipElements ? kTraverseContinue : result;
  // When the visitor supplied a replacement for the whole container, the old elements are not
  // walked.
  if (replacement != nullptr && *replacement) return kTraverseContinue;
  if (shouldRecurse != nullptr && !shouldRecurse(this, context)) return kTraverseContinue;

  // An interned container never changes: replacements go into a writable copy made on the first
  // one, and the copy is handed up in this container's place.
  const bool interned = IsReadOnlyTD() != 0;
  TDImpPtr copy;
  const int32_t count = GetNumElts();
  for (int32_t i = 0; i < count; ++i) {
    TDImpPtr element = GetEltImpPtr(i);  // held: the walk may replace it
    if (!element) continue;
    TDImpPtr fresh;
    // Each element gets its own empty `fresh` slot; a filled slot means the visitor wants that
    // element replaced.
    result = element->TraverseTD(visit, context, shouldRecurse, &fresh);
    if (fresh) {
      if (!interned) {
        SetEltImpPtr(i, fresh);
      } else if (replacement != nullptr) {
        if (!copy) copy = CloneOrCheckOut();
        // When the clone fails, the replacements are not stored, and the walk still goes on.
        if (copy) static_cast<TDContainerImp*>(copy.get())->SetEltImpPtr(i, fresh);
      }
    }
    // A skip reported by an element ends only that element's walk, so its siblings are still
    // visited.
    if (result == kTraverseSkipElements) result = kTraverseContinue;
    if (result != kTraverseContinue) break;
  }
  // A copy exists only when `replacement` was non-null, so this store is always into a real slot.
  if (copy) *replacement = copy;
  return result;
}

bool TDContainerImp::WouldContainItself(const TDImp& element) const {
  // True when `element` is this container or holds it anywhere below, found by identity through
  // Holds.
  if (&element == this) return true;
  // An interned tree holds only interned objects, and a container being edited is not one.
  if (element.IsReadOnlyTD() != 0) return false;
  return Holds(const_cast<TDImp&>(element), this, nullptr);
}

// --- TDSingleContainerImp ------------------------------------------------------------------------

int32_t TDSingleContainerImp::MemberCloneOrCheckOut(TDImpPtr& target) const {
  // The base members are copied first. The element is copied only when that succeeded, and it is
  // copied with CloneOrCheckOut, so the copy refers to a writable element.
  const int32_t status = TDImp::MemberCloneOrCheckOut(target);
  return status != kStatusNoError ? status
                                  : CopyEltInto(static_cast<TDSingleContainerImp&>(*target), &TDImp::CloneOrCheckOut);
}

int32_t TDSingleContainerImp::MemberCheckIn(TDImpPtr& target) const {
  // Check-in interns the element as well, so an interned container refers only to interned
  // elements.
  const int32_t status = TDImp::MemberCheckIn(target);
  return status != kStatusNoError ? status : CopyEltInto(static_cast<TDSingleContainerImp&>(*target), &TDImp::CheckIn);
}

int32_t TDSingleContainerImp::CopyEltInto(TDSingleContainerImp& copy, TDImpPtr (TDImp::*copyOf)() const) const {
  // The copy's old element is released and its hash marked stale before anything else. On out of
  // memory the copy is therefore left with no element, not with the old one.
  copy.element_.Free();
  copy.ClearHashValid();
  if (!element_) return kStatusNoError;
  copy.element_ = ((*element_).*copyOf)();
  return copy.element_ ? kStatusNoError : kStatusOutOfMemory;
}

void TDSingleContainerImp::PrintDebugStr(const uint8_t* prefix) const {
  TDImp::PrintDebugStr(prefix);
  (VELLUM_DEBUG(0) << PrefixText(prefix) << "element = ").Process();
  TD(element_, 1).PrintDebugStr(prefix);
}

const TDImpPtr& TDSingleContainerImp::GetEltImpPtr(int32_t index) const {
  // Only index 0 exists. Every other index, negatives included, gives the shared null pointer.
  return index == 0 ? element_ : GNullImpPtr();
}

void TDSingleContainerImp::SetEltImpPtr(int32_t index, const TDImpPtr& element) {
  // Other indices are ignored without a status.
  if (index == 0) SetElt(element);
}

void TDSingleContainerImp::SetElt(const TDImpPtr& element) {
  // Every element change clears the cached hash, since the hash mixes in the element.
  element_ = element;
  ClearHashValid();
}

// A single container is never resized as a vector; this always returns kStatusBadArgument.
int32_t TDSingleContainerImp::ResizeAsVector(void*, int32_t, void**) const { return kStatusBadArgument; }

// --- TDMultiContainerImp -------------------------------------------------------------------------

int32_t TDMultiContainerImp::MemberCloneOrCheckOut(TDImpPtr& target) const {
  const int32_t status = TDImp::MemberCloneOrCheckOut(target);
  return status != kStatusNoError ? status
                                  : CopyEltsInto(static_cast<TDMultiContainerImp&>(*target), &TDImp::CloneOrCheckOut);
}

int32_t TDMultiContainerImp::MemberCheckIn(TDImpPtr& target) const {
  const int32_t status = TDImp::MemberCheckIn(target);
  return status != kStatusNoError ? status : CopyEltsInto(static_cast<TDMultiContainerImp&>(*target), &TDImp::CheckIn);
}

int32_t TDMultiContainerImp::CopyEltsInto(TDMultiContainerImp& copy, TDImpPtr (TDImp::*copyOf)() const) const {
  // Absent elements stay absent at the same positions in the copy. On out of memory the copy keeps
  // only the elements made so far, and that status is returned.
  copy.elements_.clear();
  copy.ClearHashValid();
  try {
    // Reserving up front means the loop's push_back never reallocates, so only this allocation's
    // failure needs catching.
    copy.elements_.reserve(elements_.size());
  } catch (const std::bad_alloc&) {
    return kStatusOutOfMemory;
  }
  for (const TDImpPtr& element : elements_) {
    if (!element) {
      copy.elements_.emplace_back();
      continue;
    }
    TDImpPtr made = ((*element).*copyOf)();
    if (!made) return kStatusOutOfMemory;
    copy.elements_.push_back(std::move(made));
  }
  return kStatusNoError;
}

void TDMultiContainerImp::PrintDebugStr(const uint8_t* prefix) const {
  TDImp::PrintDebugStr(prefix);
  (VELLUM_DEBUG(0) << PrefixText(prefix) << "number of elements = " << elements_.size()).Process();
  for (const TDImpPtr& element : elements_) TD(element, 1).PrintDebugStr(prefix);
}

const TDImpPtr& TDMultiContainerImp::GetEltImpPtr(int32_t index) const {
  // An out-of-range index gives the shared null pointer, never a read past the list.
  if (index < 0 || static_cast<size_t>(index) >= elements_.size()) return GNullImpPtr();
  return elements_[static_cast<size_t>(index)];
}

void TDMultiContainerImp::SetEltImpPtr(int32_t index, const TDImpPtr& element) {
  // An out-of-range index is ignored; only a real store clears the hash.
  if (index < 0 || static_cast<size_t>(index) >= elements_.size()) return;
  elements_[static_cast<size_t>(index)] = element;
  ClearHashValid();
}

int32_t TDMultiContainerImp::ComputeHashValue() const {
  // Mixes the same way as TDContainerImp::ComputeHashValue, reading elements_ directly.
  auto hash = static_cast<uint32_t>(TDImp::ComputeHashValue());
  for (size_t i = 0; i < elements_.size(); ++i) hash = MixEltHash(hash, elements_[i], i);
  return static_cast<int32_t>(hash);
}

int32_t TDMultiContainerImp::IsSameAs(const TDImp& other) const {
  if (this == &other) return 1;
  // Unlike the base version, this requires the other object to be a multi container, checked
  // before the base comparison and the cast.
  if (other.IsMultiContainer() == 0) return 0;
  if (TDImp::IsSameAs(other) == 0) return 0;
  const auto& theirs = static_cast<const TDMultiContainerImp&>(other).elements_;
  if (elements_.size() != theirs.size()) return 0;
  for (size_t i = 0; i < elements_.size(); ++i) {
    if (!SameElt(elements_[i], theirs[i])) return 0;
  }
  return 1;
}

int32_t TDMultiContainerImp::AppendElt(const TDImpPtr& element) {
  // Any pointer, null included, is stored; the handle-level callers refuse null first. If
  // push_back runs out of memory, the list is unchanged and the hash stays valid.
  try {
    elements_.push_back(element);
  } catch (const std::bad_alloc&) {
    return kStatusOutOfMemory;
  }
  ClearHashValid();
  return kStatusNoError;
}

int32_t TDMultiContainerImp::InsertEltAt(const TDImpPtr& element, int32_t index) {
  // `index` may equal the count, which appends at the end. With 3 elements, indices 0 to 3 are
  // accepted and 4 is refused.
  if (index < 0 || static_cast<size_t>(index) > elements_.size()) return kStatusBadArgument;
  try {
    elements_.insert(elements_.begin() + index, element);
  } catch (const std::bad_alloc&) {
    return kStatusOutOfMemory;
  }
  ClearHashValid();
  return kStatusNoError;
}

int32_t TDMultiContainerImp::ReplaceEltAt(const TDImpPtr& element, int32_t index) {
  // Unlike SetEltImpPtr, an out-of-range index is reported as kStatusBadArgument.
  if (index < 0 || static_cast<size_t>(index) >= elements_.size()) return kStatusBadArgument;
  SetEltImpPtr(index, element);
  return kStatusNoError;
}

void TDMultiContainerImp::RemoveAllElts() {
  elements_.clear();
  ClearHashValid();
}

int32_t TDMultiContainerImp::ReserveElts(int32_t count) {
  // A negative count, and a count past the vector's max_size (length_error), are bad arguments;
  // only memory exhaustion gives kStatusOutOfMemory. The element list itself never changes here.
  if (count < 0) return kStatusBadArgument;
  try {
    elements_.reserve(static_cast<size_t>(count));
  } catch (const std::bad_alloc&) {
    return kStatusOutOfMemory;
  } catch (const std::length_error&) {
    return kStatusBadArgument;
  }
  return kStatusNoError;
}

int32_t TDMultiContainerImp::FindEltByName(const uint8_t* name) const {
  // Compares Pascal strings, and an element without a label is compared as EmptyPStr(). Absent
  // elements are skipped. Returns the first match's index, or -1 when none matches.
  for (size_t i = 0; i < elements_.size(); ++i) {
    const TDImpPtr& element = elements_[i];
    if (!element) continue;
    const TDNameImpPtr& label = element->GetNameImpPtr();
    const uint8_t* text = label ? label->GetNamePStr() : EmptyPStr();
    if (PStrCmp(text, name) == 0) return static_cast<int32_t>(i);
  }
  return -1;
}

// --- free functions ------------------------------------------------------------------------------

const TDContainerImp* AsContainer(const TDImp* type) {
  // Null for a null pointer or for a descriptor whose IsContainer is 0; the static cast rests on
  // that test.
  return type != nullptr && type->IsContainer() != 0 ? static_cast<const TDContainerImp*>(type) : nullptr;
}

TDContainerImp* AsWritableContainer(const TD& type) {
  // Unlike AsContainer, this is also null for interned descriptors, which are never edited in
  // place.
  TDImp* imp = type.GetImp();
  if (imp == nullptr || imp->IsReadOnlyTD() != 0 || imp->IsContainer() == 0) return nullptr;
  return static_cast<TDContainerImp*>(imp);
}

const TDSingleContainerImp* AsSingleContainer(const TDImp* type) {
  return type != nullptr && type->IsSingleContainer() != 0 ? static_cast<const TDSingleContainerImp*>(type)
                                                            : nullptr;
}

const TDMultiContainerImp* AsMultiContainer(const TDImp* type) {
  return type != nullptr && type->IsMultiContainer() != 0 ? static_cast<const TDMultiContainerImp*>(type)
                                                           : nullptr;
}

// --- handles -------------------------------------------------------------------------------------

bool ContainerKind::Admit(const TDImp& type) { return type.IsContainer() != 0; }
bool SingleContainerKind::Admit(const TDImp& type) { return type.IsSingleContainer() != 0; }
bool MultiContainerKind::Admit(const TDImp& type) { return type.IsMultiContainer() != 0; }

TDR TDRSingleContainer::GetEltTD() const {
  const TDSingleContainerImp* single = AsSingleContainer(GetImp());
  // An empty handle when the descriptor is not a single container.
  return single != nullptr ? TDR(single->GetElt(), 1) : TDR();
}

TDW TDWSingleContainer::GetEltTD() const {
  const TDSingleContainerImp* single = AsSingleContainer(GetImp());
  return single != nullptr ? TDW(single->GetElt(), 1) : TDW();
}

// A null `element` is accepted and clears the element, as RemoveEltTD does. A non-null element is
// first checked for self-containment.
int32_t TDWSingleContainer::SetEltTD(const TD& element) {
  TDSingleContainerImp* single = WritableSingle(*this);
  if (single == nullptr) return kStatusNullHandle;
  if (const int32_t refused = RefuseSelfContainment(*single, element, "SetEltTD")) return refused;
  single->SetElt(element.GetImpPtr());
  return kStatusNoError;
}

int32_t TDWSingleContainer::RemoveEltTD() {
  // An interned or non-single descriptor also yields kStatusNullHandle.
  TDSingleContainerImp* single = WritableSingle(*this);
  if (single == nullptr) return kStatusNullHandle;
  single->SetElt(TDImpPtr());
  return kStatusNoError;
}

namespace {

int32_t NumEltsOf(const TD& type) {
  // A descriptor that is not a multi container reads as having 0 elements.
  const TDMultiContainerImp* multi = AsMultiContainer(type.GetImp());
  return multi != nullptr ? multi->GetNumElts() : 0;
}

const TDImpPtr& EltOf(const TD& type, int32_t index) {
  const TDMultiContainerImp* multi = AsMultiContainer(type.GetImp());
  return multi != nullptr ? multi->GetEltImpPtr(index) : GNullImpPtr();
}

int32_t EltPosOf(const TD& type, const uint8_t* name) {
  // `name` is converted from a C string into a zeroed 256-byte Pascal buffer before the search.
  // The result is -1 when the descriptor is not a multi container or no element has that name.
  const TDMultiContainerImp* multi = AsMultiContainer(type.GetImp());
  if (multi == nullptr) return -1;
  uint8_t pascal[256] = {};
  CToPStr(name, pascal);
  return multi->FindEltByName(pascal);
}

}  // namespace

int32_t TDRMultiContainer::GetNumElts() const { return NumEltsOf(*this); }
TDR TDRMultiContainer::GetEltTD(int32_t index) const { return TDR(EltOf(*this, index), 1); }
int32_t TDRMultiContainer::GetEltPos(const uint8_t* name) const { return EltPosOf(*this, name); }

int32_t TDWMultiContainer::GetNumElts() const { return NumEltsOf(*this); }
TDW TDWMultiContainer::GetEltTD(int32_t index) const { return TDW(EltOf(*this, index), 1); }
int32_t TDWMultiContainer::GetEltPos(const uint8_t* name) const { return EltPosOf(*this, name); }

int32_t TDWMultiContainer::AppendEltTD(const TD& element) {
  // Unlike SetEltTD, a null element is refused with kStatusNullHandle.
  TDMultiContainerImp* multi = WritableMulti(*this);
  if (multi == nullptr || !element) return kStatusNullHandle;
  if (const int32_t refused = RefuseSelfContainment(*multi, element, "AppendEltTD")) return refused;
  return multi->AppendElt(element.GetImpPtr());
}

int32_t TDWMultiContainer::InsertEltTDAt(const TD& element, int32_t index) {
  TDMultiContainerImp* multi = WritableMulti(*this);
  // The index range is checked later by InsertEltAt, after the self-containment check.
  if (multi == nullptr || !element) return kStatusNullHandle;
  if (const int32_t refused = RefuseSelfContainment(*multi, element, "InsertEltTDAt")) return refused;
  return multi->InsertEltAt(element.GetImpPtr(), index);
}

int32_t TDWMultiContainer::ReplaceEltTDAt(const TD& element, int32_t index) {
  TDMultiContainerImp* multi = WritableMulti(*this);
  if (multi == nullptr || !element) return kStatusNullHandle;
  if (const int32_t refused = RefuseSelfContainment(*multi, element, "ReplaceEltTDAt")) return refused;
  return multi->ReplaceEltAt(element.GetImpPtr(), index);
}

int32_t TDWMultiContainer::RemoveAllEltTDs() {
  TDMultiContainerImp* multi = WritableMulti(*this);
  if (multi == nullptr) return kStatusNullHandle;
  multi->RemoveAllElts();
  return kStatusNoError;
}

int32_t TDWMultiContainer::ReserveElementCount(int32_t count) {
  TDMultiContainerImp* multi = WritableMulti(*this);
  if (multi == nullptr) return kStatusNullHandle;
  return multi->ReserveElts(count);
}

namespace vellum::detail {

bool AppendInChain(TDWMultiContainer& container, const TD& element) {
  // Failures are only logged at level 3, because operator<< has no status to return.
  const int32_t status = container.AppendEltTD(element);
  if (status == kStatusNoError) return true;
  (VELLUM_DEBUG(3) << "TDWMultiContainer::operator<<: AppendEltTD failed (" << status << ")").Process();
  return false;
}

}  // namespace vellum::detail

TDWMultiContainer& TDWMultiContainer::operator<<(const TD& element) {
  // On failure the chain goes on with a shared static handle built on an empty pointer. Later
  // appends in the same expression go to that handle instead of this container, and each of them
  // fails with kStatusNullHandle and is logged.
  if (vellum::detail::AppendInChain(*this, element)) return *this;
  static TDWMultiContainer broken(TDImpPtr(), 0);
  return broken;
}

// --- type strings ----------------------------------------------------------------------------------

namespace {

// Clusters count their elements in a 16-bit word wherever they are walked.
constexpr int32_t kMaxClusterElements = 0xFFFF;

}  // namespace

int32_t WriteEltIndex(TDDataWriter* writer, const TDImpPtr& element) {
  // Writes an element as its index in the writer's save table. An absent element, or one with no
  // save-table index (below 0), sets kStatusNullHandle on the writer and returns it. Callers must
  // save every element first.
  const int32_t index = element ? writer->GetSaveTableIndex(element.get()) : -1;
  if (index < 0) {
    writer->SetError(kStatusNullHandle);
    return kStatusNullHandle;
  }
  return writer->WriteVariableSizeField(index);
}

int32_t TDContainerImp::FlattenTDForSaving(TDDataWriter* writer, int32_t* index) const {
  if (writer == nullptr) return kStatusNullHandle;
  // A container already in the save table only reports its index, so shared descriptors are
  // written once.
  if (const int32_t found = writer->GetSaveTableIndex(this); found >= 0) {
    if (index != nullptr) *index = found;
    return kStatusNoError;
  }
  const int32_t count = GetNumElts();
  // Each present element is saved before the container's own record, so that the indices written
  // by FlattenTDPartsForSaving already exist.
  for (int32_t i = 0; i < count; ++i) {
    const TDImpPtr& element = GetEltImpPtr(i);
    if (!element) continue;
    uint32_t elementIndex = 0;
    // The first element that fails to save stops the save and its status is returned; the
    // container's record is then not written.
    if (const int32_t status = SaveTDRecord(element.get(), writer, &elementIndex); status != kStatusNoError)
      return status;
  }
  return TDImp::FlattenTDForSaving(writer, index);
}

void TDContainerImp::ComputeNesting(uint32_t* depth, uint32_t* count) const {
  // The depth is one more than the deepest element: elements of depth 1 and 3 give 4, and an empty
  // container gives 1. The count is 1 for the container plus each element's expanded count, summed
  // in 64 bits and capped at UINT32_MAX.
  uint32_t deepest = 0;
  uint64_t total = 1;
  const int32_t elements = GetNumElts();
  for (int32_t i = 0; i < elements; ++i) {
    const TDImpPtr& element = GetEltImpPtr(i);
    if (!element) continue;
    deepest = std::max(deepest, element->NestingDepth());
    total += element->ExpandedCount();
  }
  *depth = deepest + 1;
  *count = static_cast<uint32_t>(std::min<uint64_t>(total, UINT32_MAX));
}

int32_t TDSingleContainerImp::FlattenTDPartsForSaving(TDDataWriter* writer) const {
  // The single element is written as a save-table index, so an absent element makes the save fail.
  return WriteEltIndex(writer, element_);
}

int32_t TDSingleContainerImp::ConstructTD(TDDataReader* reader) {
  // The element comes from the load table. When it is missing, the reader's error is returned, or
  // kStatusNullHandle if the reader has none.
  TDImpPtr element = reader->RetrieveTDFromLoadTable();
  if (!element) return reader->GetError() != kStatusNoError ? reader->GetError() : kStatusNullHandle;
  SetElt(element);
  return kStatusNoError;
}

int32_t TDSingleContainerImp::ConvertTDIndicesToTDImpPtrs(FlatDataCacheHelper* helper) const {
  // There is exactly one element reference to replace; the multi version reads a count first.
  return helper->ReplaceReference();
}

int32_t TDMultiContainerImp::FlattenTDPartsForSaving(TDDataWriter* writer) const {
  // A reader refuses such a count, so writing it would save a string that never loads.
  if (GetNumElts() > kMaxClusterElements) {
    (VELLUM_DEBUG(2) << "Too many elements in a container to save: " << GetNumElts()).Process();
    writer->SetError(kStatusBadArgument);
    return kStatusBadArgument;
  }
  // The layout is the count as a variable-size field, then one save-table index per element, in
  // order.
  writer->WriteVariableSizeField(GetNumElts());
  for (const TDImpPtr& element : elements_)
    if (const int32_t status = WriteEltIndex(writer, element); status != kStatusNoError) return status;
  // Returns the writer's error, which any of the writes above may have set.
  return writer->GetError();
}

int32_t TDMultiContainerImp::ConstructTD(TDDataReader* reader) {
  int32_t count = 0;
  if (const int32_t status = reader->ReadVariableSizeField(&count); status != kStatusNoError) return status;
  // A count outside 0 to kMaxClusterElements marks the input corrupt on the reader as well as in
  // the return value.
  if (count < 0 || count > kMaxClusterElements) {
    (VELLUM_DEBUG(2) << "Too many elements in a container: " << count).Process();
    reader->SetError(kStatusCorruptData);
    return kStatusCorruptData;
  }
  // Each index takes at least two bytes: a count the input cannot hold reserves no more.
  const auto room = static_cast<int32_t>(std::min<size_t>(static_cast<size_t>(count), reader->BytesLeft() / 2));
  if (const int32_t status = ReserveElts(room); status != kStatusNoError) return status;
  // The elements come from the load table in the order they were written. The first failure
  // returns the reader's error, or kStatusNullHandle, and keeps the elements appended so far.
  for (int32_t i = 0; i < count; ++i) {
    TDImpPtr element = reader->RetrieveTDFromLoadTable();
    if (!element) return reader->GetError() != kStatusNoError ? reader->GetError() : kStatusNullHandle;
    if (const int32_t status = AppendElt(element); status != kStatusNoError) return status;
  }
  return kStatusNoError;
}

int32_t TDMultiContainerImp::ConvertTDIndicesToTDImpPtrs(FlatDataCacheHelper* helper) const {
  int32_t count = 0;
  // A count that cannot be read, or that lies outside 0 to kMaxClusterElements, makes the record
  // kUncacheable rather than an error.
  if (!helper->ReadVariableSizeField(&count) || count < 0 || count > kMaxClusterElements)
    return FlatDataCacheHelper::kUncacheable;
  return helper->ReplaceReferences(count);
}
