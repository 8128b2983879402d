/*
 * Hosts a stream-class minidriver: it keeps each driver's registration data, creates a class
 * device object attached above the physical device, and turns host calls into request blocks
 * handed to the driver's receive routines. Every block is tracked from hand-off until it comes
 * back, so a block the driver never completes, completes twice, or completes while not outstanding
 * is reported as a verifier failure. Completions and device events come back through the extern
 * "C" notification entry points at the end. Start fills header_ and streams_, which stream opening
 * and property requests read. Process-wide maps under g_lock link drivers, extensions and class
 * device objects to their devices.
 */
#include "stream_class_device.h"

#include <cstdarg>
#include <cstring>
#include <map>

#include "host_control.h"
#include "io_manager.h"

namespace host {
namespace {

// Guards the four maps and the spare entries below; it is never held while the driver runs.
std::mutex g_lock;
// Filled by StreamClassRegisterAdapter; a device made for a driver that never registered gets a
// zeroed copy and so no receive routine.
std::map<DRIVER_OBJECT*, HW_INITIALIZATION_DATA> g_adapters;
// Lets a device notification, which carries only the extension pointer, find its device.
std::map<PVOID, StreamClassDevice*> g_devicesByExtension;
// Lets StreamClassDispatch find the device for an IRP sent to its class device object.
std::map<DEVICE_OBJECT*, StreamClassDevice*> g_devicesByClassObject;
// Request blocks handed to a driver and not yet returned, with their completion counts.
using LiveRequests = std::map<HW_STREAM_REQUEST_BLOCK*, int>;
// The count is the number of completion notifications seen for the block since Track.
LiveRequests g_liveRequests;
// Entries of requests that ended, kept for the next ones: a running stream's reads come and go
// every frame without an allocation.
std::vector<LiveRequests::node_type> g_spareEntries;

// Starts tracking with zero completions, reusing a node freed by an earlier Untrack when one is
// spare, so steady traffic does not allocate. Blocks built on the stack by SendDeviceRequest reuse
// the same address, so the key can recur.
void Track(HW_STREAM_REQUEST_BLOCK* request) {
  std::lock_guard<std::mutex> lock(g_lock);
  if (g_spareEntries.empty()) {
    g_liveRequests[request] = 0;
    return;
  }
  LiveRequests::node_type entry = std::move(g_spareEntries.back());
  g_spareEntries.pop_back();
  entry.key() = request;
  entry.mapped() = 0;
  LiveRequests::insert_return_type placed = g_liveRequests.insert(std::move(entry));
  // The address was still tracked: its count is reset, and the unplaced node in placed is freed
  // when placed goes out of scope.
  if (!placed.inserted) placed.position->second = 0;
}

// Ends tracking; a request that the driver returned without completing is a verifier failure.
void Untrack(HW_STREAM_REQUEST_BLOCK* request) {
  int completions;
  {
    std::lock_guard<std::mutex> lock(g_lock);
    auto found = g_liveRequests.find(request);
    completions = found != g_liveRequests.end() ? found->second : 0;
    // The extracted node keeps its allocation and goes to the spare list for the next Track.
    if (found != g_liveRequests.end()) g_spareEntries.push_back(g_liveRequests.extract(found));
  }
  // An untracked block also lands here, since its count defaults to 0; the check runs after the
  // lock is released.
  if (completions == 0) {
    VerifierFailure("request block 0x%X was never completed", request->Command);
  }
}

// Counts one completion notification. Both a block not between Track and Untrack and a second
// completion are reported here rather than in Untrack.
void Complete(HW_STREAM_REQUEST_BLOCK* request) {
  std::lock_guard<std::mutex> lock(g_lock);
  auto found = g_liveRequests.find(request);
  if (found == g_liveRequests.end()) {
    VerifierFailure("completion of a request block that is not outstanding");
  } else if (++found->second > 1) {
    VerifierFailure("request block 0x%X completed twice", request->Command);
  }
}

// Byte-wise comparison of the whole GUID.
bool SameGuid(const GUID& first, const GUID& second) {
  return memcmp(&first, &second, sizeof(GUID)) == 0;
}

}  // namespace

// Copies the driver's registration under the lock, then creates the class device object with the
// driver's extension size, attaches it above the physical device, and only then makes it findable
// through both maps.
StreamClassDevice::StreamClassDevice(DRIVER_OBJECT* driver, DEVICE_OBJECT* physicalDevice)
    : driver_(driver),
      physicalDevice_(physicalDevice),
      classDevice_(nullptr),
      receivePacket_(nullptr) {
  HW_INITIALIZATION_DATA adapter = {};
  {
    std::lock_guard<std::mutex> lock(g_lock);
    auto found = g_adapters.find(driver);
    if (found != g_adapters.end()) adapter = found->second;
  }
  receivePacket_ = adapter.HwReceivePacket;
  classDevice_ = CreateDeviceObject(driver, adapter.DeviceExtensionSize);
  AttachDevice(classDevice_, physicalDevice_);
  std::lock_guard<std::mutex> lock(g_lock);
  g_devicesByExtension[classDevice_->DeviceExtension] = this;
  g_devicesByClassObject[classDevice_] = this;
}

// Teardown order: close every open stream, uninitialize when started and not yet uninitialized,
// withdraw the interface, drop the maps so later IRPs get STATUS_NO_SUCH_DEVICE, then detach and
// delete. The loop ends because CloseStream always erases the stream it closes.
StreamClassDevice::~StreamClassDevice() {
  while (!open_.empty()) CloseStream(open_.back().get());
  if (initialized_ && !uninitialized_) Uninitialize();
  PublishCaptureInterface(false);
  {
    std::lock_guard<std::mutex> lock(g_lock);
    g_devicesByExtension.erase(classDevice_->DeviceExtension);
    g_devicesByClassObject.erase(classDevice_);
  }
  physicalDevice_->AttachedDevice = nullptr;
  DeleteDeviceObject(classDevice_);
}

PVOID StreamClassDevice::extension() const { return classDevice_->DeviceExtension; }

// Synchronous: the block lives on this stack frame, so the driver must complete it before its
// receive routine returns or Untrack reports it. prepare runs before Track so it can fill command
// data; a driver that never sets Status leaves STATUS_PENDING as the result.
NTSTATUS StreamClassDevice::SendDeviceRequest(
    ULONG command, const std::function<void(HW_STREAM_REQUEST_BLOCK&)>& prepare,
    ULONG* bytesTransferred) {
  // No registration was found for the driver, so there is no routine to call.
  if (receivePacket_ == nullptr) return STATUS_NO_SUCH_DEVICE;
  HW_STREAM_REQUEST_BLOCK request = {};
  request.SizeOfThisPacket = sizeof(request);
  request.Command = command;
  request.Status = STATUS_PENDING;
  request.HwDeviceExtension = extension();
  if (prepare) prepare(request);
  Track(&request);
  receivePacket_(&request);
  Untrack(&request);
  if (bytesTransferred != nullptr) *bytesTransferred = request.ActualBytesTransferred;
  return request.Status;
}

// Same pattern as SendDeviceRequest, but through the stream object's control routine and without a
// byte count.
NTSTATUS StreamClassDevice::SendStreamRequest(
    StreamClassStream* stream, ULONG command,
    const std::function<void(HW_STREAM_REQUEST_BLOCK&)>& prepare) {
  HW_STREAM_REQUEST_BLOCK request = {};
  request.SizeOfThisPacket = sizeof(request);
  request.Command = command;
  request.Status = STATUS_PENDING;
  request.HwDeviceExtension = extension();
  request.StreamObject = stream->object();
  if (prepare) prepare(request);
  Track(&request);
  stream->object()->ReceiveControlPacket(&request);
  Untrack(&request);
  return request.Status;
}

// Asynchronous: the caller owns the block and has filled its command and buffers; it stays tracked
// after this returns until EndDataRequest.
void StreamClassDevice::BeginDataRequest(StreamClassStream* stream,
                                         HW_STREAM_REQUEST_BLOCK* request) {
  request->SizeOfThisPacket = sizeof(*request);
  request->Status = STATUS_PENDING;
  request->HwDeviceExtension = extension();
  request->StreamObject = stream->object();
  Track(request);
  stream->object()->ReceiveDataPacket(request);
}

// To be called once the driver has completed the block; calling it earlier reports a verifier
// failure.
void StreamClassDevice::EndDataRequest(HW_STREAM_REQUEST_BLOCK* request) { Untrack(request); }

// Runs initialize, stream information, interface publication and initialization complete, in that
// order; a failure of either of the first two stops it with no interface published.
NTSTATUS StreamClassDevice::Start() {
  PORT_CONFIGURATION_INFORMATION configuration = {};
  configuration.SizeOfThisPacket = sizeof(configuration);
  configuration.HwDeviceExtension = extension();
  configuration.ClassDeviceObject = classDevice_;
  configuration.PhysicalDeviceObject = physicalDevice_;
  configuration.RealPhysicalDeviceObject = physicalDevice_;
  NTSTATUS status = SendDeviceRequest(SRB_INITIALIZE_DEVICE, [&](HW_STREAM_REQUEST_BLOCK& request) {
    request.CommandData.ConfigInfo = &configuration;
  });
  if (!NT_SUCCESS(status)) return status;
  initialized_ = true;
  // The device object is marked ready only after the driver accepted initialization.
  classDevice_->Flags &= ~DO_DEVICE_INITIALIZING;

  // Room for the header and the records the driver asked for, and never less than eight records.
  constexpr size_t kMinimumRecords = 8;
  // When the driver asks for less than a header and eight records, the buffer still holds eight; a
  // larger StreamDescriptorSize is used as is.
  size_t size = sizeof(HW_STREAM_HEADER) + kMinimumRecords * sizeof(HW_STREAM_INFORMATION);
  if (configuration.StreamDescriptorSize > size) size = configuration.StreamDescriptorSize;
  // Whole 64-bit words keep the descriptor 8-byte aligned and round up: 100 bytes become 13 words,
  // 104 bytes.
  std::vector<uint64_t> buffer((size + 7) / 8, 0);
  auto* descriptor = reinterpret_cast<HW_STREAM_DESCRIPTOR*>(buffer.data());
  status = SendDeviceRequest(SRB_GET_STREAM_INFO, [&](HW_STREAM_REQUEST_BLOCK& request) {
    request.CommandData.StreamBuffer = descriptor;
  });
  if (!NT_SUCCESS(status)) return status;
  header_ = descriptor->StreamHeader;
  // Only whole records after the header count, so the clamp keeps the copy below inside the
  // buffer.
  size_t capacity = (size - sizeof(HW_STREAM_HEADER)) / sizeof(HW_STREAM_INFORMATION);
  if (header_.NumberOfStreams > capacity) {
    VerifierFailure("stream information reports %u streams, room was for %zu",
                    header_.NumberOfStreams, capacity);
    header_.NumberOfStreams = static_cast<ULONG>(capacity);
  }
  // header_ is a copy of the header, so its property array pointer still refers to the driver's
  // own tables.
  streams_.assign(descriptor->StreamInfo, descriptor->StreamInfo + header_.NumberOfStreams);
  PublishCaptureInterface(true);
  // initialized_ stays set even if this last request fails, so the destructor still uninitializes.
  return SendDeviceRequest(SRB_INITIALIZATION_COMPLETE, nullptr);
}

// The capture interface applications open the device by, registered on the physical device with
// the reference string "global" once the streams are known, as the class does for a capture
// filter; the link stays registered (inactive) after the device goes.
void StreamClassDevice::PublishCaptureInterface(bool enable) {
  // Disabling does nothing when no link is held; otherwise the link is deactivated, its name freed
  // and the string cleared so a later enable registers anew.
  if (!enable) {
    if (captureInterface_.Buffer == nullptr) return;
    IoSetDeviceInterfaceState(&captureInterface_, FALSE);
    ExFreePool(captureInterface_.Buffer);
    captureInterface_ = {};
    return;
  }
  // Enabling while a link is held does nothing.
  if (captureInterface_.Buffer != nullptr) return;
  char16_t reference[] = u"global";
  // Length leaves out the terminator: seven UTF-16 units are 14 bytes, giving Length 12 and
  // MaximumLength 14.
  UNICODE_STRING referenceString = {sizeof(reference) - sizeof(char16_t), sizeof(reference),
                                    reference};
  // A failed registration is silent; the buffer stays null, so the disable path later does
  // nothing.
  if (NT_SUCCESS(IoRegisterDeviceInterface(physicalDevice_, &KSCATEGORY_CAPTURE, &referenceString,
                                           &captureInterface_))) {
    IoSetDeviceInterfaceState(&captureInterface_, TRUE);
  }
}

// uninitialized_ is set whatever the driver answers, so the destructor never sends a second
// uninitialize.
NTSTATUS StreamClassDevice::Uninitialize() {
  PublishCaptureInterface(false);
  NTSTATUS status = SendDeviceRequest(SRB_UNINITIALIZE_DEVICE, nullptr);
  uninitialized_ = true;
  return status;
}

// Leaves uninitialized_ clear, so a started device is still uninitialized in the destructor.
NTSTATUS StreamClassDevice::SurpriseRemoval() {
  PublishCaptureInterface(false);
  return SendDeviceRequest(SRB_SURPRISE_REMOVAL, nullptr);
}

NTSTATUS StreamClassDevice::ChangePowerState(DEVICE_POWER_STATE state) {
  return SendDeviceRequest(SRB_CHANGE_POWER_STATE, [&](HW_STREAM_REQUEST_BLOCK& request) {
    request.CommandData.DeviceState = state;
  });
}

// The format is copied into the stream so the pointer given to the driver stays valid while the
// stream is open; on failure the unique_ptr frees the stream and *stream stays null.
NTSTATUS StreamClassDevice::OpenStream(ULONG streamNumber, const std::vector<uint8_t>& format,
                                       StreamClassStream** stream) {
  *stream = nullptr;
  if (streamNumber >= streams_.size()) return STATUS_INVALID_PARAMETER;
  if (format.size() < sizeof(KSDATAFORMAT)) return STATUS_BUFFER_TOO_SMALL;
  KSDATAFORMAT head;
  memcpy(&head, format.data(), sizeof(head));
  // The declared size must match the buffer exactly, neither shorter nor longer.
  if (head.FormatSize != format.size()) return STATUS_INVALID_PARAMETER;

  auto opened = std::make_unique<StreamClassStream>();
  opened->format_.assign(format.begin(), format.end());
  HW_STREAM_OBJECT* object = opened->object();
  object->SizeOfThisPacket = sizeof(HW_STREAM_OBJECT);
  object->StreamNumber = streamNumber;
  object->HwDeviceExtension = extension();
  NTSTATUS status = SendDeviceRequest(SRB_OPEN_STREAM, [&](HW_STREAM_REQUEST_BLOCK& request) {
    request.StreamObject = object;
    request.CommandData.OpenFormat = reinterpret_cast<PKSDATAFORMAT>(opened->format_.data());
  });
  if (!NT_SUCCESS(status)) return status;
  *stream = opened.get();
  // open_ owns the stream; the pointer handed out stays valid until CloseStream.
  open_.push_back(std::move(opened));
  return status;
}

// The stream is removed and freed whatever the driver answers, so the pointer is invalid
// afterwards; a stream not in open_ is still sent the close.
NTSTATUS StreamClassDevice::CloseStream(StreamClassStream* stream) {
  NTSTATUS status = SendDeviceRequest(SRB_CLOSE_STREAM, [&](HW_STREAM_REQUEST_BLOCK& request) {
    request.StreamObject = stream->object();
  });
  for (auto it = open_.begin(); it != open_.end(); ++it) {
    if (it->get() == stream) {
      open_.erase(it);
      break;
    }
  }
  return status;
}

// The driver writes into a local buffer; the returned format is cut to the smaller of the reported
// count and bufferSize, because the count may be a needed size larger than the buffer.
NTSTATUS StreamClassDevice::DataIntersection(ULONG streamNumber, const std::vector<uint8_t>& range,
                                             ULONG bufferSize, std::vector<uint8_t>* format,
                                             ULONG* bytesTransferred) {
  if (range.size() < sizeof(KSDATARANGE)) return STATUS_BUFFER_TOO_SMALL;
  // The class hands the driver only a range whose declared size the caller's buffer really holds.
  ULONG declaredSize = 0;
  // memcpy reads the field without assuming the vector's bytes are aligned.
  memcpy(&declaredSize, range.data() + offsetof(KSDATARANGE, FormatSize), sizeof declaredSize);
  // For example a 64-byte range declaring 80 bytes is refused before the driver sees it.
  if (declaredSize < sizeof(KSDATARANGE) || declaredSize > range.size()) {
    return STATUS_INVALID_BUFFER_SIZE;
  }
  std::vector<uint8_t> rangeCopy(range);
  std::vector<uint8_t> buffer(bufferSize);
  STREAM_DATA_INTERSECT_INFO info = {};
  info.StreamNumber = streamNumber;
  info.DataRange = reinterpret_cast<PKSDATARANGE>(rangeCopy.data());
  // A zero size passes no buffer, which lets the driver answer with the size it needs.
  info.DataFormatBuffer = bufferSize != 0 ? buffer.data() : nullptr;
  info.SizeOfDataFormatBuffer = bufferSize;
  ULONG transferred = 0;
  NTSTATUS status = SendDeviceRequest(
      SRB_GET_DATA_INTERSECTION,
      [&](HW_STREAM_REQUEST_BLOCK& request) { request.CommandData.IntersectInfo = &info; },
      &transferred);
  if (bytesTransferred != nullptr) *bytesTransferred = transferred;
  if (format != nullptr) {
    format->assign(buffer.begin(),
                   buffer.begin() + (transferred < bufferSize ? transferred : bufferSize));
  }
  return status;
}

// Answers device properties only: the set is found by GUID and the item by id. Basic support and
// default values are built here from the item's tables without calling the driver; get and set go
// to the driver. The size of value on entry is the reply buffer size, and value is never resized.
NTSTATUS StreamClassDevice::PropertyRequest(const KSPROPERTY& property,
                                            const std::vector<uint8_t>& input,
                                            std::vector<uint8_t>* value, ULONG* bytesReturned) {
  *bytesReturned = 0;
  const KSPROPERTY_SET* sets = header_.DevicePropertiesArray;
  ULONG setIndex = 0;
  for (; setIndex < header_.NumDevPropArrayEntries; ++setIndex) {
    if (SameGuid(*sets[setIndex].Set, property.Set)) break;
  }
  // An unknown set GUID gives STATUS_NOT_FOUND.
  if (sets == nullptr || setIndex == header_.NumDevPropArrayEntries) return STATUS_NOT_FOUND;
  const KSPROPERTY_ITEM* item = nullptr;
  for (ULONG index = 0; index < sets[setIndex].PropertiesCount; ++index) {
    // The first entry of an id answers, as the driver routes its requests.
    if (sets[setIndex].PropertyItem[index].PropertyId == property.Id) {
      item = &sets[setIndex].PropertyItem[index];
      break;
    }
  }
  if (item == nullptr) return STATUS_NOT_FOUND;
  const ULONG size = static_cast<ULONG>(value->size());

  if ((property.Flags & KSPROPERTY_TYPE_BASICSUPPORT) != 0) {
    ULONG access = KSPROPERTY_TYPE_BASICSUPPORT |
                   (item->GetPropertyHandler ? KSPROPERTY_TYPE_GET : 0) |
                   (item->SetPropertyHandler ? KSPROPERTY_TYPE_SET : 0);
    KSPROPERTY_DESCRIPTION description = {};
    description.AccessFlags = access;
    description.DescriptionSize = sizeof(description);
    // Each members list contributes its header followed by MembersSize times MembersCount bytes,
    // in list order.
    std::vector<uint8_t> members;
    if (item->Values != nullptr) {
      description.PropTypeSet = item->Values->PropTypeSet;
      description.MembersListCount = item->Values->MembersListCount;
      for (ULONG list = 0; list < item->Values->MembersListCount; ++list) {
        const KSPROPERTY_MEMBERSLIST& entry = item->Values->MembersList[list];
        const auto* head = reinterpret_cast<const uint8_t*>(&entry.MembersHeader);
        members.insert(members.end(), head, head + sizeof(entry.MembersHeader));
        const auto* data = static_cast<const uint8_t*>(entry.Members);
        members.insert(members.end(), data,
                       data + entry.MembersHeader.MembersSize * entry.MembersHeader.MembersCount);
      }
      description.DescriptionSize += static_cast<ULONG>(members.size());
    }
    // A buffer that holds a ULONG but not a whole description gets only the access flags.
    if (size >= sizeof(ULONG) && size < sizeof(description)) {
      memcpy(value->data(), &access, sizeof(ULONG));
      *bytesReturned = sizeof(ULONG);
      return STATUS_SUCCESS;
    }
    if (size < sizeof(ULONG)) return STATUS_BUFFER_TOO_SMALL;
    memcpy(value->data(), &description, sizeof(description));
    *bytesReturned = sizeof(description);
    // The members follow only if everything fits; otherwise the reply is the description alone,
    // whose DescriptionSize tells the caller the full size needed.
    if (size >= description.DescriptionSize) {
      // An item without members lists has nothing to copy (and an empty vector has no storage).
      if (!members.empty()) {
        memcpy(value->data() + sizeof(description), members.data(), members.size());
      }
      *bytesReturned = description.DescriptionSize;
    }
    return STATUS_SUCCESS;
  }
  // The first list flagged as default answers, and only its first member of MembersSize bytes is
  // copied; no such list gives STATUS_NOT_FOUND.
  if ((property.Flags & KSPROPERTY_TYPE_DEFAULTVALUES) != 0) {
    for (ULONG list = 0; item->Values != nullptr && list < item->Values->MembersListCount; ++list) {
      const KSPROPERTY_MEMBERSLIST& entry = item->Values->MembersList[list];
      if ((entry.MembersHeader.Flags & KSPROPERTY_MEMBER_FLAG_DEFAULT) == 0) continue;
      ULONG bytes = entry.MembersHeader.MembersSize;
      if (size < bytes) return STATUS_BUFFER_TOO_SMALL;
      memcpy(value->data(), entry.Members, bytes);
      *bytesReturned = bytes;
      return STATUS_SUCCESS;
    }
    return STATUS_NOT_FOUND;
  }
  // Without the set bit, any remaining flags are treated as a get.
  const bool set = (property.Flags & KSPROPERTY_TYPE_SET) != 0;
  if ((set && item->SetPropertyHandler == nullptr) ||
      (!set && item->GetPropertyHandler == nullptr)) {
    return STATUS_NOT_SUPPORTED;
  }
  // The request structure goes to the driver as the caller wrote it, its header being the
  // property; the driver answers the size rules of the reply itself (a 0-byte reply asks for the
  // size).
  std::vector<uint8_t> request(input);
  // Input shorter than a KSPROPERTY is padded with zeros so the header below fits.
  if (request.size() < sizeof(KSPROPERTY)) request.resize(sizeof(KSPROPERTY));
  memcpy(request.data(), &property, sizeof property);
  STREAM_PROPERTY_DESCRIPTOR descriptor = {reinterpret_cast<PKSPROPERTY>(request.data()), setIndex,
                                           size != 0 ? value->data() : nullptr,
                                           static_cast<ULONG>(request.size()), size};
  ULONG transferred = 0;
  NTSTATUS status = SendDeviceRequest(
      set ? SRB_SET_DEVICE_PROPERTY : SRB_GET_DEVICE_PROPERTY,
      [&](HW_STREAM_REQUEST_BLOCK& block) { block.CommandData.PropertyInfo = &descriptor; },
      &transferred);
  // With the two size statuses the count is the size needed, not bytes written.
  const bool sizeAnswer = status == STATUS_BUFFER_OVERFLOW || status == STATUS_BUFFER_TOO_SMALL;
  // Any other status with a count beyond the buffer is clamped to the buffer size after the
  // report.
  if (transferred > size && !sizeAnswer) {
    VerifierFailure("property request reported %u bytes for a %u-byte buffer", transferred, size);
    transferred = size;
  }
  *bytesReturned = transferred;
  return status;
}

// Builds a synchronous device control IRP aimed at this device's own class object, so it reaches
// the driver through StreamClassDispatch and DispatchIrp. The wait runs only for a pending answer,
// and the output is trimmed to the smaller of Information and outputSize.
NTSTATUS StreamClassDevice::DeviceControl(ULONG code, const std::vector<uint8_t>& input,
                                          ULONG outputSize, std::vector<uint8_t>* output,
                                          ULONG_PTR* information) {
  KEVENT event;
  KeInitializeEvent(&event, NotificationEvent, FALSE);
  IO_STATUS_BLOCK ioStatus = {};
  output->assign(outputSize, 0);
  std::vector<uint8_t> inputCopy(input);
  PIRP irp = IoBuildDeviceIoControlRequest(
      code, classDevice_, inputCopy.empty() ? nullptr : inputCopy.data(),
      static_cast<ULONG>(inputCopy.size()), outputSize != 0 ? output->data() : nullptr, outputSize,
      FALSE, &event, &ioStatus);
  NTSTATUS status = IoCallDriver(classDevice_, irp);
  if (status == STATUS_PENDING) {
    KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr);
  }
  status = ioStatus.Status;
  *information = ioStatus.Information;
  output->resize(ioStatus.Information < outputSize ? ioStatus.Information : outputSize);
  return status;
}

