#pragma once
// Our declarations of the 7-Zip archive library's COM-style interfaces, laid
// out as the library built for this platform expects them (see the notes on
// each type). Only the interfaces and slots the launcher drives are declared;
// every slot of a declared interface is present, in the library's order,
// because the library calls them by position.
//
// Layout facts of the Linux build of the library (IUnknown: see ComAbi.h):
//  - PROPVARIANT is 16 bytes: vt at 0, three reserved words, the value at 8.
//  - A BSTR holds UTF-16 code units, one per 4-byte wchar_t.
#include <cstdint>

#include "Platform/Modules/ComAbi.h"

namespace SevenZip {

using namespace Com;  // HRESULT, GUID, IUnknown and the common result codes

using PROPID = uint32_t;
using VARTYPE = uint16_t;
using BSTR = wchar_t*;

constexpr HRESULT STG_E_INVALIDFUNCTION = static_cast<HRESULT>(0x80030001u);

// The library's interface identifiers: {23170F69-40C1-278A-0000-000GG00II0000}.
constexpr GUID MakeInterfaceId(uint8_t group, uint8_t id) {
  return GUID{0x23170F69u, 0x40C1u, 0x278Au, {0x00, 0x00, 0x00, group, 0x00, id, 0x00, 0x00}};
}

constexpr GUID IID_ISequentialInStream = MakeInterfaceId(0x03, 0x01);
constexpr GUID IID_ISequentialOutStream = MakeInterfaceId(0x03, 0x02);
constexpr GUID IID_IInStream = MakeInterfaceId(0x03, 0x03);
constexpr GUID IID_IOutStream = MakeInterfaceId(0x03, 0x04);
constexpr GUID IID_IProgress = MakeInterfaceId(0x00, 0x05);
constexpr GUID IID_IArchiveOpenCallback = MakeInterfaceId(0x06, 0x10);
constexpr GUID IID_IArchiveExtractCallback = MakeInterfaceId(0x06, 0x20);
constexpr GUID IID_IInArchive = MakeInterfaceId(0x06, 0x60);
// Format class of the 7z format: {23170F69-40C1-278A-1000-000110070000}.
constexpr GUID CLSID_Format7z = {0x23170F69u, 0x40C1u, 0x278Au, {0x10, 0x00, 0x00, 0x01, 0x10, 0x07, 0x00, 0x00}};

// Item properties.
constexpr PROPID kpidPath = 3;
constexpr PROPID kpidIsDir = 6;
// Windows attributes; with kAttribUnixExtension set, the POSIX mode of the
// item is in the high 16 bits.
constexpr PROPID kpidAttrib = 9;
constexpr uint32_t kAttribReparsePoint = 0x400;
constexpr uint32_t kAttribUnixExtension = 0x8000;
constexpr uint32_t kUnixTypeMask = 0170000;
constexpr uint32_t kUnixRegularFile = 0100000;
constexpr uint32_t kUnixFolder = 0040000;

// VARTYPE values.
constexpr VARTYPE VT_EMPTY = 0;
constexpr VARTYPE VT_BSTR = 8;
constexpr VARTYPE VT_BOOL = 11;
constexpr VARTYPE VT_UI4 = 19;

struct PROPVARIANT {
  VARTYPE vt;
  uint16_t wReserved1;
  uint16_t wReserved2;
  uint16_t wReserved3;
  union {
    BSTR bstrVal;
    int16_t boolVal;
    uint32_t ulVal;
    uint64_t uhVal;
  };
};
static_assert(sizeof(PROPVARIANT) == 16, "the library's PROPVARIANT is 16 bytes");

// Seek origins.
constexpr uint32_t STREAM_SEEK_SET = 0;
constexpr uint32_t STREAM_SEEK_CUR = 1;
constexpr uint32_t STREAM_SEEK_END = 2;

// IArchiveExtractCallback::GetStream / PrepareOperation modes.
constexpr int32_t kExtractModeExtract = 0;
constexpr int32_t kExtractModeTest = 1;
constexpr int32_t kExtractModeSkip = 2;
// IArchiveExtractCallback::SetOperationResult values.
constexpr int32_t kOperationResultOK = 0;

struct ISequentialInStream : IUnknown {
  virtual HRESULT Read(void* data, uint32_t size, uint32_t* processedSize) = 0;
};

struct IInStream : ISequentialInStream {
  virtual HRESULT Seek(int64_t offset, uint32_t seekOrigin, uint64_t* newPosition) = 0;
};

struct ISequentialOutStream : IUnknown {
  virtual HRESULT Write(const void* data, uint32_t size, uint32_t* processedSize) = 0;
};

struct IOutStream : ISequentialOutStream {
  virtual HRESULT Seek(int64_t offset, uint32_t seekOrigin, uint64_t* newPosition) = 0;
  virtual HRESULT SetSize(uint64_t newSize) = 0;
};

struct IProgress : IUnknown {
  virtual HRESULT SetTotal(uint64_t total) = 0;
  virtual HRESULT SetCompleted(const uint64_t* completeValue) = 0;
};

struct IArchiveOpenCallback : IUnknown {
  virtual HRESULT SetTotal(const uint64_t* files, const uint64_t* bytes) = 0;
  virtual HRESULT SetCompleted(const uint64_t* files, const uint64_t* bytes) = 0;
};

struct IArchiveExtractCallback : IProgress {
  virtual HRESULT GetStream(uint32_t index, ISequentialOutStream** outStream, int32_t askExtractMode) = 0;
  virtual HRESULT PrepareOperation(int32_t askExtractMode) = 0;
  virtual HRESULT SetOperationResult(int32_t operationResult) = 0;
};

struct IInArchive : IUnknown {
  virtual HRESULT Open(IInStream* stream, const uint64_t* maxCheckStartPosition,
                       IArchiveOpenCallback* openCallback) = 0;
  virtual HRESULT Close() = 0;
  virtual HRESULT GetNumberOfItems(uint32_t* numItems) = 0;
  virtual HRESULT GetProperty(uint32_t index, PROPID propID, PROPVARIANT* value) = 0;
  virtual HRESULT Extract(const uint32_t* indices, uint32_t numItems, int32_t testMode,
                          IArchiveExtractCallback* extractCallback) = 0;
  virtual HRESULT GetArchiveProperty(PROPID propID, PROPVARIANT* value) = 0;
  virtual HRESULT GetNumberOfProperties(uint32_t* numProps) = 0;
  virtual HRESULT GetPropertyInfo(uint32_t index, BSTR* name, PROPID* propID, VARTYPE* varType) = 0;
  virtual HRESULT GetNumberOfArchiveProperties(uint32_t* numProps) = 0;
  virtual HRESULT GetArchivePropertyInfo(uint32_t index, BSTR* name, PROPID* propID, VARTYPE* varType) = 0;
};

// The library's exported entry points.
using CreateObjectFunc = HRESULT (*)(const GUID* clsid, const GUID* iid, void** outObject);
using VariantClearFunc = HRESULT (*)(PROPVARIANT* value);

}  // namespace SevenZip
