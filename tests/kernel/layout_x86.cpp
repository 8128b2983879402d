// The 32-bit x86 layouts of every structure that crosses from the drivers to the stream class, the
// camera framework, the kernel or user mode, compiled by the kernel build with the images' own
// compiler and flags. The headers assert the sizes on both targets; these add the field offsets
// the other side reads, so a field moved or resized shows here before an image is loaded.
#include <cstddef>

#include "config/register_access.h"
#include "core/device_context.h"
#include "image/frame_builder.h"
#include "image/frame_last_still.h"
#include "kernel_io.h"
#include "kernel_objects.h"
#include "ks.h"
#include "stream_class.h"
#include "usbcamd.h"

// Every offset below assumes 4-byte pointers and handles. A 64-bit build would widen each pointer
// field, so it is refused outright rather than checked against the wrong numbers.
static_assert(sizeof(void*) == 4, "the kernel images are 32-bit");

// offsetof gives the byte offset as this compiler lays the type out. #field makes a failed
// assertion name the field that moved.
#define CHECK_FIELD(type, field, offset) static_assert(offsetof(type, field) == (offset), #field)

// ---- Kernel ------------------------------------------------------------------------------------
static_assert(sizeof(UNICODE_STRING) == 8);
// Length and MaximumLength are two 2-byte counts, which puts the pointer at 4 and the whole at 8
// bytes.
CHECK_FIELD(UNICODE_STRING, Buffer, 4);
static_assert(sizeof(OBJECT_ATTRIBUTES) == 24);
// Length and RootDirectory take 4 bytes each, so ObjectName lands at 8 and Attributes at 12. The
// two trailing pointers bring the size to 24.
CHECK_FIELD(OBJECT_ATTRIBUTES, ObjectName, 8);
CHECK_FIELD(OBJECT_ATTRIBUTES, Attributes, 12);
static_assert(sizeof(IO_STATUS_BLOCK) == 8);
// The status/pointer union takes the first 4 bytes, so Information sits at 4.
CHECK_FIELD(IO_STATUS_BLOCK, Information, 4);
static_assert(sizeof(INTERFACE) == 16);
// Size and Version are 2 bytes each, leaving Context at 4. The reference and dereference routines
// follow at 8 and 12, for 16 bytes in all.
CHECK_FIELD(INTERFACE, Context, 4);
CHECK_FIELD(INTERFACE, InterfaceDereference, 12);
// The 8-byte alignment of LARGE_INTEGER decides the padding in any record that holds one, and it
// makes the record's size a multiple of 8.
static_assert(sizeof(LARGE_INTEGER) == 8 && alignof(LARGE_INTEGER) == 8);

