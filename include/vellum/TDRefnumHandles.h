// Refnums: values that refer to objects the host owns (files, queues, connections, instrument
// sessions, objects of the environment). What kind of object a refnum refers to is told by its
// object-manager identifier (OMId), an interned object whose object type is the refnum kind.
// The host installs the managers that know those objects; the library ships defaults.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "vellum/DataStreams.h"
#include "vellum/KoVariant.h"
#include "vellum/QualifiedName.h"
#include "vellum/TDHandles.h"
#include "vellum/TDLayout.h"

// The refnum kinds with a factory; a refnum without an identifier has kind None.
enum class RefnumKind : uint16_t {
  Generic = 0,
  DataLog = 1,
  ByteStream = 2,
  Device = 3,
  Occurrence = 4,
  TCPNetConn = 5,
  Automation = 7,
  KoObj = 8,
  Menu = 9,
  Orrin = 11,
  Pelion = 13,
  Visa = 14,
  IVI = 15,
  UDPNetConn = 16,
  Notifier = 17,
  Queue = 18,
  IrdaNetConn = 19,
  UserDefined = 20,
  UserDefinedTag = 21,
  EventReg = 23,
  UserEvent = 25,
  Callback = 27,
  UserDefinedTagFlatten = 29,
  BlueTooth = 31,
  DataValue = 32,
  FIFO = 33,
  FerrelFile = 34,
  PythonSession = 35,
  TLSNetworkConfig = 36,
  MATLABSession = 37,
  PythonObject = 38,
  None = 39,
};
// Kinds are below this; the factory tables have this many entries.
constexpr uint16_t kRefnumKindLimit = 40;

// The class of an identifier, which decides what it holds besides its kind.
enum class OMIdClass : uint8_t { Basic, Container, KoObj, IO, UserDefined, IVI, Auto, EventReg };

// What an object reference's identifier says of the object's class.
struct KoObjClassInfo {
  int16_t classID = 0;
  int32_t extClassType = 0;  // four characters
  QualifiedName extClassName;
  bool isExtClass = false;
};

// A 128-bit class identifier of the automation kind.
struct PXClassID {
  uint32_t data1 = 0;
  uint16_t data2 = 0;
  uint16_t data3 = 0;
  uint8_t data4[8] = {};
  bool operator==(const PXClassID&) const = default;
};

// The keys of an automation identifier's class IDs; they are saved in this order.
enum class AutoGUIDKey : uint32_t { CoClass = 1, Class = 2, TypeLibrary = 4 };

// ---------------------------------------------------------------------------------------------
// The host's managers. Each is installed once; installing another replaces it after a message.
// A null manager restores the library's default.

// Knows the objects that tag-style refnums (VISA, IVI, user-defined tag kinds) name by text and
// the storage of user-defined refnums. The default names each object by its resource-name text:
// a value is a number the manager hands out for a text, the same number for the same text for
// the life of the process, and 0 is the null reference.
class IReferenceManagerForVellum {
 public:
  virtual ~IReferenceManagerForVellum();
  // Whether user-defined refnums go through this manager (their size, conversions between them).
  virtual bool HandlesUserDefinedRefnums() const;
  // The in-memory size of a user-defined refnum: 8, or 0 to take the platform's pointer size.
  virtual int32_t UserDefinedRefnumSize() const;
  // Whether the manager resolves text into refnums of `kind`; the default serves the kinds whose
  // values are named by text (VISA, IVI and the user-defined tag kinds).
  virtual bool ServesKind(uint16_t kind) const;
  // The resource-name text of a tag-style refnum's value (`data` points at the value): 0, or a
  // status. The second form is for user-defined refnums when HandlesUserDefinedRefnums.
  virtual int32_t RefnumToText(const TD& type, const void* data, std::string* text);
  virtual int32_t UserDefinedRefnumToText(const TD& type, const void* data, std::string* text);
  // The value (written to `data`) of the refnum of `type` named by `text`: 0, or a status.
  virtual int32_t TextToRefnum(const TD& type, const std::string& text, void* data);
  // One tag-style value in flattened data, and back. The default writes the text as a 32-bit
  // length and its bytes.
  virtual int32_t WriteRefnum(const TD& type, const void* data, KoDataWriter* writer);
  virtual int32_t ReadRefnum(const TD& type, void* data, KoDataReader* reader);
  // The flattened size of one value for `writer`.
  virtual uint32_t FlatRefnumSize(const TD& type, const void* data, const KoDataWriter* writer);
};
void SetReferenceManager(IReferenceManagerForVellum* manager);
IReferenceManagerForVellum* GetReferenceManagerForVellum();

