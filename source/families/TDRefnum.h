// Refnum descriptors: one type code for every kind of reference to a host object, told apart by
// their object-manager identifier. Most refnums hold a 32-bit cookie; the RC kinds (instrument
// and user-defined refnums) hold a pointer-sized reference.
#pragma once

#include <atomic>
#include <cstdint>

#include "source/families/TDOMId.h"
#include "source/model/TD.h"
#include "vellum/KoVariant.h"
#include "vellum/TDRefnumHandles.h"

class TDRefnumImp : public TDImp {
 public:
  // --- slots of TDImp --------------------------------------------------------------------------
  int16_t GetTypeCode() const override { return static_cast<int16_t>(TypeCode::Refnum); }
  // The common hash plus the identifier's.
  int32_t ComputeHashValue() const override;
  // The common fields, the class, the identifier and the context.
  int32_t IsSameAs(const TDImp& other) const override;
  int32_t MemberCloneOrCheckOut(TDImpPtr& target) const override;
  int32_t MemberCheckIn(TDImpPtr& target) const override;
  // The records of the descriptors the identifier holds come first.
  int32_t FlattenTDForSaving(TDDataWriter* writer, int32_t* index) const override;
  // The 16-bit kind (as the writer's version knows it), then the identifier's parts. The
  // factory reads the kind, which decides the class.
  int32_t FlattenTDPartsForSaving(TDDataWriter* writer) const override;
  int32_t ConstructTD(TDDataReader* reader) override;
  // Refnum identifiers hold element references of their own kinds: such records are not cached.
  int32_t ConvertTDIndicesToTDImpPtrs(FlatDataCacheHelper* helper) const override;
  int32_t DataSizeCore(ITargetPlatformAlignment* platform) const override;
  int32_t DefinedType(int32_t) const override { return GetRefnumKind() < static_cast<uint16_t>(RefnumKind::None) ? 1 : 0; }
  uint32_t FlatDataSize(KoDataWriter* writer, const void* data) const override;
  int32_t IsFlatDataFixedSize() const override { return 1; }
  int32_t CopyData(const void* src, void* dst, int32_t flags, const KoContext* context) const override;
  int32_t CopyDataConvertCore(const TDImp* dst, const void* src, void* dstData, int32_t flags) const override;
  void PrintDebugStr(const uint8_t* prefix) const override;
  int32_t CmpTD(const TDImp* source, int32_t flags, int32_t bitsSoFar) const override;
  // By kind, then by identifier.
  int32_t CompareForSorting(const TDImp* other) const override;
  const KoContext* GetContext() const override { return context_.load(std::memory_order_acquire); }
  void SetContext(const KoContext* context) override;
  bool HoldsContext() const override { return true; }
  void ComputeNesting(uint32_t* depth, uint32_t* count) const override;

