// Ordered maps: one balanced tree of (key, value) per map; keys are owned string handles or
// blocks of any type, values blocks of any type, each made and ordered through dispatch tables.
#include "source/values/GMap.h"

#include <cstring>
#include <map>
#include <memory>
#include <utility>

#include "runtime/DebugStream.h"
#include "source/values/GData.h"

VELLUM_DIAGNOSTIC_MODULE("GMap");

namespace {

// Per-entry and per-map byte amounts that GetCompleteDataSize and ClearAndGetSize add to the deep
// sizes.
constexpr uint64_t kEntryBytes = 16;
constexpr uint64_t kMapHeaderBytes = 48;

// The map owns every key and value in tree_ and frees them through keys_ and values_. Values are
// blocks made by values_. Keys are ordered by KeyKind::Less, which for generic keys calls the key
// table. Nodes are allocated through PXAllocator.
template <class KeyKind>
class GMapTemplate final : public GMap {
  using Key = typename KeyKind::Elem;
  using Tree = std::map<Key, void*, typename KeyKind::Less, PXAllocator<std::pair<const Key, void*>>>;
  using Position = typename Tree::const_iterator;

 public:
  // Holds one reference to each table it is given (`keys.table` for generic keys, `values`).
  GMapTemplate(const KoContext* context, KeyKind keys, GDataDispatchTable* values, const TDR& keyType)
      : GMap(context), keys_(std::move(keys)), values_(values), keyType_(keyType), tree_(keys_.MakeLess()) {}
  // Entries are freed before the table references are released, because freeing them goes through
  // those tables.
  ~GMapTemplate() override {
    FreeAll(tree_);
    if constexpr (KeyKind::kGeneric) GDataDispatchTable::DecrementRefCount(keys_.table);
    GDataDispatchTable::DecrementRefCount(values_);
  }
  GMapTemplate(const GMapTemplate&) = delete;
  GMapTemplate& operator=(const GMapTemplate&) = delete;

  // The size is narrowed to int32_t for the interface.
  int32_t GetSize() const override { return static_cast<int32_t>(tree_.size()); }
  bool IsEmpty() const override { return tree_.empty(); }

  GMap* Clone() const override {
    try {
      // The clone gets its own references, since its destructor releases them. If Copy fails, the
      // clone's destructor releases them again.
      if constexpr (KeyKind::kGeneric) GDataDispatchTable::IncrementRefCount(keys_.table);
      GDataDispatchTable::IncrementRefCount(values_);
      auto copy = std::make_unique<GMapTemplate>(GetContext(), keys_, values_, keyType_);
      if (copy->Copy(*this) != kStatusNoError) return nullptr;
      return copy.release();
    } catch (const std::exception& e) {
      ContainedStatus(e, __FILE__, __LINE__);
      return nullptr;
    }
  }

  int32_t Copy(const GMap& other) override {
    // Only a map of the same key kind can be copied from; a different instantiation gives
    // kStatusBadArgument.
    const auto* that = dynamic_cast<const GMapTemplate*>(&other);
    if (that == this) return kStatusNoError;
    if (that == nullptr) return kStatusBadArgument;
    return Contained(__FILE__, __LINE__, [&] {
      // Builds into a fresh tree and swaps only on success, so a failure leaves this map
      // unchanged. Guard then frees whichever entries fresh holds: the partial copy on failure,
      // the old contents after the swap.
      Tree fresh(keys_.MakeLess());
      Guard guard{this, &fresh};
      for (const auto& [key, value] : that->tree_) {
        Key k{};
        if (const int32_t status = keys_.Duplicate(key, &k); status != kStatusNoError) return status;
        void* v = nullptr;
        if (const int32_t status = values_->MakeOwnedCopy(value, &v, kDataOwnershipCopy); status != kStatusNoError) {
          keys_.Free(k);
          return status;
        }
        // The source is walked in key order, so end() is always the right hint.
        Keep(fresh, fresh.end(), k, v);
      }
      tree_.swap(fresh);
      return kStatusNoError;
    });
  }