// Knows automation classes. The default knows none.
class IAutomationManagerForVellum {
 public:
  virtual ~IAutomationManagerForVellum();
  // Whether the class of an automation refnum can be found on this machine.
  virtual bool ClassExists(const PXClassID& classID);
};
void SetAutomationManager(IAutomationManagerForVellum* manager);
IAutomationManagerForVellum* GetAutomationManager();

// Converts the value of a user-defined refnum into a 64-bit number or pointer. The default
// copies the value's bits.
class ITDObjectManager {
 public:
  virtual ~ITDObjectManager();
  virtual int32_t RefnumToNumber(const TD& type, const void* data, uint64_t* number);
};
void SetTDObjectManager(ITDObjectManager* manager);
ITDObjectManager* GetTDObjectManager();

// Says whether a class of object references exists in an earlier version, when an identifier is
// saved for it. The default says every class exists.
class IKoObjectManager {
 public:
  virtual ~IKoObjectManager();
  virtual bool ClassExistsInVersion(int16_t classID, uint32_t version);
};
void SetKoObjectManager(IKoObjectManager* manager);
IKoObjectManager* GetKoObjectManager();

// ---------------------------------------------------------------------------------------------
// Identifiers. A TDROMId holds an interned identifier, a TDWOMId a private one being built.

class TDWOMId;

class TDROMId {
 public:
  TDROMId() noexcept = default;
  // Holds `p` when `take` is nonzero and `p` is interned.
  TDROMId(const TDOMIdImpPtr& p, int32_t take);

  bool operator==(const TDROMId& other) const noexcept { return imp_ == other.imp_; }
  explicit operator bool() const noexcept { return static_cast<bool>(imp_); }
  const TDOMIdImpPtr& GetOMIdImpPtr() const noexcept { return imp_; }
  // The refnum kind; 39 for a null handle.
  uint16_t GetObjectType() const;
  std::optional<OMIdClass> GetClass() const;
  int32_t GetHashValue() const;
  // A new private copy; null for a null handle or when memory runs out.
  TDWOMId CheckOut() const;

  // The element of a container or object identifier; null otherwise.
  TDR GetEltTD() const;
  // Of an IO, IVI or user-defined identifier; empty or null otherwise.
  std::string GetClassName() const;
  TDR GetTagTD() const;
  std::string GetTypeName() const;  // user-defined only
  // Of an object identifier; the defaults otherwise.
  KoObjClassInfo GetKoObjClassInfo() const;

  // Of an automation identifier; absent, 0 or false otherwise.
  std::optional<PXClassID> GetGUID(AutoGUIDKey key) const;
  uint16_t GetMajorVersion() const;
  uint16_t GetMinorVersion() const;
  bool IsStaticType() const;

  // Of an IVI identifier, its subtype names in order; 0 and empty otherwise (and outside).
  uint32_t GetNumIVISubTypes() const;
  std::string GetIVISubType(uint32_t index) const;

  // Of an event-registration identifier, its element infos in order; 0 otherwise.
  uint32_t GetNumEventRegInfos() const;
  // The event-source kind and sub-descriptor (null for none) of info `index`; false outside or
  // for another class, with *sourceKind 0 and *type null.
  bool GetEventRegInfo(uint32_t index, int32_t* sourceKind, TDR* type) const;

 protected:
  TDOMIdImpPtr imp_;
};

class TDWOMId {
 public:
  TDWOMId() noexcept = default;
  // A new, empty identifier of `kind` (element, names and tag absent); null when the kind has no
  // identifier factory or memory runs out.
  explicit TDWOMId(RefnumKind kind);
  // Holds `p` when `take` is nonzero and `p` is private.
  TDWOMId(const TDOMIdImpPtr& p, int32_t take);

  explicit operator bool() const noexcept { return static_cast<bool>(imp_); }
  const TDOMIdImpPtr& GetOMIdImpPtr() const noexcept { return imp_; }
  uint16_t GetObjectType() const;
  std::optional<OMIdClass> GetClass() const;
  // The interned equal identifier; null for a null handle or when memory runs out.
  TDROMId CheckIn() const;