  // --- predicates ------------------------------------------------------------------------------
  int32_t IsRefnum() const override { return 1; }
  int32_t IsRefnumWithSubType() const override;
  int32_t IsRefnumTag() const override;
  int32_t IsGenericRef() const override { return Is(RefnumKind::Generic); }
  int32_t IsByteStreamRef() const override { return Is(RefnumKind::ByteStream); }
  int32_t IsDeviceRef() const override { return Is(RefnumKind::Device); }
  int32_t IsOccurrenceRef() const override { return Is(RefnumKind::Occurrence); }
  int32_t IsTCPNetConnRef() const override { return Is(RefnumKind::TCPNetConn); }
  int32_t IsMenuRef() const override { return Is(RefnumKind::Menu); }
  int32_t IsPelionRef() const override { return Is(RefnumKind::Pelion); }
  int32_t IsUDPNetConnRef() const override { return Is(RefnumKind::UDPNetConn); }
  int32_t IsIrdaNetConnRef() const override { return Is(RefnumKind::IrdaNetConn); }
  int32_t IsBlueToothRef() const override { return Is(RefnumKind::BlueTooth); }
  int32_t IsContainerRef() const override;
  int32_t IsDataLogRef() const override { return Is(RefnumKind::DataLog); }
  int32_t IsDataLogFileRefType() const override;
  int32_t IsFerrelFileRefType() const override { return Is(RefnumKind::FerrelFile); }
  int32_t IsNotifierRef() const override { return Is(RefnumKind::Notifier); }
  int32_t IsQueueRef() const override { return Is(RefnumKind::Queue); }
  int32_t IsDataValueRef() const override { return Is(RefnumKind::DataValue); }
  int32_t IsFIFORef() const override { return Is(RefnumKind::FIFO); }
  int32_t IsUserEventRef() const override { return Is(RefnumKind::UserEvent); }
  int32_t IsOrrinRef() const override { return Is(RefnumKind::Orrin); }
  int32_t IsVisaRef() const override { return Is(RefnumKind::Visa); }
  int32_t IsIVIRef() const override { return Is(RefnumKind::IVI); }
  int32_t IsUserDefinedRef() const override { return Is(RefnumKind::UserDefined); }
  int32_t IsUserDefinedTagRef() const override { return Is(RefnumKind::UserDefinedTag); }
  int32_t IsUserDefinedTagFlattenRef() const override { return Is(RefnumKind::UserDefinedTagFlatten); }
  int32_t IsCallbackRef() const override { return Is(RefnumKind::Callback); }
  int32_t IsEventRegRef() const override { return Is(RefnumKind::EventReg); }
  int32_t IsKoObjRef() const override { return Is(RefnumKind::KoObj); }
  int32_t IsAutoRef() const override { return Is(RefnumKind::Automation); }
  int32_t IsPythonSessionRefType() const override { return Is(RefnumKind::PythonSession); }
  int32_t IsTLSNetworkConfigRef() const override { return Is(RefnumKind::TLSNetworkConfig); }
  int32_t IsMATLABSessionRefType() const override { return Is(RefnumKind::MATLABSession); }
  int32_t IsPythonObjectRefType() const override { return Is(RefnumKind::PythonObject); }

  // --- members ---------------------------------------------------------------------------------
  // The kind this class stands for (the kind of its factory).
  virtual RefnumKind ClassKind() const = 0;
  // The identifier's kind, or 39 without one.
  uint16_t GetRefnumKind() const noexcept {
    return omid_ ? omid_->GetObjectType() : static_cast<uint16_t>(RefnumKind::None);
  }
  const TDOMIdImpPtr& GetOMId() const noexcept { return omid_; }
  // Takes `omid` as it is (interned or not; check-in interns it). Clears hash-valid.
  void SetOMIdImp(const TDOMIdImpPtr& omid);
  // The element of a container identifier, or null.
  const TDImpPtr& GetSubTD() const;

  // Refnums of a data-value kind keep whether their data live outside the process.
  bool IsExternal() const noexcept { return external_; }
  void SetExternal(bool external) noexcept {
    external_ = external;
    ClearHashValid();
  }

 protected:
  TDRefnumImp() noexcept = default;
  int32_t Is(RefnumKind kind) const { return ClassKind() == kind ? 1 : 0; }
  // The size of one value in memory.
  virtual int32_t ValueSize(ITargetPlatformAlignment* platform) const;
  const char* KindText() const;
  // The refnum's own fields into `copy`: the identifier a private copy or, with `checkIn`, interned.
  int32_t CopyOwnMembersInto(TDRefnumImp& copy, bool checkIn) const;
  // Each value as a big-endian 32-bit cookie; before 6.0 the four bytes read mean nothing.
  void ReadFlatData(KoDataReader* reader, void* data, int32_t count) const override;
  void WriteFlatData(KoDataWriter* writer, const void* data, int32_t count) const override;

 private:
  TDOMIdImpPtr omid_;
  std::atomic<const KoContext*> context_{nullptr};
  bool external_ = false;
};

