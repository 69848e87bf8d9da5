// Ordered sets: one balanced tree per set, holding integers themselves, owned string handles, or
// blocks of any type ordered through the element type's dispatch table.
#include "source/values/GSet.h"

#include <memory>
#include <set>
#include <string>
#include <utility>

#include "runtime/DebugStream.h"
#include "source/values/GData.h"
#include "vellum/TypeCodes.h"

VELLUM_DIAGNOSTIC_MODULE("GSet");

namespace {

// What the memory estimates count for an integer element and for the set itself.
constexpr int64_t kIntegerNodeBytes = 20;
constexpr int64_t kSetHeaderBytes = 32;
constexpr uint64_t kGenericNodeBytes = 16;
constexpr uint64_t kGenericHeaderBytes = 48;

template <class Kind>
class GSetTemplate final : public GSet {
  using Elem = typename Kind::Elem;
  using Tree = std::set<Elem, typename Kind::Less, PXAllocator<Elem>>;
  using Position = typename Tree::const_iterator;

 public:
  using Value = Elem;
  GSetTemplate(const KoContext* context, Kind kind) : GSet(context), kind_(std::move(kind)), tree_(kind_.MakeLess()) {}
  ~GSetTemplate() override {
    FreeAll(tree_);
    if constexpr (Kind::kGeneric) GDataDispatchTable::DecrementRefCount(kind_.table);
  }
  GSetTemplate(const GSetTemplate&) = delete;
  GSetTemplate& operator=(const GSetTemplate&) = delete;

  int32_t GetSize() const override { return static_cast<int32_t>(tree_.size()); }
  bool IsEmpty() const override { return tree_.empty(); }

  GSet* Clone() const override {
    try {
      if constexpr (Kind::kGeneric) GDataDispatchTable::IncrementRefCount(kind_.table);
      auto copy = std::make_unique<GSetTemplate>(GetContext(), kind_);
      if (copy->Copy(*this) != kStatusNoError) return nullptr;
      return copy.release();
    } catch (const std::exception& e) {
      ContainedStatus(e, __FILE__, __LINE__);
      return nullptr;
    }
  }

  int32_t Copy(const GSet& other) override {
    const auto* that = dynamic_cast<const GSetTemplate*>(&other);
    if (that == this) return kStatusNoError;
    if (that == nullptr) return kStatusBadArgument;
    return Contained(__FILE__, __LINE__, [&] {
      // Built aside, so that a failure leaves this set as it was.
      Tree fresh(kind_.MakeLess());
      Guard guard{this, &fresh};
      for (const Elem& e : that->tree_) {
        Elem copy{};
        if (const int32_t status = kind_.Duplicate(e, &copy); status != kStatusNoError) return status;
        Keep(fresh, fresh.end(), copy);
      }
      tree_.swap(fresh);
      return kStatusNoError;
    });
  }

  int32_t Compare(const GSet& other, bool equalityOnly, bool ignoreContext) const override {
    const auto* that = dynamic_cast<const GSetTemplate*>(&other);
    auto answer = [equalityOnly](bool less) { return equalityOnly ? 1 : (less ? -1 : 1); };
    if (that == this) return 0;
    if (that == nullptr) return answer(std::less<const void*>()(this, &other));
    if (!ignoreContext && GetContext() != that->GetContext())
      return answer(std::less<const KoContext*>()(GetContext(), that->GetContext()));
    if (tree_.size() != that->tree_.size()) return answer(tree_.size() < that->tree_.size());
    for (auto a = tree_.begin(), b = that->tree_.begin(); a != tree_.end(); ++a, ++b) {
      if (const int32_t order = kind_.Order(*a, *b); order != 0) return answer(order < 0);
    }
    return 0;
  }

