#include <gtest/gtest.h>

#include "Platform/System/Text.h"

namespace {

// "中文测试" in GBK and in UTF-8.
const std::string kGbk = "\xD6\xD0\xCE\xC4\xB2\xE2\xCA\xD4";
const std::string kUtf8 = "\xE4\xB8\xAD\xE6\x96\x87\xE6\xB5\x8B\xE8\xAF\x95";

class AnsiCharset : public ::testing::Test {
 protected:
  void TearDown() override { Platform::SetAnsiCharset(""); }
};

TEST_F(AnsiCharset, GbkCodePageRoundTripsThroughWideAndUtf8) {
  Platform::SetAnsiCharset("GBK");
  auto wide = Platform::AnsiToWide(kGbk);
  ASSERT_TRUE(wide);
  EXPECT_EQ(*wide, L"中文测试");
  EXPECT_EQ(Platform::WideToAnsi(*wide).value_or(""), kGbk);
  EXPECT_EQ(Platform::AnsiToUtf8(kGbk).value_or(""), kUtf8);
  EXPECT_EQ(Platform::Utf8ToAnsi(kUtf8).value_or(""), kGbk);
}

TEST_F(AnsiCharset, InvalidOrUnrepresentableTextFails) {
  Platform::SetAnsiCharset("GBK");
  EXPECT_FALSE(Platform::AnsiToWide("\xFF\xFF\xFF"));       // not GBK
  EXPECT_FALSE(Platform::WideToAnsi(L"\U0001F600"));        // no GBK code
  EXPECT_EQ(Platform::WideToAnsiOrEmpty(L"\U0001F600"), "");
  EXPECT_FALSE(Platform::Utf8ToWide("\xC3\x28"));           // broken UTF-8
}

TEST_F(AnsiCharset, WideUtf8AndEmptyText) {
  EXPECT_EQ(Platform::WideToUtf8(L"中文测试").value_or(""), kUtf8);
  EXPECT_EQ(Platform::Utf8ToWide(kUtf8).value_or(L""), L"中文测试");
  EXPECT_EQ(Platform::WideToUtf8(L"").value_or("x"), "");
  // Long text crosses the converter's first output buffer.
  std::wstring longText(100000, L'文');
  EXPECT_EQ(Platform::Utf8ToWide(Platform::WideToUtf8(longText).value()).value(), longText);
}

TEST_F(AnsiCharset, PlainCLocaleCountsAsUtf8) {
  // The test binary never calls setlocale, so it runs in the C locale.
  EXPECT_EQ(Platform::AnsiCharset(), "UTF-8");
}

}  // namespace
