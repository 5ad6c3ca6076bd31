// Signed archives end to end: vantor-pack signs, nginx serves the archive
// and its ".sig", vantor-sync --public-key installs only what the key
// vouches for, and a refused publication leaves the installed client as it
// was. The accepted serials live in the registry store of an isolated home.
#include <chrono>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include "CoreBase/AssetArchive/ArchiveSignature.h"
#include "CoreBase/AssetArchive/SignatureCheck.h"
#include "Platform/System/File.h"
#include "Platform/System/Registry.h"
#include "Platform/System/Text.h"
#include "tests/AssetArchive/AssetTestUtil.h"
#include "tests/Support/ChildProcess.h"
#include "tests/Support/Env.h"
#include "tests/Support/NginxServer.h"
#include "tests/Support/TempDir.h"
#include "tests/Sync/SyncTestUtil.h"

namespace SyncTest {
namespace {

using TestSupport::TempDir;

// Every file below `dir` with its bytes (the client folder's whole state).
std::map<std::string, std::string> Snapshot(const fs::path& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    std::string bytes;
    Platform::ReadWholeFile(entry.path().string(), bytes);
    files[fs::relative(entry.path(), dir).string()] = bytes;
  }
  return files;
}

class SignedSyncTest : public ::testing::Test {
 protected:
  SignedSyncTest() {
    MakeKey("publisher");
    MakeKey("attacker");
  }

  std::string Key(const std::string& name, const char* kind) const {
    return (keys_ / (name + kind)).string();
  }
  void MakeKey(const std::string& name) {
    ASSERT_EQ(AssetTest::RunPack({"keygen", Key(name, ".key"), Key(name, ".pub")}), 0);
  }
  fs::path Archive() const { return served_ / "client.vpk"; }
  fs::path Sig() const { return served_ / "client.vpk.sig"; }

  // Packs a tree that differs from other versions in one file and signs it
  // (`signOptions` are added to the sign command).
  void Publish(const std::string& version, const std::string& key = "publisher",
               const std::vector<std::string>& signOptions = {}) {
    std::vector<STreeFile> tree = SmallTree();
    tree.push_back({"version.txt", "client " + version});
    fs::remove_all(source_.Path());
    WriteTree(source_.Path(), tree);
    PackTree(source_.Path(), Archive(), version);
    std::vector<std::string> args = {"sign", Archive().string(), Key(key, ".key")};
    args.insert(args.end(), signOptions.begin(), signOptions.end());
    ASSERT_EQ(AssetTest::RunPack(args), 0);
  }

  // Keeps the served archive and its signature aside under `name`.
  void KeepServed(const std::string& name) {
    fs::copy_file(Archive(), keys_ / (name + ".vpk"));
    fs::copy_file(Sig(), keys_ / (name + ".vpk.sig"));
  }
  void ServeKept(const std::string& name) {
    fs::copy_file(keys_ / (name + ".vpk"), Archive(), fs::copy_options::overwrite_existing);
    fs::copy_file(keys_ / (name + ".vpk.sig"), Sig(), fs::copy_options::overwrite_existing);
  }

  // Signs the served archive's header and list with `key`'s private key
  // into `signature` (its serial, expiry, version and name as given): the
  // signature file in `file`.
  void SignServed(SArchiveSignature signature, std::string& file, const std::string& key = "publisher") {
    SArchiveHeader header{};
    std::vector<uint8_t> list;
    ASSERT_TRUE(AssetTest::ReadArchiveHead(Archive().string(), header, list));
    SPrivateKey privateKey{};
    std::string why;
    ASSERT_TRUE(ReadKeyFile(Key(key, ".key"), privateKey, why)) << why;
    ASSERT_TRUE(SignArchive(privateKey, reinterpret_cast<const uint8_t*>(&header), kArchiveHeaderSize, list.data(),
                            list.size(), signature));
    const std::vector<uint8_t> bytes = WriteSignatureFile(signature);
    file.assign(bytes.begin(), bytes.end());
  }
  // The same, served as the archive's signature file.
  void ServeSignature(SArchiveSignature signature) {
    std::string file;
    ASSERT_NO_FATAL_FAILURE(SignServed(signature, file));
    TestSupport::WriteFile(Sig(), file);
  }

