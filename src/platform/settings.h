// Run-time settings: the build settings' compiled defaults, which the desktop and
// headless hosts may override from the command line.
#pragma once

#include <filesystem>
#include <string>

#include "prizedraw/build_settings.h"
#include "wire/list_bounds.h"

namespace pd::platform {

// The folder of scenes, prefabs, images and sounds: kAssetsFromProgram from the
// running program's folder (share/prizedraw/ of an installed prefix).
std::filesystem::path DefaultAssetsDir();

struct Settings {
  std::string app_version = build::kAppVersion;
  std::string web_base_url = build::kWebBaseUrl;
  std::string game_server_address = build::kGameServerAddress;
  int game_server_port = build::kGameServerPort;  // TCP and the set-up datagrams
  std::string ca_file = build::kCaFile;
  std::filesystem::path data_dir;  // the user's data folder
  std::filesystem::path assets_dir = DefaultAssetsDir();

  std::string referral_base_url = build::kReferralBaseUrl;
  std::string terms_url = build::kTermsUrl;
  std::string password_reset_url = build::kPasswordResetUrl;
  std::string store_url = build::kStoreUrl;
  std::string privacy_url = build::kPrivacyUrl;
  std::string facebook_group_url = build::kFacebookGroupUrl;
  std::string telegram_url = build::kTelegramUrl;
  std::string discord_url = build::kDiscordUrl;
  std::string facebook_url = build::kFacebookUrl;
  std::string twitter_url = build::kTwitterUrl;
  std::string more_games_url = build::kMoreGamesUrl;

  // Advert SDK keys and ids.
  std::string audio_sdk_b_app_key = build::kAudioSdkBAppKey;
  std::string audio_sdk_b_placement = build::kAudioSdkBPlacement;
  std::string video_sdk_app_key = build::kVideoSdkAppKey;
  std::string banner_ad_unit_id = build::kBannerAdUnitId;
  // Push registration and the local reminders' icons.
  std::string push_app_id = build::kPushAppId;
  std::string notification_small_icon = build::kNotificationSmallIcon;
  std::string notification_large_icon = build::kNotificationLargeIcon;

  // Game-server link bounds (seconds, bytes).
  double connect_timeout_s = build::kConnectTimeoutS;
  double handshake_timeout_s = build::kHandshakeTimeoutS;
  double id_assign_timeout_s = build::kIdAssignTimeoutS;
  // The largest frame a server following the formats sends (wire/list_bounds.h).
  long long max_frame_bytes = static_cast<long long>(wire::kLargestFrameBytes);
  // The receive queue between the link's reader and the main loop.
  long long link_queue_messages = build::kLinkQueueMessages;
  long long link_queue_bytes = build::kLinkQueueBytes;
  double link_queue_stall_s = build::kLinkQueueStallS;

  // Web requests: the largest reply kept, the time without progress after which
  // a request ends as a connection error (so the caller's retry by name follows,
  // as after any connection error), and the time from its start by which its
  // whole reply must be in, however steadily it arrives.
  long long web_max_reply_bytes = build::kWebMaxReplyBytes;
  double web_stall_s = build::kWebStallS;
  double web_deadline_s = build::kWebDeadlineS;
};

// The default data folder: $XDG_DATA_HOME/prizedraw or ~/.local/share/prizedraw.
std::filesystem::path DefaultDataDir();
// The default log folder: $XDG_STATE_HOME/prizedraw or ~/.local/state/prizedraw.
std::filesystem::path DefaultLogDir();

}  // namespace pd::platform
