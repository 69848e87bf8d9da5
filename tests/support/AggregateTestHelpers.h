// Builders and data helpers shared by the tests of arrays, clusters, containers and blocks.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "support/TestSupport.h"
#include "runtime/HandleAllocation.h"
#include "vellum.h"

namespace aggregate {

inline TDW Named(const TDR& type, const char* name) {
  TDW copy = type.CheckOut();
  EXPECT_EQ(copy.SetName(std::string(name)), kStatusNoError);
  return copy;
}

inline TDRCluster Cluster(const std::vector<TD>& elements, const char* name = nullptr) {
  TDWCluster cluster(U(name));
  for (const TD& element : elements) cluster << element;
  return cluster.CheckIn();
}

// The bytes of a handle's block; none for a null handle.
inline std::vector<uint8_t> BlockBytes(const void* handle) {
  const auto h = static_cast<UHandle>(const_cast<void*>(handle));
  return h != nullptr ? std::vector<uint8_t>(*h, *h + DSGetHandleSize(h)) : std::vector<uint8_t>();
}

// Verification failures reach the rave procedure, which the tests record instead of stopping.
inline int32_t gRaveCode = 0;
inline void Rave(void*, void*, int32_t& status, int32_t code) {
  gRaveCode = code;
  status = code;
}

}  // namespace aggregate
