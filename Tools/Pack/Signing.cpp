#include "Tools/Pack/Signing.h"

#include <charconv>
#include <type_traits>

#include "Platform/System/File.h"
#include "Platform/System/Path.h"
#include "Platform/System/Sync.h"
#include "Tools/Pack/ArchiveFile.h"

namespace VantorPack {

using namespace AssetArchive;

namespace {

// Writes `text` into `path` through a temporary file and a rename: a reader
// sees the old file or the new one, never a part.
bool ReplaceFile(const std::string& path, const void* data, size_t size) {
  const std::string temp = path + ".temp";
  Platform::File file;
  if (!file.Open(temp, Platform::FileAccess::Write, Platform::FileDisposition::CreateAlways)) return false;
  const bool written = file.Write(data, size) == size && file.Sync();
  file.Close();
  if (written && Platform::RenameReplacing(temp, path)) return true;
  Platform::RemoveFile(temp);
  return false;
}

// The last serial signed with the key (0 after keygen); none when the state
// is missing.
bool ReadSerialState(const std::string& path, std::optional<uint64_t>& state, std::string& error) {
  state.reset();
  if (!Platform::FileExists(path)) return true;
  uint64_t serial = 0;
  std::string text;
  if (!Platform::ReadWholeFile(path, text) || text.size() > 64) {
    error = "cannot read the serial state " + path;
    return false;
  }
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), serial);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) {
    error = "the serial state " + path + " is damaged; mend it or give --serial N --force";
    return false;
  }
  state = serial;
  return true;
}

bool ChooseSerial(const SSignOptions& options, uint64_t& serial, std::string& error) {
  const std::string statePath = options.PrivateKeyPath + kSerialStateSuffix;
  std::optional<uint64_t> state;
  if (!ReadSerialState(statePath, state, error) && !(options.Serial && options.Force)) return false;
  if (!state && !options.Serial) {
    error = "the serial state " + statePath + " is missing: starting again at 1 would make every client " +
            "that took a higher serial refuse this publication; give --serial N (above every serial signed " +
            "with this key)";
    return false;
  }
  const uint64_t last = state.value_or(0);
  if (!options.Serial) {
    if (last == UINT64_MAX) {
      error = "the serial state " + statePath + " has reached its end";
      return false;
    }
    serial = last + 1;
  } else {
    serial = *options.Serial;
    // A client that took a higher serial refuses a lower one; the same
    // serial for a different archive would let either replace the other.
    if (serial <= last && !options.Force) {
      error = "serial " + std::to_string(serial) + " is not above " + std::to_string(last) +
              ", the last one signed with this key (--force signs it all the same)";
      return false;
    }
  }
  const std::string text = std::to_string(std::max(serial, last)) + "\n";
  if (!ReplaceFile(statePath, text.data(), text.size())) {
    error = "cannot write the serial state " + statePath;
    return false;
  }
  return true;
}

}  // namespace

bool MakeKeyPair(const std::string& privatePath, const std::string& publicPath, bool force, std::string& error) {
  const std::string statePath = privatePath + kSerialStateSuffix;
  SPrivateKey privateKey{};
  SPublicKey publicKey{};
  if (!GenerateKeyPair(privateKey, publicKey)) {
    error = "OpenSSL could not make an Ed25519 key pair";
    return false;
  }
  const std::string privateText = EncodeBase64(privateKey.data(), privateKey.size()) + "\n";
  privateKey.fill(0);
  if (!Platform::WritePrivateFile(privatePath, privateText.data(), privateText.size(), force)) {
    error = Platform::FileExists(privatePath) && !force
                ? privatePath + " exists; --force replaces it (the old key is lost)"
                : "cannot write the private key file " + privatePath;
    return false;
  }
  const std::string publicText = EncodeBase64(publicKey.data(), publicKey.size()) + "\n";
  if (!ReplaceFile(publicPath, publicText.data(), publicText.size())) {
    error = "cannot write the public key file " + publicPath;
    return false;
  }
  // A state kept from an older key stays: clients compare serials per
  // address, whichever key signed them.
  if (!Platform::FileExists(statePath) && !ReplaceFile(statePath, "0\n", 2)) {
    error = "cannot write the serial state " + statePath;
    return false;
  }
  return true;
}