  int32_t Insert(void* element, DataOwnership ownership, bool* alreadyPresent) override {
    if (element == nullptr) return kStatusBadArgument;
    return Contained(__FILE__, __LINE__, [&] {
      const auto less = tree_.key_comp();
      const Elem probe = Kind::Peek(element);
      const auto hint = tree_.lower_bound(probe);
      const bool present = hint != tree_.end() && !less(probe, *hint);
      if (alreadyPresent != nullptr) *alreadyPresent = present;
      // A repeated element leaves the caller's data as they were, but for an adopted block.
      if (present) {
        kind_.Drop(element, ownership);
        return kStatusNoError;
      }
      Elem owned{};
      if (const int32_t status = kind_.Take(element, ownership, &owned); status != kStatusNoError) return status;
      Keep(tree_, hint, owned);
      return kStatusNoError;
    });
  }

  int32_t Remove(const void* element, bool* wasAbsent) override {
    if (element == nullptr) return kStatusBadArgument;
    const auto found = tree_.find(Kind::Peek(element));
    if (wasAbsent != nullptr) *wasAbsent = found == tree_.end();
    if (found == tree_.end()) return kStatusNoError;
    Elem doomed = *found;
    tree_.erase(found);
    kind_.Free(doomed);
    return kStatusNoError;
  }

  int32_t Transform(GSetTransformVisitor& visitor, bool* collided) override {
    if (collided != nullptr) *collided = false;
    return Contained(__FILE__, __LINE__, [&] {
      Tree fresh(kind_.MakeLess());
      Guard guard{this, &fresh};
      for (const Elem& e : tree_) {
        Elem copy{};
        if (const int32_t status = kind_.Duplicate(e, &copy); status != kStatusNoError) return status;
        if (const int32_t status = visitor.VisitElement(Kind::DataOf(copy)); status != kStatusNoError) {
          kind_.Free(copy);
          return status;
        }
        if (!Keep(fresh, fresh.end(), copy) && collided != nullptr) *collided = true;
      }
      tree_.swap(fresh);
      return kStatusNoError;
    });
  }

  void Clear() override { FreeAll(tree_); }

  int64_t ClearAndGetSize(bool withHeader) override {
    int64_t size = 0;
    if constexpr (std::is_integral_v<Elem>) {
      size = kIntegerNodeBytes * static_cast<int64_t>(tree_.size()) + (withHeader ? kSetHeaderBytes : 0);
    } else {
      uint64_t count = 0;
      uint64_t bytes = 0;
      GetCompleteDataSize(&count, &bytes);
      size = static_cast<int64_t>(withHeader ? bytes : bytes - kGenericHeaderBytes);
    }
    Clear();
    return size;
  }

  void GetCompleteDataSize(uint64_t* count, uint64_t* bytes) const override {
    uint64_t c = 0;
    uint64_t b = 0;
    if constexpr (std::is_integral_v<Elem>) {
      c = tree_.size() + 1;
      b = kIntegerNodeBytes * tree_.size() + kSetHeaderBytes;
    } else {
      for (const Elem& e : tree_) {
        uint64_t ec = 0;
        uint64_t eb = 0;
        kind_.CompleteSize(e, &ec, &eb);
        c += ec + 1;
        b += eb + kGenericNodeBytes;
      }
      c += 1;
      b += kGenericHeaderBytes;
    }
    if (count != nullptr) *count = c;
    if (bytes != nullptr) *bytes = b;
  }

  bool Contains(const void* element) const override {
    return element != nullptr && tree_.find(Kind::Peek(element)) != tree_.end();
  }

  void GetFirstLast(void** first, void** last) const override {
    if (first != nullptr) *first = tree_.empty() ? nullptr : Kind::DataOf(*tree_.begin());
    if (last != nullptr) *last = tree_.empty() ? nullptr : Kind::DataOf(*tree_.rbegin());
  }

  int32_t IteratorCreate(void** it) const override { return CreateIterator(it, tree_); }
  void IteratorDestroy(void** it) const override { DeleteCollectionIterator(it); }
  void IteratorBegin(void* it) const override { PlaceIterator(it, tree_); }
  void IteratorNext(void* it) const override { AdvanceIterator(it, tree_); }
  bool IteratorAtEnd(const void* it) const override { return IteratorIsAtEnd(it, tree_); }
  void* IteratorGet(const void* it) const override {
    return IteratorAtEnd(it) ? nullptr : Kind::DataOf(*static_cast<const CollectionIterator*>(it)->Get<Position>());
  }
  void* IteratorGetAndNext(void* it, void* dflt) const override {
    if (IteratorAtEnd(it)) return dflt;
    void* current = IteratorGet(it);
    IteratorNext(it);
    return current;
  }

