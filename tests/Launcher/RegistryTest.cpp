// The registry store: typed values in a private text file, changes that lose
// nothing under concurrent writers, a read-only machine hive.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>
#include <vector>

#include "Platform/System/Registry.h"
#include "tests/Support/Env.h"
#include "tests/Support/TempDir.h"

namespace {

using Platform::RegistryHive;
constexpr RegistryHive HKCU = RegistryHive::CurrentUser;
// The path has five components, so one write also has to make the four parents above Info visible
// as keys.
constexpr const char* kKey = "Software\\Ostrand Game Studio\\Project Norvane\\User\\Info";

// The lookups before the first write pin that an absent key and an absent value are plain negative
// answers, not errors.
TEST(Registry, TypedValuesRoundTripIntoAPrivateFile) {
  TestSupport::IsolatedHome home;
  EXPECT_EQ(Platform::RegistryFilePath(HKCU), (home.ConfigHome() / "Ostrand/registry").string());
  EXPECT_FALSE(Platform::RegistryKeyExists(HKCU, kKey));
  EXPECT_FALSE(Platform::RegistryReadString(HKCU, kKey, "DownLoadPath"));

  // The text gathers what a line-based file with quoted values has to escape (backslash, quote,
  // line feed, tab, a control character) and adds characters beyond ASCII and beyond the 16-bit
  // range.
  const std::wstring odd = L"C:\\a \"quoted\"\n\ttab\x01 中文 \U0001F600";
  ASSERT_TRUE(Platform::RegistryWriteString(HKCU, kKey, "DownLoadPath", odd));
  // The largest 32-bit value reveals a conversion through a signed or narrower type on the way to
  // the file or back.
  ASSERT_TRUE(Platform::RegistryWriteDword(HKCU, kKey, "LastUsedServerID", 0xFFFFFFFFu));
  // An empty value name addresses the key's default value, which has the form @="..." in the file,
  // as in the damaged store further down.
  ASSERT_TRUE(Platform::RegistryWriteString(HKCU, kKey, "", L"default"));

  EXPECT_EQ(Platform::RegistryReadString(HKCU, kKey, "DownLoadPath"), odd);
  EXPECT_EQ(Platform::RegistryReadString(HKCU, "software\\OSTRAND game studio\\project norvane\\user\\info\\",
                                         "downloadpath"),
            odd);  // names compared without case; a trailing separator is no component
  EXPECT_EQ(Platform::RegistryReadDword(HKCU, kKey, "LastUsedServerID"), 0xFFFFFFFFu);
  EXPECT_EQ(Platform::RegistryReadString(HKCU, kKey, ""), L"default");
  // A value of the other type is not read as this one.
  EXPECT_FALSE(Platform::RegistryReadDword(HKCU, kKey, "DownLoadPath"));
  EXPECT_FALSE(Platform::RegistryReadString(HKCU, kKey, "LastUsedServerID"));
  // Parents exist; siblings do not.
  EXPECT_TRUE(Platform::RegistryKeyExists(HKCU, "Software\\Ostrand Game Studio"));
  // "Software\Ostrand" is the beginning of an existing key's text but not a whole component, so a
  // lookup by bare string prefix would wrongly find it.
  EXPECT_FALSE(Platform::RegistryKeyExists(HKCU, "Software\\Ostrand"));

  namespace fs = std::filesystem;
  // The modes are compared for equality, 0600 for the file and 0700 for its folder, so one extra
  // bit for group or others fails the test.
  EXPECT_EQ(fs::status(Platform::RegistryFilePath(HKCU)).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::status(home.ConfigHome() / "Ostrand").permissions(), fs::perms::owner_all);
  const std::string text = TestSupport::ReadFile(Platform::RegistryFilePath(HKCU));
  // The raw file is searched to pin its format: the full key path in brackets with single
  // backslashes, and a dword as eight lower-case hex digits.
  EXPECT_NE(text.find("[Software\\Ostrand Game Studio\\Project Norvane\\User\\Info]\n"), std::string::npos);
  EXPECT_NE(text.find("\"LastUsedServerID\"=dword:ffffffff\n"), std::string::npos);
}

TEST(Registry, KeysWithControlCharactersAreRefused) {
  TestSupport::IsolatedHome home;
  // A key's header takes one line of the file, so a line feed in the name would split it and the
  // rest would be read as another line.
  EXPECT_FALSE(Platform::RegistryCreateKey(HKCU, "Software\\bad\nname"));
  // Two separators enclose no component, so this path names no key that could hold the value.
  EXPECT_FALSE(Platform::RegistryWriteDword(HKCU, "\\\\", "x", 1));
  // Brackets and quotes in a key are kept as written.
  ASSERT_TRUE(Platform::RegistryWriteDword(HKCU, "Software\\[odd] \"id\"", "v", 5));
  EXPECT_EQ(Platform::RegistryReadDword(HKCU, "Software\\[odd] \"id\"", "v"), 5u);
}

TEST(Registry, DeletesValuesAndSubtrees) {
  TestSupport::IsolatedHome home;
  ASSERT_TRUE(Platform::RegistryWriteDword(HKCU, "A\\B\\C", "x", 1));
  ASSERT_TRUE(Platform::RegistryWriteDword(HKCU, "A\\BB", "y", 2));
  // The value was written as "x" and is deleted as "X", since value names are compared without
  // case. The key outlives its last value, as the check two lines below shows.
  ASSERT_TRUE(Platform::RegistryDeleteValue(HKCU, "A\\B\\C", "X"));
  EXPECT_FALSE(Platform::RegistryReadDword(HKCU, "A\\B\\C", "x"));
  EXPECT_TRUE(Platform::RegistryKeyExists(HKCU, "A\\B\\C"));
  ASSERT_TRUE(Platform::RegistryDeleteKey(HKCU, "A\\B"));
  EXPECT_FALSE(Platform::RegistryKeyExists(HKCU, "A\\B\\C"));
  EXPECT_EQ(Platform::RegistryReadDword(HKCU, "A\\BB", "y"), 2u);  // a sibling with a longer name stays
  // Deleting a key that was never there counts as success, so callers need not look first.
  EXPECT_TRUE(Platform::RegistryDeleteKey(HKCU, "Never\\There"));
}

TEST(Registry, ConcurrentWritersLoseNoChange) {
  TestSupport::IsolatedHome home;
  // Four threads write 25 values each, so 100 different names go into one key of one file. Were a
  // writer to load, change and store the file without excluding the others, it would put back an
  // old state and drop their values.
  constexpr int kThreads = 4, kWrites = 25;
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t)
    writers.emplace_back([t] {
      // The results of the writes are not looked at here; a failed one shows up in the reads after
      // the join. Each value tells its writer, for example 2007 for thread 2, write 7.
      for (int i = 0; i < kWrites; ++i)
        Platform::RegistryWriteDword(HKCU, kKey, "v" + std::to_string(t) + "_" + std::to_string(i),
                                     static_cast<uint32_t>(t * 1000 + i));
    });
  for (auto& w : writers) w.join();
  for (int t = 0; t < kThreads; ++t)
    for (int i = 0; i < kWrites; ++i)
      EXPECT_EQ(Platform::RegistryReadDword(HKCU, kKey, "v" + std::to_string(t) + "_" + std::to_string(i)),
                static_cast<uint32_t>(t * 1000 + i));
}