namespace {

// A public key file reads like a private one (both hold 32 bytes in base64),
// and a signature made with it is refused by every client: the key to sign
// with is the file keygen wrote for its owner alone.
bool ReadPrivateKeyFile(const std::string& path, SPrivateKey& key, std::string& error) {
  if (!Platform::FileExists(path)) {
    error = "cannot read the key file " + path;
    return false;
  }
  if (!Platform::IsPrivateFile(path)) {
    error = path + " is readable by others, as a public key is: sign needs the private key file that keygen " +
            "wrote, readable by its owner alone (if this is that key, make it so: chmod 600 " + path + ")";
    return false;
  }
  return ReadKeyFile(path, key, error);
}

// Fills the archive signature's hashes from the archive and signs it.
bool SignResourceArchive(const std::string& path, const SPrivateKey& key, SArchiveSignature& signature,
                         std::string& error) {
  CArchiveFile archive;
  if (!archive.Open(path, error)) {
    error = path + ": " + error;
    return false;
  }
  const std::vector<uint8_t>& list = archive.StoredList();
  if (!AssetArchive::SignArchive(key, reinterpret_cast<const uint8_t*>(&archive.Header()), kArchiveHeaderSize,
                                 list.data(), list.size(), signature)) {
    error = "OpenSSL could not sign";
    return false;
  }
  return true;
}

bool SignAnyFile(const std::string& path, const SPrivateKey& key, SFileSignature& signature, std::string& error) {
  std::vector<uint8_t> bytes;
  if (!Platform::ReadWholeFile(path, bytes)) {
    error = "cannot read " + path;
    return false;
  }
  if (!AssetArchive::SignFile(key, bytes.data(), bytes.size(), signature)) {
    error = "OpenSSL could not sign";
    return false;
  }
  return true;
}

uint32_t VersionOf(const SArchiveSignature& s) { return s.Version; }
uint32_t VersionOf(const SFileSignature&) { return kFileSignatureFormatVersion; }

template <typename TSignature>
void Summarise(const TSignature& s, SSignatureSummary& summary) {
  summary.File = std::is_same_v<TSignature, SFileSignature>;
  summary.Version = VersionOf(s);
  summary.Serial = s.Serial;
  summary.Expires = s.Expires;
  summary.Name = s.Name;
}

// Makes a signature of the kind with these fields through `sign` (which
// fills its hashes and signs it) and the file that holds it.
template <typename TSignature, typename FSign>
bool MakeSignature(uint64_t serial, uint64_t expires, const std::string& name, FSign sign,
                   std::vector<uint8_t>& file, SSignatureSummary& summary) {
  TSignature s;
  s.Serial = serial;
  s.Expires = expires;
  s.Name = name;
  if (!sign(s)) return false;
  file = WriteSignatureFile(s);
  Summarise(s, summary);
  return true;
}

std::string NameFor(const std::string& path, const std::string& given) {
  return given.empty() ? std::string(Platform::FileNamePart(path)) : given;
}

// The archive's header and stored list, as a checker receives them.
bool CheckResourceArchive(const std::string& path, const SArchiveSignature& signature, const SPublicKey& key,
                          const SPublicationCheck& publication, std::string& error) {
  CArchiveFile archive;
  if (!archive.Open(path, error)) {
    error = path + ": " + error;
    return false;
  }
  SSignatureCheckInput input;
  static_cast<SPublicationCheck&>(input) = publication;
  input.Header = reinterpret_cast<const uint8_t*>(&archive.Header());
  input.HeaderSize = kArchiveHeaderSize;
  input.List = archive.StoredList().data();
  input.ListSize = archive.StoredList().size();
  return CheckArchiveSignature(signature, key, input, error);
}

bool CheckAnyFile(const std::string& path, const SFileSignature& signature, const SPublicKey& key,
                  const SPublicationCheck& publication, std::string& error) {
  std::vector<uint8_t> bytes;
  if (!Platform::ReadWholeFile(path, bytes)) {
    error = "cannot read " + path;
    return false;
  }
  return CheckFileSignature(signature, key, bytes.data(), bytes.size(), true, publication, error);
}

}  // namespace