  // Orders by kind (by object address), then context, then size, then entry by entry key before
  // value. With equalityOnly, every difference answers 1. Sizes 2 and 3 give -1, or 1 with
  // equalityOnly.
  int32_t Compare(const GMap& other, bool equalityOnly, bool ignoreContext) const override {
    const auto* that = dynamic_cast<const GMapTemplate*>(&other);
    auto answer = [equalityOnly](bool less) { return equalityOnly ? 1 : (less ? -1 : 1); };
    if (that == this) return 0;
    if (that == nullptr) return answer(std::less<const void*>()(this, &other));
    if (!ignoreContext && GetContext() != that->GetContext())
      return answer(std::less<const KoContext*>()(GetContext(), that->GetContext()));
    if (tree_.size() != that->tree_.size()) return answer(tree_.size() < that->tree_.size());
    for (auto a = tree_.begin(), b = that->tree_.begin(); a != tree_.end(); ++a, ++b) {
      if (const int32_t order = keys_.Order(a->first, b->first); order != 0) return answer(order < 0);
      if (const int32_t order = values_->TriStateCompare(a->second, b->second); order != 0) return answer(order < 0);
    }
    return 0;
  }

  int32_t Insert(void* key, DataOwnership keyOwnership, void* value, DataOwnership valueOwnership, bool* keyExisted,
                 bool* valueWasSame) override {
    if (key == nullptr || value == nullptr) return kStatusBadArgument;
    if (valueWasSame != nullptr) *valueWasSame = false;
    return Contained(__FILE__, __LINE__, [&] {
      // One lower_bound gives both the presence test and the insertion hint. hint->first is never
      // less than probe, so not less(probe, hint->first) means the two are equal.
      const auto less = tree_.key_comp();
      const Key probe = KeyKind::Peek(key);
      const auto hint = tree_.lower_bound(probe);
      const bool present = hint != tree_.end() && !less(probe, hint->first);
      if (keyExisted != nullptr) *keyExisted = present;
      if (present) {
        // An existing key keeps its stored copy, so the caller's key is only released as its
        // ownership mode says, and the value is replaced in place.
        keys_.Drop(key, keyOwnership);
        return Replace(hint->second, value, valueOwnership, valueWasSame);
      }
      Key k{};
      if (const int32_t status = keys_.Take(key, keyOwnership, &k); status != kStatusNoError) return status;
      void* v = nullptr;
      if (const int32_t status = values_->MakeOwnedCopy(value, &v, valueOwnership); status != kStatusNoError) {
        // If the value cannot be made, the key already taken is freed, so a failed insert leaves
        // no half entry.
        keys_.Free(k);
        return status;
      }
      Keep(tree_, hint, k, v);
      return kStatusNoError;
    });
  }

  int32_t Remove(const void* key, void* valueOut, bool* wasAbsent) override {
    if (key == nullptr) return kStatusBadArgument;
    const auto found = tree_.find(KeyKind::Peek(key));
    if (wasAbsent != nullptr) *wasAbsent = found == tree_.end();
    // For a missing key the caller's value buffer is reset to the value type's default and the
    // status of that reset is returned.
    if (found == tree_.end()) return valueOut != nullptr ? values_->ResetToDefault(valueOut) : kStatusNoError;
    Key k = found->first;
    void* v = found->second;
    tree_.erase(found);
    // Swapping hands the stored value to the caller and leaves the caller's old contents in the
    // block, which is then deflated and freed.
    if (valueOut != nullptr) SwapBlock(valueOut, v, static_cast<size_t>(values_->DataSize()));
    keys_.Free(k);
    values_->DeflateAndDeallocate(&v);
    return kStatusNoError;
  }

  int32_t Transform(GMapTransformVisitor& visitor, bool* collided) override {
    if (collided != nullptr) *collided = false;
    return Contained(__FILE__, __LINE__, [&] {
      // The visitor may change keys, which can change their order, so the entries are rebuilt into
      // a new tree. On any failure the map is unchanged.
      Tree fresh(keys_.MakeLess());
      Guard guard{this, &fresh};
      for (const auto& [key, value] : tree_) {
        Key k{};
        if (const int32_t status = keys_.Duplicate(key, &k); status != kStatusNoError) return status;
        void* v = nullptr;
        int32_t status = values_->MakeOwnedCopy(value, &v, kDataOwnershipCopy);
        if (status == kStatusNoError) status = visitor.VisitEntry(KeyKind::DataOf(k), v);
        if (status != kStatusNoError) {
          keys_.Free(k);
          values_->DeflateAndDeallocate(&v);
          return status;
        }
        // When two keys become equal after the visit, the later entry is freed by Keep and
        // collided is set.
        if (!Keep(fresh, fresh.end(), k, v) && collided != nullptr) *collided = true;
      }
      tree_.swap(fresh);
      return kStatusNoError;
    });
  }