TEST(Registry, DamagedStoreIsReadAsFarAsItParsesAndKept) {
  TestSupport::IsolatedHome home;
  const auto file = home.ConfigHome() / "Ostrand/registry";
  // Two lines lack a closing quote, "broken and "unterminated. Each is skipped alone: the default
  // value after the first and the section [Other] after the second must still be read.
  const std::string damaged =
      "[Keep]\n\"good\"=dword:00000007\n\"broken=\n@=\"dflt\"\n\"s\"=\"unterminated\n[Other]\n\"t\"=\"x\"\n";
  TestSupport::WriteFile(file, damaged);
  EXPECT_EQ(Platform::RegistryReadDword(HKCU, "Keep", "good"), 7u);
  EXPECT_EQ(Platform::RegistryReadString(HKCU, "Keep", ""), L"dflt");
  EXPECT_EQ(Platform::RegistryReadString(HKCU, "Other", "t"), L"x");

  ASSERT_TRUE(Platform::RegistryWriteDword(HKCU, "Keep", "new", 1));
  // After a write the damaged text stands byte for byte in registry.bad, while the store holds the
  // entries that parsed together with the new one.
  EXPECT_EQ(TestSupport::ReadFile(home.ConfigHome() / "Ostrand/registry.bad"), damaged);
  EXPECT_EQ(Platform::RegistryReadDword(HKCU, "Keep", "good"), 7u);
  EXPECT_EQ(Platform::RegistryReadString(HKCU, "Other", "t"), L"x");
  EXPECT_EQ(Platform::RegistryReadDword(HKCU, "Keep", "new"), 1u);
}

