/*
 * Keeps one capture pin's state: its table of IVideoFormat objects, the current format, the open
 * and active flags, and four register lists read from the stream's key. Construction chooses the
 * path. The still stream builds its formats from camera information. The video stream copies its
 * key path, loads settings and then formats, which walk that path. Open writes the open lists,
 * then OpenFormat picks a format and makes it active; Close writes the close lists, gives
 * bandwidth back and tells the image processor. SaveFormat stores the current format's tag, which
 * LoadFormats looks for on the next construction.
 */
#include "stream/capture_stream.h"

#include <cstring>

#include "camera/camera_interfaces.h"
#include "core/held_interface.h"
#include "stream/video_format.h"

namespace {

// Still formats offer one picture at a time.
constexpr ULONG kStillFrameRate = 1;
// Bits per pixel of the single sensor-size still format of support types 3 and 4.
constexpr ULONG kStillRgbBits = 24;

// Compares width and height only, so formats of one size but different bit count or compression
// match. The height's sign counts as it stands.
bool SameSize(IVideoFormat* format, const KS_BITMAPINFOHEADER& size) {
  const KS_BITMAPINFOHEADER& header = format->GetDataRange()->VideoInfoHeader.bmiHeader;
  return header.biWidth == size.biWidth && header.biHeight == size.biHeight;
}

}  // namespace