  void Clear() override { FreeAll(tree_); }

  int64_t ClearAndGetSize(bool withHeader) override {
    uint64_t count = 0;
    uint64_t bytes = 0;
    // Measured before clearing, since afterwards nothing is left to size.
    GetCompleteDataSize(&count, &bytes);
    Clear();
    // Without the header, the per-map amount is subtracted.
    return static_cast<int64_t>(withHeader ? bytes : bytes - kMapHeaderBytes);
  }

  void GetCompleteDataSize(uint64_t* count, uint64_t* bytes) const override {
    // Counts the map itself once, then one per entry plus the key's and value's deep counts. Two
    // entries whose keys and values report nothing give count 3 and bytes 48 + 2 × 16 = 80.
    uint64_t c = 1;
    uint64_t b = kMapHeaderBytes;
    for (const auto& [key, value] : tree_) {
      uint64_t kc = 0;
      uint64_t kb = 0;
      uint64_t vc = 0;
      uint64_t vb = 0;
      keys_.CompleteSize(key, &kc, &kb);
      DeepDataSize(value, values_->GetType(), &vc, &vb);
      c += kc + vc + 1;
      b += kb + vb + kEntryBytes;
    }
    if (count != nullptr) *count = c;
    if (bytes != nullptr) *bytes = b;
  }

  void* Lookup(const void* key) const override {
    if (key == nullptr) return nullptr;
    const auto found = tree_.find(KeyKind::Peek(key));
    // Returns the stored value block itself. It stays valid until that entry is removed, replaced
    // or cleared.
    return found == tree_.end() ? nullptr : found->second;
  }

  void GetFirstLast(void** first, void** last) const override {
    // Key data is DataOf the node's key; for string keys that is the address of the handle held in
    // the node.
    if (first != nullptr) *first = tree_.empty() ? nullptr : KeyKind::DataOf(tree_.begin()->first);
    if (last != nullptr) *last = tree_.empty() ? nullptr : KeyKind::DataOf(tree_.rbegin()->first);
  }

  // Iterators hold a tree node position. They stay valid only while that entry stays in the map.
  int32_t IteratorCreate(void** it) const override { return CreateIterator(it, tree_); }
  void IteratorDestroy(void** it) const override { DeleteCollectionIterator(it); }
  void IteratorBegin(void* it) const override { PlaceIterator(it, tree_); }
  void IteratorNext(void* it) const override { AdvanceIterator(it, tree_); }
  bool IteratorAtEnd(const void* it) const override { return IteratorIsAtEnd(it, tree_); }
  void* IteratorGet(const void* it) const override {
    return IteratorAtEnd(it) ? nullptr : KeyKind::DataOf(At(it)->first);
  }
  void* IteratorGetValue(const void* it) const override { return IteratorAtEnd(it) ? nullptr : At(it)->second; }
  void IteratorGetKeyValue(const void* it, void** key, void** value) const override {
    if (key != nullptr) *key = IteratorGet(it);
    if (value != nullptr) *value = IteratorGetValue(it);
  }
  // Writes the key's bytes, then the value at the key size rounded by the value type's AlignDatum.
  // For string keys the handle itself is copied, so dst shares it with the map rather than owning
  // a copy.
  int32_t CopyEntryAsCluster(const void* it, void* dst) const override {
    if (dst == nullptr || IteratorAtEnd(it)) return kStatusBadArgument;
    const auto keySize = static_cast<size_t>(keyType_.DataSize());
    std::memcpy(dst, KeyKind::DataOf(At(it)->first), keySize);
    const auto offset = static_cast<size_t>(values_->GetType().AlignDatum(static_cast<int64_t>(keySize)));
    std::memcpy(static_cast<uint8_t*>(dst) + offset, At(it)->second, static_cast<size_t>(values_->DataSize()));
    return kStatusNoError;
  }
  // Takes the current key and entry before advancing. At the end it returns dflt and leaves dst
  // unwritten.
  void* IteratorGetEntryAndNext(void* it, void* dflt, void* dst) const override {
    if (IteratorAtEnd(it)) return dflt;
    void* key = IteratorGet(it);
    if (dst != nullptr) CopyEntryAsCluster(it, dst);
    IteratorNext(it);
    return key;
  }