  // Setters for the classes that hold the field: 0; 42 for a null handle; 1 for another class.
  [[nodiscard]] int32_t SetEltTD(const TD& element);
  [[nodiscard]] int32_t SetClassName(const std::string& name);
  [[nodiscard]] int32_t SetTagTD(const TD& tag);
  [[nodiscard]] int32_t SetTypeName(const std::string& name);
  // The external-class flag follows the name: set when it has components; without a name the
  // external class type is 0.
  [[nodiscard]] int32_t SetKoObjClassInfo(const KoObjClassInfo& info);
  // Of an automation identifier: a class ID by key (also 1 for a key that is not one of the
  // three), its removal, the versions and the static flag.
  [[nodiscard]] int32_t SetGUID(AutoGUIDKey key, const PXClassID& guid);
  [[nodiscard]] int32_t RemoveGUID(AutoGUIDKey key);
  [[nodiscard]] int32_t SetVersions(uint16_t major, uint16_t minor);
  [[nodiscard]] int32_t SetStaticType(bool isStatic);
  // Of an IVI identifier: appends the subtype `name` (up to 255 bytes are kept); also 1 when it
  // has 65535 already, 2 when memory runs out.
  [[nodiscard]] int32_t AppendIVISubType(const std::string& name);
  // Of an event-registration identifier: appends an info of `sourceKind` holding `type` (null for
  // none; interned when the identifier is checked in); 2 when memory runs out.
  [[nodiscard]] int32_t AppendEventRegInfo(int32_t sourceKind, const TD& type);

 private:
  TDOMIdImpPtr imp_;
};

// An identifier of `kind` with `element` (container and object kinds), checked in; null when
// the kind has no identifier or memory runs out.
TDROMId MakeOMId(RefnumKind kind, const TD& element = TD());

// ---------------------------------------------------------------------------------------------
// Refnum descriptors.

struct RefnumKindAdmit {
  static bool Admit(const TDImp& type);
  static TDImpPtr New(const uint8_t*) { return TDImpPtr(); }
};
struct ContainerRefnumKindAdmit {
  static bool Admit(const TDImp& type);
  static TDImpPtr New(const uint8_t*) { return TDImpPtr(); }
};
struct RCRefnumKindAdmit {
  static bool Admit(const TDImp& type);
  static TDImpPtr New(const uint8_t*) { return TDImpPtr(); }
};

class TDRRefnum;
class TDWRefnum;

class TDRRefnum : public TDRTyped<TDRRefnum, TDWRefnum, TDR, RefnumKindAdmit> {
 public:
  TDRRefnum() = default;
  TDRRefnum(const TDImpPtr& p, int32_t check) : TDRTyped(p, check) {}
  TDRRefnum(TDImpPtr&& p, int32_t check) : TDRTyped(std::move(p), check) {}
  // The refnum of the identifier's kind around it, checked in. A null identifier gives the null
  // descriptor; a kind without a refnum factory too, after a message.
  explicit TDRRefnum(const TDROMId& omid);

  // The identifier's kind; 39 without an identifier (and for a null handle).
  uint16_t GetRefnumKind() const;
  TDROMId GetOMId() const;
};

class TDWRefnum : public TDWTyped<TDRRefnum, TDWRefnum, TDW, RefnumKindAdmit> {
 public:
  TDWRefnum() = default;
  TDWRefnum(const TDImpPtr& p, int32_t check) : TDWTyped(p, check) {}
  TDWRefnum(TDImpPtr&& p, int32_t check) : TDWTyped(std::move(p), check) {}
  explicit TDWRefnum(const TDWOMId& omid);

  uint16_t GetRefnumKind() const;
  TDROMId GetOMId() const;
  // Replaces the identifier (interned first). An RC refnum's own user data move into the tag
  // descriptor of the new identifier, which the refnum then holds a private copy of; when that tag
  // has user data already, they stay and the refnum's are dropped, after "User Data on OMId's
  // TagTD will supercede Refnum's local User Data!". 0; 42 for a null handle or identifier; 2
  // when memory runs out; 1 with a message, nothing changed, when the refnum has an identifier of
  // another kind.
  [[nodiscard]] int32_t SetOMId(const TDROMId& omid);
};

// Refnums whose identifier holds an element (queues, notifiers, data values, ...).
class TDRContainerRefnum;
class TDWContainerRefnum;
class TDRContainerRefnum : public TDRTyped<TDRContainerRefnum, TDWContainerRefnum, TDRRefnum, ContainerRefnumKindAdmit> {
 public:
  using TDRTyped::TDRTyped;
  TDRContainerRefnum() = default;
  // A container refnum of `kind` holding `element`, checked in; null for a kind that holds none.
  TDRContainerRefnum(RefnumKind kind, const TD& element);
  TDR GetSubTD() const;
  // A data-value refnum whose data live outside the process; false for other kinds.
  bool IsExternal() const;
};
class TDWContainerRefnum : public TDWTyped<TDRContainerRefnum, TDWContainerRefnum, TDWRefnum, ContainerRefnumKindAdmit> {
 public:
  using TDWTyped::TDWTyped;
  TDWContainerRefnum() = default;
  TDR GetSubTD() const;
  bool IsExternal() const;
  // 0; 42 for a null handle; 1 for a kind other than the data-value one.
  [[nodiscard]] int32_t SetExternal(bool external);
};