// Every IRP routed here, Plug and Play or device control, reaches the driver as an unknown device
// command and is completed here with the driver's status; Information is left as the driver set
// it.
NTSTATUS StreamClassDevice::DispatchIrp(PIRP irp) {
  NTSTATUS status = SendDeviceRequest(SRB_UNKNOWN_DEVICE_COMMAND,
                                      [&](HW_STREAM_REQUEST_BLOCK& request) { request.Irp = irp; });
  irp->IoStatus.Status = status;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

// Hands back the signals noted so far, under the same lock NoteSignal takes.
std::vector<DeviceEventSignal> StreamClassDevice::TakeSignals() {
  std::lock_guard<std::mutex> lock(signalsLock_);
  return std::move(signals_);
}

void StreamClassDevice::NoteSignal(const GUID& set, ULONG id) {
  std::lock_guard<std::mutex> lock(signalsLock_);
  signals_.push_back({set, id});
}

// IRPs for a class object no longer in the map are completed at once with STATUS_NO_SUCH_DEVICE.
NTSTATUS NTAPI StreamClassDispatch(PDEVICE_OBJECT device, PIRP irp) {
  StreamClassDevice* owner = nullptr;
  {
    std::lock_guard<std::mutex> lock(g_lock);
    auto found = g_devicesByClassObject.find(device);
    if (found != g_devicesByClassObject.end()) owner = found->second;
  }
  if (owner == nullptr) {
    irp->IoStatus.Status = STATUS_NO_SUCH_DEVICE;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return STATUS_NO_SUCH_DEVICE;
  }
  return owner->DispatchIrp(irp);
}

}  // namespace host