TEST(Registry, AStoreOverTheLimitIsNeitherReadNorWrittenOver) {
  TestSupport::IsolatedHome home;
  const auto file = home.ConfigHome() / "Ostrand/registry";
  std::string text = "[Keep]\n\"good\"=dword:00000007\n";
  // The filler is comment lines of 1002 bytes, so the text stays well formed and its size is the
  // only reason to refuse it. The 29 bytes at the start and 1047 such lines make 1049123 bytes,
  // just above the 1048576 of the loop's condition.
  const std::string comment = ";" + std::string(1000, 'c') + "\n";
  while (text.size() <= (size_t{1} << 20)) text += comment;  // over 1 MiB
  TestSupport::WriteFile(file, text);
  EXPECT_FALSE(Platform::RegistryReadDword(HKCU, "Keep", "good"));
  EXPECT_FALSE(Platform::RegistryWriteDword(HKCU, "Keep", "new", 1));
  EXPECT_FALSE(Platform::RegistryCreateKey(HKCU, "Other"));
  // Comparing inside EXPECT_TRUE keeps a failure from printing two texts of a megabyte each.
  EXPECT_TRUE(TestSupport::ReadFile(file) == text);  // nothing of it is lost
}

TEST(Registry, MachineHiveIsReadOnly) {
  TestSupport::IsolatedHome home;
  TestSupport::TempDir etc;
  const std::string text = "; machine\n[Software\\Microsoft\\XACT]\n\"DebugEngine\"=dword:00000001\n";
  const auto machine = etc.Write("registry", text);
  // The variable points the machine hive at the file just written, for as long as env lives.
  TestSupport::ScopedEnv env{{"VANTOR_HKLM_REGISTRY", machine.string()}};
  EXPECT_EQ(Platform::RegistryReadDword(RegistryHive::LocalMachine, "Software\\Microsoft\\XACT", "DebugEngine"), 1u);
  EXPECT_FALSE(Platform::RegistryWriteDword(RegistryHive::LocalMachine, "Software\\Microsoft\\XACT", "DebugEngine", 0));
  EXPECT_FALSE(Platform::RegistryCreateKey(RegistryHive::LocalMachine, "Software\\New"));
  // Software\Microsoft already exists as the parent of the XACT key, so creating it changes
  // nothing and succeeds even in the read-only hive, unlike Software\New above.
  EXPECT_TRUE(Platform::RegistryCreateKey(RegistryHive::LocalMachine, "Software\\Microsoft"));
  // The hives are separate: a value of the machine hive does not show through in the user's.
  EXPECT_FALSE(Platform::RegistryReadDword(HKCU, "Software\\Microsoft\\XACT", "DebugEngine"));
  EXPECT_EQ(TestSupport::ReadFile(machine), text);
}

}  // namespace
