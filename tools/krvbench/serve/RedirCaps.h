#pragma once
// The usbredir capabilities a served device's connection speaks, those QEMU's
// usb-redir device offers too: device versions in the connect, disconnect
// acknowledgements, endpoint packet sizes, 64-bit ids, 32-bit bulk lengths
// and bulk streams (UAS).
#include <cstdint>

#include <usbredirparser.h>

namespace krv::serve {

inline void setRedirCaps(uint32_t (&caps)[USB_REDIR_CAPS_SIZE])
{
    for (int cap : {usb_redir_cap_bulk_streams, usb_redir_cap_connect_device_version,
                    usb_redir_cap_device_disconnect_ack, usb_redir_cap_ep_info_max_packet_size,
                    usb_redir_cap_64bits_ids, usb_redir_cap_32bits_bulk_length})
        usbredirparser_caps_set_cap(caps, cap);
}

}  // namespace krv::serve