// Refnums that hold a pointer-sized reference and may carry user data and a tag descriptor. What
// they refer to is the host's: the host installs the functions that compare their user data, widen
// them, report user data it cannot give, and know the data type a refnum embeds. Each is installed
// once; installing another replaces it after a message, and null removes it.

// Compares the user data of two refnums of one kind: 0 and CmpTD bits in *result, or a status.
using RCRefnumComparisonFunc = int32_t (*)(const TDROMId& a, const TDROMId& b, const KoVariant* userDataA,
                                           const KoVariant* userDataB, const KoContext* contextA,
                                           const KoContext* contextB, int32_t* result);
// A descriptor that can hold the values of both refnums; null when there is none.
using RCRefnumWidenFunc = TDR (*)(const TDR& a, const TDR& b);
// Told when the user data of `refnum` cannot be had, with the status.
using RCRefnumUserDataErrorFunc = void (*)(const TD& refnum, int32_t status);
// The data type `refnum` embeds: 0 and the answer, or a status.
using GetEmbeddedDataTypeFunc = int32_t (*)(const TD& refnum, TDR* type);
using HasEmbeddedDataTypeFunc = int32_t (*)(const TD& refnum, int32_t* has);
using SetEmbeddedDataTypeFunc = int32_t (*)(const TD& refnum, const TDR& type);

class TDRRCRefnum;
class TDWRCRefnum;
class TDRRCRefnum : public TDRTyped<TDRRCRefnum, TDWRCRefnum, TDRRefnum, RCRefnumKindAdmit> {
 public:
  using TDRTyped::TDRTyped;
  TDRRCRefnum() = default;
  // The tag descriptor of the refnum's identifier, or null.
  TDR GetTagTD() const;
  // The refnum's own user data, owned by the descriptor and alive as long as it is; null when there
  // is none (an empty variant is never kept) and for a null handle.
  const KoVariant* GetUserData() const;
  // A deep copy of the user data into *copy (null when there is none): 0; 42 for a null handle; 1
  // for a null `copy`; 2 when memory runs out, after the host's user-data error function is told.
  [[nodiscard]] int32_t GetUserDataCopy(KoVariantPtr* copy) const;
  // Through the host's functions: 0 and the answer; 42 for a null handle; 1 after
  // "TDRCRefnumImp::HasEmbeddedDataType proc not set!" (or the Get form) when none is installed.
  [[nodiscard]] int32_t HasEmbeddedDataType(int32_t* has) const;
  [[nodiscard]] int32_t GetEmbeddedDataType(TDR* type) const;

  static void SetComparisonFunc(RCRefnumComparisonFunc func);
  static RCRefnumComparisonFunc GetComparisonFunc();
  static void SetWidenFunc(RCRefnumWidenFunc func);
  static RCRefnumWidenFunc GetWidenFunc();
  static void SetGetUserDataErrorFunc(RCRefnumUserDataErrorFunc func);
  static RCRefnumUserDataErrorFunc GetGetUserDataErrorFunc();
};
class TDWRCRefnum : public TDWTyped<TDRRCRefnum, TDWRCRefnum, TDWRefnum, RCRefnumKindAdmit> {
 public:
  using TDWTyped::TDWTyped;
  TDWRCRefnum() = default;
  TDR GetTagTD() const;
  // The identifier's tag descriptor (a tag; null removes it), on a private copy of the identifier.
  // 0; 42 for a null handle or a refnum without an identifier that holds a tag; 1 for a
  // descriptor that is not a tag; 2 when memory runs out (nothing changes).
  [[nodiscard]] int32_t SetTagTD(const TDR& tag);
  [[nodiscard]] int32_t RemoveTagTD();
  const KoVariant* GetUserData() const;
  [[nodiscard]] int32_t GetUserDataCopy(KoVariantPtr* copy) const;
  // Keeps a deep copy of `userData`; null or an empty variant removes the user data. 0; 42 for a
  // null handle; 2 when memory runs out (nothing changes).
  [[nodiscard]] int32_t SetUserData(const KoVariant* userData);
  [[nodiscard]] int32_t HasEmbeddedDataType(int32_t* has) const;
  [[nodiscard]] int32_t GetEmbeddedDataType(TDR* type) const;
  // As above, with "TDRCRefnumImp::SetEmbeddedDataType proc not set!".
  [[nodiscard]] int32_t SetEmbeddedDataType(const TDR& type);

  static void SetGetEmbeddedDataTypeFunc(GetEmbeddedDataTypeFunc func);
  static void SetHasEmbeddedDataTypeFunc(HasEmbeddedDataTypeFunc func);
  static void SetSetEmbeddedDataTypeFunc(SetEmbeddedDataTypeFunc func);
};

// The shared data-value refnum of Float64, named "Data Value Refnum", built on first use.
const TDR& GetDataValRefTD();