extern "C" {

// The first argument is taken as the driver object and the second is ignored. The registration
// data is copied, and registering again replaces it for devices created afterwards; both major
// functions go to the shared dispatcher.
NTSTATUS NTAPI StreamClassRegisterAdapter(PVOID argument1, PVOID, HW_INITIALIZATION_DATA* data) {
  auto* driver = static_cast<DRIVER_OBJECT*>(argument1);
  if (driver == nullptr || data == nullptr || data->HwReceivePacket == nullptr)
    return STATUS_INVALID_PARAMETER;
  {
    std::lock_guard<std::mutex> lock(host::g_lock);
    host::g_adapters[driver] = *data;
  }
  driver->MajorFunction[IRP_MJ_PNP] = host::StreamClassDispatch;
  driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = host::StreamClassDispatch;
  return STATUS_SUCCESS;
}

// Handles only request completion and device event signals; any other type is ignored. A
// completion is matched by block address alone, not by extension.
VOID StreamClassDeviceNotification(STREAM_MINIDRIVER_DEVICE_NOTIFICATION_TYPE type, PVOID extension,
                                   ...) {
  va_list arguments;
  va_start(arguments, extension);
  if (type == DeviceRequestComplete) {
    host::Complete(va_arg(arguments, PHW_STREAM_REQUEST_BLOCK));
  } else if (type == SignalMultipleDeviceEvents) {
    const GUID* set = va_arg(arguments, const GUID*);
    ULONG id = va_arg(arguments, ULONG);
    host::StreamClassDevice* device = nullptr;
    {
      std::lock_guard<std::mutex> lock(host::g_lock);
      auto found = host::g_devicesByExtension.find(extension);
      if (found != host::g_devicesByExtension.end()) device = found->second;
    }
    if (device == nullptr) {
      host::VerifierFailure("device event signalled for an unknown device extension");
    } else if (set != nullptr) {
      device->NoteSignal(*set, id);
    }
  }
  va_end(arguments);
}

// Only request completion is handled, matched by block address; the stream object argument is not
// used.
VOID StreamClassStreamNotification(STREAM_MINIDRIVER_STREAM_NOTIFICATION_TYPE type,
                                   PHW_STREAM_OBJECT streamObject, ...) {
  va_list arguments;
  va_start(arguments, streamObject);
  if (type == StreamRequestComplete) host::Complete(va_arg(arguments, PHW_STREAM_REQUEST_BLOCK));
  va_end(arguments);
}

}  // extern "C"