  TestSupport::RunResult Sync() {
    return RunSync({nginx_.Url("/client.vpk"), client_.String(), "--public-key", Key("publisher", ".pub"),
                    "--give-up", "20"});
  }

  TestSupport::IsolatedHome home_;
  TempDir keys_{"sign-keys"}, source_{"sign-source"}, served_{"sign-served"}, client_{"sign-client"};
  TestSupport::NginxServer nginx_{served_.Path()};
};

TEST_F(SignedSyncTest, ASignedArchiveInstallsAndItsSerialIsRecorded) {
  Publish("1.0.0.1");
  TestSupport::RunResult r = Sync();
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_TRUE(TreeMatches(source_.Path(), client_.Path()));
  EXPECT_EQ(ReadAcceptedSerial(nginx_.Url("/client.vpk")), 1u);
  EXPECT_EQ(nginx_.CountRequests([](const auto& e) { return e.path == "/client.vpk.sig"; }), 1u);

  // The same publication again: equal serial, accepted, nothing changes.
  const auto before = Snapshot(client_.Path());
  r = Sync();
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(Snapshot(client_.Path()), before);
}

// After serials 1 and 2 were installed, nothing that the key does not vouch
// for as current replaces the installed client.
TEST_F(SignedSyncTest, RefusedPublicationsLeaveTheInstalledClientAsItWas) {
  Publish("1.0.0.1");
  KeepServed("v1");
  ASSERT_EQ(Sync().exitCode, 0);
  Publish("1.0.0.2");
  KeepServed("v2");
  const TestSupport::RunResult second = Sync();
  ASSERT_EQ(second.exitCode, 0) << second.out << second.err;
  ASSERT_TRUE(TreeMatches(source_.Path(), client_.Path()));
  const auto installed = Snapshot(client_.Path());

  // A signature file for the served archive with the publisher's key, this
  // serial and this expiry (the tool refuses to write an expired one).
  auto writeSignature = [&](uint64_t serial, uint64_t expires) {
    SArchiveSignature s;
    s.Serial = serial;
    s.Expires = expires;
    s.Name = "client.vpk";
    ServeSignature(s);
  };
  const uint64_t now = static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());

  struct SCase {
    const char* name;
    std::function<void()> serve;
    const char* reason;
  };
  const std::vector<SCase> cases = {
      {"the older signed version served again", [&] { ServeKept("v1"); }, "below serial 2"},
      {"an archive re-signed with another key", [&] { Publish("6.6.6.6", "attacker"); }, "not valid"},
      {"an archive without a signature file",
       [&] {
         Publish("6.6.6.7");
         fs::remove(Sig());
       },
       "missing"},
      {"an expired signature",
       [&] {
         Publish("6.6.6.8");
         writeSignature(9, now - 60);
       },
       "expired"},
      {"the signature of another archive",
       [&] {
         ServeKept("v1");
         fs::copy_file(keys_ / "v2.vpk.sig", Sig(), fs::copy_options::overwrite_existing);
       },
       "header does not match"},
      {"another publication under the serial accepted",
       [&] { Publish("6.6.6.9", "publisher", {"--serial", "2", "--force"}); },
       "serial 2, which was accepted before for a different publication"},
      {"an archive signed for another name",
       [&] { Publish("6.6.7.0", "publisher", {"--name", "other.vpk"}); },
       "signature is for \"other.vpk\", not for \"client.vpk\""},
  };
  for (const SCase& c : cases) {
    c.serve();
    const TestSupport::RunResult r = Sync();
    EXPECT_NE(r.exitCode, 0) << c.name << "\n" << r.out << r.err;
    EXPECT_NE(r.err.find("Signature check failed"), std::string::npos) << c.name << "\n" << r.err;
    EXPECT_NE(r.err.find(c.reason), std::string::npos) << c.name << "\n" << r.err;
    EXPECT_EQ(Snapshot(client_.Path()), installed) << c.name;
  }
  EXPECT_EQ(ReadAcceptedSerial(nginx_.Url("/client.vpk")), 2u);