  uint32_t FlatDataSize(KoDataWriter* writer) const override {
    uint64_t total = 0;
    for (const auto& [key, value] : tree_)
      total += keys_.FlatSize(writer, key) + values_->GetType().FlatDataSize(writer, value);
    // The sum is kept in 64 bits and saturated at UINT32_MAX rather than wrapped.
    return total > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(total);
  }

  // Writes key then value for each entry in key order, and stops after the first writer error. No
  // entry count is written here.
  int32_t Flatten(KoDataWriter* writer) const override {
    if (writer == nullptr) return kStatusBadArgument;
    for (const auto& [key, value] : tree_) {
      if (writer->GetError() != kStatusNoError) break;
      keys_.Write(writer, key);
      values_->GetType().WriteData(writer, value, 1, nullptr);
    }
    return writer->GetError();
  }

  int32_t Unflatten(KoDataReader* reader, int32_t count) override {
    if (reader == nullptr) return kStatusBadArgument;
    const uint64_t each =
        keys_.MinimumFlat(reader->GetVersion()) + MinimumFlatSize(values_->GetType(), reader->GetVersion());
    // The count is checked against the input left, at the minimum flat size of one key plus one
    // value per entry, before anything is allocated.
    if (!CountFitsInput(reader, count, each, "map entries")) return reader->GetError();
    const int32_t status = Contained(__FILE__, __LINE__, [&] {
      // Entries are added to what the map already holds, and entries read before an error stay in
      // it. The loop ends at the first reader error.
      for (int32_t i = 0; i < count && reader->GetError() == kStatusNoError; ++i) {
        Key k{};
        if (keys_.Read(reader, &k) != kStatusNoError) break;
        void* v = nullptr;
        if (!reader->MayAllocate(values_->GetType().DefaultDataBytes())) {
          keys_.Free(k);
          break;
        }
        if (const int32_t made = values_->AllocateAndInflate(&v); made != kStatusNoError) {
          keys_.Free(k);
          reader->SetError(made);
          break;
        }
        values_->GetType().ReadData(reader, v, 1, nullptr);
        if (reader->GetError() != kStatusNoError) {
          keys_.Free(k);
          values_->DeflateAndDeallocate(&v);
          break;
        }
        // A repeated key has both its parts freed by Keep, and the reader error then stops the
        // loop.
        if (!Keep(tree_, tree_.end(), k, v)) {
          DebugReport(kDiagnosticModule, __LINE__, 2, "Unflatten: a map key appears twice");
          reader->SetError(kStatusDuplicateMapKey);
        }
      }
      return kStatusNoError;
    });
    // An exception's status is put on the reader, so the return value is always the reader's
    // error.
    reader->SetError(status);
    return reader->GetError();
  }

  int32_t VerifyData(const KoContext* context) const override {
    int32_t result = 0;
    for (const auto& [key, value] : tree_) {
      // Statuses are ORed over every key and value, so any nonzero status marks a failure
      // somewhere.
      result |= keys_.Verify(key, context);
      result |= values_->GetType().VerifyData(value, context);
    }
    return result;
  }

  const TriStateCompareFunctor& GetTriStateCompareFunctor() const override { return keys_.Functor(); }

 private:
  struct Guard {
    const GMapTemplate* owner;
    Tree* tree;
    // Frees whatever entries the guarded tree holds when the enclosing scope ends.
    ~Guard() { owner->FreeAll(*tree); }
  };

  // Requires an iterator placed on this tree and not at the end.
  const typename Tree::value_type* At(const void* it) const {
    return &*static_cast<const CollectionIterator*>(it)->Get<Position>();
  }

