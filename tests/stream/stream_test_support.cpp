#include "stream_test_support.h"

#include <cstring>

#include "registry_control.h"

NTSTATUS ScriptedCamera::SelectAltSetting(UCHAR alternateSetting) {
  // sizeof asked counts bytes, which equals the 16 UCHAR slots; later settings are not recorded
  // but are still checked against the refused list.
  if (askedCount < sizeof asked) asked[askedCount++] = alternateSetting;
  for (ULONG i = 0; i < refusedCount; ++i) {
    if (refused[i] == alternateSetting) return kRefusal;
  }
  return STATUS_SUCCESS;
}

NTSTATUS ScriptedCamera::FailedEnumeration() {
  // failedAnswers counts every failure: answers 1 to 100 report the dry pool, and later ones
  // report the end of the list, so a walk that never stops asking still ends.
  return ++failedAnswers <= kFailedAnswerLimit ? STATUS_INSUFFICIENT_RESOURCES
                                               : STATUS_NO_MORE_ENTRIES;
}

NTSTATUS ScriptedCamera::EnumerateValueName(HANDLE key, ULONG index, PWSTR name, ULONG size) {
  // With the default failEnumerationFrom of ~0u, no index fails; with 1, index 0 reads the real
  // key and index 1 gives the first failure.
  if (index >= failEnumerationFrom) return FailedEnumeration();
  return Camera::EnumerateValueName(key, index, name, size);
}

NTSTATUS ScriptedCamera::EnumerateSubkeyName(HANDLE key, ULONG index, PWSTR name, ULONG size) {
  if (index >= failEnumerationFrom) return FailedEnumeration();
  return Camera::EnumerateSubkeyName(key, index, name, size);
}

StreamTestRoot::StreamTestRoot() {
  EXPECT_EQ(CreateBufferPool(&poolObject_, CLSID_BufferPool, nullptr, NonPagedPool),
            STATUS_SUCCESS);
  EXPECT_EQ(poolObject_->QueryInterface(IID_IBufferPool, reinterpret_cast<void**>(&pool_)),
            STATUS_SUCCESS);
  // The Camera, like every creator's object, starts from zero-filled memory.
  camera_ = new (storage_) ScriptedCamera(this);
}

StreamTestRoot::~StreamTestRoot() {
  // Only what the test gave the camera goes with it: no status values written at its end.
  camera_->bufferPool = nullptr;
  // Clearing bufferPool first keeps the camera from touching the pool the root owns, and the
  // device key is released before the camera goes.
  registry::ReleaseDeviceKey(&camera_->deviceKey);
  // The camera was built with placement new in storage_, so it is destroyed by an explicit
  // destructor call, not delete.
  camera_->~ScriptedCamera();
  pool_->Release();
  poolObject_->Release();
}

NTSTATUS StreamTestRoot::QueryInterface(REFGUID iid, void** result) {
  // The pool answers for itself; the processor and the two children are members handed out
  // directly, and their AddRef does not count.
  if (IsEqualGuid(iid, IID_IBufferPool)) return pool_->QueryInterface(iid, result);
  if (IsEqualGuid(iid, IID_IImageProcessor)) {
    *result = static_cast<IImageProcessor*>(&processor);
    return STATUS_SUCCESS;
  }
  // The children that a prepared camera would have.
  if (IsEqualGuid(iid, IID_IPropertySetList)) {
    *result = static_cast<IPropertySetList*>(&propertySets);
    return STATUS_SUCCESS;
  }
  if (IsEqualGuid(iid, IID_ILowLightControl)) {
    *result = static_cast<ILowLightControl*>(&lowLight);
    return STATUS_SUCCESS;
  }
  // Any other interface, the camera's own among them, comes from the camera's UnknownBase.
  return static_cast<UnknownBase*>(camera_)->QueryInterface(iid, result);
}

