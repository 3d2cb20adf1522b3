/*
 * A test-side usbredir peer: a usbredirparser on a Unix socket whose callbacks store what the
 * server sends (the device's connect header, interface and endpoint info, and completions by
 * packet id) into this object. Each request takes the next id from nextId_, is queued on the
 * parser, and await() pumps until that id's completion is in completions_, then takes it out.
 * Pumping runs on the test's thread: it flushes the parser's output, turns the server once, waits
 * briefly for the socket and lets the parser read, which fires the callbacks. A request with no
 * answer in time yields a completion of status 0xFF.
 */
#include "tests/serve/RedirGuest.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

#include "tools/krvbench/serve/RedirCaps.h"
#include "tests/support/HangGuard.h"

namespace krv::test {

struct RedirGuest::Callbacks {
    static RedirGuest& self(void* priv) { return *static_cast<RedirGuest*>(priv); }
    // A return of 0 means no data yet. An error other than EAGAIN or EWOULDBLOCK, or a recv of 0
    // bytes (peer closed), gives -1.
    static int read(void* priv, uint8_t* data, int count)
    {
        ssize_t n = ::recv(self(priv).fd_, data, static_cast<size_t>(count), MSG_DONTWAIT);
        if (n > 0)
            return static_cast<int>(n);
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) ? 0 : -1;
    }
    static int write(void* priv, uint8_t* data, int count)
    {
        // MSG_NOSIGNAL makes a closed server socket an error return instead of a SIGPIPE. A full
        // socket buffer returns 0, so the parser keeps the bytes for a later do_write.
        ssize_t n = ::send(self(priv).fd_, data, static_cast<size_t>(count), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n >= 0)
            return static_cast<int>(n);
        return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
    }
    static void connect(void* priv, usb_redir_device_connect_header* header)
    {
        // A later connect overwrites the header; the counters let a test see how many connects and
        // disconnects came.
        self(priv).device = *header;
        ++self(priv).connects;
    }
    static void disconnect(void* priv)
    {
        RedirGuest& g = self(priv);
        g.device.reset();
        ++g.disconnects;
    }
    static void hello(void*, usb_redir_hello_header*) {}
    static void log(void*, int, const char*) {}
    static void interfaceInfo(void* priv, usb_redir_interface_info_header* header) { self(priv).interfaces = *header; }
    static void epInfo(void* priv, usb_redir_ep_info_header* header) { self(priv).endpoints = *header; }
    static void configurationStatus(void* priv, uint64_t id, usb_redir_configuration_status_header* header)
    {
        // The configuration, alt setting or stream count is kept in the completion's length field,
        // since these answers carry no data.
        self(priv).completions_[id] = Completion{header->status, header->configuration, {}};
    }
    static void altStatus(void* priv, uint64_t id, usb_redir_alt_setting_status_header* header)
    {
        self(priv).completions_[id] = Completion{header->status, header->alt, {}};
    }
    static void streamsStatus(void* priv, uint64_t id, usb_redir_bulk_streams_status_header* header)
    {
        self(priv).completions_[id] = Completion{header->status, header->no_streams, {}};
    }
    static void control(void* priv, uint64_t id, usb_redir_control_packet_header* header, uint8_t* data, int length)
    {
        RedirGuest& g = self(priv);
        Completion c{header->status, header->length, {}};
        if (data)
            c.data.assign(data, data + length);
        g.completions_[id] = std::move(c);
        // The packet's data buffer belongs to the parser, so it is copied into the completion
        // before being handed back with the parser's own free function.
        usbredirparser_free_packet_data(g.parser_, data);
    }
    static void bulk(void* priv, uint64_t id, usb_redir_bulk_packet_header* header, uint8_t* data, int length)
    {
        RedirGuest& g = self(priv);
        // The 32-bit length is split over two 16-bit fields: length_high 1 and length 4464 give
        // 65536 + 4464 = 70000.
        Completion c{header->status, uint32_t{header->length_high} << 16 | header->length, {}};
        if (data)
            c.data.assign(data, data + length);
        g.completions_[id] = std::move(c);
        usbredirparser_free_packet_data(g.parser_, data);
    }
};

