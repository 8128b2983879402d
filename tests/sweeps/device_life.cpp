/*
 * Runs one whole device life against an emulated camera: the driver image is loaded from its entry
 * point, the model is installed in a fresh driver key, and the client device is opened. When it
 * starts, the video pin is opened in the model's 24-bit RGB format and run, frames are read,
 * brightness is set and a still is taken with the snapshot button, before the pin and the device
 * are torn down. Anything the driver answers that no caller could accept is appended to
 * Outcome::problems rather than asserted, so one life reports all of its problems. After every
 * hook call and every read, NoticeRemoval checks whether the camera was unplugged and, the first
 * time only, delivers a surprise removal and sets Outcome::removed, which later reads check
 * against. Watchdog's thread times each armed life, clearing allocation faults after the first
 * limit and aborting after the second.
 */
#include "device_life.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>

#include "core/camera_device.h"
#include "core/driver_entry.h"
#include "host_control.h"
#include "kernel_registry.h"
#include "registry_control.h"
#include "session.h"
#include "support/camera_install.h"
#include "variant.h"

namespace device_life {
namespace {

// Formats the status as "0x" and eight upper-case hex digits, for example 0x103 as "0x00000103";
// those ten characters and the terminator fit the 16-byte buffer.
std::string Hex(NTSTATUS status) {
  char text[16];
  snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(status));
  return text;
}

// A status of the error severity: a failure a caller acts on, not a warning or a success.
bool IsError(NTSTATUS status) { return (static_cast<ULONG>(status) >> 30) == 3; }

// The video pin's 24-bit RGB range of that size, as the data intersection turns it into a format.
NTSTATUS FormatOf(host::ClientDevice& device, LONG width, LONG height,
                  std::vector<uint8_t>* format) {
  // Only the first pin is searched, and an empty pin list counts as no matching format.
  std::vector<host::PinDescription> pins = device.Pins();
  if (pins.empty()) return STATUS_NOT_FOUND;
  for (const std::vector<uint8_t>& range : pins[0].dataRanges) {
    // A range too short to hold a video range cannot be read as one, so it is skipped rather than
    // cast.
    if (range.size() < sizeof(KS_DATARANGE_VIDEO)) continue;
    const auto* video = reinterpret_cast<const KS_DATARANGE_VIDEO*>(range.data());
    const KS_BITMAPINFOHEADER& bitmap = video->VideoInfoHeader.bmiHeader;
    // The first range with exactly the model's width and height at 24 bits wins.
    if (bitmap.biWidth != width || bitmap.biHeight != height || bitmap.biBitCount != 24) continue;
    ULONG transferred = 0;
    // The intersection's status is returned as it is: when it fails, later ranges are not tried.
    return device.DataIntersection(0, range, 1024, format, &transferred);
  }
  return STATUS_NOT_FOUND;
}

// A read answered: either a frame that fits the buffer, or an error; never a pending read, and
// never a frame once the camera is gone.
bool ReadOne(host::ClientPin& pin, std::vector<uint8_t>& buffer, Outcome* outcome) {
  // A read is expected to pend; an immediate success is recorded, while an immediate error falls
  // through to ReadFrame, which then reports it.
  NTSTATUS status = pin.QueueRead(buffer.data(), static_cast<ULONG>(buffer.size()));
  if (status != STATUS_PENDING && NT_SUCCESS(status)) {
    outcome->problems.push_back("a read was answered at once with success " + Hex(status));
  }
  // Taken before the wait, because a removal during this read is only noticed by the caller's
  // NoticeRemoval afterwards; only reads begun after the removal must bring no frame.
  const bool goneBefore = outcome->removed;
  host::FrameRead frame;
  status = pin.ReadFrame(&frame, 3000);
  if (goneBefore && NT_SUCCESS(status)) {
    outcome->problems.push_back("a read after the removal brought a frame");
  }
  // The caller counts only reads that returned true.
  if (!NT_SUCCESS(status)) return false;
  // An oversized frame is recorded but still counted as read.
  if (frame.bytes > buffer.size()) {
    outcome->problems.push_back("a frame of " + std::to_string(frame.bytes) + " bytes in a " +
                                std::to_string(buffer.size()) + "-byte buffer");
  }
  return true;
}

// Records the problem and lets the life go on; nothing here stops a step.
void Expect(bool condition, const std::string& problem, Outcome* outcome) {
  if (!condition) outcome->problems.push_back(problem);
}

// Where the shipped models' "CameraStatusPath" puts the status that user-mode programs read.
constexpr char16_t kStatusKey[] = u"\\Registry\\Machine\\Software\\Velmora\\Camera";

std::optional<ULONG> CameraStatus() {
  std::optional<host::RegistryValue> value = host::ReadRegistryValue(kStatusKey, u"CameraStatus");
  // Anything but a DWORD of exactly four bytes counts as unset, so the caller reports it as
  // "unset".
  if (!value || value->type != REG_DWORD || value->data.size() != sizeof(ULONG)) return {};
  ULONG status = 0;
  // Copied rather than cast, since the registry bytes carry no alignment.
  memcpy(&status, value->data.data(), sizeof status);
  return status;
}

// Tells the driver of a camera that is gone, once, as the operating system would. A started
// device then says so to user mode: "CameraStatus" 8 (it was 3 since the start).
void NoticeRemoval(host::ClientDevice& device, camemu::EmulatedCamera& camera, Outcome* outcome) {
  // Does nothing while the camera is still connected, and nothing once the driver has been told,
  // so the removal is delivered at most once per life.
  if (outcome->removed || camera.Connected()) return;
  outcome->removed = true;
  // Cleared first, so a value of 8 read afterwards must have been written during this removal and
  // cannot be left over from the start.
  host::WriteRegistryDword(kStatusKey, u"CameraStatus", 0);
  const NTSTATUS status = device.SurpriseRemove();
  Expect(NT_SUCCESS(status), "the surprise removal answered " + Hex(status), outcome);
  const std::optional<ULONG> written = CameraStatus();
  Expect(written == 8u,
         "the removal left \"CameraStatus\" " + (written ? std::to_string(*written) : "unset") +
             ", not 8",
         outcome);
}

void At(const Hooks& hooks, Moment moment, host::ClientDevice& device,
        camemu::EmulatedCamera& camera, Outcome* outcome) {
  // The hook runs first so that an unplug it makes is told to the driver at this same moment.
  if (hooks.at) hooks.at(moment, camera);
  NoticeRemoval(device, camera, outcome);
}

// The still: the snapshot button pressed while the video runs; the frame after next becomes the
// still, read back as its bitmap header and pixels.
void TakeStill(host::ClientDevice& device, camemu::EmulatedCamera& camera, host::ClientPin& pin,
               std::vector<uint8_t>& buffer, Outcome* outcome) {
  // Press and release are each followed by a delivered event, so the driver sees both edges of the
  // button.
  camera.PressButton();
  device.DeliverDeviceEvent();
  camera.ReleaseButton();
  device.DeliverDeviceEvent();
  // Three reads cover the frame after next, which the comment above names as the still; removal is
  // checked after each, as in the main read loop.
  for (int frame = 0; frame < 3; ++frame) {
    if (ReadOne(pin, buffer, outcome)) ++outcome->framesRead;
    NoticeRemoval(device, camera, outcome);
  }
  std::vector<uint8_t> header;
  ULONG_PTR information = 0;
  // The header is asked for in at most 40 bytes; a refusal ends the still with stillRead left
  // false.
  if (!NT_SUCCESS(device.DeviceControl(kIoctlLastFrameHeader, {}, 40, &header, &information))) {
    return;
  }
  // A count above 40 would claim more bytes than were asked for.
  Expect(information <= 40, "the still's header said " + std::to_string(information) + " bytes",
         outcome);
  std::vector<uint8_t> pixels;
  // The pixels are asked for in the video buffer's size, so a still can be no larger than one
  // frame.
  const ULONG size = static_cast<ULONG>(buffer.size());
  if (!NT_SUCCESS(device.DeviceControl(kIoctlLastFrameData, {}, size, &pixels, &information))) {
    return;
  }
  Expect(information <= size, "the still's pixels said " + std::to_string(information) + " bytes",
         outcome);
  // A success that returned no bytes does not count as a still.
  outcome->stillRead = information != 0;
}

// A control set as an application sets one: brightness read, then written back one step up.
void SetProperty(host::ClientDevice& device, Outcome* outcome) {
  // Property 0 of the set is brightness, as the comment above says; the whole structure is read
  // and written back.
  KSPROPERTY_VIDEOPROCAMP_S control{};
  std::vector<uint8_t> bytes(sizeof control);
  ULONG returned = 0;
  if (!NT_SUCCESS(device.Property(PROPSETID_VIDCAP_VIDEOPROCAMP, 0, KSPROPERTY_TYPE_GET, &bytes,
                                  &returned))) {
    return;
  }
  Expect(returned <= sizeof control, "a property read said " + std::to_string(returned) + " bytes",
         outcome);
  // The full structure is copied back even when fewer bytes were returned; the zeroed buffer fills
  // the rest.
  memcpy(&control, bytes.data(), sizeof control);
  control.Value += 1;
  memcpy(bytes.data(), &control, sizeof control);
  // propertySet records only the set's status; the read's status only decides whether the set is
  // tried.
  outcome->propertySet = NT_SUCCESS(
      device.Property(PROPSETID_VIDCAP_VIDEOPROCAMP, 0, KSPROPERTY_TYPE_SET, &bytes, &returned));
}

void RunPin(host::ClientDevice& device, camemu::EmulatedCamera& camera, const Model& model,
            const Hooks& hooks, Outcome* outcome) {
  std::vector<uint8_t> format;
  // Without a matching format no pin is opened and ran stays false.
  if (!NT_SUCCESS(FormatOf(device, model.width, model.height, &format))) return;
  host::ClientPin* pin = nullptr;
  NTSTATUS status = device.OpenPin(0, format, &pin);
  if (!NT_SUCCESS(status)) {
    // A refused open must not hand back a pin, since it is neither stopped nor closed on this
    // path.
    Expect(pin == nullptr, "a refused open left a pin", outcome);
    return;
  }
  At(hooks, Moment::PinOpened, device, camera, outcome);
  // The buffer takes the driver's own image size from the intersected format, not a size
  // recomputed from width and height.
  const auto* video = reinterpret_cast<const KS_DATAFORMAT_VIDEOINFOHEADER*>(format.data());
  std::vector<uint8_t> buffer(video->VideoInfoHeader.bmiHeader.biSizeImage);
  // A pin that will not run skips reads, property and still but is still stopped and closed below.
  if (NT_SUCCESS(pin->SetState(KSSTATE_RUN))) {
    outcome->ran = true;
    At(hooks, Moment::Running, device, camera, outcome);
    for (uint32_t frame = 0; frame < hooks.framesToRead; ++frame) {
      if (ReadOne(*pin, buffer, outcome)) ++outcome->framesRead;
      NoticeRemoval(device, camera, outcome);
    }
    At(hooks, Moment::FrameRead, device, camera, outcome);
    SetProperty(device, outcome);
    TakeStill(device, camera, *pin, buffer, outcome);
    At(hooks, Moment::StillTaken, device, camera, outcome);
  }
  // Stopping may fail on a camera that is gone; closing must always succeed.
  pin->SetState(KSSTATE_STOP);
  // Once stopped, no read may remain queued, whether or not the stop itself succeeded.
  Expect(pin->QueuedReads() == 0, "reads stayed queued on a stopped pin", outcome);
  At(hooks, Moment::Stopped, device, camera, outcome);
  status = device.ClosePin(pin);
  // Only exactly STATUS_SUCCESS is accepted; an informational success would be recorded.
  Expect(status == STATUS_SUCCESS, "closing the pin answered " + Hex(status), outcome);
  At(hooks, Moment::Closed, device, camera, outcome);
}

}  // namespace