// The refnums that hold a pointer-sized reference, with their user data: identity, order and hash
// take the user data in; CmpTD lets the host judge user data that differ.
class TDRCRefnumImp : public TDRefnumImp {
 public:
  int32_t ComputeHashValue() const override;
  int32_t IsSameAs(const TDImp& other) const override;
  int32_t MemberCloneOrCheckOut(TDImpPtr& target) const override;
  int32_t MemberCheckIn(TDImpPtr& target) const override;
  int32_t CmpTD(const TDImp* source, int32_t flags, int32_t bitsSoFar) const override;
  // The refnum order, then the user data (none first, then by value).
  int32_t CompareForSorting(const TDImp* other) const override;
  int32_t IsRCRefnum() const override { return 1; }
  // Each value as a 32-bit zero (the reference means nothing elsewhere), but tag-style IO refnums
  // from 6.0.2 on through the reference manager.
  uint32_t FlatDataSize(KoDataWriter* writer, const void* data) const override;
  int32_t IsFlatDataFixedSize() const override { return IsRefnumTag() != 0 && IsIORefnum() != 0 ? 0 : 1; }
  // The refnum payload, then for the versions that carry it the user data (a flattened variant,
  // the empty one when there is none).
  int32_t FlattenTDPartsForSaving(TDDataWriter* writer) const override;
  int32_t ConstructTD(TDDataReader* reader) override;

  // The refnum's own user data, or null when there is none.
  const KoVariant* GetUserData() const noexcept { return userData_.get(); }
  // Keeps a deep copy of `userData` (none for null or an empty variant); 2 when memory runs out,
  // the user data then unchanged. Clears hash-valid.
  int32_t SetUserData(const KoVariant* userData);
  // Takes `userData` as it is (an empty variant counts as none). Clears hash-valid.
  void AdoptUserData(KoVariantPtr userData);

 protected:
  int32_t ValueSize(ITargetPlatformAlignment* platform) const override;
  void ReadFlatData(KoDataReader* reader, void* data, int32_t count) const override;
  void WriteFlatData(KoDataWriter* writer, const void* data, int32_t count) const override;

 private:
  KoVariantPtr userData_;
};

class TDIORefnumImp : public TDRCRefnumImp {
 public:
  int32_t IsIORefnum() const override { return 1; }
};

class TDUDRefnumImp : public TDRCRefnumImp {
 public:
  int32_t IsAnyUserDefinedRefKind() const override { return 1; }

 protected:
  // 8 bytes; for a platform its pointer size unless the reference manager asks for 8.
  int32_t ValueSize(ITargetPlatformAlignment* platform) const override;
};

class TDContainerRefnumImp : public TDRefnumImp {};

// One class per refnum kind.
template <RefnumKind Kind, class Base>
class TDKindRefnumImp final : public Base {
 public:
  RefnumKind ClassKind() const override { return Kind; }
  TDImpPtr NewInstance() const override { return MakeCounted<TDKindRefnumImp>(); }
};

