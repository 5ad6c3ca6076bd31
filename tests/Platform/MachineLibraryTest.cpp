/*
 * Checks how a Windows module name becomes a shared object, how it is looked up in a given folder,
 * on the system's path or at a fallback place, and what a failed load reports. It also checks the
 * operating system's name and the processor's brand text.
 */
#include <gtest/gtest.h>

#include "Platform/System/DynamicLibrary.h"
#include "Platform/System/Machine.h"
#include "Platform/System/Path.h"
#include "tests/Support/TempDir.h"

namespace {

TEST(DynamicLibrary, DllNamesMapToSharedObjects) {
  EXPECT_EQ(Platform::DynamicLibrary::MapLibraryName("dsetup.dll"), "dsetup.so");
  // The extension is matched without regard to case, while the rest of the name keeps its own.
  EXPECT_EQ(Platform::DynamicLibrary::MapLibraryName("QQGameProcMsgHelper.DLL"),
            "QQGameProcMsgHelper.so");
  EXPECT_EQ(Platform::DynamicLibrary::MapLibraryName("libz.so.1"), "libz.so.1");
}

TEST(DynamicLibrary, LoadsFromTheSystemPathAndReportsMisses) {
  Platform::DynamicLibrary z;
  ASSERT_TRUE(z.Load("libz.so.1")) << z.LastError();
  using ZlibVersion = const char* (*)();
  auto version = z.Function<ZlibVersion>("zlibVersion");
  ASSERT_NE(version, nullptr);
  // Calling through the pointer shows that the symbol is the real function and not just some
  // address.
  EXPECT_NE(std::string(version()), "");
  EXPECT_EQ(z.Symbol("NoSuchSymbol"), nullptr);

  TestSupport::TempDir dir;
  Platform::DynamicLibrary missing;
  EXPECT_FALSE(missing.Load("NoSuchModule.dll", dir.String()));
  EXPECT_FALSE(missing.LastError().empty());
  // A file that is not a shared object fails with the loader's text.
  dir.Write("Broken.so", "not an ELF file");
  // The name is mapped before the lookup, so the error speaks of Broken.so.
  EXPECT_FALSE(missing.Load("Broken.dll", dir.String()));
  EXPECT_NE(missing.LastError().find("Broken.so"), std::string::npos);
}

TEST(DynamicLibrary, SevenZipFallsBackToTheSystemCopy) {
  if (!Platform::FileExists("/usr/lib/p7zip/7z.so")) GTEST_SKIP() << "p7zip-full not installed";
  TestSupport::TempDir dir;
  Platform::DynamicLibrary lib;
  // The folder is empty, so only the fallback, allowed by the last argument, can succeed.
  ASSERT_TRUE(lib.Load("7z.dll", dir.String(), true)) << lib.LastError();
  EXPECT_EQ(lib.LoadedPath(), "/usr/lib/p7zip/7z.so");
  EXPECT_NE(lib.Symbol("CreateObject"), nullptr);
}

TEST(Machine, OsReleaseNameAndCpuBrand) {
  TestSupport::TempDir dir;
  auto path = dir.Write("os-release", "NAME=\"Debian\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n");
  EXPECT_EQ(Platform::OsPrettyName(path.string()), "Debian GNU/Linux 12 (bookworm)");
  EXPECT_EQ(Platform::OsPrettyName(dir.String() + "/none"), "");
  EXPECT_FALSE(Platform::QueryWindowsVersion().has_value());
  // The x86 brand text is 48 bytes, three CPUID leaves of 16 each.
  auto brand = Platform::ReadCpuBrandLeaves();
#if defined(__x86_64__)
  // A string built from one zero character is needed here, as the literal "\0" would be taken as
  // an empty set.
  EXPECT_NE(std::string(brand.data(), 48).find_first_not_of(std::string(1, '\0')),
            std::string::npos);
#endif
}

}  // namespace