std::vector<Model> ModelsOfThisVariant() {
  // The build's variant chooses the list; each entry is name, setting file, knobs, width and
  // height.
  if (kIsIbexcam)
    return {{"Ibex640", "ibexcam.settings", {"sensor_id=0x60", "packet_unit=1023"}, 320, 240}};
  return {{"Lynx640", "lynxcam.settings", {"packet_unit=1023"}, 320, 240},
          {"LynxJpeg", "lynxjpeg.settings", {}, 200, 150}};
}

std::u16string InstallModel(const Model& model) {
  // Set on every install, so a root left by an earlier test is replaced.
  host::SetFileRoot(CAM_SOURCE_DIR);
  // A fresh key per life keeps values from earlier lives out of this one.
  const std::u16string name = camera_install::FreshDriverKeyName();
  const std::u16string key = camera_install::DriverKeyPath(name);
  host::WriteRegistryString(key + u"\\CameraSetting", u"FileDir", u"\\DosDevices\\C:\\models");
  std::u16string file;
  // Each byte is widened as it is, which matches UTF-16 only for ASCII file names.
  for (const char* c = model.settingFile; *c != 0; ++c) file += static_cast<char16_t>(*c);
  host::WriteRegistryString(key + u"\\CameraSetting\\CamSettingFiles", u"0", file);
  // The device values the model's installer lines give (the status path among them), read as
  // camlab reads them.
  std::string error;
  // A failure of FindModels is not checked; with no matching file, simply no device values are
  // written.
  for (const camlab::ModelFile& found :
       camlab::FindModels(std::string(CAM_SOURCE_DIR) + "/models", &error)) {
    // Matched by file name alone, whatever folder FindModels found it in.
    if (std::filesystem::path(found.path).filename() != model.settingFile) continue;
    for (const camlab::DeviceValue& value : found.deviceValues) {
      host::WriteRegistryValue(key + u"\\CameraSetting", host::Utf16FromUtf8(value.name),
                               value.type, value.data);
    }
  }
  // The button's events reach the driver's notifier, so that a press takes a still.
  const uint32_t on = 1;
  // The four bytes of `on` are written in host byte order as the DWORD's data.
  host::WriteRegistryValue(key + u"\\CameraSetting", u"SupportEvent", REG_DWORD,
                           std::vector<uint8_t>(reinterpret_cast<const uint8_t*>(&on),
                                                reinterpret_cast<const uint8_t*>(&on) + 4));
  // The key's name, not its path, is what ClientDevice::Open takes.
  return name;
}