NTSTATUS CreateCaptureStream(ICaptureControl* owner, PCWSTR keyPath, ULONG streamNumber,
                             ICaptureStream** result) {
  CaptureStream* stream = ConstructWithRetry<CaptureStream>(owner, keyPath, streamNumber);
  if (stream == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  ICaptureStream* answer = stream;
  // This one AddRef is the reference handed to the caller in *result.
  answer->AddRef();
  *result = answer;
  return STATUS_SUCCESS;
}

CaptureStream::CaptureStream(ICaptureControl* ownerControl, PCWSTR path, ULONG number)
    : UnknownPart<CaptureStream>(nullptr),
      keyPath{},
      owner(ownerControl),
      streamNumber(number),
      open(0),
      active(0),
      formats(nullptr),
      currentFormat(nullptr),
      dataRangeTable(nullptr),
      dataRangeCount(0),
      closeUsbSettings{},
      closeCameraSettings{},
      openUsbSettings{},
      openCameraSettings{},
      saveFormat(0),
      bufferPool(BufferPoolOf(ownerControl)) {
  // The still pin reads no key: keyPath stays empty, saveFormat 0 and the register lists empty, so
  // its open and close write no registers.
  if (streamNumber == kStillStreamNumber) {
    BuildStillFormats(kStillStreamNumber);
    return;
  }
  CopyStreamPath(keyPath, path);
  // Settings come before formats, and neither status is checked: a failure leaves the lists or
  // formats read so far.
  LoadSettings();
  LoadFormats();
}

CaptureStream::~CaptureStream() {
  if (formats != nullptr) {
    while (void* format = formats->PopFront()) static_cast<IVideoFormat*>(format)->Release();
    formats->Delete();
  }
  if (bufferPool == nullptr) return;
  if (dataRangeTable != nullptr) bufferPool->Free(dataRangeTable);
  FreeStreamList(bufferPool, &closeUsbSettings);
  FreeStreamList(bufferPool, &closeCameraSettings);
  FreeStreamList(bufferPool, &openUsbSettings);
  FreeStreamList(bufferPool, &openCameraSettings);
}

NTSTATUS CaptureStream::QueryClassInterface(REFGUID iid, void** result) {
  if (IsEqualGuid(iid, IID_ICaptureStream)) return AnswerInterface<ICaptureStream>(this, result);
  return UnknownBase::QueryInterface(iid, result);
}

// Each query answers only for this stream's number; any other number reads as closed, inactive or
// null.
UCHAR CaptureStream::IsActive(ULONG number) { return number == streamNumber ? active : 0; }
UCHAR CaptureStream::IsOpen(ULONG number) { return number == streamNumber ? open : 0; }
IVideoFormat* CaptureStream::GetCurrentFormat(ULONG number) {
  return number == streamNumber ? currentFormat : nullptr;
}
PointerList* CaptureStream::GetFormats(ULONG number) {
  return number == streamNumber ? formats : nullptr;
}

NTSTATUS CaptureStream::InsertFormat(IVideoFormat* format) {
  // The table is made from the pool on first use; without a pool the insert fails.
  if (formats == nullptr && bufferPool != nullptr) formats = PointerList::Create(bufferPool);
  const NTSTATUS status =
      formats != nullptr ? formats->Prepend(format) : STATUS_INSUFFICIENT_RESOURCES;
  if (!NT_SUCCESS(status)) {
    // currentFormat is cleared before the release so it never points at a format whose reference
    // was dropped.
    if (currentFormat == format) currentFormat = nullptr;
    format->Release();
  }
  return status;
}

ULONG CaptureStream::GetDataRanges(PKSDATAFORMAT** table) {
  *table = nullptr;
  if (formats == nullptr || formats->count == 0 || bufferPool == nullptr) return 0;
  // Built from the formats held on the first request, then returned unchanged on every later one.
  if (dataRangeTable == nullptr) {
    const ULONG count = formats->count;
    dataRangeTable = static_cast<PKSDATAFORMAT*>(
        bufferPool->Allocate(NonPagedPool, count * sizeof(PKSDATAFORMAT), kBufferPersistent));
    if (dataRangeTable == nullptr) return 0;
    ULONG index = 0;
    formats->Rewind();
    // Entries follow the list from its head, so the format inserted last comes first. After
    // LoadFormats that is the current format.
    while (void* item = formats->Next()) {
      dataRangeTable[index++] =
          reinterpret_cast<PKSDATAFORMAT>(static_cast<IVideoFormat*>(item)->GetDataRange());
    }
    dataRangeCount = index;
  }
  *table = dataRangeTable;
  return dataRangeCount;
}

NTSTATUS CaptureStream::LoadSettings() {
  if (owner == nullptr) return STATUS_INVALID_PARAMETER;
  if (bufferPool == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  CameraKey key(owner, keyPath);
  // A stream without its key keeps the defaults, saveFormat 0 and empty lists, and this counts as
  // success.
  if (!key.IsOpen()) return STATUS_SUCCESS;
  key.ReadNumber(u"SaveFormat", &saveFormat);
  struct NamedList {
    PCWSTR name;
    StreamRegisterList* list;
  } const lists[] = {
      {u"OpenStreamUsbSetting", &openUsbSettings},
      {u"CloseStreamUsbSetting", &closeUsbSettings},
      {u"OpenStreamCameraSetting", &openCameraSettings},
      {u"CloseStreamCameraSetting", &closeCameraSettings},
  };
  for (const NamedList& entry : lists) {
    // Only a failed copy stops the loop; an absent value leaves that list empty and the next one
    // is read.
    if (key.ReadList(bufferPool, entry.name, entry.list) == STATUS_INSUFFICIENT_RESOURCES) {
      return STATUS_INSUFFICIENT_RESOURCES;
    }
  }
  return STATUS_SUCCESS;
}

NTSTATUS CaptureStream::LoadFormats() {
  if (owner == nullptr || bufferPool == nullptr) return STATUS_INVALID_PARAMETER;
  ULONG currentTag = 0;
  bool haveCurrentTag = false;
  {
    // The model key is closed at the end of this block, before the stream's own key is opened.
    CameraKey modelKey(owner, CameraKeyPathOf(owner));
    haveCurrentTag = modelKey.IsOpen() && modelKey.ReadNumber(u"CurrentFormat", &currentTag);
  }
  if (haveCurrentTag) {
    CameraKey key(owner, keyPath);
    WCHAR name[kStreamPathChars];
    WCHAR formatPath[kStreamPathChars];
    for (ULONG index = 0; key.IsOpen(); ++index) {
      // Any failure but the end of the list ends the walk; the formats read so far are kept.
      if (!NT_SUCCESS(key.EnumerateSubkey(index, name, sizeof name))) break;
      // A subkey whose path would not fit is skipped, and the next index is tried.
      if (!ComposeStreamPath(formatPath, keyPath, name)) continue;
      VideoFormat* created = ConstructWithRetry<VideoFormat>(formatPath, owner, this, streamNumber);
      if (created == nullptr) continue;
      IVideoFormat* format = created;
      format->AddRef();
      // A format without modes cannot be streamed; a second format with a tag already taken
      // could never be told apart from the first when the current format is remembered.
      if (!format->HasModes() || HoldsFormatTagged(format->GetTag())) {
        format->Release();
        continue;
      }
      // The current format joins the table last, at its head.
      if (currentFormat == nullptr && format->GetTag() == currentTag) {
        currentFormat = format;
        continue;
      }
      // A failed insert has already released that format; the walk stops there.
      if (!NT_SUCCESS(InsertFormat(format))) break;
    }
    if (currentFormat != nullptr) {
      GroupCurrentSize();
      // Worked order: subkeys A, B and C with B current are prepended as C, A. If A shares B's
      // size, grouping gives A, C, and this insert gives B, A, C.
      InsertFormat(currentFormat);
    }
  }
  // With no tag match, the table's head, the last format inserted, becomes current.
  if (currentFormat == nullptr && formats != nullptr && formats->head != nullptr) {
    currentFormat = static_cast<IVideoFormat*>(formats->head->item);
  }
  return STATUS_SUCCESS;
}

bool CaptureStream::HoldsFormatTagged(ULONG tag) const {
  // currentFormat is checked on its own because during LoadFormats it is held aside and not yet in
  // the table.
  if (currentFormat != nullptr && currentFormat->GetTag() == tag) return true;
  for (const PointerListNode* node = formats != nullptr ? formats->head : nullptr; node != nullptr;
       node = node->next) {
    if (static_cast<IVideoFormat*>(node->item)->GetTag() == tag) return true;
  }
  return false;
}

NTSTATUS CaptureStream::GroupCurrentSize() {
  if (formats == nullptr || currentFormat == nullptr) return STATUS_SUCCESS;
  // The two temporary lists hold no references of their own: each reference passes through them
  // and back into formats.
  PointerList* sameSize = PointerList::Create(bufferPool);
  PointerList* others = PointerList::Create(bufferPool);
  NTSTATUS status = STATUS_SUCCESS;
  if (sameSize == nullptr || others == nullptr) {
    status = STATUS_INSUFFICIENT_RESOURCES;
  } else {
    const KS_BITMAPINFOHEADER size = currentFormat->GetDataRange()->VideoInfoHeader.bmiHeader;
    while (void* item = formats->PopFront()) {
      IVideoFormat* format = static_cast<IVideoFormat*>(item);
      PointerList* group = SameSize(format, size) ? sameSize : others;
      // A format that cannot be placed is released and leaves the table; the others are kept.
      if (!NT_SUCCESS(group->Prepend(format))) {
        format->Release();
        status = STATUS_INSUFFICIENT_RESOURCES;
      }
    }
    // Others first, then the same-size formats, each by insertion at the head.
    PointerList* const groups[] = {others, sameSize};
    // Prepending into a group reverses the order, and popping into formats reverses it again, so
    // each group keeps its order. The same-size group ends nearest the head.
    for (PointerList* group : groups) {
      while (void* item = group->PopFront()) {
        if (!NT_SUCCESS(InsertFormat(static_cast<IVideoFormat*>(item)))) {
          status = STATUS_INSUFFICIENT_RESOURCES;
        }
      }
    }
  }
  if (sameSize != nullptr) sameSize->Delete();
  if (others != nullptr) others->Delete();
  return status;
}

NTSTATUS CaptureStream::AddStillFormat(ULONG width, ULONG height, ULONG bitCount, ULONG fourCC) {
  VideoFormat* created = ConstructWithRetry<VideoFormat>(nullptr, owner, this, 1);
  if (created == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  IVideoFormat* format = created;
  format->AddRef();
  format->BuildDataRange(width, height, bitCount, fourCC, kStillFrameRate, kStillFrameRate,
                         kStillFrameRate, KS_VIDEOSTREAM_STILL);
  // Each still format added becomes current. After BuildStillFormats the last one added is
  // current, and it heads the table.
  currentFormat = format;
  return InsertFormat(format);
}

NTSTATUS CaptureStream::BuildStillFormats(ULONG number) {
  if (number != streamNumber) return STATUS_INVALID_PARAMETER;
  HeldInterface<ICameraInfo> info(owner, IID_ICameraInfo);
  if (!info) return info.status();
  const ULONG supportType = info->GetStillSupportType();
  ULONG sensorWidth = 0;
  ULONG sensorHeight = 0;
  info->GetSensorSize(&sensorWidth, &sensorHeight);

  // Types 3 and 4 take stills at the sensor's size; type 2 copies frames of the video formats.
  if (supportType == 3 || supportType == 4) {
    return AddStillFormat(sensorWidth, sensorHeight, kStillRgbBits, 0);
  }
  // Any support type other than 2, 3 or 4 leaves the still pin with no formats, and this still
  // counts as success.
  if (supportType != 2) return STATUS_SUCCESS;
  ICaptureStream* video = info->GetVideoStream();
  PointerList* videoFormats = video != nullptr ? video->GetFormats(kVideoStreamNumber) : nullptr;
  if (videoFormats == nullptr) return STATUS_SUCCESS;
  NTSTATUS status = STATUS_SUCCESS;
  for (PointerListNode* node = videoFormats->head; node != nullptr; node = node->next) {
    const KS_BITMAPINFOHEADER& header =
        static_cast<IVideoFormat*>(node->item)->GetDataRange()->VideoInfoHeader.bmiHeader;
    // Each video format gives one still of its width, height, bit count and compression. Because
    // of prepending, the stills are in reverse video order. The first failure stops the loop and
    // keeps the stills already added.
    status = AddStillFormat(static_cast<ULONG>(header.biWidth), static_cast<ULONG>(header.biHeight),
                            header.biBitCount, header.biCompression);
    if (!NT_SUCCESS(status)) break;
  }
  return status;
}

NTSTATUS CaptureStream::WriteListPair(const StreamRegisterList& usb,
                                      const StreamRegisterList& camera) {
  NTSTATUS status = STATUS_SUCCESS;
  if (usb.count != 0) status = RunStreamList(owner, usb, TRUE);
  // When both lists run, the camera list's status replaces the USB list's. So a failed USB write
  // followed by a good camera write reads as success.
  if (camera.count != 0) status = RunStreamList(owner, camera, FALSE);
  return status;
}

NTSTATUS CaptureStream::ApplyOpenRegisters() {
  // Once the stream is open the open lists are not written again.
  if (open != 0) return STATUS_SUCCESS;
  return WriteListPair(openUsbSettings, openCameraSettings);
}

NTSTATUS CaptureStream::ApplyCloseRegisters() {
  if (open == 0) return STATUS_SUCCESS;
  return WriteListPair(closeUsbSettings, closeCameraSettings);
}

NTSTATUS CaptureStream::Open(PKS_DATAFORMAT_VIDEOINFOHEADER format, ULONG number) {
  if (number != streamNumber || open != 0 || formats == nullptr || formats->count == 0) {
    return STATUS_INVALID_PARAMETER;
  }
  // A format is selected (and bandwidth claimed) only once the open lists are in.
  NTSTATUS status = ApplyOpenRegisters();
  if (NT_SUCCESS(status)) status = OpenFormat(format, number);
  if (NT_SUCCESS(status)) {
    open = 1;
    return status;
  }
  // On failure the close lists are written directly, since ApplyCloseRegisters skips them while
  // open is still 0. The failing status is kept.
  WriteListPair(closeUsbSettings, closeCameraSettings);
  return status;
}

NTSTATUS CaptureStream::OpenFormat(PKS_DATAFORMAT_VIDEOINFOHEADER format, ULONG number) {
  if (number != streamNumber || owner == nullptr || formats == nullptr) {
    return STATUS_INVALID_PARAMETER;
  }
  IVideoFormat* selected = nullptr;
  // An active current format that matches is tried first, so reopening with the same format keeps
  // it.
  if (active != 0 && currentFormat != nullptr && currentFormat->MatchFormat(format) &&
      NT_SUCCESS(currentFormat->SelectFormat(format))) {
    selected = currentFormat;
  }
  // Otherwise formats are tried from the head, and the first whose SelectFormat succeeds is
  // chosen.
  formats->Rewind();
  while (selected == nullptr) {
    IVideoFormat* candidate = static_cast<IVideoFormat*>(formats->Next());
    if (candidate == nullptr) break;
    if (NT_SUCCESS(candidate->SelectFormat(format))) selected = candidate;
  }
  if (selected == nullptr) {
    // No format could take the request: the stream ends inactive with no current format.
    if (active != 0 && currentFormat != nullptr) currentFormat->Deactivate();
    currentFormat = nullptr;
    active = 0;
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  // Only a different previous format is deactivated; reselecting the current one leaves it as it
  // is.
  if (currentFormat != nullptr && currentFormat != selected) currentFormat->Deactivate();
  currentFormat = selected;
  active = 1;
  return TellImageProcessorOpen(owner, currentFormat, streamNumber);
}

NTSTATUS CaptureStream::Close(ULONG number) {
  if (owner == nullptr || number != streamNumber) return STATUS_INVALID_PARAMETER;
  // Closing a stream that is not open succeeds and writes nothing.
  if (open == 0) return STATUS_SUCCESS;
  // Written while open is still 1, which ApplyCloseRegisters needs; their status does not change
  // the result.
  ApplyCloseRegisters();
  // The video stream gives its bandwidth back; the still pin never claimed any.
  if (streamNumber == kVideoStreamNumber) {
    HeldInterface<ICameraInfo> info(owner, IID_ICameraInfo);
    if (info) owner->SelectAltSetting(info->GetIdleAltSetting());
  }
  TellImageProcessorClose(owner, currentFormat, streamNumber);
  open = 0;
  return STATUS_SUCCESS;
}

NTSTATUS CaptureStream::Activate(ULONG number) {
  if (number != streamNumber) return STATUS_INVALID_PARAMETER;
  // Already active: the format is not activated a second time.
  if (active != 0) return STATUS_SUCCESS;
  if (currentFormat == nullptr) return STATUS_INVALID_PARAMETER;
  const NTSTATUS status = currentFormat->Activate();
  if (NT_SUCCESS(status)) active = 1;
  return status;
}

NTSTATUS CaptureStream::Deactivate(ULONG number) {
  if (number != streamNumber) return STATUS_INVALID_PARAMETER;
  if (active == 0) return STATUS_SUCCESS;
  if (currentFormat == nullptr) return STATUS_INVALID_PARAMETER;
  const NTSTATUS status = currentFormat->Deactivate();
  if (NT_SUCCESS(status)) active = 0;
  return status;
}

NTSTATUS CaptureStream::SaveFormat(ULONG number) {
  // Only the video stream saves; the still stream or a wrong number gets STATUS_INVALID_PARAMETER.
  if (number != kVideoStreamNumber || number != streamNumber || owner == nullptr ||
      currentFormat == nullptr) {
    return STATUS_INVALID_PARAMETER;
  }
  PCWSTR modelPath = CameraKeyPathOf(owner);
  if (modelPath == nullptr || modelPath[0] == 0) return STATUS_INVALID_PARAMETER;
  NTSTATUS status;
  {
    CameraKey modelKey(owner, modelPath);
    status = modelKey.status();
    // With saveFormat 0 nothing is written, and the result is the model key's opening status.
    if (modelKey.IsOpen() && saveFormat != 0) {
      status = modelKey.WriteNumber(u"CurrentFormat", currentFormat->GetTag());
    }
  }
  // The frame rate is saved whenever saveFormat is set, even if the key did not open.
  if (saveFormat != 0) currentFormat->SaveCurrentFrameRate();
  // The stream is deactivated whatever the save did, and the deactivation status does not change
  // the result.
  Deactivate(number);
  return status;
}
