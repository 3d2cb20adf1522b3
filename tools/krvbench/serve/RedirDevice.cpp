/*
 * Presents a served device to one usbredir peer over a non-blocking socket. attach() creates a
 * parser whose Callbacks route hello, configuration, alt setting, stream, cancel, control and bulk
 * traffic into this object. Control requests are answered here from the device model. Bulk packets
 * go to BotTransport at alt 0 or UasTransport at alt 1, and both complete them through complete().
 * update() and sync() compare the wanted Presence with the shown generation and send connects or
 * disconnects. A leave is held while Bulk-Only still owes the host an answer, and after a
 * disconnect the next connect waits for the peer's acknowledgement. I/O errors only set eof_, and
 * alive() closes the connection outside the parser's callbacks.
 */
#include "tools/krvbench/serve/RedirDevice.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <usbredirparser.h>

#include "tools/krvbench/serve/RedirCaps.h"

namespace krv::serve {

namespace {

// How long a device that must leave waits for the host to take the answer
// it still owes (real time: the host is a guest that may run slowly).
constexpr auto kLeaveHoldLimit = std::chrono::seconds(5);

// Standard requests and the Bulk-Only class requests.
constexpr uint8_t kGetStatus = 0x00;
constexpr uint8_t kClearFeature = 0x01;
constexpr uint8_t kSetFeature = 0x03;
constexpr uint8_t kGetDescriptor = 0x06;
constexpr uint8_t kGetConfiguration = 0x08;
constexpr uint8_t kSetConfiguration = 0x09;
constexpr uint8_t kGetInterface = 0x0A;
constexpr uint8_t kSetInterface = 0x0B;
constexpr uint8_t kSetSel = 0x30;
constexpr uint8_t kSetIsochDelay = 0x31;
constexpr uint8_t kMassStorageReset = 0xFF;
constexpr uint8_t kGetMaxLun = 0xFE;
constexpr uint8_t kClassInterfaceOut = 0x21;
constexpr uint8_t kClassInterfaceIn = 0xA1;

// usbredir numbers OUT endpoints 0 to 15 and IN endpoints 16 to 31: 0x81 gives 1 | 16 = 17, and
// 0x02 gives 2.
int endpointIndex(uint8_t address) { return (address & 0x0F) | ((address & 0x80) >> 3); }

uint8_t redirStatus(PacketStatus status)
{
    switch (status) {
    case PacketStatus::Success: return usb_redir_success;
    case PacketStatus::Cancelled: return usb_redir_cancelled;
    case PacketStatus::Stall: return usb_redir_stall;
    case PacketStatus::IoError: return usb_redir_ioerror;
    }
    return usb_redir_ioerror;
}

uint8_t redirSpeed(const ServedDevice& device)
{
    switch (device.identity.speed) {
    case UsbDeviceSpeed::Low: return usb_redir_speed_low;
    case UsbDeviceSpeed::Full: return usb_redir_speed_full;
    case UsbDeviceSpeed::High: return usb_redir_speed_high;
    case UsbDeviceSpeed::Super: return usb_redir_speed_super;
    }
    return usb_redir_speed_unknown;
}

}  // namespace

struct RedirDevice::Callbacks {
    static RedirDevice& self(void* priv) { return *static_cast<RedirDevice*>(priv); }