  // The current publication is still taken.
  ServeKept("v2");
  const TestSupport::RunResult again = Sync();
  EXPECT_EQ(again.exitCode, 0) << again.out << again.err;
  EXPECT_EQ(Snapshot(client_.Path()), installed);
}

// What older versions wrote stays accepted: a signature file of format
// version 1 (156 bytes, no name) and a record holding the serial alone,
// which an equal serial completes with its digest; from then on that
// serial passes only for the same publication.
TEST_F(SignedSyncTest, OlderSignaturesAndRecordsStayAcceptedAndAreCompleted) {
  Publish("1.0.0.1");
  SArchiveSignature v1;
  v1.Version = kSignatureFormatVersion1;
  v1.Serial = 1;
  v1.Expires = static_cast<uint64_t>(std::time(nullptr)) + 3600;
  ASSERT_NO_FATAL_FAILURE(ServeSignature(v1));
  ASSERT_EQ(fs::file_size(Sig()), kSignatureFileSizeV1);

  const std::string url = nginx_.Url("/client.vpk");
  ASSERT_TRUE(Platform::RegistryWriteString(Platform::RegistryHive::CurrentUser, kAcceptedSerialKey, url, L"1"));
  ASSERT_EQ(ReadAcceptedSerial(url), 1u);
  ASSERT_FALSE(ReadAcceptedPublication(url)->Digest.has_value());
  TestSupport::RunResult r = Sync();
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_TRUE(TreeMatches(source_.Path(), client_.Path()));
  const std::optional<SAcceptedPublication> record = ReadAcceptedPublication(url);
  ASSERT_TRUE(record && record->Digest);
  EXPECT_EQ(record->Serial, 1u);

  const auto installed = Snapshot(client_.Path());
  Publish("1.0.0.9", "publisher", {"--serial", "1", "--force"});
  r = Sync();
  EXPECT_NE(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(r.err.find("accepted before for a different publication"), std::string::npos) << r.err;
  EXPECT_EQ(Snapshot(client_.Path()), installed);

  // A damaged digest loses only the equal-serial check, never the serial.
  ASSERT_TRUE(Platform::RegistryWriteString(Platform::RegistryHive::CurrentUser, kAcceptedSerialKey, url,
                                            L"7 not-a-digest"));
  EXPECT_EQ(ReadAcceptedSerial(url), 7u);
  EXPECT_FALSE(ReadAcceptedPublication(url)->Digest.has_value());
}

// A version-1 signature names no archive, so once a named one was accepted
// at an address, a version-1 file there could be any archive's signed by the
// same key (another region's, a beta's): it is refused and the record, which
// keeps the highest format accepted, stays as it was.
TEST_F(SignedSyncTest, AVersionOneSignatureIsRefusedWhereANamedOneWasAccepted) {
  const std::string url = nginx_.Url("/client.vpk");
  Publish("1.0.0.1");
  TestSupport::RunResult r = Sync();
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  const std::optional<SAcceptedPublication> accepted = ReadAcceptedPublication(url);
  ASSERT_TRUE(accepted && accepted->Digest);
  EXPECT_EQ(accepted->HighestFormat, kSignatureFormatVersion);
  const auto installed = Snapshot(client_.Path());

  Publish("1.0.0.2");
  SArchiveSignature v1;
  v1.Version = kSignatureFormatVersion1;
  v1.Serial = accepted->Serial + 100;
  v1.Expires = static_cast<uint64_t>(std::time(nullptr)) + 3600;
  ASSERT_NO_FATAL_FAILURE(ServeSignature(v1));
  r = Sync();
  EXPECT_NE(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(r.err.find("format version 1, which names no archive"), std::string::npos) << r.err;
  EXPECT_EQ(Snapshot(client_.Path()), installed);
  const std::optional<SAcceptedPublication> after = ReadAcceptedPublication(url);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->Serial, accepted->Serial);
  EXPECT_EQ(after->HighestFormat, kSignatureFormatVersion);
}

// The record's format field: written only once a named signature was
// accepted (older launchers read "serial digest" whole), read from every
// form, and a damaged one counts as a named signature accepted.
TEST_F(SignedSyncTest, TheRecordKeepsTheHighestSignatureFormat) {
  const std::string url = nginx_.Url("/client.vpk");
  const SSha256 first = Sha256(reinterpret_cast<const uint8_t*>("a"), 1);
  const SSha256 second = Sha256(reinterpret_cast<const uint8_t*>("b"), 1);
  auto stored = [&] {
    return Platform::WideToUtf8(
               Platform::RegistryReadString(Platform::RegistryHive::CurrentUser, kAcceptedSerialKey, url)
                   .value_or(std::wstring{}))
        .value_or(std::string{});
  };
  ASSERT_TRUE(RecordAcceptedPublication(url, 5, first, kSignatureFormatVersion1));
  EXPECT_EQ(stored(), "5 " + HexText(first));
  ASSERT_TRUE(RecordAcceptedPublication(url, 5, first, kSignatureFormatVersion));  // the same, now named
  EXPECT_EQ(stored(), "5 " + HexText(first) + " 2");
  ASSERT_TRUE(RecordAcceptedPublication(url, 6, second, kSignatureFormatVersion1));  // never lowered
  EXPECT_EQ(stored(), "6 " + HexText(second) + " 2");
  ASSERT_TRUE(RecordAcceptedPublication(url, 6, first, kSignatureFormatVersion));
  EXPECT_EQ(stored(), "6 " + HexText(second) + " 2");  // the serial keeps its first publication

  struct SCase {
    std::wstring value;
    uint32_t format;
    bool digest;
  };
  const std::wstring hex = Platform::Utf8ToWide(HexText(first)).value_or(std::wstring{});
  const std::vector<SCase> cases = {
      {L"9", 1, false},
      {L"9 " + hex, 1, true},
      {L"9 " + hex + L" 2", 2, true},
      {L"9 " + hex + L" 3", 3, true},
      {L"9 " + hex + L" x", 2, true},
      {L"9 " + hex + L"2", 2, true},
  };
  for (const SCase& c : cases) {
    ASSERT_TRUE(Platform::RegistryWriteString(Platform::RegistryHive::CurrentUser, kAcceptedSerialKey, url, c.value));
    const std::optional<SAcceptedPublication> record = ReadAcceptedPublication(url);
    ASSERT_TRUE(record) << Platform::WideToUtf8(c.value).value_or("");
    EXPECT_EQ(record->Serial, 9u);
    EXPECT_EQ(record->HighestFormat, c.format) << Platform::WideToUtf8(c.value).value_or("");
    EXPECT_EQ(record->Digest.has_value(), c.digest) << Platform::WideToUtf8(c.value).value_or("");
  }
}

// A publication in form 2 (64-bit offsets) is signed and installed like any
// other: the signature covers its header and its list at the form's place,
// and a list changed under it is refused.
TEST_F(SignedSyncTest, AFormTwoPublicationIsSignedAndInstalled) {
  WriteTree(source_.Path(), SmallTree());
  ASSERT_NO_FATAL_FAILURE(PackTree(source_.Path(), Archive(), "5.0.0.0", {"--list-codec", "none"}));
  ASSERT_TRUE(AssetTest::RewriteInFormTwo(Archive().string()));
  ASSERT_EQ(AssetTest::RunPack({"sign", Archive().string(), Key("publisher", ".key")}), 0);
  TestSupport::RunResult r = Sync();
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_TRUE(TreeMatches(source_.Path(), client_.Path()));
  EXPECT_TRUE(AidltReadsBack(client_.Path()));

  SArchiveHeader header{};
  std::vector<uint8_t> list;
  ASSERT_TRUE(AssetTest::ReadArchiveHead(Archive().string(), header, list));
  ASSERT_EQ(HeaderForm(header), 2);
  std::string bytes = TestSupport::ReadFile(Archive());
  bytes[ListStart(header) + ListStoredSize(header) - 1] ^= 0x01;  // a digest character of the last entry
  TestSupport::WriteFile(Archive(), bytes);
  const auto installed = Snapshot(client_.Path());
  r = Sync();
  EXPECT_NE(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(r.err.find("Signature check failed"), std::string::npos) << r.err;
  EXPECT_EQ(Snapshot(client_.Path()), installed);
}

// A mirror serves the pass's publication only when its own ".sig" vouches
// for the header under the serial the pass took: the same signature file
// passes; another serial, a missing, an unreadable or a foreign one do not.
TEST_F(SignedSyncTest, AMirrorMustVouchUnderThePassSerial) {
  Publish("1.0.0.1");
  const std::string taken = TestSupport::ReadFile(Sig());
  SArchiveSignature next;
  next.Serial = 2;
  next.Expires = static_cast<uint64_t>(std::time(nullptr)) + 3600;
  next.Name = "client.vpk";
  std::string serialTwo, forged;
  ASSERT_NO_FATAL_FAILURE(SignServed(next, serialTwo));
  SArchiveSignature one = next;
  one.Serial = 1;
  ASSERT_NO_FATAL_FAILURE(SignServed(one, forged, "attacker"));
  SArchiveHeader header{};
  std::vector<uint8_t> list;
  ASSERT_TRUE(AssetTest::ReadArchiveHead(Archive().string(), header, list));

  // A pass from the configured address takes serial 1.
  CHostedManager host(client_.Path());
  SPublicKey key{};
  std::string why;
  ASSERT_TRUE(ReadKeyFile(Key("publisher", ".pub"), key, why)) << why;
  host.Manager.RequireSignature(key);
  ASSERT_TRUE(host.Manager.Init(nginx_.Url("/client.vpk"), true));
  ASSERT_TRUE(host.PumpUntilFinished());
  ASSERT_EQ(host.Finishes(), std::vector<bool>{true});

  const fs::path mirrorSig = served_ / "mirror/client.vpk.sig";
  fs::create_directories(mirrorSig.parent_path());
  fs::copy_file(Archive(), served_ / "mirror/client.vpk");
  const struct {
    const char* what;
    std::optional<std::string> sig;  // none: the mirror has no ".sig"
    bool accepted;
    const char* reason;
  } cases[] = {
      {"the pass's own signature", taken, true, ""},
      {"serial 2", serialTwo, false, "its signature is of serial 2, this pass took serial 1"},
      {"no signature file", std::nullopt, false, "its signature file cannot be had"},
      {"not a signature", std::string(kSignatureFileSize, 'x'), false, "its signature is refused"},
      {"another key's", forged, false, "its signature is refused"},
  };
  for (const auto& c : cases) {
    fs::remove(mirrorSig);
    if (c.sig) TestSupport::WriteFile(mirrorSig, *c.sig);
    why.clear();
    EXPECT_EQ(host.Manager.Verifier().CheckMirror(nginx_.Url("/mirror/client.vpk"),
                                                  reinterpret_cast<const uint8_t*>(&header), why),
              c.accepted)
        << c.what;
    EXPECT_NE(why.find(c.reason), std::string::npos) << c.what << ": " << why;
  }
}

TEST_F(SignedSyncTest, AKeyFileThatIsNoKeyStopsBeforeAnyRequest) {
  Publish("1.0.0.1");
  const fs::path bad = keys_ / "bad.pub";
  ASSERT_TRUE(Platform::WriteWholeFile(bad.string(), std::string("bm90IGEga2V5\n")));  // "not a key"
  const TestSupport::RunResult r =
      RunSync({nginx_.Url("/client.vpk"), client_.String(), "--public-key", bad.string()});
  EXPECT_EQ(r.exitCode, 2) << r.out << r.err;
  EXPECT_NE(r.err.find("holds 9 bytes"), std::string::npos) << r.err;
  EXPECT_EQ(nginx_.CountRequests([](const auto&) { return true; }), 0u);
  EXPECT_TRUE(fs::is_empty(client_.Path()));
}

// The publisher's side: the private key is the owner's alone and never
// replaced by accident; serials only grow unless forced.
TEST(SigningToolTest, KeysAndSerials) {
  TempDir dir("sign-tool"), source("sign-tool-source");
  const std::string key = (dir / "p.key").string(), pub = (dir / "p.pub").string();
  const std::string archive = (dir / "a.vpk").string();
  WriteTree(source.Path(), SmallTree());
  PackTree(source.Path(), archive, "1.0.0.0");

  ASSERT_EQ(AssetTest::RunPack({"keygen", key, pub}), 0);
  EXPECT_EQ(fs::status(key).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  std::string first;
  ASSERT_TRUE(Platform::ReadWholeFile(key, first));
  EXPECT_EQ(RunProgram("vantor-pack", {"keygen", key, pub}).exitCode, 2);  // exists
  std::string kept;
  ASSERT_TRUE(Platform::ReadWholeFile(key, kept));
  EXPECT_EQ(kept, first);
  ASSERT_EQ(AssetTest::RunPack({"keygen", key, pub, "--force"}), 0);
  ASSERT_TRUE(Platform::ReadWholeFile(key, kept));
  EXPECT_NE(kept, first);
  EXPECT_EQ(fs::status(key).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  struct SCase {
    std::vector<std::string> extra;
    int exitCode;
    const char* serial;  // in verify's output afterwards
  };
  const std::vector<SCase> cases = {
      {{}, 0, "serial 1\n"},
      {{}, 0, "serial 2\n"},
      {{"--serial", "2"}, 2, "serial 2\n"},  // not above the state
      {{"--serial", "10"}, 0, "serial 10\n"},
      {{}, 0, "serial 11\n"},
      {{"--serial", "5", "--force"}, 0, "serial 5\n"},
      {{}, 0, "serial 12\n"},  // the state kept the highest
  };
  for (const SCase& c : cases) {
    std::vector<std::string> args = {"sign", archive, key};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    EXPECT_EQ(RunProgram("vantor-pack", args).exitCode, c.exitCode) << c.serial;
    const TestSupport::RunResult v = RunProgram("vantor-pack", {"verify", archive, pub});
    EXPECT_EQ(v.exitCode, 0) << v.out << v.err;
    EXPECT_NE(v.out.find(c.serial), std::string::npos) << v.out;
    EXPECT_NE(v.out.find("signature valid"), std::string::npos) << v.out;
  }

  // Under another name the signature is refused; named so, it passes.
  const std::string renamed = (dir / "b.vpk").string();
  fs::copy_file(archive, renamed);
  fs::copy_file(archive + ".sig", renamed + ".sig");
  TestSupport::RunResult v = RunProgram("vantor-pack", {"verify", renamed, pub});
  EXPECT_EQ(v.exitCode, 1) << v.out << v.err;
  EXPECT_NE(v.out.find("signature is for \"a.vpk\", not for \"b.vpk\""), std::string::npos) << v.out;
  v = RunProgram("vantor-pack", {"verify", renamed, pub, "--name", "a.vpk"});
  EXPECT_EQ(v.exitCode, 0) << v.out << v.err;

  // The archive changed after signing: verify refuses it.
  PackTree(source.Path(), archive, "1.0.0.1");
  v = RunProgram("vantor-pack", {"verify", archive, pub});
  EXPECT_EQ(v.exitCode, 1) << v.out << v.err;
  EXPECT_NE(v.out.find("header does not match"), std::string::npos) << v.out;
}

// Without its serial state a key signs only with a serial given: starting
// again at 1 would be refused by every client that took a higher one.
TEST(SigningToolTest, AMissingSerialStateNeedsAGivenSerial) {
  TempDir dir("sign-tool-state"), source("sign-tool-state-source");
  const std::string key = (dir / "p.key").string(), pub = (dir / "p.pub").string();
  const std::string archive = (dir / "a.vpk").string();
  WriteTree(source.Path(), SmallTree());
  PackTree(source.Path(), archive, "1.0.0.0");
  ASSERT_EQ(AssetTest::RunPack({"keygen", key, pub}), 0);
  ASSERT_EQ(AssetTest::RunPack({"sign", archive, key}), 0);
  ASSERT_TRUE(fs::remove(key + ".serial"));
  const std::string signedBefore = TestSupport::ReadFile(archive + ".sig");

  TestSupport::RunResult r = RunProgram("vantor-pack", {"sign", archive, key});
  EXPECT_EQ(r.exitCode, 2) << r.out << r.err;
  EXPECT_NE(r.err.find(".serial is missing"), std::string::npos) << r.err;
  EXPECT_EQ(TestSupport::ReadFile(archive + ".sig"), signedBefore);
  EXPECT_FALSE(fs::exists(key + ".serial"));

  ASSERT_EQ(AssetTest::RunPack({"sign", archive, key, "--serial", "40"}), 0);
  ASSERT_EQ(AssetTest::RunPack({"sign", archive, key}), 0);
  r = RunProgram("vantor-pack", {"verify", archive, pub});
  EXPECT_NE(r.out.find("serial 41\n"), std::string::npos) << r.out;
  // keygen --force keeps the state: clients compare serials whatever key signed them.
  ASSERT_EQ(AssetTest::RunPack({"keygen", key, pub, "--force"}), 0);
  EXPECT_EQ(TestSupport::ReadFile(key + ".serial"), "41\n");
}

// Signings with one key at once (a build signing its archives in parallel)
// each take a serial of their own, and the state ends at the highest.
TEST(SigningToolTest, SigningsAtOnceTakeDistinctSerials) {
  TempDir dir("sign-tool-race");
  const std::string key = (dir / "p.key").string(), pub = (dir / "p.pub").string();
  ASSERT_EQ(AssetTest::RunPack({"keygen", key, pub}), 0);
  constexpr int kSignings = 12;
  std::vector<std::string> files;
  for (int i = 0; i < kSignings; ++i) {
    files.push_back((dir / ("part" + std::to_string(i) + ".bin")).string());
    ASSERT_TRUE(Platform::WriteWholeFile(files.back(), "part " + std::to_string(i)));
  }
  std::vector<std::unique_ptr<TestSupport::ChildProcess>> signings;
  for (const std::string& file : files) {
    TestSupport::ChildOptions options;
    options.args = {std::string(VANTOR_BIN_DIR) + "/vantor-pack", "sign", file, key, "--file"};
    signings.push_back(std::make_unique<TestSupport::ChildProcess>(options));
  }
  for (auto& signing : signings) {
    ASSERT_TRUE(signing->Wait()) << signing->Describe();
    EXPECT_EQ(signing->ExitCode(), 0) << signing->Stderr();
  }
  std::set<uint64_t> serials;
  for (const std::string& file : files) {
    const std::string sig = TestSupport::ReadFile(file + ".sig");
    SFileSignature read;
    std::string why;
    ASSERT_TRUE(ReadSignatureFile(reinterpret_cast<const uint8_t*>(sig.data()), sig.size(), read, why)) << why;
    serials.insert(read.Serial);
  }
  EXPECT_EQ(serials, (std::set<uint64_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
  EXPECT_EQ(TestSupport::ReadFile(key + ".serial"), std::to_string(kSignings) + "\n");
}

// The usual slips of a publisher are named for what they are: a key file
// that is not there, the public key given to sign (a signature with it would
// be refused by every client), a command given wrongly.
TEST(SigningToolTest, MistakesAreNamedAndChangeNothing) {
  TempDir dir("sign-tool-slips"), source("sign-tool-slips-source");
  const std::string key = (dir / "p.key").string(), pub = (dir / "p.pub").string();
  const std::string archive = (dir / "a.vpk").string();
  WriteTree(source.Path(), SmallTree());
  PackTree(source.Path(), archive, "1.0.0.0");
  ASSERT_EQ(AssetTest::RunPack({"keygen", key, pub}), 0);
  fs::permissions(pub, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);

  TestSupport::RunResult r = RunProgram("vantor-pack", {"verify", archive, (dir / "missing.pub").string()});
  EXPECT_EQ(r.exitCode, 2) << r.out << r.err;
  EXPECT_NE(r.err.find("cannot read the key file " + (dir / "missing.pub").string()), std::string::npos) << r.err;
  EXPECT_EQ(r.out.find("missing"), std::string::npos) << r.out;  // not checked as an empty folder

  for (const auto& extra : {std::vector<std::string>{}, std::vector<std::string>{"--serial", "5"}}) {
    std::vector<std::string> args{"sign", archive, pub};
    args.insert(args.end(), extra.begin(), extra.end());
    r = RunProgram("vantor-pack", args);
    EXPECT_EQ(r.exitCode, 2) << r.out << r.err;
    EXPECT_NE(r.err.find("as a public key is: sign needs the private key file"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(archive + ".sig"));
    EXPECT_FALSE(fs::exists(pub + ".serial"));
  }

  r = RunProgram("vantor-pack", {"build", source.Path().string()});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_EQ(r.err, "vantor-pack: build needs a folder and an archive; see vantor-pack --help\n");
}

// --file signs any file: its own kind of signature, which verify tells
// apart and checks against the whole file.
TEST(SigningToolTest, SignsAndVerifiesAnyFile) {
  TempDir dir("sign-tool-file");
  const std::string key = (dir / "p.key").string(), pub = (dir / "p.pub").string();
  const std::string file = (dir / "DXComponents.7z").string();
  ASSERT_TRUE(Platform::WriteWholeFile(file, std::string("not a resource archive, any bytes at all")));
  ASSERT_EQ(AssetTest::RunPack({"keygen", key, pub}), 0);
  EXPECT_EQ(RunProgram("vantor-pack", {"sign", file, key}).exitCode, 2);  // not a resource archive
  ASSERT_EQ(AssetTest::RunPack({"sign", file, key, "--file"}), 0);
  EXPECT_EQ(TestSupport::ReadFile(file + ".sig").substr(0, 8), std::string("VNTRFSG\0", 8));
  TestSupport::RunResult v = RunProgram("vantor-pack", {"verify", file, pub});
  EXPECT_EQ(v.exitCode, 0) << v.out << v.err;
  EXPECT_NE(v.out.find("file signature"), std::string::npos) << v.out;
  EXPECT_NE(v.out.find("name DXComponents.7z\nserial 1\n"), std::string::npos) << v.out;

  ASSERT_TRUE(Platform::WriteWholeFile(file, std::string("not a resource archive, any bytes at ALL")));
  v = RunProgram("vantor-pack", {"verify", file, pub});
  EXPECT_EQ(v.exitCode, 1) << v.out << v.err;
  EXPECT_NE(v.out.find("does not match its signature"), std::string::npos) << v.out;
}

}  // namespace
}  // namespace SyncTest
