#include "Tools/Pack/Signing.h"

#include <charconv>

#include "Platform/System/File.h"
#include "Platform/System/Path.h"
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

// The last serial signed with the key; 0 when none was.
bool ReadSerialState(const std::string& path, uint64_t& serial, std::string& error) {
  serial = 0;
  if (!Platform::FileExists(path)) return true;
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
  return true;
}

bool ChooseSerial(const SSignOptions& options, uint64_t& serial, std::string& error) {
  const std::string statePath = options.PrivateKeyPath + kSerialStateSuffix;
  uint64_t last = 0;
  if (!ReadSerialState(statePath, last, error) && !(options.Serial && options.Force)) return false;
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
  return true;
}

bool SignArchiveFile(const SSignOptions& options, SArchiveSignature& signature, std::string& error) {
  if (options.ExpiryDays == 0 || options.ExpiryDays > kMaxExpiryDays) {
    error = "the expiry must be 1 to " + std::to_string(kMaxExpiryDays) + " days";
    return false;
  }
  SPrivateKey key{};
  if (!ReadKeyFile(options.PrivateKeyPath, key, error)) return false;
  CArchiveFile archive;
  if (!archive.Open(options.ArchivePath, error)) {
    error = options.ArchivePath + ": " + error;
    return false;
  }
  if (!ChooseSerial(options, signature.Serial, error)) return false;
  signature.Expires = options.Now + uint64_t{options.ExpiryDays} * 86400;
  const std::vector<uint8_t>& list = archive.StoredList();
  const bool signedOk = AssetArchive::SignArchive(key, reinterpret_cast<const uint8_t*>(&archive.Header()),
                                                  kArchiveHeaderSize, list.data(), list.size(), signature);
  key.fill(0);
  if (!signedOk) {
    error = "OpenSSL could not sign";
    return false;
  }
  const auto file = WriteSignatureFile(signature);
  if (!ReplaceFile(options.ArchivePath + kSignatureSuffix, file.data(), file.size())) {
    error = "cannot write " + options.ArchivePath + kSignatureSuffix;
    return false;
  }
  return true;
}

bool VerifyArchiveFile(const std::string& archivePath, const SPublicKey& key, uint64_t now,
                       SArchiveSignature& signature, bool& readable, std::string& error) {
  readable = false;
  const std::string sigPath = archivePath + kSignatureSuffix;
  std::vector<uint8_t> bytes;
  if (!Platform::ReadWholeFile(sigPath, bytes)) {
    error = "cannot read the signature file " + sigPath;
    return false;
  }
  if (!ReadSignatureFile(bytes.data(), bytes.size(), signature, error)) {
    error = sigPath + ": " + error;
    return false;
  }
  readable = true;
  CArchiveFile archive;
  if (!archive.Open(archivePath, error)) {
    error = archivePath + ": " + error;
    return false;
  }
  SSignatureCheckInput input;
  input.Header = reinterpret_cast<const uint8_t*>(&archive.Header());
  input.HeaderSize = kArchiveHeaderSize;
  input.List = archive.StoredList().data();
  input.ListSize = archive.StoredList().size();
  input.Now = now;
  return CheckArchiveSignature(signature, key, input, error);
}

}  // namespace VantorPack