RedirGuest::RedirGuest(serve::RedirServer& server, const std::string& socketPath) : server_(server)
{
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // At most sun_path minus one byte is copied, and the zeroed address keeps a terminator after a
    // long path.
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        throw std::runtime_error("cannot connect to " + socketPath);
    // All callbacks are set before usbredirparser_init, which may already queue this side's hello.
    parser_ = usbredirparser_create();
    parser_->priv = this;
    parser_->read_func = Callbacks::read;
    parser_->hello_func = Callbacks::hello;
    parser_->log_func = Callbacks::log;
    parser_->write_func = Callbacks::write;
    parser_->device_connect_func = Callbacks::connect;
    parser_->device_disconnect_func = Callbacks::disconnect;
    parser_->interface_info_func = Callbacks::interfaceInfo;
    parser_->ep_info_func = Callbacks::epInfo;
    parser_->configuration_status_func = Callbacks::configurationStatus;
    parser_->alt_setting_status_func = Callbacks::altStatus;
    parser_->bulk_streams_status_func = Callbacks::streamsStatus;
    parser_->control_packet_func = Callbacks::control;
    parser_->bulk_packet_func = Callbacks::bulk;
    uint32_t caps[USB_REDIR_CAPS_SIZE] = {};
    // The guest announces the capabilities the server sets for itself.
    serve::setRedirCaps(caps);
    usbredirparser_init(parser_, "test guest", caps, USB_REDIR_CAPS_SIZE, 0);
}

RedirGuest::~RedirGuest()
{
    usbredirparser_destroy(parser_);
    ::close(fd_);
}

void RedirGuest::pump(int rounds)
{
    for (int i = 0; i < rounds; ++i) {
        // Drains queued output until the parser has none or a write reports an error.
        while (usbredirparser_has_data_to_write(parser_) > 0)
            if (usbredirparser_do_write(parser_) != 0)
                break;
        // runOnce(0) turns the server once without waiting, on this thread, so its answers can be
        // on the socket by the time of the poll.
        server_.runOnce(0);
        pollfd socket{fd_, POLLIN, 0};
        ::poll(&socket, 1, 5);
        usbredirparser_do_read(parser_);
    }
}

bool RedirGuest::pumpUntil(const std::function<bool()>& done)
{
    // The ports answer on their own threads: give them time, generously for
    // a loaded or sanitized build, before calling it lost.
    const auto deadline = std::chrono::steady_clock::now() + kHangGuard;
    // done() is tested before each round, so a condition that already holds costs no pumping, and
    // once more after the deadline.
    while (std::chrono::steady_clock::now() < deadline) {
        if (done())
            return true;
        pump(1);
    }
    return done();
}

Completion RedirGuest::control(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index, uint16_t length,
                               const std::vector<uint8_t>& out)
{
    usb_redir_control_packet_header header{};
    // Bit 7 of bmRequestType is the direction, and usbredir takes it as the endpoint: 0x80 for IN,
    // 0 for OUT.
    header.endpoint = requestType & 0x80;
    header.request = request;
    header.requesttype = requestType;
    header.value = value;
    header.index = index;
    // With data going out the length is that data's size; otherwise it is how many bytes are asked
    // in.
    header.length = out.empty() ? length : static_cast<uint16_t>(out.size());
    const uint64_t id = nextId_++;
    usbredirparser_send_control_packet(parser_, id, &header, out.empty() ? nullptr : const_cast<uint8_t*>(out.data()),
                                       static_cast<int>(out.size()));
    return await(id).value_or(Completion{0xFF, 0, {}});
}

std::vector<uint8_t> RedirGuest::descriptor(uint8_t type, uint8_t index, uint16_t language, uint16_t length)
{
    // Request 6 with type 0x80 is the standard GET_DESCRIPTOR; type 2, index 0 give a wValue of
    // 0x0200. A failed request yields an empty vector.
    Completion c = control(0x80, 6, static_cast<uint16_t>(type << 8 | index), language, length);
    return c.status == usb_redir_success ? c.data : std::vector<uint8_t>{};
}

uint8_t RedirGuest::setConfiguration(uint8_t configuration)
{
    usb_redir_set_configuration_header header{configuration};
    const uint64_t id = nextId_++;
    usbredirparser_send_set_configuration(parser_, id, &header);
    return await(id).value_or(Completion{0xFF, 0, {}}).status;
}

uint8_t RedirGuest::setAltSetting(uint8_t alt)
{
    // Selects `alt` on interface 0.
    usb_redir_set_alt_setting_header header{0, alt};
    const uint64_t id = nextId_++;
    usbredirparser_send_set_alt_setting(parser_, id, &header);
    return await(id).value_or(Completion{0xFF, 0, {}}).status;
}