  uint32_t FlatDataSize(KoDataWriter* writer) const override {
    uint64_t total = 0;
    for (const Elem& e : tree_) total += kind_.FlatSize(writer, e);
    return total > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(total);
  }

  int32_t Flatten(KoDataWriter* writer) const override {
    if (writer == nullptr) return kStatusBadArgument;
    for (const Elem& e : tree_) {
      if (writer->GetError() != kStatusNoError) break;
      kind_.Write(writer, e);
    }
    return writer->GetError();
  }

  int32_t Unflatten(KoDataReader* reader, int32_t count) override {
    if (reader == nullptr) return kStatusBadArgument;
    if (!CountFitsInput(reader, count, kind_.MinimumFlat(reader->GetVersion()), "set elements"))
      return reader->GetError();
    const int32_t status = Contained(__FILE__, __LINE__, [&] {
      for (int32_t i = 0; i < count && reader->GetError() == kStatusNoError; ++i) {
        Elem e{};
        if (kind_.Read(reader, &e) != kStatusNoError) break;
        if (!Keep(tree_, tree_.end(), e)) {
          DebugReport(kDiagnosticModule, __LINE__, 2, "Unflatten: a set element appears twice");
          reader->SetError(kStatusDuplicateSetElement);
        }
      }
      return kStatusNoError;
    });
    reader->SetError(status);
    return reader->GetError();
  }

  int32_t VerifyData(const KoContext* context) const override {
    int32_t result = 0;
    if constexpr (Kind::kGeneric) {
      for (const Elem& e : tree_) result |= kind_.Verify(e, context);
    }
    return result;
  }

  const TriStateCompareFunctor& GetTriStateCompareFunctor() const override { return kind_.Functor(); }

 private:
  // Frees a tree built aside unless it was swapped in (then it holds the old elements, freed
  // too).
  struct Guard {
    const GSetTemplate* owner;
    Tree* tree;
    ~Guard() { owner->FreeAll(*tree); }
  };

  void FreeAll(Tree& tree) const {
    if constexpr (!std::is_integral_v<Elem>) {
      for (const Elem& e : tree) {
        Elem doomed = e;
        kind_.Free(doomed);
      }
    }
    tree.clear();
  }

  // Inserts an owned element near `hint`; false, with the element freed, when an equal one is
  // there. A failed insert frees it too and passes the exception on.
  bool Keep(Tree& tree, Position hint, Elem& owned) const {
    const size_t before = tree.size();
    try {
      tree.emplace_hint(hint, owned);
    } catch (...) {
      kind_.Free(owned);
      throw;
    }
    if (tree.size() != before) return true;
    kind_.Free(owned);
    return false;
  }

  Kind kind_;
  Tree tree_;
};

// The integer sets keep their values in the tree nodes; the string set keeps owned handles; the
// generic set keeps blocks made and ordered by its dispatch table.
using GSetInt8 = GSetTemplate<IntegerElements<int8_t>>;
using GSetUInt8 = GSetTemplate<IntegerElements<uint8_t>>;
using GSetInt16 = GSetTemplate<IntegerElements<int16_t>>;
using GSetUInt16 = GSetTemplate<IntegerElements<uint16_t>>;
using GSetInt32 = GSetTemplate<IntegerElements<int32_t>>;
using GSetUInt32 = GSetTemplate<IntegerElements<uint32_t>>;
using GSetInt64 = GSetTemplate<IntegerElements<int64_t>>;
using GSetUInt64 = GSetTemplate<IntegerElements<uint64_t>>;
using GSetLStrHandleProxy = GSetTemplate<StringElements>;
using GSetGeneric = GSetTemplate<GenericElements>;

template <class Set>
GSet* MakeIntegerSet(const KoContext* context) {
  try {
    return std::make_unique<Set>(context, IntegerElements<typename Set::Value>()).release();
  } catch (const std::exception& e) {
    ContainedStatus(e, __FILE__, __LINE__);
    return nullptr;
  }
}

bool IsKnown(StdSetSpecialization which) { return which >= kStdSetGeneric && which <= kStdSetUInt8; }

}  // namespace

