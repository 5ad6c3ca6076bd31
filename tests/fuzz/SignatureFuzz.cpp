// The signature file reader (the ".sig" beside the archive on the server)
// and the public key reader (Launcher.cfg's ArchivePublicKey, a key file).
// The reader takes exactly the files of its format and writes them back
// byte for byte; no input passes the check for a key the fuzzer does not
// hold; a key text is taken only when it is the base64 of 32 bytes.
#include <algorithm>
#include <cstring>

#include "CoreBase/AssetArchive/ArchiveSignature.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

using namespace AssetArchive;

const SPublicKey& FixedKey() {
  static const SPublicKey key = [] {
    SPrivateKey seed{};
    seed.fill(0x5A);
    SPublicKey pub{};
    FUZZ_CHECK(PublicKeyOf(seed, pub));
    return pub;
  }();
  return key;
}

// Whatever a reader takes it writes back byte for byte (so only the one
// canonical form of each version is taken); neither kind reads the other's
// magic; and nothing passes the check for a key the fuzzer does not hold.
void CheckSignatureFile(const uint8_t* data, size_t size) {
  SArchiveSignature s;
  std::string why;
  const bool read = ReadSignatureFile(data, size, s, why);
  FUZZ_CHECK(!read || (std::memcmp(data, kSignatureMagic, 8) == 0 &&
                       (size == kSignatureFileSize || size == kSignatureFileSizeV1)));
  if (!read) {
    FUZZ_CHECK(!why.empty());
  } else {
    const auto back = WriteSignatureFile(s);
    FUZZ_CHECK(back.size() == size && std::equal(back.begin(), back.end(), data));
    // The signed hashes name the bytes the input itself holds before them.
    SSignatureCheckInput in;
    in.Header = data;
    in.HeaderSize = 48;
    in.List = data + 48;
    in.ListSize = size - 48;
    in.Name = s.Name;
    FUZZ_CHECK(!CheckArchiveSignature(s, FixedKey(), in, why));
    FUZZ_CHECK(why.find("signature") != std::string::npos);
  }
  SFileSignature f;
  const bool readFile = ReadSignatureFile(data, size, f, why);
  FUZZ_CHECK(!(read && readFile));
  FUZZ_CHECK(!readFile || (IsFileSignature(data, size) && size == kFileSignatureFileSize));
  if (!readFile) return;
  const auto back = WriteSignatureFile(f);
  FUZZ_CHECK(back.size() == size && std::equal(back.begin(), back.end(), data));
  SPublicationCheck in;
  in.Name = f.Name;
  FUZZ_CHECK(!CheckFileSignature(f, FixedKey(), data, size, true, in, why));
}

void CheckKeyText(std::string_view text) {
  SPublicKey key{};
  std::string why;
  if (!ParsePublicKey(text, key, why)) {
    FUZZ_CHECK(!why.empty());
    return;
  }
  // Taken only as the one canonical text (blanks around it aside) or a
  // text whose unused padding bits differ.
  FUZZ_CHECK(text.find(EncodeBase64(key.data(), key.size()).substr(0, 42)) != std::string_view::npos);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CheckSignatureFile(data, size);
  CheckKeyText(Fuzz::AsText(data, size));
  return 0;
}
