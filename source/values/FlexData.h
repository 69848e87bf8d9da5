// Flex data packets: the item writer and reader behind the exported entry points
// (vellum/FlexData.h), and what the variant's flex-data interface calls.
#pragma once

#include <cstdint>

#include "vellum/FlexData.h"

class KoVariant;

// The host's translation of a blob or interface status (the raw status without a translator).
int32_t TranslateFlexStatus(int32_t status);

// The variant's packet (description and data) written into `out`; `option` as FlattenToVIFlexData.
int32_t WriteVariantPacket(const KoVariant& v, IQXBlob* out, bool option);
// The packet in `bytes` read as one variant into *target, which takes the value and attributes.
int32_t ReadVariantPacket(const uint8_t* bytes, int32_t available, KoVariant* target, bool option);
