// Type factories by code, the type manager service with its start and stop sequences, the
// registry of shared global descriptors released at stop, and the host's procedure hooks.
#pragma once

#include <atomic>
#include <cstdint>

#include "source/model/TD.h"
#include "vellum/TypeManagerHooks.h"

// The factories whose descriptors start empty and are filled by their ConstructTD: the kind does
// not depend on the record, so one empty descriptor can walk any record of the code (the
// flattened-type cache does so).
class EmptyTypeFactoryBase : public TDTypeFactory {
 public:
  virtual TDImpPtr MakePrototype() const = 0;
};

template <class Imp>
class EmptyTypeFactory final : public EmptyTypeFactoryBase {
 public:
  TDImpPtr CreateTD(TDDataReader*, uint16_t, int32_t* status) const override {
    TDImpPtr type = MakeCounted<Imp>();
    if (status != nullptr) *status = type ? kStatusNoError : kStatusOutOfMemory;
    return type;
  }
  TDImpPtr MakePrototype() const override { return MakeCounted<Imp>(); }
};

// Each family announces, as it loads, the factories the service registers at start; `order`
// is the factory's place in the registration sequence.
void AnnounceTypeFactory(int32_t order, uint16_t typeCode, TDTypeFactory* factory);

// A layer above announces what the service's start runs first (a nonzero status fails the
// start) and what its stop runs; one pair, announced from a static initialiser.
using ServiceStep = int32_t (*)();
void AnnounceServiceSteps(ServiceStep start, void (*stop)());

// Each family announces the getter of its shared default descriptor per code.
using DefaultTypeGetter = const TDR& (*)();
void RegisterDefaultTypeGetter(int32_t code, DefaultTypeGetter getter);
bool HasDefaultTypeGetter(int32_t code);

// The shared descriptor held by `entry`, built on first use by checking in `make()`. Builders
// on several threads all obtain the same interned object. The null `TDR` when memory runs out.
const TDR& SharedGlobalType(GlobalTypeEntry& entry, TDImpPtr (*make)());