Outcome Live(const Model& model, const Hooks& hooks, const std::vector<std::string>& extraKnobs) {
  Outcome outcome;
  NTSTATUS status = STATUS_UNSUCCESSFUL;
  std::unique_ptr<host::DriverImage> image =
      host::DriverImage::FromEntryPoint(DriverEntry, &status);
  // Without a loaded image nothing else runs, and the outcome has every flag false.
  if (image == nullptr || !NT_SUCCESS(status)) return outcome;
  outcome.driverLoaded = true;
  std::vector<std::string> knobs = model.knobs;
  // The model's knobs come first and the extra knobs after them.
  knobs.insert(knobs.end(), extraKnobs.begin(), extraKnobs.end());
  std::string error;
  std::shared_ptr<camemu::EmulatedCamera> camera = camemu::EmulatedCamera::Create(knobs, &error);
  if (camera == nullptr) {
    outcome.problems.push_back("the camera's knobs were refused: " + error);
    return outcome;
  }
  // With no plug hook the camera itself is the USB device; a wrapper sees every request before the
  // camera does.
  std::shared_ptr<host::UsbDevice> usb = hooks.plug ? hooks.plug(camera) : camera;
  std::unique_ptr<host::ClientDevice> device =
      host::ClientDevice::Open(*image, usb, &status, InstallModel(model));
  // A camera pulled during the start: the start fails or the driver hears of it at once.
  if (device->started()) NoticeRemoval(*device, *camera, &outcome);
  // A device that started then had its removal delivered still counts as started and goes on with
  // the life.
  if (device->started()) {
    outcome.started = true;
    Expect(NT_SUCCESS(status), "a started device answered " + Hex(status), &outcome);
    At(hooks, Moment::Started, *device, *camera, &outcome);
    if (!hooks.startOnly) RunPin(*device, *camera, model, hooks, &outcome);
  } else {
    // A failed start must answer with error severity; a warning or success status is recorded.
    Expect(IsError(status), "a start that failed answered " + Hex(status), &outcome);
    // No removal is delivered to a device that never started, so the flag comes from the camera's
    // connection alone.
    outcome.removed = !camera->Connected();
  }
  // Uninitialize runs on every opened device; its failure is a problem only when the device had
  // started.
  status = device->Uninitialize();
  Expect(status == STATUS_SUCCESS || !outcome.started,
         "stopping the device answered " + Hex(status), &outcome);
  // The device is destroyed before the driver image it runs on.
  device.reset();
  image.reset();
  return outcome;
}

