/*
 * Gives each connection state a fixed name, and copies the link's values out of the settings into
 * the limits that a link client takes.
 */
#include "platform/link_client.h"

#include "platform/settings.h"

namespace pd::platform {

std::string_view ConnectionStateName(ConnectionState state) {
  switch (state) {
    case ConnectionState::Disconnected:
      return "Disconnected";
    case ConnectionState::Connecting:
      return "Connecting";
    case ConnectionState::Connected:
      return "Connected";
    case ConnectionState::Disconnecting:
      return "Disconnecting";
    case ConnectionState::Interrupted:
      return "Interrupted";
  }
  // Reached only by a value outside the enumerators, such as one cast from an int; without a
  // default case, compilers can warn when a new state has no name.
  return "?";
}

MessageClientLimits MessageClientLimits::FromSettings(const Settings& s) {
  MessageClientLimits l;
  l.connect_timeout_s = s.connect_timeout_s;
  l.handshake_timeout_s = s.handshake_timeout_s;
  l.id_assign_timeout_s = s.id_assign_timeout_s;
  l.max_frame_bytes = s.max_frame_bytes;
  l.max_queued_messages = static_cast<size_t>(s.link_queue_messages);
  l.max_queued_bytes = static_cast<size_t>(s.link_queue_bytes);
  l.queue_stall_s = s.link_queue_stall_s;
  return l;
}

}  // namespace pd::platform