    // Only messages at error level or more severe are printed.
    static void log(void*, int level, const char* message)
    {
        if (level <= usbredirparser_error)
            std::fprintf(stderr, "krvbench serve: usbredir: %s\n", message);
    }
    // Returning 0 tells the parser there is nothing more for now. recv() returning 0 (the peer
    // closed) or a real error sets eof_ and returns -1.
    static int read(void* priv, uint8_t* data, int count)
    {
        RedirDevice& d = self(priv);
        ssize_t n = ::recv(d.fd_, data, static_cast<size_t>(count), MSG_DONTWAIT);
        if (n > 0)
            return static_cast<int>(n);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
            return 0;
        d.eof_ = true;
        return -1;
    }
    // A would-block returns 0, so the parser keeps the rest queued. MSG_NOSIGNAL turns a closed
    // peer into an error instead of SIGPIPE.
    static int write(void* priv, uint8_t* data, int count)
    {
        RedirDevice& d = self(priv);
        ssize_t n = ::send(d.fd_, data, static_cast<size_t>(count), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n >= 0)
            return static_cast<int>(n);
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
            return 0;
        d.eof_ = true;
        return -1;
    }
    static void hello(void* priv, usb_redir_hello_header*)
    {
        // sync() shows nothing until hello_ is set, so this is where the first connect can happen.
        self(priv).hello_ = true;
        self(priv).sync();
    }
    static void reset(void* priv)
    {
        RedirDevice& d = self(priv);
        // Both transports start afresh, while the configuration and alt setting stay as they were.
        if (d.bot_)
            d.bot_->reset();
        if (d.uas_)
            d.uas_->reset();
    }
    static void setConfiguration(void* priv, uint64_t id, usb_redir_set_configuration_header* header)
    {
        RedirDevice& d = self(priv);
        usb_redir_configuration_status_header status{usb_redir_success, header->configuration};
        // Only configurations 0 and 1 exist, and a higher one stalls while reporting the current
        // one. An accepted one rebuilds the transports, dropping any command under way, and
        // resends the interface and endpoint info.
        if (header->configuration > 1) {
            status.status = usb_redir_stall;
            status.configuration = d.configuration_;
        } else {
            d.configuration_ = header->configuration;
            d.alt_ = 0;
            d.newTransports();
            d.sendInterfaces();
        }
        usbredirparser_send_configuration_status(d.parser_, id, &status);
    }
    static void getConfiguration(void* priv, uint64_t id)
    {
        RedirDevice& d = self(priv);
        usb_redir_configuration_status_header status{usb_redir_success, d.configuration_};
        usbredirparser_send_configuration_status(d.parser_, id, &status);
    }
    static void setAltSetting(void* priv, uint64_t id, usb_redir_set_alt_setting_header* header)
    {
        RedirDevice& d = self(priv);
        // Alt setting 1 (UAS) is offered only for a UAS device, so every other device accepts only
        // 0.
        const uint8_t highest = d.device_ && d.device_->transport == Transport::Uas ? 1 : 0;
        usb_redir_alt_setting_status_header status{usb_redir_success, header->interface, header->alt};
        if (header->interface != 0 || header->alt > highest) {
            status.status = usb_redir_inval;
            status.alt = d.alt_;
        } else {
            d.alt_ = header->alt;
            d.newTransports();
            d.sendInterfaces();
        }
        usbredirparser_send_alt_setting_status(d.parser_, id, &status);
    }
    static void getAltSetting(void* priv, uint64_t id, usb_redir_get_alt_setting_header* header)
    {
        RedirDevice& d = self(priv);
        usb_redir_alt_setting_status_header status{usb_redir_success, header->interface, d.alt_};
        if (header->interface != 0)
            status.status = usb_redir_inval;
        usbredirparser_send_alt_setting_status(d.parser_, id, &status);
    }
    static void allocStreams(void* priv, uint64_t id, usb_redir_alloc_bulk_streams_header* header)
    {
        RedirDevice& d = self(priv);
        // The count is only checked, not recorded. The peer may ask for up to kUasStreams + 1
        // streams.
        const bool fits = header->no_streams <= kUasStreams + 1;   // the count includes stream 0
        usb_redir_bulk_streams_status_header status{header->endpoints, header->no_streams,
                                                    static_cast<uint8_t>(fits ? usb_redir_success : usb_redir_inval)};
        usbredirparser_send_bulk_streams_status(d.parser_, id, &status);
    }
    static void freeStreams(void* priv, uint64_t id, usb_redir_free_bulk_streams_header* header)
    {
        RedirDevice& d = self(priv);
        usb_redir_bulk_streams_status_header status{header->endpoints, 0, usb_redir_success};
        usbredirparser_send_bulk_streams_status(d.parser_, id, &status);
    }
    static void cancel(void* priv, uint64_t id)
    {
        RedirDevice& d = self(priv);
        // An id held by Bulk-Only ends the search, and otherwise UAS gets the chance to cancel it.
        if (d.bot_ && d.bot_->cancel(id))
            return;
        if (d.uas_)
            d.uas_->cancel(id);
    }
    static void disconnectAck(void* priv)
    {
        // Clearing the wait lets sync() connect the device that is now wanted.
        self(priv).awaitingAck_ = false;
        self(priv).sync();
    }
    static void control(void* priv, uint64_t id, usb_redir_control_packet_header* header, uint8_t* data, int length)
    {
        RedirDevice& d = self(priv);
        d.control(id, *header, data, length);
        // The parser's buffer for the control data is freed once control() returns.
        usbredirparser_free_packet_data(d.parser_, data);
    }
    static void bulk(void* priv, uint64_t id, usb_redir_bulk_packet_header* header, uint8_t* data, int length)
    {
        self(priv).bulk(id, *header, data, length);
    }
};

RedirDevice::RedirDevice(Executor execute) : execute_(std::move(execute)) {}

RedirDevice::~RedirDevice()
{
    closeConnection();
}

void RedirDevice::attach(int fd)
{
    // A peer that reconnects starts over from the hello, with nothing shown.
    closeConnection();
    fd_ = fd;
    eof_ = false;
    parser_ = usbredirparser_create();
    parser_->priv = this;
    parser_->log_func = Callbacks::log;
    parser_->read_func = Callbacks::read;
    parser_->write_func = Callbacks::write;
    parser_->hello_func = Callbacks::hello;
    parser_->reset_func = Callbacks::reset;
    parser_->set_configuration_func = Callbacks::setConfiguration;
    parser_->get_configuration_func = Callbacks::getConfiguration;
    parser_->set_alt_setting_func = Callbacks::setAltSetting;
    parser_->get_alt_setting_func = Callbacks::getAltSetting;
    parser_->alloc_bulk_streams_func = Callbacks::allocStreams;
    parser_->free_bulk_streams_func = Callbacks::freeStreams;
    parser_->cancel_data_packet_func = Callbacks::cancel;
    parser_->device_disconnect_ack_func = Callbacks::disconnectAck;
    parser_->control_packet_func = Callbacks::control;
    parser_->bulk_packet_func = Callbacks::bulk;
    uint32_t caps[USB_REDIR_CAPS_SIZE] = {};
    setRedirCaps(caps);
    // The parser plays the usbredir host side, the side that owns the device, while the peer plays
    // the guest.
    usbredirparser_init(parser_, "krvbench serve", caps, USB_REDIR_CAPS_SIZE, usbredirparser_fl_usb_host);
    // Init queues this side's hello, so it is pushed out at once.
    flushWrites();
}

bool RedirDevice::wantsWrite() const
{
    // The loop asks poll() for POLLOUT only while output is pending.
    return parser_ && usbredirparser_has_data_to_write(parser_) > 0;
}

bool RedirDevice::readable()
{
    if (!parser_)
        return false;
    // A read error only sets eof_, and alive() then closes after the parser has returned.
    if (usbredirparser_do_read(parser_) == usbredirparser_read_io_error)
        eof_ = true;
    flushWrites();
    return alive();
}

bool RedirDevice::writable()
{
    flushWrites();
    return alive();
}

bool RedirDevice::alive()
{
    // Closing here runs outside every parser callback, unlike flushWrites(), which callbacks reach
    // through sync().
    if (eof_)
        closeConnection();
    return parser_ != nullptr;
}

// Never closes the connection itself: it runs inside the parser's callbacks.
void RedirDevice::flushWrites()
{
    if (parser_ && !eof_ && usbredirparser_has_data_to_write(parser_) > 0 &&
        usbredirparser_do_write(parser_) == usbredirparser_write_io_error)
        eof_ = true;
}

void RedirDevice::update(std::optional<Presence> presence)
{
    // alive() afterwards closes the connection if sync()'s writes failed.
    wanted_ = std::move(presence);
    sync();
    alive();
}

void RedirDevice::sync()
{
    // Nothing is shown before the hello, nor while a disconnect still awaits its acknowledgement.
    if (!parser_ || !hello_ || awaitingAck_)
        return;
    // The shown device leaves when nothing is wanted or a different generation is wanted.
    if (shown_ != 0 && (!wanted_ || wanted_->generation != shown_)) {
        // A bridge that resets or drops after a command has sent that
        // command's status first: the host takes it with the next bulk-in
        // request, which a slow host makes well after the bench moved on.
        // A host that never asks does not hold the device for long.
        const auto now = std::chrono::steady_clock::now();
        // The hold applies only to Bulk-Only with data or a CSW still owed. leaveHeld_ keeps when
        // the hold began, and the device leaves once 5 s have passed even if the host never asks.
        if (alt_ == 0 && bot_ && bot_->owesHost()) {
            if (!leaveHeld_)
                leaveHeld_ = now;
            if (now - *leaveHeld_ < kLeaveHoldLimit)
                return;
        }
        leaveHeld_.reset();
        disconnectDevice();
        // If the peer acknowledges disconnects, the next device waits for that acknowledgement.
        if (awaitingAck_)
            return;
    }
    // The same generation wanted again leaves the shown device alone.
    if (wanted_ && shown_ == 0)
        connectDevice();
    flushWrites();
}

void RedirDevice::connectDevice()
{
    device_ = wanted_->device;
    shown_ = wanted_->generation;
    // With configuration 0, bulk packets stall until the host sets a configuration.
    configuration_ = 0;
    alt_ = 0;
    newTransports();
    sendInterfaces();
    const UsbDeviceDescriptor& descriptor = device_->identity.descriptor;
    usb_redir_device_connect_header connect{};
    connect.speed = redirSpeed(*device_);
    connect.device_class = descriptor.bDeviceClass;
    connect.device_subclass = descriptor.bDeviceSubClass;
    connect.device_protocol = descriptor.bDeviceProtocol;
    connect.vendor_id = descriptor.idVendor;
    connect.product_id = descriptor.idProduct;
    connect.device_version_bcd = descriptor.bcdDevice;
    usbredirparser_send_device_connect(parser_, &connect);
}

void RedirDevice::disconnectDevice()
{
    // Dropping the transports abandons their queued packets without completing them.
    usbredirparser_send_device_disconnect(parser_);
    shown_ = 0;
    device_.reset();
    bot_.reset();
    uas_.reset();
    // Packets the peer sent before it saw the disconnect are the old
    // device's: the new one is shown only once the peer has acknowledged.
    awaitingAck_ = usbredirparser_peer_has_cap(parser_, usb_redir_cap_device_disconnect_ack) != 0;
}

void RedirDevice::newTransports()
{
    // Without a device the transports fall back to a 512-byte bulk packet size.
    const uint32_t packet = device_ ? device_->bulkPacketSize() : 512;
    // shown_ is read when each command runs, not when the transports are built.
    auto run = [this](ScsiCommand& command) { return execute_(shown_, command); };
    bot_ = std::make_unique<BotTransport>(*this, run, packet);
    uas_ = std::make_unique<UasTransport>(*this, run);
}

void RedirDevice::sendInterfaces()
{
    if (!device_)
        return;
    const bool uas = alt_ == 1;
    usb_redir_interface_info_header interfaces{};
    interfaces.interface_count = 1;
    interfaces.interface_class[0] = 0x08;
    interfaces.interface_subclass[0] = 0x06;
    // The interface is mass storage (class 08) with SCSI commands (subclass 06), speaking 0x50 for
    // Bulk-Only or 0x62 for UAS.
    interfaces.interface_protocol[0] = uas ? 0x62 : 0x50;
    usbredirparser_send_interface_info(parser_, &interfaces);

    usb_redir_ep_info_header endpoints{};
    // Every endpoint starts out invalid, and only control endpoint 0 in both directions and the
    // chosen transport's bulk pipes are then filled in.
    std::fill(std::begin(endpoints.type), std::end(endpoints.type), static_cast<uint8_t>(usb_redir_type_invalid));
    endpoints.type[0] = endpoints.type[16] = usb_redir_type_control;
    // At SuperSpeed endpoint 0 takes 512-byte packets, and otherwise it takes the descriptor's
    // bMaxPacketSize0.
    endpoints.max_packet_size[0] = endpoints.max_packet_size[16] =
        device_->superSpeed() ? 512 : device_->identity.descriptor.bMaxPacketSize0;
    auto bulk = [&](uint8_t address, bool streams) {
        const int i = endpointIndex(address);
        endpoints.type[i] = usb_redir_type_bulk;
        endpoints.max_packet_size[i] = device_->bulkPacketSize();
        // Streams go on the UAS status and data pipes only.
        endpoints.max_streams[i] = streams ? kUasStreams : 0;
    };
    if (uas) {
        bulk(kUasCommandOut, false);
        bulk(kUasStatusIn, true);
        bulk(kUasDataIn, true);
        bulk(kUasDataOut, true);
    } else {
        bulk(BotTransport::kBulkIn, false);
        bulk(BotTransport::kBulkOut, false);
    }
    usbredirparser_send_ep_info(parser_, &endpoints);
}

void RedirDevice::control(uint64_t id, const usb_redir_control_packet_header& header, const uint8_t* data, int length)
{
    usb_redir_control_packet_header reply = header;
    reply.status = usb_redir_success;
    reply.length = 0;
    std::vector<uint8_t> answer;
    // Either the endpoint's IN bit or bit 7 of bmRequestType makes the request device to host.
    const bool in = header.endpoint & 0x80 || header.requesttype & 0x80;
    bool ok = true;
    if (!device_) {
        reply.status = usb_redir_ioerror;
        usbredirparser_send_control_packet(parser_, id, &reply, nullptr, 0);
        return;
    }
    // Bits 5 and 6 of bmRequestType give the type: 0x00 is standard and 0x20 is class.
    const uint8_t type = header.requesttype & 0x60;
    if (type == 0x00) {
        switch (header.request) {
        case kGetDescriptor:
            // wValue carries the descriptor type in its high byte and the index in its low byte,
            // and wIndex is passed as given. An unknown descriptor stalls.
            if (auto d = device_->descriptor(static_cast<uint8_t>(header.value >> 8),
                                             static_cast<uint8_t>(header.value), header.index))
                answer = std::move(*d);
            else
                ok = false;
            break;
        case kGetStatus: answer = {0, 0}; break;
        case kClearFeature:
            // ENDPOINT_HALT on a bulk pipe of Bulk-Only.
            if ((header.requesttype & 0x1F) == 2 && header.value == 0 && alt_ == 0 && bot_)
                bot_->clearHalt(static_cast<uint8_t>(header.index));
            break;
        case kSetFeature:
        case kSetSel:
        case kSetIsochDelay: break;
        case kGetConfiguration: answer = {configuration_}; break;
        case kGetInterface: answer = {alt_}; break;
        case kSetConfiguration:
        case kSetInterface: break;   // the peer sends these as their own packets
        default: ok = false;
        }
    } else if (type == 0x20 && header.requesttype == kClassInterfaceOut && header.request == kMassStorageReset &&
               alt_ == 0) {
        if (bot_)
            bot_->massStorageReset();
    } else if (type == 0x20 && header.requesttype == kClassInterfaceIn && header.request == kGetMaxLun) {
        // The answer 0 means a single LUN, which matches the CBW check in BotTransport.
        answer = {0};
    } else {
        ok = false;
    }
    if (!ok) {
        reply.status = usb_redir_stall;
        usbredirparser_send_control_packet(parser_, id, &reply, nullptr, 0);
        return;
    }
    if (in) {
        // An answer is cut to wLength: a host asking for 9 bytes of a 32-byte descriptor gets 9.
        answer.resize(std::min<size_t>(answer.size(), header.length));
        reply.length = static_cast<uint16_t>(answer.size());
        usbredirparser_send_control_packet(parser_, id, &reply, answer.empty() ? nullptr : answer.data(),
                                           static_cast<int>(answer.size()));
    } else {
        // An OUT request reports all of its data as taken.
        reply.length = static_cast<uint16_t>(std::max(length, 0));
        usbredirparser_send_control_packet(parser_, id, &reply, nullptr, 0);
    }
    (void)data;
}

void RedirDevice::bulk(uint64_t id, const usb_redir_bulk_packet_header& header, uint8_t* data, int length)
{
    BulkPacket packet;
    packet.id = id;
    packet.endpoint = header.endpoint;
    packet.stream = header.stream_id;
    // The data is copied before the parser's buffer is freed.
    if (data && length > 0)
        packet.data.assign(data, data + length);
    usbredirparser_free_packet_data(parser_, data);
    // IN lengths are 32 bits split across two fields: length_high 1 with length 0 gives 65536.
    packet.length = packet.in() ? (uint32_t{header.length_high} << 16 | header.length)
                                : static_cast<uint32_t>(packet.data.size());
    // A device that is present but not configured stalls, and no device at all gives an I/O error.
    if (!device_ || configuration_ == 0) {
        complete(packet, device_ ? PacketStatus::Stall : PacketStatus::IoError, nullptr, 0);
        return;
    }
    if (alt_ == 1) {
        uas_->packet(std::move(packet));
    } else {
        bot_->packet(std::move(packet));
        // A bulk-in packet may have taken the answer Bulk-Only owed, so a held leave is retried at
        // once.
        if (leaveHeld_)
            sync();
    }
}

void RedirDevice::complete(const BulkPacket& packet, PacketStatus status, const uint8_t* data, uint32_t length)
{
    // Without a parser the completion is dropped.
    if (!parser_)
        return;
    usb_redir_bulk_packet_header header{};
    header.endpoint = packet.endpoint;
    header.status = redirStatus(status);
    header.length = static_cast<uint16_t>(length);
    header.length_high = static_cast<uint16_t>(length >> 16);
    header.stream_id = packet.stream;
    // OUT completions and empty IN completions carry no data, only the length in the header.
    const bool withData = packet.in() && length > 0;
    usbredirparser_send_bulk_packet(parser_, packet.id, &header, withData ? const_cast<uint8_t*>(data) : nullptr,
                                    withData ? static_cast<int>(length) : 0);
}

void RedirDevice::detach()
{
    if (parser_ && shown_ != 0) {
        usbredirparser_send_device_disconnect(parser_);
        shown_ = 0;
        // At most 50 tries with 2 ms pauses, about 100 ms, give the disconnect a chance to reach
        // the peer before the socket closes.
        for (int tries = 0; tries < 50 && wantsWrite() && !eof_; ++tries) {
            usbredirparser_do_write(parser_);
            if (wantsWrite())
                ::usleep(2000);
        }
    }
    closeConnection();
}

void RedirDevice::closeConnection()
{
    if (parser_)
        usbredirparser_destroy(parser_);
    parser_ = nullptr;
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    // Every shown state is cleared, so the next attach starts from the hello with configuration
    // and alt at 0.
    hello_ = awaitingAck_ = false;
    shown_ = 0;
    device_.reset();
    bot_.reset();
    uas_.reset();
    configuration_ = alt_ = 0;
}

}  // namespace krv::serve
