// Handles of the variant kind: data that hold a variant (one KoVariant* per datum, null for the
// empty variant), with the application context the variants belong to.
#pragma once

#include <cstdint>

#include "vellum/TDHandles.h"

struct KoVariantKind {
  static bool Admit(const TDImp& type);
  static TDImpPtr New(const uint8_t* name);
};

class TDRKoVariant;
class TDWKoVariant;

class TDRKoVariant : public TDRTyped<TDRKoVariant, TDWKoVariant, TDR, KoVariantKind> {
 public:
  using TDRTyped::TDRTyped;
};

class TDWKoVariant : public TDWTyped<TDRKoVariant, TDWKoVariant, TDW, KoVariantKind> {
 public:
  using TDWTyped::TDWTyped;
};

// The shared variant descriptor, without a context.
const TDR& GetKoVariantTD();
