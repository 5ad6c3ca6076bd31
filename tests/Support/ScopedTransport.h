#pragma once
// The HTTP client's transport settings for one test, the defaults (no extra
// CA, plain http allowed) back when it ends. Header only: its users link the
// client (net) themselves. The test's thread; no request may run across its end.
#include <gtest/gtest.h>

#include <string>

#include "CoreBase/Net/HttpClient.h"

namespace TestSupport {

class ScopedTransport {
 public:
  explicit ScopedTransport(const Net::STransportSettings& settings) {
    std::string why;
    EXPECT_TRUE(Net::SetTransportSettings(settings, why)) << why;
  }
  ~ScopedTransport() {
    std::string why;
    Net::SetTransportSettings({}, why);
  }
  ScopedTransport(const ScopedTransport&) = delete;
  ScopedTransport& operator=(const ScopedTransport&) = delete;
};

}  // namespace TestSupport