Watchdog::Watchdog(int firstLimitSeconds, int secondLimitSeconds)
    : firstLimit_(firstLimitSeconds), secondLimit_(secondLimitSeconds) {
  // Started last, after both limits are set, since the thread reads them at once.
  thread_ = std::thread([this] { Watch(); });
}

// The flag is set under the lock and the thread is woken before joining, so a waiting Watch sees
// stopping_ and returns.
Watchdog::~Watchdog() {
  {
    std::lock_guard guard(lock_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

// Clearing intervened_ and bumping the generation restarts the timer for the new life, even when
// one is still armed.
void Watchdog::Arm(std::string what) {
  std::lock_guard guard(lock_);
  what_ = std::move(what);
  armed_ = true;
  intervened_ = false;
  ++generation_;
  changed_.notify_all();
}

// The generation bump wakes Watch out of its timed wait, so no limit fires after a disarm; the
// result says whether the watchdog stayed out of this life.
bool Watchdog::Disarm() {
  std::lock_guard guard(lock_);
  armed_ = false;
  ++generation_;
  changed_.notify_all();
  return !intervened_;
}

void Watchdog::Watch() {
  std::unique_lock guard(lock_);
  while (!stopping_) {
    if (!armed_) {
      // With nothing armed the thread sleeps until Arm, Disarm or the destructor notifies.
      changed_.wait(guard);
      continue;
    }
    // Arm and Disarm both change the generation, so comparing with this copy tells whether the
    // armed life changed during the wait.
    const uint64_t generation = generation_;
    auto unchanged = [&] { return stopping_ || generation_ != generation; };
    // A true result means a stop or a change of life, so timing starts over; for limits of 30 and
    // 60 seconds a hung life is helped at 30 s and aborted at 90 s.
    if (changed_.wait_for(guard, std::chrono::seconds(firstLimit_), unchanged)) continue;
    fprintf(stderr, "watchdog: %s has not ended in %d s; allocations are allowed again\n",
            what_.c_str(), firstLimit_);
    intervened_ = true;
    // Called with the lock held, so Arm and Disarm wait until the faults are cleared.
    host::ClearAllocationFaults();
    if (changed_.wait_for(guard, std::chrono::seconds(secondLimit_), unchanged)) continue;
    fprintf(stderr, "watchdog: %s hangs even with allocations allowed; stopping\n", what_.c_str());
    // Ends the whole process after the second limit, with the life's name already written to
    // stderr.
    std::abort();
  }
}

}  // namespace device_life