// ---- Stream class ------------------------------------------------------------------------------
static_assert(sizeof(HW_STREAM_REQUEST_BLOCK) == 76);
// These offsets are the ones the stream class and the drivers both read and write in each request
// block. All of them must agree with the 76-byte size above.
CHECK_FIELD(HW_STREAM_REQUEST_BLOCK, Command, 4);
CHECK_FIELD(HW_STREAM_REQUEST_BLOCK, Status, 8);
CHECK_FIELD(HW_STREAM_REQUEST_BLOCK, StreamObject, 12);
CHECK_FIELD(HW_STREAM_REQUEST_BLOCK, HwDeviceExtension, 16);
CHECK_FIELD(HW_STREAM_REQUEST_BLOCK, SRBExtension, 20);
CHECK_FIELD(HW_STREAM_REQUEST_BLOCK, CommandData, 24);
CHECK_FIELD(HW_STREAM_REQUEST_BLOCK, NumberOfBuffers, 28);
CHECK_FIELD(HW_STREAM_REQUEST_BLOCK, Irp, 44);
CHECK_FIELD(HW_STREAM_REQUEST_BLOCK, Flags, 48);
CHECK_FIELD(HW_STREAM_REQUEST_BLOCK, HwInstanceExtension, 52);
CHECK_FIELD(HW_STREAM_REQUEST_BLOCK, ActualBytesTransferred, 56);
// The routines the driver stores in the stream object are fetched at these offsets. A shifted
// field would make the other side call through the wrong slot.
CHECK_FIELD(HW_STREAM_OBJECT, StreamNumber, 4);
CHECK_FIELD(HW_STREAM_OBJECT, HwStreamExtension, 8);
CHECK_FIELD(HW_STREAM_OBJECT, ReceiveDataPacket, 12);
CHECK_FIELD(HW_STREAM_OBJECT, ReceiveControlPacket, 16);
CHECK_FIELD(HW_STREAM_OBJECT, HwDeviceExtension, 40);
CHECK_FIELD(HW_STREAM_OBJECT, HwEventRoutine, 56);
static_assert(sizeof(HW_STREAM_OBJECT) == 68);
// The driver reads its extension and the device objects from the configuration at these offsets.
// It writes the descriptor size at 48.
CHECK_FIELD(PORT_CONFIGURATION_INFORMATION, HwDeviceExtension, 4);
CHECK_FIELD(PORT_CONFIGURATION_INFORMATION, PhysicalDeviceObject, 12);
CHECK_FIELD(PORT_CONFIGURATION_INFORMATION, StreamDescriptorSize, 48);
CHECK_FIELD(PORT_CONFIGURATION_INFORMATION, RealPhysicalDeviceObject, 56);
// The 40-byte header is followed in the same buffer by the per-stream records. Their layout is
// checked next.
static_assert(sizeof(HW_STREAM_HEADER) == 40);
CHECK_FIELD(HW_STREAM_HEADER, DevicePropertiesArray, 12);
CHECK_FIELD(HW_STREAM_HEADER, DeviceEventsArray, 20);
CHECK_FIELD(HW_STREAM_HEADER, DeviceEventRoutine, 28);
static_assert(sizeof(HW_STREAM_INFORMATION) == 80);
CHECK_FIELD(HW_STREAM_INFORMATION, DataAccessible, 8);
CHECK_FIELD(HW_STREAM_INFORMATION, StreamFormatsArray, 16);
CHECK_FIELD(HW_STREAM_INFORMATION, NumStreamPropArrayEntries, 36);
CHECK_FIELD(HW_STREAM_INFORMATION, StreamEventsArray, 48);
CHECK_FIELD(HW_STREAM_INFORMATION, Category, 52);
CHECK_FIELD(HW_STREAM_INFORMATION, BridgeStream, 68);
// StreamInfo at 40 starts right after the 40-byte HW_STREAM_HEADER, so the stream records follow
// the header with no padding.
CHECK_FIELD(HW_STREAM_DESCRIPTOR, StreamInfo, 40);
static_assert(sizeof(STREAM_PROPERTY_DESCRIPTOR) == 20);
CHECK_FIELD(STREAM_PROPERTY_DESCRIPTOR, PropertyInfo, 8);
CHECK_FIELD(STREAM_PROPERTY_DESCRIPTOR, PropertyOutputSize, 16);
static_assert(sizeof(STREAM_DATA_INTERSECT_INFO) == 16);
CHECK_FIELD(STREAM_DATA_INTERSECT_INFO, SizeOfDataFormatBuffer, 12);
static_assert(sizeof(HW_EVENT_DESCRIPTOR) == 28);
CHECK_FIELD(HW_EVENT_DESCRIPTOR, EventEntry, 4);
CHECK_FIELD(HW_EVENT_DESCRIPTOR, StreamObject, 12);
CHECK_FIELD(HW_EVENT_DESCRIPTOR, EnableEventSetIndex, 16);
// The initialization data is handed over once at load. Its 52 bytes and the routine and size slots
// within it must match exactly.
static_assert(sizeof(HW_INITIALIZATION_DATA) == 52);
CHECK_FIELD(HW_INITIALIZATION_DATA, HwReceivePacket, 8);
CHECK_FIELD(HW_INITIALIZATION_DATA, DeviceExtensionSize, 20);
CHECK_FIELD(HW_INITIALIZATION_DATA, BusMasterDMA, 36);
CHECK_FIELD(HW_INITIALIZATION_DATA, BufferAlignment, 40);
CHECK_FIELD(HW_INITIALIZATION_DATA, DmaBufferSize, 48);