bool SignArchiveFile(const SSignOptions& options, SSignatureSummary& signed_, std::string& error) {
  if (options.ExpiryDays == 0 || options.ExpiryDays > kMaxExpiryDays) {
    error = "the expiry must be 1 to " + std::to_string(kMaxExpiryDays) + " days";
    return false;
  }
  const std::string name = NameFor(options.ArchivePath, options.Name);
  if (!IsSignableName(name)) {
    error = "the name \"" + name + "\" cannot be signed: it must hold 1 to " + std::to_string(kSignedNameSize) +
            " bytes";
    return false;
  }
  SPrivateKey key{};
  if (!ReadPrivateKeyFile(options.PrivateKeyPath, key, error)) return false;
  // The file is read before a serial is taken: a file that cannot be
  // signed costs no serial.
  if (!options.File) {
    CArchiveFile archive;
    if (!archive.Open(options.ArchivePath, error)) {
      error = options.ArchivePath + ": " + error;
      return false;
    }
  } else if (!Platform::FileExists(options.ArchivePath)) {
    error = "cannot read " + options.ArchivePath;
    return false;
  }
  uint64_t serial = 0;
  {
    // Two signings at once (a build signing several archives in parallel)
    // would both read the same state and hand out one serial twice; a lock
    // file beside the state makes the read-and-raise one step.
    const Platform::FileLock lock(options.PrivateKeyPath + kSerialStateSuffix + kSerialLockSuffix);
    if (!lock.Held()) {
      error = "cannot lock the serial state: " + lock.Error();
      return false;
    }
    if (!ChooseSerial(options, serial, error)) return false;
  }
  const uint64_t expires = options.Now + uint64_t{options.ExpiryDays} * 86400;
  std::vector<uint8_t> file;
  const std::string& path = options.ArchivePath;
  const bool signedOk =
      options.File
          ? MakeSignature<SFileSignature>(
                serial, expires, name, [&](SFileSignature& s) { return SignAnyFile(path, key, s, error); }, file,
                signed_)
          : MakeSignature<SArchiveSignature>(
                serial, expires, name, [&](SArchiveSignature& s) { return SignResourceArchive(path, key, s, error); },
                file, signed_);
  key.fill(0);
  if (!signedOk) return false;
  if (!ReplaceFile(options.ArchivePath + kSignatureSuffix, file.data(), file.size())) {
    error = "cannot write " + options.ArchivePath + kSignatureSuffix;
    return false;
  }
  return true;
}

bool VerifyArchiveFile(const std::string& archivePath, const std::string& name, const SPublicKey& key, uint64_t now,
                       SSignatureSummary& summary, bool& readable, std::string& error) {
  readable = false;
  const std::string sigPath = archivePath + kSignatureSuffix;
  std::vector<uint8_t> bytes;
  if (!Platform::ReadWholeFile(sigPath, bytes) || bytes.size() > kMaxSignatureFileSize) {
    error = "cannot read the signature file " + sigPath;
    return false;
  }
  const std::string publishedAs = NameFor(archivePath, name);
  SPublicationCheck publication;
  publication.Name = publishedAs;
  publication.Now = now;
  summary.File = IsFileSignature(bytes.data(), bytes.size());
  if (summary.File) {
    SFileSignature s;
    if (!ReadSignatureFile(bytes.data(), bytes.size(), s, error)) {
      error = sigPath + ": " + error;
      return false;
    }
    readable = true;
    Summarise(s, summary);
    return CheckAnyFile(archivePath, s, key, publication, error);
  }
  SArchiveSignature s;
  if (!ReadSignatureFile(bytes.data(), bytes.size(), s, error)) {
    error = sigPath + ": " + error;
    return false;
  }
  readable = true;
  Summarise(s, summary);
  return CheckResourceArchive(archivePath, s, key, publication, error);
}

}  // namespace VantorPack