uint8_t RedirGuest::allocStreams(uint32_t endpoints, uint32_t streams)
{
    usb_redir_alloc_bulk_streams_header header{endpoints, streams};
    const uint64_t id = nextId_++;
    usbredirparser_send_alloc_bulk_streams(parser_, id, &header);
    return await(id).value_or(Completion{0xFF, 0, {}}).status;
}

uint64_t RedirGuest::sendBulk(uint8_t endpoint, uint32_t stream, const std::vector<uint8_t>& out, uint32_t inLength)
{
    usb_redir_bulk_packet_header header{};
    header.endpoint = endpoint;
    header.stream_id = stream;
    // An IN endpoint (bit 7 set) asks for inLength bytes; an OUT one sends out.size() bytes.
    const uint32_t length = endpoint & 0x80 ? inLength : static_cast<uint32_t>(out.size());
    header.length = static_cast<uint16_t>(length);
    header.length_high = static_cast<uint16_t>(length >> 16);
    const uint64_t id = nextId_++;
    usbredirparser_send_bulk_packet(parser_, id, &header, out.empty() ? nullptr : const_cast<uint8_t*>(out.data()),
                                    static_cast<int>(out.size()));
    // One round only puts the packet on the wire; the completion is left for await, so several
    // packets can be outstanding at once.
    pump(1);
    return id;
}

void RedirGuest::cancel(uint64_t id)
{
    usbredirparser_send_cancel_data_packet(parser_, id);
    // Two rounds carry the cancel to the server; a resulting completion still has to be awaited.
    pump(2);
}

std::optional<Completion> RedirGuest::await(uint64_t id)
{
    // On time-out the map is left as it is and no completion is returned.
    if (!pumpUntil([&] { return completions_.count(id) != 0; }))
        return std::nullopt;
    // The completion is removed once taken, so each id is awaited once.
    Completion c = completions_[id];
    completions_.erase(id);
    return c;
}

Completion RedirGuest::bulkOut(uint8_t endpoint, const std::vector<uint8_t>& data, uint32_t stream)
{
    return await(sendBulk(endpoint, stream, data)).value_or(Completion{0xFF, 0, {}});
}

Completion RedirGuest::bulkIn(uint8_t endpoint, uint32_t length, uint32_t stream)
{
    return await(sendBulk(endpoint, stream, {}, length)).value_or(Completion{0xFF, 0, {}});
}

void RedirGuest::sendRaw(const std::vector<uint8_t>& bytes)
{
    // Pending parser output goes first, so the raw bytes don't land inside a packet the parser has
    // half written.
    while (usbredirparser_has_data_to_write(parser_) > 0)
        usbredirparser_do_write(parser_);
    (void)::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    // The send's result is ignored; three rounds let the server react to the bytes.
    pump(3);
}

std::vector<uint8_t> commandBlock(uint32_t tag, uint32_t length, bool in, const std::vector<uint8_t>& cdb)
{
    // 31 bytes: signature, tag and transfer length as little-endian 32-bit words at 0, 4 and 8,
    // the direction flag at 12, LUN 0 at 13, the CDB length at 14 and the CDB from 15.
    std::vector<uint8_t> cbw(31, 0);
    const uint32_t signature = 0x43425355;
    for (int i = 0; i < 4; ++i) {
        cbw[static_cast<size_t>(i)] = static_cast<uint8_t>(signature >> (8 * i));
        cbw[static_cast<size_t>(4 + i)] = static_cast<uint8_t>(tag >> (8 * i));
        cbw[static_cast<size_t>(8 + i)] = static_cast<uint8_t>(length >> (8 * i));
    }
    cbw[12] = in ? 0x80 : 0x00;
    cbw[14] = static_cast<uint8_t>(cdb.size());
    std::copy(cdb.begin(), cdb.end(), cbw.begin() + 15);
    return cbw;
}

std::vector<uint8_t> commandIu(uint16_t tag, const std::vector<uint8_t>& cdb)
{
    // 32 bytes with IU id 0x01 at 0, the tag big-endian at 2 and 3 (tag 258 gives 01 02), and the
    // CDB from byte 16.
    std::vector<uint8_t> iu(32, 0);
    iu[0] = 0x01;
    iu[2] = static_cast<uint8_t>(tag >> 8);
    iu[3] = static_cast<uint8_t>(tag);
    std::copy(cdb.begin(), cdb.end(), iu.begin() + 16);
    return iu;
}

}  // namespace krv::test