// ---- Kernel streaming --------------------------------------------------------------------------
static_assert(sizeof(KSIDENTIFIER) == 24);
// The 16-byte set GUID comes first, so Id sits at 16, Flags at 20, and the total is 24.
CHECK_FIELD(KSIDENTIFIER, Id, 16);
CHECK_FIELD(KSIDENTIFIER, Flags, 20);
static_assert(sizeof(KSSTREAM_HEADER) == 48);
// Size and TypeSpecificFlags take 8 bytes, and the 8-aligned PresentationTime follows at 8. It is
// a 64-bit time plus two 4-byte fields, 16 bytes in all, so Duration is at 24. The 8-byte Duration
// puts FrameExtent at 32, DataUsed at 36, Data at 40 and OptionsFlags at 44, for 48 bytes.
CHECK_FIELD(KSSTREAM_HEADER, PresentationTime, 8);
CHECK_FIELD(KSSTREAM_HEADER, Duration, 24);
CHECK_FIELD(KSSTREAM_HEADER, FrameExtent, 32);
CHECK_FIELD(KSSTREAM_HEADER, DataUsed, 36);
CHECK_FIELD(KSSTREAM_HEADER, Data, 40);
CHECK_FIELD(KSSTREAM_HEADER, OptionsFlags, 44);
static_assert(sizeof(KS_FRAME_INFO) == 64);
// PictureNumber and DropCount are 64-bit counts at 8 and 16. hDirectDraw follows at 24.
CHECK_FIELD(KS_FRAME_INFO, PictureNumber, 8);
CHECK_FIELD(KS_FRAME_INFO, DropCount, 16);
CHECK_FIELD(KS_FRAME_INFO, hDirectDraw, 24);
static_assert(sizeof(KSPROPERTY_ITEM) == 40);
// Each property item holds its handlers at fixed slots. The get handler is at 4, the set handler
// at 16 and the support handler at 32, inside 40 bytes.
CHECK_FIELD(KSPROPERTY_ITEM, GetPropertyHandler, 4);
CHECK_FIELD(KSPROPERTY_ITEM, MinData, 12);
CHECK_FIELD(KSPROPERTY_ITEM, SetPropertyHandler, 16);
CHECK_FIELD(KSPROPERTY_ITEM, Values, 20);
CHECK_FIELD(KSPROPERTY_ITEM, SupportHandler, 32);
static_assert(sizeof(KSPROPERTY_SET) == 20);
CHECK_FIELD(KSPROPERTY_SET, PropertyItem, 8);
static_assert(sizeof(KSEVENT_ITEM) == 24);
CHECK_FIELD(KSEVENT_ITEM, AddHandler, 12);
CHECK_FIELD(KSEVENT_ITEM, SupportHandler, 20);
static_assert(sizeof(KSEVENT_SET) == 12);
CHECK_FIELD(KSEVENT_SET, EventItem, 8);
static_assert(sizeof(KSDATAFORMAT) == 64);
static_assert(sizeof(KS_DATARANGE_VIDEO) == 296);
// The video header takes the last 296 - 208 = 88 bytes of a range. The format below is 152 - 64 =
// 88 bytes past its 64-byte KSDATAFORMAT, so the same header is copied between them.
CHECK_FIELD(KS_DATARANGE_VIDEO, VideoInfoHeader, 208);
static_assert(sizeof(KS_DATAFORMAT_VIDEOINFOHEADER) == 152);
static_assert(sizeof(KS_BITMAPINFOHEADER) == 40);