StdSetSpecialization GSet::FindSpecialization(const TDR& elementType) {
  if (elementType.IsNull()) return kStdSetGeneric;
  if (elementType.IsString() != 0) return kStdSetLStrHandle;
  if (elementType.IsRefnum() != 0 && elementType.DataShape() == kDataShapePlain && elementType.DataSize() == 4)
    return kStdSetUInt32;
  switch (elementType.GetTypeCode()) {
    case static_cast<int16_t>(TypeCode::Int8): return kStdSetInt8;
    case static_cast<int16_t>(TypeCode::Int16): return kStdSetInt16;
    case static_cast<int16_t>(TypeCode::Int32): return kStdSetInt32;
    case static_cast<int16_t>(TypeCode::Int64): return kStdSetInt64;
    case static_cast<int16_t>(TypeCode::UInt8): return kStdSetUInt8;
    case static_cast<int16_t>(TypeCode::UInt16): return kStdSetUInt16;
    case static_cast<int16_t>(TypeCode::UInt32): return kStdSetUInt32;
    case static_cast<int16_t>(TypeCode::UInt64): return kStdSetUInt64;
    default: return kStdSetGeneric;
  }
}

GSet* GSet::Factory(StdSetSpecialization which, const TDR& elementType, const KoContext* context,
                    GDataDispatchGenProcs* procs) {
  if (which == kStdSetChoose) which = FindSpecialization(elementType);
  switch (which) {
    case kStdSetGeneric: {
      GenericElements kind;
      kind.table = GDataDispatchTable::Factory(elementType, procs);
      if (kind.table == nullptr) return nullptr;
      try {
        return std::make_unique<GSetGeneric>(context, kind).release();
      } catch (const std::exception& e) {
        ContainedStatus(e, __FILE__, __LINE__);
        GDataDispatchTable::DecrementRefCount(kind.table);
        return nullptr;
      }
    }
    case kStdSetLStrHandle: {
      try {
        return std::make_unique<GSetLStrHandleProxy>(context, StringElements{elementType}).release();
      } catch (const std::exception& e) {
        ContainedStatus(e, __FILE__, __LINE__);
        return nullptr;
      }
    }
    case kStdSetInt64: return MakeIntegerSet<GSetInt64>(context);
    case kStdSetUInt64: return MakeIntegerSet<GSetUInt64>(context);
    case kStdSetInt32: return MakeIntegerSet<GSetInt32>(context);
    case kStdSetUInt32: return MakeIntegerSet<GSetUInt32>(context);
    case kStdSetInt16: return MakeIntegerSet<GSetInt16>(context);
    case kStdSetUInt16: return MakeIntegerSet<GSetUInt16>(context);
    case kStdSetInt8: return MakeIntegerSet<GSetInt8>(context);
    case kStdSetUInt8: return MakeIntegerSet<GSetUInt8>(context);
    case kStdSetChoose: break;
  }
  (VELLUM_DEBUG(4) << "Set specialization not implemented in Factory " << static_cast<int32_t>(which)).Process();
  return nullptr;
}

void* GSet::IteratorFactory(StdSetSpecialization which, const TDR& elementType) {
  if (which == kStdSetChoose) which = FindSpecialization(elementType);
  if (!IsKnown(which)) {
    (VELLUM_DEBUG(4) << "Set specialization not implemented in IteratorFactory " << static_cast<int32_t>(which))
        .Process();
    return nullptr;
  }
  return NewCollectionIterator();
}

void GSet::IteratorUnfactory(StdSetSpecialization which, const TDR& elementType, void** it) {
  if (which == kStdSetChoose) which = FindSpecialization(elementType);
  if (!IsKnown(which)) {
    (VELLUM_DEBUG(4) << "Set specialization not implemented in IteratorUnfactory " << static_cast<int32_t>(which))
        .Process();
    return;
  }
  DeleteCollectionIterator(it);
}

void GSet::Destroy(GSet* set) { std::unique_ptr<GSet> doomed(set); }