void StreamTestRoot::Refuse(std::initializer_list<UCHAR> settings) {
  // Replaces any earlier list rather than adding to it.
  camera_->refusedCount = 0;
  for (UCHAR setting : settings) camera_->refused[camera_->refusedCount++] = setting;
}

std::vector<UCHAR> StreamTestRoot::Asked() const {
  return std::vector<UCHAR>(camera_->asked, camera_->asked + camera_->askedCount);
}

KS_DATAFORMAT_VIDEOINFOHEADER RequestFor(const KS_DATARANGE_VIDEO& range, LONGLONG frameInterval) {
  KS_DATAFORMAT_VIDEOINFOHEADER request;
  // Zeroing first clears padding and every field that is not copied below.
  memset(&request, 0, sizeof request);
  request.DataFormat = range.DataRange;
  // FormatSize is the whole request's size, not the size taken from the range.
  request.DataFormat.FormatSize = sizeof request;
  request.VideoInfoHeader = range.VideoInfoHeader;
  request.VideoInfoHeader.AvgTimePerFrame = frameInterval;
  return request;
}

IFormatMode* MakeMode(StreamTestRoot& root, IVideoFormat* format, ULONG frameRate,
                      UCHAR alternateSetting, ULONG qualityLevel) {
  // The mode's registry values are then overwritten by hand, and the added reference belongs to
  // the caller.
  FormatMode* mode = ConstructWithRetry<FormatMode>(u"NoSuchMode", root.owner(), format);
  mode->frameRate = frameRate;
  mode->alternateSetting = alternateSetting;
  mode->qualityLevel = qualityLevel;
  IFormatMode* answer = mode;
  answer->AddRef();
  return answer;
}

ScopedFormat::ScopedFormat(StreamTestRoot& root, ULONG width, ULONG height, ULONG bitCount,
                           ULONG fourCC, ULONG maxRate, ULONG minRate, ULONG typicalRate) {
  // A format with no key; the caller's reference is dropped by ~ScopedFormat.
  format = ConstructWithRetry<VideoFormat>(nullptr, root.owner(), nullptr, 0);
  static_cast<IVideoFormat*>(format)->AddRef();
  format->tag = 1;  // a keyed format's tag, so that the counter is left alone
  format->BuildDataRange(width, height, bitCount, fourCC, maxRate, minRate, typicalRate,
                         KS_VIDEOSTREAM_CAPTURE);
}

namespace {
// Any address stands for the device object: the registry never looks inside it.
DEVICE_OBJECT* const kPhysicalDevice = reinterpret_cast<DEVICE_OBJECT*>(0x5000);
const char16_t kDriverKeyName[] = u"{6BDD1FC6-810F-11D0-BEC7-08002BE2002F}\\0007";
const char16_t kModelKeyPath[] = u"CameraSetting\\SupportCamera\\TestModel";
}  // namespace

// Each call resets the registry, so anything a test wrote earlier is gone.
std::u16string StreamTestRoot::AttachRegistry(ULONG cpuSpeedMhz) {
  host::ResetRegistry();
  host::SetDeviceDriverKeyName(kPhysicalDevice, kDriverKeyName);
  camera_->interfaceDevice = kPhysicalDevice;
  camera_->physicalDevice = kPhysicalDevice;
  camera_->bufferPool = pool_;
  // The camera keeps a pointer to this member context, so the root must outlive the camera's use
  // of it.
  context.cpuSpeed = cpuSpeedMhz;
  camera_->usbcamdContext = &context;
  // sizeof on the char16_t array includes the terminator, so the copied path ends in a null.
  memcpy(camera_->cameraKeyPath, kModelKeyPath, sizeof kModelKeyPath);
  // The absolute model key is the driver key root, the driver key name and the model path; the key
  // is created so streams can open it.
  const std::u16string model =
      std::u16string(host::kDriverKeyRoot) + kDriverKeyName + u"\\" + kModelKeyPath;
  host::CreateRegistryKey(model);
  return model;
}