// ---- USB and the camera framework ---------------------------------------------------------------
static_assert(sizeof(USBD_ISO_PACKET_DESCRIPTOR) == 12);
// Offset, Length and Status are 4 bytes each, giving 12 per isochronous packet entry.
CHECK_FIELD(USBD_ISO_PACKET_DESCRIPTOR, Length, 4);
CHECK_FIELD(USBD_ISO_PACKET_DESCRIPTOR, Status, 8);
static_assert(sizeof(USBD_PIPE_INFORMATION) == 20);
// MaximumPacketSize, EndpointAddress and Interval fill the first 4 bytes. PipeType, PipeHandle,
// MaximumTransferSize and PipeFlags follow at 4, 8, 12 and 16, for 20 bytes.
CHECK_FIELD(USBD_PIPE_INFORMATION, PipeType, 4);
CHECK_FIELD(USBD_PIPE_INFORMATION, PipeHandle, 8);
CHECK_FIELD(USBD_PIPE_INFORMATION, MaximumTransferSize, 12);
static_assert(sizeof(USBD_INTERFACE_INFORMATION) == 36);
// A 2-byte Length and a 1-byte interface number put AlternateSetting at byte 3.
CHECK_FIELD(USBD_INTERFACE_INFORMATION, AlternateSetting, 3);
CHECK_FIELD(USBD_INTERFACE_INFORMATION, InterfaceHandle, 8);
CHECK_FIELD(USBD_INTERFACE_INFORMATION, NumberOfPipes, 12);
// Pipes at 16 holds one 20-byte pipe entry, which accounts for the 36-byte size. Longer pipe lists
// extend past the declared end.
CHECK_FIELD(USBD_INTERFACE_INFORMATION, Pipes, 16);
static_assert(sizeof(USBCAMD_Pipe_Config_Descriptor) == 8);
CHECK_FIELD(USBCAMD_Pipe_Config_Descriptor, PipeConfigFlags, 4);
// The framework calls the driver through these slots. A slot moved by 4 bytes would make it call
// the wrong routine.
static_assert(sizeof(USBCAMD_DEVICE_DATA2) == 52);
CHECK_FIELD(USBCAMD_DEVICE_DATA2, CamInitialize, 4);
CHECK_FIELD(USBCAMD_DEVICE_DATA2, CamProcessUSBPacketEx, 12);
CHECK_FIELD(USBCAMD_DEVICE_DATA2, CamProcessRawVideoFrameEx, 20);
CHECK_FIELD(USBCAMD_DEVICE_DATA2, CamConfigureEx, 32);
CHECK_FIELD(USBCAMD_DEVICE_DATA2, CamAllocateBandwidthEx, 44);
CHECK_FIELD(USBCAMD_DEVICE_DATA2, CamFreeBandwidthEx, 48);
static_assert(sizeof(USBCAMD_INTERFACE) == 36);
// The driver calls back into the framework through these interface slots, so their offsets are as
// binding as the driver's own table above.
CHECK_FIELD(USBCAMD_INTERFACE, USBCAMD_WaitOnDeviceEvent, 16);
CHECK_FIELD(USBCAMD_INTERFACE, USBCAMD_SetIsoPipeState, 28);
CHECK_FIELD(USBCAMD_INTERFACE, USBCAMD_CancelBulkReadWrite, 32);

// ---- The drivers' own records that the framework or user mode holds
// ------------------------------
static_assert(sizeof(DeviceContext) == 36);  // the framework allocates it by this size
// The framework allocates this record by its 36-byte size, so these fields must stay inside it at
// these offsets.
CHECK_FIELD(DeviceContext, device, 8);
CHECK_FIELD(DeviceContext, eventBlock, 12);
CHECK_FIELD(DeviceContext, masterClock, 20);
CHECK_FIELD(DeviceContext, cpuSpeed, 32);
static_assert(sizeof(FrameContext) == 40);
CHECK_FIELD(FrameContext, packets, 12);
CHECK_FIELD(FrameContext, still, 20);
// The 40-byte size and the offsets 12, 16 and 36 are where a 40-byte bitmap info header keeps
// biPlanes, biCompression and biClrImportant.
static_assert(sizeof(StillBitmapHeader) == 40);  // read by user mode through 0x2F2000
CHECK_FIELD(StillBitmapHeader, planes, 12);
CHECK_FIELD(StillBitmapHeader, compression, 16);
CHECK_FIELD(StillBitmapHeader, colorsImportant, 36);
// data at 24 follows the 24 bytes of fixed fields, leaving 16 bytes for it within the 40-byte
// record.
static_assert(sizeof(CustomPropertyRequestData) == 40);
CHECK_FIELD(CustomPropertyRequestData, data, 24);