  void FreeAll(Tree& tree) const {
    for (auto& [key, value] : tree) {
      // A copy is freed because map keys are const; clear() then drops the nodes.
      Key k = key;
      keys_.Free(k);
      values_->DeflateAndDeallocate(&value);
    }
    tree.clear();
  }

  // An existing entry's value from the caller's, as `mode` says.
  int32_t Replace(void*& stored, void* value, DataOwnership mode, bool* valueWasSame) {
    // Equality is tested only when the caller asks for valueWasSame. An equal adopted value is
    // simply freed.
    if (valueWasSame != nullptr && values_->Equal(stored, value)) {
      *valueWasSame = true;
      if (mode == kDataOwnershipAdopt) values_->DeflateAndDeallocate(&value);
      return kStatusNoError;
    }
    if (mode == kDataOwnershipCopy) return values_->Copy(value, stored);
    // Swap and adopt both exchange bytes. Adopt then frees the caller's block, which now holds the
    // old value; swap leaves the old value with the caller.
    SwapBlock(stored, value, static_cast<size_t>(values_->DataSize()));
    if (mode == kDataOwnershipAdopt) values_->DeflateAndDeallocate(&value);
    return kStatusNoError;
  }

  // Inserts an owned entry near `hint`; false, with both freed, when the key is there.
  bool Keep(Tree& tree, Position hint, Key& key, void*& value) const {
    // emplace_hint returns only an iterator, so a change in size tells whether the entry was
    // inserted.
    const size_t before = tree.size();
    try {
      tree.emplace_hint(hint, key, value);
    } catch (...) {
      keys_.Free(key);
      values_->DeflateAndDeallocate(&value);
      throw;
    }
    if (tree.size() != before) return true;
    keys_.Free(key);
    values_->DeflateAndDeallocate(&value);
    return false;
  }

  KeyKind keys_;
  GDataDispatchTable* values_;
  TDR keyType_;
  Tree tree_;
};

using GMapGenericToGeneric = GMapTemplate<GenericElements>;
using GMapLStrHandleToGeneric = GMapTemplate<StringElements>;

}  // namespace

StdMapSpecialization GMap::FindSpecialization(const TDR& keyType, const TDR&) {
  // A null or non-string key type falls back to generic keys.
  return !keyType.IsNull() && keyType.IsString() != 0 ? kStdMapLStrHandleToGeneric : kStdMapGenericToGeneric;
}

GMap* GMap::Factory(StdMapSpecialization which, const TDR& keyType, const TDR& valueType, const KoContext* context,
                    GDataDispatchGenProcs* keyProcs, GDataDispatchGenProcs* valueProcs) {
  // kStdMapChoose is resolved first; any other specialization besides the two built here gives
  // null.
  if (which == kStdMapChoose) which = FindSpecialization(keyType, valueType);
  if (which != kStdMapGenericToGeneric && which != kStdMapLStrHandleToGeneric) {
    (VELLUM_DEBUG(4) << "Map specialization not implemented " << static_cast<int32_t>(which)).Process();
    return nullptr;
  }
  GDataDispatchTable* keys = nullptr;
  // String keys need no key table, so keys stays null for them, and releasing a null table does
  // nothing.
  if (which == kStdMapGenericToGeneric && (keys = GDataDispatchTable::Factory(keyType, keyProcs)) == nullptr)
    return nullptr;
  GDataDispatchTable* values = GDataDispatchTable::Factory(valueType, valueProcs);
  try {
    if (values != nullptr && which == kStdMapGenericToGeneric) {
      GenericElements kind;
      kind.table = keys;
      return std::make_unique<GMapGenericToGeneric>(context, kind, values, keyType).release();
    }
    if (values != nullptr) return std::make_unique<GMapLStrHandleToGeneric>(context, StringElements{keyType}, values, keyType).release();
  } catch (const std::exception& e) {
    ContainedStatus(e, __FILE__, __LINE__);
  }
  // Reached only on failure. The references taken above are released; on success the map owns
  // them.
  GDataDispatchTable::DecrementRefCount(keys);
  GDataDispatchTable::DecrementRefCount(values);
  return nullptr;
}

// Deletes through the virtual destructor; a null map is a no-op.
void GMap::Destroy(GMap* map) { std::unique_ptr<GMap> doomed(map); }