using TDGenericRefnumImp = TDKindRefnumImp<RefnumKind::Generic, TDRefnumImp>;
using TDDataLogRefnumImp = TDKindRefnumImp<RefnumKind::DataLog, TDContainerRefnumImp>;
using TDByteStreamRefnumImp = TDKindRefnumImp<RefnumKind::ByteStream, TDRefnumImp>;
using TDDeviceRefnumImp = TDKindRefnumImp<RefnumKind::Device, TDRefnumImp>;
using TDOccurrenceRefnumImp = TDKindRefnumImp<RefnumKind::Occurrence, TDRefnumImp>;
using TDTCPNetConnRefnumImp = TDKindRefnumImp<RefnumKind::TCPNetConn, TDRefnumImp>;
using TDAutoRefnumImp = TDKindRefnumImp<RefnumKind::Automation, TDRefnumImp>;
using TDKoObjRefnumImp = TDKindRefnumImp<RefnumKind::KoObj, TDContainerRefnumImp>;
using TDMenuRefnumImp = TDKindRefnumImp<RefnumKind::Menu, TDRefnumImp>;
using TDOrrinRefnumImp = TDKindRefnumImp<RefnumKind::Orrin, TDIORefnumImp>;
using TDPelionRefnumImp = TDKindRefnumImp<RefnumKind::Pelion, TDRefnumImp>;
using TDVisaRefnumImp = TDKindRefnumImp<RefnumKind::Visa, TDIORefnumImp>;
using TDIVIRefnumImp = TDKindRefnumImp<RefnumKind::IVI, TDIORefnumImp>;
using TDUDPNetConnRefnumImp = TDKindRefnumImp<RefnumKind::UDPNetConn, TDRefnumImp>;
using TDNotifierRefnumImp = TDKindRefnumImp<RefnumKind::Notifier, TDContainerRefnumImp>;
using TDQueueRefnumImp = TDKindRefnumImp<RefnumKind::Queue, TDContainerRefnumImp>;
using TDIrdaNetConnRefnumImp = TDKindRefnumImp<RefnumKind::IrdaNetConn, TDRefnumImp>;
using TDUserDefinedRefnumImp = TDKindRefnumImp<RefnumKind::UserDefined, TDUDRefnumImp>;
using TDUserDefinedTagRefnumImp = TDKindRefnumImp<RefnumKind::UserDefinedTag, TDUDRefnumImp>;
using TDEventRegRefnumImp = TDKindRefnumImp<RefnumKind::EventReg, TDRefnumImp>;
using TDUserEventRefnumImp = TDKindRefnumImp<RefnumKind::UserEvent, TDContainerRefnumImp>;
using TDCallbackRefnumImp = TDKindRefnumImp<RefnumKind::Callback, TDRefnumImp>;
using TDUserDefinedTagFlattenRefnumImp = TDKindRefnumImp<RefnumKind::UserDefinedTagFlatten, TDUDRefnumImp>;
using TDBlueToothRefnumImp = TDKindRefnumImp<RefnumKind::BlueTooth, TDRefnumImp>;
using TDDataValueRefnumImp = TDKindRefnumImp<RefnumKind::DataValue, TDContainerRefnumImp>;
using TDFIFORefnumImp = TDKindRefnumImp<RefnumKind::FIFO, TDContainerRefnumImp>;
using TDFerrelFileRefnumImp = TDKindRefnumImp<RefnumKind::FerrelFile, TDRefnumImp>;
using TDPythonSessionRefnumImp = TDKindRefnumImp<RefnumKind::PythonSession, TDRefnumImp>;
using TDTLSNetworkConfigRefnumImp = TDKindRefnumImp<RefnumKind::TLSNetworkConfig, TDRefnumImp>;
using TDMATLABSessionRefnumImp = TDKindRefnumImp<RefnumKind::MATLABSession, TDRefnumImp>;
using TDPythonObjectRefnumImp = TDKindRefnumImp<RefnumKind::PythonObject, TDRefnumImp>;

// A user-defined tag refnum of the task kind: no factory of its own; its values are named by
// text like the other tag kinds.
class TDTallisRefnumImp final : public TDUDRefnumImp {
 public:
  RefnumKind ClassKind() const override { return RefnumKind::UserDefinedTag; }
  TDImpPtr NewInstance() const override { return MakeCounted<TDTallisRefnumImp>(); }
  int32_t IsTallisRef() const override { return 1; }
  int32_t IsUserDefinedTagRef() const override { return 1; }
};

// Makes an empty refnum of one kind.
class TDRefnumFactory {
 public:
  virtual ~TDRefnumFactory();
  virtual TDImpPtr Create() const = 0;
};
template <class Imp>
class KindRefnumFactory final : public TDRefnumFactory {
 public:
  TDImpPtr Create() const override { return MakeCounted<Imp>(); }
};
void RegisterRefnumFactory(uint16_t kind, TDRefnumFactory* factory);
bool HasRefnumFactory(uint16_t kind);
// A new, writable refnum of `kind` without an identifier; null when the kind has no factory
// (after "TDWRefnum(): for omid kind <kind> is unimplemented") or memory runs out.
TDImpPtr NewRefnumOfKind(uint16_t kind);
// A new, writable refnum around a private copy of `omid`; null as above.
TDImpPtr NewRefnumForOMId(const TDOMIdImpPtr& omid);
